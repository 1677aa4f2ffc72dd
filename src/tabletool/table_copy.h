// SaveTableAs: the table utility's copy of an open table to a new table file.
//
// The copy gets the source's structure and every live record the engine can read back
// whole; a text with bytes Shift_JIS cannot decode is copied as it is, like any other. A
// record holding a value that cannot be read (a number or date field with other
// characters) is not put into the copy: such records go,
// byte for byte as they are, to the problem table ToshoProblem.dbf in the copy's folder,
// and are counted, so that nothing is lost and the copy holds only sound records.
//
// Nothing half-written is left: the copy (and the problem table) are made under temporary
// names in the target folder and renamed to their names only when complete; what a save-as
// killed half-way left there is removed by the next one into the same folder. The target may
// not be the source itself under any name (another spelling, a link).
//
// The source must not be open for writing by the caller (close it first); other programs
// may still write it while it is read.
#pragma once

#include <filesystem>

#include "platform/base/status.h"

namespace kv::tabletool {

inline constexpr char kProblemTable[] = "ToshoProblem.dbf";

struct SaveAsReport {
  int copied = 0;    // records in the copy
  int problems = 0;  // records that went to the problem table instead
  std::filesystem::path problem_table;  // where they went (empty without problems)
};

// Whether `a` and `b` name the same file (an existing `b` that is `a` under another name,
// or the same path once made absolute and normal).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies `from` to `to` as described above. InvalidArgument when `to` names the source (or
// the problem table would have to replace it); the engine's status when reading or writing
// fails, with nothing written.
Status SaveTableAs(const std::filesystem::path& from, const std::filesystem::path& to,
                   SaveAsReport* report);

}  // namespace kv::tabletool
