/*
 * Finds a file by name with ASCII case ignored. An exact path is tried first, then the folder is
 * scanned, and the smallest matching path is taken, so a given folder always yields the same file.
 */
#include "platform/base/file_name.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace kv {

namespace fs = std::filesystem;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool FindFileNoCase(const fs::path& folder, std::string_view name, fs::path* out) {
  std::error_code ec;
  // An empty folder scans the current directory, but the found paths are still built from
  // `folder`, so they stay relative.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  fs::path exact = folder / fs::path(std::string(name));
  if (fs::is_regular_file(exact, ec)) {
    *out = exact;
    return true;
  }
  std::vector<fs::path> found;
  // A folder that cannot be read ends the scan with nothing found. increment(ec) stops on an error
  // rather than throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!EqualsNoCaseAscii(it->path().filename().string(), name)) continue;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) found.push_back(folder / it->path().filename());
  }
  if (found.empty()) return false;
  // Sorting keeps the choice between, say, "a.DBF" and "A.dbf" independent of directory order.
  std::sort(found.begin(), found.end());
  *out = found.front();
  return true;
}

}  // namespace kv
