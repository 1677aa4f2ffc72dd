// Where the per-user and per-PC files live: the stand-ins for the places the original
// platform kept them (the database engine's configuration, the registry, the Windows
// folder, "C:\").
//
// Every function reads the environment at the moment of the call, so a test that sets
// KIRAVEL_CONFIG_DIR sees its own folder at once. Thread-safe as long as nobody changes
// the environment at the same time.
#pragma once

#include <filesystem>

namespace kv::config {

// The configuration folder: $KIRAVEL_CONFIG_DIR when set and not empty, else
// $XDG_CONFIG_HOME/Kiravel (when that is an absolute path), else ~/.config/Kiravel.
// Not created here; the stores create it on their first write.
std::filesystem::path ConfigDir();

// The stand-in for the Windows folder, where the per-PC files wimdow.ini (the old
// version's settings) and Input.clm (the entry grid's layout) live: ConfigDir()/windows.
// Created on demand by this call (as far as the file system lets; a failure shows when the
// caller writes a file there).
std::filesystem::path WindowsDir();

// The user's home folder: where a path defaulted to "C:\" on the original platform.
// $HOME, else the password database's entry, else "/".
std::filesystem::path HomeDir();

}  // namespace kv::config
