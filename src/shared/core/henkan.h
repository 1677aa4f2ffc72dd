// Full-width to half-width conversion of Japanese text.
//
// The catalogue keeps its readings (書名ｶﾅ, 著者名ｶﾅ, 叢書名ｶﾅ) in half-width katakana, a
// voiced kana stored as its letter followed by the separate mark "ﾞ" (ガ is "ｶﾞ"). The
// imports normalise what they receive with ZenToHan, and the searches convert what a
// reader typed with ToHalfWidthKana, so that hiragana, full-width katakana and half-width
// katakana all meet the stored form.
//
// ZenToHan works on CP932 bytes, exactly as the imports have always converted:
// - hiragana and katakana become half-width katakana (voiced and semi-voiced kana become
//   the letter followed by "ﾞ" or "ﾟ"; ゎ/ヮ give ﾜ, ゐ/ヰ ｲ, ゑ/ヱ ｴ, ヴ ｳﾞ, ヵ ｶ, ヶ ｹ);
// - 39 full-width symbols become their one-byte partner (　 to a blank, ー to ｰ, 、 to ､,
//   （ to "(", ...);
// - full-width digits and Latin letters become ASCII;
// - everything else (kanji, ゛ and ゜, other symbols) stays as it is.
// Malformed CP932 passes through byte by byte; nothing is read past the end.
//
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::henkan {

// The JIS X 0208 code (row in the high byte, cell in the low byte) of a two-byte CP932
// code, by the usual Shift_JIS-to-JIS arithmetic, masked with 0x7F7F.
uint16_t SjisToJis(uint16_t code);

// The first two bytes of `s` as a 16-bit code, first byte high.
// REQUIRES: s.size() >= 2.
uint16_t MojiCode(std::string_view s);

// The half-width form of the CP932 text `s`, written into *result (emptied first).
void ZenToHan(std::string_view s, std::string* result);

// ZenToHan for UTF-8 text, as the searches need it: the text is converted character by
// character through CP932, and the voicing marks a reader may type as keys of their own
// — ゛ ゜ (U+309B, U+309C), their combining forms (U+3099, U+309A) and the half-width ﾞ ﾟ —
// all become the half-width marks, so "と゛", "とﾞ", "ド" and "ﾄﾞ" give the same "ﾄﾞ" as
// the stored reading. ゔ, which CP932 lacks, gives "ｳﾞ" like ヴ. A character without a CP932
// code, and malformed UTF-8, pass through unchanged.
std::string ToHalfWidthKana(std::string_view utf8);

}  // namespace kv::henkan
