#include "shared/core/henkan.h"

#include <gtest/gtest.h>

#include "platform/text/cp932.h"

namespace kv::henkan {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(HenkanTest, SjisToJis) {
  struct Case {
    uint16_t sjis, jis;
  } cases[] = {
      {0x82A0, 0x2422},  // あ: an even JIS row comes from a trail byte >= 9F
      {0x8340, 0x2521},  // ァ
      {0x8396, 0x2576},  // ヶ, the last kana cell
      {0x824F, 0x2330},  // ０
      {0x8140, 0x2121},  // ideographic space
      {0x889F, 0x3021},  // 亜, first kanji
      {0x93FC, 0x467E},  // 入: trail byte FC
      {0xE040, 0x5F21},  // lead bytes from E0 on
      {0x9481, 0x4761},  // trail byte 81 after the gap at 7F
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SjisToJis(c.sjis), c.jis) << std::hex << c.sjis;
  }
}

TEST(HenkanTest, MojiCodeTakesTheFirstTwoBytes) {
  EXPECT_EQ(MojiCode("\x82\xA0xyz"), 0x82A0);
  EXPECT_EQ(MojiCode("AB"), 0x4142);
}

// Cases written in UTF-8 for reading; converted to CP932 before ZenToHan.
TEST(HenkanTest, ZenToHanOnText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"ｶﾞｯｺｳ ABC abc 123", "ｶﾞｯｺｳ ABC abc 123"},  // already half-width
      {"ガッコウ", "ｶﾞｯｺｳ"},
      {"がっこう", "ｶﾞｯｺｳ"},
      {"ぱぴぷぺぽ", "ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ"},
      {"ヴァ", "ｳﾞｧ"},
      {"ぁぃぅぇぉっゃゅょ", "ｧｨｩｪｫｯｬｭｮ"},
      {"ゎヮゐヰゑヱをヲんン", "ﾜﾜｲｲｴｴｦｦﾝﾝ"},
      {"ヵヶ", "ｶｹ"},
      {"２００５年", "2005年"},
      {"（ＡＢＣ）　ー", "(ABC) ｰ"},
      {"ａｚＡＺ０９", "azAZ09"},
      {"、。・「」", "､｡･｢｣"},
      {"！”＃＄％＆’＝‘｜－＾￥￣｛＠［＋＊｝；：］＜＞？＿，．／",
       "!\"#$%&'=`|-^\\~{@[+*};:]<>?_,./"},
      {"漢字と゛゜", "漢字ﾄ゛゜"},  // the sound-mark characters and kanji stay
      {"①髙～", "①髙～"},           // other two-byte characters stay
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    ZenToHan(text::ToCp932(c.in), &out);
    EXPECT_EQ(text::ToUtf8(out), c.out) << c.in;
  }
}

TEST(HenkanTest, ZenToHanOnOddBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      // ヴヵヶ's cells in the hiragana row (82F2..82F4 are unassigned in CP932).
      {"hiragana row cells 74-76", "\x82\xF2\x82\xF3\x82\xF4", "\xB3\xDE\xB6\xB9"},
      // Cell 77 and up of the kana rows: only the lead byte goes out, and the trail byte
      // (0x97, itself a lead byte) starts the next character.
      {"unassigned kana cell",
       "\x83\x97"
       "A",
       "\x83\x97"
       "A"},
      {"kanji with trail byte 81", "\x94\x81", "\x94\x81"},
      {"lone final lead byte in the katakana row", "a\x83", "a\xA7"},
      {"lone final lead byte in a kanji row", "a\x88", "a\x88"},
      {"half-width bytes pass", "\xB1\xDE\xA0\x80", "\xB1\xDE\xA0\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    ZenToHan(c.in, &out);
    EXPECT_EQ(Hex(out), Hex(c.out)) << c.name;
  }
}

TEST(HenkanTest, ToHalfWidthKana) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"とうきょう", "ﾄｳｷｮｳ"},
      {"トウキョウ", "ﾄｳｷｮｳ"},
      {"ﾄｳｷｮｳ", "ﾄｳｷｮｳ"},
      // A voiced kana written any of the ways a reader can type it.
      {"ど", "ﾄﾞ"},
      {"とﾞ", "ﾄﾞ"},       // the desk keyboard's half-width mark key
      {"と゛", "ﾄﾞ"},      // the full-width mark U+309B
      {"と\u3099", "ﾄﾞ"},  // combining mark
      {"ﾄ゛", "ﾄﾞ"},
      {"ぽ", "ﾎﾟ"},
      {"ほ゜", "ﾎﾟ"},
      {"ほ\u309A", "ﾎﾟ"},
      {"ゔぁ", "ｳﾞｧ"},  // ゔ has no CP932 code
      {"はりー・ぽったー", "ﾊﾘｰ･ﾎﾟｯﾀｰ"},
      {"ＡＢＣ　えほん", "ABC ｴﾎﾝ"},
      {"漢字😀かな", "漢字😀ｶﾅ"},  // no CP932 code: kept
      {"\xFF"
       "か",
       "\xFF"
       "ｶ"},  // malformed UTF-8: kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHalfWidthKana(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kv::henkan
