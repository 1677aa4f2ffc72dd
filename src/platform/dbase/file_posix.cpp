// POSIX (Linux) implementation of file.h.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/huge_alloc.h"
#include "platform/dbase/file.h"

namespace kv::dbase::io {
namespace {

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }

FileStamp FromStat(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

Status ErrnoStatus(const std::string& what, int err) {
  if (err == ENOENT) return Status::NotFound(ErrnoMessage(what, err));
  return Status::IOError(ErrnoMessage(what, err));
}

// Asks the system to start putting [offset, offset + n) of the file on the disk (n = 0: to
// its end) without waiting for it: only a request, the sync at a commit is what makes it
// durable, and finds little left to do after it.
void StartWriteback(int fd, uint64_t offset, size_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)n;
#endif
}

// Writes `pieces` one after another from `offset`, in one call unless the system writes
// short (a full disk), which is then reported.
Status PWrite(int fd, const std::filesystem::path& path, uint64_t offset,
              std::vector<struct iovec> pieces) {
  size_t total = 0;
  for (const auto& p : pieces) total += p.iov_len;
  size_t done = 0, first = 0;
  while (done < total) {
    ssize_t r = ::pwritev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first),
                          static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return ErrnoStatus("「" + Name(path) + "」に書き込めません", err);
    }
    if (r == 0) return Status::IOError("「" + Name(path) + "」に書き込めません");
    done += static_cast<size_t>(r);
    // Go on from where a short write stopped.
    for (size_t left = static_cast<size_t>(r); left > 0;) {
      const size_t take = std::min(left, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + take;
      pieces[first].iov_len -= take;
      left -= take;
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  return Status::OK();
}

// Up to `n` bytes at `offset`; *got is short only at the end of the file.
Status PRead(int fd, const std::filesystem::path& path, uint64_t offset, char* buf, size_t n,
             size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return ErrnoStatus("「" + Name(path) + "」を読めません", err);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return Status::OK();
}

}  // namespace

std::string ErrnoMessage(const std::string& what, int err) {
  const char* text;
  switch (err) {
    case ENOENT:
      text = "ファイルまたはフォルダーがありません";
      break;
    case EACCES:
    case EPERM:
      text = "アクセスが許可されていません";
      break;
    case EROFS:
      text = "読み取り専用の場所です";
      break;
    case ENOSPC:
      text = "ディスクの空きがありません";
      break;
    case EFBIG:
      text = "ファイルが大きすぎます";
      break;
    case EEXIST:
      text = "同じ名前のファイルが既にあります";
      break;
    case EIO:
      text = "入出力エラーです";
      break;
    default:
      text = nullptr;
  }
  std::string msg = what + ": ";
  if (text) {
    msg += text;
  } else {
    msg += std::strerror(err);
  }
  msg += " (errno " + std::to_string(err) + ")";
  return msg;
}

Status File::Open(const std::filesystem::path& path, bool writable, std::unique_ptr<File>* out) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return ErrnoStatus("表「" + Name(path) + "」を開けません", err);
  }
  out->reset(new File(fd, path));
  return Status::OK();
}

Status File::CreateTemp(const std::filesystem::path& beside, std::unique_ptr<File>* out) {
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<uint64_t>(::getpid()));
  std::filesystem::path dir = beside.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    std::filesystem::path p = dir / ("~" + Name(beside) + suffix);
    // 0666 lets the umask give new tables the same permissions as any other new file.
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->reset(new File(fd, p));
      return Status::OK();
    }
    int err = errno;
    if (err != EEXIST) {
      return ErrnoStatus("一時ファイルを「" + dir.string() + "」に作れません", err);
    }
  }
  return Status::IOError("一時ファイルの名前を決められません: " + dir.string());
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) const {
  if (behind_.on()) return behind_.Read(offset, buf, n, got);
  return ReadFile(offset, buf, n, got);
}

Status File::ReadFile(uint64_t offset, char* buf, size_t n, size_t* got) const {
  return PRead(fd_, path_, offset, buf, n, got);
}

Status File::WriteAt(uint64_t offset, std::string_view data) {
  if (behind_.on()) return behind_.Write(offset, data);
  return WriteFile(offset, data);
}

Status File::WriteThrough(uint64_t offset, std::string_view data) {
  return WriteFile(offset, data);
}

Status File::WriteFile(uint64_t offset, std::string_view data) {
  if (data.empty()) return Status::OK();
  return PWrite(fd_, path_, offset, {{const_cast<char*>(data.data()), data.size()}});
}

namespace {
std::atomic<SyncHook> sync_hook{nullptr};
void Synced(const std::filesystem::path& p) {
  if (SyncHook hook = sync_hook.load(std::memory_order_relaxed)) hook(p);
}
}  // namespace

void SetSyncHookForTest(SyncHook hook) { sync_hook.store(hook); }

Status SyncFolder(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return ErrnoStatus("フォルダ「" + dir.string() + "」を開けません", err);
  }
  // Some file systems (network shares) cannot sync a folder: their renames are as safe as
  // they get without it.
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  Synced(dir);
  if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EBADF) {
    return ErrnoStatus("フォルダ「" + dir.string() + "」をディスクに書き出せません", err);
  }
  return Status::OK();
}

Status File::Sync() {
  Synced(path_);
  if (::fsync(fd_) != 0) {
    int err = errno;
    return ErrnoStatus("「" + Name(path_) + "」をディスクに書き出せません", err);
  }
  return Status::OK();
}

Status File::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    int err = errno;
    return ErrnoStatus("「" + Name(path_) + "」を切り詰められません", err);
  }
  return Status::OK();
}

Status File::Stat(FileStamp* out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    return ErrnoStatus("「" + Name(path_) + "」の情報を得られません", err);
  }
  *out = FromStat(st);
  if (behind_.on()) out->size = std::max(out->size, behind_.size());
  return Status::OK();
}

Status File::TryLock(uint64_t start, uint64_t length, LockKind kind, bool* acquired) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = kind == LockKind::kWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) {
      *acquired = true;
      return Status::OK();
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) {
      *acquired = false;
      return Status::OK();
    }
    *acquired = false;
    return ErrnoStatus("「" + Name(path_) + "」をロックできません", err);
  }
}

Status File::Unlock(uint64_t start, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    return ErrnoStatus("「" + Name(path_) + "」のロックを外せません", err);
  }
  return Status::OK();
}

// --- WriteBehind ------------------------------------------------------------------------

WriteBehind::~WriteBehind() = default;

Status WriteBehind::Start(bool past_end_through) {
  if (on_) return Status::OK();
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    return ErrnoStatus("「" + Name(path_) + "」の情報を得られません", err);
  }
  size_ = static_cast<uint64_t>(st.st_size);
  start_size_ = size_;
  wrote_held_ = false;
  through_ = past_end_through;
  extents_.clear();
  held_ = 0;
  has_tail_ = false;
  on_ = true;
  return Status::OK();
}

Status WriteBehind::Stop() {
  if (!on_) return Status::OK();
  KV_RETURN_IF_ERROR(Flush());
  std::string().swap(spare_);
  std::string().swap(tail_spare_);
  std::string().swap(join_);
  on_ = false;
  return Status::OK();
}

void WriteBehind::Drop() {
  extents_.clear();
  held_ = 0;
  has_tail_ = false;
  std::string().swap(spare_);
  std::string().swap(tail_spare_);
  std::string().swap(join_);
  on_ = false;
}

Status WriteBehind::ReadFile(uint64_t offset, char* buf, size_t n, size_t* got) const {
  return PRead(fd_, path_, offset, buf, n, got);
}

// Room for a run of records before it is first touched, in huge pages where the system
// offers them: a page fault costs some ten microseconds on a virtual machine, and a run of
// appends would fault on every 4 KB page of it.
void WriteBehind::ReserveRun(std::string* s) {
  constexpr size_t kRun = size_t{6} << 20;
  s->reserve(kRun);
  AdviseHugePages(s->data(), kRun);
}

bool WriteBehind::Holds(uint64_t offset, size_t n) const {
  if (!on_ || extents_.empty() || n == 0) return false;
  auto it = extents_.upper_bound(offset);  // first extent starting after offset
  if (it != extents_.end() && it->first < offset + n) return true;
  if (it == extents_.begin()) return false;
  --it;
  return it->first + it->second.size() > offset;
}

Status WriteBehind::Read(uint64_t offset, char* buf, size_t n, size_t* got) const {
  *got = 0;
  if (offset >= size_) return Status::OK();
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  const uint64_t end = offset + n;
  // The extent that may cover the start, then the ones that begin inside the range.
  auto it = extents_.upper_bound(offset);
  if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.size() > offset) {
    --it;
  }
  uint64_t at = offset;
  while (at < end) {
    if (it != extents_.end() && it->first <= at) {
      const uint64_t e_end = it->first + it->second.size();
      const size_t take = static_cast<size_t>(std::min(end, e_end) - at);
      std::memcpy(buf + (at - offset), it->second.data() + (at - it->first), take);
      at += take;
      ++it;
      continue;
    }
    // The file's bytes up to the next extent; past the file's end (a held write grew it
    // beyond a gap), zeros.
    const uint64_t stop = it != extents_.end() ? std::min(end, it->first) : end;
    const size_t take = static_cast<size_t>(stop - at);
    size_t read = 0;
    KV_RETURN_IF_ERROR(ReadFile(at, buf + (at - offset), take, &read));
    if (read < take) std::memset(buf + (at - offset) + read, 0, take - read);
    at = stop;
  }
  *got = n;
  return Status::OK();
}

Status WriteBehind::Write(uint64_t offset, std::string_view data) {
  if (data.empty()) return Status::OK();
  uint64_t end = offset + data.size();
  size_ = std::max(size_, end);
  if (through_ && end > start_size_) {
    const uint64_t cut = std::max(offset, start_size_);
    KV_RETURN_IF_ERROR(WriteTail(cut, data.substr(static_cast<size_t>(cut - offset))));
    if (cut == offset) return Status::OK();
    data = data.substr(0, static_cast<size_t>(cut - offset));
    end = cut;
  }
  // The extent this write joins: one that begins before it and reaches it, grown in place
  // (an append after a run of appends copies nothing but itself); or a new one.
  auto it = extents_.upper_bound(offset);
  std::map<uint64_t, std::string>::iterator base;
  if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.size() >= offset) {
    base = std::prev(it);
  } else {
    std::string fresh;
    if (data.size() >= 512) {  // a record, likely the first of a run
      if (spare_.capacity() == 0) ReserveRun(&spare_);
      fresh.swap(spare_);
    }
    fresh.clear();
    base = extents_.emplace_hint(it, offset, std::move(fresh));
  }
  // Later extents that the write reaches (or touches) become part of it; the tail run
  // (past start_size_, which this write ends at the latest) stays apart.
  uint64_t last = std::max<uint64_t>(end, base->first + base->second.size());
  auto next = std::next(base);
  auto stop = next;
  while (stop != extents_.end() && stop->first <= end &&
         !(has_tail_ && stop->first == tail_at_)) {
    last = std::max<uint64_t>(last, stop->first + stop->second.size());
    ++stop;
  }
  std::string& bytes = base->second;
  const size_t old = bytes.size();
  if (next == stop && end >= base->first + old) {
    // The usual case: the write runs to or past the extent's end and reaches no later one;
    // it replaces the extent's bytes from `offset` on, with no filling first.
    bytes.resize(static_cast<size_t>(offset - base->first));
    bytes.append(data);
    held_ += bytes.size() - old;
    return Status::OK();
  }
  if (last - base->first > old) bytes.resize(static_cast<size_t>(last - base->first));
  held_ += bytes.size() - old;
  for (auto e = next; e != stop; ++e) {
    std::memcpy(bytes.data() + (e->first - base->first), e->second.data(), e->second.size());
    held_ -= e->second.size();
  }
  extents_.erase(next, stop);
  std::memcpy(bytes.data() + (offset - base->first), data.data(), data.size());
  return Status::OK();
}

Status WriteBehind::WriteTail(uint64_t offset, std::string_view data) {
  constexpr size_t kTailRun = size_t{1} << 20;
  if (has_tail_) {
    std::string& tail = extents_.find(tail_at_)->second;
    if (offset >= tail_at_ && offset <= tail_at_ + tail.size()) {
      const size_t at = static_cast<size_t>(offset - tail_at_);
      if (at + data.size() > tail.size()) {
        tail.resize(at);  // what follows `at` is all overwritten: no filling first
        tail.append(data);
      } else {
        std::memcpy(tail.data() + at, data.data(), data.size());
      }
      return tail.size() >= kTailRun ? FlushTail() : Status::OK();
    }
    KV_RETURN_IF_ERROR(FlushTail());
  }
  if (data.size() >= kTailRun) {
    return PWrite(fd_, path_, offset, {{const_cast<char*>(data.data()), data.size()}});
  }
  if (tail_spare_.capacity() < kTailRun) tail_spare_.reserve(kTailRun + (size_t{64} << 10));
  tail_spare_.assign(data);
  extents_.emplace(offset, std::move(tail_spare_));
  tail_spare_ = std::string();
  tail_at_ = offset;
  has_tail_ = true;
  return Status::OK();
}

Status WriteBehind::FlushTail() {
  if (!has_tail_) return Status::OK();
  auto it = extents_.find(tail_at_);
  std::string& tail = it->second;
  KV_RETURN_IF_ERROR(PWrite(fd_, path_, tail_at_, {{tail.data(), tail.size()}}));
  StartWriteback(fd_, tail_at_, tail.size());
  tail_spare_.swap(tail);
  tail_spare_.clear();
  extents_.erase(it);
  has_tail_ = false;
  return Status::OK();
}

Status WriteBehind::Flush() {
  KV_RETURN_IF_ERROR(FlushTail());
  if (!extents_.empty()) wrote_held_ = true;
  // Adjacent extents in one call (up to the system's limit of pieces). Extents a few bytes
  // apart (the delete flags of a run of records, index blocks side by side) go as one span
  // with the file's own bytes between them, read first: one read and one write instead of
  // a system call per extent. The batch holds the lock every writer of the file takes, so
  // the bytes between are rewritten as they are.
  constexpr uint64_t kJoinGap = 4096;
  constexpr uint64_t kJoinSpan = uint64_t{1} << 20;
  std::vector<struct iovec> pieces;
  auto it = extents_.begin();
  while (it != extents_.end()) {
    const uint64_t first = it->first;
    uint64_t next = first;
    bool gaps = false;
    auto stop = it;
    for (size_t n = 0; stop != extents_.end() && n < 512; ++n) {
      const uint64_t gap = stop->first - next;
      const uint64_t end = stop->first + stop->second.size();
      const bool adjacent = gap == 0 && !gaps;
      if (stop != it && !adjacent && (gap > kJoinGap || end - first > kJoinSpan)) break;
      gaps = gaps || gap > 0;
      next = end;
      ++stop;
    }
    if (!gaps) {
      pieces.clear();
      for (; it != stop; ++it) pieces.push_back({it->second.data(), it->second.size()});
      KV_RETURN_IF_ERROR(PWrite(fd_, path_, first, pieces));
      continue;
    }
    const size_t span = static_cast<size_t>(next - first);
    join_.resize(span);
    size_t read = 0;
    KV_RETURN_IF_ERROR(ReadFile(first, join_.data(), span, &read));
    if (read < span) std::memset(join_.data() + read, 0, span - read);  // past the end: zeros
    for (; it != stop; ++it) {
      std::memcpy(join_.data() + (it->first - first), it->second.data(), it->second.size());
    }
    KV_RETURN_IF_ERROR(PWrite(fd_, path_, first, {{join_.data(), span}}));
  }
  // Written out before the end of a long batch: on their way to the disk from now on.
  if (!extents_.empty()) StartWriteback(fd_, 0, 0);
  for (auto& [at, bytes] : extents_) {
    if (bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
  }
  extents_.clear();
  held_ = 0;
  return Status::OK();
}

Mapping::~Mapping() { Unmap(); }

Status Mapping::Map(const File& file, uint64_t length) {
  Unmap();
  if (length == 0) return Status::OK();
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.fd(), 0);
  if (p == MAP_FAILED) {
    int err = errno;
    return ErrnoStatus("「" + Name(file.path()) + "」をメモリーに割り当てられません", err);
  }
  // Scans read front to back; let the kernel read ahead generously.
  ::madvise(p, length, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(p);
  length_ = length;
  return Status::OK();
}

void Mapping::Unmap() {
  if (data_) ::munmap(const_cast<char*>(data_), length_);
  data_ = nullptr;
  length_ = 0;
}

Status StatPath(const std::filesystem::path& path, FileStamp* out, bool* exists) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      *exists = false;
      return Status::OK();
    }
    return ErrnoStatus("「" + Name(path) + "」の情報を得られません", err);
  }
  *exists = true;
  *out = FromStat(st);
  return Status::OK();
}

Status Publish(const std::filesystem::path& temp, const std::filesystem::path& target,
               bool overwrite) {
  if (overwrite) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      int err = errno;
      return ErrnoStatus("「" + Name(target) + "」を置き換えられません", err);
    }
    return Status::OK();
  }
  // link() fails when the target exists: the check and the move are one step.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return Status::OK();
  }
  int err = errno;
  if (err == EEXIST) {
    return Status::InvalidArgument("「" + Name(target) + "」は既にあります");
  }
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK) {
    return ErrnoStatus("「" + Name(target) + "」を作れません", err);
  }
  // File systems without hard links (some network shares): check, then rename.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    return Status::InvalidArgument("「" + Name(target) + "」は既にあります");
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    return ErrnoStatus("「" + Name(target) + "」を作れません", e);
  }
  return Status::OK();
}

void RemoveFile(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void RemoveIfLeftBehind(const std::filesystem::path& path, int64_t idle_seconds, bool* removed) {
  *removed = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (idle_seconds > 0) {
    const std::time_t now = std::time(nullptr);
    // A stamp in the future (another PC's clock) counts as recent.
    if (st.st_mtim.tv_sec > now || now - st.st_mtim.tv_sec < idle_seconds) return;
  }
  std::unique_ptr<File> f;
  if (!File::Open(path, true, &f).ok()) return;
  bool got = false;
  // Every byte, past the end too: whatever range its writer locks conflicts with this.
  if (!f->TryLock(0, 0, LockKind::kWrite, &got).ok() || !got) return;
  // Still the file that was looked at, not a new one under the same name.
  struct stat again {};
  if (::fstat(f->fd(), &again) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      again.st_ino != st.st_ino || again.st_dev != st.st_dev) {
    return;
  }
  *removed = ::unlink(path.c_str()) == 0;
}

void SleepMicros(int64_t micros) {
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kv::dbase::io
