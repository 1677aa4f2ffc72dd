// Statements over many rows, and transactions of several statements, happen entirely or not
// at all: a failure half-way leaves the tables and their indexes as they were.
#include <gtest/gtest.h>

#include "sql_test_util.h"

namespace kv::sql {
namespace {

using namespace testutil;

// 番号 carries a unique tag; 値 is N(3): 1000 does not fit.
std::vector<dbase::FieldDef> Fields() {
  std::vector<dbase::FieldDef> f = {F("番号", 'N', 6, 0, true), F("値", 'N', 3), F("済", 'L', 1)};
  f[0].unique = true;
  return f;
}

std::vector<Row> Rows(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({I(i), I(i * 100), L(false)});
  return rows;
}

void ExpectIndexTrue(SqlFolder& f) {
  auto t = f.Open("表.dbf");
  dbase::MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
}

// Each statement fails on a later row, after earlier rows were written: none of its rows
// stays written, the tags agree with the table, and the table is free again afterwards.
TEST(Transaction, AFailingStatementWritesNothing) {
  const char* cases[] = {
      // the 6th row reaches 1100, too wide for N(3)
      "update 表 set 値 = 値 + 500, 済 = 1",
      // the 6th row takes 8, which the 8th row still holds (unique tag)
      "update 表 set 番号 = case when 番号 = 6 then 8 else 番号 + 100 end",
      // the 4th row appended gets 1000
      "insert into 表 (番号, 値) select 番号 + 100, 番号 + 996 from 表",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    SqlFolder f;
    f.Make("表.dbf", Fields(), Rows(8));
    const std::vector<Row> before = f.Query("select * from 表 order by rowid");
    Status st = f.Exec(sql);
    ASSERT_TRUE(st.IsInvalidArgument()) << st.ToString();
    EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
    ExpectIndexTrue(f);
    KV_EXPECT_OK(f.Exec("update 表 set 済 = 1 where 番号 = 1"));
  }
}

TEST(Transaction, RollbackUndoesEveryStatement) {
  SqlFolder f;
  f.Make("表.dbf", Fields(), Rows(5));
  const std::vector<Row> before = f.Query("select * from 表 order by rowid");
  {
    Transaction tx(&f.db());
    KV_ASSERT_OK(tx.Begin());
    KV_ASSERT_OK(f.Exec("insert into 表 values (50, 1, 0)"));
    KV_ASSERT_OK(f.Exec("update 表 set 番号 = 番号 + 10 where 番号 < 3"));
    KV_ASSERT_OK(f.Exec("delete from 表 where 番号 = 4"));
    EXPECT_EQ(f.Query("select count(*) from 表"), (std::vector<Row>{{I(5)}}));
    // No Commit: the guard rolls back.
  }
  EXPECT_FALSE(f.db().in_transaction());
  EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
  ExpectIndexTrue(f);
}

TEST(Transaction, CommitKeepsEveryStatement) {
  SqlFolder f;
  f.Make("表.dbf", Fields(), Rows(5));
  Transaction tx(&f.db());
  KV_ASSERT_OK(tx.Begin());
  KV_ASSERT_OK(f.Exec("insert into 表 values (50, 1, 0)"));
  KV_ASSERT_OK(f.Exec("delete from 表 where 番号 = 4"));
  KV_ASSERT_OK(tx.Commit());
  EXPECT_EQ(f.Query("select 番号 from 表 order by 番号"),
            (std::vector<Row>{{I(1)}, {I(2)}, {I(3)}, {I(5)}, {I(50)}}));
  ExpectIndexTrue(f);
}

// A statement that fails inside a transaction leaves the transaction for the caller to roll
// back, with the earlier statements.
TEST(Transaction, AFailureInsideATransactionIsRolledBackWithIt) {
  SqlFolder f;
  f.Make("表.dbf", Fields(), Rows(8));
  const std::vector<Row> before = f.Query("select * from 表 order by rowid");
  KV_ASSERT_OK(f.db().Begin());
  KV_ASSERT_OK(f.Exec("delete from 表 where 番号 = 1"));
  EXPECT_FALSE(f.Exec("update 表 set 値 = 値 + 500").ok());
  KV_ASSERT_OK(f.db().Rollback());
  EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
  ExpectIndexTrue(f);
}

// A table the connection meets for the first time inside the transaction is attached there;
// whichever statement first names it, its writes are the transaction's: rolled back with it,
// and its lock and journal gone afterwards.
TEST(Transaction, ATableFirstNamedInsideTheTransactionRollsBackWithIt) {
  const char* cases[] = {
      "update 表 set 済 = true",
      "delete from 表 where 番号 > 2",
      "insert into 表 (番号, 値) select 番号 + 100, 1 from 表",
      // first named by a read; the write follows in a later statement
      "select count(*) from 表",
  };
  for (const char* first : cases) {
    SCOPED_TRACE(first);
    SqlFolder f;
    f.Make("表.dbf", Fields(), Rows(5));
    std::unique_ptr<Database> reader;
    KV_ASSERT_OK(Database::Open(f.path(), &reader));
    auto read_all = [&] {
      std::unique_ptr<Statement> s;
      std::vector<Row> rows;
      EXPECT_TRUE(reader->Prepare("select * from 表 order by rowid", &s).ok());
      bool has_row = true;
      while (s && has_row && s->Step(&has_row).ok() && has_row) rows.push_back(s->row());
      return rows;
    };
    const std::vector<Row> before = read_all();
    ASSERT_EQ(before.size(), 5u);

    KV_ASSERT_OK(f.db().Begin());
    KV_ASSERT_OK(f.Exec(first));
    KV_ASSERT_OK(f.Exec("update 表 set 値 = 7 where 番号 = 1"));
    KV_ASSERT_OK(f.db().Rollback());

    EXPECT_EQ(read_all(), before);
    ExpectIndexTrue(f);
    // Nothing left held: another writer gets the table at once.
    auto t = f.Open("表.dbf");
    KV_EXPECT_OK(t->LockTable());
    KV_EXPECT_OK(t->UnlockTable());
  }
}

// A table shared with the connection takes part in its transactions as one the connection
// opened itself: first named inside the transaction or before, its writes are rolled back
// with it (the owner's object shows the table as before), kept by a commit, and the lock is
// free afterwards.
TEST(Transaction, ASharedTableIsPartOfTheTransaction) {
  for (bool named_before : {false, true}) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(named_before ? "named before" : "first named inside") +
                   (commit ? ", commit" : ", rollback"));
      SqlFolder f;
      f.Make("表.dbf", Fields(), Rows(5));
      std::shared_ptr<dbase::Table> owner = f.Open("表.dbf");
      f.db().ShareTable(owner);
      if (named_before) f.Query("select count(*) from 表");
      const std::vector<Row> before = f.Query("select * from 表 order by rowid");

      KV_ASSERT_OK(f.db().Begin());
      KV_ASSERT_OK(f.Exec("update 表 set 済 = true"));
      KV_ASSERT_OK(f.Exec("insert into 表 (番号, 値) values (60, 6)"));
      EXPECT_TRUE(owner->in_batch());
      KV_ASSERT_OK(commit ? f.db().Commit() : f.db().Rollback());
      EXPECT_FALSE(owner->in_batch());

      auto other = f.Open("表.dbf");
      EXPECT_EQ(other->RecordCount(), commit ? 6u : 5u);
      EXPECT_EQ(owner->RecordCount(), commit ? 6u : 5u);
      dbase::Record first;
      KV_ASSERT_OK(owner->Read(1, &first));
      EXPECT_EQ(first.Get(2), L(commit));
      if (!commit) {
        EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
      }
      ExpectIndexTrue(f);
      KV_EXPECT_OK(other->LockTable());
      KV_EXPECT_OK(other->UnlockTable());
    }
  }
}

// What a rollback cannot put back (a table file deleted or made inside the transaction) is
// said, never passed over as a success.
TEST(Transaction, ARollbackThatCannotUndoSaysSo) {
  SqlFolder f;
  f.Make("表.dbf", Fields(), Rows(3));
  KV_ASSERT_OK(f.db().Begin());
  KV_ASSERT_OK(f.Exec("update 表 set 済 = true"));
  KV_ASSERT_OK(f.Exec("drop table 表"));
  Status st = f.db().Rollback();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("取り消せません"), std::string::npos) << st.ToString();
  EXPECT_FALSE(f.db().in_transaction());
}

// A statement that failed half-way inside a transaction cannot be committed: the rows it
// wrote before failing would land without the rest.
TEST(Transaction, ACommitAfterAFailedStatementWritesNothing) {
  SqlFolder f;
  f.Make("表.dbf", Fields(), Rows(8));
  const std::vector<Row> before = f.Query("select * from 表 order by rowid");
  KV_ASSERT_OK(f.db().Begin());
  KV_ASSERT_OK(f.Exec("delete from 表 where 番号 = 1"));
  EXPECT_FALSE(f.Exec("update 表 set 値 = 値 + 500").ok());
  EXPECT_FALSE(f.db().Commit().ok());
  EXPECT_FALSE(f.db().in_transaction());
  EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
  ExpectIndexTrue(f);
}

}  // namespace
}  // namespace kv::sql
