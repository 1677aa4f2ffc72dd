// Several processes on one table: appenders at once, another program's locks, a writer
// killed half-way.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "dbase_test_util.h"
#include "shared/core/tables.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

// A loan whose fields say who wrote it: 利用者番号 = writer, 登録番号 = its sequence number,
// 予約番号 = both again, so that a record made of two writers' bytes shows.
std::vector<Value> Loan(int writer, int seq) {
  const Date day = Date::FromDays(Date{2024, 4, 1}.ToDays() + seq % 300);
  return {Value::Logical(false),
          Value::FromDate(day),
          Value::FromDate(Date::FromDays(day.ToDays() + 14)),
          Value::Null(),
          Value::Integer(writer),
          Value::Integer(seq),
          Value::Integer(day.month),
          Value::Integer(seq % 1000),
          Value::Logical(seq % 2 == 0),
          Value::Integer(int64_t{writer} * 100000 + seq)};
}

// Checks every record 1..count: it decodes, and its fields agree with each other.
// *writers gets (writer, seq) per record.
void CheckLoans(const Table& t, std::vector<std::pair<int, int>>* writers) {
  writers->clear();
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    Record rec;
    KV_ASSERT_OK(t.Read(r, &rec));
    std::vector<Value> v;
    for (int f = 0; f < 10; ++f) {
      Value x;
      Status st = rec.Get(f, &x);
      ASSERT_TRUE(st.ok()) << "record " << r << ": " << st.ToString();
      v.push_back(x);
    }
    ASSERT_EQ(v[4].kind(), Value::Kind::kInteger) << "record " << r;
    ASSERT_EQ(v[5].kind(), Value::Kind::kInteger) << "record " << r;
    const int writer = static_cast<int>(v[4].integer());
    const int seq = static_cast<int>(v[5].integer());
    ASSERT_EQ(v, Loan(writer, seq)) << "torn record " << r;
    writers->emplace_back(writer, seq);
  }
}

void ExpectSizeMatchesCount(const Table& t) {
  const uint64_t size = std::filesystem::file_size(t.path());
  EXPECT_EQ(t.header().record_count, t.RecordCount());
  EXPECT_EQ(size,
            t.header().header_length + uint64_t{t.RecordCount()} * t.header().record_length + 1);
}

TEST(Concurrency, FourProcessesAppendAtOnce) {
  test::TempDir dir;
  const std::filesystem::path p = dir / "貸出返却.dbf";
  KV_ASSERT_OK(Table::Create(p, tables::KashidashiFields()));
  constexpr int kWriters = 4, kEach = 2500;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int w = 1; w <= kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }  // all start when the parent closes the pipe
      std::unique_ptr<Table> t;
      // Four writers in a tight loop on a machine busy with other tests: a writer may wait
      // much longer than a desk ever does. What this test checks is that no append is lost
      // or torn, so the writers wait as long as it takes.
      OpenOptions patient;
      patient.lock_retries = 3000;
      Status st = Table::Open(p, patient, &t);
      for (int seq = 1; st.ok() && seq <= kEach; ++seq) st = t->Append(Loan(w, seq));
      if (!st.ok()) {
        std::fprintf(stderr, "writer %d: %s\n", w, st.ToString().c_str());
        _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(p, OpenOptions{OpenMode::kReadOnly}, &t));
  ASSERT_EQ(t->RecordCount(), static_cast<uint32_t>(kWriters * kEach));
  ExpectSizeMatchesCount(*t);
  std::vector<std::pair<int, int>> writers;
  CheckLoans(*t, &writers);
  std::vector<int> next(kWriters + 1, 1);
  for (const auto& [w, seq] : writers) {
    ASSERT_GE(w, 1);
    ASSERT_LE(w, kWriters);
    ASSERT_EQ(seq, next[w]) << "each writer's records, once each and in its order";
    ++next[w];
  }
}

// Runs dbase_lock_holder, another program's lock on `what` of the table, until Release.
class ForeignLock {
 public:
  ForeignLock(const std::filesystem::path& table, const std::string& what) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string prog = (test::BinDir() / "dbase_lock_holder").string();
      execl(prog.c_str(), prog.c_str(), table.c_str(), what.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    char buf[16] = {};
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    locked_ = n > 0 && std::string(buf, static_cast<size_t>(n)) == "locked\n";
  }
  ~ForeignLock() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool locked_ = false;
};

TEST(Concurrency, AnotherProgramsLocksAreRespected) {
  test::TempDir dir;
  const std::filesystem::path p = dir / "貸出返却.dbf";
  KV_ASSERT_OK(Table::Create(p, tables::KashidashiFields()));
  OpenOptions quick;
  quick.lock_retries = 3;
  quick.lock_wait_ms = 10;
  {
    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(p, quick, &t));
    for (int i = 1; i <= 3; ++i) KV_ASSERT_OK(t->Append(Loan(1, i)));
  }
  const std::vector<std::pair<int, Value>> change = {{7, Value::Integer(99)}};
  struct Case {
    std::string what;                           // what the other program locks
    std::function<Status(Table*)> blocked;      // refused with Locked while it holds it
    std::function<Status(Table*)> not_blocked;  // goes through meanwhile
  };
  const std::vector<Case> cases = {
      {"2", [&](Table* t) { return t->Update(2, change); },
       [&](Table* t) { return t->Update(3, change); }},
      {"2", [&](Table* t) { return t->Delete(2); }, [&](Table* t) { return t->LockRecord(1); }},
      {"append", [&](Table* t) { return t->Append(Loan(1, 4)); },
       [&](Table* t) { return t->Update(2, change); }},
      {"2", [&](Table* t) { return t->LockTable(); },
       [&](Table* t) { return t->Append(Loan(1, 4)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(p, quick, &t));
    const uint32_t count = t->RecordCount();
    ForeignLock lock(p, c.what);
    ASSERT_TRUE(lock.locked());
    Status st = c.blocked(t.get());
    EXPECT_TRUE(st.IsLocked()) << st.ToString();
    EXPECT_NE(st.message().find("貸出返却.dbf"), std::string::npos) << st.message();
    KV_EXPECT_OK(c.not_blocked(t.get()));
    lock.Release();
    KV_EXPECT_OK(c.blocked(t.get()));
    KV_EXPECT_OK(t->UnlockTable());
    EXPECT_GE(t->RecordCount(), count);
  }

  // Another program's whole-file lock (its exclusive use) keeps our writers out, not our
  // readers.
  ForeignLock file_lock(p, "file");
  ASSERT_TRUE(file_lock.locked());
  for (OpenMode mode : {OpenMode::kShared, OpenMode::kExclusive}) {
    OpenOptions o = quick;
    o.mode = mode;
    std::unique_ptr<Table> t;
    EXPECT_TRUE(Table::Open(p, o, &t).IsLocked());
  }
  std::unique_ptr<Table> reader;
  KV_EXPECT_OK(Table::Open(p, OpenOptions{OpenMode::kReadOnly}, &reader));
}

TEST(Concurrency, WriterKilledWhileAppending) {
  test::TempDir dir;
  const std::filesystem::path p = dir / "貸出返却.dbf";
  KV_ASSERT_OK(Table::Create(p, tables::KashidashiFields()));
  std::mt19937 rng(12345);
  uint32_t total = 0;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      std::unique_ptr<Table> t;
      if (!Table::Open(p, {}, &t).ok()) _exit(1);
      for (int seq = 1;; ++seq) {
        if (!t->Append(Loan(round, seq)).ok()) _exit(2);
        if (write(report[1], &seq, sizeof seq) != sizeof seq) _exit(3);
      }
    }
    close(report[1]);
    usleep(std::uniform_int_distribution<int>(1000, 30000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
    int seq = 0, last = 0;
    while (read(report[0], &seq, sizeof seq) == sizeof seq) last = seq;
    close(report[0]);

    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(p, OpenOptions{OpenMode::kReadOnly}, &t));
    const uint32_t count = t->RecordCount();
    // Every reported append is there; at most the one being written when killed is not
    // (or is, if only its report was missing).
    EXPECT_GE(count, total + last);
    EXPECT_LE(count, total + last + 1);
    EXPECT_EQ(t->header().record_count, count);
    // Past the count there is at most the unfinished record (maybe in part).
    const uint64_t size = std::filesystem::file_size(p);
    const uint64_t end = t->header().header_length + uint64_t{count} * t->header().record_length;
    EXPECT_GE(size, end + 1);
    EXPECT_LE(size, end + t->header().record_length + 1);
    std::vector<std::pair<int, int>> writers;
    CheckLoans(*t, &writers);
    for (uint32_t r = total; r < count; ++r) {
      EXPECT_EQ(writers[r], std::make_pair(round, static_cast<int>(r - total + 1)));
    }
    total = count;
  }
  // The next append writes over what the last writer left and makes the file exact again.
  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(p, {}, &t));
  KV_ASSERT_OK(t->Append(Loan(99, 1)));
  ExpectSizeMatchesCount(*t);
  EXPECT_EQ(t->RecordCount(), total + 1);
}

}  // namespace
}  // namespace kv::dbase
