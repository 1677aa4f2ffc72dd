// Files replaced as one unit (a pack's table and index): a process killed at any step leaves
// the old set or the new one, and whoever opens the table next finishes or undoes the swap.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <atomic>
#include <random>
#include <thread>

#include "dbase_test_util.h"
#include "open_descriptors.h"
#include "platform/dbase/swap.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;
using kv::test::OpenDescriptors;
using testutil::DieAtSwapStep;
using testutil::DieDuring;
using testutil::Field;
using testutil::KeepAside;
using testutil::PutBack;
using testutil::ReadBytes;
using testutil::WriteBytes;

std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.ends_with(".swp") || n.ends_with(".new") || n.ends_with(".tmp")) out.push_back(n);
  }
  return out;
}

class SwapTest : public ::testing::Test {
 protected:
  fs::path File(const char* name) const { return dir_ / name; }
  kv::test::TempDir dir_;
};

TEST_F(SwapTest, ReplacesEveryFileAndLeavesNothingBehind) {
  WriteBytes(File("a.dbf"), "old a");
  WriteBytes(File("a.MDX"), "old index");
  WriteBytes(File("a.dbf.x"), "new a");
  WriteBytes(File("a.MDX.x"), "new index");
  WriteBytes(File("b.dbf.x"), "new b");  // a final name that does not exist yet
  KV_ASSERT_OK(ReplaceFiles({{File("a.dbf.x"), File("a.dbf")},
                             {File("a.MDX.x"), File("a.MDX")},
                             {File("b.dbf.x"), File("b.dbf")}}));
  EXPECT_EQ(ReadBytes(File("a.dbf")), "new a");
  EXPECT_EQ(ReadBytes(File("a.MDX")), "new index");
  EXPECT_EQ(ReadBytes(File("b.dbf")), "new b");
  EXPECT_TRUE(Leftovers(dir_.path()).empty());
  EXPECT_FALSE(fs::exists(File("a.dbf.x")));
}

TEST_F(SwapTest, FilesOfAnotherFolderAreRefusedAndTheNewOnesRemoved) {
  fs::create_directory(File("sub"));
  WriteBytes(File("a.dbf"), "old a");
  WriteBytes(File("a.dbf.x"), "new a");
  WriteBytes(File("sub/a.MDX.x"), "new index");
  const Status st = ReplaceFiles({{File("a.dbf.x"), File("a.dbf")},
                                  {File("sub/a.MDX.x"), File("a.MDX")}});
  EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  EXPECT_EQ(ReadBytes(File("a.dbf")), "old a");
  EXPECT_FALSE(fs::exists(File("a.dbf.x")));
  EXPECT_FALSE(fs::exists(File("sub/a.MDX.x")));
}

// Every step of the swap, killed: before the intent is named the old files stay and the new
// ones go; from then on the next opener finishes the renames.
TEST_F(SwapTest, ADeadSwapIsFinishedOrUndoneByTheNextOpener) {
  for (int step = 0; step <= 5; ++step) {
    SCOPED_TRACE(step);
    WriteBytes(File("a.dbf"), "old a");
    WriteBytes(File("a.MDX"), "old index");
    WriteBytes(File("a.dbf.x"), "new a");
    WriteBytes(File("a.MDX.x"), "new index");
    ASSERT_TRUE(DieDuring(step, [&] {
      (void)ReplaceFiles({{File("a.dbf.x"), File("a.dbf")}, {File("a.MDX.x"), File("a.MDX")}});
    }));
    KV_ASSERT_OK(FinishDeadSwaps(File("a.MDX")));
    const bool after = step >= 2;
    EXPECT_EQ(ReadBytes(File("a.dbf")), after ? "new a" : "old a");
    EXPECT_EQ(ReadBytes(File("a.MDX")), after ? "new index" : "old index");
    EXPECT_TRUE(Leftovers(dir_.path()).empty());
    EXPECT_FALSE(fs::exists(File("a.dbf.x")));
    EXPECT_FALSE(fs::exists(File("a.MDX.x")));
  }
}

// Another table's intent is not this opener's business.
TEST_F(SwapTest, AnOpenerFinishesOnlyTheSwapsOfItsOwnFiles) {
  WriteBytes(File("a.dbf"), "old a");
  WriteBytes(File("a.dbf.x"), "new a");
  ASSERT_TRUE(DieDuring(3, [&] { (void)ReplaceFiles({{File("a.dbf.x"), File("a.dbf")}}); }));
  KV_ASSERT_OK(FinishDeadSwaps(File("b.dbf")));
  EXPECT_EQ(Leftovers(dir_.path()).size(), 1u);
  KV_ASSERT_OK(FinishDeadSwaps(File("a.dbf")));
  EXPECT_EQ(ReadBytes(File("a.dbf")), "new a");
  EXPECT_TRUE(Leftovers(dir_.path()).empty());
}

// --- the pack -----------------------------------------------------------------------------

class PackSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "貸出.dbf";
    KV_ASSERT_OK(Table::Create(path_, {Field("番号", 'N', 8, true, true),
                                       Field("利用者", 'N', 6, true), Field("書名", 'C', 30)}));
    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(path_, {}, &t));
    KV_ASSERT_OK(t->BeginBatch());
    for (int i = 1; i <= 3000; ++i) {
      KV_ASSERT_OK(t->Append({Value::Integer(i), Value::Integer(i % 97),
                              Value::Text("本" + std::to_string(i))}));
      if (i % 3 == 0) {
        KV_ASSERT_OK(t->Delete(static_cast<uint32_t>(i)));
      } else {
        live_.push_back(i);
      }
    }
    KV_ASSERT_OK(t->CommitBatch());
  }

  static Status Pack(const fs::path& path) {
    std::unique_ptr<Table> t;
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    KV_RETURN_IF_ERROR(Table::Open(path, o, &t));
    return t->Pack();
  }

  // The table opened as the programs open it: as before or as after the pack, its index
  // true to its records, and a number's look-up finding its own record.
  void ExpectBeforeOrAfter(OpenMode mode) {
    std::unique_ptr<Table> t;
    OpenOptions o;
    o.mode = mode;
    KV_ASSERT_OK(Table::Open(path_, o, &t));
    ExpectTrue(t.get());
  }

  void ExpectTrue(Table* t) {
    KV_ASSERT_OK(t->Refresh());
    const uint32_t n = t->RecordCount();
    EXPECT_TRUE(n == 3000u || n == live_.size()) << n;
    ASSERT_TRUE(t->has_index());
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
    std::vector<int64_t> numbers;
    for (uint32_t r = 1; r <= n; ++r) {
      Record rec;
      KV_ASSERT_OK(t->Read(r, &rec));
      if (!rec.deleted()) numbers.push_back(rec.Get(0).integer());
    }
    EXPECT_EQ(numbers, live_);
    for (int64_t key : {int64_t{1}, int64_t{1000}, int64_t{2999}}) {
      std::vector<uint32_t> found;
      KV_ASSERT_OK(t->Seek(0, Value::Integer(key), &found));
      ASSERT_EQ(found.size(), 1u) << key;
      Record rec;
      KV_ASSERT_OK(t->Read(found[0], &rec));
      EXPECT_EQ(rec.Get(0).integer(), key);
    }
  }

  kv::test::TempDir dir_;
  fs::path path_;
  std::vector<int64_t> live_;
};

// Killed at every step of its swap, in an order the test picks at random, the pack leaves
// the table packed with its new index or untouched, for writers and readers alike.
TEST_F(PackSwapTest, KilledAtAnyStepTheTableIsAsBeforeOrAfter) {
  const fs::path base = dir_ / "base";
  KeepAside(path_, base);
  std::vector<int> steps = {0, 1, 2, 3, 4, 5};
  std::mt19937 rng(std::random_device{}());
  std::shuffle(steps.begin(), steps.end(), rng);
  const OpenMode modes[] = {OpenMode::kShared, OpenMode::kReadOnly, OpenMode::kExclusive};
  for (int step : steps) {
    const OpenMode mode = modes[rng() % 3];
    SCOPED_TRACE("step " + std::to_string(step) + ", mode " + std::to_string(int(mode)));
    PutBack(path_, base);
    ASSERT_TRUE(DieDuring(step, [&] { (void)Pack(path_); }));
    ExpectBeforeOrAfter(mode);
    EXPECT_TRUE(Leftovers(dir_.path()).empty());
  }
}

// A desk that had the table open when the pack died between its renames follows the name
// to the packed table, with its new index.
TEST_F(PackSwapTest, AnOpenReaderFollowsADeadPackToItsEnd) {
  std::unique_ptr<Table> desk;
  OpenOptions o;
  o.mode = OpenMode::kReadOnly;
  KV_ASSERT_OK(Table::Open(path_, o, &desk));
  ASSERT_TRUE(DieDuring(3, [&] { (void)Pack(path_); }));
  ExpectTrue(desk.get());
  EXPECT_EQ(desk->RecordCount(), live_.size());
}

// A desk waits for the lock of a pack that dies at a step of its swap: its append lands in
// the table that stays, whoever opens the table next.
TEST_F(PackSwapTest, AnOpenerWaitingForADyingPackWritesIntoTheTableThatStays) {
  const fs::path base = dir_ / "base";
  KeepAside(path_, base);
  for (int step = 0; step <= 5; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    PutBack(path_, base);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      std::unique_ptr<Table> t;
      OpenOptions o;
      o.mode = OpenMode::kExclusive;
      if (!Table::Open(path_, o, &t).ok()) ::_exit(1);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
      DieAtSwapStep(step);
      (void)t->Pack();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const int before = OpenDescriptors(path_);
    Status opened, appended;
    std::atomic<bool> desk_done{false};
    std::thread desk([&] {
      std::unique_ptr<Table> t;
      OpenOptions o;
      o.lock_retries = 1000;
      opened = Table::Open(path_, o, &t);
      if (opened.ok()) {
        appended = t->Append({Value::Integer(99999), Value::Integer(1), Value::Text("新刊")});
      }
      desk_done = true;
    });
    // The pack goes on once the desk has the table's file open and waits for its lock.
    while (OpenDescriptors(path_) == before && !desk_done) std::this_thread::yield();
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    desk.join();
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    KV_ASSERT_OK(opened);
    KV_ASSERT_OK(appended);

    std::unique_ptr<Table> t;
    KV_ASSERT_OK(Table::Open(path_, {}, &t));
    const uint32_t n = t->RecordCount();
    EXPECT_TRUE(n == 3001u || n == live_.size() + 1) << n;
    std::vector<uint32_t> found;
    KV_ASSERT_OK(t->Seek(0, Value::Integer(99999), &found));
    EXPECT_EQ(found.size(), 1u);
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
    EXPECT_TRUE(Leftovers(dir_.path()).empty());
  }
}

TEST_F(PackSwapTest, APackThatFinishesLeavesTheTablePackedAndNothingElse) {
  KV_ASSERT_OK(Pack(path_));
  ExpectBeforeOrAfter(OpenMode::kShared);
  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(path_, {}, &t));
  EXPECT_EQ(t->RecordCount(), live_.size());
  EXPECT_TRUE(Leftovers(dir_.path()).empty());
}

}  // namespace
}  // namespace kv::dbase
