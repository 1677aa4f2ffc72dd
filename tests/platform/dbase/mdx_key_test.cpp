// Keys of .MDX tags: BCD numbers and the key expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dbase/bcd.h"
#include "platform/dbase/mdx_expr.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

// Two lowercase hex digits per byte, high nibble first (0x5C gives "5c"), so a failing key check
// prints readable bytes instead of raw binary.
std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A refused text fails the test with that text in the message; k is still returned, so the
// caller's own comparison fails too.
std::string Bcd(std::string_view text) {
  std::string k;
  EXPECT_TRUE(bcd::FromText(text, &k)) << text;
  return k;
}

TEST(MdxBcd, EncodesAsRealFilesDo) {
  struct Case {
    const char* text;
    const char* hex;  // first bytes; the rest of the 12 are zero
  };
  // The first five were read from real files; the others follow the same rule.
  const Case cases[] = {
      {"         1", "350510"},
      {"        10", "360510"},
      {" 13", "360913"},
      {"         0", "3401"},
      {"          ", "3401"},  // a blank N field is indexed as 0
      {"1234567890", "3e25123456789"},
      {"   -12.50", "368d125"},
      {"0.05", "330550"},
      {"007", "350570"},
  };
  for (const Case& c : cases) {
    std::string want = c.hex;
    // Pads to 24 hex digits, the whole 12-byte key, so the trailing zero bytes are checked as
    // well.
    want.resize(24, '0');
    EXPECT_EQ(Hex(Bcd(c.text)), want) << c.text;
  }
  std::string k;
  // Refused: a letter after a digit, a lone sign, a lone point, two points, and a space inside the
  // number.
  for (const char* bad : {"1x", "-", ".", "1.2.3", "1 2"}) {
    EXPECT_FALSE(bcd::FromText(bad, &k)) << bad;
  }
}

TEST(MdxBcd, RoundTripsAndOrdersByValue) {
  // Ascending by value and written as ToText writes them, so each text must round-trip unchanged
  // and its position alone gives the expected order.
  const char* ordered[] = {"-1000", "-12.5", "-1", "-0.05", "0",   "0.05",       "0.5",       "1",
                           "9",     "10",    "13", "99.99", "100", "1234567890", "9999999999"};
  std::vector<std::string> keys;
  for (const char* t : ordered) {
    keys.push_back(Bcd(t));
    EXPECT_EQ(bcd::ToText(keys.back()), t);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      // Compare must return exactly -1, 0 or 1, e.g. -1 for "-12.5" (index 1) against "0" (index
      // 4).
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(bcd::Compare(keys[i], keys[j]), want) << ordered[i] << " vs " << ordered[j];
    }
  }
  std::string d;
  // FromDouble must match the text encoder byte for byte; FromText also takes "-.25" with no digit
  // before the point.
  ASSERT_TRUE(bcd::FromDouble(1234567890.0, &d));
  EXPECT_EQ(d, Bcd("1234567890"));
  ASSERT_TRUE(bcd::FromDouble(-0.25, &d));
  EXPECT_EQ(d, Bcd("-.25"));
}

// Offsets are byte positions within the record; length and decimals are narrowed to one byte.
FieldDef Field(const char* name, char type, int length, int decimals, uint32_t offset) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  f.offset = offset;
  return f;
}

// A record of: NAME C(10) at 1, NUM N(6,1) at 11, DAY D at 17, TYP C(3) at 25, FLAG L at 28,
// 番号 N(10) at 29.
std::vector<FieldDef> Fields() {
  return {Field("NAME", 'C', 10, 0, 1), Field("NUM", 'N', 6, 1, 11),
          Field("DAY", 'D', 8, 0, 17),  Field("TYP", 'C', 3, 0, 25),
          Field("FLAG", 'L', 1, 0, 28), Field("番号", 'N', 10, 0, 29)};
}

// Lays out a 39-byte record matching Fields: a space at byte 0, then each value padded to its
// width (numbers right-aligned, text left-aligned), with FLAG fixed at "T"; longer values are not
// cut.
std::string Record(const std::string& name, const std::string& num, const std::string& day,
                   const std::string& typ, const std::string& no) {
  auto pad = [](std::string s, size_t n, bool right) {
    while (s.size() < n) s = right ? " " + s : s + " ";
    return s;
  };
  return " " + pad(name, 10, false) + pad(num, 6, true) + pad(day, 8, false) + pad(typ, 3, false) +
         "T" + pad(no, 10, true);
}

TEST(MdxKeyExpression, EvaluatesTheExpressionsRealFilesUse) {
  std::string rec = Record("  abc de", "-2.5", "20240229", "xy", "1234567890");
  std::string blank = Record("", "", "", "", "");
  Date leap{2024, 2, 29};
  struct Case {
    const char* expr;
    const std::string& record;
    char type;
    int length;
    std::string key;
    // Index of the field in Fields when the expression is that bare field (NAME 0, NUM 1, DAY 2,
    // 番号 5), and -1 otherwise.
    int single_field;
  };
  // For example "TYP - NAME" moves TYP's trailing blank to the end; STR(NUM, 2) rounds -2.5 to
  // "-3"; STR(番号, 4) cannot fit ten digits and gives "****"; NUM + 番号 is 1234567887.5. Every N key
  // here is 12 bytes.
  const Case cases[] = {
      {"NAME", rec, 'C', 10, "  abc de  ", 0},
      {"name", rec, 'C', 10, "  abc de  ", 0},
      {"UPPER(LTRIM(TRIM(NAME)))", rec, 'C', 10, "ABC DE    ", -1},
      {"TYP + NAME", rec, 'C', 13, "xy   abc de  ", -1},
      {"TRIM(TYP) + NAME", rec, 'C', 13, "xy  abc de   ", -1},
      {"TYP - NAME", rec, 'C', 13, "xy  abc de   ", -1},
      {"STR(NUM,6,1)+TYP", rec, 'C', 9, "  -2.5xy ", -1},
      {"STR(番号)", rec, 'C', 10, "1234567890", -1},
      {"STR(NUM, 2)", rec, 'C', 2, "-3", -1},
      {"STR(番号, 4)", rec, 'C', 4, "****", -1},
      {"SUBSTR(NAME, 3, 3)", rec, 'C', 3, "abc", -1},
      {"LEFT(NAME,4)", rec, 'C', 4, "  ab", -1},
      {"DTOS(DAY)", rec, 'C', 8, "20240229", -1},
      {"DTOS(DAY)", blank, 'C', 8, "        ", -1},
      {"NUM", rec, 'N', 12, Bcd("-2.5"), 1},
      {"NUM", blank, 'N', 12, Bcd("0"), 1},
      {"番号", rec, 'N', 12, Bcd("1234567890"), 5},
      {"VAL(TYP)", rec, 'N', 12, Bcd("0"), -1},
      {"VAL(NAME)", Record("  42.5abc", "", "", "", ""), 'N', 12, Bcd("42.5"), -1},
      {"NUM + 番号", rec, 'N', 12, Bcd("1234567887.5"), -1},
      {"DAY", rec, 'D', 8, KeyExpression::DateKey(&leap), 2},
      {"DAY", blank, 'D', 8, KeyExpression::DateKey(nullptr), 2},
  };
  for (const Case& c : cases) {
    KeyExpression e;
    Status s = KeyExpression::Parse(c.expr, Fields(), &e);
    ASSERT_TRUE(s.ok()) << c.expr << ": " << s.ToString();
    EXPECT_EQ(e.type(), c.type) << c.expr;
    EXPECT_EQ(e.length(), c.length) << c.expr;
    EXPECT_EQ(e.single_field(), c.single_field) << c.expr;
    std::string key;
    ASSERT_TRUE(e.Evaluate(c.record, &key).ok()) << c.expr;
    EXPECT_EQ(Hex(key), Hex(c.key)) << c.expr;
  }
}

TEST(MdxKeyExpression, UpperLeavesDoubleByteCharactersAlone) {
  // ﾃｽﾄ is single-byte; 表 (95 5C) and ソ (83 5C) have trail bytes in the ASCII range, and
  // ａ (82 81) must not change either.
  std::string name = text::ToCp932("aｱ表ａソb");
  // In CP932 the name takes 9 bytes (a, ｱ and b one each, the others two), so the record is the
  // flag byte plus NAME's 12 bytes, the last three blank.
  std::vector<FieldDef> f = {Field("NAME", 'C', 12, 0, 1)};
  std::string rec = " " + name;
  rec.resize(13, ' ');
  KeyExpression e;
  ASSERT_TRUE(KeyExpression::Parse("UPPER(NAME)", f, &e).ok());
  std::string key;
  ASSERT_TRUE(e.Evaluate(rec, &key).ok());
  std::string want = text::ToCp932("Aｱ表ａソB");
  want.resize(12, ' ');
  EXPECT_EQ(Hex(key), Hex(want));
}

TEST(MdxKeyExpression, RefusesWhatItCannotEvaluate) {
  // Syntax errors such as "NAME +" and "(NAME" are also expected as NotSupported, and each message
  // must quote the whole expression.
  for (const char* expr : {"IIF(FLAG, NAME, TYP)", "FLAG", "NOPE", "NAME +", "UPPER(NUM)",
                           "NAME + NUM", "STR(NAME)", "(NAME", "DELETED()", "NAME # 1"}) {
    KeyExpression e;
    Status s = KeyExpression::Parse(expr, Fields(), &e);
    EXPECT_TRUE(s.IsNotSupported()) << expr << ": " << s.ToString();
    EXPECT_NE(s.message().find(expr), std::string::npos) << s.message();
  }
}

TEST(MdxKeyExpression, ReadsTagFilters) {
  struct Case {
    const char* text;
    TagFilter want;
  };
  // Empty text and ".T." both select every record; the delete test is read in either letter case
  // and in its "!" form; any other condition gives kOther.
  const Case cases[] = {
      {"", TagFilter::kAll},
      {".NOT. DELETED()", TagFilter::kNotDeleted},
      {".not.deleted()", TagFilter::kNotDeleted},
      {"!DELETED()", TagFilter::kNotDeleted},
      {".FALSE.", TagFilter::kNone},
      {".F.", TagFilter::kNone},
      {".T.", TagFilter::kAll},
      {"NUM > 3", TagFilter::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTagFilter(c.text), c.want) << c.text;
}

TEST(MdxKeyExpression, DateKeysAreJulianDayNumbers) {
  Date d{2000, 1, 1};
  Date back;
  std::string k = KeyExpression::DateKey(&d);
  EXPECT_EQ(Hex(k), "000000802cb44241");  // 2451545.0
  ASSERT_TRUE(KeyExpression::DateFromKey(k, &back));
  EXPECT_EQ(back, d);
  // The key of a null date does not turn back into a date.
  EXPECT_FALSE(KeyExpression::DateFromKey(KeyExpression::DateKey(nullptr), &back));
}

}  // namespace
}  // namespace kv::dbase
