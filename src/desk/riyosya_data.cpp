#include "desk/riyosya_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "platform/config/atomic_file.h"
#include "platform/config/ini_file.h"
#include "platform/dbase/file.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"
#include "shared/core/settings_keys.h"

namespace kv::desk::riyosha {

namespace fs = std::filesystem;

namespace {

// Codes from here up are not pupils: staff, former pupils, others, 99 itself.
constexpr int64_t kFirstNonPupilCode = 71;
constexpr int64_t kUnassigned = 99;

int64_t AsWhole(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  if (v.kind() == Value::Kind::kReal) return static_cast<int64_t>(v.real());
  return 0;
}

}  // namespace

Status Renew(const fs::path& riyosha_dbf, int* count, const std::function<void(int)>& progress) {
  *count = 0;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(riyosha_dbf, dbase::OpenOptions{}, &t));
  return Renew(t.get(), count, progress);
}

namespace {

// ---------------------------------------------------------------------------------------
// The marker of a renewal whose year is not in the ini file yet
//
// `.kiravel-renewal.<random>` beside the table, text:
//   KVR1 <year>
//   <record number> <digest before> <digest after>      one line per reader changed
//   END
// Written under `<name>.part`, synced, then renamed: only a marker with its name is whole.
// Its writer holds a write lock (open-file-description lock, which follows the file through
// the rename) on its first byte while it lives.

constexpr char kMarkerPrefix[] = ".kiravel-renewal.";
constexpr char kPartSuffix[] = ".part";

// The digest of a reader's renewed fields as stored: 所属, HRNO and 旧HRNO, in that order.
uint64_t Digest(std::string_view code, std::string_view hrno, std::string_view old) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (std::string_view part : {code, hrno, old}) {
    for (unsigned char c : part) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xFF;  // keeps "ab"+"c" apart from "a"+"bc"
    h *= 1099511628211ull;
  }
  return h;
}

struct Change {
  uint64_t before = 0;
  uint64_t after = 0;
};

// What one renewal wrote, reader by reader.
using Changes = std::map<uint32_t, Change>;

bool TryLockWhole(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

Status MarkerError(const fs::path& p, const std::string& what, int err) {
  return Status::IOError("年度更新の記録「" + p.filename().string() + "」を" + what + "（" +
                         std::strerror(err) + "）");
}

// A marker this process writes, locked until it is removed or the process dies.
class Marker {
 public:
  ~Marker() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Write(const fs::path& folder, int year, const Changes& changes) {
    std::random_device rd;
    std::mt19937_64 rng((uint64_t{rd()} << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
    char name[64];
    std::snprintf(name, sizeof name, "%s%012llx", kMarkerPrefix,
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    path_ = folder / name;
    const fs::path part = folder / (std::string(name) + kPartSuffix);
    fd_ = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return MarkerError(part, "作れません", errno);
    if (!TryLockWhole(fd_)) return MarkerError(part, "ロックできません", errno);
    std::string text = "KVR1 " + std::to_string(year) + "\n";
    char line[80];
    for (const auto& [recno, c] : changes) {
      std::snprintf(line, sizeof line, "%u %016llx %016llx\n", recno,
                    static_cast<unsigned long long>(c.before),
                    static_cast<unsigned long long>(c.after));
      text += line;
    }
    text += "END\n";
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = errno;
        ::unlink(part.c_str());
        return MarkerError(part, "書けません", err);
      }
      done += static_cast<size_t>(n);
    }
    if (::fdatasync(fd_) != 0 || ::rename(part.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      ::unlink(part.c_str());
      return MarkerError(path_, "書けません", err);
    }
    return dbase::io::SyncFolder(folder);
  }

  void Remove() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    dbase::io::SyncFolder(path_.parent_path());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Reads a whole marker: its year and changes. False for a marker cut short.
bool ReadMarker(const std::string& text, int* year, Changes* changes) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "KVR1" || !(in >> *year)) return false;
  for (;;) {
    if (!(in >> word)) return false;
    if (word == "END") return true;
    uint32_t recno = 0;
    unsigned long long before = 0, after = 0;
    std::string b, a;
    if (!(in >> b >> a)) return false;
    if (std::sscanf(word.c_str(), "%u", &recno) != 1 || std::sscanf(b.c_str(), "%llx", &before) != 1 ||
        std::sscanf(a.c_str(), "%llx", &after) != 1) {
      return false;
    }
    (*changes)[recno] = Change{before, after};
  }
}

struct RenewedFields {
  int code = -1, hrno = -1, old = -1;
};

Status FieldsOf(const dbase::Table& t, RenewedFields* f) {
  f->code = t.FieldIndex("所属");
  f->hrno = t.FieldIndex("HRNO");
  f->old = t.FieldIndex("旧HRNO");
  if (f->code < 0 || f->hrno < 0 || f->old < 0) {
    return Status::NotFound(t.path().filename().string() + "に所属・HRNO・旧HRNOがありません");
  }
  return Status::OK();
}

// Whether the readers of `table` are in the renewed state a marker describes (see
// RenewForYear for the rule when they match neither).
Status Landed(const fs::path& table, const Changes& changes, bool* landed) {
  std::unique_ptr<dbase::Table> t;
  // Opening undoes the batch of a renewal that died before its commit.
  KV_RETURN_IF_ERROR(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t));
  RenewedFields f;
  KV_RETURN_IF_ERROR(FieldsOf(*t, &f));
  size_t as_before = 0, as_after = 0;
  for (const auto& [recno, c] : changes) {
    if (c.before == c.after || recno > t->RecordCount()) continue;
    dbase::Record rec;
    KV_RETURN_IF_ERROR(t->Read(recno, &rec));
    const uint64_t now = Digest(rec.Raw(f.code), rec.Raw(f.hrno), rec.Raw(f.old));
    if (now == c.before) ++as_before;
    if (now == c.after) ++as_after;
  }
  *landed = as_after >= as_before;
  return Status::OK();
}

Status RenewRun(dbase::Table* t, int* count, const std::function<void(int)>& progress,
                Changes* changes) {
  *count = 0;
  RenewedFields f;
  KV_RETURN_IF_ERROR(FieldsOf(*t, &f));
  const auto& fields = t->fields();
  int done = 0;
  std::string code_after, hrno_after, old_after;
  // Through the table in order: the engine reads, keeps and writes the records in runs.
  KV_RETURN_IF_ERROR(t->UpdateRun(
      1, t->RecordCount(),
      [&](const dbase::Record& rec, std::vector<std::pair<int, Value>>* edits) -> Status {
        if (rec.deleted()) return Status::OK();
        Value code, hrno;
        KV_RETURN_IF_ERROR(rec.Get(f.code, &code));
        KV_RETURN_IF_ERROR(rec.Get(f.hrno, &hrno));
        const Value old = hrno.kind() == Value::Kind::kText ? hrno : Value::Text("");
        edits->emplace_back(f.old, old);
        edits->emplace_back(f.hrno, Value::Null());
        const bool to_unassigned = AsWhole(code) < kFirstNonPupilCode;
        if (to_unassigned) edits->emplace_back(f.code, Value::Integer(kUnassigned));
        if (changes) {
          code_after.clear();
          hrno_after.clear();
          old_after.clear();
          if (to_unassigned) {
            KV_RETURN_IF_ERROR(
                dbase::Table::EncodeField(fields[f.code], Value::Integer(kUnassigned), &code_after));
          } else {
            code_after = rec.Raw(f.code);
          }
          KV_RETURN_IF_ERROR(dbase::Table::EncodeField(fields[f.hrno], Value::Null(), &hrno_after));
          KV_RETURN_IF_ERROR(dbase::Table::EncodeField(fields[f.old], old, &old_after));
          (*changes)[rec.recno()] =
              Change{Digest(rec.Raw(f.code), rec.Raw(f.hrno), rec.Raw(f.old)),
                     Digest(code_after, hrno_after, old_after)};
        }
        ++done;
        if (progress) progress(done);
        return Status::OK();
      }));
  *count = done;
  return Status::OK();
}

Status SaveYearNotLower(const fs::path& ini_file, int year) {
  if (LastRenewalYear(ini_file) >= year) return Status::OK();
  return SaveRenewalYear(ini_file, year);
}

}  // namespace

Status Renew(dbase::Table* t, int* count, const std::function<void(int)>& progress) {
  *count = 0;
  dbase::BatchGuard batch(t);
  KV_RETURN_IF_ERROR(batch.Begin());
  int done = 0;
  KV_RETURN_IF_ERROR(RenewRun(t, &done, progress, nullptr));
  KV_RETURN_IF_ERROR(batch.Commit());
  *count = done;
  return Status::OK();
}

Status RenewForYear(const fs::path& riyosha_dbf, const fs::path& ini_file, int year, int* count,
                    Status* year_saved, const std::function<void(int)>& progress) {
  *count = 0;
  *year_saved = Status::OK();
  KV_RETURN_IF_ERROR(FinishRenewalYear(riyosha_dbf, ini_file));
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(riyosha_dbf, dbase::OpenOptions{}, &t));
  dbase::BatchGuard batch(t.get());
  KV_RETURN_IF_ERROR(batch.Begin());
  int done = 0;
  Changes changes;
  KV_RETURN_IF_ERROR(RenewRun(t.get(), &done, progress, &changes));
  Marker marker;
  KV_RETURN_IF_ERROR(marker.Write(riyosha_dbf.parent_path(), year, changes));
  Status st = batch.Commit();
  if (!st.ok()) {
    marker.Remove();
    return st;
  }
  *count = done;
  *year_saved = SaveRenewalYear(ini_file, year);
  // Without the year in the ini file the marker stays, for the next FinishRenewalYear.
  if (year_saved->ok()) marker.Remove();
  return Status::OK();
}

Status FinishRenewalYear(const fs::path& riyosha_dbf, const fs::path& ini_file) {
  // A renewal killed while it wrote the year left the settings' temporary file.
  kv::config::RemoveDeadTemps(ini_file);
  const fs::path folder = riyosha_dbf.parent_path();
  std::error_code ec;
  std::vector<fs::path> markers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kMarkerPrefix, 0) == 0) markers.push_back(it->path());
  }
  for (const fs::path& p : markers) {
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // settled by another desk meanwhile
    if (!TryLockWhole(fd)) {  // its renewal is still running
      ::close(fd);
      continue;
    }
    const bool part = p.filename().string().size() > std::strlen(kPartSuffix) &&
                      p.filename().string().ends_with(kPartSuffix);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    int year = 0;
    Changes changes;
    Status st;
    // A marker never named, or cut short, was left before the readers' commit.
    if (!part && ReadMarker(text, &year, &changes)) {
      bool landed = false;
      st = Landed(riyosha_dbf, changes, &landed);
      if (st.ok() && landed) st = SaveYearNotLower(ini_file, year);
    }
    if (st.ok()) {
      ::unlink(p.c_str());
      dbase::io::SyncFolder(folder);
    }
    ::close(fd);
    KV_RETURN_IF_ERROR(st);
  }
  return Status::OK();
}

int LastRenewalYear(const fs::path& ini_file) {
  kv::config::IniFile ini(ini_file);
  return ini.ReadInteger(kv::settings::kSecKihon, kv::settings::kKeyLastRenewal, 0);
}

Status SaveRenewalYear(const fs::path& ini_file, int year) {
  kv::config::IniFile ini(ini_file);
  return ini.WriteInteger(kv::settings::kSecKihon, kv::settings::kKeyLastRenewal, year);
}

std::string ReaderNumberTaken(const std::string& number) {
  return "利用者番号 " + number + " はほかの利用者が使っています";
}

std::string ReaderNumberProblem(const fs::path& riyosha_dbf, int64_t number, uint32_t own_recno,
                                int64_t first_reader) {
  if (number < first_reader) {
    return "利用者番号 " + std::to_string(number) + " は図書の登録番号の範囲です。\n利用者番号は" +
           std::to_string(first_reader) + "以上にしてください";
  }
  std::unique_ptr<dbase::Table> t;
  if (!dbase::Table::Open(riyosha_dbf, {dbase::OpenMode::kReadOnly}, &t).ok()) return {};
  const int f = t->FieldIndex("利用者番号");
  if (f < 0) return {};
  std::vector<uint32_t> hits;
  if (!t->Seek(f, Value::Integer(number), &hits).ok()) return {};
  for (uint32_t r : hits) {
    if (r != own_recno) {
      return ReaderNumberTaken(std::to_string(number));
    }
  }
  return {};
}

}  // namespace kv::desk::riyosha
