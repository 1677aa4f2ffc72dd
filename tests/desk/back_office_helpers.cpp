/*
 * Runs a bulk change in a forked child and either times it to its end or kills it with SIGKILL at
 * a chosen moment, then judges the table files it leaves. KillAtRandomMoments ties these together.
 * For each kill it copies the base folder, picks a moment bounded by a run time measured earlier
 * with WholeRunUs, and kills the operation on the copy. It then hands the copy to the caller's
 * check, for which TableIsSound and UnsoundTable are the usual tools.
 */
#include "back_office_helpers.h"

#include <QtTest>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "platform/dbase/table.h"

namespace kv::backtest {

namespace fs = std::filesystem;

bool KillMidway(const std::function<void()>& work, int delay_us) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it never returns into the test runner's code or runs exit
  // handlers inherited from the parent.
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  // A failed fork reads the same as a run that was not killed.
  if (pid < 0) return false;
  ::usleep(static_cast<useconds_t>(delay_us));
  // kill also succeeds on a child that has already exited but is not yet reaped. Only WIFSIGNALED
  // tells a real kill from a finished run.
  const bool killed = ::kill(pid, SIGKILL) == 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return killed && WIFSIGNALED(status);
}

int64_t WholeRunUs(const std::function<bool()>& work) {
  // The clock starts before the fork, so the time includes the fork's cost, as KillMidway's delay
  // does.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // The exit code is 0 only when work() returns true, and any other end gives -1 below.
  if (pid == 0) ::_exit(work() ? 0 : 1);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

void KillAtRandomMoments(const char* label, const fs::path& base, int kills,
                         const std::vector<int64_t>& took_us,
                         const std::function<void(const Kill&)>& operation,
                         const std::function<void(const Kill&, bool* before)>& check) {
  // The seed is logged at the end with the counts, and each kill's message carries it.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int saw_before = 0, saw_after = 0;
  for (int i = 0; i < kills; ++i) {
    Kill kill;
    kill.folder = base.parent_path() / ("kill" + std::to_string(i));
    // The ways are taken in turn: with two ways, kills 0, 2, 4 use way 0.
    kill.way = i % static_cast<int>(took_us.size());
    CopyFolder(base, kill.folder);
    // Past the whole run now and then too (a fork costs something before the work starts).
    std::uniform_int_distribution<int64_t> moment(0, took_us[kill.way] * 3 / 2 + 2000);
    // With took_us[way] = 10000, the moment falls anywhere from 0 to 17000 microseconds.
    const int64_t at = moment(rng);
    kill.where = QStringLiteral("seed %1, kill %2 at %3 us").arg(seed).arg(i).arg(at);
    KillMidway([&] { operation(kill); }, static_cast<int>(at));
    bool before = false;
    check(kill, &before);
    // The copy of the failing kill is left on disk, since remove_all below is skipped.
    if (QTest::currentTestFailed()) return;
    (before ? saw_before : saw_after)++;
    fs::remove_all(kill.folder);
  }
  std::string over;
  // The measured times are joined as, for example, "1200 / 3400".
  for (const int64_t took : took_us) over += (over.empty() ? "" : " / ") + std::to_string(took);
  qInfo("%s kills over %s us: %d before, %d after (seed %u)", label, over.c_str(), saw_before,
        saw_after, seed);
}

// Only regular files directly in `from` are copied, so subfolders are skipped and files already in
// `to` are replaced.
void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.is_regular_file()) {
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
}

bool TableIsSound(const fs::path& table) {
  std::unique_ptr<dbase::Table> t;
  if (!dbase::Table::Open(table, dbase::OpenOptions{}, &t).ok()) return false;
  // Neither cut short nor with an index of another state than its records'.
  if (!t->problem().empty()) return false;
  const dbase::Header& h = t->header();
  std::error_code ec;
  const uintmax_t size = fs::file_size(table, ec);
  // The file must hold at least the header plus every record. With a header of 97 bytes and 3
  // records of 50, it needs 247 bytes; a longer file passes.
  if (ec || size < h.header_length + uintmax_t{t->RecordCount()} * h.record_length) return false;
  if (!t->has_index()) return true;
  dbase::MdxCheckReport report;
  // Only the status counts here; the report's contents are not looked at.
  return t->CheckIndex(&report).ok();
}

QString UnsoundTable(const fs::path& folder, std::initializer_list<const char*> tables) {
  for (const char* table : tables) {
    // Tables are checked in the given order, and the first that fails is named.
    if (!TableIsSound(folder / (std::string(table) + ".dbf"))) return QString::fromUtf8(table);
  }
  return QString();
}

}  // namespace kv::backtest
