/*
 * Resolves the per-user folders from the environment on every call, falling back from the explicit
 * override to XDG_CONFIG_HOME to the home folder. WindowsDir builds on ConfigDir, and HomeDir
 * feeds its last step.
 */
#include "platform/config/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kv::config {

namespace fs = std::filesystem;

namespace {

// Treats an empty variable like an unset one, so HOME= or KIRAVEL_CONFIG_DIR= falls through to the
// next source.
const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

fs::path ConfigDir() {
  if (const char* dir = NonEmptyEnv("KIRAVEL_CONFIG_DIR")) return dir;
  // The XDG rules say a relative XDG_CONFIG_HOME is invalid and to be ignored.
  if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "Kiravel";
  }
  return HomeDir() / ".config" / "Kiravel";
}

fs::path WindowsDir() {
  fs::path dir = ConfigDir() / "windows";
  std::error_code ec;
  // The error code is dropped on purpose: the path is returned either way.
  fs::create_directories(dir, ec);
  return dir;
}

fs::path HomeDir() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace kv::config
