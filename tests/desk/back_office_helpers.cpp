#include "back_office_helpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/dbase/table.h"

namespace kv::backtest {

namespace fs = std::filesystem;

bool KillMidway(const std::function<void()>& work, int delay_us) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  if (pid < 0) return false;
  ::usleep(static_cast<useconds_t>(delay_us));
  const bool killed = ::kill(pid, SIGKILL) == 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return killed && WIFSIGNALED(status);
}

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
  if (ec || size < h.header_length + uintmax_t{t->RecordCount()} * h.record_length) return false;
  if (!t->has_index()) return true;
  dbase::MdxCheckReport report;
  return t->CheckIndex(&report).ok();
}

}  // namespace kv::backtest
