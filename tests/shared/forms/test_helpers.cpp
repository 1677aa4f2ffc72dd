/*
 * Writes UTF-8 text to a file as CP932 bytes, and reads a file back either as its raw bytes or
 * decoded from CP932 into UTF-8.
 */
#include "test_helpers.h"

#include <fstream>
#include <sstream>

#include "platform/text/cp932.h"

namespace kv::test {

void WriteCp932(const std::filesystem::path& file, const std::string& utf8) {
  std::string bytes;
  kv::text::EncodeCp932(utf8, &bytes);
  // Binary mode keeps the line ends exactly as given, and trunc replaces any earlier content.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadCp932(const std::filesystem::path& file) {
  std::string utf8;
  kv::text::DecodeCp932(ReadBytes(file), &utf8);
  return utf8;
}

}  // namespace kv::test
