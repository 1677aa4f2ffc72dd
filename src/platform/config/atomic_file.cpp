#include "platform/config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace kv::config {

namespace fs = std::filesystem;

namespace {

// Japanese reason for the errno values a settings write meets in practice; anything else
// falls back to the system's own text.
std::string Reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "アクセスする権限がありません";
    case EROFS:
      return "読み取り専用の場所です";
    case ENOSPC:
    case EDQUOT:
      return "ディスクの空きが足りません";
    case ENOENT:
      return "ファイルまたはフォルダがありません";
    case ENOTDIR:
      return "途中のフォルダがフォルダではありません";
    case EISDIR:
      return "同じ名前のフォルダがあります";
    case EFBIG:
      return "ファイルが大きすぎます";
    case EIO:
      return "入出力エラーが起きました";
    default:
      return std::strerror(err);
  }
}

// Writes all of `bytes`, retrying short writes and interrupted calls.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// A name in the same folder that no other writer uses: process id plus a counter, so two
// threads or two processes never share a temporary file. O_EXCL catches the rest.
fs::path TempNameFor(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1));
  return file.parent_path() / name;
}

// Forces the folder entry of the rename to disk. Some file systems (network ones among
// them) cannot sync a folder; the data itself is already safe then, so that is no error.
void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Holds (or tries) the write lock on the first byte of a temporary file: a writer holds it
// from the creation of its temporary file to the rename, so a temporary file whose lock can
// be taken belongs to a writer that died half-way. Open-file-description locks: closing
// another descriptor of the file never drops them.
bool LockTemp(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// A writer locks its temporary file the moment after it made it, before it writes a byte
// into it: one whose lock can be taken belongs to a writer that died, whatever its age,
// unless it is an empty one made that very moment. An empty young one is looked at again a
// little later, by when a live writer has taken its lock.
void RemoveDeadTemps(const fs::path& file) {
  const std::string prefix = "." + file.filename().string() + ".tmp.";
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(it->path());
  }
  bool waited = false;
  for (const fs::path& p : found) {
    std::error_code tec, sec;
    const auto written = fs::last_write_time(p, tec);
    const auto size = fs::file_size(p, sec);
    if (tec || sec) continue;
    if (size == 0 && fs::file_time_type::clock::now() - written < std::chrono::seconds(10) &&
        !waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      waited = true;
    }
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (LockTemp(fd)) ::unlink(p.c_str());
    ::close(fd);
  }
}


Status FileError(const fs::path& file, std::string_view what, int err) {
  return Status::IOError("ファイル「" + file.string() + "」" + std::string(what) + "（" +
                         Reason(err) + "）");
}

Status ReadFileBytes(const fs::path& file, std::string* bytes, bool* exists) {
  bytes->clear();
  *exists = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::OK();
    return FileError(file, "を読み込めません", errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FileError(file, "を読み込めません", EISDIR);
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      bytes->clear();
      return FileError(file, "を読み込めません", err);
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *exists = true;
  return Status::OK();
}

Status WriteFileAtomically(const fs::path& file_in, std::string_view bytes,
                           const AtomicWriteOptions& options) {
  std::error_code ec;
  fs::path file = file_in;
  // Renaming over a link would replace the link by a plain file; write where it points.
  if (fs::is_symlink(file, ec)) {
    fs::path target = fs::weakly_canonical(file, ec);
    if (!ec) file = target;
  }
  fs::path folder = file.parent_path();

  if (options.create_parent && !folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return FileError(folder, "のフォルダを作れません", ec.value());
  }

  // The old file's permissions carry over to the new one; a new file gets the usual
  // 0666 less the umask (applied by open itself).
  mode_t mode = 0;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FileError(file, "に書き込めません", EISDIR);
    // The rename would succeed over a read-only file, but the platform refused to write
    // one, and a librarian who made the file read-only means it.
    if (::access(file.c_str(), W_OK) != 0) return FileError(file, "に書き込めません", errno);
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempNameFor(file);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return FileError(file, "に書き込めません", errno);
  LockTemp(fd);  // shows that this writer lives (a file system without locks: no matter)

  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return FileError(file, "に書き込めません", err);
  };

  if (int err = WriteAll(fd, bytes)) return fail(err);
  if (keep_mode && ::fchmod(fd, mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  SyncFolder(folder);
  RemoveDeadTemps(file);
  return Status::OK();
}

}  // namespace kv::config
