// IniFile: one Windows-style INI file in CP932, read and written key by key with the rules
// of the private-profile functions (Kiravel.ini in the data folder is the one that matters).
//
// The object holds only the path. Every read opens and reads the file as it is at that
// moment, because other programs and other PCs write it; every write reads the current
// file, changes the one key and replaces the file atomically (see atomic_file.h), so it is
// on disk when the call returns. The file is found whatever the case of its name, by the
// rule the tables are found by (platform/base/file_name.h): KIRAVEL.INI written by a Windows
// program is read, and written back in place, for Kiravel.ini. Nothing is cached, so
// several IniFile objects (and other programs) on the same file always agree. There is no
// locking: the last write of a key wins.
//
// Reading rules:
// - A missing file, section or key gives the caller's default. A key present with an
//   empty value gives the empty text, not the default. A file that cannot be read (no
//   rights) also gives the default, as it did on the original platform; Lookup() tells.
// - Section and key names match without regard to ASCII letter case; blanks around names
//   and values do not count, and one pair of quotes around a value is dropped on reading.
// - At most kMaxValueBytes CP932 bytes of a value are seen; a longer one reads cut at a
//   character boundary.
// - Integers: decimal, or hexadecimal after "$" or "0x", with an optional sign, within the
//   32-bit range (hexadecimal up to FFFFFFFF, taken as the 32-bit pattern: $FFFFFFFF is
//   -1). Anything else gives the default.
// - Booleans: true exactly for the text "True" (case-sensitive), false for any other text
//   present, the default when missing.
// - Dates: the short date format yyyy/mm/dd, also with a one-digit month or day
//   (2024/9/5). Empty or anything else gives the default.
//
// Writing: integers in decimal, Booleans as "True"/"False", dates as yyyy/mm/dd. A write
// that changes nothing leaves the file byte-identical (not even rewritten). Unknown lines,
// comments and other sections stay byte-identical; lines we add end in CR LF. The file is
// created by the first write; its folder must exist.
//
// Text in and out is UTF-8. Errors of a write:
// - InvalidArgument: a name or value that cannot stand in the file (a line break, a ']' in
//   a section name, a '=' in a key name, a character without a CP932 code). Nothing is
//   written.
// - IOError: the file system refused (read-only file or folder, no rights, disk full). The
//   file is as it was.
//
// Thread-compatible: const methods may be called from several threads; the file itself
// is shared with whoever else writes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "platform/base/status.h"
#include "platform/base/date.h"

namespace kv::config {

// A value is read through a 2048-byte buffer, terminator included.
inline constexpr size_t kMaxValueBytes = 2047;

class IniFile {
 public:
  // Does not touch the file.
  explicit IniFile(std::filesystem::path file);

  // The path as given.
  const std::filesystem::path& path() const { return file_; }
  // The file that reads and writes go to now: path() when it exists, else the file of its
  // folder whose name matches without regard to ASCII case, else path() (to be created).
  std::filesystem::path ActualPath() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  Date ReadDate(std::string_view section, std::string_view key, Date default_value) const;
  // The keys of the section in file order (each once, spelt as in the file); empty when
  // the section or the file is missing.
  std::vector<std::string> ReadSection(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The reading behind all the Read methods, for callers that must tell a missing key from
  // a failure. On success *value is the value (cut as above), or nullopt when the file,
  // section or key is missing. Errors: IOError (file unreadable), Corruption (the value
  // holds bytes that are not CP932), InvalidArgument (a name without a CP932 code).
  Status Lookup(std::string_view section, std::string_view key,
                std::optional<std::string>* value) const;

  Status WriteString(std::string_view section, std::string_view key, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view key, int value);
  Status WriteBool(std::string_view section, std::string_view key, bool value);
  Status WriteDate(std::string_view section, std::string_view key, Date value);
  // Removes the section: its header, keys and the comments inside it. A missing section or
  // file is no error and creates nothing.
  Status EraseSection(std::string_view section);
  // Removes the key (every occurrence). A missing key or file is no error.
  Status DeleteKey(std::string_view section, std::string_view key);
  // Erases the section and writes `entries` (key, value) into it, in one write of the file:
  // a list such as the closed days is either all old or all new, never half of each.
  Status ReplaceSection(std::string_view section,
                        const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  std::filesystem::path file_;
};

// The integer rule above, also used by the per-user store. Leading blanks are skipped.
std::optional<int> ParseProfileInteger(std::string_view text);

// The short date format yyyy/mm/dd (one-digit month or day accepted, blanks around
// ignored); nullopt for anything else, including dates that do not exist (2023/2/29).
// The due-date rule uses it for closed days, which have no fallback.
std::optional<Date> ParseShortDate(std::string_view text);

}  // namespace kv::config
