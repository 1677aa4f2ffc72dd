// UTF-8, one character at a time: the few places that walk a text by characters (kana
// conversion, filter comparisons, CP932 conversion) share these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::text {

// Appends the UTF-8 form of `cp`.
void AppendUtf8(char32_t cp, std::string* out);

// Reads the character at s[*i] and moves *i past it. False, with *i unchanged, for a
// malformed or cut-off sequence.
bool NextUtf8(std::string_view s, size_t* i, char32_t* cp);

}  // namespace kv::text
