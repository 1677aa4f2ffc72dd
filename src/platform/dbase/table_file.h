// Finding a table's files in a folder. A data folder comes from other programs: Windows
// ones name the same table 図書.dbf, 図書.DBF or 図書.Dbf and its index .MDX or .mdx, and a
// folder on a case-sensitive file system keeps whichever it was given. Every place that
// looks for a table, index or memo file by name goes through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::dbase {

// Finds the file `name` in `folder` by the rule of platform/base/file_name.h: ASCII letters
// compared without case, the exact name first, then the first match in name order. False
// when there is none.
bool FindTableFile(const std::filesystem::path& folder, std::string_view name,
                   std::filesystem::path* out);

// `folder / name` as the folder holds it (FindTableFile); `folder / name` itself when no
// file matches (for a message, or a table to create).
std::filesystem::path TableFileIn(const std::filesystem::path& folder, std::string_view name);

// `path` as its folder holds it, whatever the case of its name: TableFileIn of its folder
// and file name.
std::filesystem::path ExistingTableFile(const std::filesystem::path& path);

// The file beside `table` with extension `ext` (".mdx", ".dbt"), whatever its case; the
// name with `ext` as given when there is none.
std::filesystem::path FileBeside(const std::filesystem::path& table, std::string_view ext);

// Whether `file` has extension `ext` (".dbf"), case ignored.
bool HasExtension(const std::filesystem::path& file, std::string_view ext);

}  // namespace kv::dbase
