#include <algorithm>
#include "platform/data/query_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_util.h"
#include "platform/data/table_dataset.h"
#include "temp_dir.h"

namespace kv::data {
namespace {

using namespace testutil;
using Strings = std::vector<std::string>;

class QueryDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTable(dir_ / "図書.dbf", {F("登録番号", 'N', 10, 0, true), F("書名", 'C', 40)},
              {{I(1), T("一")}, {I(2), T("二")}, {I(3), T("三")}, {I(4), T("四")}}, {4});
    MakeTable(dir_ / "貸出返却.dbf",
              {F("返却済", 'L', 1), F("貸出日", 'D', 8), F("利用者番号", 'N', 10),
               F("登録番号", 'N', 10)},
              {
                  {B(true), D(2024, 3, 31), I(800001), I(1)},
                  {B(true), D(2024, 4, 1), I(800001), I(2)},
                  {N(), D(2025, 3, 31), I(800002), I(2)},
                  {B(false), D(2025, 4, 1), I(800002), I(3)},
              });
    KV_ASSERT_OK(sql::Database::Open(dir_.path(), &db_));
    q_.set_name("Query1");
    q_.SetDatabase(db_.get());
  }
  void TearDown() override {
    q_.Close();
    books_.Close();
  }

  test::TempDir dir_;
  std::unique_ptr<sql::Database> db_;
  QueryDataset q_;
  TableDataset books_;
};

TEST_F(QueryDatasetTest, ParametersSelectOneSchoolYear) {
  q_.SetSQL(
      {"select 登録番号", "from 貸出返却", "Where 貸出日 >= :startday", "And 貸出日 < :nextday"});
  EXPECT_EQ(q_.SQLText(),
            "select 登録番号\nfrom 貸出返却\nWhere 貸出日 >= :startday\nAnd 貸出日 < :nextday");
  ASSERT_EQ(q_.ParamCount(), 2);
  q_.ParamByName("startday").SetAsDate({2024, 4, 1});
  q_.ParamByName(":NextDay").SetAsDate({2025, 4, 1});
  KV_ASSERT_OK(q_.Open());
  // The loan dated on the next year's first day is not counted.
  EXPECT_EQ(Column(q_, "登録番号"), (Strings{"2", "2"}));
  EXPECT_EQ(q_.FieldAt(0).type(), 'N');

  // Reopening with other values; the values survive a text that keeps the names.
  q_.Close();
  q_.ParamByName("startday").SetAsDate({2024, 1, 1});
  q_.SetSQL({"select 登録番号 from 貸出返却", "where 貸出日 >= :startday and 貸出日 < :nextday"});
  KV_ASSERT_OK(q_.Open());
  EXPECT_EQ(q_.RecordCount(), 3);

  // An unknown parameter is reported by the next run, not lost.
  q_.Close();
  q_.ParamByName("endday").SetAsDate({2025, 1, 1});
  Status st = q_.Open();
  EXPECT_TRUE(st.IsNotFound()) << st.ToString();
  EXPECT_FALSE(q_.Active());
}

TEST_F(QueryDatasetTest, FilterAndLookupFieldsOnAResult) {
  books_.SetTableName((dir_ / "図書.dbf").string());
  books_.SetIndexName("登録番号");
  KV_ASSERT_OK(books_.Open());
  q_.SetSQL({"select 登録番号,CAST(count(*) AS INTEGER) as 冊数", "from 貸出返却",
             "group by 登録番号", "order by 2 desc, 1"});
  q_.AddLookupField(Lk("書名", "登録番号", &books_, "書名", 255));
  KV_ASSERT_OK(q_.SetFilter("冊数>=2"));
  KV_ASSERT_OK(q_.SetFiltered(true));
  KV_ASSERT_OK(q_.Open());
  ASSERT_EQ(q_.RecordCount(), 1);
  EXPECT_EQ(q_.FieldByName("登録番号").AsInteger(), 2);
  EXPECT_EQ(q_.FieldByName("冊数").AsInteger(), 2);
  EXPECT_EQ(q_.FieldByName("書名").AsString(), "二");
  KV_ASSERT_OK(q_.SetFiltered(false));
  EXPECT_EQ(Column(q_, "書名"), (Strings{"二", "一", "三"}));
  KV_ASSERT_OK(q_.Locate("登録番号", {I(3)}));
  EXPECT_EQ(q_.RecNo(), 3);
}

TEST_F(QueryDatasetTest, ResultsAreReadOnlyUnlessLiveAndPlain) {
  struct Case {
    const char* sql;
    bool live;
    bool want_live;
  };
  const Case cases[] = {
      {"select * from 図書", false, false},
      {"select * from 図書", true, true},
      {"select * from 図書\nwhere 登録番号 >= 2 order by 2", true, true},
      {"Select *\nFROM 図書 ", true, true},
      {"select 登録番号 from 図書", true, false},
      {"select * from 図書, 貸出返却 where 図書.登録番号 = 貸出返却.登録番号", true, false},
      {"select * from 図書 a", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    q_.SetSQLText(c.sql);
    q_.SetRequestLive(c.live);
    KV_ASSERT_OK(q_.Open());
    EXPECT_EQ(q_.IsLive(), c.want_live);
    EXPECT_EQ(q_.CanModify(), c.want_live);
    if (c.want_live) {
      EXPECT_EQ(q_.FieldCount(), 2);  // the record number stays hidden
    } else {
      EXPECT_TRUE(q_.Edit().IsNotSupported());
    }
  }
}

TEST_F(QueryDatasetTest, LiveResultWritesBackToTheTable) {
  q_.SetSQL({"select * from 図書", "where 登録番号 >= 2", "order by 2"});
  q_.SetRequestLive(true);
  KV_ASSERT_OK(q_.Open());
  EXPECT_EQ(Column(q_, "書名"), (Strings{"三", "二"}));  // CP932 order: 三 (8E4F) < 二 (93F1)

  books_.SetTableName((dir_ / "図書.dbf").string());
  books_.SetIndexName("登録番号");
  books_.SetOpenOptions(NoWait());
  KV_ASSERT_OK(books_.Open());

  KV_ASSERT_OK(q_.Locate("登録番号", {I(2)}));
  KV_ASSERT_OK(q_.Edit());
  KV_ASSERT_OK(q_.FieldByName("書名").SetAsString("弐"));
  // While the query edits the record, nobody else can.
  KV_ASSERT_OK(books_.FindKey(I(2)));
  EXPECT_TRUE(books_.Edit().IsLocked());
  KV_ASSERT_OK(q_.Post());
  EXPECT_EQ(q_.FieldByName("書名").AsString(), "弐");
  KV_ASSERT_OK(books_.Refresh());
  KV_ASSERT_OK(books_.FindKey(I(2)));
  EXPECT_EQ(books_.FieldByName("書名").AsString(), "弐");

  // A value too long for the table's field is refused before anything is written.
  KV_ASSERT_OK(q_.Edit());
  EXPECT_TRUE(q_.FieldByName("書名").SetAsString(std::string(41, 'x')).IsInvalidArgument());
  q_.Cancel();

  KV_ASSERT_OK(q_.Append());
  KV_ASSERT_OK(q_.FieldByName("登録番号").SetAsInteger(9));
  KV_ASSERT_OK(q_.FieldByName("書名").SetAsString("九"));
  KV_ASSERT_OK(q_.Post());
  EXPECT_EQ(q_.RecordCount(), 3);
  KV_ASSERT_OK(q_.Locate("登録番号", {I(3)}));
  KV_ASSERT_OK(q_.Delete());
  EXPECT_EQ(q_.RecordCount(), 2);

  KV_ASSERT_OK(books_.Refresh());
  EXPECT_EQ(Column(books_, "書名"), (Strings{"一", "弐", "九"}));
}

// A result read from its table shows what the kept result shows: the same columns, types,
// rows and order; a statement that is not a plain select of one table keeps its rows.
TEST_F(QueryDatasetTest, RowsFromTableMatchTheKeptResult) {
  const char* statements[] = {
      "select * from 図書",
      "select * from 図書\nwhere 登録番号 >= :lo and 登録番号 <= :hi order by 書名",
      "select * from 図書 where 登録番号 in (:lo, :hi)",
      "select 登録番号, 書名 from 図書 where 登録番号 >= :lo",
      "select * from 貸出返却 where 利用者番号 = 800002",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    std::vector<Strings> want, got;
    std::vector<char> want_types, got_types;
    for (bool from_table : {false, true}) {
      q_.SetSQLText(sql);
      if (q_.FindParam("lo") != nullptr) q_.ParamByName("lo").SetAsInteger(2);
      if (q_.FindParam("hi") != nullptr) q_.ParamByName("hi").SetAsInteger(3);
      q_.SetRowsFromTable(from_table);
      KV_ASSERT_OK(q_.Open());
      auto& rows = from_table ? got : want;
      auto& types = from_table ? got_types : want_types;
      for (int c = 0; c < q_.FieldCount(); ++c) {
        rows.push_back(Column(q_, q_.FieldAt(c).name()));
        types.push_back(q_.FieldAt(c).type());
      }
      EXPECT_FALSE(q_.CanModify());
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_types, want_types);
  }
  q_.SetRowsFromTable(false);
}

// Read ahead in runs (a report's walk), a result read from its table shows what the usual
// reads show, whether a helper thread reads the runs or not: rows in order across several
// runs, rows out of record order, a deleted record among them, and a record changed after
// the walk.
TEST_F(QueryDatasetTest, ReadAheadShowsWhatTheUsualReadsShow) {
  {
    std::unique_ptr<dbase::Table> t;
    KV_ASSERT_OK(dbase::Table::Open(dir_ / "図書.dbf", {}, &t));
    // Records of 51 bytes: 12,000 of them are several runs of a quarter megabyte.
    for (int i = 5; i <= 12000; ++i) {
      KV_ASSERT_OK(t->Append({I(i), kv::Value::Text("書名" + std::to_string(i))}));
    }
    KV_ASSERT_OK(t->Delete(7000));
  }
  const char* statements[] = {
      "select * from 図書",
      "select * from 図書 where 登録番号 >= :lo order by 書名",
  };
  auto walk = [&](bool ahead) {
    Strings seen;
    q_.SetReadAhead(ahead);
    Status st = q_.First();
    while (st.ok() && !q_.Eof()) {
      seen.push_back(q_.FieldByName("登録番号").AsString() + q_.FieldByName("書名").AsString());
      st = q_.Next();
    }
    q_.SetReadAhead(false);
    EXPECT_TRUE(st.ok()) << st.ToString();
    return seen;
  };
  // The rest of a long walk read by a helper thread (at once, here), and all of it read by
  // the walk itself.
  for (const uint64_t helper_after : {uint64_t{0}, UINT64_MAX}) {
    SCOPED_TRACE(helper_after);
    SetReadAheadHelperAfterBytesForTest(helper_after);
    for (const char* sql : statements) {
      SCOPED_TRACE(sql);
      q_.SetSQLText(sql);
      if (q_.FindParam("lo") != nullptr) q_.ParamByName("lo").SetAsInteger(2);
      q_.SetRowsFromTable(true);
      KV_ASSERT_OK(q_.Open());
      const Strings want = walk(false);
      EXPECT_GT(want.size(), 11900u);
      EXPECT_EQ(std::find(want.begin(), want.end(), "7000書名7000"), want.end());
      EXPECT_EQ(walk(true), want);
      // Rows read in the middle of the walk (a grid's) leave the walk's row as it is, and the
      // row the walk stopped on outlives what was read ahead for it.
      q_.SetReadAhead(true);
      KV_ASSERT_OK(q_.First());
      for (size_t i = 1; i <= 5000; ++i) {
        KV_ASSERT_OK(q_.Next());
        if (i % 997 == 0) {
          EXPECT_FALSE(q_.ValueAt(static_cast<int>(want.size() - i), 0).is_null());
          EXPECT_FALSE(q_.ValueAt(static_cast<int>(i + 1), 0).is_null());
          std::string row;
          q_.FieldByName("書名").AppendString(&row);
          EXPECT_EQ(q_.FieldByName("登録番号").AsString() + row, want[i]);
        }
      }
      q_.SetReadAhead(false);
      std::string last;
      q_.FieldByName("書名").AppendString(&last);
      EXPECT_EQ(q_.FieldByName("登録番号").AsString() + last, want[5000]);
      // What was read ahead is not kept: a change after the walk is seen by the next one.
      {
        std::unique_ptr<dbase::Table> t;
        KV_ASSERT_OK(dbase::Table::Open(dir_ / "図書.dbf", {}, &t));
        KV_ASSERT_OK(t->Update(100, {{1, T("変更")}}));
      }
      Strings after = walk(true);
      EXPECT_NE(std::find(after.begin(), after.end(), "100変更"), after.end());
      {
        std::unique_ptr<dbase::Table> t;
        KV_ASSERT_OK(dbase::Table::Open(dir_ / "図書.dbf", {}, &t));
        KV_ASSERT_OK(t->Update(100, {{1, T("書名100")}}));
      }
      q_.Close();
    }
  }
  SetReadAheadHelperAfterBytesForTest(uint64_t{2} << 20);
  q_.SetRowsFromTable(false);
}

// A report reads its fields with AppendString, which takes a table's text straight from the
// record's bytes: it must give what AsString gives, from a table, from a result read from
// its table (read ahead or not) and from a kept result, in every state a report or a filter
// sees. Texts keep leading blanks and lose trailing ones; a byte CP932 cannot decode shows as
// the geta mark; numbers, dates, logicals and nulls read as AsString reads them.
TEST_F(QueryDatasetTest, AppendStringGivesWhatAsStringGives) {
  const std::string lead = "\xEF\x9E\x81";  // the kept byte 0x81: a lead byte with no trail
  MakeTable(dir_ / "資料.dbf",
            {F("番号", 'N', 6, 0, true), F("名", 'C', 12), F("日", 'D', 8), F("可", 'L', 1),
             F("値", 'N', 8, 2)},
            {{I(1), kv::Value::Text("本" + lead), D(2024, 4, 1), B(true), Value::Real(1.5)},
             {I(2), kv::Value::Text(lead + " A"), N(), B(false), N()},
             {I(3), T("  前  "), D(1999, 12, 31), N(), Value::Real(-20)},
             {I(4), N(), N(), N(), N()}});
  const Strings names = {"本〓", "〓 A", "  前", ""};
  const char* fields[] = {"番号", "名", "日", "可", "値", "無い"};
  // Every field of every row, each appended after what the buffer holds.
  auto walk = [&](Dataset& ds) {
    Strings seen;
    Status st = ds.First();
    for (; st.ok() && !ds.Eof(); st = ds.Next()) {
      for (const char* name : fields) {
        std::string got = "»";
        ds.FieldByName(name).AppendString(&got);
        EXPECT_EQ(got, "»" + ds.FieldByName(name).AsString()) << name;
      }
      std::string text;
      ds.FieldByName("名").AppendString(&text);
      seen.push_back(text);
    }
    EXPECT_TRUE(st.ok()) << st.ToString();
    return seen;
  };

  TableDataset table;
  table.SetTableName((dir_ / "資料.dbf").string());
  KV_ASSERT_OK(table.Open());
  QueryDataset kept;
  kept.SetDatabase(db_.get());
  kept.SetSQL({"select * from 資料"});
  KV_ASSERT_OK(kept.Open());
  q_.SetSQL({"select * from 資料 order by 番号"});
  q_.SetRowsFromTable(true);
  KV_ASSERT_OK(q_.Open());
  struct Case {
    const char* what;
    Dataset* ds;
    bool ahead;
  } cases[] = {
      {"table", &table, false},
      {"kept result", &kept, false},
      {"rows from the table", &q_, false},
      {"rows from the table, read ahead", &q_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.ds->SetReadAhead(c.ahead);
    EXPECT_EQ(walk(*c.ds), names);
    c.ds->SetReadAhead(false);
    // The record a filter callback looks at.
    Strings filtered;
    KV_ASSERT_OK(c.ds->SetOnFilterRecord([&](Dataset& d) {
      std::string got;
      d.FieldByName("名").AppendString(&got);
      EXPECT_EQ(got, d.FieldByName("名").AsString());
      filtered.push_back(got);
      return true;
    }));
    KV_ASSERT_OK(c.ds->SetFiltered(true));
    EXPECT_EQ(c.ds->RecordCount(), 4);
    EXPECT_EQ(filtered, names);
    KV_ASSERT_OK(c.ds->SetFiltered(false));
    KV_ASSERT_OK(c.ds->SetOnFilterRecord(nullptr));
  }

  // A pending edit shows its value, as AsString shows it; the stored one comes back after.
  KV_ASSERT_OK(table.First());
  KV_ASSERT_OK(table.Edit());
  KV_ASSERT_OK(table.FieldByName("名").SetAsString("新しい名"));
  std::string pending;
  table.FieldByName("名").AppendString(&pending);
  EXPECT_EQ(pending, "新しい名");
  table.Cancel();
  pending.clear();
  table.FieldByName("名").AppendString(&pending);
  EXPECT_EQ(pending, "本〓");

  // A look-up field reads the other dataset's text.
  TableDataset books;
  books.SetTableName((dir_ / "図書.dbf").string());
  LookupFieldDef def = Lk("資料名", "登録番号", &table, "名");
  def.lookup_key_field = "番号";
  books.AddLookupField(def);
  KV_ASSERT_OK(books.Open());
  std::string looked;
  books.FieldByName("資料名").AppendString(&looked);
  EXPECT_EQ(looked, "本〓");
  EXPECT_EQ(looked, books.FieldByName("資料名").AsString());

  // A closed dataset appends nothing.
  q_.Close();
  std::string closed = "»";
  q_.FieldByName("名").AppendString(&closed);
  EXPECT_EQ(closed, "»");
  q_.SetRowsFromTable(false);
}

TEST_F(QueryDatasetTest, LiveRowsFromTableWriteBack) {
  q_.SetSQL({"select * from 図書", "where 登録番号 >= 2"});
  q_.SetRequestLive(true);
  q_.SetRowsFromTable(true);
  KV_ASSERT_OK(q_.Open());
  ASSERT_TRUE(q_.IsLive());
  KV_ASSERT_OK(q_.Locate("登録番号", {I(3)}));
  KV_ASSERT_OK(q_.Edit());
  KV_ASSERT_OK(q_.FieldByName("書名").SetAsString("参"));
  KV_ASSERT_OK(q_.Post());
  EXPECT_EQ(q_.FieldByName("書名").AsString(), "参");
  KV_ASSERT_OK(q_.Append());
  KV_ASSERT_OK(q_.FieldByName("登録番号").SetAsInteger(9));
  KV_ASSERT_OK(q_.FieldByName("書名").SetAsString("九"));
  KV_ASSERT_OK(q_.Post());
  EXPECT_EQ(Column(q_, "書名"), (Strings{"二", "参", "九"}));

  books_.SetTableName((dir_ / "図書.dbf").string());
  KV_ASSERT_OK(books_.Open());
  EXPECT_EQ(Column(books_, "書名"), (Strings{"一", "二", "参", "九"}));
}

TEST_F(QueryDatasetTest, RefreshRunsTheStatementAgain) {
  q_.SetSQLText("select * from 図書");
  KV_ASSERT_OK(q_.Open());
  EXPECT_EQ(q_.RecordCount(), 3);
  KV_ASSERT_OK(db_->Exec("insert into 図書 (登録番号, 書名) values (?1, ?2)", {I(5), T("五")}));
  EXPECT_EQ(q_.RecordCount(), 3);  // a snapshot
  KV_ASSERT_OK(q_.Refresh());
  EXPECT_EQ(q_.RecordCount(), 4);
}

TEST_F(QueryDatasetTest, ExecSql) {
  q_.SetSQL({"update 図書 set 書名 = :title", "where 登録番号 = :no"});
  q_.ParamByName("title").SetAsString("壱");
  q_.ParamByName("no").SetAsInteger(1);
  KV_ASSERT_OK(q_.ExecSQL());
  EXPECT_EQ(q_.RowsAffected(), 1);
  EXPECT_FALSE(q_.Active());

  q_.SetSQLText("select 書名 from 図書 where 登録番号 = 1");
  KV_ASSERT_OK(q_.Open());
  EXPECT_EQ(q_.FieldByName("書名").AsString(), "壱");

  q_.SetSQLText("selec 書名 from 図書");
  Status st = q_.Open();
  EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  EXPECT_FALSE(q_.Active());
  q_.SetSQLText("select * from 無い表");
  EXPECT_FALSE(q_.Open().ok());

  QueryDataset no_db;
  EXPECT_TRUE(no_db.Open().IsInvalidArgument());
}

}  // namespace
}  // namespace kv::data
