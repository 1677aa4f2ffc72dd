// Adjust: the per-field normalisation of imported catalogue values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shared/imports/book_import.h"
#include "shared/imports/import_text.h"

namespace kv::imports {
namespace {

struct AdjustCase {
  int field;
  const char* in;
  const char* out;
};

class AdjustTest : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustTest, Normalises) {
  const AdjustCase& c = GetParam();
  std::string out;
  Status st = Adjust(c.field, c.in, &out);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(out, c.out) << "field " << c.field << " in '" << c.in << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AdjustTest,
    ::testing::Values(
        // Every field: ";" goes, blanks and controls at both ends go, the full-width blank stays.
        AdjustCase{7, " 注記;です\t", "注記です"}, AdjustCase{7, "　注記　", "　注記　"},
        AdjustCase{1, " 123 ", "123"}, AdjustCase{1, "", ""},
        AdjustCase{2, "山田／太郎  (監修.者)", "山田 太郎  (監修者)"},
        AdjustCase{2, "上∥下", "上／下"},
        AdjustCase{3, "ヤマダ，タロウ／", "ﾔﾏﾀﾞ ﾀﾛｳ"},
        AdjustCase{3, "ヤマダ, タロウ, スズキ", "ﾔﾏﾀﾞ, ﾀﾛｳ, ｽｽﾞｷ"},
        AdjustCase{4, "書名/副題", "書名副題"},
        AdjustCase{5, "ソフトウェア.ヒョウゲン/", "ｿﾌﾄｳｪｱﾋｮｳｹﾞﾝ"},
        AdjustCase{9, "ぱぴぷ", "ﾊﾟﾋﾟﾌﾟ"},
        AdjustCase{10, "日本,出版", "日本 出版"},
        // The publication year: the first four-digit year, else the first four bytes.
        AdjustCase{11, "２００５", "2005"}, AdjustCase{11, "[2005]", "2005"},
        AdjustCase{11, "c2005", "2005"}, AdjustCase{11, "2005.4", "2005"},
        AdjustCase{11, "平成十七年", "平成"}, AdjustCase{11, "ab平成", "ab平"},
        // Prices: a currency sign only when present, thousands separators and 円 removed.
        AdjustCase{13, "￥１，２００", "1200"}, AdjustCase{13, "1,200円", "1200"},
        AdjustCase{13, "1200", "1200"}, AdjustCase{13, "￥1200", "1200"},
        AdjustCase{13, "\\1200", "1200"}, AdjustCase{13, "", ""},
        // Byte cuts never leave half a character.
        AdjustCase{16, "913.68", "913.6"}, AdjustCase{16, "ア913.6", "ア913"},
        AdjustCase{16, "9ア13", "9ア13"}, AdjustCase{16, "91ソ表", "91ソ"},
        AdjustCase{17, "ヤマ", "ヤ"}, AdjustCase{17, "aヤ", "a"},
        AdjustCase{18, "１", "1"}, AdjustCase{40, "ＴＲＣ１", "TRC1"},
        // Searches are by character: 用 (97 70) and ポ (83 7C) keep their second byte.
        AdjustCase{21, "221p", "221"}, AdjustCase{21, "用p", "用"},
        AdjustCase{24, "21cm", "21"}, AdjustCase{24, "A5", ""},
        AdjustCase{24, "２１ｃｍ", "21"}, AdjustCase{24, "膨m21cm", "膨m21"}  /* 膨 is 96 63: "c" */,
        AdjustCase{31, "4:12:3", "4123"},
        AdjustCase{33, "A-B－C/D・E，F", "A B CD･E F"},
        AdjustCase{33, "ポ-表", "ポ 表"}));

struct RefusedCase {
  int field;
  const char* in;
  const char* message_part;
};

class AdjustRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AdjustRefusesTest, Reports) {
  const RefusedCase& c = GetParam();
  std::string out = "unchanged";
  Status st = Adjust(c.field, c.in, &out);
  ASSERT_TRUE(st.IsInvalidArgument()) << c.in;
  EXPECT_NE(st.message().find(c.message_part), std::string::npos) << st.message();
  EXPECT_EQ(out, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Values, AdjustRefusesTest,
    ::testing::Values(RefusedCase{1, "1234567890", "9桁"},  // never cut into 123456789
                      RefusedCase{1, "12a", "数字"},
                      RefusedCase{13, "不明", "価格"}, RefusedCase{13, "1200円(税別)", "価格"},
                      RefusedCase{13, "1.2.3", "価格"}));

TEST(ImportTextTest, CharactersNotBytes) {
  EXPECT_EQ(CharCount("aポ表"), 3u);
  EXPECT_EQ(CharSubstr("ab表ポcd", 2, 2), "表ポ");
  EXPECT_EQ(CharSubstr("ab", 5), "");
  std::string t = "aポポ";
  EXPECT_TRUE(CutToWidth(&t, 4));
  EXPECT_EQ(t, "aポ");
}

TEST(ImportTextTest, ReadsLinesWithTheirNumbers) {
  // CRLF, LF and CR end lines; bytes that are no CP932 mark their line, never vanish.
  const std::string bytes = "a\r\n\x83\x7C\n\x80\x80\rlast";
  const auto path = std::filesystem::temp_directory_path() / "kv_imports_lines.txt";
  { std::ofstream(path, std::ios::binary) << bytes; }
  Lines lines;
  ASSERT_TRUE(ReadCp932Lines(path, &lines).ok());
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, "ポ");
  EXPECT_FALSE(lines[2].readable);
  EXPECT_EQ(lines[2].number, 3);
  EXPECT_EQ(lines[3].text, "last");
  EXPECT_TRUE(ReadCp932Lines("/nonexistent/x.txt", &lines).IsIOError());
}

// The file is read a piece (64 KB) at a time: a line, a two-byte character or a CR LF cut
// by the end of a piece comes out whole, and a line longer than a piece too.
TEST(ImportTextTest, LinesAcrossTheEndOfAPiece) {
  constexpr size_t kPiece = 64 * 1024;
  const std::string pad(kPiece - 1, 'x');  // one byte short of a piece
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // "?" for an unreadable line
  } cases[] = {
      {"CR LF cut", pad + "\r\nb", {pad, "b"}},
      {"lone CR at the end of a piece", pad + "\rb\r", {pad, "b"}},
      {"character cut", pad + "\x83\x7C\r\n", {pad + "ポ"}},
      {"line longer than two pieces", pad + pad + pad + "\nz", {pad + pad + pad, "z"}},
      {"unreadable line cut", pad + "\x80\x80\nok", {"?", "ok"}},
      {"no line end at all", pad + "yy", {pad + "yy"}},
      {"empty lines only", "\n\r\n\r", {"", "", ""}},
      {"empty file", "", {}},
  };
  const auto path = std::filesystem::temp_directory_path() / "kv_imports_pieces.txt";
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << c.bytes; }
    std::vector<std::string> got;
    int expected_number = 0;
    Status st = ForEachCp932Line(path, [&](const Line& line) {
      EXPECT_EQ(line.number, ++expected_number) << c.what;
      got.push_back(line.readable ? std::string(line.text) : "?");
      return true;
    });
    EXPECT_TRUE(st.ok()) << c.what;
    EXPECT_EQ(got, c.lines) << c.what;
    Lines whole;
    ASSERT_TRUE(ReadCp932Lines(path, &whole).ok());
    std::vector<std::string> kept;
    for (const Line& line : whole) kept.push_back(line.readable ? std::string(line.text) : "?");
    EXPECT_EQ(kept, c.lines) << c.what;
  }
  // Stopping early reads no further.
  { std::ofstream(path, std::ios::binary) << "a\nb\nc\n"; }
  int handed = 0;
  EXPECT_TRUE(ForEachCp932Line(path, [&](const Line&) { return ++handed < 2; }).ok());
  EXPECT_EQ(handed, 2);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv::imports
