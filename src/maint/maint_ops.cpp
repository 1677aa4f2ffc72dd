#include "maint/maint_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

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

std::string Errno(int e) { return std::strerror(e); }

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

// Small enough that a chunk just written is still in the processor's cache when it is read
// back and compared; large enough that the calls cost little beside the copying.
constexpr size_t kChunk = 1 << 18;

Status ReadAll(int fd, const fs::path& path, char* buf, size_t size, size_t* got) {
  size_t total = 0;
  while (total < size) {
    const ssize_t n = ::read(fd, buf + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("「" + Utf8(path) + "」を読めません: " + Errno(errno));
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
      return Status::IOError("「" + Utf8(path) + "」に書き込めません: " + Errno(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::OK();
}

// Copies the bytes of `in` to `out` a chunk at a time and reads every chunk of the copy
// back at once, comparing it with the source bytes still in `a`: the source is read once
// and the copy once, while the chunk is still in the processor's cache, rather than copying
// first and reading both whole files again afterwards.
Status CopyBytesChecked(int in, int out, const fs::path& from, const fs::path& to,
                        std::vector<char>& a, std::vector<char>& b) {
  off_t at = 0;
  for (;;) {
    size_t got = 0;
    KV_RETURN_IF_ERROR(ReadAll(in, from, a.data(), a.size(), &got));
    if (got == 0) return Status::OK();
    KV_RETURN_IF_ERROR(WriteAll(out, to, a.data(), got));
    size_t back = 0;
    while (back < got) {
      const ssize_t n = ::pread(out, b.data() + back, got - back, at + static_cast<off_t>(back));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::IOError("「" + Utf8(to) + "」を読み返せません: " + Errno(errno));
      }
      if (n == 0) break;
      back += static_cast<size_t>(n);
    }
    if (back != got || std::memcmp(a.data(), b.data(), got) != 0) {
      return Status::IOError("「" + Utf8(to) + "」のコピーが元のファイルと一致しません");
    }
    at += static_cast<off_t>(got);
  }
}

// Copies one file, checking the copy as it goes: it must hold exactly the source's bytes,
// read back from the copy itself. Permissions and the modification time go along, as a
// shell copy does.
Status CopyChecked(const fs::path& from, const fs::path& to, std::vector<char>& a,
                   std::vector<char>& b) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Status::IOError("「" + Utf8(from) + "」を開けません: " + Errno(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    return Status::IOError("「" + Utf8(from) + "」を調べられません: " + Errno(errno));
  }
  Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return Status::IOError("「" + Utf8(to) + "」を作れません: " + Errno(errno));
  KV_RETURN_IF_ERROR(CopyBytesChecked(in.get(), out.get(), from, to, a, b));
  // The whole source was read: a file that grew or shrank meanwhile shows up here.
  struct stat done {};
  if (::fstat(out.get(), &done) != 0 || done.st_size != st.st_size) {
    return Status::IOError("「" + Utf8(to) + "」のコピーが元のファイルと一致しません");
  }
  if (out.Close() != 0) {
    return Status::IOError("「" + Utf8(to) + "」に書き込めません: " + Errno(errno));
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

Status PackTableFile(const fs::path& folder, const std::string& table,
                     const dbase::OpenOptions& options) {
  dbase::OpenOptions o = options;
  o.mode = dbase::OpenMode::kExclusive;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(TableFile(folder, table), o, &t));
  return t->Pack();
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

Status Backup(const fs::path& data_folder, const fs::path& backup_folder, const std::string& stamp,
              const BackupProgress& progress, fs::path* made, const dbase::OpenOptions& options) {
  KV_RETURN_IF_ERROR(CheckBackupFolder(data_folder, backup_folder));
  std::error_code ec;
  if (!fs::is_directory(data_folder, ec)) {
    return Status::NotFound("データフォルダがありません: " + Utf8(data_folder));
  }
  const fs::path target = backup_folder / stamp;
  const fs::path partial = backup_folder / (stamp + ".partial");
  if (fs::exists(target, ec)) {
    return Status::InvalidArgument("同じ名前のバックアップがすでにあります: " + Utf8(target));
  }

  // What to copy, listed before anything is locked or written.
  std::vector<fs::path> dirs;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(data_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(data_folder);
    const fs::file_status s = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(s)) {
      dirs.push_back(rel);
    } else if (fs::is_regular_file(s)) {
      files.push_back(rel);
    } else {
      return Status::NotSupported("コピーできない種類のファイルがあります: " + Utf8(it->path()));
    }
  }
  if (ec) return Status::IOError("データフォルダを読めません: " + Utf8(data_folder) + ": " + ec.message());

  // No desk writes while the copy is made.
  dbase::OpenOptions o = options;
  o.mode = dbase::OpenMode::kShared;
  o.use_index = false;  // only the lock is wanted; a damaged index must not stop a backup
  std::vector<std::unique_ptr<dbase::Table>> held;
  for (const fs::path& rel : files) {
    if (rel.has_parent_path() || !IsTableFile(rel)) continue;
    std::unique_ptr<dbase::Table> t;
    Status st = dbase::Table::Open(data_folder / rel, o, &t);
    if (st.ok()) st = t->LockTable();
    if (!st.ok()) return st;
    held.push_back(std::move(t));
  }

  fs::create_directories(backup_folder, ec);
  if (ec) return Status::IOError("バックアップ先フォルダを作れません: " + Utf8(backup_folder) + ": " + ec.message());
  fs::remove_all(partial, ec);  // left by a backup that was cut short
  if (!fs::create_directory(partial, ec)) {
    return Status::IOError("バックアップ先にフォルダを作れません: " + Utf8(partial) +
                           (ec ? ": " + ec.message() : std::string()));
  }
  // Removes the partial folder unless the copy completes.
  struct Cleanup {
    fs::path dir;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{partial};

  for (const fs::path& rel : dirs) {
    if (!fs::create_directory(partial / rel, ec) && ec) {
      return Status::IOError("フォルダを作れません: " + Utf8(partial / rel) + ": " + ec.message());
    }
  }
  std::vector<char> a(kChunk), b(kChunk);
  for (const fs::path& rel : files) {
    if (progress) progress(Utf8(rel));
    KV_RETURN_IF_ERROR(CopyChecked(data_folder / rel, partial / rel, a, b));
  }
  fs::rename(partial, target, ec);
  if (ec) return Status::IOError("バックアップのフォルダ名を付けられません: " + Utf8(target) + ": " + ec.message());
  cleanup.keep = true;
  if (made) *made = target;
  return Status::OK();
}

}  // namespace kv::maint
