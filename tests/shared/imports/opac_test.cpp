// NDL-OPAC download files: subfields, the field table, several files, and files that do not
// look like NDL-OPAC data.
#include <gtest/gtest.h>

#include "imports_helpers.h"
#include "shared/imports/opac.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::imports {
namespace {

using kv::test::ImportFixture;

TEST(OpacTest, Subfields) {
  struct Case {
    const char* value;
    char code;
    const char* want;
  } cases[] = {
      {"|a 日本の表現 |b 副題", 'a', "日本の表現"},
      {"|a 日本の表現 |b 副題", 'b', "副題"},  // the last subfield runs to the end
      {"|a 日本の表現 |b 副題", 'c', ""},
      {"|a ポ|b x", 'a', ""},        // a "|" right after: the character before it is dropped
      {"|a ポポ |b x", 'a', "ポポ"},  // ポ (83 7C) is no "|"
      {"|A 大 |a 小", 'a', "小"},    // the code's case counts
  };
  for (const auto& c : cases) EXPECT_EQ(OpacSubfield(c.value, c.code), c.want) << c.value;
}

TEST(OpacTest, ReadingsOfSeveral8801Lines) {
  std::vector<OpacLine> lines = {{"8801", "|a ヤマダ,"}, {"8801", "|a タロウ"},
                                 {"8801", "|a スズキ"}, {"SYS", "1"}};
  BookRecord r = OpacRecord(lines);
  EXPECT_EQ(r[3], "ヤマダ, タロウ, スズキ");
  std::string adjusted;
  ASSERT_TRUE(Adjust(3, r[3], &adjusted).ok());
  EXPECT_EQ(adjusted, "ﾔﾏﾀﾞ, ﾀﾛｳ, ｽｽﾞｷ");
  EXPECT_EQ(r[13], "");  // no 020:c, no price
}

TEST(OpacTest, TwoFilesRecordsStayInTheirFile) {
  std::vector<SourceRecord> records;
  std::vector<Problem> problems;
  int skipped = 0;
  KV_ASSERT_OK(ReadOpacFiles({ImportFixture("opac_a.txt"), ImportFixture("opac_b.txt")},
                             &records, &problems, &skipped));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].file, "opac_b.txt");
  // The tail of the second file has no SYS line: told, not stored, not carried on, and not
  // counted as a record left out (it never was one).
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, "opac_b.txt");
  EXPECT_EQ(problems[0].line, 4);
  EXPECT_TRUE(problems[0].notice);
  EXPECT_EQ(skipped, 0);

  BookRecord r;
  for (int i = 0; i < kBookFields; ++i) ASSERT_TRUE(Adjust(i, records[0].record[i], &r[i]).ok());
  struct Expect {
    int field;
    const char* value;
  } cases[] = {
      {2, "山田太郎 著"},   {3, "ﾔﾏﾀﾞ, ﾀﾛｳ, ｽｽﾞｷ"}, {4, "日本の表現副題"},
      {5, "ﾆﾎﾝﾉﾋｮｳｹﾞﾝ"},    {8, "叢書ポ 3"},        {9, "ｿｳｼｮﾎﾟ 3"},
      {10, "表現社"},       {11, "2005"},           {13, "1200"},
      {16, "913.6"},        {18, "3"},              {21, "221"},
      {24, "21"},           {31, "4-00-000000-1"},  {1, ""},
      {7, ""},              {40, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r[c.field], c.value) << "field " << c.field;
  EXPECT_EQ(records[1].record[4], "二冊目");
}

TEST(OpacTest, TooLongARecordIsNoOpacData) {
  kv::test::TempDir dir;
  std::string text = "00001SYS                  1\r\n";  // one good record first
  for (int i = 0; i < 100; ++i) text += "0000124500                |a x\r\n";
  text += "00001SYS                  2\r\n";  // the 101st line, although a SYS line
  text += "0000124500                |a later\r\n00001SYS                  3\r\n";
  kv::test::WriteCp932File(dir / "long.txt", text);
  std::vector<SourceRecord> records;
  std::vector<Problem> problems;
  int skipped = 0;
  KV_ASSERT_OK(ReadOpacFiles({dir / "long.txt"}, &records, &problems, &skipped));
  EXPECT_EQ(records.size(), 1u);  // the rest of the file is not read
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 102);
  // Told in a box of its own, naming the file with its folder.
  EXPECT_EQ(problems[0].message,
            (dir / "long.txt").string() + "はNDL-OPECダウンロードデータではなさそうです");
  EXPECT_TRUE(problems[0].own_box);
}

}  // namespace
}  // namespace kv::imports
