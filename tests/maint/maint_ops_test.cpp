// The maintenance work on a data folder: the year range and the deletion of returned loans,
// the pack of the tables, the backup copy — and a kill in the middle of a pack or a
// deletion.
#include "maint/maint_ops.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "maint_test_util.h"
#include "platform/dbase/file.h"
#include "platform/dbase/format.h"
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

// Where a writer of the dBASE protocol locks a file it is writing.
constexpr uint64_t fmt_lock_start() { return dbase::format::kLockFileStart; }

class MaintOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeFolder(folder_); }
  test::TempDir dir_;
  fs::path folder_ = dir_ / "data";
};

// --- Year range --------------------------------------------------------------------------

TEST_F(MaintOpsTest, YearRangeFollowsTheSchoolYears) {
  struct Case {
    const char* what;
    std::vector<Loan> loans;
    Date today;
    bool has_loans;
    int min, max;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"the previous school year is the latest",
       {{true, {2020, 5, 1}}},
       {2025, 2, 10},
       true,
       2020,
       2023,
       false},
      {"from 1 April the year just ended can be chosen",
       {{true, {2020, 5, 1}}},
       {2025, 4, 2},
       true,
       2020,
       2024,
       false},
      {"a loan of February belongs to the school year before",
       {{true, {2021, 2, 15}}, {true, {2022, 6, 1}}},
       {2025, 2, 10},
       true,
       2020,
       2023,
       false},
      {"no loans at all", {}, {2025, 2, 10}, false, 2023, 2023, true},
      {"only deleted loans", {{true, {2020, 5, 1}, true}}, {2025, 2, 10}, false, 2023, 2023, true},
      {"every loan in the current school year",
       {{true, {2024, 5, 1}}},
       {2025, 2, 10},
       true,
       2024,
       2023,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    MakeFolder(d.path());
    AddLoans(d.path(), c.loans);
    YearRange r;
    KV_ASSERT_OK(LoanYearRange(d.path(), c.today, &r));
    EXPECT_EQ(r.has_loans, c.has_loans);
    EXPECT_EQ(r.min, c.min);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(r.empty(), c.empty);
  }
}

// --- Deletion ------------------------------------------------------------------------------

// For year 2023 the boundary is 2024-04-01: returned loans lent before it go, nothing else.
TEST_F(MaintOpsTest, DeletionMatrix) {
  struct Row {
    std::optional<bool> returned;
    Date lent;
    bool deleted;
    bool goes;
  };
  const std::vector<Row> rows = {
      {true, {2023, 4, 1}, false, true},    // first day of the year
      {true, {2024, 3, 31}, false, true},   // last day of the year
      {true, {2019, 9, 9}, false, true},    // an earlier year
      {true, {2024, 4, 1}, false, false},   // the next year's first day
      {false, {2020, 1, 1}, false, false},  // open loan
      {std::nullopt, {2020, 1, 1}, false, false},  // never set: open
      {true, {2020, 1, 1}, true, false},    // already deleted: not counted again
  };
  std::vector<Loan> loans;
  std::vector<int64_t> kept;
  int expect_deleted = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    loans.push_back({rows[i].returned, rows[i].lent, rows[i].deleted, static_cast<int64_t>(i + 1)});
    if (rows[i].goes) ++expect_deleted;
    if (!rows[i].goes && !rows[i].deleted) kept.push_back(static_cast<int64_t>(i + 1));
  }
  AddLoans(folder_, loans);
  int deleted = -1;
  KV_ASSERT_OK(PurgeReturnedLoans(folder_, 2023, &deleted));
  EXPECT_EQ(deleted, expect_deleted);
  EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), kept);

  // A second run finds nothing more.
  KV_ASSERT_OK(PurgeReturnedLoans(folder_, 2023, &deleted));
  EXPECT_EQ(deleted, 0);
}

TEST_F(MaintOpsTest, DeletionWaitsForNoDeskAndFailsWhole) {
  AddLoans(folder_, {{true, {2020, 5, 1}, false, 1}, {true, {2020, 6, 1}, false, 2}});
  // A desk in the middle of a bulk change holds the table lock.
  auto desk = OpenTable(folder_, tables::kKashidashi);
  KV_ASSERT_OK(desk->LockTable());
  dbase::OpenOptions quick;
  quick.lock_retries = 2;
  int deleted = -1;
  const Status st = PurgeReturnedLoans(folder_, 2023, &deleted, quick);
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), (std::vector<int64_t>{1, 2}));
}

// --- Pack ----------------------------------------------------------------------------------

TEST_F(MaintOpsTest, PackRemovesDeletedRecordsAndKeepsTheIndexTrue) {
  std::vector<Loan> loans;
  std::vector<int64_t> live;
  for (int i = 1; i <= 200; ++i) {
    const bool del = i % 10 == 0;
    loans.push_back({true, {2022, 5, 1}, del, i});
    if (!del) live.push_back(i);
  }
  AddLoans(folder_, loans);
  PackReport report1;
  KV_ASSERT_OK(PackTableFile(folder_, tables::kKashidashi, &report1));
  EXPECT_EQ(report1.kept, live.size());
  EXPECT_EQ(report1.removed, loans.size() - live.size());
  auto t = OpenTable(folder_, tables::kKashidashi);
  EXPECT_EQ(t->RecordCount(), live.size());
  dbase::MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
  t.reset();
  EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), live);
}

// A table cut short is packed only with the librarian's word for it: without, nothing is
// written and the refusal says why; with it, the table holds the records its file has.
TEST_F(MaintOpsTest, PackRepairsACutShortTableOnlyWhenAgreed) {
  std::vector<Loan> loans;
  for (int i = 1; i <= 20; ++i) loans.push_back({true, {2022, 5, 1}, i % 4 == 0, i});
  AddLoans(folder_, loans);
  const fs::path p = mainttest::TablePath(folder_, tables::kKashidashi);
  std::string bytes;
  {
    std::ifstream in(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t record = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
  bytes.resize(bytes.size() - 1 - 5 * record - record / 2);  // 5.5 records and the end mark
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const Status refused = PackTableFile(folder_, tables::kKashidashi);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("見出しでは20件ですが、ファイルにあるのは14件です"),
            std::string::npos)
      << refused.message();
  EXPECT_EQ(fs::file_size(p), bytes.size());

  PackReport report;
  KV_ASSERT_OK(PackTableFile(folder_, tables::kKashidashi, &report, {}, true));
  EXPECT_EQ(report.promised, 20u);
  EXPECT_EQ(report.kept + report.removed, 14u);
  auto t = OpenTable(folder_, tables::kKashidashi);
  EXPECT_EQ(t->problem(), "");
  EXPECT_EQ(t->header().record_count, report.kept);
  dbase::MdxCheckReport check;
  KV_EXPECT_OK(t->CheckIndex(&check));
}

TEST_F(MaintOpsTest, PackRefusedWhileAnotherProgramHasTheTable) {
  AddLoans(folder_, {{true, {2022, 5, 1}, true, 1}, {true, {2022, 5, 1}, false, 2}});
  const auto size_before = fs::file_size(mainttest::TablePath(folder_, tables::kKashidashi));
  auto desk = OpenTable(folder_, tables::kKashidashi);  // a desk has it open
  dbase::OpenOptions quick;
  quick.lock_retries = 2;
  const Status st = PackTableFile(folder_, tables::kKashidashi, nullptr, quick);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("貸出返却"), std::string::npos) << st.message();
  EXPECT_EQ(fs::file_size(mainttest::TablePath(folder_, tables::kKashidashi)), size_before);
  desk.reset();
  KV_EXPECT_OK(PackTableFile(folder_, tables::kKashidashi));
}

// A pack killed half-way leaves its temporary table (as large as the table) and index; the
// next pack of that table removes them — not those another program holds or has just
// written, and not another table's.
TEST_F(MaintOpsTest, PackClearsWhatAKilledPackOfTheTableLeft) {
  AddLoans(folder_, {{true, {2022, 5, 1}, true, 1}, {true, {2022, 5, 1}, false, 2}});
  struct Case {
    const char* name;
    bool old;
    bool held;
    bool goes;
  };
  const std::vector<Case> cases = {
      {"~貸出返却.dbf.0123456789ab.tmp", true, false, true},
      {"貸出返却.MDX.new", true, false, true},
      {"貸出返却.MDX.new.tmpAb12Cd", true, false, true},
      {"~貸出返却.dbf.aaaaaaaaaaaa.tmp", false, false, false},  // just written: a live writer's
      {"~貸出返却.dbf.bbbbbbbbbbbb.tmp", true, true, false},    // a program holds it
      {"~図書.dbf.cccccccccccc.tmp", true, false, false},      // another table's
      {"貸出返却.txt", true, false, false},                     // not the engine's
  };
  std::vector<std::unique_ptr<dbase::io::File>> holders;
  for (const Case& c : cases) {
    const fs::path p = folder_ / c.name;
    std::ofstream(p, std::ios::binary) << "leftover";
    if (c.old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (c.held) {
      holders.emplace_back();
      KV_ASSERT_OK(dbase::io::File::Open(p, true, &holders.back()));
      bool got = false;
      KV_ASSERT_OK(holders.back()->TryLock(fmt_lock_start(), 1, dbase::io::LockKind::kWrite, &got));
      ASSERT_TRUE(got);
    }
  }
  KV_ASSERT_OK(PackTableFile(folder_, tables::kKashidashi));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), !c.goes) << c.name;
  EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), (std::vector<int64_t>{2}));
}

// In a folder whose tables are named in capitals, a killed pack's files are named so too,
// and the next pack finds them all the same.
TEST_F(MaintOpsTest, PackClearsWhatAKilledPackLeftBesideATableNamedInCapitals) {
  AddLoans(folder_, {{true, {2022, 5, 1}, true, 1}, {true, {2022, 5, 1}, false, 2}});
  fs::rename(folder_ / "貸出返却.dbf", folder_ / "貸出返却.DBF");
  const fs::path left = folder_ / "~貸出返却.DBF.0123456789ab.tmp";
  std::ofstream(left, std::ios::binary) << "leftover";
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  KV_ASSERT_OK(PackTableFile(folder_, tables::kKashidashi));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), (std::vector<int64_t>{2}));
}

// A table whose index file was lost gets it back from the rebuild, with the tags of its
// layout, true to the records the pack kept; the table without an index stays without.
TEST_F(MaintOpsTest, RebuildMakesAMissingIndexFile) {
  AddLoans(folder_, {{true, {2022, 5, 1}, true, 7}, {true, {2022, 5, 1}, false, 8},
                     {false, {2022, 6, 1}, false, 9}});
  {
    auto books = OpenTable(folder_, tables::kZosho);
    for (int64_t n : {7, 8, 9}) {
      std::vector<Value> v(books->fields().size());
      v[tables::kTourokuBango] = Value::Integer(n);
      KV_ASSERT_OK(books->Append(v));
    }
  }
  for (const PackStep& step : RebuildOrder()) {
    SCOPED_TRACE(step.table);
    const fs::path mdx = folder_ / (std::string(step.table) + ".MDX");
    const bool had = fs::exists(mdx);
    fs::remove(mdx);
    PackReport report;
    KV_ASSERT_OK(PackTableFile(folder_, step.table, &report));
    EXPECT_EQ(report.index_made, had);
    EXPECT_EQ(fs::exists(mdx), had);
    auto t = OpenTable(folder_, step.table);
    EXPECT_EQ(t->has_index(), had);
    if (!had) continue;
    dbase::MdxCheckReport check;
    KV_EXPECT_OK(t->CheckIndex(&check));
    // Packed again with its index there: nothing to make.
    t.reset();
    KV_ASSERT_OK(PackTableFile(folder_, step.table, &report));
    EXPECT_FALSE(report.index_made);
  }
  // The unique rule of 図書 holds again.
  auto books = OpenTable(folder_, tables::kZosho);
  std::vector<Value> v(books->fields().size());
  v[tables::kTourokuBango] = Value::Integer(8);
  EXPECT_FALSE(books->Append(v).ok());
  auto loans = OpenTable(folder_, tables::kKashidashi);
  EXPECT_EQ(loans->RecordCount(), 2u);
}

TEST(RebuildOrderTest, ReadersFirstCatalogueLast) {
  std::vector<std::string> order;
  for (const PackStep& s : RebuildOrder()) order.push_back(std::string(s.table) + "/" + s.label);
  EXPECT_EQ(order, (std::vector<std::string>{"利用者/利用者データ", "貸出返却/貸出返却データ",
                                             "貸出予約/予約データ", "図書/図書データ"}));
}

// --- Kill in the middle --------------------------------------------------------------------

// Runs `work` in a child killed after `delay_us`; returns when the child is gone.
void KillDuring(const std::function<void()>& work, int64_t delay_us) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    _exit(0);
  }
  usleep(static_cast<useconds_t>(delay_us));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// How long `work` takes from the fork of a child that runs it to the child's end, as the
// kills run it; *ok is whether it said so (exit 0).
int64_t WholeRunUs(const std::function<bool()>& work, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  *ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Kills `work` `rounds` times at random moments from its start to half as long again as
// the `took` us a whole run took (a fork costs something before the work starts), each time
// on `folder` copied afresh from `base`; `check` looks at what the kill left and says
// whether it is the state before. Says under `label` how many kills saw each state.
void KillAtRandomMoments(const char* label, int64_t took, const fs::path& base,
                         const fs::path& folder, int rounds, const std::function<void()>& work,
                         const std::function<bool()>& check) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> anywhere(0, took * 3 / 2 + 2000);
  int saw_before = 0, saw_after = 0;
  for (int round = 0; round < rounds; ++round) {
    const int64_t delay = anywhere(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(delay) +
                 " us of " + std::to_string(took));
    fs::remove_all(folder);
    fs::copy(base, folder, fs::copy_options::recursive);
    KillDuring(work, delay);
    (check() ? saw_before : saw_after)++;
  }
  std::printf("%s kills over %lld us: %d before, %d after (seed %u)\n", label,
              static_cast<long long>(took), saw_before, saw_after, seed);
}

TEST_F(MaintOpsTest, KillDuringPackLeavesTheTableAsBeforeOrAfter) {
  std::vector<Loan> loans;
  std::vector<int64_t> live;
  for (int i = 1; i <= 20000; ++i) {
    const bool del = i % 10 == 0;
    loans.push_back({i % 2 == 0, {2022, 5, 1 + i % 28}, del, i});
    if (!del) live.push_back(i);
  }
  AddLoans(folder_, loans);
  const fs::path base = dir_ / "base";
  fs::copy(folder_, base, fs::copy_options::recursive);
  // The whole pack, its swap of table and index included, timed on a copy so that the
  // kills fall anywhere in it (and now and then after it).
  const fs::path whole = dir_ / "whole";
  fs::copy(base, whole, fs::copy_options::recursive);
  bool ok = false;
  const int64_t took =
      WholeRunUs([&] { return PackTableFile(whole, tables::kKashidashi).ok(); }, &ok);
  ASSERT_TRUE(ok);
  KillAtRandomMoments(
      "pack", took, base, folder_, 10,
      [&] { (void)PackTableFile(folder_, tables::kKashidashi); },
      [&] {
        auto t = OpenTable(folder_, tables::kKashidashi);
        const uint32_t count = t->RecordCount();
        EXPECT_TRUE(count == loans.size() || count == live.size()) << count;
        dbase::MdxCheckReport report;
        KV_EXPECT_OK(t->CheckIndex(&report));
        t.reset();
        EXPECT_EQ(LiveBooks(folder_, tables::kKashidashi), live);
        return count == loans.size();
      });
}

TEST_F(MaintOpsTest, KillDuringDeletionLeavesAllOrNothing) {
  std::vector<Loan> loans;
  std::vector<int64_t> all, after;
  for (int i = 1; i <= 20000; ++i) {
    const bool old = i % 3 != 0;  // two in three are returned loans of 2020
    loans.push_back({old, {old ? 2020 : 2024, 5, 1}, false, i});
    all.push_back(i);
    if (!old) after.push_back(i);
  }
  AddLoans(folder_, loans);
  const fs::path base = dir_ / "base";
  fs::copy(folder_, base, fs::copy_options::recursive);
  // The whole deletion timed on a copy, so that the kills fall anywhere in it.
  const fs::path whole = dir_ / "whole";
  fs::copy(base, whole, fs::copy_options::recursive);
  bool ok = false;
  const int64_t took = WholeRunUs(
      [&] {
        int n = 0;
        return PurgeReturnedLoans(whole, 2023, &n).ok();
      },
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(LiveBooks(whole, tables::kKashidashi), after);
  KillAtRandomMoments(
      "deletion", took, base, folder_, 10,
      [&] {
        int n = 0;
        (void)PurgeReturnedLoans(folder_, 2023, &n);
      },
      [&] {
        const std::vector<int64_t> now = LiveBooks(folder_, tables::kKashidashi);
        EXPECT_TRUE(now == all || now == after) << now.size() << " live records";
        return now == all;
      });
}

// --- Backup ----------------------------------------------------------------------------------

TEST(BackupStampTest, FourteenDigitsZeroFilled) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 31;
  t.tm_hour = 17;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(BackupStamp(t), "20250331170509");
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  EXPECT_EQ(BackupStamp(t), "20250101000000");
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(MaintOpsTest, BackupFolderRefusals) {
  fs::create_directories(folder_ / "sub");
  std::ofstream(dir_ / "a-file") << "x";
  fs::create_directory_symlink(folder_, dir_ / "link-to-data");
  struct Case {
    const char* what;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"empty", fs::path()},
      {"relative", fs::path("backup")},
      {"the data folder itself", folder_},
      {"the data folder with a final separator", folder_ / ""},
      {"inside the data folder", folder_ / "sub"},
      {"inside, not yet made", folder_ / "new" / "deeper"},
      {"inside, spelt with dots", dir_ / "other" / ".." / "data" / "sub"},
      {"inside, through a link", dir_ / "link-to-data" / "sub"},
      {"a file", dir_ / "a-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status st = Backup(folder_, c.target, "20250331170509");
    EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  }
  // Nothing was made anywhere.
  EXPECT_FALSE(fs::exists(folder_ / "sub" / "20250331170509"));
  EXPECT_FALSE(fs::exists(folder_ / "20250331170509"));
}

TEST_F(MaintOpsTest, BackupCopiesEverythingIntoTheDatedFolder) {
  AddLoans(folder_, {{true, {2022, 5, 1}, false, 1}});
  std::ofstream(folder_ / "Kiravel.ini") << "[基本設定]\r\n学校名=テスト\r\n";
  fs::create_directories(folder_ / "extra");
  std::ofstream(folder_ / "extra" / "note.txt") << "memo";
  {
    // Larger than the pieces the copy goes in, and no whole number of them; every byte
    // depends on its place, so a piece put at the wrong offset shows.
    std::string big(1'300'001, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919 + i / 4099) & 0xFF);
    std::ofstream(folder_ / "extra" / "big.bin", std::ios::binary) << big;
  }
  const fs::path backups = dir_ / "backups";  // made by the backup
  std::vector<std::string> seen;
  BackupResult result;
  KV_ASSERT_OK(Backup(folder_, backups, "20250331170509",
                      [&](const std::string& name) { seen.push_back(name); }, &result));
  const fs::path made = result.made;
  EXPECT_EQ(made, backups / "20250331170509");
  std::set<std::string> copied;
  for (auto it = fs::recursive_directory_iterator(folder_); it != fs::recursive_directory_iterator();
       ++it) {
    const auto& e = *it;
    const fs::path rel = e.path().lexically_relative(folder_);
    if (rel == ".kiravel-journal") {  // the engine's, not the library's
      it.disable_recursion_pending();
      continue;
    }
    ASSERT_TRUE(fs::exists(made / rel)) << rel;
    if (e.is_regular_file()) {
      copied.insert(rel.string());
      EXPECT_EQ(ReadFile(made / rel), ReadFile(e.path())) << rel;
    }
  }
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), copied);
  // Only the dated folder is there: no partial copy left.
  std::vector<fs::path> in_backups;
  for (const auto& e : fs::directory_iterator(backups)) in_backups.push_back(e.path().filename());
  EXPECT_EQ(in_backups, std::vector<fs::path>{"20250331170509"});

  // The same name again is refused, and the first copy stays.
  const Status again = Backup(folder_, backups, "20250331170509");
  EXPECT_TRUE(again.IsInvalidArgument()) << again.ToString();
  EXPECT_TRUE(fs::exists(made / "Kiravel.ini"));
}

TEST_F(MaintOpsTest, BackupRefusedWhileADeskHoldsATableLeavesNothing) {
  auto desk = OpenTable(folder_, tables::kZosho);
  KV_ASSERT_OK(desk->LockTable());
  dbase::OpenOptions quick;
  quick.lock_retries = 2;
  const fs::path backups = dir_ / "backups";
  const Status st = Backup(folder_, backups, "20250331170509", {}, nullptr, quick);
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  EXPECT_FALSE(fs::exists(backups / "20250331170509"));
  EXPECT_FALSE(fs::exists(backups / "20250331170509.partial"));
}

TEST_F(MaintOpsTest, BackupThatCannotBeWrittenFailsAndSaysSo) {
  // A backup folder under a file's name cannot be made, whoever runs the test.
  std::ofstream(dir_ / "a-file") << "x";
  const fs::path backups = dir_ / "a-file" / "backups";
  const Status st = Backup(folder_, backups, "20250331170509");
  EXPECT_TRUE(st.IsIOError()) << st.ToString();
  EXPECT_FALSE(fs::exists(backups));
}

}  // namespace
}  // namespace kv::maint
