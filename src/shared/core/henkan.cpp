#include "shared/core/henkan.h"

#include <array>

#include "platform/text/cp932.h"

namespace kv::henkan {
namespace {

constexpr char kDakuten = '\xDE';     // ﾞ
constexpr char kHandakuten = '\xDF';  // ﾟ

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Cells 0x21..0x76 of the hiragana and katakana rows: the half-width letter and the mark
// that follows it (0 none, 1 ﾞ, 2 ﾟ). Hiragana and katakana share the cells, so one table
// serves both rows.
struct Kana {
  unsigned char letter;
  unsigned char mark;
};
constexpr std::array<Kana, 86> kKana = {{
    {0xA7, 0}, {0xB1, 0}, {0xA8, 0}, {0xB2, 0}, {0xA9, 0},  // ァアィイゥ
    {0xB3, 0}, {0xAA, 0}, {0xB4, 0}, {0xAB, 0}, {0xB5, 0},  // ウェエォオ
    {0xB6, 0}, {0xB6, 1}, {0xB7, 0}, {0xB7, 1}, {0xB8, 0},  // カガキギク
    {0xB8, 1}, {0xB9, 0}, {0xB9, 1}, {0xBA, 0}, {0xBA, 1},  // グケゲコゴ
    {0xBB, 0}, {0xBB, 1}, {0xBC, 0}, {0xBC, 1}, {0xBD, 0},  // サザシジス
    {0xBD, 1}, {0xBE, 0}, {0xBE, 1}, {0xBF, 0}, {0xBF, 1},  // ズセゼソゾ
    {0xC0, 0}, {0xC0, 1}, {0xC1, 0}, {0xC1, 1}, {0xAF, 0},  // タダチヂッ
    {0xC2, 0}, {0xC2, 1}, {0xC3, 0}, {0xC3, 1}, {0xC4, 0},  // ツヅテデト
    {0xC4, 1}, {0xC5, 0}, {0xC6, 0}, {0xC7, 0}, {0xC8, 0},  // ドナニヌネ
    {0xC9, 0}, {0xCA, 0}, {0xCA, 1}, {0xCA, 2}, {0xCB, 0},  // ノハバパヒ
    {0xCB, 1}, {0xCB, 2}, {0xCC, 0}, {0xCC, 1}, {0xCC, 2},  // ビピフブプ
    {0xCD, 0}, {0xCD, 1}, {0xCD, 2}, {0xCE, 0}, {0xCE, 1},  // ヘベペホボ
    {0xCE, 2}, {0xCF, 0}, {0xD0, 0}, {0xD1, 0}, {0xD2, 0},  // ポマミムメ
    {0xD3, 0}, {0xAC, 0}, {0xD4, 0}, {0xAD, 0}, {0xD5, 0},  // モャヤュユ
    {0xAE, 0}, {0xD6, 0}, {0xD7, 0}, {0xD8, 0}, {0xD9, 0},  // ョヨラリル
    {0xDA, 0}, {0xDB, 0}, {0xDC, 0}, {0xDC, 0}, {0xB2, 0},  // レロヮワヰ
    {0xB4, 0}, {0xA6, 0}, {0xDD, 0}, {0xB3, 1}, {0xB6, 0},  // ヱヲンヴヵ
    {0xB9, 0},                                              // ヶ
}};

// The full-width symbols with a one-byte partner, as CP932 codes.
struct SymbolPair {
  uint16_t code;
  unsigned char partner;
};
constexpr std::array<SymbolPair, 39> kSymbols = {{
    {0x8140, 0x20}, {0x8149, 0x21}, {0x8168, 0x22}, {0x8194, 0x23}, {0x8190, 0x24}, {0x8193, 0x25},
    {0x8195, 0x26}, {0x8166, 0x27}, {0x8169, 0x28}, {0x816A, 0x29}, {0x8181, 0x3D}, {0x8165, 0x60},
    {0x8162, 0x7C}, {0x817C, 0x2D}, {0x814F, 0x5E}, {0x818F, 0x5C}, {0x8150, 0x7E}, {0x816F, 0x7B},
    {0x8197, 0x40}, {0x816D, 0x5B}, {0x817B, 0x2B}, {0x8196, 0x2A}, {0x8170, 0x7D}, {0x8147, 0x3B},
    {0x8146, 0x3A}, {0x816E, 0x5D}, {0x8183, 0x3C}, {0x8184, 0x3E}, {0x8148, 0x3F}, {0x8151, 0x5F},
    {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8145, 0xA5}, {0x8143, 0x2C}, {0x8144, 0x2E}, {0x815E, 0x2F},
    {0x815B, 0xB0}, {0x8175, 0xA2}, {0x8176, 0xA3},
}};

bool FindSymbol(uint16_t code, unsigned char* partner) {
  for (const SymbolPair& p : kSymbols) {
    if (p.code == code) {
      *partner = p.partner;
      return true;
    }
  }
  return false;
}

// Length of the UTF-8 sequence that starts with `b`, or 0 when `b` cannot start one.
size_t Utf8Len(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

uint16_t SjisToJis(uint16_t code) {
  // Byte arithmetic wraps as it did in the original 8-bit code; the mask keeps 7 bits each.
  uint8_t hi = static_cast<uint8_t>(code >> 8);
  uint8_t lo = static_cast<uint8_t>(code & 0xFF);
  hi = static_cast<uint8_t>(hi <= 0x9F ? hi - 0x71 : hi - 0xB1);
  hi = static_cast<uint8_t>(hi * 2 + 1);
  if (lo > 0x7F) lo = static_cast<uint8_t>(lo - 1);
  if (lo >= 0x9E) {
    lo = static_cast<uint8_t>(lo - 0x7D);
    hi = static_cast<uint8_t>(hi + 1);
  } else {
    lo = static_cast<uint8_t>(lo - 0x1F);
  }
  return static_cast<uint16_t>(((hi << 8) | lo) & 0x7F7F);
}

uint16_t MojiCode(std::string_view s) {
  return static_cast<uint16_t>((static_cast<unsigned char>(s[0]) << 8) |
                               static_cast<unsigned char>(s[1]));
}

void ZenToHan(std::string_view s, std::string* result) {
  result->clear();
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (!IsLeadByte(b)) {
      result->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // A lead byte at the very end is classified as if "@" followed it.
    const std::string_view ch = s.substr(i, 2);
    const char pair[2] = {ch[0], ch.size() == 2 ? ch[1] : '@'};
    const uint16_t jis = SjisToJis(MojiCode(std::string_view(pair, 2)));
    const unsigned row = jis >> 8;
    const unsigned cell = jis & 0xFF;
    if (row == 0x24 || row == 0x25) {
      if (cell >= 0x21 && cell <= 0x76) {
        const Kana k = kKana[cell - 0x21];
        result->push_back(static_cast<char>(k.letter));
        if (k.mark == 1) result->push_back(kDakuten);
        if (k.mark == 2) result->push_back(kHandakuten);
        i += 2;
      } else {
        // Unassigned cells: the trail byte is looked at again as a character of its own.
        result->push_back(static_cast<char>(b));
        ++i;
      }
      continue;
    }
    unsigned char partner = 0;
    if (ch.size() == 2 && FindSymbol(MojiCode(ch), &partner)) {
      result->push_back(static_cast<char>(partner));
    } else if (row == 0x23) {
      result->push_back(static_cast<char>(cell));
    } else {
      result->append(ch);
    }
    i += 2;
  }
}

std::string ToHalfWidthKana(std::string_view utf8) {
  static constexpr std::string_view kHalfDakuten = "\uFF9E";     // ﾞ
  static constexpr std::string_view kHalfHandakuten = "\uFF9F";  // ﾟ
  std::string out;
  std::string cp932;
  std::string half;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t len = Utf8Len(static_cast<unsigned char>(utf8[i]));
    if (len == 0 || i + len > utf8.size()) {
      out.push_back(utf8[i]);
      ++i;
      continue;
    }
    const std::string_view ch = utf8.substr(i, len);
    i += len;
    if (ch == "\u309B" || ch == "\u3099") {
      out.append(kHalfDakuten);
      continue;
    }
    if (ch == "\u309C" || ch == "\u309A") {
      out.append(kHalfHandakuten);
      continue;
    }
    if (ch == "\u3094") {  // ゔ
      out.append("\uFF73");
      out.append(kHalfDakuten);
      continue;
    }
    cp932.clear();
    if (!text::EncodeCp932(ch, &cp932)) {
      out.append(ch);
      continue;
    }
    ZenToHan(cp932, &half);
    std::string decoded;
    if (text::DecodeCp932(half, &decoded)) {
      out.append(decoded);
    } else {
      out.append(ch);
    }
  }
  return out;
}

}  // namespace kv::henkan
