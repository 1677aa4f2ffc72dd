// UserStore: the per-user settings that the original platform kept in the registry key
// SoftWare\Kiravel of the current user (the entry form's next number, the folders last
// used, column widths). Sections stand for subkeys, idents for values.
//
// One small UTF-8 file, ConfigDir()/user.ini, that only this program family reads. Like
// IniFile, every read reads the file afresh and every write replaces it atomically at once
// (atomic_file.h), so several programs of one user agree and the last write wins.
// Unlike IniFile, a value is kept exactly as given (no trimming, no quote removal, no
// length cut), as the registry kept it.
//
// Reading rules: a missing file, section or ident gives the default; a value present but
// empty gives the empty text. Integers are stored as decimal text and read with the rule
// of ParseProfileInteger (ini_file.h); text that is not a number gives the default.
// Section and ident names match without regard to ASCII letter case.
//
// Errors of a write: InvalidArgument for a name or value that cannot stand in the file
// (line break, ']' in a section, '=' in an ident), IOError when the file system refuses
// (the file is then as it was). The folder is created by the first write.
//
// Thread-compatible, like IniFile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/config/config_dir.h"
#include "platform/base/status.h"

namespace kv::config {

inline constexpr char kUserStoreFileName[] = "user.ini";

class UserStore {
 public:
  // The store of the current user: ConfigDir()/user.ini, the folder taken now.
  UserStore();
  // A store in another file (tests).
  explicit UserStore(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }

  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view default_value) const;
  int ReadInteger(std::string_view section, std::string_view ident, int default_value) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;

  Status WriteString(std::string_view section, std::string_view ident, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view ident, int value);
  // Removes the value; a missing one is no error.
  Status DeleteKey(std::string_view section, std::string_view ident);

 private:
  std::filesystem::path file_;
};

}  // namespace kv::config
