// TRCD files: records, the element table, and what a check reports before anything is
// written.
#include <gtest/gtest.h>

#include "imports_helpers.h"
#include "shared/core/tables.h"
#include "shared/imports/trcd.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::imports {
namespace {

using kv::test::ImportFixture;

// As these cases pin it, Tg gives the tag's value with a prefix: a positive width adds that many
// spaces before it and -1 adds a comma; an empty value or a tag missing from the map gives an
// empty string, prefix and all.
TEST(TrcdTest, TgPrefixes) {
  TrcdTags t{{"251A01", "書名"}, {"251B01", ""}};
  EXPECT_EQ(Tg(t, 0, "251A01"), "書名");
  EXPECT_EQ(Tg(t, 4, "251A01"), "    書名");
  EXPECT_EQ(Tg(t, -1, "251A01"), ",書名");
  EXPECT_EQ(Tg(t, 4, "251B01"), "");
  EXPECT_EQ(Tg(t, 2, "999Z99"), "");
}

TEST(TrcdTest, ElementTableJoinsAndChooses) {
  TrcdTags t{{"751A01", "ヤマダ"}, {"751P01", "タロウ"}, {"751A02", "スズキ"},
             {"551A01", "ショメイ"}, {"551G01", "ヘンシュウ"}, {"677A01", "913.68"},
             {"010A02", "4-00"},  {"650B01", "件名"}, {"650A01", "けんめい"}};
  // TrcdRecord joins repeats of an element: the 751 parts of one group (A01 with P01) by a comma,
  // and the next group (A02) after two spaces, so three lines give "ヤマダ,タロウ  スズキ"; 551G01 follows
  // the reading in parentheses.
  BookRecord r = TrcdRecord(t);
  EXPECT_EQ(r[3], "ヤマダ,タロウ  スズキ");
  EXPECT_EQ(r[5], "ショメイ  (ヘンシュウ)");
  EXPECT_EQ(r[16], "913.68");
  EXPECT_EQ(r[34], "913.68");
  EXPECT_EQ(r[31], "4-00");
  EXPECT_EQ(r[33], "件名  ｹﾝﾒｲ");  // the heading's reading is made half-width
  EXPECT_EQ(r[2], "");              // no 751B01: no "(...)" either
  // Adding 677C01 makes field 16 take it in place of 677A01.
  t["677C01"] = "480";
  EXPECT_EQ(TrcdRecord(t)[16], "480");
}

// Reads a fixture and adjusts each record as the import does.
std::vector<BookRecord> Adjusted(const std::vector<SourceRecord>& records) {
  std::vector<BookRecord> out;
  for (const auto& src : records) {
    BookRecord r;
    // EXPECT rather than ASSERT: a field that fails to adjust is reported, the record is still
    // kept, and the remaining checks still run.
    for (int i = 0; i < kBookFields; ++i) EXPECT_TRUE(Adjust(i, src.record[i], &r[i]).ok());
    out.push_back(r);
  }
  return out;
}

TEST(TrcdTest, ThreeRecordsTheLastOneToo) {
  std::vector<SourceRecord> records;
  std::vector<Problem> problems;
  int skipped = 0;
  KV_ASSERT_OK(ReadTrcdFile(ImportFixture("trcd_three.txt"), &records, &problems, &skipped));
  EXPECT_TRUE(problems.empty()) << ProblemList(problems);
  ASSERT_EQ(records.size(), 3u);  // the last has no 080A01 and the file ends in blank lines
  EXPECT_EQ(records[1].line, 24);
  // The expectations below are on adjusted values, which is why readings such as field 3 appear
  // half-width.
  const auto r = Adjusted(records);

  struct Expect {
    int rec;
    int field;
    const char* value;
  } cases[] = {
      {0, 1, "123"},
      {0, 2, "山田 太郎  (監修者)"},
      {0, 3, "ﾔﾏﾀﾞ ﾀﾛｳ"},
      {0, 4, "ソフトウェア表現論    副題"},  // the later 251A01 line replaced the first
      {0, 5, "ｿﾌﾄｳｪｱﾋｮｳｹﾞﾝﾛﾝ 1"},  // 690D01 follows the reading
      {0, 7, ""},  // an empty value removed the tag
      {0, 10, "日本 出版"},
      {0, 11, "2005"},
      {0, 13, "1200"},
      {0, 16, "913.6"},
      {0, 17, "ヤ"},
      {0, 18, "1"},
      {0, 21, "221"},
      {0, 24, "21"},
      {0, 31, "4-12-345678-9"},
      {0, 33, "コンピュータ 設計  ﾌﾟﾛｸﾞﾗﾐﾝｸﾞ"},
      {0, 34, "913.68"},
      {0, 35, "ヤマ"},
      {0, 40, "TRC0001"},
      {0, 0, ""},
      {1, 4, "ポケット図鑑"},
      {1, 13, "1200"},
      {1, 16, "480"},
      {1, 24, ""},
      {1, 11, "2010"},
      {1, 40, ""},
      {2, 4, "最後の"},  // a length of 3 takes three characters, two-byte ones whole
      {2, 13, "1200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r[c.rec][c.field], c.value) << "record " << c.rec << " field " << c.field;
  }
}

// Each test gets a new indexed books table in its own temporary folder, so no test sees another's
// records.
class TrcdImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = kv::test::MakeTable(dir_ / "books.dbf", kv::tables::ZoshoFields(), true);
  }
  // Reads and plans `file` against the table.
  ImportPlan Plan(const std::filesystem::path& file) {
    ImportPlan plan;
    std::vector<SourceRecord> records;
    int skipped = 0;
    // The reader's problems go straight into the summary, so any that PlanBooks adds come after
    // them.
    EXPECT_TRUE(ReadTrcdFile(file, &records, &plan.summary.problems, &skipped).ok());
    // Set before planning, because PlanBooks adds the rows it refuses, such as duplicates, to this
    // count.
    plan.summary.skipped = skipped;
    EXPECT_TRUE(PlanBooks(table_.get(), records, &plan).ok());
    return plan;
  }
  kv::test::TempDir dir_;
  std::unique_ptr<dbase::Table> table_;
};

TEST_F(TrcdImportTest, WritesEveryRecord) {
  ImportPlan plan = Plan(ImportFixture("trcd_three.txt"));
  std::vector<int> counts;
  // WritePlan calls back once per row with the running number of rows written: 1, 2, 3 here.
  KV_ASSERT_OK(WritePlan(table_.get(), &plan, [&](int n) { counts.push_back(n); }));
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
  auto rows = kv::test::Rows(*table_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "123");
  EXPECT_EQ(rows[0][13], "1200");
  EXPECT_EQ(rows[0][0], "");  // 登録日 stays empty
  EXPECT_EQ(rows[2][1], "125");
  // WritePlan also records the number of rows written in the summary.
  EXPECT_EQ(plan.summary.imported, 3);
}

TEST_F(TrcdImportTest, BadLineInTheMiddleIsReportedBeforeAnyWrite) {
  ImportPlan plan = Plan(ImportFixture("trcd_bad.txt"));
  ASSERT_EQ(plan.summary.problems.size(), 1u);
  EXPECT_EQ(plan.summary.problems[0].file, "trcd_bad.txt");
  // The fault is reported at its own line in the file, 7; only the record holding it is skipped,
  // and its neighbours stay planned.
  EXPECT_EQ(plan.summary.problems[0].line, 7);
  EXPECT_EQ(plan.summary.skipped, 1);
  ASSERT_EQ(plan.rows.size(), 2u);  // 201 and 203: the good ones, if the user wants them
  EXPECT_EQ(plan.Get(plan.rows[1], 1), kv::Value::Integer(203));
  EXPECT_TRUE(kv::test::Rows(*table_).empty());  // the check wrote nothing
}

TEST_F(TrcdImportTest, RefusesWhatWouldBeStoredWrong) {
  // A duplicate within the file and against the table, an 10-digit number, an unreadable
  // price, and a title longer than its field (cut at a character, counted).
  std::vector<kv::Value> seven(kBookFields);
  seven[1] = kv::Value::Integer(7);
  // A record that already holds 登録番号 7 makes the file's first record a duplicate of the table.
  ASSERT_TRUE(table_->Append(seven).ok());
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "表";
  auto line = [](const std::string& tag, const std::string& v) {
    char len[8];
    // The length is the value's character count, four digits wide, so 200 two-byte characters
    // behind an "a" give 0201.
    std::snprintf(len, sizeof len, "%04zu", CharCount(v));
    return tag + " " + len + v + "\r\n";
  };
  std::string text = "H1\r\n" + line("990A01", "7") + "H2\r\n" + line("990A01", "8") +
                     line("251A01", "a" + long_title) + "H3\r\n" + line("990A01", "8") +
                     "H4\r\n" + line("990A01", "1234567890") + "H5\r\n" +
                     line("990A01", "9") + line("360B01", "不明") + "H6\r\n" +
                     line("990A01", "10");
  kv::test::WriteCp932File(dir_ / "mixed.txt", text);
  ImportPlan plan = Plan(dir_ / "mixed.txt");
  // The lines run H1 (1), 7 (2, held by the table), H2, 8, the long title (5), H3, 8 again (7, an
  // earlier row), H4, the ten-digit number (9), H5, 9, the price 不明 (12), H6, 10; so only 8 and 10
  // are planned.
  std::vector<int> lines;
  for (const auto& p : plan.summary.problems) lines.push_back(p.line);
  // Each at the line of the tag at fault.
  EXPECT_EQ(lines, (std::vector<int>{2, 7, 9, 12})) << ProblemList(plan.summary.problems);
  // Four refused records are skipped; the cut title is only counted in cut, and its row stays
  // planned.
  EXPECT_EQ(plan.summary.skipped, 4);
  EXPECT_EQ(plan.summary.cut, 1);
  ASSERT_EQ(plan.rows.size(), 2u);
  const std::string title = plan.Get(plan.rows[0], 4).text();
  EXPECT_EQ(title, "a" + long_title.substr(0, 3 * 126));  // 1 + 126×2 = 253 bytes, no half
  KV_ASSERT_OK(WritePlan(table_.get(), &plan));
  // Three live records: the appended 7 and the planned 8 and 10.
  EXPECT_EQ(kv::test::Rows(*table_).size(), 3u);
}

TEST_F(TrcdImportTest, EachRecordStandsOrFallsAlone) {
  // In these texts a line is a tag, a space, a four-digit length and the value, as in 990A01
  // 0003201 for 201, and a line starting with H begins a record.
  struct Case {
    const char* name;
    const char* text;
    std::vector<int64_t> numbers;  // 登録番号 of the records planned, in order
    int line;                      // the problem's line (0: none)
    const char* names;             // what the problem names the record by
    bool notice;
  } cases[] = {
      {"blank lines between and within records",
       "H1\r\n990A01 0003201\r\n\r\n\r\nH2\r\n990A01 0003202\r\n\r\n251A01 0001本\r\n", {201, 202},
       0, "", false},
      {"lines of full-width blanks are blank lines",
       "H1\r\n990A01 0003211\r\n\u3000\u3000\r\n \u3000\t\r\nH2\r\n990A01 0003212\r\n\u3000\r\n",
       {211, 212}, 0, "", false},
      {"a bad line after the number names it",
       "H1\r\n990A01 0003301\r\n251A01 00x2ab\r\nH2\r\n990A01 0003302\r\n", {302}, 3,
       "登録番号 301", false},
      {"a bad line before the number names it too",
       "H1\r\n251A01 00x2ab\r\n990A01 0003311\r\nH2\r\n990A01 0003312\r\n", {312}, 2,
       "登録番号 311", false},
      {"without a number, by its title", "H1\r\n251A01 0002本題\r\n251B01\r\nH2\r\n990A01 00015\r\n",
       {5}, 3, "書名「本題」", false},
      {"neither: by its first line", "H1\r\n990A01\r\n", {}, 2, "1行目からの図書", false},
      {"a bare H at the end adds nothing", "H1\r\n990A01 0003401\r\nH\r\n", {401}, 0, "", false},
      {"a bare H in the middle adds nothing", "H\r\nH\r\n990A01 0003402\r\n", {402}, 0, "", false},
      {"a price refused at its own line", "H1\r\n990A01 00019\r\n251A01 0001本\r\n360B01 0002不明\r\n",
       {}, 4, "登録番号 9", false},
      {"nine digits are a registration number", "H\r\n990A01 0009123456789\r\n", {123456789}, 0, "",
       false},
      {"ten are not", "H\r\n251A01 0001本\r\n990A01 00101234567890\r\n", {}, 3,
       "登録番号 1234567890", false},
      {"text before the first H is only told", "990A01 0003123\r\nH1\r\n990A01 0003124\r\n", {124},
       1, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case, so no case sees another's records.
    kv::test::WriteCp932File(dir_ / "m.txt", c.text);
    ImportPlan plan = Plan(dir_ / "m.txt");
    std::vector<int64_t> numbers;
    for (const PlannedRow& row : plan.rows) {
      const kv::Value v = plan.Get(row, 1);
      // -1 stands for a planned row whose field 1 is null; no case here lists one.
      numbers.push_back(v.is_null() ? -1 : static_cast<int64_t>(v.AsDouble()));
    }
    EXPECT_EQ(numbers, c.numbers);
    if (c.line == 0) {
      EXPECT_TRUE(plan.summary.problems.empty()) << ProblemList(plan.summary.problems);
      continue;
    }
    ASSERT_EQ(plan.summary.problems.size(), 1u);
    const Problem& p = plan.summary.problems[0];
    EXPECT_EQ(p.line, c.line);
    EXPECT_NE(p.message.find(c.names), std::string::npos) << p.message;
    EXPECT_EQ(p.notice, c.notice);
    // A notice only tells and drops no record, so nothing is skipped; any other problem skips
    // exactly the one record it names.
    EXPECT_EQ(plan.summary.skipped, c.notice ? 0 : 1);
  }
  // No "H" line at all: the file is one record.
  kv::test::WriteCp932File(dir_ / "m.txt", "990A01 0003321\r\n251A01 0002本\r\n");
  // Without any H line the whole file is one record, and the title on its second line still
  // reaches field 4.
  ImportPlan plan = Plan(dir_ / "m.txt");
  EXPECT_TRUE(plan.summary.problems.empty());
  ASSERT_EQ(plan.rows.size(), 1u);
  EXPECT_EQ(plan.Get(plan.rows[0], 4).text(), "本");
}

}  // namespace
}  // namespace kv::imports
