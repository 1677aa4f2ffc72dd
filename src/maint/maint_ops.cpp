#include "maint/maint_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "platform/dbase/file.h"
#include "platform/dbase/format.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/lock.h"
#include "platform/dbase/mdx_index.h"
#include "platform/dbase/table_file.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"

namespace kv::maint {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& p) { return p.string(); }

fs::path TableFile(const fs::path& folder, const std::string& table) {
  return dbase::TableFileIn(folder, table + ".dbf");
}

bool IsTableFile(const fs::path& p) { return dbase::HasExtension(p, ".dbf"); }

// Japanese, as the engine says it ("ディスクの空きがありません" for a full disk).
std::string Errno(const std::string& what, int e) { return dbase::io::ErrnoMessage(what, e); }

// An open file descriptor, closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports what close says (a delayed write error shows up here).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The buffer of a copy the system cannot make itself: large enough that the calls cost
// little beside the copying.
constexpr size_t kChunk = 1 << 20;

Status ReadAll(int fd, const fs::path& path, char* buf, size_t size, size_t* got) {
  size_t total = 0;
  while (total < size) {
    const ssize_t n = ::read(fd, buf + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError(Errno("「" + Utf8(path) + "」を読めません", errno));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *got = total;
  return Status::OK();
}

Status WriteAll(int fd, const fs::path& path, const char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError(Errno("「" + Utf8(path) + "」に書き込めません", errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::OK();
}

// Asks the system to start putting [at, at + n) of `fd` on the disk without waiting: the
// sync before the backup takes its name then finds little left to do.
void StartWriteback(int fd, off_t at, off_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, at, n, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)at, (void)n;
#endif
}

// Copies the bytes of `in` to `out`, in the system where it can (no trip through our
// memory, as a shell copy does), through `buf` where it cannot (another file system, an
// older system). Each piece is started on its way to the disk as soon as it is written.
Status CopyBytes(int in, int out, const fs::path& from, const fs::path& to, std::vector<char>& buf) {
  constexpr size_t kStep = size_t{8} << 20;
  off_t at = 0;
  bool in_system = true;
  for (;;) {
    size_t got = 0;
    if (in_system) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (at == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
                        err == EBADF)) {
          in_system = false;
          continue;
        }
        return Status::IOError(Errno("「" + Utf8(to) + "」にコピーできません", err));
      }
      got = static_cast<size_t>(n);
    } else {
      KV_RETURN_IF_ERROR(ReadAll(in, from, buf.data(), buf.size(), &got));
      if (got > 0) KV_RETURN_IF_ERROR(WriteAll(out, to, buf.data(), got));
    }
    if (got == 0) return Status::OK();
    StartWriteback(out, at, static_cast<off_t>(got));
    at += static_cast<off_t>(got);
  }
}

// Copies one file: the copy must end up as long as the source was when it was opened (a
// file that grew or shrank meanwhile fails). Permissions and the modification time go
// along, as a shell copy does. The copy's bytes are on their way to the disk; the caller
// syncs them. *gone: the source was removed before it could be opened (a file another
// program deleted meanwhile), and nothing was made.
Status CopyFile(const fs::path& from, const fs::path& to, std::vector<char>& buf, bool* gone) {
  *gone = false;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) {
      *gone = true;
      return Status::OK();
    }
    return Status::IOError(Errno("「" + Utf8(from) + "」を開けません", errno));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    return Status::IOError(Errno("「" + Utf8(from) + "」を調べられません", errno));
  }
  Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return Status::IOError(Errno("「" + Utf8(to) + "」を作れません", errno));
  KV_RETURN_IF_ERROR(CopyBytes(in.get(), out.get(), from, to, buf));
  // The whole source was read: a file that grew or shrank meanwhile shows up here.
  struct stat done {};
  if (::fstat(out.get(), &done) != 0 || done.st_size != st.st_size) {
    return Status::IOError("「" + Utf8(to) + "」のコピーが元のファイルと一致しません");
  }
  if (out.Close() != 0) {
    return Status::IOError(Errno("「" + Utf8(to) + "」に書き込めません", errno));
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  return Status::OK();
}

// Whether `inner` is `outer` or lies inside it, after resolving links and dots.
bool Within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the trailing separator of "dir/"
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

// --- Rebuild ---------------------------------------------------------------------------------

const std::vector<PackStep>& RebuildOrder() {
  static const std::vector<PackStep> order = {
      {kv::tables::kRiyosha, "利用者データ"},
      {kv::tables::kKashidashi, "貸出返却データ"},
      {kv::tables::kYoyaku, "予約データ"},
      {kv::tables::kZosho, "図書データ"},
  };
  return order;
}

namespace {

// The layout a table of the library is made with, which says its index tags; empty for a
// table that is not one of the four.
std::vector<dbase::FieldDef> LibraryLayout(const std::string& table) {
  if (table == kv::tables::kZosho) return kv::tables::ZoshoFields();
  if (table == kv::tables::kKashidashi) return kv::tables::KashidashiFields();
  if (table == kv::tables::kRiyosha) return kv::tables::RiyoshaFields();
  if (table == kv::tables::kYoyaku) return kv::tables::YoyakuFields();
  return {};
}

// Writes the index file of a library table that has none (lost, or never copied with it),
// with the tags its layout gives, from the records as they are. *made: whether one was
// written. The table is held exclusive by `t`.
Status MakeMissingIndex(dbase::Table* t, const std::string& table, bool* made) {
  *made = false;
  std::vector<dbase::MdxTagDef> tags;
  KV_RETURN_IF_ERROR(dbase::ProductionIndex::TagsFor(LibraryLayout(table), &tags));
  if (tags.empty()) return Status::OK();
  for (const dbase::MdxTagDef& tag : tags) {
    if (t->FieldIndex(tag.name) < 0) {
      return Status::InvalidArgument("「" + table + "」に索引を作るフィールド「" + tag.name +
                                     "」がないため、索引ファイルを作れません");
    }
  }
  const dbase::Table& view = *t;
  KV_RETURN_IF_ERROR(dbase::ProductionIndex::Build(
      dbase::ProductionIndex::PathFor(t->path()), tags, t->fields(), t->header().record_length,
      t->path().stem().string(), t->RecordCount(), t->header().index_generation,
      [&view](uint32_t recno) { return view.RawRecord(recno); }));
  *made = true;
  return Status::OK();
}

}  // namespace

Status PackTableFile(const fs::path& folder, const std::string& table, PackReport* report,
                     const dbase::OpenOptions& options, bool repair_cut_short) {
  if (report) *report = PackReport{};
  dbase::OpenOptions o = options;
  o.mode = dbase::OpenMode::kExclusive;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(TableFile(folder, table), o, &t));
  uint32_t promised = 0;
  const bool cut_short = t->cut_short(&promised);
  if (cut_short && !repair_cut_short) return Status::InvalidArgument(t->problem());
  const bool lagged = t->index_lags();
  // Held exclusive: no pack of this table runs anywhere else now.
  ClearPackLeftovers(folder, table);
  const uint32_t before = t->RecordCount();
  KV_RETURN_IF_ERROR(t->Pack());
  if (report) {
    report->kept = t->RecordCount();
    report->removed = before - std::min(before, report->kept);
    report->promised = cut_short ? promised : 0;
    report->index_lagged = lagged;
  }
  if (t->has_index()) return Status::OK();
  bool made = false;
  KV_RETURN_IF_ERROR(MakeMissingIndex(t.get(), table, &made));
  if (report) report->index_made = made;
  return Status::OK();
}

std::vector<TableState> LibraryTableStates(const fs::path& folder) {
  std::vector<TableState> out;
  for (const PackStep& step : RebuildOrder()) {
    std::unique_ptr<dbase::Table> t;
    if (!dbase::Table::Open(TableFile(folder, step.table), {dbase::OpenMode::kReadOnly}, &t)
             .ok()) {
      continue;
    }
    TableState s;
    s.table = step.table;
    s.problem = t->problem();
    s.cut_short = t->cut_short(&s.promised);
    s.present = t->RecordCount();
    out.push_back(std::move(s));
  }
  return out;
}

std::string TableProblemsText(const std::vector<TableState>& states) {
  std::string out;
  for (const TableState& s : states) {
    if (s.problem.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += s.problem;
  }
  return out;
}

// --- Deletion of returned loans ---------------------------------------------------------------

Date FirstDayAfterYear(int year) { return Date{year + 1, 4, 1}; }

namespace {

struct LoanFields {
  int returned = -1;
  int lent = -1;
};

Status FindLoanFields(const dbase::Table& t, LoanFields* f) {
  f->returned = t.FieldIndex("返却済");
  f->lent = t.FieldIndex("貸出日");
  if (f->returned < 0 || f->lent < 0) {
    return Status::NotFound("貸出返却に「返却済」または「貸出日」のフィールドがありません");
  }
  return Status::OK();
}

}  // namespace

Status LoanYearRange(const fs::path& folder, const Date& today, YearRange* range) {
  *range = YearRange{};
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(TableFile(folder, kv::tables::kKashidashi),
                                        {dbase::OpenMode::kReadOnly}, &t));
  LoanFields f;
  KV_RETURN_IF_ERROR(FindLoanFields(*t, &f));
  const dbase::FieldDef& lent = t->fields()[f.lent];
  std::optional<Date> earliest;
  bool any = false;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    const std::string_view raw = t->RawRecord(r);
    if (raw.empty()) return Status::IOError("貸出返却のレコードを読めません");
    if (raw[0] == '*') continue;
    any = true;
    Value v;
    if (!dbase::Table::DecodeField(lent, raw.substr(lent.offset, lent.length), &v).ok()) continue;
    if (v.kind() != Value::Kind::kDate) continue;
    if (!earliest || v.date() < *earliest) earliest = v.date();
  }
  range->has_loans = any;
  range->max = kv::settings::Nendo(today) - 1;
  // The school year of the earliest loan (a loan of February belongs to the year before),
  // so that its year can be chosen; without any dated loan only the latest year is offered.
  range->min = earliest ? kv::settings::Nendo(*earliest) : range->max;
  return Status::OK();
}

Status PurgeReturnedLoans(const fs::path& folder, int year, int* deleted,
                          const dbase::OpenOptions& options) {
  *deleted = 0;
  dbase::OpenOptions o = options;
  o.mode = dbase::OpenMode::kShared;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(TableFile(folder, kv::tables::kKashidashi), o, &t));
  LoanFields f;
  KV_RETURN_IF_ERROR(FindLoanFields(*t, &f));
  const dbase::FieldDef returned = t->fields()[f.returned];
  const dbase::FieldDef lent = t->fields()[f.lent];
  const Date before = FirstDayAfterYear(year);

  dbase::BatchGuard batch(t.get());
  KV_RETURN_IF_ERROR(batch.Begin());
  // Under the table lock: the records as every desk has written them.
  KV_RETURN_IF_ERROR(t->Refresh());
  std::vector<uint32_t> doomed;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    const std::string_view raw = t->RawRecord(r);
    if (raw.empty()) return Status::IOError("貸出返却のレコード " + std::to_string(r) + " を読めません");
    if (raw[0] == '*') continue;
    Value done;
    if (!dbase::Table::DecodeField(returned, raw.substr(returned.offset, returned.length), &done)
             .ok() ||
        done.kind() != Value::Kind::kLogical || !done.logical()) {
      continue;
    }
    Value day;
    if (!dbase::Table::DecodeField(lent, raw.substr(lent.offset, lent.length), &day).ok() ||
        day.kind() != Value::Kind::kDate || !(day.date() < before)) {
      continue;
    }
    doomed.push_back(r);
  }
  for (uint32_t r : doomed) KV_RETURN_IF_ERROR(t->Delete(r));
  KV_RETURN_IF_ERROR(batch.Commit());
  *deleted = static_cast<int>(doomed.size());
  return Status::OK();
}

// --- Backup ------------------------------------------------------------------------------------

std::string BackupStamp(const std::tm& local) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

Status CheckBackupFolder(const fs::path& data_folder, const fs::path& backup_folder) {
  if (backup_folder.empty()) return Status::InvalidArgument("バックアップ先フォルダを指定してください");
  if (!backup_folder.is_absolute()) {
    return Status::InvalidArgument("バックアップ先フォルダは「/」から始まる完全なパスで指定してください: " +
                                   Utf8(backup_folder));
  }
  std::error_code ec;
  if (fs::exists(backup_folder, ec) && !fs::is_directory(backup_folder, ec)) {
    return Status::InvalidArgument("バックアップ先はフォルダではありません: " + Utf8(backup_folder));
  }
  if (Within(backup_folder, data_folder)) {
    return Status::InvalidArgument(
        "データフォルダの中にはバックアップできません。別のフォルダを指定してください: " +
        Utf8(backup_folder));
  }
  return Status::OK();
}

namespace {

constexpr char kPartial[] = ".partial";

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool AllHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isxdigit(c) != 0;
  });
}

// The names the engine gives files while it writes a table or an index that replaces
// another: "~<name>.<12 hex>.tmp" for a table (a pack, a copy, a new table, a journal in
// the making), "<name>.MDX.new" for an index waiting for its table, and the "<index>.tmp"
// plus six characters of an index being written.
bool IsEngineTemp(const std::string& name) {
  if (name.size() > 19 && name[0] == '~' && EndsWith(name, ".tmp")) {
    const size_t dot = name.size() - 17;
    if (name[dot] == '.' && AllHex(std::string_view(name).substr(dot + 1, 12))) return true;
  }
  const std::string up = Upper(name);
  if (EndsWith(up, ".MDX.NEW")) return true;
  const size_t at = up.rfind(".MDX.");
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(up).substr(at + 5);
  return (rest.size() == 9 && rest.substr(0, 3) == "TMP") ||
         (rest.size() == 13 && rest.substr(0, 7) == "NEW.TMP");
}

// Japanese, as the engine says it ("ディスクの空きがありません" for a full disk).
std::string SysError(const std::string& what, const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? dbase::io::ErrnoMessage(what, ec.value())
             : what + ": " + ec.message();
}

// A table of the data folder held against writers for the length of the backup: a read lock
// on the range every writer's lock lies in (record, append, table), which needs only read
// access and lets other readers and other backups through.
struct HeldTable {
  std::unique_ptr<dbase::io::File> file;
};

Status HoldTable(const fs::path& path, const dbase::OpenOptions& options, HeldTable* out) {
  const std::string name = path.stem().string();
  dbase::OpenOptions o = options;
  o.mode = dbase::OpenMode::kReadOnly;
  o.use_index = false;  // only the lock is wanted; a damaged index must not stop a backup
  const dbase::LockRetry retry{options.lock_retries, options.lock_wait_ms};
  for (int attempt = 0;; ++attempt) {
    // Opening puts back a half-done change of a killed writer first (or refuses the table
    // where the folder cannot be written).
    {
      std::unique_ptr<dbase::Table> t;
      KV_RETURN_IF_ERROR(dbase::Table::Open(path, o, &t));
    }
    std::unique_ptr<dbase::io::File> f;
    KV_RETURN_IF_ERROR(dbase::io::File::Open(path, false, &f));
    KV_RETURN_IF_ERROR(dbase::LockWithRetry(
        f.get(), dbase::format::kLockFileStart + 1, dbase::format::kLockFileLength - 1,
        dbase::io::LockKind::kRead, retry,
        "「" + name + "」は他の利用者が使用中のため、バックアップできません。しばらくしてからやり直してください"));
    // A writer that died between the opening and the lock left its change half-done: let
    // the next opening put it back.
    dbase::Journal::Watch watch(path);
    bool needed = false;
    KV_RETURN_IF_ERROR(watch.NeedsRecovery({}, &needed));
    if (!needed) {
      out->file = std::move(f);
      return Status::OK();
    }
    if (attempt >= 3) {
      return Status::Locked("「" + name + "」の書き込みが途中で止まったままです。しばらくしてからやり直してください");
    }
  }
}

struct Listing {
  std::vector<fs::path> dirs, files, links;
  std::vector<std::string> skipped;
};

Status ListFolder(const fs::path& data_folder, Listing* out) {
  const fs::path journal = dbase::Journal::FolderFor(data_folder / "x").filename();
  std::error_code ec;
  fs::recursive_directory_iterator it(data_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(data_folder);
    const fs::file_status s = it->symlink_status(ec);
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(s)) {
      if (it->path().filename() == journal) {
        it.disable_recursion_pending();
        continue;
      }
      out->dirs.push_back(rel);
    } else if (fs::is_symlink(s)) {
      out->links.push_back(rel);
    } else if (fs::is_regular_file(s)) {
      if (!IsEngineTemp(name)) out->files.push_back(rel);
    } else {
      out->skipped.push_back(Utf8(rel));
    }
  }
  if (ec) return Status::IOError(SysError("データフォルダ「" + Utf8(data_folder) + "」を読めません", ec));
  return Status::OK();
}

Status SyncFile(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) {
    return Status::IOError(Errno("「" + Utf8(file) + "」をディスクに書き出せません", errno));
  }
  return Status::OK();
}

// The lock file of a backup under way, beside its partial folder: made and locked before
// the folder, removed only after the folder has its final name. A partial folder whose
// lock file nobody holds, or that has none, is one a killed backup left.
fs::path LockFileOf(const fs::path& partial) { return partial.string() + ".lock"; }

// Removes what backups killed half-way left in `backup_folder`: their partial folders and
// lock files. Never what a running backup (here or on another PC) holds.
void ClearDeadPartials(const fs::path& backup_folder) {
  std::error_code ec;
  std::vector<fs::path> partials, locks, temps;
  for (fs::directory_iterator it(backup_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EndsWith(name, kPartial) && it->is_directory(ec) && !it->is_symlink(ec)) {
      partials.push_back(it->path());
    } else if (EndsWith(name, std::string(kPartial) + ".lock")) {
      locks.push_back(it->path());
    } else if (name[0] == '~' && IsEngineTemp(name) && name.find(".partial.lock.") != std::string::npos) {
      temps.push_back(it->path());  // a lock file in the making
    }
  }
  // A lock file in the making is locked by its backup the moment after it is made, so one
  // nobody holds goes at once, young or not. Taken in that moment, the other backup's
  // rename fails and it says so: nothing of the library is lost. Before the lock files are
  // taken below: a backup killed as it gave its lock file its name leaves the two names on
  // one file, which our own lock on the lock file would keep.
  for (const fs::path& t : temps) {
    bool removed = false;
    dbase::io::RemoveIfLeftBehind(t, 0, &removed);
  }
  // Held while the folder goes, so that no backup of the same name can start meanwhile.
  std::vector<std::unique_ptr<dbase::io::File>> taken;
  auto dead = [&taken](const fs::path& lock) {
    std::unique_ptr<dbase::io::File> f;
    if (!dbase::io::File::Open(lock, true, &f).ok()) {
      std::error_code e;
      return !fs::exists(lock, e) && !e;
    }
    bool got = false;
    if (!f->TryLock(0, 0, dbase::io::LockKind::kWrite, &got).ok() || !got) return false;
    taken.push_back(std::move(f));
    return true;
  };
  for (const fs::path& dir : partials) {
    const fs::path lock = LockFileOf(dir);
    if (!dead(lock)) continue;
    fs::remove_all(dir, ec);
    if (!ec) fs::remove(lock, ec);
  }
  for (const fs::path& lock : locks) {
    if (!fs::exists(fs::path(lock).replace_extension(), ec) && dead(lock)) fs::remove(lock, ec);
  }
}

// Makes `partial` after its lock file, which *lock holds while the backup runs. The lock
// file is made under another name and locked before it gets its own, so that a lock file
// anyone can see is held while its backup lives.
Status MakePartial(const fs::path& partial, std::unique_ptr<dbase::io::File>* lock) {
  const fs::path lock_path = LockFileOf(partial);
  KV_RETURN_IF_ERROR(dbase::io::File::CreateTemp(lock_path, lock));
  bool got = false;
  Status st = (*lock)->TryLock(0, 0, dbase::io::LockKind::kWrite, &got);
  if (st.ok() && !got) st = Status::IOError("「" + Utf8(lock_path) + "」をロックできません");
  // Never over another's: a running backup of the same name keeps its own.
  if (st.ok()) {
    st = dbase::io::Publish((*lock)->path(), lock_path, false);
    if (!st.ok() && fs::exists(lock_path)) {
      st = Status::InvalidArgument("同じ名前のバックアップを作成中です: " + Utf8(partial));
    }
  }
  std::error_code ec;
  if (!st.ok()) {
    dbase::io::RemoveFile((*lock)->path());
    lock->reset();
    return st;
  }
  (*lock)->set_path(lock_path);
  if (!fs::create_directory(partial, ec)) {
    st = Status::IOError(SysError("バックアップ先にフォルダ「" + Utf8(partial) + "」を作れません", ec));
    if (!ec) st = Status::InvalidArgument("同じ名前のバックアップを作成中です: " + Utf8(partial));
    dbase::io::RemoveFile(lock_path);
    lock->reset();
    return st;
  }
  return Status::OK();
}

Status CopyLink(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(from, ec);
  if (ec) return Status::IOError(SysError("リンク「" + Utf8(from) + "」を読めません", ec));
  fs::create_symlink(target, to, ec);
  if (ec) return Status::IOError(SysError("リンク「" + Utf8(to) + "」を作れません", ec));
  return Status::OK();
}

}  // namespace

Status Backup(const fs::path& data_folder, const fs::path& backup_folder, const std::string& stamp,
              const BackupProgress& progress, BackupResult* result,
              const dbase::OpenOptions& options) {
  KV_RETURN_IF_ERROR(CheckBackupFolder(data_folder, backup_folder));
  std::error_code ec;
  if (!fs::is_directory(data_folder, ec)) {
    return Status::NotFound("データフォルダがありません: " + Utf8(data_folder));
  }
  const fs::path target = backup_folder / stamp;
  const fs::path partial = backup_folder / (stamp + kPartial);
  if (fs::exists(target, ec)) {
    return Status::InvalidArgument("同じ名前のバックアップがすでにあります: " + Utf8(target));
  }

  // No desk writes while the copy is made. The tables first, then the listing: opening a
  // table may put back and remove what a killed writer left.
  std::vector<HeldTable> held;
  {
    std::vector<fs::path> tables;
    for (fs::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (IsTableFile(it->path()) && it->is_regular_file(ec)) tables.push_back(it->path());
    }
    if (ec) return Status::IOError(SysError("データフォルダ「" + Utf8(data_folder) + "」を読めません", ec));
    std::sort(tables.begin(), tables.end());
    for (const fs::path& t : tables) {
      held.emplace_back();
      KV_RETURN_IF_ERROR(HoldTable(t, options, &held.back()));
    }
  }
  Listing list;
  KV_RETURN_IF_ERROR(ListFolder(data_folder, &list));

  fs::create_directories(backup_folder, ec);
  if (ec) return Status::IOError(SysError("バックアップ先フォルダ「" + Utf8(backup_folder) + "」を作れません", ec));
  ClearDeadPartials(backup_folder);
  std::unique_ptr<dbase::io::File> lock;
  KV_RETURN_IF_ERROR(MakePartial(partial, &lock));
  // Removes the partial folder, then its lock file, unless the copy completes.
  struct Cleanup {
    fs::path dir;
    bool armed = true;
    ~Cleanup() {
      if (!armed) return;
      std::error_code e;
      fs::remove_all(dir, e);
      fs::remove(LockFileOf(dir), e);
    }
  } cleanup{partial};

  for (const fs::path& rel : list.dirs) {
    if (!fs::create_directory(partial / rel, ec) && ec) {
      return Status::IOError(SysError("フォルダ「" + Utf8(partial / rel) + "」を作れません", ec));
    }
  }
  std::vector<char> buf(kChunk);
  std::vector<fs::path> copied;
  copied.reserve(list.files.size());
  for (const fs::path& rel : list.files) {
    if (progress) progress(Utf8(rel));
    bool gone = false;
    KV_RETURN_IF_ERROR(CopyFile(data_folder / rel, partial / rel, buf, &gone));
    if (!gone) copied.push_back(rel);
  }
  for (const fs::path& rel : list.links) {
    KV_RETURN_IF_ERROR(CopyLink(data_folder / rel, partial / rel));
  }
  // On the disk before the copy takes its name: the writes were started on their way as
  // they were made, so little is left to wait for.
  for (const fs::path& rel : copied) KV_RETURN_IF_ERROR(SyncFile(partial / rel));
  for (auto it = list.dirs.rbegin(); it != list.dirs.rend(); ++it) {
    KV_RETURN_IF_ERROR(dbase::io::SyncFolder(partial / *it));
  }
  KV_RETURN_IF_ERROR(dbase::io::SyncFolder(partial));
  fs::rename(partial, target, ec);
  if (ec) return Status::IOError(SysError("バックアップのフォルダ名「" + Utf8(target) + "」を付けられません", ec));
  cleanup.armed = false;
  fs::remove(LockFileOf(partial), ec);
  KV_RETURN_IF_ERROR(dbase::io::SyncFolder(backup_folder));
  if (result) {
    result->made = target;
    result->links.clear();
    for (const fs::path& rel : list.links) result->links.push_back(Utf8(rel));
    result->skipped = list.skipped;
  }
  return Status::OK();
}

// --- Leftovers of a killed rebuild ---------------------------------------------------------

void ClearPackLeftovers(const fs::path& folder, const std::string& table) {
  // The table's file may be named in capitals (図書.DBF): so are the pack's files beside it.
  const std::string dbf = Upper("~" + table + ".dbf.");
  const std::string mdx = Upper(table + ".MDX.");
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsEngineTemp(name)) continue;
    const std::string up = Upper(name);
    const bool ours = up.compare(0, dbf.size(), dbf) == 0 || up.compare(0, mdx.size(), mdx) == 0;
    if (ours) found.push_back(it->path());
  }
  for (const fs::path& p : found) {
    bool removed = false;
    dbase::io::RemoveIfLeftBehind(p, dbase::io::kLeftBehindIdleSeconds, &removed);
  }
}

}  // namespace kv::maint
