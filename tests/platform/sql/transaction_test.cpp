// Statements over many rows, and transactions of several statements, happen entirely or not
// at all: a failure half-way leaves the tables and their indexes as they were.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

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

// Records of some 500 bytes, as in the library's tables, so that a few thousand appended rows
// reach the file while the statement runs.
std::vector<dbase::FieldDef> WideFields() {
  std::vector<dbase::FieldDef> f = {F("番号", 'N', 8, 0, true), F("名", 'C', 250),
                                    F("備考", 'C', 250), F("済", 'L', 1)};
  f[0].unique = true;
  return f;
}

// Appends rows 番号 = from + 1 .. from + n to `table` (with 済 = `done`) in one statement.
std::string AppendRows(const std::string& table, int from, int n, bool done = false) {
  return "with recursive k(i) as (select 1 union all select i + 1 from k where i < " +
         std::to_string(n) + ") insert into " + table + " (番号, 名, 備考, 済) select i + " +
         std::to_string(from) + ", '名' || i, '備考', " + (done ? "1" : "0") + " from k";
}

// The rows appended (plain records) and the index, for the states compared below.
std::vector<Row> Summary(Database& db, const std::string& table) {
  std::unique_ptr<Statement> s;
  std::vector<Row> rows;
  Status st = db.Prepare("select count(*), total(済), max(番号) from " + table, &s);
  bool has_row = st.ok();
  while (st.ok() && has_row) {
    st = s->Step(&has_row);
    if (st.ok() && has_row) rows.push_back(s->row());
  }
  EXPECT_TRUE(st.ok()) << st.ToString();
  return rows;
}

void ExpectIndexTrue(const std::filesystem::path& file) {
  std::unique_ptr<dbase::Table> t;
  KV_ASSERT_OK(dbase::Table::Open(file, {}, &t));
  dbase::MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
}

// Waits for one byte from the child at `fd`; 0 when it closed the pipe (died or exited).
char ReadByte(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

// A transaction over two tables, committed by a process killed at random moments across the
// commit: whoever opens the folder next finds both tables as before or both as after.
TEST(Transaction, AKillDuringTheCommitLeavesBothTablesBeforeOrBothAfter) {
  test::TempDir dir;
  const std::filesystem::path model = dir / "model";
  {
    std::filesystem::create_directory(model);
    std::unique_ptr<Database> db;
    KV_ASSERT_OK(Database::Open(model, &db));
    for (const char* name : {"甲", "乙"}) {
      KV_ASSERT_OK(dbase::Table::Create(model / (std::string(name) + ".dbf"), WideFields()));
      KV_ASSERT_OK(db->Exec(AppendRows(name, 0, 300)));
    }
  }
  // The transaction: every row of both tables changed, and as many appended to each.
  const std::vector<std::string> statements = {
      "update 甲 set 済 = 1", AppendRows("甲", 1000, 300, true),
      "update 乙 set 済 = 1", AppendRows("乙", 1000, 300, true)};
  const std::vector<Row> before = {{I(300), R(0), I(300)}};
  const std::vector<Row> after = {{I(600), R(600), I(1300)}};

  // Runs the transaction in a child on a fresh copy of the model in `folder`; returns the
  // child's pid once it is about to commit, with `done` the pipe that says when it has.
  auto start = [&](const std::filesystem::path& folder, int* done) -> pid_t {
    std::filesystem::copy(model, folder, std::filesystem::copy_options::recursive);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::unique_ptr<Database> db;
      if (!Database::Open(folder, &db).ok() || !db->Begin().ok()) ::_exit(1);
      for (const std::string& sql : statements) {
        if (!db->Exec(sql).ok()) ::_exit(2);
      }
      if (::write(fds[1], "c", 1) != 1) ::_exit(3);
      if (!db->Commit().ok()) ::_exit(4);
      if (::write(fds[1], "d", 1) != 1) ::_exit(5);
      ::_exit(0);
    }
    ::close(fds[1]);
    if (ReadByte(fds[0]) != 'c') {
      ::close(fds[0]);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    *done = fds[0];
    return pid;
  };

  // How long the commit takes, measured from here.
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 3; ++i) {
    int done = -1;
    const pid_t pid = start(dir / ("measure" + std::to_string(i)), &done);
    ASSERT_GT(pid, 0) << "the transaction did not run";
    const auto t0 = std::chrono::steady_clock::now();
    const char c = ReadByte(done);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - t0));
    ::close(done);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(c, 'd');
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", commit " +
               std::to_string(longest.count()) + " us");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> moment(0, longest.count() * 5 / 4);
  int landed = 0, undone = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const std::filesystem::path folder = dir / ("round" + std::to_string(round));
    int done = -1;
    const pid_t pid = start(folder, &done);
    ASSERT_GT(pid, 0) << "the transaction did not run";
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(done);

    std::unique_ptr<Database> db;
    KV_ASSERT_OK(Database::Open(folder, &db));
    const std::vector<Row> a = Summary(*db, "甲");
    const std::vector<Row> b = Summary(*db, "乙");
    ASSERT_TRUE(a == before || a == after) << "甲 half-written";
    ASSERT_EQ(a, b) << "one table committed without the other";
    ++(a == after ? landed : undone);
    ExpectIndexTrue(folder / "甲.dbf");
    ExpectIndexTrue(folder / "乙.dbf");
    std::filesystem::remove_all(folder);
  }
  std::printf("commit %ld us: %d kills after it landed, %d before\n",
              static_cast<long>(longest.count()), landed, undone);
  EXPECT_GT(landed, 0) << "no kill came after the commit";
  EXPECT_GT(undone, 0) << "no kill came before the commit";
}

// The commit fails on the second table (the file size limit): it says so, and the first
// table's changes do not land either, neither for the process that committed nor for the
// next opener; the second table's appended records are cut off again.
TEST(Transaction, ACommitThatFailsOnOneTableLandsNeither) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path();
  {
    std::unique_ptr<Database> db;
    KV_ASSERT_OK(Database::Open(folder, &db));
    KV_ASSERT_OK(dbase::Table::Create(folder / "甲.dbf", WideFields()));
    KV_ASSERT_OK(db->Exec(AppendRows("甲", 0, 5)));
    // 乙 the larger, so that the limit lets every other file of the commit grow.
    KV_ASSERT_OK(dbase::Table::Create(folder / "乙.dbf", WideFields()));
    KV_ASSERT_OK(db->Exec(AppendRows("乙", 0, 200)));
  }
  const std::vector<Row> a_before = {{I(5), R(0), I(5)}};
  const std::vector<Row> b_before = {{I(200), R(0), I(200)}};
  const uintmax_t b_size = std::filesystem::file_size(folder / "乙.dbf");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<Database> db;
    if (!Database::Open(folder, &db).ok() || !db->Begin().ok()) ::_exit(1);
    if (!db->Exec("update 甲 set 済 = 1").ok() || !db->Exec(AppendRows("甲", 100, 2, true)).ok() ||
        !db->Exec(AppendRows("乙", 1000, 20, true)).ok()) {
      ::_exit(2);
    }
    // 乙's appended records go past the limit; nothing else of the commit does.
    struct rlimit limit = {b_size + 2048, b_size + 2048};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    Status st = db->Commit();
    if (st.ok()) ::_exit(4);
    if (st.message().empty()) ::_exit(5);
    // What this process sees of 甲 after the failure.
    char seen = Summary(*db, "甲") == a_before ? 'a' : 'x';
    if (::write(fds[1], &seen, 1) != 1) ::_exit(6);
    ::_exit(0);
  }
  ::close(fds[1]);
  const char seen = ReadByte(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 4) << "the commit reported success";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, 'a') << "甲's changes landed in the failing process";

  std::unique_ptr<Database> db;
  KV_ASSERT_OK(Database::Open(folder, &db));
  EXPECT_EQ(Summary(*db, "甲"), a_before);
  EXPECT_EQ(Summary(*db, "乙"), b_before);
  EXPECT_EQ(std::filesystem::file_size(folder / "乙.dbf"), b_size);
  ExpectIndexTrue(folder / "甲.dbf");
  ExpectIndexTrue(folder / "乙.dbf");
}

// Appends that are rolled back leave the table file as long as before, however the rollback
// comes (some thousand records: more than is kept in memory before it goes to the file).
TEST(Transaction, RolledBackAppendsLeaveTheFileAsLongAsBefore) {
  struct Case {
    const char* name;
    std::function<void(SqlFolder&)> run;
  };
  // The last row's 番号 is 5, which record 5 has: the unique tag refuses it.
  const std::string late_failure =
      "with recursive k(i) as (select 1 union all select i + 1 from k where i < 3000) "
      "insert into 表 (番号, 名, 備考) "
      "select case when i = 3000 then 5 else i + 100 end, '名', '備考' from k";
  const Case cases[] = {
      {"rollback",
       [](SqlFolder& f) {
         KV_ASSERT_OK(f.db().Begin());
         KV_ASSERT_OK(f.Exec(AppendRows("表", 100, 3000)));
         KV_ASSERT_OK(f.db().Rollback());
       }},
      {"a statement failing at its last row",
       [&](SqlFolder& f) { EXPECT_FALSE(f.Exec(late_failure).ok()); }},
      {"a commit after a failed statement",
       [&](SqlFolder& f) {
         KV_ASSERT_OK(f.db().Begin());
         KV_ASSERT_OK(f.Exec(AppendRows("表", 10000, 3000)));
         EXPECT_FALSE(f.Exec(late_failure).ok());
         EXPECT_FALSE(f.db().Commit().ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlFolder f;
    KV_ASSERT_OK(dbase::Table::Create(f.path() / "表.dbf", WideFields()));
    KV_ASSERT_OK(f.Exec(AppendRows("表", 0, 5)));
    const std::vector<Row> before = f.Query("select * from 表 order by rowid");
    const uintmax_t size = std::filesystem::file_size(f.path() / "表.dbf");
    c.run(f);
    EXPECT_EQ(std::filesystem::file_size(f.path() / "表.dbf"), size);
    EXPECT_EQ(f.Query("select * from 表 order by rowid"), before);
    ExpectIndexTrue(f.path() / "表.dbf");
    // The next appends go where the rolled-back ones were.
    KV_EXPECT_OK(f.Exec(AppendRows("表", 50000, 2)));
    EXPECT_EQ(f.Query("select count(*) from 表"), (std::vector<Row>{{I(7)}}));
  }
}

}  // namespace
}  // namespace kv::sql
