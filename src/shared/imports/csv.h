// Comma-separated text files (カンマ区切りデータファイル): splitting a line into items, and
// the import of the lines into a table whose fields the user has paired with the columns.
//
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "shared/imports/import_plan.h"

namespace kv::imports {

// CsvSeparate: the items of one line, in order.
//  - An item that starts with a double quote runs to the next double quote that is not
//    doubled (a doubled one stands for one); text after the closing quote up to the next
//    comma belongs to the item too. Without a closing quote the item is the whole rest of
//    the line.
//  - Any other item runs up to the next comma.
// An empty line gives one empty item; a trailing comma a trailing empty item; blanks
// around an item stay part of it. The line is UTF-8, so a two-byte character holding the
// byte of "," "\"" "\\" or "|" in CP932 is never split.
std::vector<std::string> CsvSeparate(std::string_view line);

struct CsvOptions {
  // Column for each field of the table, in field order (-1: not paired). Shorter than the
  // field list: the rest is not paired. One column may feed several fields.
  std::vector<int> pairing;
  // The first line holds column names.
  bool skip_first_line = false;
  // 在校生(年度更新): each line changes the reader whose 旧HRNO equals the item of
  // `old_hr_column`, exactly and in one record only; nothing is appended, and the reader
  // number (field 0) is never taken from the file.
  bool pupils = false;
  int old_hr_column = -1;
  // Fields (by name) whose values must stay unique besides those with a unique index.
  std::vector<std::string> unique_names;
  // 新入生: every line appends a reader, who is found by number from then on. The
  // 利用者番号 must be paired, and a line is refused whose number is blank, lies in the
  // book range (below `first_reader_number`), or is another reader's or an earlier line's.
  bool new_readers = false;
  int64_t first_reader_number = 0;
};

// Plans the import of `lines` (one file, `file` its name for messages) into `table`:
// a line per record, each paired field getting its item (a date field takes "." as "/");
// a column the line lacks leaves the field as it is. Blank lines are passed over. Reported
// and left out, with the line number: a line that is no CP932, a value its field cannot
// take, a duplicate of a unique value, and in pupil mode a line whose 旧HRNO is missing,
// matches several, or names a reader an earlier line already changed; for new readers a
// line whose reader number cannot be theirs. A pupil line that matches no reader is a
// notice (the pupil has left or is new): told, not counted as left out. InvalidArgument
// when pupil mode lacks its column or the table has no field 旧HRNO, or new readers come
// without a column for 利用者番号.
Status PlanCsv(dbase::Table* table, const Lines& lines, const std::string& file,
               const CsvOptions& options, ImportPlan* plan);
// The same for the file at `path`, read line by line as the plan goes: of the file itself
// nothing is kept. IOError when the file cannot be read (the plan is then left empty).
Status PlanCsvFile(dbase::Table* table, const std::filesystem::path& path,
                   const CsvOptions& options, ImportPlan* plan);

}  // namespace kv::imports
