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

// The renewal of the desk: Renew, with `year` written to 基本設定/年度更新 of `ini_file` so
// that the year lands with the readers or not at all, a process killed at any moment
// included. The year is the warning against a second renewal in the same year, which would
// empty every 旧HRNO; other PCs read it from the ini file.
//
// How: before the batch is committed, a marker beside the table (".kiravel-renewal.*",
// locked by its writer while it lives) records the year and, per reader changed, a digest
// of the fields before and after. After the commit the year goes to the ini file and the
// marker goes. A marker whose writer died is settled by FinishRenewalYear: the readers are
// compared with both digests (the table opened first, which undoes a batch that never
// committed), and the year is written when they match the renewed state. A marker that
// matches neither (readers edited since) counts as renewed: a year too many only asks the
// librarian once more, a year too few would let the 旧HRNO of every reader be emptied.
//
// Status: a failure of the renewal leaves readers and year as they were. When only the ini
// file cannot be written, *year_saved is false and the status is OK: the marker stays, and
// the next FinishRenewalYear writes the year.
Status RenewForYear(const std::filesystem::path& riyosha_dbf,
                    const std::filesystem::path& ini_file, int year, int* count,
                    Status* year_saved, const std::function<void(int)>& progress = {});

// Settles what renewals killed half-way left beside `riyosha_dbf` (see RenewForYear). Call
// before reading the year. Markers of renewals still running are left alone.
Status FinishRenewalYear(const std::filesystem::path& riyosha_dbf,
                         const std::filesystem::path& ini_file);

// The school year of the last renewal, as kept in Kiravel.ini; 0 when none is recorded.
int LastRenewalYear(const std::filesystem::path& ini_file);
Status SaveRenewalYear(const std::filesystem::path& ini_file, int year);

// The refusal of a 利用者番号 (as the reader table's field shows it) that another live
// reader has.
std::string ReaderNumberTaken(const std::string& number);

// Why `number` cannot be the 利用者番号 of the reader at record `own_recno` (0 for a new
// one) of `riyosha_dbf`: it lies in the book range (below `first_reader_number`) or
// another live reader has it. Empty when it can.
std::string ReaderNumberProblem(const std::filesystem::path& riyosha_dbf, int64_t number,
                                uint32_t own_recno, int64_t first_reader_number);

}  // namespace kv::desk::riyosha
