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
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"
#include "shared/imports/import_text.h"

namespace kv::imports {

// One record to write: appended (recno 0) or changed (recno > 0). An append takes `values`
// (one per field) when it has them, else `changes` with every other field empty; a change
// takes `changes` field by field.
struct PlannedRow {
  std::string file;
  int line = 0;
  uint32_t recno = 0;
  std::vector<kv::Value> values;
  std::vector<std::pair<int, kv::Value>> changes;
};

struct ImportPlan {
  std::vector<PlannedRow> rows;
  Summary summary;  // problems, skipped and cut so far; `imported` is set by Write
};

// Converts the text of one imported value to the value `field` stores. A text field takes
// the text cut at a character boundary to its width (*cut set when it had to cut); an empty
// text leaves a number, date or logical field empty; a value the field cannot take (letters
// for a number, a date not in yyyy/mm/dd, too many digits) is InvalidArgument with a
// Japanese message naming field and value.
Status ConvertText(const dbase::FieldDef& field, const std::string& text, kv::Value* out,
                   bool* cut);

// Keeps the values of the fields that must stay unique (a unique index, the registration
// number of a catalogue table): a value another live record of the table holds, or that an
// earlier row of the same import takes, is refused.
class UniqueCheck {
 public:
  // `fields`: field indexes of `table`.
  UniqueCheck(dbase::Table* table, std::vector<int> fields);
  // The fields of `table` with a unique index tag, plus those named in `names`.
  static std::vector<int> UniqueFields(const dbase::Table& table,
                                       const std::vector<std::string>& names);

  // OK when the row may take these values (null values are never duplicates), and then
  // they are the row's: a later row with one of them is refused. `own_recno` is the record
  // a change is for (0 for an append).
  Status Admit(const std::vector<std::pair<int, kv::Value>>& values, uint32_t own_recno);

 private:
  // The keys the table holds, read in one pass on first use (a search per imported row
  // would cost more than the whole import): holders of each (field, key as text).
  struct Holders {
    uint32_t first = 0;
    int count = 0;
  };
  Status LoadKeys();

  dbase::Table* table_;
  std::vector<int> fields_;
  bool loaded_ = false;
  std::unordered_map<std::string, Holders> held_;  // field number, "\t", key
  std::unordered_set<std::string> taken_;          // field number, "\t", key
};

// Progress after each written row: the number written so far.
using ProgressFn = std::function<void(int written)>;

// Writes every row of `plan` into `table` as one batch. On success plan->summary.imported
// is the number of rows; on failure the batch is rolled back, and the status names the file
// and line of the row the engine refused (and, should the rollback itself fail, how many
// rows stay written: plan->summary.imported).
Status WritePlan(dbase::Table* table, ImportPlan* plan, const ProgressFn& progress = {});

}  // namespace kv::imports
