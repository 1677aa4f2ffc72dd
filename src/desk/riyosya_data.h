// Reader maintenance apart from its window (riyosya.h): the school-year renewal, the
// year of the last one, and the check of a reader number typed in the grid.
//
// The renewal walks every reader of 利用者 through a table object of its own, so a filter
// that another window left on the data module's TableRiyosha never narrows it, and writes
// in one batch: every reader is moved on, or none is. For each reader:
//   旧HRNO := HRNO (an empty HRNO empties 旧HRNO), HRNO := empty,
//   所属 := 99 when it is below 71 (an empty 所属 counts as 0); staff (71), former pupils
//   (72), others (73) and readers already at 99 keep theirs.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/status.h"

namespace kv::dbase {
class Table;
}

namespace kv::desk::riyosha {

// Renews every live reader of `riyosha_dbf` in one batch; `progress` (optional) hears the
// number of readers done after each. *count gets the readers renewed.
Status Renew(const std::filesystem::path& riyosha_dbf, int* count,
             const std::function<void(int)>& progress = {});
// The same on a table already open (not in a batch).
Status Renew(dbase::Table* riyosha, int* count, const std::function<void(int)>& progress = {});

// The school year of the last renewal, as kept in Kiravel.ini; 0 when none is recorded.
int LastRenewalYear(const std::filesystem::path& ini_file);
Status SaveRenewalYear(const std::filesystem::path& ini_file, int year);

// Why `number` cannot be the 利用者番号 of the reader at record `own_recno` (0 for a new
// one) of `riyosha_dbf`: it lies in the book range (below `first_reader_number`) or
// another live reader has it. Empty when it can.
std::string ReaderNumberProblem(const std::filesystem::path& riyosha_dbf, int64_t number,
                                uint32_t own_recno, int64_t first_reader_number);

}  // namespace kv::desk::riyosha
