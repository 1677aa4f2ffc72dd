// The merge of a catalogue file into the live collection, apart from its window (Merge.h).
//
// A catalogue file (any dBASE table with the 41 fields of 図書 in their order, as the
// cataloguing program writes) is checked whole before anything is written: its layout
// (41 fields whose types and widths 図書 can take) and every record's 登録番号 (present, a
// whole number above 0 and below the first reader number). Then each record either
// updates the book of the same number or is appended:
//
//   positions 0, 16-18 (登録日 and the three call-number parts) are kept on an update;
//   every other position is copied, empty values and the status fields included.
//
// The writes go through a table object of 図書 of its own (never the data module's
// TableZosho, whose filter another window may have narrowed), in one batch: the whole file
// is merged or nothing is. A number that occurs twice in the file updates, at its second
// occurrence, the record the first one made; merging the same file twice gives the same
// table as merging it once.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace kv::desk::merge {

struct Plan {
  int records = 0;        // live records of the file
  int updates = 0;        // of them, books that exist (or that an earlier record makes)
  int appends = 0;        // new books
  int state_changes = 0;  // updates that change a book's 除籍フラグ or 不明図書
  // Why the file cannot be merged, one line each (layout, then records); empty when it can.
  std::vector<std::string> problems;
};

// Reads `source` and the collection `zosho` (図書.dbf) without writing, and says what a
// merge would do. A file that cannot be merged gives ok with plan->problems filled; a
// file or table that cannot be read gives its error.
Status CheckFile(const std::filesystem::path& source, const std::filesystem::path& zosho,
                 int64_t first_reader_number, Plan* plan);

// The refusal text for a plan with problems: what is wrong, at most `max_lines` lines.
std::string RefusalText(const Plan& plan, size_t max_lines = 12);

struct Result {
  int updated = 0;
  int appended = 0;
};

// Checks the file again (it may have changed since CheckFile) and merges it in one batch.
// InvalidArgument with RefusalText when it cannot be merged; nothing is written then, nor
// after any other error.
Status Run(const std::filesystem::path& source, const std::filesystem::path& zosho,
           int64_t first_reader_number, Result* result,
           const std::function<void(int, int)>& progress = {});

}  // namespace kv::desk::merge
