// The trim of stored texts against a plain one, byte by byte from the end, for every field
// width up to a few wide steps and every place the text can end, padded with blanks, NULs
// or both, and with blanks and NULs inside the text.
#include <gtest/gtest.h>

#include <string>

#include "platform/sql/field_text.h"

namespace kv::sql {
namespace {

size_t PlainTrim(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
}

TEST(FieldTextTest, TrimmedLengthAgreesWithAPlainTrim) {
  const std::string texts[] = {"x", "ab c", std::string("a\0b", 3), "\x83\x41 \x83\x43"};
  const char pads[][2] = {" ", {'\0', '\0'}};
  for (int width = 0; width <= 140; ++width) {
    for (const std::string& text : texts) {
      for (int end = 0; end <= width; ++end) {
        for (int pad = 0; pad < 3; ++pad) {
          std::string field(static_cast<size_t>(width), ' ');
          for (int i = end; i < width; ++i) {
            field[i] = pad == 2 ? (i % 3 == 0 ? '\0' : ' ') : pads[pad][0];
          }
          for (int i = 0; i < end; ++i) field[i] = text[static_cast<size_t>(i) % text.size()];
          EXPECT_EQ(TrimmedLength(field), PlainTrim(field))
              << "width " << width << " end " << end << " pad " << pad;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kv::sql
