#include "platform/sql/column_digest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>

#include "platform/dbase/table.h"
#include "platform/sql/cp932_collation.h"
#include "platform/sql/field_text.h"
#include "platform/text/cp932.h"

namespace kv::sql {

namespace fs = std::filesystem;

// What identifies the table file as it is: any write changes a time, a file put in its
// place (a pack) changes the inode.
struct ColumnDigest::Stamp {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

struct ColumnDigest::Rep {
  fs::path table;
  Stamp stamp;
  bool keep = false;  // may be used again while the stamp holds
  // A digest made here: its arrays.
  std::vector<uint32_t> recnos;
  // While it is made: the ordering field's whole text of each entry where it holds a NUL.
  std::map<uint32_t, std::string> whole_texts;
  std::vector<std::vector<uint32_t>> starts;
  std::vector<std::string> columns;
  // One read from the cache folder: the file, mapped whole.
  void* map = nullptr;
  size_t map_size = 0;
  ~Rep() {
    if (map != nullptr) ::munmap(map, map_size);
  }
};

namespace {

using Stamp = ColumnDigest::Stamp;

bool StampOf(const fs::path& path, Stamp* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out->dev = static_cast<uint64_t>(st.st_dev);
  out->ino = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  out->ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Whether a table last changed at `stamp` has been still long enough for a digest of it to
// be kept: later writes then cannot share its file times.
bool Settled(const Stamp& stamp, int64_t made_ns, int settle_seconds) {
  const int64_t settle = int64_t{settle_seconds} * 1000000000;
  return std::max(stamp.mtime_ns, stamp.ctime_ns) < made_ns - settle;
}

// --- the cache file ----------------------------------------------------------------------
//
// "KVDGST03", then u32 values and u64 values in the machine's order (a cache belongs to the
// machine that wrote it; another reads the byte-order mark wrong and makes its own):
// u32 0x01020304, the Stamp (u64 dev ino size, i64 mtime ctime), the table path (u32 length,
// bytes), u32 field count, per field (u32 length, bytes), the order_by field (u32 length,
// bytes), u64 entries, zeros to a multiple
// of four bytes; then u32 recnos[entries]; then per field u32 starts[entries + 1] and the
// column's bytes, with zeros to a multiple of four.
constexpr char kMagic[8] = {'K', 'V', 'D', 'G', 'S', 'T', '0', '3'};
constexpr uint32_t kByteOrder = 0x01020304;

size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }

template <class T>
void Put(std::string* out, T v) {
  out->append(reinterpret_cast<const char*>(&v), sizeof v);
}
void PutText(std::string* out, std::string_view s) {
  Put<uint32_t>(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool Get(T* v) {
    if (in_.size() < sizeof *v) return false;
    std::memcpy(v, in_.data(), sizeof *v);
    in_.remove_prefix(sizeof *v);
    return true;
  }
  bool GetText(std::string* s) {
    uint32_t n;
    if (!Get(&n) || in_.size() < n) return false;
    s->assign(in_.data(), n);
    in_.remove_prefix(n);
    return true;
  }
  // The next n bytes; false when fewer are left.
  bool Take(size_t n, std::string_view* out) {
    if (in_.size() < n) return false;
    *out = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  std::string_view rest() const { return in_; }

 private:
  std::string_view in_;
};

// FNV-1a of the table's path and the fields: the cache file's name.
std::string CacheName(const fs::path& table, const std::vector<std::string>& fields,
                      const std::string& order_by) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xFF;
    h *= 1099511628211ull;
  };
  mix(table.string());
  for (const std::string& f : fields) mix(f);
  mix(order_by);
  char name[40];
  std::snprintf(name, sizeof name, "digest-%016llx", static_cast<unsigned long long>(h));
  return name;
}

// Maps the file at `path` read-only; false when it cannot be. Its pages are read as they
// are used (Prefetch reads a scan's columns in one go).
bool MapWholeFile(const fs::path& path, void** map, size_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0;
  if (ok) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      *map = p;
      *size = static_cast<size_t>(st.st_size);
    }
  }
  ::close(fd);
  return ok;
}

// A file written under a temporary name beside `path` and renamed to it when whole: others
// see the old file or the new one, never a part. Dropped (nothing left behind) unless
// committed.
class AtomicFile {
 public:
  explicit AtomicFile(const fs::path& path) : path_(path), tmp_(path.string() + ".XXXXXX") {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd_ = ::mkstemp(tmp_.data());
  }
  ~AtomicFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
  }
  bool ok() const { return fd_ >= 0; }
  // Writes `pieces` one after another, then renames the file into place.
  bool Commit(const std::vector<std::string_view>& pieces) {
    bool ok = fd_ >= 0;
    for (std::string_view bytes : pieces) {
      size_t done = 0;
      while (ok && done < bytes.size()) {
        ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
      }
    }
    if (fd_ >= 0) ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) ok = ::rename(tmp_.c_str(), path_.c_str()) == 0;
    if (!ok) ::unlink(tmp_.c_str());
    return ok;
  }

 private:
  fs::path path_;
  std::string tmp_;
  int fd_ = -1;
};

}  // namespace

// Puts the entries in the order of column `field`'s texts: the CP932 collation, equal texts
// in the order they had (record order). Each text is encoded once and the bytes compared,
// which is the collation's order wherever both texts encode, as every text decoded from a
// table does; a pair where one does not is compared by the collation itself.
void ColumnDigest::Reorder(int field, Rep* rep) {
  const size_t n = rep->recnos.size();
  const std::vector<uint32_t>& ks = rep->starts[field];
  const std::string_view kc = rep->columns[field];
  auto text_of = [&](uint32_t e) -> std::string_view {
    auto whole = rep->whole_texts.find(e);
    if (whole != rep->whole_texts.end()) return whole->second;
    return kc.substr(ks[e], ks[e + 1] - ks[e] - 1);
  };
  // Every key's CP932 bytes in one buffer; an entry whose text does not encode is marked.
  std::string bytes;
  std::vector<uint32_t> at(n + 1);
  std::vector<char> encoded(n);
  bytes.reserve(kc.size());
  for (uint32_t e = 0; e < n; ++e) {
    at[e] = static_cast<uint32_t>(bytes.size());
    encoded[e] = text::EncodeCp932(text_of(e), &bytes).ok;
    if (!encoded[e]) bytes.resize(at[e]);
  }
  at[n] = static_cast<uint32_t>(bytes.size());
  const std::string_view all = bytes;
  struct Key {
    uint32_t entry;
  };
  std::vector<Key> keys(n);
  for (uint32_t e = 0; e < n; ++e) keys[e].entry = e;
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (encoded[a.entry] && encoded[b.entry]) {
      return all.substr(at[a.entry], at[a.entry + 1] - at[a.entry]) <
             all.substr(at[b.entry], at[b.entry + 1] - at[b.entry]);
    }
    return CompareInCp932Order(text_of(a.entry), text_of(b.entry)) < 0;
  });
  std::vector<uint32_t> recnos(n);
  for (size_t i = 0; i < n; ++i) recnos[i] = rep->recnos[keys[i].entry];
  rep->recnos.swap(recnos);
  for (size_t f = 0; f < rep->columns.size(); ++f) {
    const std::vector<uint32_t>& s = rep->starts[f];
    const std::string& c = rep->columns[f];
    std::vector<uint32_t> starts;
    std::string column;
    starts.reserve(n + 1);
    column.reserve(c.size());
    for (size_t i = 0; i < n; ++i) {
      const uint32_t e = keys[i].entry;
      starts.push_back(static_cast<uint32_t>(column.size()));
      column.append(c, s[e], s[e + 1] - s[e]);
    }
    starts.push_back(static_cast<uint32_t>(column.size()));
    rep->starts[f].swap(starts);
    rep->columns[f].swap(column);
  }
}

ColumnDigest::ColumnDigest() : rep_(std::make_unique<Rep>()) {}
ColumnDigest::~ColumnDigest() = default;

uint32_t ColumnDigest::recno(size_t entry) const { return entry < count_ ? recnos_[entry] : 0; }

// Every look-up into a column is checked against its length: a damaged file gives an
// empty or wrong text, never a read outside the column.
std::string_view ColumnDigest::Text(size_t entry, int field) const {
  const Col& c = cols_[field];
  if (entry >= count_) return {};
  const size_t b = c.starts[entry], e = c.starts[entry + 1];
  if (b >= e || e > c.text.size()) return {};
  return c.text.substr(b, e - b - 1);  // without the closing NUL
}

std::string_view ColumnDigest::Column(int field) const { return cols_[field].text; }

size_t ColumnDigest::Start(int field, size_t entry) const {
  const Col& c = cols_[field];
  return entry <= count_ ? std::min<size_t>(c.starts[entry], c.text.size()) : c.text.size();
}

size_t ColumnDigest::EntryAt(int field, size_t pos, size_t from) const {
  const uint32_t* s = cols_[field].starts;
  if (count_ == 0) return 0;
  if (from >= count_) from = count_ - 1;
  // A few steps forward first (the next hit is usually near), then a binary search.
  for (int step = 0; step < 8 && from + 1 < count_ && s[from + 1] <= pos; ++step) ++from;
  if (from + 1 >= count_ || s[from + 1] > pos) return from;
  const uint32_t* e = std::upper_bound(s + from + 1, s + count_, static_cast<uint32_t>(pos));
  return static_cast<size_t>(e - s) - 1;
}

void ColumnDigest::Prefetch(const std::vector<int>& fields) const {
  if (rep_->map == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int f : fields) {
    const Col& c = cols_[f];
    auto first = reinterpret_cast<uintptr_t>(c.starts) & ~(page - 1);
    auto last = reinterpret_cast<uintptr_t>(c.text.data() + c.text.size());
#ifdef MADV_POPULATE_READ
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ) == 0) continue;
#endif
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_WILLNEED);
  }
}

bool ColumnDigest::Reusable() const {
  if (!rep_->keep) return false;
  Stamp now;
  return StampOf(rep_->table, &now) && now == rep_->stamp;
}

Status ColumnDigest::Load(const fs::path& table, const std::vector<std::string>& fields,
                          const Options& options, std::shared_ptr<const ColumnDigest>* out) {
  const fs::path& cache_dir = options.cache_dir;
  const int64_t started = NowNs();
  Stamp before;
  if (!StampOf(table, &before)) {
    return Status::NotFound(table.string() + " がありません");
  }
  std::shared_ptr<ColumnDigest> d(new ColumnDigest());
  d->fields_ = fields;
  d->rep_->table = table;
  d->rep_->stamp = before;
  const fs::path cache_file =
      cache_dir.empty() ? fs::path() : cache_dir / CacheName(table, fields, options.order_by);

  // --- the cache folder's copy, when it still describes the table ---
  if (!cache_file.empty() && MapWholeFile(cache_file, &d->rep_->map, &d->rep_->map_size)) {
    const std::string_view file(static_cast<const char*>(d->rep_->map), d->rep_->map_size);
    Reader r(file);
    char magic[8];
    uint32_t order = 0, nfields = 0;
    Stamp s;
    std::string path;
    bool ok = r.Get(&magic) && std::memcmp(magic, kMagic, 8) == 0 && r.Get(&order) &&
              order == kByteOrder && r.Get(&s.dev) && r.Get(&s.ino) && r.Get(&s.size) &&
              r.Get(&s.mtime_ns) && r.Get(&s.ctime_ns) && s == before && r.GetText(&path) &&
              path == table.string() && r.Get(&nfields) && nfields == fields.size();
    for (uint32_t k = 0; ok && k < nfields; ++k) {
      std::string name;
      ok = r.GetText(&name) && name == fields[k];
    }
    std::string order_by;
    ok = ok && r.GetText(&order_by) && order_by == options.order_by;
    uint64_t entries = 0;
    ok = ok && r.Get(&entries) && entries < 0xFFFFFFFFu;
    std::string_view part;
    ok = ok && r.Take(Pad4(file.size() - r.rest().size()) - (file.size() - r.rest().size()), &part);
    ok = ok && r.Take(entries * 4, &part);
    if (ok) d->recnos_ = reinterpret_cast<const uint32_t*>(part.data());
    for (uint32_t k = 0; ok && k < nfields; ++k) {
      Col c;
      ok = r.Take((entries + 1) * 4, &part);
      if (!ok) break;
      c.starts = reinterpret_cast<const uint32_t*>(part.data());
      const uint32_t length = c.starts[entries];
      ok = r.Take(length, &c.text) && r.Take(Pad4(length) - length, &part);
      d->cols_.push_back(c);
    }
    if (ok && r.rest().empty()) {
      d->count_ = entries;
      d->from_file_ = true;
      d->rep_->keep = true;
      *out = std::move(d);
      return Status::OK();
    }
    d->cols_.clear();
    d->recnos_ = nullptr;
    ::munmap(d->rep_->map, d->rep_->map_size);
    d->rep_->map = nullptr;
  }

  int order_field = -1;
  if (!options.order_by.empty()) {
    order_field = static_cast<int>(std::find(fields.begin(), fields.end(), options.order_by) -
                                   fields.begin());
    if (order_field == static_cast<int>(fields.size())) {
      return Status::InvalidArgument("並べ替えのフィールド「" + options.order_by +
                                     "」が一覧のフィールドにありません");
    }
  }

  // The file the digest will be kept in, opened first: a one-shot caller wants no digest
  // that cannot be kept.
  std::unique_ptr<AtomicFile> keep_file;
  const bool settled = Settled(before, started, options.settle_seconds);
  if (!cache_file.empty() && settled) keep_file = std::make_unique<AtomicFile>(cache_file);
  if (options.only_if_kept && (keep_file == nullptr || !keep_file->ok())) {
    out->reset();
    return Status::OK();
  }

  // --- made from the table ---
  std::unique_ptr<dbase::Table> t;
  dbase::OpenOptions open;
  open.mode = dbase::OpenMode::kReadOnly;
  open.use_index = false;
  KV_RETURN_IF_ERROR(dbase::Table::Open(table, open, &t));
  std::vector<int> index;
  for (const std::string& name : fields) {
    const int i = t->FieldIndex(name);
    if (i < 0) {
      return Status::NotFound(table.filename().string() + " にフィールド「" + name +
                              "」がありません");
    }
    index.push_back(i);
  }
  const auto& defs = t->fields();
  const uint32_t count = t->RecordCount();
  const size_t len = t->header().record_length;
  const uint64_t first = t->header().header_length;
  int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::IOError(table.string() + " を開けません: " + std::strerror(errno));
  Rep& rep = *d->rep_;
  rep.starts.assign(fields.size(), {});
  rep.columns.assign(fields.size(), {});
  for (auto& s : rep.starts) s.reserve(count + 1);
  for (auto& c : rep.columns) c.reserve(size_t{count} * 16);
  rep.recnos.reserve(count);
  // Read in blocks of whole records: one sequential copy per block, no page faults.
  const size_t per_block = std::max<size_t>(1, (256 * 1024) / std::max<size_t>(len, 1));
  std::unique_ptr<char[]> block(new char[per_block * len]);
  std::string text;
  Status st;
  for (uint32_t recno = 1; recno <= count && st.ok();) {
    const size_t want = std::min<size_t>(per_block, count - recno + 1);
    ssize_t got =
        ::pread(fd, block.get(), want * len, static_cast<off_t>(first + (recno - 1) * len));
    const size_t whole = got > 0 ? static_cast<size_t>(got) / len : 0;
    if (whole == 0) {
      st = Status::IOError(table.string() + " の" + std::to_string(recno) + "件目を読めません");
      break;
    }
    for (size_t i = 0; i < whole && st.ok(); ++i, ++recno) {
      std::string_view rec(block.get() + i * len, len);
      if (rec[0] == '*') continue;
      for (size_t k = 0; k < index.size(); ++k) {
        const dbase::FieldDef& f = defs[index[k]];
        std::string_view raw = rec.substr(f.offset, f.length);
        if (f.type == 'C') {
          DecodeFieldText(raw, &text);
        } else {
          Value v;
          text = dbase::Table::DecodeField(f, raw, &v).ok() ? v.ToString() : std::string();
        }
        // LIKE reads a text up to its first NUL, and so does every reader of a digest; ORDER
        // BY reads it whole, so the ordering field's whole text is kept apart for Reorder.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) {
          if (static_cast<int>(k) == order_field) rep.whole_texts[rep.recnos.size()] = text;
          text.resize(nul);
        }
        rep.starts[k].push_back(static_cast<uint32_t>(rep.columns[k].size()));
        rep.columns[k] += text;
        rep.columns[k] += '\0';
      }
      if (st.ok()) rep.recnos.push_back(recno);
    }
  }
  ::close(fd);
  KV_RETURN_IF_ERROR(st);
  for (size_t k = 0; k < fields.size(); ++k) {
    if (rep.columns[k].size() >= 0xFFFFFFFFu) {
      return Status::InvalidArgument(table.string() + " は大きすぎて一覧にできません");
    }
    rep.starts[k].push_back(static_cast<uint32_t>(rep.columns[k].size()));
  }
  if (order_field >= 0) Reorder(order_field, &rep);
  for (size_t k = 0; k < fields.size(); ++k) {
    d->cols_.push_back({rep.starts[k].data(), rep.columns[k]});
  }
  d->count_ = rep.recnos.size();
  d->recnos_ = rep.recnos.data();

  Stamp after;
  rep.keep = StampOf(table, &after) && after == before && settled;
  if (rep.keep && keep_file != nullptr && keep_file->ok()) {
    std::string head(kMagic, 8);
    Put<uint32_t>(&head, kByteOrder);
    Put(&head, before.dev);
    Put(&head, before.ino);
    Put(&head, before.size);
    Put(&head, before.mtime_ns);
    Put(&head, before.ctime_ns);
    PutText(&head, table.string());
    Put<uint32_t>(&head, static_cast<uint32_t>(fields.size()));
    for (const std::string& f : fields) PutText(&head, f);
    PutText(&head, options.order_by);
    Put<uint64_t>(&head, d->count_);
    head.resize(Pad4(head.size()), '\0');
    static constexpr char kZeros[4] = {};
    auto bytes_of = [](const std::vector<uint32_t>& v) {
      return std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 4);
    };
    std::vector<std::string_view> pieces = {head, bytes_of(rep.recnos)};
    for (size_t k = 0; k < fields.size(); ++k) {
      pieces.push_back(bytes_of(rep.starts[k]));
      pieces.push_back(rep.columns[k]);
      pieces.push_back(
          std::string_view(kZeros, Pad4(rep.columns[k].size()) - rep.columns[k].size()));
    }
    keep_file->Commit(pieces);
  }
  *out = std::move(d);
  return Status::OK();
}

}  // namespace kv::sql
