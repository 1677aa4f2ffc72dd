/*
 * Resolves table, index and memo file names against what a folder actually holds, with ASCII case
 * ignored. FileBeside changes the extension and passes the result to ExistingTableFile.
 * ExistingTableFile keeps any path that names a regular file and otherwise has TableFileIn search
 * the path's folder.
 */
#include "platform/dbase/table_file.h"

#include <string>
#include <system_error>

#include "platform/base/file_name.h"

namespace kv::dbase {

namespace fs = std::filesystem;

bool FindTableFile(const fs::path& folder, std::string_view name, fs::path* out) {
  return FindFileNoCase(folder, name, out);
}

fs::path TableFileIn(const fs::path& folder, std::string_view name) {
  fs::path found;
  if (FindTableFile(folder, name, &found)) return found;
  return folder / fs::path(std::string(name));
}

fs::path ExistingTableFile(const fs::path& path) {
  std::error_code ec;
  // A stat error counts as no file and falls through to the folder search.
  if (path.empty() || fs::is_regular_file(path, ec)) return path;
  return TableFileIn(path.parent_path(), path.filename().string());
}

fs::path FileBeside(const fs::path& table, std::string_view ext) {
  fs::path named = table;
  named.replace_extension(fs::path(std::string(ext)));
  return ExistingTableFile(named);
}

bool HasExtension(const fs::path& file, std::string_view ext) {
  return EqualsNoCaseAscii(file.extension().string(), ext);
}

}  // namespace kv::dbase
