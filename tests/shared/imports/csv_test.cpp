// CSV files: splitting lines, pairing columns with fields, and the reader import of pupils
// at school by their previous homeroom number.
#include <gtest/gtest.h>

#include <fstream>

#include "imports_helpers.h"
#include "shared/core/tables.h"
#include "shared/imports/csv.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::imports {
namespace {

using kv::test::ImportFixture;
using Items = std::vector<std::string>;

// What a plan holds, in a form to compare: every problem, the figures, and each row with
// its values.
std::string Dump(const ImportPlan& plan) {
  std::string out = ProblemList(plan.summary.problems, plan.summary.problems.size());
  out += "skipped " + std::to_string(plan.summary.skipped) + " cut " +
         std::to_string(plan.summary.cut) + "\n";
  for (const PlannedRow& row : plan.rows) {
    out += plan.File(row) + ":" + std::to_string(row.line) + " #" + std::to_string(row.recno);
    for (const auto& [f, v] : plan.Values(row)) {
      out += " " + std::to_string(f) + "=" + std::to_string(static_cast<int>(v.kind())) + ":" +
             v.ToString();
    }
    out += "\n";
  }
  return out;
}

TEST(CsvSeparateTest, Items) {
  struct Case {
    const char* line;
    Items items;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c", {"a", "", "c"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {" a , b", {" a ", " b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"a,\"b\"", {"a", "b"}},  // a quoted last item is the last item
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"ab\"cd,e", {"abcd", "e"}},        // text after the closing quote is kept
      {"a,\"open,rest", {"a", "open,rest"}},  // an unclosed quote keeps the whole rest
      {"ソ,表,ポ", {"ソ", "表", "ポ"}},     // 0x5C and 0x7C second bytes are no separators
      {"\"能\",\"十\"", {"能", "十"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvSeparate(c.line), c.items) << c.line;
}

class CsvImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    books_ = kv::test::MakeTable(dir_ / "books.dbf", kv::tables::ZoshoFields(), false);
  }
  // Plans the file as the dialog does, reading it as the plan goes; the plan of its lines
  // read whole first must come out the same.
  ImportPlan Plan(dbase::Table* table, const std::filesystem::path& file,
                  const CsvOptions& options) {
    ImportPlan plan;
    Status st = PlanCsvFile(table, file, options, &plan);
    EXPECT_TRUE(st.ok()) << st.ToString();
    Lines lines;
    EXPECT_TRUE(ReadCp932Lines(file, &lines).ok());
    ImportPlan whole;
    st = PlanCsv(table, lines, file.filename().string(), options, &whole);
    EXPECT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(Dump(plan), Dump(whole));
    return plan;
  }
  kv::test::TempDir dir_;
  std::unique_ptr<dbase::Table> books_;
};

TEST_F(CsvImportTest, BooksWithHeaderQuotesAndBlankLines) {
  CsvOptions o;
  o.pairing.assign(41, -1);
  o.pairing[1] = 0;   // 登録番号
  o.pairing[4] = 1;   // 書名
  o.pairing[2] = 2;   // 著者名
  o.pairing[0] = 3;   // 登録日
  o.pairing[13] = 4;  // 価格（円）
  o.skip_first_line = true;
  o.unique_names = {"登録番号"};
  ImportPlan plan = Plan(books_.get(), ImportFixture("books.csv"), o);
  EXPECT_TRUE(plan.summary.problems.empty()) << ProblemList(plan.summary.problems);
  ASSERT_EQ(plan.rows.size(), 4u);  // blank lines make no record
  std::vector<int> counts;
  KV_ASSERT_OK(WritePlan(books_.get(), &plan, [&](int n) { counts.push_back(n); }));
  EXPECT_EQ(counts.back(), 4);  // records, not lines
  auto rows = kv::test::Rows(*books_);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "2005/04/01");  // the dots of a date field read as slashes
  EXPECT_EQ(rows[0][4], "ソフト,表現");
  EXPECT_EQ(rows[0][13], "1200");
  EXPECT_EQ(rows[1][4], "言う\"はい\"");
  EXPECT_EQ(rows[1][2], "ポール");
  EXPECT_EQ(rows[2][4], "abcd");
  EXPECT_EQ(rows[2][0], "");  // an empty item leaves a date empty
  EXPECT_EQ(rows[3][4], "閉じない,引用,符");
  EXPECT_EQ(rows[3][2], "");  // a column the line lacks leaves the field alone
}

TEST_F(CsvImportTest, DotsStayInTextFieldsAndTheItemIsNotChanged) {
  // The same column feeds 登録日 (a date) and 分類記号 (text).
  kv::test::WriteCp932File(dir_ / "d.csv", "2005.04.01\r\n");
  CsvOptions o;
  o.pairing.assign(41, -1);
  o.pairing[0] = 0;
  o.pairing[16] = 0;
  o.pairing[11] = 0;
  ImportPlan plan = Plan(books_.get(), dir_ / "d.csv", o);
  ASSERT_EQ(plan.rows.size(), 1u);
  EXPECT_EQ(plan.Get(plan.rows[0], 0).ToString(), "2005/04/01");
  EXPECT_EQ(plan.Get(plan.rows[0], 11).text(), "2005.04.01");
  EXPECT_EQ(plan.Get(plan.rows[0], 16).text(), "2005.04");  // cut to its 7 bytes, counted
  EXPECT_EQ(plan.summary.cut, 1);
}

TEST_F(CsvImportTest, ColumnsFromOneHundredOn) {
  std::string line;
  for (int c = 0; c < 120; ++c) line += (c ? "," : "") + std::string("v") + std::to_string(c);
  line[line.rfind("v119")] = 'w';  // a text field
  // A short line after the wide one: its missing columns take nothing from the line before.
  kv::test::WriteCp932File(dir_ / "wide.csv", line + "\r\n" + "\r\n" + "a,b\r\n");
  CsvOptions o;
  o.pairing.assign(41, -1);
  o.pairing[4] = 119;
  o.pairing[2] = 100;
  o.pairing[3] = 99;
  o.pairing[5] = 1;
  ImportPlan plan = Plan(books_.get(), dir_ / "wide.csv", o);
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.Get(plan.rows[0], 4).text(), "w119");
  EXPECT_EQ(plan.Get(plan.rows[0], 2).text(), "v100");
  EXPECT_EQ(plan.Get(plan.rows[0], 3).text(), "v99");
  EXPECT_EQ(plan.Get(plan.rows[0], 5).text(), "v1");
  EXPECT_EQ(plan.Values(plan.rows[1]).size(), 1u);
  EXPECT_EQ(plan.Get(plan.rows[1], 5).text(), "b");
}

TEST_F(CsvImportTest, BadLinesAreListedAndNothingIsWritten) {
  kv::test::WriteCp932File(dir_ / "bad.csv",
                           "1,本\r\n"
                           "x2,数字でない\r\n"
                           "3,本\r\n"
                           "1,同じ番号\r\n"
                           "4,2005/13/45\r\n");
  std::string bytes = "5,\x80\x80\r\n";  // no CP932
  { std::ofstream(dir_ / "bad.csv", std::ios::binary | std::ios::app) << bytes; }
  CsvOptions o;
  o.pairing.assign(41, -1);
  o.pairing[1] = 0;
  o.pairing[4] = 1;
  o.unique_names = {"登録番号"};
  ImportPlan plan = Plan(books_.get(), dir_ / "bad.csv", o);
  std::vector<int> lines;
  for (const auto& p : plan.summary.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{2, 4, 6})) << ProblemList(plan.summary.problems);
  EXPECT_EQ(plan.rows.size(), 3u);
  EXPECT_TRUE(kv::test::Rows(*books_).empty());
}

class PupilTest : public CsvImportTest {
 protected:
  void SetUp() override {
    CsvImportTest::SetUp();
    readers_ = kv::test::MakeTable(dir_ / "readers.dbf", kv::tables::RiyoshaFields(), true);
    auto add = [&](int64_t no, const char* name, const char* old_hr) {
      ASSERT_TRUE(readers_
                      ->Append({kv::Value::Integer(no), kv::Value::Integer(99), kv::Value::Text(""),
                                kv::Value::Text(name), kv::Value::Text(""),
                                kv::Value::Text(old_hr)})
                      .ok());
    };
    add(800001, "太郎", "2103");
    add(800002, "花子", "2104");
    add(800003, "一郎", "2105");
    add(800004, "二郎", "2105");
    add(800005, "三郎", "2106");
  }
  std::unique_ptr<dbase::Table> readers_;
};

TEST_F(PupilTest, ExactUniqueMatchesOnly) {
  kv::test::WriteCp932File(dir_ / "p.csv",
                           "所属,HRNO,氏名,旧HRNO\r\n"
                           "31,3101,太郎,2103\r\n"
                           "31,3102,誰か,9999\r\n"   // matches nobody
                           "31,3103,一郎,2105\r\n"   // matches two readers
                           "31,3104,空,\r\n"         // no old homeroom number
                           "31,3105,太郎2,2103\r\n"  // the same reader again
                           "32,3201,花子,2104\r\n"
                           "32,3202,三郎,2106 \r\n");
  CsvOptions o;
  o.pairing = {1, 0, 1, 2, -1, -1};  // 利用者番号 paired, but never taken in this mode
  o.skip_first_line = true;
  o.pupils = true;
  o.old_hr_column = 3;
  ImportPlan plan = Plan(readers_.get(), dir_ / "p.csv", o);
  std::vector<int> lines;
  for (const auto& p : plan.summary.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6})) << ProblemList(plan.summary.problems);
  // A pupil nobody matches is told, not left out: the librarian has nothing to decide.
  EXPECT_TRUE(plan.summary.problems[0].notice);
  EXPECT_EQ(LeftOutCount(plan.summary.problems), 3u);
  EXPECT_EQ(plan.summary.skipped, 3);
  ASSERT_EQ(plan.rows.size(), 3u);
  KV_ASSERT_OK(WritePlan(readers_.get(), &plan));
  auto rows = kv::test::Rows(*readers_);
  ASSERT_EQ(rows.size(), 5u);  // nothing appended
  EXPECT_EQ(rows[0], (std::vector<std::string>{"800001", "31", "3101", "太郎", "", "2103"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"800002", "32", "3201", "花子", "", "2104"}));
  EXPECT_EQ(rows[2][2], "");  // the ambiguous pair is left alone
  EXPECT_EQ(rows[4][2], "3202");
}

TEST_F(PupilTest, NeedsTheColumn) {
  kv::test::WriteCp932File(dir_ / "p.csv", "1,2\r\n");
  Lines lines;
  ASSERT_TRUE(ReadCp932Lines(dir_ / "p.csv", &lines).ok());
  CsvOptions o;
  o.pupils = true;
  ImportPlan plan;
  EXPECT_TRUE(PlanCsv(readers_.get(), lines, "p.csv", o, &plan).IsInvalidArgument());
  EXPECT_TRUE(PlanCsvFile(readers_.get(), dir_ / "p.csv", o, &plan).IsInvalidArgument());
  o.old_hr_column = 0;
  EXPECT_TRUE(PlanCsv(books_.get(), lines, "p.csv", o, &plan).IsInvalidArgument());
  EXPECT_TRUE(PlanCsvFile(books_.get(), dir_ / "p.csv", o, &plan).IsInvalidArgument());
}

TEST_F(PupilTest, NewPupilsNeedNumbersOfTheirOwn) {
  kv::test::WriteCp932File(dir_ / "n.csv",
                           "利用者番号,氏名\r\n"
                           "800010,新一\r\n"
                           "800001,太郎と同じ\r\n"   // another reader has it
                           "123,本の番号\r\n"        // in the book range
                           "800010,二回目\r\n"       // an earlier line has it
                           ",番号なし\r\n"           // blank
                           "800000,最初の番号\r\n"   // the first reader number itself
                           "800011\r\n"              // no name: still a reader
                           "番号でない,名前\r\n");
  CsvOptions o;
  o.pairing = {0, -1, -1, 1, -1, -1};
  o.skip_first_line = true;
  o.new_readers = true;
  o.first_reader_number = 800000;
  ImportPlan plan = Plan(readers_.get(), dir_ / "n.csv", o);
  std::vector<int> lines;
  for (const auto& p : plan.summary.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6, 9})) << ProblemList(plan.summary.problems);
  EXPECT_EQ(plan.summary.skipped, 5);
  KV_ASSERT_OK(WritePlan(readers_.get(), &plan));
  auto rows = kv::test::Rows(*readers_);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[5][0], "800010");
  EXPECT_EQ(rows[6][0], "800000");
  EXPECT_EQ(rows[7][0], "800011");

  // Without a column for the number every new pupil would have none.
  o.pairing = {-1, -1, -1, 1, -1, -1};
  ImportPlan none;
  EXPECT_TRUE(PlanCsvFile(readers_.get(), dir_ / "n.csv", o, &none).IsInvalidArgument());
}

}  // namespace
}  // namespace kv::imports
