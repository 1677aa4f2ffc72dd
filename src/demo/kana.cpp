#include "demo/kana.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace kv::demo {
namespace {

// Half-width forms of the katakana U+30A1 (ァ) .. U+30F6 (ヶ), in code order; the hiragana
// U+3041 .. U+3096 share it at an offset of 0x60.
constexpr const char* kHalf[] = {
    "ｧ",  "ｱ",  "ｨ",  "ｲ",  "ｩ",  "ｳ",  "ｪ",  "ｴ", "ｫ",  "ｵ",  "ｶ",  "ｶﾞ", "ｷ",  "ｷﾞ", "ｸ",
    "ｸﾞ", "ｹ",  "ｹﾞ", "ｺ",  "ｺﾞ", "ｻ",  "ｻﾞ", "ｼ", "ｼﾞ", "ｽ",  "ｽﾞ", "ｾ",  "ｾﾞ", "ｿ",  "ｿﾞ",
    "ﾀ",  "ﾀﾞ", "ﾁ",  "ﾁﾞ", "ｯ",  "ﾂ",  "ﾂﾞ", "ﾃ", "ﾃﾞ", "ﾄ",  "ﾄﾞ", "ﾅ",  "ﾆ",  "ﾇ",  "ﾈ",
    "ﾉ",  "ﾊ",  "ﾊﾞ", "ﾊﾟ", "ﾋ",  "ﾋﾞ", "ﾋﾟ", "ﾌ", "ﾌﾞ", "ﾌﾟ", "ﾍ",  "ﾍﾞ", "ﾍﾟ", "ﾎ",  "ﾎﾞ",
    "ﾎﾟ", "ﾏ",  "ﾐ",  "ﾑ",  "ﾒ",  "ﾓ",  "ｬ",  "ﾔ", "ｭ",  "ﾕ",  "ｮ",  "ﾖ",  "ﾗ",  "ﾘ",  "ﾙ",
    "ﾚ",  "ﾛ",  "ﾜ",  "ﾜ",  "ｲ",  "ｴ",  "ｦ",  "ﾝ", "ｳﾞ", "ｶ",  "ｹ",
};
constexpr char32_t kKataFirst = 0x30A1, kKataLast = 0x30F6;
constexpr char32_t kHiraFirst = 0x3041, kHiraLast = 0x3096;

// Decodes one UTF-8 character at s[*i]; malformed bytes come back one by one as themselves.
char32_t NextChar(std::string_view s, size_t* i, size_t* len) {
  size_t j = *i;
  char32_t cp;
  if (!text::NextUtf8(s, &j, &cp)) {
    *len = 1;
    return static_cast<unsigned char>(s[*i]);
  }
  *len = j - *i;
  return cp;
}

void Put(char32_t cp, std::string* out) { text::AppendUtf8(cp, out); }

char32_t HiraToKata(char32_t cp) { return cp >= kHiraFirst && cp <= kHiraLast ? cp + 0x60 : cp; }

}  // namespace

std::string ToHankakuKana(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, n = 0; i < s.size(); i += n) {
    char32_t cp = HiraToKata(NextChar(s, &i, &n));
    if (cp >= kKataFirst && cp <= kKataLast) {
      out += kHalf[cp - kKataFirst];
    } else if (cp == 0x30FC) {  // ー
      out += "ｰ";
    } else if (cp == 0x30FB) {  // ・
      out += "･";
    } else if (cp == 0x3000) {
      out += ' ';
    } else {
      out.append(s.substr(i, n));
    }
  }
  return out;
}

std::string ToKatakana(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, n = 0; i < s.size(); i += n) Put(HiraToKata(NextChar(s, &i, &n)), &out);
  return out;
}

std::string FirstKatakana(std::string_view s) {
  if (s.empty()) return "";
  size_t i = 0, n = 0;
  char32_t cp = HiraToKata(NextChar(s, &i, &n));
  if (cp < kKataFirst || cp > kKataLast) return "";
  // Small letters sit one below their large form (ァ ア, ッ ツ, ャ ヤ, ...).
  static constexpr char32_t kSmall[] = {0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
                                        0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE};
  for (char32_t small : kSmall) {
    if (cp == small) ++cp;
  }
  std::string out;
  Put(cp, &out);
  return out;
}

}  // namespace kv::demo
