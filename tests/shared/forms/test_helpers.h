// Small helpers of the form tests: settings files in CP932, read back as bytes or text.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

namespace kv::test {

// Writes `utf8` to `file` encoded in CP932 (line ends as given).
void WriteCp932(const std::filesystem::path& file, const std::string& utf8);
// The file's bytes; empty when missing.
std::string ReadBytes(const std::filesystem::path& file);
// The file decoded from CP932.
std::string ReadCp932(const std::filesystem::path& file);

}  // namespace kv::test
