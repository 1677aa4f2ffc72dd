// A fresh folder per test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Folder of the checked-in fixtures (tests/fixtures).
std::filesystem::path FixturesDir();
// The source tree (for its scripts).
std::filesystem::path SourceDir();
// Folder of the built programs (build/bin).
std::filesystem::path BinDir();

}  // namespace kv::test
