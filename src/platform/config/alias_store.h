// AliasStore: the stand-in for the database engine's aliases, which tell every program of
// the system where the data folder is (the alias Tosho, with the parameter line
// "PATH=<folder>").
//
// Kept in ConfigDir()/aliases.ini, a small UTF-8 INI file of our own: one section per
// alias, one "NAME=value" entry per parameter, in order, so the parameter lines read back
// as they were given. Alias and parameter names match without regard to ASCII letter case,
// as the engine's did. Every call reads the file afresh; every change is written at once
// and atomically (atomic_file.h), so an alias added by one program is seen by the next call
// of any other. The folder is created by the first write.
//
// Thread-compatible, like IniFile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/config_dir.h"
#include "platform/base/status.h"

namespace kv::config {

inline constexpr char kAliasFileName[] = "aliases.ini";
// The alias of the library's data folder.
inline constexpr char kToshoAlias[] = "Tosho";
// The parameter the engine recorded for a standard alias's driver. Add() appends it
// after the given parameters, so "PATH=..." stays the first line.
inline constexpr char kDriverParam[] = "DEFAULT DRIVER";
inline constexpr char kDbaseDriver[] = "DBASE";

class AliasStore {
 public:
  // The store in ConfigDir()/aliases.ini, the folder taken now.
  AliasStore();
  // A store in another file (tests).
  explicit AliasStore(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }

  // False also when the file cannot be read (Add then reports why).
  bool Exists(std::string_view name) const;

  // Adds a standard alias with the dBASE driver. `params` are "NAME=value" lines, usually
  // just {"PATH=<folder>"}; the driver line is added after them unless given. Errors:
  // InvalidArgument (the alias exists already, or a name or line that cannot be stored),
  // IOError (the file system refused; nothing changed).
  Status Add(std::string_view name, const std::vector<std::string>& params);

  // Sets the given parameters of an existing alias, keeping the others, in one write.
  // NotFound when there is no such alias; otherwise as Add.
  Status Modify(std::string_view name, const std::vector<std::string>& params);

  // The parameter lines of the alias, in order ("PATH=..." first for our aliases).
  // NotFound when there is no such alias; IOError when the file cannot be read.
  Status Params(std::string_view name, std::vector<std::string>* lines) const;

 private:
  std::filesystem::path file_;
};

// The folder of the alias Tosho: its first parameter line without the leading "PATH=".
// NotFound when the alias is missing or its first line is no PATH line, with a message
// for the librarian; IOError when the store cannot be read.
Status DataFolder(std::filesystem::path* folder);

}  // namespace kv::config
