// Finding a file in a folder whatever the case of its name. A data folder comes from other
// programs: Windows ones write the same file as 図書.dbf, 図書.DBF or KIRAVEL.INI, and a
// folder on a case-sensitive file system keeps whichever it was given. Tables, their
// index and memo files (dbase/table_file.h) and the settings file are found by this one
// rule, so a program never takes a file for missing that another program reads.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv {

// Finds the regular file `name` in `folder`, ASCII letters compared without case: the exact
// name first, then the first match in name order. False when there is none.
bool FindFileNoCase(const std::filesystem::path& folder, std::string_view name,
                    std::filesystem::path* out);

// Whether `a` and `b` are equal with ASCII letters compared without case.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace kv
