#include "platform/text/cp932.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace kv::text {
namespace {

struct RoundTrip {
  const char* utf8;
  std::string cp932;
};

TEST(Cp932Test, CharactersThatOtherCodesetsBreakRoundTrip) {
  const RoundTrip cases[] = {
      {"abc\\~", "abc\\~"},                 // never a yen sign or an overline
      {"①", "\x87\x40"},                    // NEC special characters
      {"髙", "\xFB\xFC"},                   // IBM extension
      {"～", "\x81\x60"},                   // the full-width tilde, U+FF5E
      {"ｱｲｳﾞ", "\xB1\xB2\xB3\xDE"},         // half-width katakana, one byte each
      {"図書", "\x90\x7D\x8F\x91"},
      {"表", "\x95\x5C"},                   // a trail byte that is '\\' in ASCII
      {"", ""},
  };
  for (const RoundTrip& c : cases) {
    std::string enc, dec;
    ASSERT_TRUE(EncodeCp932(c.utf8, &enc)) << c.utf8;
    EXPECT_EQ(enc, c.cp932) << c.utf8;
    ASSERT_TRUE(DecodeCp932(c.cp932, &dec)) << c.utf8;
    EXPECT_EQ(dec, c.utf8);
    EXPECT_EQ(Cp932Width(c.utf8), c.cp932.size()) << c.utf8;
  }
}

TEST(Cp932Test, OneWayMappingsEncodeToTheirWindowsForms) {
  std::string enc;
  ASSERT_TRUE(EncodeCp932("〜", &enc));  // wave dash U+301C
  EXPECT_EQ(enc, "\x81\x60");
}

TEST(Cp932Test, UndecodableBytesAreErrorsThatNameTheirPosition) {
  struct Case {
    std::string bytes;
    size_t pos;
  };
  const Case cases[] = {
      {std::string("ab\x80", 3), 2},      // 0x80 is not a character
      {std::string("\xA0", 1), 0},        // nor is 0xA0
      {std::string("x\xFD", 2), 1},       // nor 0xFD..0xFF
      {std::string("\x85\x40", 2), 0},    // an unassigned double-byte code
      {std::string("ab\x90", 3), 2},      // a lead byte cut off at the end
  };
  for (const Case& c : cases) {
    std::string out;
    ConvResult r = DecodeCp932(c.bytes, &out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_pos, c.pos);
    EXPECT_NE(r.message.find(std::to_string(c.pos + 1) + "バイト目"), std::string::npos)
        << r.message;
  }
}

// Stored text that CP932 cannot decode is read with each bad byte kept, shown as the geta
// mark, and goes back to the same bytes.
TEST(Cp932Test, StoredTextKeepsEveryByteItCannotDecode) {
  struct Case {
    std::string bytes;
    size_t kept;
    const char* shown;
  };
  const Case cases[] = {
      {"\x90\x7D\x8F\x91", 0, "図書"},
      {std::string("ab\x82", 3), 1, "ab〓"},  // a lead byte cut off at the end
      // A pair CP932 assigns nothing is one character, as Windows reads it: one mark.
      {std::string("\x85\x40", 2), 2, "〓"},
      {std::string("\x85\\a", 3), 2, "〓a"},          // its trail byte is no '\\'
      {std::string("\x85\x85\x40", 3), 2, "〓@"},     // a lead byte as the trail byte
      {std::string("\x85\x82\xA0x", 4), 3, "〓〓x"},  // a pair of none, then a byte of none
      {std::string("\x80\xA0\xFD\xFE\xFF", 5), 5, "〓〓〓〓〓"},  // no character at all
      {std::string("\x81\xFD", 2), 2, "〓〓"},                    // a byte that cannot end a pair
      {std::string("\x82 \x90\x7D", 4), 1, "〓 図"},              // a lead byte before a blank
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(DecodeStoredText(c.bytes, &text), c.kept);
    EXPECT_EQ(HasKeptBytes(text), c.kept > 0);
    EXPECT_EQ(ShownText(text), c.shown);
    std::string back;
    ASSERT_TRUE(EncodeCp932(text, &back));
    EXPECT_EQ(back, c.bytes);
    EXPECT_EQ(Cp932Width(text), c.bytes.size());
    // Its readable part compares and searches as text.
    EXPECT_EQ(CompareCp932(text, text), 0);
  }
}

TEST(Cp932Test, CharactersWithoutACodeAreRefusedWhenEncoding) {
  std::string out;
  ConvResult r = EncodeCp932("ab😀", &out);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_pos, 2u);
  EXPECT_FALSE(EncodeCp932(std::string("a\xE3\x81", 3), &out).ok);  // truncated UTF-8
}

TEST(Cp932Test, CuttingNeverSplitsACharacter) {
  struct Case {
    const char* utf8;
    size_t width;
    const char* expected;
  };
  const Case cases[] = {
      {"図書館", 4, "図書"}, {"図書館", 5, "図書"}, {"図書館", 6, "図書館"},
      {"aﾀ図", 3, "aﾀ"},    {"aﾀ図", 4, "aﾀ図"},  {"", 3, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8ToCp932Width(c.utf8, c.width), c.expected) << c.utf8 << " " << c.width;
  }
  const std::string sjis = "\x90\x7D\x8F\x91";  // 図書
  EXPECT_EQ(CutCp932(sjis, 3), "\x90\x7D");
  EXPECT_EQ(CutCp932(sjis, 4), sjis);
}

TEST(Cp932Test, CompareFollowsCp932ByteOrder) {
  // CP932 bytes, not code points: half-width katakana (A1..DF) come after full-width
  // katakana (83 xx) though U+FF71 is far above U+30A2, and ASCII comes first.
  EXPECT_LT(CompareCp932("z", "ア"), 0);
  EXPECT_LT(CompareCp932("ア", "ｱ"), 0);
  EXPECT_GT(CompareCp932("漢", "あ"), 0);
  EXPECT_EQ(CompareCp932("同じ", "同じ"), 0);
}

// The encoding table is made from iconv when the program is built; this asks iconv again,
// character by character, surrogates and one-way mappings included.
TEST(Cp932Test, EncodingAgreesWithIconvForEveryBmpCharacter) {
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int failures = 0;
  for (uint32_t cp = 0; cp < 0x10000 && failures < 20; ++cp) {
    if (IsKeptByte(cp)) continue;  // ours: stored bytes CP932 has no character for
    // UTF-8 written by hand, so that a surrogate comes out as its three bytes too.
    std::string utf8;
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8 += static_cast<char>(0xC0 | (cp >> 6));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (cp >> 12));
      utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
    char in[4];
    std::memcpy(in, &cp, 4);  // little-endian, as UTF-32LE
    char out[8];
    char* ip = in;
    size_t il = sizeof in;
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool iconv_ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    const std::string want = iconv_ok ? std::string(out, static_cast<size_t>(op - out)) : "";

    std::string got = "x";  // EncodeCp932 appends
    const ConvResult r = EncodeCp932(utf8, &got);
    if (r.ok != iconv_ok || (r.ok && got != "x" + want)) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << cp << ": iconv " << (iconv_ok ? "ok" : "fails")
                    << ", EncodeCp932 " << (r.ok ? "ok" : "fails: " + r.message);
    }
  }
  iconv_close(cd);
}

}  // namespace
}  // namespace kv::text
