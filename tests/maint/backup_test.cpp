// The backup copy against what a data folder holds after real use: a batch killed half-way,
// the engine's working files, links, a folder it may only read, a write the system refuses,
// leftovers of killed backups — and a backup killed at random moments.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <functional>
#include <random>

#include "maint/maint_ops.h"
#include "maint_test_util.h"
#include "platform/dbase/file.h"
#include "platform/dbase/mdx_index.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::maint {
namespace {

using mainttest::AddLoans;
using mainttest::LiveBooks;
using mainttest::Loan;
using mainttest::MakeFolder;
using mainttest::OpenTable;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every entry of a folder (relative name -> bytes, or "->target" for a link, "/" for a
// folder), to compare a folder with itself later or with its copy.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = ReadFile(it->path());
    }
  }
  return out;
}

// The same without the engine's journal folder, which a backup leaves out.
std::map<std::string, std::string> Library(const fs::path& folder) {
  auto out = Snapshot(folder);
  for (auto it = out.begin(); it != out.end();) {
    it = it->first.rfind(".kiravel-journal", 0) == 0 ? out.erase(it) : std::next(it);
  }
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(folder_);
    std::vector<Loan> loans;
    for (int i = 1; i <= 40; ++i) loans.push_back({i % 2 == 0, {2022, 5, 1 + i % 28}, false, i});
    AddLoans(folder_, loans);
    WriteFile(folder_ / "Kiravel.ini", "[基本設定]\r\n学校名=テスト\r\n");
  }
  test::TempDir dir_;
  fs::path folder_ = dir_ / "data";
  fs::path backups_ = dir_ / "backups";
};

// The first backup after a desk died inside a batch: its opening of the tables puts the
// batch back (and removes the dead journal), and the copy is the state before the batch.
TEST_F(BackupTest, AfterAKilledBatchCopiesTheStateBeforeIt) {
  const std::vector<int64_t> before = LiveBooks(folder_, tables::kKashidashi);
  const std::string mdx_before = ReadFile(folder_ / "貸出返却.MDX");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dbase::Table::SetBatchHoldLimit(0);  // written as it goes, as a long batch is
    std::unique_ptr<dbase::Table> t;
    dbase::OpenOptions o;
    if (!dbase::Table::Open(folder_ / "貸出返却.dbf", o, &t).ok() || !t->BeginBatch().ok()) _exit(1);
    for (uint32_t r = 1; r <= 20; ++r) (void)t->Delete(r);
    std::vector<Value> v(t->fields().size());
    v[t->FieldIndex("登録番号")] = Value::Integer(999);
    v[t->FieldIndex("利用者番号")] = Value::Integer(800002);
    uint32_t recno = 0;
    (void)t->Append(v, &recno);
    _exit(0);  // no commit, no destructor: as a kill
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(ReadFile(folder_ / "貸出返却.MDX"), mdx_before);  // the dead batch did write

  BackupResult result;
  KV_ASSERT_OK(Backup(folder_, backups_, "20250331170509", {}, &result));
  EXPECT_EQ(LiveBooks(result.made, tables::kKashidashi), before);
  auto copy = OpenTable(result.made, tables::kKashidashi, dbase::OpenMode::kReadOnly);
  EXPECT_EQ(copy->RecordCount(), 40u);
  dbase::MdxCheckReport report;
  KV_EXPECT_OK(copy->CheckIndex(&report));
  EXPECT_FALSE(fs::exists(result.made / ".kiravel-journal"));
}

// What goes into the copy: the library's files and folders, links as links; not the
// engine's journal folder or the temporary files of a pack or copy; a pipe is left out and
// named.
TEST_F(BackupTest, CopiesTheLibraryNotTheEnginesWorkingFiles) {
  const fs::path outside = dir_ / "outside";
  WriteFile(outside / "photo.jpg", "jpeg");
  struct Entry {
    const char* name;
    bool copied;
  };
  const std::vector<Entry> files = {
      {"extra/note.txt", true},
      {"~notes.txt", true},              // the user's own, not the engine's pattern
      {"old.tmp", true},
      {"~図書.dbf.0123456789ab.tmp", false},  // a pack's table in the making
      {"~図書.dbf.jnl.a1b2c3d4e5f6.tmp", false},
      {"図書.MDX.new", false},                // its index waiting for it
      {"図書.MDX.new.tmpAb12Cd", false},
      {".kiravel-journal/図書.dbf.0011223344556677.jnl", false},
  };
  for (const Entry& e : files) WriteFile(folder_ / e.name, std::string("bytes of ") + e.name);
  fs::create_symlink(outside / "photo.jpg", folder_ / "photo-link.jpg");
  fs::create_directory_symlink(outside, folder_ / "photos");
  fs::create_symlink("nowhere", folder_ / "dangling");
  ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);

  BackupResult result;
  KV_ASSERT_OK(Backup(folder_, backups_, "20250331170509", {}, &result));
  for (const Entry& e : files) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fs::exists(result.made / e.name), e.copied);
    if (e.copied) {
      EXPECT_EQ(ReadFile(result.made / e.name), ReadFile(folder_ / e.name));
    }
  }
  for (const char* link : {"photo-link.jpg", "photos", "dangling"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(fs::is_symlink(result.made / link));
    EXPECT_EQ(fs::read_symlink(result.made / link), fs::read_symlink(folder_ / link));
  }
  EXPECT_FALSE(fs::exists(result.made / "photos" / "photo.jpg") &&
               !fs::is_symlink(result.made / "photos"));
  std::sort(result.links.begin(), result.links.end());
  EXPECT_EQ(result.links, (std::vector<std::string>{"dangling", "photo-link.jpg", "photos"}));
  EXPECT_EQ(result.skipped, std::vector<std::string>{"pipe"});
  EXPECT_FALSE(fs::exists(result.made / "pipe"));
  for (const char* table : {"図書.dbf", "図書.MDX", "貸出返却.dbf", "Kiravel.ini"}) {
    EXPECT_EQ(ReadFile(result.made / table), ReadFile(folder_ / table)) << table;
  }
}

// The leftovers of killed backups in the backup folder go with the next backup; those of a
// backup running now (its lock file held) stay.
TEST_F(BackupTest, ClearsWhatKilledBackupsLeftNotWhatARunningOneHolds) {
  fs::create_directories(backups_);
  auto partial = [&](const char* stamp, bool with_lock) {
    const fs::path dir = backups_ / (std::string(stamp) + ".partial");
    WriteFile(dir / "図書.dbf", "half");
    if (with_lock) WriteFile(dir.string() + ".lock", "");
    return dir;
  };
  const fs::path dead = partial("20240101000000", true);
  const fs::path no_lock = partial("20240102000000", false);
  const fs::path running = partial("20240103000000", true);
  const fs::path lone_lock = backups_ / "20240104000000.partial.lock";  // killed after its rename
  WriteFile(lone_lock, "");
  const fs::path finished = backups_ / "20240105000000";
  WriteFile(finished / "図書.dbf", "whole");
  std::unique_ptr<dbase::io::File> held;
  KV_ASSERT_OK(dbase::io::File::Open(running.string() + ".lock", true, &held));
  bool got = false;
  KV_ASSERT_OK(held->TryLock(0, 0, dbase::io::LockKind::kWrite, &got));
  ASSERT_TRUE(got);

  KV_ASSERT_OK(Backup(folder_, backups_, "20250331170509"));
  struct Case {
    fs::path path;
    bool stays;
  };
  for (const Case& c : std::vector<Case>{{dead, false},
                                         {dead.string() + ".lock", false},
                                         {no_lock, false},
                                         {lone_lock, false},
                                         {running, true},
                                         {running.string() + ".lock", true},
                                         {finished, true},
                                         {backups_ / "20250331170509", true},
                                         {backups_ / "20250331170509.partial.lock", false}}) {
    EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
  }
  EXPECT_EQ(ReadFile(running / "図書.dbf"), "half");

  // A backup of the same name as the running one is refused, and leaves the running one be.
  const Status same = Backup(folder_, backups_, "20240103000000");
  EXPECT_TRUE(same.IsInvalidArgument()) << same.ToString();
  EXPECT_EQ(ReadFile(running / "図書.dbf"), "half");
  EXPECT_TRUE(fs::exists(running.string() + ".lock"));
}

// Runs `fn` in a child that may only read the data folder (as an unprivileged user where the
// tests run as root, since permissions do not stop root); returns its exit code.
int AsReader(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

void SetTree(const fs::path& folder, fs::perms dirs, fs::perms files) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    fs::permissions(e.path(), e.is_directory() ? dirs : files);
  }
  fs::permissions(folder, dirs);
}

TEST_F(BackupTest, WorksFromAFolderItMayOnlyRead) {
  const auto before = Snapshot(folder_);
  using P = fs::perms;
  const P rx = P::owner_read | P::owner_exec | P::group_read | P::group_exec | P::others_read |
               P::others_exec;
  const P r = P::owner_read | P::group_read | P::others_read;
  fs::permissions(dir_.path(), P::owner_all | P::group_exec | P::others_exec);
  SetTree(folder_, rx, r);
  fs::create_directories(backups_);
  fs::permissions(backups_, P::all);
  const int rc = AsReader([&] {
    // The folder really cannot be written by this process.
    if (access(folder_.c_str(), W_OK) == 0) return 2;
    const Status st = Backup(folder_, backups_, "20250331170509");
    if (!st.ok()) std::fprintf(stderr, "%s\n", st.ToString().c_str());
    return st.ok() ? 0 : 1;
  });
  SetTree(folder_, P::owner_all, P::owner_read | P::owner_write);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Snapshot(folder_), before);  // nothing made there
  EXPECT_EQ(Library(backups_ / "20250331170509"), Library(folder_));
}

// A desk died inside a batch, and the backup runs where it may only read the folder: it
// cannot put the batch back, so it copies nothing and says which table, in Japanese; never
// a copy of the half batch without the journal that could undo it.
TEST_F(BackupTest, FromAFolderItMayOnlyReadADeadBatchStopsTheBackupNamingTheTable) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dbase::Table::SetBatchHoldLimit(0);  // written as it goes, as a long batch is
    std::unique_ptr<dbase::Table> t;
    if (!dbase::Table::Open(folder_ / "貸出返却.dbf", {}, &t).ok() || !t->BeginBatch().ok()) _exit(1);
    for (uint32_t r = 1; r <= 20; ++r) (void)t->Delete(r);
    _exit(0);  // no commit, no destructor: as a kill
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  using P = fs::perms;
  const P rx = P::owner_read | P::owner_exec | P::group_read | P::group_exec | P::others_read |
               P::others_exec;
  fs::permissions(dir_.path(), P::owner_all | P::group_exec | P::others_exec);
  SetTree(folder_, rx, P::owner_read | P::group_read | P::others_read);
  fs::create_directories(backups_);
  fs::permissions(backups_, P::all);
  const int rc = AsReader([&] {
    if (access(folder_.c_str(), W_OK) == 0) return 2;
    const Status st = Backup(folder_, backups_, "20250331170509");
    if (st.ok()) return 1;
    if (st.message().find("「貸出返却.dbf」") == std::string::npos ||
        st.message().find("途中") == std::string::npos) {
      std::fprintf(stderr, "%s\n", st.ToString().c_str());
      return 3;
    }
    return 0;
  });
  SetTree(folder_, P::owner_all, P::owner_read | P::owner_write);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::is_empty(backups_));
  // Where it may write, the backup puts the batch back and copies the state before it.
  BackupResult result;
  KV_ASSERT_OK(Backup(folder_, backups_, "20250331170510", {}, &result));
  EXPECT_EQ(OpenTable(result.made, tables::kKashidashi, dbase::OpenMode::kReadOnly)->RecordCount(),
            40u);
  EXPECT_EQ(LiveBooks(result.made, tables::kKashidashi).size(), 40u);
}

// A write the system refuses (here a file larger than the process may write) is told in
// Japanese, as the engine says it, and leaves no partial copy.
TEST_F(BackupTest, ARefusedWriteIsToldInJapaneseAndLeavesNothing) {
  WriteFile(folder_ / "extra" / "big.bin", std::string(3 << 20, 'x'));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &lim);
    const Status st = Backup(folder_, backups_, "20250331170509");
    if (st.ok()) _exit(1);
    if (st.message().find("ファイルが大きすぎます") == std::string::npos) {
      std::fprintf(stderr, "%s\n", st.ToString().c_str());
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(backups_)) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A backup killed at a random moment leaves the data folder as it was; the next backup
// succeeds, holds the whole folder and clears what the killed one left.
TEST_F(BackupTest, KilledAtRandomMomentsTheFolderStaysAndTheNextBackupClears) {
  {
    std::vector<Loan> loans;
    for (int i = 41; i <= 20000; ++i) loans.push_back({i % 2 == 0, {2022, 5, 1 + i % 28}, i % 7 == 0, i});
    AddLoans(folder_, loans);
    std::string big(6 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 977);
    WriteFile(folder_ / "extra" / "big.bin", big);
  }
  const auto before = Snapshot(folder_);
  const std::vector<int64_t> live = LiveBooks(folder_, tables::kKashidashi);
  // How long a whole backup takes here, to spread the kills over it.
  const auto t0 = std::chrono::steady_clock::now();
  KV_ASSERT_OK(Backup(folder_, dir_ / "timing", "20250101000000"));
  const auto whole_us = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count());
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay(0, whole_us * 5 / 4);
  for (int round = 0; round < 12; ++round) {
    const int64_t us = delay(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(us) + " us");
    const std::string killed = "2025010100" + std::to_string(1000 + round);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)Backup(folder_, backups_, killed);
      pause();  // finished before the kill: wait for it
      _exit(0);
    }
    usleep(static_cast<useconds_t>(us));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // The data folder is as it was, and opens as the programs open it.
    ASSERT_EQ(Snapshot(folder_), before);
    for (const char* name : {tables::kZosho, tables::kKashidashi, tables::kRiyosha}) {
      auto t = OpenTable(folder_, name);
      dbase::MdxCheckReport report;
      SCOPED_TRACE(name);
      KV_EXPECT_OK(t->CheckIndex(&report));
    }
    EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), live);

    const std::string next = "2025010200" + std::to_string(1000 + round);
    BackupResult result;
    KV_ASSERT_OK(Backup(folder_, backups_, next, {}, &result));
    EXPECT_EQ(Library(result.made), Library(folder_));
    for (const auto& e : fs::directory_iterator(backups_)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
    // The killed one is either whole or gone.
    if (fs::exists(backups_ / killed)) {
      EXPECT_EQ(Library(backups_ / killed), Library(folder_));
    }
  }
}

}  // namespace
}  // namespace kv::maint
