// ImportPlan: the records an import will write, worked out and checked before anything is
// written, and written afterwards as one unit.
//
// Every import runs in two steps: it reads its file(s), converts every value to its field
// (reporting what does not fit, with file and line), and only then, when the librarian has
// seen the problems and agreed, writes the plan inside one batch of the table
// (dbase::BatchGuard): either every planned record is written, or — on any refusal of the
// engine — none is and the table is as it was.
//
// Not thread-safe; the table must stay open between planning and writing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"
#include "platform/base/huge_alloc.h"
#include "shared/imports/import_text.h"

namespace kv::imports {

// One record to write: appended (recno 0) or changed (recno > 0). Its values lie in the
// plan's store (read them through ImportPlan): an append leaves every field the row has no
// value for empty, a change changes only the fields it has values for.
struct PlannedRow {
  size_t begin = 0;    // where its values start in the store
  uint32_t size = 0;   // bytes of its values there
  uint32_t file = 0;   // which of the plan's file names
  int line = 0;        // 1-based line (or first line) in that file
  uint32_t recno = 0;
};

// The rows keep their values packed one after another in one buffer of the plan, rather
// than as a vector of values per row: a plan of many thousand rows then touches a small
// fraction of the memory (and makes none of the allocations) the values themselves would.
class ImportPlan {
 public:
  std::vector<PlannedRow, HugeAllocator<PlannedRow>> rows;
  Summary summary;  // problems, skipped and cut so far; `imported` is set by Write
  // Fields whose values the planner kept unique and the engine does not (no unique index
  // tag on them): WritePlan looks at them again under the table's lock.
  std::vector<int> unique_fields;

  // Room for about `rows` more rows of `bytes` bytes of values in all (a hint only).
  void Reserve(size_t rows, size_t bytes);

  // Adds a row with these values, one per field it sets (as PlannedRow says).
  void AddRow(const std::string& file, int line, uint32_t recno,
              const std::vector<std::pair<int, kv::Value>>& values);

  // A row value by value: BeginRow, a value per field it sets, then EndRow to keep the row
  // or DropRow to forget its values.
  void BeginRow();
  void AddValue(int field, const kv::Value& v);
  void AddText(int field, std::string_view utf8);  // the same as AddValue of a text
  void EndRow(const std::string& file, int line, uint32_t recno);
  void DropRow();

  // The file name a row comes from, as shown to the user.
  const std::string& File(const PlannedRow& row) const { return files_[row.file]; }
  // The values of a row, in the order they were added, into *values (whose room is
  // reused: a loop over the rows allocates nothing for them after the first).
  void ReadRow(const PlannedRow& row, std::vector<std::pair<int, kv::Value>>* values) const;
  std::vector<std::pair<int, kv::Value>> Values(const PlannedRow& row) const;
  // The value a row has for `field`; null when it has none.
  kv::Value Get(const PlannedRow& row, int field) const;

 private:
  std::vector<std::string> files_;
  // Per value: field, kind, then the value (see import_plan.cpp).
  std::basic_string<char, std::char_traits<char>, HugeAllocator<char>> store_;
  size_t row_begin_ = 0;  // of the row being added
};

// Converts the text of one imported value to the value `field` stores. A text field takes
// the text cut at a character boundary to its width (*cut set when it had to cut); an empty
// text leaves a number, date or logical field empty; a value the field cannot take (letters
// for a number, a date not in yyyy/mm/dd, too many digits) is InvalidArgument with a
// Japanese message naming field and value.
Status ConvertText(const dbase::FieldDef& field, std::string_view text, kv::Value* out,
                   bool* cut);

// Keeps the values of the fields that must stay unique (a unique index, the registration
// number of a catalogue table): a value another live record of the table holds, or that an
// earlier row of the same import takes, is refused.
class UniqueCheck {
 public:
  // `fields`: field indexes of `table`.
  UniqueCheck(dbase::Table* table, std::vector<int> fields);
  ~UniqueCheck();
  UniqueCheck(const UniqueCheck&) = delete;
  UniqueCheck& operator=(const UniqueCheck&) = delete;
  // The fields of `table` with a unique index tag, plus those named in `names`.
  static std::vector<int> UniqueFields(const dbase::Table& table,
                                       const std::vector<std::string>& names);

  // True when `field` is one whose values are kept unique.
  bool Watches(int field) const;
  // Room for about `rows` rows to come (a hint only).
  void Reserve(size_t rows);

  // OK when the row may take these values (null values are never duplicates), and then
  // they are the row's: a later row with one of them is refused. `own_recno` is the record
  // a change is for (0 for an append).
  Status Admit(const std::vector<std::pair<int, kv::Value>>& values, uint32_t own_recno);

 private:
  // The keys the table holds are read in one pass on first use (a search per imported row
  // would cost more than the whole import). A whole number is kept as a number, anything
  // else as its text: the same equality as comparing the texts shown, without a string
  // per key.
  struct Watch;
  struct Key;
  Status LoadKeys();
  Watch* Find(int field);

  dbase::Table* table_;
  std::vector<std::unique_ptr<Watch>> watches_;  // one per field, in the order given
  std::vector<Key> keys_;                        // Admit's, kept for their room
  bool loaded_ = false;
};

// Progress after each written row: the number written so far.
using ProgressFn = std::function<void(int written)>;

// Writes every row of `plan` into `table` as one batch. On success plan->summary.imported
// is the number of rows; on failure the batch is rolled back, and the status names the file
// and line of the row the engine refused (and, should the rollback itself fail, how many
// rows stay written: plan->summary.imported).
//
// The plan was checked against the table as it was then; another program may have written
// since (while the librarian read the problems, say). With plan->unique_fields, the table
// lock is taken before the batch and kept to its end, and the rows' values of those fields
// are checked again under it, as the planner checked them: a value another live record
// has taken by now refuses the whole plan (InvalidArgument naming file and line) before
// anything is written.
Status WritePlan(dbase::Table* table, ImportPlan* plan, const ProgressFn& progress = {});

}  // namespace kv::imports
