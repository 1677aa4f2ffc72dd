// Word lists of the demo data: the pieces that titles, names and notes are put together
// from. Each entry carries its reading in hiragana or katakana, words apart by spaces, as a
// cataloguer would key it; the generator turns readings into half-width katakana.
#pragma once

#include <span>

namespace kv::demo::words {

struct Word {
  const char* text;
  const char* reading;
};

// A subject of non-fiction: the words for the title, its reading, the classification
// number and the template family that fits it.
struct Topic {
  const char* text;
  const char* reading;
  const char* ndc;
};

// Fiction title pieces.
std::span<const Word> FictionNouns();     // 森, 図書館, 魔法 ...
std::span<const Word> FictionHeads();     // 物語, ひみつ, 約束 ...
std::span<const Word> FictionPrefixes();  // ふしぎな, 小さな ...
std::span<const Word> HeroNames();        // ソラ, ハル ...
// Picture-book pieces.
std::span<const Word> Animals();
std::span<const Word> AnimalThings();
// Non-fiction.
std::span<const Topic> Topics();
std::span<const Word> TopicPrefixes();  // はじめての, よくわかる ...
std::span<const Word> TopicSuffixes();  // のひみつ, 図鑑 ...
std::span<const Topic> People();        // biographies
std::span<const Word> GroupAuthors();   // editors' groups that sign reference books
// Series: fiction ones first, then non-fiction ones.
std::span<const Word> FictionSeries();
std::span<const Word> TopicSeries();

// People.
std::span<const Word> FamilyNames();
std::span<const Word> MenNames();
std::span<const Word> WomenNames();
std::span<const Word> BoyNames();
std::span<const Word> GirlNames();
std::span<const Word> ForeignGivenNames();
std::span<const Word> ForeignFamilyNames();

// Plain texts.
std::span<const char* const> Publishers();
std::span<const char* const> Suppliers();
std::span<const char* const> WithdrawalReasons();
std::span<const char* const> Editions();

}  // namespace kv::demo::words
