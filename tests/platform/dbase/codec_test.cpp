// Field values into field bytes and back: what fits, what is refused, what reads as null.
#include <cmath>

#include "dbase_test_util.h"

namespace kv::dbase {
namespace {

using testutil::F;
using Code = Status::Code;

// One encoding case: the field definition and value handed to EncodeField, the status code it must
// return, and on success the exact field bytes it must append.
struct EncodeCase {
  const char* what;
  FieldDef field;
  Value value;
  Code code;                // kOk or the refusal
  std::string bytes;        // expected bytes when ok
  bool round_trips = true;  // Decode(bytes) gives the value back
};

// Each row is checked against EncodeField, and when the row allows it, the bytes are decoded back.
// Widths are counted in encoded bytes, not characters: in "9 digits", 123456789 goes into a width
// of 10 as one leading space plus nine digits. In "sign makes it too wide", -1234567890 needs 11
// characters for a width of 10, so it is refused.
TEST(EncodeField, CasesTable) {
  // 2024 is divisible by 4, so February 29 exists that year; the "no such date" row uses 2023,
  // where it does not.
  const Date leap{2024, 2, 29};
  // Rows with round_trips false encode correctly but decode to a different Value. For example,
  // null text is written as blanks, and the decode table reads blank text back as empty text, not
  // null.
  const std::vector<EncodeCase> cases = {
      {"text padded", F("A", 'C', 10), Value::Text("ABC"), Code::kOk, "ABC       "},
      {"CP932 specials", F("A", 'C', 10), Value::Text("①髙～ｱｲｳﾞ"), Code::kOk,
       "\x87\x40\xFB\xFC\x81\x60\xB1\xB2\xB3\xDE"},
      {"half-width kana fill the field", F("A", 'C', 4), Value::Text("ｱｲｳﾞ"), Code::kOk,
       "\xB1\xB2\xB3\xDE"},
      {"one byte too wide", F("A", 'C', 3), Value::Text("ｱｲｳﾞ"), Code::kInvalidArgument, ""},
      {"kanji counted as two bytes", F("A", 'C', 5), Value::Text("図書館"), Code::kInvalidArgument,
       ""},
      {"no CP932 code", F("A", 'C', 10), Value::Text("\xF0\x9F\x98\x80"), Code::kInvalidArgument,
       ""},
      {"null text is blank", F("A", 'C', 4), Value::Null(), Code::kOk, "    ", false},
      {"number into text", F("A", 'C', 4), Value::Integer(5), Code::kInvalidArgument, ""},

      {"9 digits", F("N", 'N', 10), Value::Integer(123456789), Code::kOk, " 123456789"},
      {"negative fills width", F("N", 'N', 10), Value::Integer(-123456789), Code::kOk,
       "-123456789"},
      {"11 digits into N(10,0)", F("N", 'N', 10), Value::Integer(12345678901),
       Code::kInvalidArgument, ""},
      {"sign makes it too wide", F("N", 'N', 10), Value::Integer(-1234567890),
       Code::kInvalidArgument, ""},
      {"18 digits exactly", F("N", 'N', 18), Value::Integer(999999999999999999), Code::kOk,
       "999999999999999999"},
      {"whole real into N(x,0)", F("N", 'N', 4), Value::Real(3.0), Code::kOk, "   3", false},
      {"fraction into N(x,0)", F("N", 'N', 4), Value::Real(2.5), Code::kInvalidArgument, ""},
      {"more decimals than the field", F("N", 'N', 5, 1), Value::Real(1.25), Code::kInvalidArgument,
       ""},
      {"decimals that fit", F("N", 'N', 5, 1), Value::Real(1.5), Code::kOk, "  1.5"},
      {"integer into decimals", F("N", 'N', 10, 2), Value::Integer(7), Code::kOk, "      7.00",
       false},
      {"binary noise is not a digit", F("N", 'N', 10, 2), Value::Real(0.1 + 0.2), Code::kOk,
       "      0.30", false},
      {"real too wide", F("N", 'N', 6, 2), Value::Real(1234.5), Code::kInvalidArgument, ""},
      {"null number is blank", F("N", 'N', 5), Value::Null(), Code::kOk, "     "},
      {"text into number", F("N", 'N', 5), Value::Text("12"), Code::kInvalidArgument, ""},
      {"not a number", F("N", 'N', 5), Value::Real(NAN), Code::kInvalidArgument, ""},
      {"float field", F("F", 'F', 8, 3), Value::Real(-2.125), Code::kOk, "  -2.125"},

      {"date", F("D", 'D', 8), Value::FromDate(leap), Code::kOk, "20240229"},
      {"no such date", F("D", 'D', 8), Value::FromDate(Date{2023, 2, 29}), Code::kInvalidArgument,
       ""},
      {"null date is blank", F("D", 'D', 8), Value::Null(), Code::kOk, "        "},
      {"text into date", F("D", 'D', 8), Value::Text("20240229"), Code::kInvalidArgument, ""},

      {"true", F("L", 'L', 1), Value::Logical(true), Code::kOk, "T"},
      {"false", F("L", 'L', 1), Value::Logical(false), Code::kOk, "F"},
      {"null logical is blank", F("L", 'L', 1), Value::Null(), Code::kOk, " "},

      {"memo is not written", F("M", 'M', 10), Value::Text("x"), Code::kNotSupported, ""},
      {"blank memo is", F("M", 'M', 10), Value::Null(), Code::kOk, "          ", false},
  };
  // SCOPED_TRACE labels every failure inside the loop with the row's description, so a failing row
  // can be found in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeding the output with "prefix" checks two things: EncodeField appends after existing bytes
    // instead of replacing them, and a refusal leaves the buffer untouched.
    std::string out = "prefix";
    Status st = Table::EncodeField(c.field, c.value, &out);
    EXPECT_EQ(st.code(), c.code) << st.ToString();
    // A refused row carries an empty bytes string, so the byte comparison below would be
    // meaningless; the loop checks the message and moves on.
    if (c.code != Code::kOk) {
      EXPECT_EQ(out, "prefix") << "a refusal appends nothing";
      // A librarian sees which field refused the value.
      EXPECT_NE(st.message().find("「" + c.field.name + "」"), std::string::npos) << st.message();
      continue;
    }
    // The expected result is the prefix followed by exactly the row's bytes, so any padding or
    // sign handling must match byte for byte.
    EXPECT_EQ(out, "prefix" + c.bytes);
    if (c.round_trips) {
      Value back;
      // Only the row's own bytes are decoded, without the prefix, because DecodeField takes the
      // raw field slice.
      KV_EXPECT_OK(Table::DecodeField(c.field, c.bytes, &back));
      EXPECT_EQ(back, c.value) << back.ToString();
    }
  }
}

// One decoding case: the field definition, the raw field bytes, and the expected status code. The
// value is compared only when the code is kOk, so refused rows leave it as a default Value().
struct DecodeCase {
  const char* what;
  FieldDef field;
  std::string raw;
  Code code;
  Value value;
};

// The rows pin down how raw field bytes are read. Trailing blanks and NUL padding are stripped
// from text, but leading blanks are kept. Blank numbers, blank dates, the all-zero date and the
// "?" logical read as null. Digits beyond int64 range become a Real. For example,
// 12345678901234567890 cannot fit in an int64, so it decodes as Real(12345678901234567890.0).
TEST(DecodeField, CasesTable) {
  const std::vector<DecodeCase> cases = {
      {"trailing blanks go", F("A", 'C', 5), "ABC  ", Code::kOk, Value::Text("ABC")},
      {"leading blanks stay", F("A", 'C', 5), "  ABC", Code::kOk, Value::Text("  ABC")},
      {"blank text is empty, not null", F("A", 'C', 3), "   ", Code::kOk, Value::Text("")},
      {"NUL padding", F("A", 'C', 4), std::string("AB\0\0", 4), Code::kOk, Value::Text("AB")},
      // Bytes CP932 cannot decode are kept in the text (U+F780 + byte - 0x80).
      {"undecodable byte kept", F("A", 'C', 3),
       "\x80"
       "AB",
       Code::kOk, Value::Text("\xEF\x9E\x80"
                              "AB")},
      {"lone lead byte kept", F("A", 'C', 3), "AB\x82", Code::kOk,
       Value::Text("AB\xEF\x9E\x82")},

      {"integer", F("N", 'N', 10), "       123", Code::kOk, Value::Integer(123)},
      {"blank number is null", F("N", 'N', 10), "          ", Code::kOk, Value::Null()},
      {"18 digits", F("N", 'N', 18), "999999999999999999", Code::kOk,
       Value::Integer(999999999999999999)},
      {"past int64", F("N", 'N', 20), "12345678901234567890", Code::kOk,
       Value::Real(12345678901234567890.0)},
      {"decimals", F("N", 'N', 10, 2), "  11111.11", Code::kOk, Value::Real(11111.11)},
      {"not a number", F("N", 'N', 5), "  1a ", Code::kCorruption, Value()},
      {"stars are null (GDAL's null, dBASE's overflow)", F("N", 'N', 5), "*****", Code::kOk,
       Value::Null()},
      {"float", F("F", 'F', 10, 3), "    -2.125", Code::kOk, Value::Real(-2.125)},

      {"date", F("D", 'D', 8), "20150101", Code::kOk, Value::FromDate(Date{2015, 1, 1})},
      {"blank date is null", F("D", 'D', 8), "        ", Code::kOk, Value::Null()},
      {"zero date is null", F("D", 'D', 8), "00000000", Code::kOk, Value::Null()},
      {"no such date", F("D", 'D', 8), "20150230", Code::kCorruption, Value()},
      {"not a date", F("D", 'D', 8), "2015-1-1", Code::kCorruption, Value()},

      {"T", F("L", 'L', 1), "T", Code::kOk, Value::Logical(true)},
      {"t", F("L", 'L', 1), "t", Code::kOk, Value::Logical(true)},
      {"Y", F("L", 'L', 1), "Y", Code::kOk, Value::Logical(true)},
      {"y", F("L", 'L', 1), "y", Code::kOk, Value::Logical(true)},
      {"F", F("L", 'L', 1), "F", Code::kOk, Value::Logical(false)},
      {"f", F("L", 'L', 1), "f", Code::kOk, Value::Logical(false)},
      {"N", F("L", 'L', 1), "N", Code::kOk, Value::Logical(false)},
      {"n", F("L", 'L', 1), "n", Code::kOk, Value::Logical(false)},
      {"blank logical is null", F("L", 'L', 1), " ", Code::kOk, Value::Null()},
      {"? is null", F("L", 'L', 1), "?", Code::kOk, Value::Null()},
      {"other letter", F("L", 'L', 1), "X", Code::kCorruption, Value()},

      {"memo pointer as raw text", F("M", 'M', 10), "         1", Code::kOk,
       Value::Text("         1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // v starts as non-null text so that a successful decode to null, or to empty text, can be told
    // apart from a decode that wrote nothing.
    Value v = Value::Text("unchanged");
    Status st = Table::DecodeField(c.field, c.raw, &v);
    EXPECT_EQ(st.code(), c.code) << st.ToString();
    if (c.code == Code::kOk) {
      EXPECT_EQ(v, c.value) << v.ToString();
    } else {
      // Decode refusals must also name the field in 「」 brackets, just as encode refusals do.
      EXPECT_NE(st.message().find("「" + c.field.name + "」"), std::string::npos) << st.message();
    }
  }
}

}  // namespace
}  // namespace kv::dbase
