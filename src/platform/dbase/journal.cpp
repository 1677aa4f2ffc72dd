#include "platform/dbase/journal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = ".kiravel-journal";
constexpr char kMagic[4] = {'K', 'V', 'J', '1'};
constexpr size_t kHeadSize = 32;
constexpr size_t kEntrySize = 24;
constexpr int kState = 4;
constexpr int kSerial = 8;
constexpr int kGroup = 12;
constexpr char kGroupExtension[] = ".grp";
// The byte its writer keeps locked while it lives.
constexpr uint64_t kAliveByte = 0;

void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
uint64_t Get64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string JournalLabel(const fs::path& table) {
  return "表「" + table.filename().string() + "」の書き込み記録";
}

// Whether `name` is a journal of the table file named `table_name`.
bool JournalOf(const std::string& name, const std::string& table_name) {
  return name.size() > table_name.size() + 5 && name.compare(0, table_name.size(), table_name) == 0 &&
         name[table_name.size()] == '.' && name.ends_with(".jnl");
}

Status ReadAll(const io::File& f, std::string* out) {
  io::FileStamp fs;
  KV_RETURN_IF_ERROR(f.Stat(&fs));
  out->assign(fs.size, '\0');
  size_t got = 0;
  KV_RETURN_IF_ERROR(f.ReadAt(0, out->data(), out->size(), &got));
  out->resize(got);
  return Status::OK();
}

// Puts back the unit that `image` (a whole journal file) describes, if it was changing.
// `sync`: what was put back is on the disk before this returns, so that the journal may be
// ended or removed after it with the power-cut rule kept.
// `group_folder`: where the unit's group (if it has one) is looked for; empty for a unit this
// process is rolling back itself, which is undone whatever its group.
Status UndoImage(const std::string& image, io::File* table, const fs::path& index, bool sync,
                 const fs::path& group_folder, bool* undone) {
  *undone = false;
  if (image.size() < kHeadSize || std::memcmp(image.data(), kMagic, 4) != 0) return Status::OK();
  if (image[kState] != 1) return Status::OK();
  const uint32_t serial = Get32(image.data() + kSerial);
  if (uint64_t group = Get64(image.data() + kGroup);
      group != 0 && !group_folder.empty() && JournalGroup::Committed(group_folder, group)) {
    return Status::OK();  // its group landed: the unit's changes stay
  }
  uint64_t index_size = ~uint64_t{0};  // where the unit began to grow the index, if it did
  struct Entry {
    uint8_t target;
    uint64_t offset;
    std::string_view bytes;
  };
  std::vector<Entry> entries;
  size_t pos = kHeadSize;
  while (pos + kEntrySize <= image.size()) {
    const char* e = image.data() + pos;
    if (e[0] != 'E' || Get32(e + 4) != serial) break;
    const uint32_t len = Get32(e + 16);
    const uint32_t write_len = Get32(e + 20);
    if (pos + kEntrySize + len > image.size()) break;  // cut short: its write never began
    if (e[1] == static_cast<char>(Journal::Target::kIndex) && len < write_len) {
      index_size = std::min(index_size, Get64(e + 8) + len);
    }
    entries.push_back({static_cast<uint8_t>(e[1]), Get64(e + 8),
                       std::string_view(image.data() + pos + kEntrySize, len)});
    pos += kEntrySize + len;
  }
  std::unique_ptr<io::File> index_file;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->target == static_cast<uint8_t>(Journal::Target::kTable)) {
      KV_RETURN_IF_ERROR(table->WriteAt(it->offset, it->bytes));
    } else {
      if (!index_file) KV_RETURN_IF_ERROR(io::File::Open(index, true, &index_file));
      KV_RETURN_IF_ERROR(index_file->WriteAt(it->offset, it->bytes));
    }
  }
  if (index_size != ~uint64_t{0} && !index.empty()) {
    std::error_code ec;
    uintmax_t now = fs::file_size(index, ec);
    if (!ec && now > index_size) {
      // Blocks the unit added: nothing points to them once the old bytes are back.
      fs::resize_file(index, index_size, ec);
      if (ec) {
        return Status::IOError("索引ファイル「" + index.filename().string() +
                               "」を元の長さに戻せません: " + ec.message());
      }
      if (sync && !index_file) KV_RETURN_IF_ERROR(io::File::Open(index, true, &index_file));
    }
  }
  if (sync) {
    KV_RETURN_IF_ERROR(table->Sync());
    if (index_file) KV_RETURN_IF_ERROR(index_file->Sync());
  }
  *undone = true;
  return Status::OK();
}

// Makes a file under a name nobody looks at (CreateTemp beside `beside`), locks its alive
// byte, then gives it the name `name_of(n)` for a random n (never 0): a journal or group
// that can be seen is always held by its maker while the maker lives. `what` names it in
// messages.
Status MakeHeld(const fs::path& beside, const std::function<fs::path(uint64_t)>& name_of,
                const std::string& what, std::unique_ptr<io::File>* out, uint64_t* n) {
  std::unique_ptr<io::File> file;
  KV_RETURN_IF_ERROR(io::File::CreateTemp(beside, &file));
  bool got = false;
  Status st = file->TryLock(kAliveByte, 1, io::LockKind::kWrite, &got);
  if (!st.ok() || !got) {
    io::RemoveFile(file->path());
    return st.ok() ? Status::IOError(what + "をロックできません") : st;
  }
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<uint64_t>(io::NowMicros()));
  std::error_code ec;
  for (int attempt = 0;; ++attempt) {
    *n = rng() | 1;
    const fs::path final_path = name_of(*n);
    if (!fs::exists(final_path, ec)) {
      fs::rename(file->path(), final_path, ec);
      if (!ec) {
        file->set_path(final_path);
        *out = std::move(file);
        return Status::OK();
      }
    }
    if (attempt >= 10) {
      io::RemoveFile(file->path());
      return Status::IOError(what + "を作れません: " + ec.message());
    }
  }
}

// A writer killed while it made its journal leaves the file under its temporary name
// (CreateTemp's "~<table>.jnl.<hex>.tmp"), where no recovery looks; the next journal of the
// same table removes those nobody holds any more.
void ClearLeftTemps(const fs::path& folder, const fs::path& table) {
  const std::string prefix = "~" + table.filename().string() + ".jnl.";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    bool removed = false;
    io::RemoveIfLeftBehind(it->path(), io::kLeftBehindIdleSeconds, &removed);
  }
}

}  // namespace

fs::path Journal::FolderFor(const fs::path& table) {
  fs::path dir = table.parent_path();
  return (dir.empty() ? fs::path(".") : dir) / kFolderName;
}

Status Journal::Create(const fs::path& table, std::unique_ptr<Journal>* out) {
  const fs::path folder = FolderFor(table);
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec && !fs::is_directory(folder)) {
    return Status::IOError(JournalLabel(table) + "のフォルダ「" + folder.string() +
                           "」を作れません: " + ec.message());
  }
  ClearLeftTemps(folder, table);
  std::unique_ptr<io::File> file;
  uint64_t id = 0;
  KV_RETURN_IF_ERROR(MakeHeld(
      folder / (table.filename().string() + ".jnl"),
      [&](uint64_t n) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%016llx.jnl", static_cast<unsigned long long>(n));
        return folder / (table.filename().string() + suffix);
      },
      JournalLabel(table), &file, &id));
  out->reset(new Journal(std::move(file)));
  return Status::OK();
}

Journal::~Journal() {
  // An open unit stays for the next opener to undo (the process is going down half-way).
  if (file_ && !active_) io::RemoveFile(file_->path());
}

void Journal::Begin(bool durable) {
  active_ = true;
  durable_ = durable;
  written_ = false;
  unsynced_ = false;
  ++serial_;
  ClearSaved();
  tail_ = std::string::npos;
  pending_.assign(kHeadSize, '\0');
  std::memcpy(pending_.data(), kMagic, 4);
  pending_[kState] = 1;
  Put32(pending_.data() + kSerial, serial_);
  group_ = 0;
  end_ = 0;
}

Status Journal::SetGroup(uint64_t id) {
  if (!active_) return Status::OK();
  group_ = id;
  if (!written_) {
    Put64(pending_.data() + kGroup, id);  // the head is still the start of pending_
    return Status::OK();
  }
  char bytes[8];
  Put64(bytes, id);
  KV_RETURN_IF_ERROR(file_->WriteAt(kGroup, std::string_view(bytes, sizeof bytes)));
  unsynced_ = true;
  return Status::OK();
}

bool Journal::Saved(Target target, uint64_t offset, size_t length) const {
  if (target == Target::kTable) {
    // Covered by the merged ranges: the undo, newest entry first, leaves every byte of the
    // range as its oldest entry had it, which is as the unit found it.
    auto it = table_saved_.upper_bound(offset);
    if (it == table_saved_.begin()) return false;
    --it;
    return it->second >= offset + length;
  }
  const Range r{static_cast<uint8_t>(target), offset, length};
  Range& slot = recent_[(offset / 512 + length) % kRecentSlots];
  if (slot == r) return true;
  if (saved_.count(r) == 0) return false;
  slot = r;
  return true;
}

Status Journal::Save(Target target, uint64_t offset, std::string_view before, size_t length) {
  if (!active_) return Status::OK();
  if (length == 0) length = before.size();
  // Held entries grow to about the batch's hold limit: room made at once is only address
  // space until written, where growing by doubling would copy and touch it all again.
  constexpr size_t kHeldRoom = size_t{4} << 20;
  const size_t need = pending_.size() + kEntrySize + before.size();
  if (holding_ && need > pending_.capacity() && need > kHeldRoom / 16) {
    pending_.reserve(std::max(kHeldRoom, 2 * need));
  }
  if (target == Target::kTable) {
    // Merged into the ranges kept (adjacent ones join).
    uint64_t start = offset, end = offset + length;
    auto it = table_saved_.upper_bound(start);
    if (it != table_saved_.begin()) {
      auto prev = std::prev(it);
      if (prev->second >= start) {
        start = prev->first;
        end = std::max(end, prev->second);
        it = table_saved_.erase(prev);
      }
    }
    while (it != table_saved_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = table_saved_.erase(it);
    }
    table_saved_.emplace_hint(it, start, end);
    // The bytes right after those of the last entry, not yet written: that entry grows.
    // Nothing comes between them in the undo's order, and the two ranges do not meet.
    if (tail_ != std::string::npos && length == before.size()) {
      char* e = pending_.data() + tail_;
      const uint32_t len = Get32(e + 16);
      if (e[1] == static_cast<char>(Target::kTable) && Get32(e + 20) == len &&
          Get64(e + 8) + len == offset && uint64_t{len} + length <= 0xFFFFFFFFu) {
        Put32(e + 16, static_cast<uint32_t>(len + length));
        Put32(e + 20, static_cast<uint32_t>(len + length));
        pending_.append(before);
        return Status::OK();
      }
    }
  }
  const size_t at = pending_.size();
  tail_ = at;
  pending_.resize(at + kEntrySize, '\0');
  char* e = pending_.data() + at;
  e[0] = 'E';
  e[1] = static_cast<char>(target);
  Put32(e + 4, serial_);
  Put64(e + 8, offset);
  Put32(e + 16, static_cast<uint32_t>(before.size()));
  Put32(e + 20, static_cast<uint32_t>(length));
  pending_.append(before);
  if (target != Target::kTable) saved_.insert(Range{static_cast<uint8_t>(target), offset, length});
  return Status::OK();
}

Status Journal::Flush() {
  if (holding_) return Status::OK();
  return WriteHeld();
}

Status Journal::WritePending() {
  KV_RETURN_IF_ERROR(file_->WriteAt(end_, pending_));
  end_ += pending_.size();
  pending_.clear();
  tail_ = std::string::npos;
  written_ = true;
  return Status::OK();
}

Status Journal::WriteHeld() {
  if (!active_) return Status::OK();
  if (!pending_.empty()) {
    const bool was_written = written_;
    KV_RETURN_IF_ERROR(WritePending());
    // Synced the first time, and every time entries were held back: the held writes they
    // can undo go down right after.
    if (!was_written || holding_) unsynced_ = true;
  }
  if (durable_ && unsynced_) {
    KV_RETURN_IF_ERROR(file_->Sync());
    unsynced_ = false;
  }
  return Status::OK();
}

Status Journal::WriteAhead() {
  if (!active_ || pending_.empty()) return Status::OK();
  KV_RETURN_IF_ERROR(WritePending());
  unsynced_ = true;
  return Status::OK();
}

Status Journal::End() {
  holding_ = false;
  if (!active_) return Status::OK();
  active_ = false;
  unsynced_ = false;
  ClearSaved();
  pending_.clear();
  tail_ = std::string::npos;
  if (!written_) return Status::OK();
  KV_RETURN_IF_ERROR(file_->WriteAt(kState, std::string_view("\0", 1)));
  if (durable_) KV_RETURN_IF_ERROR(file_->Sync());
  return Status::OK();
}

Status Journal::Undo(io::File* table, const fs::path& index) {
  if (!active_) return Status::OK();
  pending_.clear();  // never written: its bytes were not overwritten either
  tail_ = std::string::npos;
  if (written_) {
    std::string image(end_, '\0');
    size_t got = 0;
    KV_RETURN_IF_ERROR(file_->ReadAt(0, image.data(), image.size(), &got));
    image.resize(got);
    bool undone = false;
    KV_RETURN_IF_ERROR(UndoImage(image, table, index, durable_, {}, &undone));
  }
  return End();
}

Status Journal::RecoverDead(const fs::path& table, io::File* table_file, const fs::path& index,
                            const fs::path& own, int* undone) {
  if (undone) *undone = 0;
  const fs::path folder = FolderFor(table);
  const std::string table_name = table.filename().string();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Status::OK();
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (JournalOf(name, table_name) && it->path() != own) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found) {
    std::unique_ptr<io::File> f;
    if (Status st = io::File::Open(p, true, &f); !st.ok()) {
      if (!fs::exists(p, ec)) continue;  // gone meanwhile
      // Never taken for undone: its unit would stay half in the table.
      return Status::IOError(JournalLabel(table) + "を開けないため、前回の書き込みを元に戻せません: " +
                             st.message());
    }
    bool dead = false;
    KV_RETURN_IF_ERROR(f->TryLock(kAliveByte, 1, io::LockKind::kWrite, &dead));
    if (!dead) continue;  // its writer lives, and is not half-way (we hold the locks)
    std::string image;
    KV_RETURN_IF_ERROR(ReadAll(*f, &image));
    bool did = false;
    KV_RETURN_IF_ERROR(UndoImage(image, table_file, index, /*sync=*/true, folder, &did));
    if (did && undone) ++*undone;
    // Marked done before it goes: a journal that stays (a folder whose entries cannot be
    // removed) is never undone a second time over later writes.
    if (did) KV_RETURN_IF_ERROR(f->WriteAt(kState, std::string_view("\0", 1)));
    io::RemoveFile(p);
  }
  if (!found.empty()) JournalGroup::ClearDead(folder);
  return Status::OK();
}

// --- Watch ------------------------------------------------------------------------------

Journal::Watch::Watch(fs::path table)
    : table_(std::move(table)), folder_(FolderFor(table_)) {}
Journal::Watch::~Watch() = default;

Status Journal::Watch::NeedsRecovery(const fs::path& own, bool* needed) {
  *needed = false;
  io::FileStamp fs_stamp;
  bool exists = false;
  KV_RETURN_IF_ERROR(io::StatPath(folder_, &fs_stamp, &exists));
  if (!exists) {
    others_.clear();
    listed_ = false;
    return Status::OK();
  }
  if (!listed_ || fs_stamp.mtime_ns != folder_mtime_) {
    const std::string table_name = table_.filename().string();
    std::vector<Other> now;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      if (p == own || !JournalOf(p.filename().string(), table_name)) continue;
      auto old = std::find_if(others_.begin(), others_.end(),
                              [&](const Other& o) { return o.path == p; });
      if (old != others_.end()) {
        now.push_back(std::move(*old));
        continue;
      }
      Other o{p, nullptr};
      if (io::File::Open(p, true, &o.file).ok()) {
        now.push_back(std::move(o));
      } else if (io::File::Open(p, false, &o.file).ok()) {
        o.read_only = true;
        now.push_back(std::move(o));
      }
    }
    others_ = std::move(now);
    folder_mtime_ = fs_stamp.mtime_ns;
    listed_ = true;
  }
  for (auto it = others_.begin(); it != others_.end();) {
    bool dead = false;
    KV_RETURN_IF_ERROR(it->file->TryLock(
        kAliveByte, 1, it->read_only ? io::LockKind::kRead : io::LockKind::kWrite, &dead));
    if (!dead) {
      ++it;
      continue;
    }
    char head[kHeadSize] = {};
    size_t got = 0;
    Status st = it->file->ReadAt(0, head, sizeof head, &got);
    it->file->Unlock(kAliveByte, 1);
    if (st.ok() && got == kHeadSize && std::memcmp(head, kMagic, 4) == 0 && head[kState] == 1) {
      // A member of a group that landed keeps its changes: nothing to put back.
      const uint64_t group = Get64(head + kGroup);
      if (group == 0 || !JournalGroup::Committed(folder_, group)) {
        *needed = true;
        return Status::OK();
      }
    }
    // A dead writer that finished its last unit: nothing to undo.
    io::RemoveFile(it->path);
    it = others_.erase(it);
  }
  return Status::OK();
}

// --- JournalGroup -----------------------------------------------------------------------

namespace {

fs::path GroupPath(const fs::path& folder, uint64_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(id),
                kGroupExtension);
  return folder / name;
}

}  // namespace

Status JournalGroup::Create(const fs::path& table, std::unique_ptr<JournalGroup>* out) {
  const fs::path folder = Journal::FolderFor(table);
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec && !fs::is_directory(folder)) {
    return Status::IOError("書き込み記録のフォルダ「" + folder.string() + "」を作れません: " +
                           ec.message());
  }
  ClearDead(folder);  // groups killed before any member's unit reached the disk
  std::unique_ptr<io::File> file;
  uint64_t id = 0;
  KV_RETURN_IF_ERROR(MakeHeld(
      folder / "group", [&](uint64_t n) { return GroupPath(folder, n); }, "書き込み記録のまとまり",
      &file, &id));
  out->reset(new JournalGroup(std::move(file), id));
  Status st = io::SyncFolder(folder);
  if (!st.ok()) (*out)->Abandon();  // no member names it yet
  return st;
}

JournalGroup::~JournalGroup() = default;

Status JournalGroup::Commit() {
  if (!file_) return Status::OK();
  const fs::path path = file_->path();
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    return Status::IOError("書き込み記録のまとまり「" + path.filename().string() +
                           "」を確定できません: " + ec.message());
  }
  file_.reset();
  return io::SyncFolder(path.parent_path());
}

void JournalGroup::Abandon() {
  if (!file_) return;
  io::RemoveFile(file_->path());
  file_.reset();
}

bool JournalGroup::Committed(const fs::path& folder, uint64_t id) {
  std::error_code ec;
  return !fs::exists(GroupPath(folder, id), ec) && !ec;
}

void JournalGroup::ClearDead(const fs::path& folder) {
  std::set<uint64_t> named;
  std::vector<fs::path> groups;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.ends_with(kGroupExtension)) {
      groups.push_back(p);
    } else if (name.ends_with(".jnl")) {
      std::unique_ptr<io::File> f;
      char head[kHeadSize] = {};
      size_t got = 0;
      if (io::File::Open(p, false, &f).ok() && f->ReadAt(0, head, sizeof head, &got).ok() &&
          got == kHeadSize && std::memcmp(head, kMagic, 4) == 0 && head[kState] == 1) {
        named.insert(Get64(head + kGroup));
      }
    } else if (name.starts_with("~group.") && name.ends_with(".tmp")) {
      bool removed = false;
      io::RemoveIfLeftBehind(p, io::kLeftBehindIdleSeconds, &removed);  // killed while made
    }
  }
  for (const fs::path& p : groups) {
    const uint64_t id = std::strtoull(p.stem().c_str(), nullptr, 16);
    if (named.count(id)) continue;
    std::unique_ptr<io::File> f;
    bool dead = false;
    if (!io::File::Open(p, true, &f).ok() ||
        !f->TryLock(kAliveByte, 1, io::LockKind::kWrite, &dead).ok() || !dead) {
      continue;  // its maker lives
    }
    io::RemoveFile(p);
  }
}

}  // namespace kv::dbase
