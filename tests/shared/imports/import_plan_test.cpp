// The plan's own parts: converting a text to its field, the values a row keeps, and the
// check that keeps unique values unique.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "imports_helpers.h"
#include "platform/data/value_util.h"
#include "shared/core/tables.h"
#include "shared/imports/import_plan.h"
#include "temp_dir.h"

namespace kv::imports {
namespace {

dbase::FieldDef Def(char type, uint8_t length, uint8_t decimals = 0) {
  dbase::FieldDef f;
  f.name = "項目";
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  return f;
}

// What fits is what the table itself takes: the same answer as converting the text and
// encoding the value for the field, at the edges of each width.
TEST(ConvertTextTest, TakesWhatTheTableTakes) {
  struct Case {
    dbase::FieldDef def;
    const char* text;
    bool ok;
  } cases[] = {
      {Def('N', 3), "999", true},
      {Def('N', 3), "1000", false},
      {Def('N', 3), "-99", true},
      {Def('N', 3), "-100", false},
      {Def('N', 3), " 12 ", true},
      {Def('N', 3), "", true},  // empty: the field stays empty
      {Def('N', 3), "12.5", false},
      {Def('N', 3), "1e2", true},
      {Def('N', 3), "abc", false},
      {Def('N', 5, 2), "99", true},    // "99.00"
      {Def('N', 5, 2), "100", false},  // "100.00"
      {Def('N', 5, 2), "-9", true},
      {Def('N', 5, 2), "-10", false},
      {Def('N', 5, 2), "1.25", true},
      {Def('N', 20), "-9223372036854775808", true},
      {Def('N', 19), "-9223372036854775808", false},
      {Def('N', 19), "9223372036854775807", true},
      {Def('F', 4, 1), "9.5", true},
      {Def('F', 4, 1), "99", true},
      {Def('F', 4, 1), "100", false},
      {Def('D', 8), "2005/04/01", true},
      {Def('D', 8), "2005/02/30", false},
      {Def('D', 8), "", true},
      {Def('L', 1), "T", true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(1, c.def.type) + std::to_string(c.def.length) + "." +
                             std::to_string(c.def.decimals) + " " + c.text;
    kv::Value v;
    bool cut = true;
    Status st = ConvertText(c.def, c.text, &v, &cut);
    EXPECT_EQ(st.ok(), c.ok) << what << ": " << st.ToString();
    EXPECT_FALSE(cut) << what;
    kv::Value engine;
    std::string bytes;
    const bool engine_ok =
        kv::data::ConvertToColumnType(c.def.type, c.def.decimals, c.def.name,
                                      kv::Value::Text(c.text), &engine)
            .ok() &&
        dbase::Table::EncodeField(c.def, engine, &bytes).ok();
    EXPECT_EQ(st.ok(), engine_ok) << what;
    if (st.ok()) {
      EXPECT_EQ(v, engine) << what;
    }
  }
}

// Every kind of value comes back out of the plan as it went in, whatever its size.
TEST(ImportPlanTest, RowsKeepTheirValues) {
  const std::string long_text(300, 'a');
  const std::vector<std::pair<int, kv::Value>> values = {
      {0, kv::Value::Null()},
      {1, kv::Value::Text("")},
      {2, kv::Value::Text("図書館のひみつ")},
      {3, kv::Value::Text(long_text)},
      {4, kv::Value::Integer(0)},
      {5, kv::Value::Integer(-1)},
      {6, kv::Value::Integer(std::numeric_limits<int64_t>::min())},
      {7, kv::Value::Integer(std::numeric_limits<int64_t>::max())},
      {8, kv::Value::Integer(int64_t{1} << 40)},
      {9, kv::Value::Real(-2.5)},
      {10, kv::Value::Real(1e300)},
      {11, kv::Value::FromDate({2005, 4, 1})},
      {12, kv::Value::FromDate({-1, 0, 31})},
      {13, kv::Value::Logical(true)},
      {14, kv::Value::Logical(false)},
      {300, kv::Value::Integer(300)},
      {40000, kv::Value::Text("x")},
  };
  ImportPlan plan;
  plan.AddRow("a.csv", 3, 0, values);
  plan.BeginRow();
  plan.AddText(1, "forgotten");
  plan.DropRow();
  plan.BeginRow();
  plan.AddText(4, "本");
  plan.AddValue(1, kv::Value::Integer(12));
  plan.EndRow("b.csv", 9, 7);
  plan.AddRow("b.csv", 10, 0, {});

  ASSERT_EQ(plan.rows.size(), 3u);
  EXPECT_EQ(plan.Values(plan.rows[0]), values);
  EXPECT_EQ(plan.File(plan.rows[0]), "a.csv");
  EXPECT_EQ(plan.rows[0].line, 3);
  EXPECT_EQ(plan.Values(plan.rows[1]),
            (std::vector<std::pair<int, kv::Value>>{{4, kv::Value::Text("本")},
                                                   {1, kv::Value::Integer(12)}}));
  EXPECT_EQ(plan.File(plan.rows[1]), "b.csv");
  EXPECT_EQ(plan.rows[1].line, 9);
  EXPECT_EQ(plan.rows[1].recno, 7u);
  EXPECT_EQ(plan.Get(plan.rows[1], 1), kv::Value::Integer(12));
  EXPECT_EQ(plan.Get(plan.rows[1], 2), kv::Value::Null());  // not set
  EXPECT_TRUE(plan.Values(plan.rows[2]).empty());
  EXPECT_EQ(plan.File(plan.rows[2]), "b.csv");
}

// A plan of many rows (megabytes of values, past the size where its arrays move to
// memory of their own) keeps every row's values.
TEST(ImportPlanTest, ManyRows) {
  ImportPlan plan;
  constexpr int kRows = 20000;
  auto title = [](int i) { return std::string(100 + i % 50, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kRows; ++i) {
    plan.BeginRow();
    plan.AddValue(1, kv::Value::Integer(i));
    plan.AddText(4, title(i));
    plan.EndRow("many.csv", i + 1, 0);
  }
  ASSERT_EQ(plan.rows.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    const PlannedRow& row = plan.rows[i];
    ASSERT_EQ(row.line, i + 1);
    ASSERT_EQ(plan.Values(row), (std::vector<std::pair<int, kv::Value>>{
                                    {1, kv::Value::Integer(i)}, {4, kv::Value::Text(title(i))}}))
        << "row " << i;
  }
}

// One check, row after row: a value the table holds, or an earlier row took, is refused;
// a refused row takes nothing; a number is the same number whether it came as an integer
// or a whole real.
TEST(UniqueCheckTest, RowAfterRow) {
  kv::test::TempDir dir;
  auto books = kv::test::MakeTable(dir / "books.dbf", kv::tables::ZoshoFields(), true);
  auto add = [&](int64_t number, const char* title) {
    std::vector<kv::Value> record(kv::tables::ZoshoFields().size());
    record[1] = kv::Value::Integer(number);
    record[4] = kv::Value::Text(title);
    ASSERT_TRUE(books->Append(record).ok());
  };
  add(5, "本");     // record 1
  add(7, "二冊");   // record 2
  add(8, "二冊");   // record 3
  UniqueCheck check(books.get(), UniqueCheck::UniqueFields(*books, {"書名"}));
  ASSERT_TRUE(check.Watches(1));
  ASSERT_TRUE(check.Watches(4));
  ASSERT_FALSE(check.Watches(2));

  enum Want { kOk, kEarlier, kHeld };
  struct Case {
    std::vector<std::pair<int, kv::Value>> values;
    uint32_t own;
    Want want;
  } cases[] = {
      {{{1, kv::Value::Integer(10)}}, 0, kOk},
      {{{1, kv::Value::Integer(9)}}, 0, kOk},  // after a larger one
      {{{1, kv::Value::Integer(10)}}, 0, kEarlier},
      {{{1, kv::Value::Integer(9)}}, 0, kEarlier},
      {{{1, kv::Value::Real(9.0)}}, 0, kEarlier},
      {{{1, kv::Value::Integer(5)}}, 0, kHeld},
      {{{1, kv::Value::Integer(5)}}, 1, kOk},  // record 1 keeps its own number
      {{{1, kv::Value::Integer(7)}}, 1, kHeld},
      {{{1, kv::Value::Real(11.0)}}, 0, kOk},
      {{{1, kv::Value::Integer(11)}}, 0, kEarlier},
      {{{1, kv::Value::Integer(12)}, {4, kv::Value::Text("本")}}, 0, kHeld},
      {{{1, kv::Value::Integer(12)}}, 0, kOk},  // the refused row took nothing
      {{{4, kv::Value::Text("二冊")}}, 2, kHeld},  // held by two records
      {{{4, kv::Value::Text("新")}, {2, kv::Value::Text("新")}}, 0, kOk},
      {{{4, kv::Value::Text("新")}}, 0, kEarlier},
      {{{4, kv::Value::Text("")}, {1, kv::Value::Null()}}, 0, kOk},  // blanks never clash
      {{{4, kv::Value::Text("")}, {1, kv::Value::Null()}}, 0, kOk},
      {{{4, kv::Value::Text("10")}}, 0, kOk},  // the same text in another field
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Status st = check.Admit(c.values, c.own);
    switch (c.want) {
      case kOk:
        EXPECT_TRUE(st.ok()) << "row " << n << ": " << st.ToString();
        break;
      case kEarlier:
        EXPECT_NE(st.message().find("前の行にもあります"), std::string::npos)
            << "row " << n << ": " << st.ToString();
        break;
      case kHeld:
        EXPECT_NE(st.message().find("すでに登録されています"), std::string::npos)
            << "row " << n << ": " << st.ToString();
        break;
    }
  }
}

}  // namespace
}  // namespace kv::imports
