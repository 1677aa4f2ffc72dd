/*
 * Gives each test its own folder, made by mkdtemp under the system temporary directory and removed
 * with everything in it when the TempDir is destroyed. It also finds the fixtures, source and
 * program folders, where KV_FIXTURES and KV_BIN_DIR override the build-time paths.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kv::test {

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "kiravel-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload makes remove_all report failure instead of throwing, so a destructor
  // never throws.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path FixturesDir() {
  if (const char* env = std::getenv("KV_FIXTURES")) return env;
  return std::filesystem::path(KV_SOURCE_DIR) / "tests" / "fixtures";
}

std::filesystem::path SourceDir() { return KV_SOURCE_DIR; }

std::filesystem::path BinDir() {
  if (const char* env = std::getenv("KV_BIN_DIR")) return env;
  return std::filesystem::path(KV_BINARY_DIR) / "bin";
}

}  // namespace kv::test
