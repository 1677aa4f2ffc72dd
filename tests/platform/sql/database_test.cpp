// Writing through SQL, work tables made and dropped by SQL, and the statement interface.
#include <thread>

#include "sql_test_util.h"

namespace kv::sql {
namespace {

using namespace testutil;

// 番号 carries the index flag; the limits set here (8 bytes of 書名, 6 digits of 番号, one decimal of
// 価格) are the ones the failing cases below run into.
std::vector<dbase::FieldDef> BookFields() {
  return {F("番号", 'N', 6, 0, true), F("書名", 'C', 8), F("価格", 'N', 7, 1), F("日", 'D', 8),
          F("済", 'L', 1)};
}

// Reads a record straight from the file through the dBASE layer, not through SQL, so a test checks
// what actually reached the disk; a failed read is reported as a test failure.
std::vector<Value> Record(dbase::Table& t, uint32_t recno) {
  dbase::Record r;
  EXPECT_TRUE(t.Read(recno, &r).ok());
  std::vector<Value> out;
  for (size_t i = 0; i < t.fields().size(); ++i) out.push_back(r.Get(static_cast<int>(i)));
  return out;
}

TEST(Database, InsertUpdateDeleteReachTheFile) {
  SqlFolder f;
  f.Make("本.dbf", BookFields(), {{I(1), T("一冊目"), R(100), D(2024, 4, 1), L(false)}});
  KV_ASSERT_OK(f.Exec("insert into 本 values (?1, ?2, ?3, ?4, ?5)",
                      {I(2), T("二冊目"), R(250.5), D(2024, 5, 6), L(true)}));
  // Text converts to each field's type here: a slash-separated date and 0 for a logical; on the
  // next line '4' becomes a number.
  KV_ASSERT_OK(f.Exec("insert into 本 (番号, 書名, 日, 済) values (3, 'ｻﾝ', '2024/6/7', 0)"));
  KV_ASSERT_OK(f.Exec("insert into 本 (番号) values ('4')"));
  int changed = 0;
  KV_ASSERT_OK(
      f.db().Exec("update 本 set 書名 = 書名 || '改', 済 = true where 番号 <= 2", {}, &changed));
  // Only records 1 and 2 match 番号 <= 2, so two are counted as changed.
  EXPECT_EQ(changed, 2);
  KV_ASSERT_OK(f.Exec("update 本 set 日 = null, 価格 = '12.5' where 番号 = 3"));
  KV_ASSERT_OK(f.Exec("delete from 本 where 番号 = 4"));

  auto t = f.Open("本.dbf");
  // Deleting only marks record 4, so the file still holds four records while SQL counts three.
  ASSERT_EQ(t->RecordCount(), 4u);
  EXPECT_EQ(Record(*t, 1), (Row{I(1), T("一冊目改"), R(100), D(2024, 4, 1), L(true)}));
  EXPECT_EQ(Record(*t, 2), (Row{I(2), T("二冊目改"), R(250.5), D(2024, 5, 6), L(true)}));
  // The null date reads back as null, the text '12.5' as the number 12.5, and the 0 given for 済 as
  // false.
  EXPECT_EQ(Record(*t, 3), (Row{I(3), T("ｻﾝ"), R(12.5), N(), L(false)}));
  dbase::Record r4;
  KV_ASSERT_OK(t->Read(4, &r4));
  EXPECT_TRUE(r4.deleted());
  EXPECT_EQ(f.Query("select count(*) from 本"), (std::vector<Row>{{I(3)}}));
}

TEST(Database, AValueThatDoesNotFitFailsAndWritesNothing) {
  SqlFolder f;
  f.Make("本.dbf", BookFields(), {{I(1), T("一冊目"), R(100), D(2024, 4, 1), L(false)}});
  // Each limit is passed by one step: 1234567 has seven digits where 番号 holds six, 1.25 has two
  // decimals where 価格 keeps one, and -123456 needs seven places once its sign is counted.
  struct Case {
    const char* sql;
    const char* message;  // part of the librarian's message
  } cases[] = {
      {"insert into 本 (番号, 書名) values (2, '九バイトの書名')", "8バイトまで"},
      {"insert into 本 (番号) values (1234567)", "6桁まで"},
      {"insert into 本 (番号, 価格) values (2, 1.25)", "小数1桁まで"},
      {"insert into 本 (番号, 日) values (2, '2024-13-01')", "日付ではない"},
      {"insert into 本 (番号, 済) values (2, 'たぶん')", "論理値ではない"},
      {"insert into 本 (番号) values ('二')", "数値ではない"},
      {"insert into 本 (rowid, 番号) values (9, 2)", "レコード番号は指定できません"},
      {"update 本 set 書名 = '九バイトの書名' where 番号 = 1", "8バイトまで"},
      {"update 本 set 番号 = -123456", "6桁まで"},
      {"update 本 set rowid = 5", "レコード番号は変えられません"},
  };
  // The record as it was, to compare against after every refused statement.
  auto before = f.Open("本.dbf");
  std::vector<Value> original = Record(*before, 1);
  for (const Case& c : cases) {
    Status st = f.Exec(c.sql);
    EXPECT_TRUE(st.IsInvalidArgument()) << c.sql << ": " << st.ToString();
    EXPECT_NE(st.message().find(c.message), std::string::npos) << c.sql << ": " << st.message();
    // Opened afresh each time so the check sees the file as the statement left it: still one
    // record, unchanged.
    auto t = f.Open("本.dbf");
    EXPECT_EQ(t->RecordCount(), 1u) << c.sql;
    EXPECT_EQ(Record(*t, 1), original) << c.sql;
  }
}

// An UPDATE that leaves a record as it is does not write it: it needs no lock, so a record
// another program holds does not stop it.
TEST(Database, UpdateThatChangesNothingDoesNotWrite) {
  SqlFolder f;
  f.Make("本.dbf", BookFields(),
         {{I(1), T("同じ"), R(1), D(2024, 4, 1), L(false)},
          {I(2), T("違う"), R(2), D(2024, 4, 1), L(true)}});
  auto other = f.Open("本.dbf");
  KV_ASSERT_OK(other->LockRecord(1));
  // Record 1's 済 is already false, so this write changes nothing and goes through despite the
  // other program's lock; the next statement sets both fields to the values they already hold.
  KV_ASSERT_OK(f.Exec("update 本 set 済 = false where 番号 = 1"));
  KV_ASSERT_OK(
      f.Exec("update 本 set 済 = false, 書名 = '同じ'"
             " where 番号 = 1"));
  // Only a real change needs the record, so this one is refused while the record is locked.
  Status st = f.Exec("update 本 set 済 = true where 番号 = 1");
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  // A statement that writes holds the whole table until it ends, which waits for the
  // record lock of the other program too.
  st = f.Exec("update 本 set 済 = false where 番号 = 2");
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  KV_ASSERT_OK(other->UnlockRecord(1));
  // With the lock released, the same statement succeeds.
  KV_ASSERT_OK(f.Exec("update 本 set 済 = false where 番号 = 2"));
  EXPECT_EQ(f.Query("select 番号, 済 from 本 order by 番号"),
            (std::vector<Row>{{I(1), L(false)}, {I(2), L(false)}}));
}

TEST(Database, CreateAndDropTableMakeAndRemoveTheFile) {
  SqlFolder f;
  auto file = f.path() / "点検.dbf";
  // DECIMAL with no size makes an 'N' field with 4 decimals, so the sum below comes back as the
  // real 24.
  KV_ASSERT_OK(f.Exec("Create Table 点検(登録番号 DECIMAL)"));
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    auto t = f.Open("点検.dbf");
    ASSERT_EQ(t->fields().size(), 1u);
    EXPECT_EQ(t->fields()[0].name, "登録番号");
    EXPECT_EQ(t->fields()[0].type, 'N');
  }
  KV_ASSERT_OK(f.Exec("Insert Into 点検 Values(12)"));
  KV_ASSERT_OK(f.Exec("Insert Into 点検 Values(12)"));
  EXPECT_EQ(f.Query("select count(*), sum(登録番号) from 点検"), (std::vector<Row>{{I(2), R(24)}}));

  // Making a table that exists is an error; IF NOT EXISTS turns it into a no-op that keeps the two
  // records.
  Status st = f.Exec("create table 点検 (登録番号 DECIMAL)");
  EXPECT_FALSE(st.ok());
  KV_ASSERT_OK(f.Exec("create table if not exists 点検 (登録番号 DECIMAL)"));
  EXPECT_EQ(f.Query("select count(*) from 点検"), (std::vector<Row>{{I(2)}}));

  KV_ASSERT_OK(f.Exec("DROP Table 点検"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The file is gone, so a second drop finds no table.
  st = f.Exec("drop table 点検");
  EXPECT_TRUE(st.IsNotFound()) << st.ToString();

  // Made again, empty; with several column types.
  KV_ASSERT_OK(f.Exec("create table 点検 (登録番号 DECIMAL(10), 名 CHAR(6), 日 DATE, 済 BOOLEAN)"));
  KV_ASSERT_OK(f.Exec("insert into 点検 values (5, 'ｱｲｳ', ?1, true)", {D(2025, 3, 31)}));
  EXPECT_EQ(f.Query("select * from 点検"),
            (std::vector<Row>{{I(5), T("ｱｲｳ"), D(2025, 3, 31), L(true)}}));
}

TEST(Database, DropTableIfExistsRemovesATableNotYetUsed) {
  SqlFolder f;
  f.Make("点検.dbf", {F("登録番号", 'N', 10)}, {{I(1)}});
  // The table was never used by this connection, yet DROP finds it by its file; a second IF EXISTS
  // drop, with nothing left, succeeds too.
  KV_ASSERT_OK(f.Exec("drop table if exists 点検"));
  EXPECT_FALSE(std::filesystem::exists(f.path() / "点検.dbf"));
  KV_ASSERT_OK(f.Exec("drop table if exists 点検"));
}

TEST(Database, CreateTableOfAFileFoundUnderAnotherCaseIsRefused) {
  SqlFolder f;
  f.Make("TENKEN.DBF", {F("N", 'N', 3)}, {{I(1)}});
  // Table names ignore case, so the file TENKEN.DBF already counts as table tenken: CREATE is
  // refused, and the old table still answers to the lower-case name.
  Status st = f.Exec("create table tenken (n INTEGER)");
  EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  EXPECT_NE(st.message().find("すでにあります"), std::string::npos) << st.message();
  EXPECT_EQ(f.Query("select n from tenken"), (std::vector<Row>{{I(1)}}));
}

TEST(Database, DroppedByAnotherProgramCanBeMadeAgain) {
  SqlFolder f;
  KV_ASSERT_OK(f.Exec("create table 点検 (登録番号 DECIMAL)"));
  KV_ASSERT_OK(f.Exec("insert into 点検 values (1)"));
  std::filesystem::remove(f.path() / "点検.dbf");  // another PC's new check
  // The file vanished behind the connection's back, so the insert reports the table missing, and
  // CREATE can make it again.
  Status st = f.Exec("insert into 点検 values (2)");
  EXPECT_TRUE(st.IsNotFound()) << st.ToString();
  KV_ASSERT_OK(f.Exec("create table 点検 (登録番号 DECIMAL)"));
  KV_ASSERT_OK(f.Exec("insert into 点検 values (3)"));
  // R(3) rather than I(3), because DECIMAL keeps 4 decimals.
  EXPECT_EQ(f.Query("select 登録番号 from 点検"), (std::vector<Row>{{R(3)}}));
}

TEST(Database, StatementsTheLayerRefuses) {
  SqlFolder f;
  f.Make("t.dbf", {F("n", 'N', 3)}, {{I(1)}});
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"create table x as select * from t", "AS SELECT"},
      {"create table x ()", "列の定義がありません"},
      {"create table x (a CHAR(3)) extra", "余分な語"},
      {"create table x (a TEXT)", "型「TEXT」は作れません"},
      {"select 1; select 2", "一度に一つだけ"},
      {"select 無い from t", "列「無い」がありません"},
      {"selec * from t", "書き方に誤り"},
  };
  for (const Case& c : cases) {
    Status st = f.Exec(c.sql);
    EXPECT_TRUE(st.IsInvalidArgument()) << c.sql << ": " << st.ToString();
    EXPECT_NE(st.message().find(c.message), std::string::npos) << c.sql << ": " << st.message();
  }
  // None of the refused CREATE statements left a file behind.
  EXPECT_FALSE(std::filesystem::exists(f.path() / "x.dbf"));
  // Temporary tables stay in memory.
  KV_ASSERT_OK(f.Exec("create temp table w (a)"));
  KV_ASSERT_OK(f.Exec("insert into w values (1)"));
  EXPECT_EQ(f.Query("select count(*) from w"), (std::vector<Row>{{I(1)}}));
  EXPECT_FALSE(std::filesystem::exists(f.path() / "w.dbf"));
}

TEST(Database, StatementBindsAndNamesColumns) {
  SqlFolder f;
  f.Make("貸出返却.dbf", {F("貸出日", 'D', 8), F("登録番号", 'N', 6)},
         {{D(2024, 3, 31), I(1)},
          {D(2024, 4, 1), I(2)},
          {D(2025, 3, 31), I(3)},
          {D(2025, 4, 1), I(4)}});
  std::unique_ptr<Statement> s;
  KV_ASSERT_OK(f.db().Prepare(
      "select 登録番号 as 番号, 貸出日 from 貸出返却 where 貸出日 >= :startday and 貸出日 < "
      ":nextday order by 1",
      &s));
  EXPECT_EQ(s->column_names(), (std::vector<std::string>{"番号", "貸出日"}));
  EXPECT_EQ(s->ColumnIndex("貸出日"), 1);
  EXPECT_EQ(s->parameter_count(), 2);
  // A name binds with or without its leading colon; an unknown name, or index 3 past the two
  // parameters, is refused.
  KV_ASSERT_OK(s->Bind(":startday", D(2024, 4, 1)));
  KV_ASSERT_OK(s->Bind("nextday", D(2025, 4, 1)));
  EXPECT_TRUE(s->Bind("yesterday", D(2025, 4, 1)).IsInvalidArgument());
  EXPECT_TRUE(s->Bind(3, I(1)).IsInvalidArgument());
  std::vector<Row> rows;
  bool row = false;
  while (true) {
    KV_ASSERT_OK(s->Step(&row));
    if (!row) break;
    rows.push_back(s->row());
  }
  // The range is half-open: 2024-04-01 is included and 2025-04-01 is not, which leaves records 2
  // and 3.
  EXPECT_EQ(rows, (std::vector<Row>{{I(2), D(2024, 4, 1)}, {I(3), D(2025, 3, 31)}}));
  // Run again with the same bindings.
  KV_ASSERT_OK(s->Step(&row));
  // The last Step found no row, so this one began a fresh run, and its first row is 番号 2.
  ASSERT_TRUE(row);
  EXPECT_EQ(s->column("番号"), I(2));
  s->Reset();

  // A computed date comes as text.
  EXPECT_EQ(f.Query("select min(貸出日) as 最小 from 貸出返却"),
            (std::vector<Row>{{T("2024-03-31")}}));
}

}  // namespace
}  // namespace kv::sql
