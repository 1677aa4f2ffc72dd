// Readings as the catalogue stores them.
//
// The word lists give readings in hiragana or katakana as a person would write them; the
// catalogue wants half-width katakana in its reading fields (書名ｶﾅ, 著者名ｶﾅ, 叢書名ｶﾅ)
// and keeps the voiced marks as separate letters (が -> ｶﾞ).
#pragma once

#include <string>
#include <string_view>

namespace kv::demo {

// Hiragana and katakana to half-width katakana; the long vowel mark, the middle dot and the
// ideographic space to their half-width forms; anything else is kept as it is.
std::string ToHankakuKana(std::string_view utf8);

// Hiragana to full-width katakana; anything else is kept.
std::string ToKatakana(std::string_view utf8);

// The first kana of a reading as one full-width katakana letter (a small letter counts as
// its large form), or "" when the text does not start with kana. The book mark takes it.
std::string FirstKatakana(std::string_view utf8);

}  // namespace kv::demo
