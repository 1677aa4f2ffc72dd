// CP932 (Windows Shift_JIS) <-> UTF-8.
//
// Every file the system shares with other programs holds CP932 text: the dBASE tables,
// Kiravel.ini, selection files, imports, the web pages. Inside the program all text is
// UTF-8. The tables behind the conversion come from iconv's "CP932" codeset (never
// "SHIFT_JIS": it turns '\' into a yen sign and loses (1), the ladder-taka and the wave dash).
//
// Thread-safe: the conversion tables are built once, on first use, and are read-only after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::text {

// Result of a conversion. On failure `error_pos` is the byte offset of the first byte that
// could not be converted (in the input), and `message` a Japanese text naming it.
struct ConvResult {
  bool ok = true;
  size_t error_pos = 0;
  std::string message;
  explicit operator bool() const { return ok; }
};

// Decodes CP932 bytes into UTF-8, appending to *out. An undefined or truncated byte
// sequence stops the conversion: nothing is dropped silently.
ConvResult DecodeCp932(std::string_view cp932, std::string* out);

// Encodes UTF-8 into CP932, appending to *out. A character without a CP932 code, or
// malformed UTF-8, is an error at that input offset.
ConvResult EncodeCp932(std::string_view utf8, std::string* out);

// Convenience forms that return the text, or throw nothing and return what was converted
// up to the error; use only where the input is known to be convertible (our own literals).
std::string ToUtf8(std::string_view cp932);
std::string ToCp932(std::string_view utf8);

// Number of bytes `utf8` takes in CP932 (1 for ASCII and half-width katakana, 2 otherwise).
// A character without a CP932 code counts 2.
size_t Cp932Width(std::string_view utf8);

// Width in bytes of the CP932 character that starts `cp932` (1 or 2); 1 for a lone lead
// byte at the end.
size_t Cp932CharLen(std::string_view cp932);

// The longest prefix of `utf8` whose CP932 width is at most `max_bytes`, cut at a character
// boundary (never half a character).
std::string_view CutUtf8ToCp932Width(std::string_view utf8, size_t max_bytes);

// The longest prefix of CP932 bytes of at most `max_bytes`, never splitting a double-byte
// character.
std::string_view CutCp932(std::string_view cp932, size_t max_bytes);

// Compares two UTF-8 texts in CP932 byte order (the order of the tables' character keys).
// Returns <0, 0, >0.
int CompareCp932(std::string_view a_utf8, std::string_view b_utf8);

}  // namespace kv::text
