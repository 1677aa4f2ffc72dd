// Batches and the journal behind them: a batch happens entirely or not at all, whether it
// is rolled back, or its process dies before the commit (the next opener undoes it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "dbase_test_util.h"
#include "platform/dbase/file.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/record_scan.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;
using testutil::Field;
using testutil::ReadBytes;

// The "rchar" count of a /proc io file (bytes read so far); *size gets the bytes of the
// file itself, which reading it adds to the count.
uint64_t ReadCount(const char* file, size_t* size) {
  char buf[512];
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf - 1);
  if (fd >= 0) ::close(fd);
  *size = n > 0 ? static_cast<size_t>(n) : 0;
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "rchar:");
  return at != nullptr ? std::strtoull(at + 6, nullptr, 10) : 0;
}

// Bytes read so far by the threads of this process other than the calling one: the
// process's count less this thread's (whose count holds the read of the process's). How a
// test sees that threads reading ahead have read, rather than sleeping and hoping.
uint64_t ReadByOtherThreads() {
  size_t process_file = 0, thread_file = 0;
  const uint64_t all = ReadCount("/proc/self/io", &process_file);
  const uint64_t own = ReadCount("/proc/thread-self/io", &thread_file) - process_file;
  return all > own ? all - own : 0;
}

// Waits until other threads of the process have read `bytes` since `before` (a count of
// ReadByOtherThreads); false when they have not within 10 s.
bool WaitForOtherThreadsToRead(uint64_t before, uint64_t bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadByOtherThreads() < before + bytes) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A small table with a unique number tag and a text tag, and a few books.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "本.dbf";
    KV_ASSERT_OK(Table::Create(path_, {Field("番号", 'N', 10, true, true), Field("書名", 'C', 20, true),
                                    Field("不明", 'L', 1)}));
    auto t = Open();
    for (int i = 1; i <= 40; ++i) {
      KV_ASSERT_OK(t->Append({Value::Integer(i), Value::Text("本" + std::to_string(i)),
                           Value::Logical(i % 7 == 0)}));
    }
  }

  std::unique_ptr<Table> Open(OpenMode mode = OpenMode::kShared) {
    return testutil::OpenTable(path_, mode);
  }

  fs::path Mdx() const { return dir_ / "本.MDX"; }

  // A bulk change of every kind: appends (one with a new key in the middle of the tree),
  // key changes, deletes, a recall, a field that no tag holds.
  static Status Change(Table* t) {
    for (int i = 0; i < 60; ++i) {
      KV_RETURN_IF_ERROR(t->Append({Value::Integer(1000 + i), Value::Text("新" + std::to_string(i)),
                                    Value::Logical(false)}));
    }
    for (uint32_t r = 1; r <= 20; ++r) {
      KV_RETURN_IF_ERROR(t->Update(r, {{0, Value::Integer(5000 + r)}, {2, Value::Logical(false)}}));
    }
    for (uint32_t r = 21; r <= 30; ++r) KV_RETURN_IF_ERROR(t->Delete(r));
    KV_RETURN_IF_ERROR(t->Recall(25));
    return Status::OK();
  }

  void ExpectAsBefore(const std::string& dbf, const std::string& mdx) {
    auto t = Open();
    EXPECT_EQ(t->RecordCount(), 40u);
    // The records and the count as they were (the file may keep bytes past the count).
    std::string now = ReadBytes(path_);
    const size_t used = t->header().header_length + 40u * t->header().record_length;
    ASSERT_GE(now.size(), used + 1);
    EXPECT_EQ(now.substr(0, used), dbf.substr(0, used));
    EXPECT_EQ(now[used], 0x1A);
    EXPECT_TRUE(ReadBytes(Mdx()) == mdx);
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
    std::vector<uint32_t> found;
    KV_ASSERT_OK(t->Seek(0, Value::Integer(1000), &found));
    EXPECT_TRUE(found.empty());
    KV_ASSERT_OK(t->Seek(0, Value::Integer(3), &found));
    EXPECT_EQ(found, std::vector<uint32_t>{3});
  }

  kv::test::TempDir dir_;
  fs::path path_;
};

TEST_F(BatchTest, RollbackPutsTableAndTagsBack) {
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  {
    auto t = Open();
    KV_ASSERT_OK(t->BeginBatch());
    KV_ASSERT_OK(Change(t.get()));
    EXPECT_EQ(t->RecordCount(), 100u);
    KV_ASSERT_OK(t->RollbackBatch());
    EXPECT_EQ(t->RecordCount(), 40u);
    // The same object goes on writing after the rollback, its key indexes in step.
    std::vector<uint32_t> found;
    KV_ASSERT_OK(t->Seek(1, Value::Text("新3"), &found));
    EXPECT_TRUE(found.empty());
  }
  ExpectAsBefore(dbf, mdx);
}

TEST_F(BatchTest, GuardRollsBackOnAnError) {
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  {
    auto t = Open();
    BatchGuard batch(t.get());
    KV_ASSERT_OK(batch.Begin());
    KV_ASSERT_OK(Change(t.get()));
    // A second book with number 1000: refused, and the guard undoes the rest.
    Status st = t->Append({Value::Integer(1000), Value::Text("重複"), Value::Logical(false)});
    EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  }
  ExpectAsBefore(dbf, mdx);
}

TEST_F(BatchTest, CommitKeepsEverythingAndLeavesNoJournal) {
  {
    auto t = Open();
    KV_ASSERT_OK(t->BeginBatch());
    KV_ASSERT_OK(Change(t.get()));
    KV_ASSERT_OK(t->CommitBatch());
  }
  auto t = Open();
  EXPECT_EQ(t->RecordCount(), 100u);
  MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
  std::vector<uint32_t> found;
  KV_ASSERT_OK(t->Seek(0, Value::Integer(5003), &found));
  EXPECT_EQ(found, std::vector<uint32_t>{3});
  t.reset();
  const fs::path journals = Journal::FolderFor(path_);
  EXPECT_TRUE(!fs::exists(journals) || fs::is_empty(journals));
}

// Once a batch has written, its later writes trust what the object knows of the file; the
// first write of the batch may be of any kind, and an undo still finds every byte it needs
// (the count, the end mark after the last record, the tags).
TEST_F(BatchTest, RollbackAfterAnyFirstWrite) {
  const struct {
    const char* name;
    Status (*first)(Table*);
  } cases[] = {
      {"update", [](Table* t) { return t->Update(3, {{1, Value::Text("変更")}}); }},
      {"delete", [](Table* t) { return t->Delete(4); }},
      {"append", [](Table* t) {
         return t->Append({Value::Integer(900), Value::Text("先"), Value::Logical(false)});
       }},
  };
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto t = Open();
      KV_ASSERT_OK(t->BeginBatch());
      KV_ASSERT_OK(c.first(t.get()));
      KV_ASSERT_OK(Change(t.get()));
      KV_ASSERT_OK(t->RollbackBatch());
    }
    ExpectAsBefore(dbf, mdx);
  }
}

// After a batch, this writer and another one that was open all along go on appending where
// the other left off: neither takes the other's records for its own or writes over them.
TEST_F(BatchTest, WritersAfterABatchSeeEachOther) {
  auto t = Open();
  auto other = Open();
  KV_ASSERT_OK(t->BeginBatch());
  KV_ASSERT_OK(Change(t.get()));
  KV_ASSERT_OK(t->CommitBatch());
  uint32_t recno = 0;
  KV_ASSERT_OK(other->Append({Value::Integer(7000), Value::Text("他"), Value::Logical(false)},
                             &recno));
  EXPECT_EQ(recno, 101u);
  KV_ASSERT_OK(t->Append({Value::Integer(7001), Value::Text("自"), Value::Logical(false)},
                         &recno));
  EXPECT_EQ(recno, 102u);
  std::vector<uint32_t> found;
  KV_ASSERT_OK(t->Seek(0, Value::Integer(7000), &found));
  EXPECT_EQ(found, std::vector<uint32_t>{101});
  KV_ASSERT_OK(t->Seek(1, Value::Text("新59"), &found));
  EXPECT_EQ(found, std::vector<uint32_t>{100});
  MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
}

// A process that dies inside its batch (no destructor runs, as after a kill): whoever opens
// the table next, a writer or a reader, finds it as before the batch.
TEST_F(BatchTest, ABatchOfADeadProcessIsUndoneByTheNextOpener) {
  for (OpenMode next : {OpenMode::kShared, OpenMode::kReadOnly, OpenMode::kExclusive}) {
    SCOPED_TRACE(static_cast<int>(next));
    const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
    pid_t pid = ::fork();
    if (pid == 0) {
      // Held back, the batch would not touch the files before its commit: written as it goes,
      // it leaves them half-changed.
      Table::SetBatchHoldLimit(0);
      std::unique_ptr<Table> t;
      if (!Table::Open(path_, {}, &t).ok() || !t->BeginBatch().ok() || !Change(t.get()).ok()) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ReadBytes(Mdx()) != mdx);  // the dead batch did write
    {
      auto t = Open(next);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->RecordCount(), 40u);
    }
    ExpectAsBefore(dbf, mdx);
  }
}

// A writer that is already open when another dies half-way undoes the dead one's batch
// before its own next write, so that its write is not made on a half state.
TEST_F(BatchTest, AnOpenWriterUndoesADeadBatchBeforeItWrites) {
  auto live = Open();
  const std::string mdx = ReadBytes(Mdx());
  pid_t pid = ::fork();
  if (pid == 0) {
    Table::SetBatchHoldLimit(0);
    std::unique_ptr<Table> t;
    if (!Table::Open(path_, {}, &t).ok() || !t->BeginBatch().ok() || !Change(t.get()).ok()) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(ReadBytes(Mdx()) != mdx);  // the dead batch did write
  uint32_t recno = 0;
  KV_ASSERT_OK(live->Append({Value::Integer(1000), Value::Text("後"), Value::Logical(false)}, &recno));
  EXPECT_EQ(recno, 41u);
  MdxCheckReport report;
  KV_EXPECT_OK(live->CheckIndex(&report));
  std::vector<uint32_t> found;
  KV_ASSERT_OK(live->Seek(0, Value::Integer(1000), &found));
  EXPECT_EQ(found, std::vector<uint32_t>{41});
}

// A desk that keeps the table open does not show what a writer that died inside its batch
// left: its next look puts the batch back first.
TEST_F(BatchTest, AnOpenReaderDoesNotShowADeadBatch) {
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto desk = Open(mode);
    const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
    pid_t pid = ::fork();
    if (pid == 0) {
      Table::SetBatchHoldLimit(0);
      std::unique_ptr<Table> t;
      if (!Table::Open(path_, {}, &t).ok() || !t->BeginBatch().ok() || !Change(t.get()).ok()) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ReadBytes(Mdx()) != mdx);  // the dead batch did write
    KV_ASSERT_OK(desk->Refresh());
    EXPECT_EQ(desk->RecordCount(), 40u);
    Record rec;
    KV_ASSERT_OK(desk->Read(1, &rec));
    EXPECT_EQ(rec.Get(0).integer(), 1);
    std::vector<uint32_t> found;
    KV_ASSERT_OK(desk->Seek(0, Value::Integer(5001), &found));
    EXPECT_TRUE(found.empty());
    desk.reset();
    ExpectAsBefore(dbf, mdx);
  }
}

std::vector<fs::path>* synced_paths = nullptr;
void NoteSync(const fs::path& p) {
  if (synced_paths) synced_paths->push_back(p);
}

// A commit is on the disk when it returns: the journal that could undo it first, then the
// table and the index, and last the journal's end. Without that last sync, a power cut
// after the commit may bring the journal back as changing, and the next opener would undo
// a batch the caller was told is done.
TEST_F(BatchTest, ACommitEndsItsJournalOnTheDiskAfterTheChanges) {
  auto t = Open();
  KV_ASSERT_OK(t->BeginBatch());
  KV_ASSERT_OK(Change(t.get()));
  std::vector<fs::path> synced;
  synced_paths = &synced;
  io::SetSyncHookForTest(&NoteSync);
  const Status st = t->CommitBatch();
  io::SetSyncHookForTest(nullptr);
  synced_paths = nullptr;
  KV_ASSERT_OK(st);
  auto named = [&](const fs::path& p) {
    return std::find_if(synced.begin(), synced.end(),
                        [&](const fs::path& s) { return s.filename() == p.filename(); });
  };
  const auto table = named(path_), index = named(Mdx());
  ASSERT_NE(table, synced.end());
  ASSERT_NE(index, synced.end());
  ASSERT_GE(synced.size(), 4u);
  EXPECT_EQ(synced.front().extension(), ".jnl");
  EXPECT_EQ(synced.back().extension(), ".jnl");
  EXPECT_LT(table - synced.begin(), static_cast<long>(synced.size()) - 1);
  EXPECT_LT(index - synced.begin(), static_cast<long>(synced.size()) - 1);
}

// From its first write to its end, a batch holds the table: other writers wait, so that
// nothing of theirs is undone with it.
TEST_F(BatchTest, ABatchHoldsOtherWritersOff) {
  auto t = Open();
  KV_ASSERT_OK(t->BeginBatch());
  KV_ASSERT_OK(t->Update(2, {{2, Value::Logical(true)}}));
  std::unique_ptr<Table> other;
  OpenOptions o;
  o.lock_retries = 2;
  o.lock_wait_ms = 5;
  KV_ASSERT_OK(Table::Open(path_, o, &other));
  EXPECT_TRUE(other->Update(1, {{2, Value::Logical(true)}}).IsLocked());
  KV_ASSERT_OK(t->CommitBatch());
  KV_EXPECT_OK(other->Update(1, {{2, Value::Logical(true)}}));
}

// A batch keeps its writes in memory until its commit, or until they pass the hold limit:
// the files stay as they were meanwhile, other objects see the old state, and the batch's
// own reads of every kind see its changes. Run with nothing held back and with everything.
TEST_F(BatchTest, ABatchSeesItsOwnWritesAndOthersSeeThemAtTheCommit) {
  for (size_t limit : {size_t{0}, size_t{1} << 30}) {
    SCOPED_TRACE(limit);
    Table::SetBatchHoldLimit(limit);
    const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
    auto t = Open();
    auto reader = Open(OpenMode::kReadOnly);
    KV_ASSERT_OK(t->BeginBatch());
    KV_ASSERT_OK(Change(t.get()));
    if (limit != 0) {
      // Appended records may lie past the old end already; nothing before it has changed.
      EXPECT_TRUE(ReadBytes(path_).substr(0, dbf.size()) == dbf);
      EXPECT_TRUE(ReadBytes(Mdx()) == mdx);
    }
    EXPECT_EQ(t->RecordCount(), 100u);
    Record rec;
    KV_ASSERT_OK(t->Read(1, &rec));
    EXPECT_EQ(rec.Get(0).integer(), 5001);
    EXPECT_TRUE(t->RawRecord(22)[0] == '*');
    EXPECT_TRUE(t->RawRecord(25)[0] == ' ');
    std::string run;
    KV_ASSERT_OK(t->ReadRecords(99, 5, &run));
    ASSERT_EQ(run.size(), 2u * t->header().record_length);
    EXPECT_EQ(run.substr(0, t->header().record_length), t->RawRecord(99));
    std::vector<uint32_t> found;
    KV_ASSERT_OK(t->Seek(0, Value::Integer(1059), &found));  // through the tag
    EXPECT_EQ(found, std::vector<uint32_t>{100});
    KV_ASSERT_OK(t->Seek(0, Value::Integer(1), &found));  // the old key is gone
    EXPECT_TRUE(found.empty());
    KV_ASSERT_OK(t->Seek(2, Value::Logical(true), &found));  // no tag: the memory index
    EXPECT_EQ(found, std::vector<uint32_t>{35});  // 7, 14 changed; 21, 28 deleted
    KV_ASSERT_OK(t->Seek(1, Value::Text("本22"), &found));  // deleted: left out
    EXPECT_TRUE(found.empty());
    // The unique tag sees the batch's keys.
    EXPECT_TRUE(t->Append({Value::Integer(1030), Value::Text("重"), Value::Logical(false)})
                    .IsInvalidArgument());
    KV_ASSERT_OK(reader->Refresh());
    if (limit != 0) {
      EXPECT_EQ(reader->RecordCount(), 40u);
    }
    KV_ASSERT_OK(t->CommitBatch());
    KV_ASSERT_OK(reader->Refresh());
    EXPECT_EQ(reader->RecordCount(), 100u);
    KV_ASSERT_OK(reader->Seek(0, Value::Integer(1059), &found));
    EXPECT_EQ(found, std::vector<uint32_t>{100});
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
    t.reset();
    reader.reset();
    // The next round starts from the first state again.
    testutil::WriteBytes(path_, dbf);
    testutil::WriteBytes(Mdx(), mdx);
  }
  Table::SetBatchHoldLimit(size_t{4} << 20);
}

// Rolled back after some of it went down (a small limit) and with some still held.
TEST_F(BatchTest, RollbackAfterPartOfTheBatchWasWritten) {
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  Table::SetBatchHoldLimit(2000);
  {
    auto t = Open();
    KV_ASSERT_OK(t->BeginBatch());
    KV_ASSERT_OK(Change(t.get()));
    EXPECT_TRUE(ReadBytes(Mdx()) != mdx);
    KV_ASSERT_OK(t->RollbackBatch());
  }
  Table::SetBatchHoldLimit(size_t{4} << 20);
  ExpectAsBefore(dbf, mdx);
}

// A rollback cuts the records its batch appended off the file again only where no reader
// can have been told of them. Once the count that makes them records went down before the
// rollback (a batch larger than what is kept in memory), a reader may go on reading them
// through its mapping after the rollback: they stay past the count.
TEST_F(BatchTest, ARollbackLeavesAppendsAReaderWasToldOf) {
  Table::SetBatchHoldLimit(2000);
  auto t = Open();
  auto reader = Open();
  KV_ASSERT_OK(t->BeginBatch());
  KV_ASSERT_OK(Change(t.get()));
  // Pages of records past the end: a mapping faults on a page wholly past the file's end.
  for (int i = 0; i < 300; ++i) {
    KV_ASSERT_OK(t->Append({Value::Integer(100000 + i), Value::Text("足"), Value::Logical(false)}));
  }
  KV_ASSERT_OK(reader->Refresh());
  ASSERT_GT(reader->RecordCount(), 100u);
  KV_ASSERT_OK(t->RollbackBatch());
  Table::SetBatchHoldLimit(size_t{4} << 20);
  // In a process of its own, so that a read past the file's end shows as a failure, not as
  // this test's end.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t sum = 0;
    for (uint32_t r = 1; r <= reader->RecordCount(); ++r) {
      for (char c : reader->RawRecord(r)) sum += static_cast<unsigned char>(c);
    }
    ::_exit(sum > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  KV_ASSERT_OK(reader->Refresh());
  EXPECT_EQ(reader->RecordCount(), 40u);
}

// A run of look-ups holds the index for reading: its seeks find what is there, and another
// writer's append (which changes the index) waits until the run ends.
TEST_F(BatchTest, LookupsHoldOffAppendsUntilTheyEnd) {
  auto t = Open();
  std::unique_ptr<Table> other;
  OpenOptions o;
  o.lock_retries = 2;
  o.lock_wait_ms = 5;
  KV_ASSERT_OK(Table::Open(path_, o, &other));
  KV_ASSERT_OK(t->BeginLookups());
  std::vector<uint32_t> found;
  for (int key : {3, 40, 41, 1}) {
    KV_ASSERT_OK(t->Seek(0, Value::Integer(key), &found));
    EXPECT_EQ(found.size(), key <= 40 ? 1u : 0u) << key;
  }
  EXPECT_TRUE(other->Append({Value::Integer(41), Value::Text("他"), Value::Logical(false)})
                  .IsLocked());
  t->EndLookups();
  KV_ASSERT_OK(other->Append({Value::Integer(41), Value::Text("他"), Value::Logical(false)}));
  KV_ASSERT_OK(t->Seek(0, Value::Integer(41), &found));
  EXPECT_EQ(found, std::vector<uint32_t>{41});
}

// A scan in runs: every record as RawRecord gives it, across runs, backwards, past the end.
TEST_F(BatchTest, RecordScanServesEveryRecord) {
  auto t = Open();
  const size_t len = t->header().record_length;
  RecordScan scan(*t, 3 * len + 1);  // three records a run
  for (uint32_t r : {1u, 2u, 3u, 4u, 7u, 40u, 5u, 39u, 1u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(std::string(scan.At(r)), std::string(t->RawRecord(r)));
  }
  EXPECT_TRUE(scan.At(41).empty());
  KV_EXPECT_OK(scan.status());
  EXPECT_TRUE(scan.At(0).empty());
}

// Runs read ahead by threads: every record in order, whatever the threads and the runs, and
// nothing past the range. A run the threads have not read is handed out empty, for the
// caller to read; the caller waits for the threads' first reads, so that runs come read.
TEST_F(BatchTest, RecordRunsHandOutEveryRecordInOrder) {
  auto t = Open();
  const size_t len = t->header().record_length;
  const struct {
    uint32_t first, last;
    int threads;
    size_t run_bytes;
  } cases[] = {
      {1, 40, 1, 3 * len},      {1, 40, 2, 3 * len + 1}, {1, 40, 4, len},
      {5, 17, 3, 4 * len},      {1, 40, 2, 100 * len},   {40, 40, 2, len},
      {1, 40, 2, len / 2},  // a run smaller than a record still holds one
  };
  int read_by_threads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + ", " +
                 std::to_string(c.threads) + " threads, runs of " + std::to_string(c.run_bytes));
    const uint64_t before = ReadByOtherThreads();
    RecordRuns runs(*t, c.first, c.last, c.threads, c.run_bytes);
    ASSERT_TRUE(runs.ok());
    const size_t first_run = std::min<size_t>(std::max<size_t>(1, c.run_bytes / len),
                                              c.last - c.first + 1);
    ASSERT_TRUE(WaitForOtherThreadsToRead(before, first_run * len));
    uint32_t want = c.first, at = 0, n = 0;
    std::string_view bytes;
    while (runs.Next(&at, &n, &bytes)) {
      ASSERT_EQ(at, want);
      ASSERT_GE(n, 1u);
      if (!bytes.empty()) {
        ++read_by_threads;
        ASSERT_EQ(bytes.size(), n * len);
        for (uint32_t i = 0; i < n; ++i) {
          EXPECT_EQ(bytes.substr(i * len, len), t->RawRecord(want + i)) << want + i;
        }
      }
      want += n;
    }
    EXPECT_EQ(want, c.last + 1);
    EXPECT_FALSE(runs.Next(&at, &n, &bytes));
  }
  EXPECT_GT(read_by_threads, 0);
}

// A file cut short under the runs: a run it cannot give whole is handed out empty, for the
// caller's own read to find what is wrong; a caller that stops early does not wait for the
// threads' reading.
TEST_F(BatchTest, RecordRunsLeaveARunCutShortToTheCaller) {
  auto t = Open();
  const size_t len = t->header().record_length;
  fs::resize_file(path_, t->header().header_length + 20 * len + len / 2);
  const uint64_t before = ReadByOtherThreads();
  RecordRuns runs(*t, 1, 40, 2, 3 * len);
  ASSERT_TRUE(runs.ok());
  ASSERT_TRUE(WaitForOtherThreadsToRead(before, 3 * len));
  uint32_t at = 0, n = 0;
  std::string_view bytes;
  while (runs.Next(&at, &n, &bytes)) {
    SCOPED_TRACE(at);
    if (at + n - 1 > 20) {
      EXPECT_TRUE(bytes.empty());  // records 19 and 20 are there, 21 in part
    }
    if (!bytes.empty()) {
      EXPECT_EQ(bytes.substr(0, len), t->RawRecord(at));
    }
  }
  EXPECT_EQ(at, 40u);

  RecordRuns early(*t, 1, 18, 2, len);
  ASSERT_TRUE(early.Next(&at, &n, &bytes));
  EXPECT_EQ(at, 1u);
}

// Writes held back by a batch are seen only through the table: no runs while it holds any.
TEST_F(BatchTest, NoRecordRunsWhileABatchHoldsWrites) {
  auto t = Open();
  KV_ASSERT_OK(t->BeginBatch());
  KV_ASSERT_OK(t->Update(3, {{1, Value::Text("変")}}));
  EXPECT_FALSE(RecordRuns(*t, 1, 40, 2).ok());
  KV_ASSERT_OK(t->CommitBatch());
  EXPECT_TRUE(RecordRuns(*t, 1, 40, 2).ok());
}

// Writes in every order a batch makes them — neighbours going up and down, records apart,
// the same record again, a flag and then its whole record, keys and no keys, runs — are put
// back byte for byte, whether the journal had them in memory, partly on the disk, or all.
TEST_F(BatchTest, RollbackPutsBackWritesInAnyOrder) {
  struct Op {
    char what;  // u: a title, f: the flag, d: delete, c: recall, k: a key, n: a run of three
    uint32_t recno;
  };
  const struct {
    const char* name;
    std::vector<Op> ops;
  } cases[] = {
      {"neighbours upwards", {{'u', 5}, {'u', 6}, {'f', 7}, {'u', 8}, {'u', 9}, {'f', 10}}},
      {"neighbours downwards", {{'u', 10}, {'u', 9}, {'f', 8}, {'u', 7}, {'u', 6}, {'u', 5}}},
      {"apart", {{'u', 3}, {'u', 17}, {'f', 9}, {'u', 30}, {'u', 2}, {'u', 40}, {'u', 11}}},
      {"a gap after a run", {{'u', 5}, {'u', 6}, {'u', 7}, {'u', 20}, {'u', 21}, {'u', 8}}},
      {"the same record again", {{'u', 4}, {'f', 4}, {'u', 5}, {'u', 4}, {'f', 5}, {'u', 6}}},
      {"a flag, then its record", {{'d', 12}, {'u', 12}, {'u', 13}, {'c', 12}, {'u', 11}}},
      {"keys between", {{'u', 1}, {'k', 2}, {'u', 3}, {'k', 3}, {'u', 4}, {'u', 30}}},
      {"runs", {{'n', 6}, {'u', 9}, {'n', 2}, {'n', 38}, {'u', 25}, {'n', 20}, {'u', 1}}},
  };
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  for (size_t limit : {size_t{0}, size_t{200}, size_t{700}, size_t{4} << 20}) {
    Table::SetBatchHoldLimit(limit);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", hold limit " + std::to_string(limit));
      {
        auto t = Open();
        KV_ASSERT_OK(t->BeginBatch());
        int step = 0;
        for (const Op& op : c.ops) {
          const std::string title = "変" + std::to_string(++step);
          switch (op.what) {
            case 'u':
              KV_ASSERT_OK(t->Update(op.recno, {{1, Value::Text(title)}}));
              break;
            case 'f':
              KV_ASSERT_OK(t->Update(op.recno, {{2, Value::Logical(step % 2 == 0)}}));
              break;
            case 'd':
              KV_ASSERT_OK(t->Delete(op.recno));
              break;
            case 'c':
              KV_ASSERT_OK(t->Recall(op.recno));
              break;
            case 'k':
              KV_ASSERT_OK(t->Update(op.recno, {{0, Value::Integer(600 + step)}}));
              break;
            default:
              KV_ASSERT_OK(t->UpdateRun(op.recno, 3, [&](const Record&, auto* ch) {
                ch->emplace_back(1, Value::Text(title));
                return Status::OK();
              }));
          }
        }
        KV_ASSERT_OK(t->RollbackBatch());
      }
      ExpectAsBefore(dbf, mdx);
    }
  }
  Table::SetBatchHoldLimit(size_t{4} << 20);
}

// A change made through UpdateRun leaves the table and its index byte for byte as an Update
// per record does, whether the run changes no key (one read, one write), some keys (those
// records go one by one), or only some records; inside a batch or as one of its own; with
// writes held back or not. A refused key gives the same refusal.
TEST_F(BatchTest, UpdateRunWritesWhatAnUpdatePerRecordWrites) {
  using Edit = Table::RunEdit;
  const struct {
    const char* what;
    uint32_t first, n;
    Edit edit;
  } cases[] = {
      {"a field no tag holds", 1, 40,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         c->emplace_back(2, Value::Logical(rec.recno() % 3 == 0));
         return Status::OK();
       }},
      {"some records, the last ones past the end", 30, 100,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         if (rec.recno() % 4 != 1) c->emplace_back(2, Value::Logical(true));
         return Status::OK();
       }},
      {"keys of some records", 5, 20,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         c->emplace_back(2, Value::Logical(true));
         if (rec.recno() % 5 == 0) c->emplace_back(1, Value::Text("改" + std::to_string(rec.recno())));
         if (rec.recno() == 12) c->emplace_back(0, Value::Integer(612));
         return Status::OK();
       }},
      {"deleted records left alone", 1, 40,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         if (!rec.deleted()) c->emplace_back(1, Value::Text(rec.Get(1).text() + "済"));
         return Status::OK();
       }},
      {"a number another record has", 1, 40,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         c->emplace_back(2, Value::Logical(false));
         if (rec.recno() == 9) c->emplace_back(0, Value::Integer(30));
         return Status::OK();
       }},
      {"a field that is not there", 1, 40,
       [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
         c->emplace_back(rec.recno() == 20 ? 7 : 2, Value::Logical(true));
         return Status::OK();
       }},
  };
  // The state every round starts from: books 3 and 8 deleted.
  {
    auto t = Open();
    KV_ASSERT_OK(t->Delete(3));
    KV_ASSERT_OK(t->Delete(8));
  }
  const std::string start_dbf = ReadBytes(path_), start_mdx = ReadBytes(Mdx());
  auto restore = [&] {
    testutil::WriteBytes(path_, start_dbf);
    testutil::WriteBytes(Mdx(), start_mdx);
  };
  for (const auto& c : cases) {
    for (size_t limit : {size_t{0}, size_t{4} << 20}) {
      for (bool own_batch : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (own_batch ? ", its own batch" : ", in a batch") +
                     ", hold limit " + std::to_string(limit));
        Table::SetBatchHoldLimit(limit);
        restore();
        Status plain;
        {
          auto t = Open();
          BatchGuard batch(t.get());
          KV_ASSERT_OK(batch.Begin());
          plain = [&]() -> Status {
            const uint32_t last = std::min(t->RecordCount(), c.first + c.n - 1);
            Record rec;
            std::vector<std::pair<int, Value>> changes;
            for (uint32_t r = c.first; r <= last; ++r) {
              KV_RETURN_IF_ERROR(t->Read(r, &rec));
              changes.clear();
              KV_RETURN_IF_ERROR(c.edit(rec, &changes));
              if (!changes.empty()) KV_RETURN_IF_ERROR(t->Update(r, changes));
            }
            return batch.Commit();
          }();
        }
        const std::string plain_dbf = ReadBytes(path_), plain_mdx = ReadBytes(Mdx());
        restore();
        Status run;
        {
          auto t = Open();
          if (own_batch) {
            run = t->UpdateRun(c.first, c.n, c.edit);
          } else {
            BatchGuard batch(t.get());
            KV_ASSERT_OK(batch.Begin());
            run = t->UpdateRun(c.first, c.n, c.edit);
            if (run.ok()) run = batch.Commit();
          }
          EXPECT_FALSE(t->in_batch());
        }
        EXPECT_EQ(run.ok(), plain.ok()) << run.ToString() << " / " << plain.ToString();
        EXPECT_EQ(run.code(), plain.code());
        EXPECT_TRUE(ReadBytes(path_) == plain_dbf);
        EXPECT_TRUE(ReadBytes(Mdx()) == plain_mdx);
        if (!run.ok()) {
          EXPECT_TRUE(plain_dbf == start_dbf && plain_mdx == start_mdx);
        }
        auto t = Open();
        MdxCheckReport report;
        KV_EXPECT_OK(t->CheckIndex(&report));
      }
    }
  }
  Table::SetBatchHoldLimit(size_t{4} << 20);
}

// A run rolled back, and a run whose process dies half-way (some of it written straight to
// the file, a key changed through the index), leave the table as the batch found it.
TEST_F(BatchTest, UpdateRunIsUndoneWithItsBatch) {
  // Every record's flag; the keys of records 10 and 20, which go through the index between
  // the other records' writes.
  static const Table::RunEdit edit = [](const Record& rec, std::vector<std::pair<int, Value>>* c) {
    c->emplace_back(2, Value::Logical(true));
    c->emplace_back(1, Value::Text("済"));
    if (rec.recno() % 10 == 0) c->emplace_back(0, Value::Integer(8000 + rec.recno()));
    return Status::OK();
  };
  const std::string dbf = ReadBytes(path_), mdx = ReadBytes(Mdx());
  {
    auto t = Open();
    KV_ASSERT_OK(t->BeginBatch());
    KV_ASSERT_OK(Change(t.get()));
    std::vector<uint32_t> found;
    KV_ASSERT_OK(t->Seek(2, Value::Logical(true), &found));  // an index in memory, kept in step
    KV_ASSERT_OK(t->UpdateRun(1, 100, edit));
    Record rec;
    KV_ASSERT_OK(t->Read(10, &rec));
    EXPECT_EQ(rec.Get(0).integer(), 8010);
    KV_ASSERT_OK(t->Seek(2, Value::Logical(true), &found));
    EXPECT_EQ(found.size(), 91u);  // the live ones: 21 to 30 deleted but 25
    KV_ASSERT_OK(t->Seek(2, Value::Logical(false), &found));
    EXPECT_TRUE(found.empty());
    KV_ASSERT_OK(t->Seek(0, Value::Integer(8020), &found));
    EXPECT_EQ(found, std::vector<uint32_t>{20});
    KV_ASSERT_OK(t->RollbackBatch());
  }
  ExpectAsBefore(dbf, mdx);

  for (int stop_at : {25, 0}) {  // in the middle of the run; after it, before the commit
    SCOPED_TRACE(stop_at);
    pid_t pid = ::fork();
    if (pid == 0) {
      std::unique_ptr<Table> t;
      if (!Table::Open(path_, {}, &t).ok() || !t->BeginBatch().ok()) ::_exit(1);
      Status st = t->UpdateRun(1, 40, [&](const Record& rec, std::vector<std::pair<int, Value>>* c) {
        if (static_cast<int>(rec.recno()) == stop_at) ::_exit(0);
        return edit(rec, c);
      });
      ::_exit(st.ok() && stop_at == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ReadBytes(path_) != dbf);  // the dead run did write
    ExpectAsBefore(dbf, mdx);
  }
}

// Two tables' batches committed together, their writer killed at random moments (with its
// writes held to the commit, or written as it goes): the next opener of each keeps both
// batches or neither, and no group is left behind.
TEST_F(BatchTest, BatchesCommittedTogetherLandTogether) {
  const fs::path other = dir_ / "控.dbf";
  fs::copy_file(path_, other);
  fs::copy_file(Mdx(), dir_ / "控.MDX");
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int landed = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const bool held = round % 2 == 0;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      if (!held) Table::SetBatchHoldLimit(0);
      std::unique_ptr<Table> a, b;
      if (!Table::Open(path_, {}, &a).ok() || !Table::Open(other, {}, &b).ok()) ::_exit(1);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      for (int k = round * 1000;; ++k) {
        BatchGuard ga(a.get()), gb(b.get());
        if (!ga.Begin().ok() || !gb.Begin().ok()) ::_exit(3);
        for (Table* t : {a.get(), b.get()}) {
          const uint32_t r = 1 + k % 40;
          if (!t->Update(r, {{0, Value::Integer(100000 + k)}, {1, Value::Text("版" + std::to_string(k))}})
                   .ok() ||
              !t->Append({Value::Integer(200000 + k), Value::Text("足"), Value::Logical(true)}).ok()) {
            ::_exit(4);
          }
        }
        if (!BatchGuard::CommitTogether({&ga, &gb}).ok()) ::_exit(5);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not start";
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);

    // Opened in either order, as two programs would.
    std::unique_ptr<Table> first, second;
    const bool a_first = rng() % 2 == 0;
    KV_ASSERT_OK(Table::Open(a_first ? path_ : other, {}, &first));
    KV_ASSERT_OK(Table::Open(a_first ? other : path_, {}, &second));
    ASSERT_EQ(first->RecordCount(), second->RecordCount());
    for (uint32_t r = 1; r <= first->RecordCount(); ++r) {
      ASSERT_EQ(first->RawRecord(r), second->RawRecord(r)) << "record " << r;
    }
    for (Table* t : {first.get(), second.get()}) {
      MdxCheckReport report;
      KV_EXPECT_OK(t->CheckIndex(&report));
    }
    landed = static_cast<int>(first->RecordCount()) - 40;
    // The next group clears what a kill left of an earlier one.
    {
      BatchGuard ga(first.get()), gb(second.get());
      KV_ASSERT_OK(ga.Begin());
      KV_ASSERT_OK(gb.Begin());
      for (Table* t : {first.get(), second.get()}) KV_ASSERT_OK(t->Update(1, {{2, Value::Logical(round % 2)}}));
      KV_ASSERT_OK(BatchGuard::CommitTogether({&ga, &gb}));
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Journal::FolderFor(path_), ec)) {
      EXPECT_FALSE(e.path().extension() == ".grp") << e.path();
    }
  }
  EXPECT_GT(landed, 0) << "the writer never committed";
}

}  // namespace
}  // namespace kv::dbase
