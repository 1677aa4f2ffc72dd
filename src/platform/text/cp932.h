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

// Stored text: what a table field (or another file written by other programs) holds. Old
// programs cut two-byte characters in half and other code pages leave bytes CP932 has no
// character for; such a text is still read, never refused. Each byte that starts no CP932
// character becomes a kept byte: a character of its own (U+F700 + byte, in a private range
// CP932 never maps), which EncodeCp932 turns back into that very byte, so the text goes
// back to the file exactly as it came. A lead byte followed by a trail byte is one
// character to Windows even when CP932 assigns that pair nothing: both bytes are kept, and
// the pair is shown as one character. Any other kept byte is one on its own, and decoding
// goes on with the next byte (after a lead byte at the end, or before a byte that cannot
// end a pair). Appends to *out; returns the number of kept bytes. Show such a text with
// ShownText, never as it is.
size_t DecodeStoredText(std::string_view cp932, std::string* out);

// The code point that stands for stored byte `b` that CP932 cannot decode: 0x80-0xFF, and
// 0x40-0x7F as the second byte of an unassigned pair.
inline constexpr char32_t kKeptByteBase = 0xF700;
inline bool IsKeptByte(char32_t cp) { return cp >= 0xF740 && cp <= 0xF7FF; }

// The mark shown for each kept character (a kept pair, or a kept byte on its own): the
// geta mark.
inline constexpr char kKeptByteMark[] = "\xE3\x80\x93";  // U+3013

// Whether `utf8` holds a kept byte.
bool HasKeptBytes(std::string_view utf8);

// The text as a librarian sees it, as Windows shows such bytes: one geta mark for each kept
// pair (a kept lead byte followed by a kept trail byte) and for each other kept byte. The
// same text when it holds none. Every screen, print, page and copy shows stored text
// through this.
std::string ShownText(std::string_view utf8);

// Stored text as a librarian sees it: DecodeStoredText, then ShownText. Appends to *out.
void AppendShownStoredText(std::string_view cp932, std::string* out);

// Encodes UTF-8 into CP932, appending to *out. A character without a CP932 code, or
// malformed UTF-8, is an error at that input offset. A kept byte becomes its byte.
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
