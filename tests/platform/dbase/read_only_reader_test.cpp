// What a program that may read the data folder but not write it (a web server's user, a
// read-only mount) shows of a table that a killed writer or a swap of files left half-way:
// the table whole as before or after, or a refusal in Japanese, never the half state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dbase_test_util.h"
#include "platform/dbase/swap.h"
#include "read_only_reader.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;
using testutil::DieDuring;
using testutil::KeepAside;
using testutil::PutBack;
using testutil::Field;

constexpr int kBooks = 300;
constexpr char kTitle[] = "本";

// What a reader found: the answer of the child that read.
enum Seen {
  kRefused = 0,     // Locked, with a message that names the table
  kWhole = 1,       // the table as before or after, its look-ups right
  kHalf = 2,        // a record or a look-up of another state
  kOtherError = 3,
};

class ReadOnlyReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "data";
    fs::create_directory(folder_);
    path_ = folder_ / "図書.dbf";
    KV_ASSERT_OK(Table::Create(path_, {Field("番号", 'N', 8, true, true), Field("書名", 'C', 20)}));
    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(path_, {}, &t));
    KV_ASSERT_OK(t->BeginBatch());
    for (int i = 1; i <= kBooks; ++i) {
      KV_ASSERT_OK(t->Append({Value::Integer(i), Value::Text(kTitle)}));
      if (i % 3 == 0) KV_ASSERT_OK(t->Delete(static_cast<uint32_t>(i)));
    }
    KV_ASSERT_OK(t->CommitBatch());
  }

  // Opens the table read-only as a reader does and says what it found. Whole: every live
  // record has its title, the count is as before or as after a pack, and a number's look-up
  // finds its own record.
  Seen Read() const {
    std::unique_ptr<Table> t;
    Status st = Table::Open(path_, {OpenMode::kReadOnly}, &t);
    if (!st.ok()) {
      return st.IsLocked() && st.message().find("図書.dbf") != std::string::npos ? kRefused
                                                                                : kOtherError;
    }
    const uint32_t n = t->RecordCount();
    if (n != static_cast<uint32_t>(kBooks) && n != static_cast<uint32_t>(kBooks - kBooks / 3)) {
      return kHalf;
    }
    Record rec;
    for (uint32_t r = 1; r <= n; ++r) {
      if (!t->Read(r, &rec).ok()) return kOtherError;
      if (!rec.deleted() && rec.Get(1).text() != kTitle) return kHalf;
    }
    for (int64_t key : {1, 100, 299}) {
      std::vector<uint32_t> found;
      if (!t->Seek(0, Value::Integer(key), &found).ok()) return kOtherError;
      if (found.size() != 1 || !t->Read(found[0], &rec).ok() || rec.Get(0).integer() != key) {
        return kHalf;
      }
    }
    return kWhole;
  }

  Seen ReadWithoutWriting() const {
    const int code = test::RunAsReadOnlyReader(dir_.path(), [this] { return int{Read()}; });
    return static_cast<Seen>(code);
  }

  kv::test::TempDir dir_;
  fs::path folder_, path_;
};

// A writer killed half-way through a batch that had written part of it: a reader that cannot
// put it back refuses the table, and reads it whole once a writer has.
TEST_F(ReadOnlyReaderTest, ADeadBatchIsNeverShownToAReaderThatCannotUndoIt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Table::SetBatchHoldLimit(0);  // every write goes down at once
    std::unique_ptr<Table> t;
    if (!Table::Open(path_, {}, &t).ok() || !t->BeginBatch().ok()) ::_exit(1);
    for (uint32_t r = 1; r <= 100; ++r) {
      if (r % 3 != 0 && !t->Update(r, {{1, Value::Text("書きかけ")}}).ok()) ::_exit(1);
    }
    for (int i = 5001; i <= 5040; ++i) {
      if (!t->Append({Value::Integer(i), Value::Text("書きかけ")}).ok()) ::_exit(1);
    }
    ::_exit(0);  // never committed
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWithoutWriting(), kRefused);
  // A program that may write puts it back.
  EXPECT_EQ(Read(), kWhole);
  EXPECT_EQ(ReadWithoutWriting(), kWhole);
}

// A pack killed at each step of its swap: a reader that cannot finish the swap reads one
// state's files whole, or refuses; never the packed table with the old index.
TEST_F(ReadOnlyReaderTest, ADeadSwapIsNeverReadAsFilesOfTwoStates) {
  const fs::path base = dir_ / "base";
  KeepAside(path_, base);
  for (int step = 0; step <= 5; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    PutBack(path_, base);
    ASSERT_TRUE(DieDuring(step, [&] {
      std::unique_ptr<Table> t;
      OpenOptions o;
      o.mode = OpenMode::kExclusive;
      if (Table::Open(path_, o, &t).ok()) (void)t->Pack();
    }));
    const Seen seen = ReadWithoutWriting();
    EXPECT_TRUE(seen == kRefused || seen == kWhole) << seen;
    EXPECT_EQ(Read(), kWhole);  // a program that may write finishes it
    EXPECT_EQ(ReadWithoutWriting(), kWhole);
  }
}

// A swap whose process stops between its renames for longer than a reader waits: the reader
// says so rather than read the new table with the old index.
TEST_F(ReadOnlyReaderTest, ASwapThatOutlastsTheWaitIsToldNotPairedWithTheOldIndex) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    static int signal_fd = ready[1];
    SetSwapStepHookForTest([](int step) {
      if (step != 3) return;
      char c = 'r';
      if (::write(signal_fd, &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();  // stopped half-way, alive
    });
    std::unique_ptr<Table> t;
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    if (Table::Open(path_, o, &t).ok()) (void)t->Pack();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const Seen seen = Read();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(seen, kRefused);
  EXPECT_EQ(Read(), kWhole);
}

}  // namespace
}  // namespace kv::dbase
