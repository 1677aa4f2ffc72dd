#include "demo/kana.h"

#include <cstdint>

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
  unsigned char c = static_cast<unsigned char>(s[*i]);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (*i + n > s.size() || c >= 0xF8 || (c >= 0x80 && c < 0xC0)) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
  *len = n;
  return cp;
}

void Put(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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
