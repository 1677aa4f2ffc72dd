// The dBASE table engine: header, records, writes under the dBASE IV lock protocol.
//
// How the pieces fit:
// - Scans read through a read-only shared mapping of the file (io::Mapping), which shows the
//   file's current bytes, so a scan costs no system call per record; scattered reads (look-
//   ups) use pread, which costs less than the page fault of a first touch (Rep::Apart).
//   Writes go through pwrite on the same file; the mapping sees them.
// - The record count in use is min(header count, whole records the file holds). The header
//   count is written after the record, so a record past the count is one whose append did
//   not finish (a crash between the two writes): it is not seen, and the next append
//   writes over it. A header that says 0 is believed the same way.
// - Locks (format.h offsets, open-file-description locks through io::File): an append
//   takes the header and append bytes (0xEFFFFFFE..0xEFFFFFFF) and re-reads the count under
//   them; an edit takes its record's byte; an exclusive open holds the whole-file range for
//   its lifetime. A shared writer holds a read lock on the first byte of that range
//   (0x40000000, a byte no record lock reaches) for its lifetime, so an exclusive open (a
//   pack, which renumbers the records) is refused while any shared writer has the table
//   open, and a shared writer is refused while an exclusive holder has it. A shared
//   writer's LockTable therefore covers the whole-file range except that byte.
// - Files that replace a table (Create, Copy, Pack) are written to a temporary file beside
//   it and renamed over it: other programs see the old file or the new one, never half.
// - The production index (ProductionIndex, mdx_index.h) changes under its own lock, taken
//   after the table's lock of the write (append or record byte), never before, so that two
//   writers cannot wait for each other. The record goes down first, then the tags; should
//   the tags fail, the record is put back as it was.
#include "platform/dbase/table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/dbase/file.h"
#include "platform/dbase/format.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/key_index.h"
#include "platform/dbase/lock.h"
#include "platform/dbase/mdx_index.h"
#include "platform/dbase/table_file.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

namespace fmt = format;

constexpr uint64_t kMarkerStart = fmt::kLockFileStart;
constexpr uint64_t kTableLockStart = fmt::kLockFileStart + 1;
constexpr uint64_t kTableLockLength = fmt::kLockFileLength - 1;
// The header byte and the append byte are neighbours: one range, one system call.
constexpr uint64_t kAppendLockStart = fmt::kLockHeader;
constexpr uint64_t kAppendLockLength = 2;
static_assert(fmt::kLockAppend == fmt::kLockHeader + 1);

constexpr int kMaxFields = 255;
constexpr size_t kCopyChunk = 1 << 20;

uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned char>(p[1]) << 8));
}
uint32_t Le32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}
void PutLe16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutDate(char* p, const Date& d) {
  p[0] = static_cast<char>(std::clamp(d.year - 1900, 0, 255));
  p[1] = static_cast<char>(d.month);
  p[2] = static_cast<char>(d.day);
}

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }
std::string Label(const std::string& name) { return "表「" + name + "」"; }

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The parts of a header the engine works with, plus its bytes as stored.
struct Layout {
  Header header;
  std::vector<FieldDef> fields;
  std::string raw;  // header_length bytes
};

uint64_t MapCapacity(uint64_t size) {
  // Room for appends, so that a growing table is remapped rarely.
  uint64_t c = size + std::max<uint64_t>(size / 4, 1 << 20);
  return (c + 0xFFFF) & ~uint64_t{0xFFFF};
}

uint32_t CountInUse(uint32_t stored, uint64_t size, const Header& h) {
  if (size < h.header_length || h.record_length == 0) return 0;
  uint64_t whole = (size - h.header_length) / h.record_length;
  return static_cast<uint32_t>(std::min<uint64_t>(stored, whole));
}

// Reads and checks the header of `file`. Every length is checked against the file before
// it is used, so that flipped bytes give Corruption and never a read past the end.
Status ReadLayout(const io::File& file, const std::string& name, uint64_t size, Layout* out) {
  auto corrupt = [&](const std::string& why) {
    return Status::Corruption(Label(name) + "は dBASE の表として読めません: " + why);
  };
  if (size < static_cast<uint64_t>(fmt::kHeaderSize)) return corrupt("見出しが短すぎます");
  // One read takes in the whole header of most tables (32 bytes per field).
  std::string first(static_cast<size_t>(std::min<uint64_t>(size, 4096)), '\0');
  size_t got = 0;
  KV_RETURN_IF_ERROR(file.ReadAt(0, first.data(), first.size(), &got));
  if (got < static_cast<size_t>(fmt::kHeaderSize)) return corrupt("見出しが短すぎます");
  first.resize(got);
  const char* fixed = first.data();

  Header h;
  h.version = static_cast<uint8_t>(fixed[fmt::kVersion]);
  h.updated = Date{1900 + static_cast<unsigned char>(fixed[fmt::kUpdateDate]),
                   static_cast<unsigned char>(fixed[fmt::kUpdateDate + 1]),
                   static_cast<unsigned char>(fixed[fmt::kUpdateDate + 2])};
  h.record_count = Le32(fixed + fmt::kRecordCount);
  h.header_length = Le16(fixed + fmt::kHeaderLength);
  h.record_length = Le16(fixed + fmt::kRecordLength);
  h.production_index = fixed[fmt::kProductionIndex] != 0;
  h.language_driver = static_cast<uint8_t>(fixed[fmt::kLanguageDriver]);

  if (h.version == 0x02) {
    return Status::NotSupported(Label(name) + "は dBASE II の表です。読めません");
  }
  if ((h.version & 0x07) == 0x04) {
    // dBASE 7: 48-byte field descriptors.
    return Status::NotSupported(Label(name) + "は dBASE 7 の表です。読めません");
  }
  if (h.header_length < fmt::kHeaderSize + fmt::kFieldDescSize + 1) {
    return corrupt("見出しの長さ(" + std::to_string(h.header_length) + ")が短すぎます");
  }
  if (h.header_length > size) {
    return corrupt("見出しの長さ(" + std::to_string(h.header_length) +
                   ")がファイルの大きさを超えています");
  }
  if (h.record_length < 2) {
    return corrupt("レコード長(" + std::to_string(h.record_length) + ")が正しくありません");
  }

  std::string raw;
  if (h.header_length <= first.size()) {
    raw = first.substr(0, h.header_length);
  } else {
    raw.assign(h.header_length, '\0');
    KV_RETURN_IF_ERROR(file.ReadAt(0, raw.data(), raw.size(), &got));
    if (got != raw.size()) return corrupt("見出しが途中で切れています");
  }

  std::vector<FieldDef> fields;
  uint32_t offset = 1;
  size_t pos = fmt::kHeaderSize;
  for (;;) {
    if (pos >= raw.size()) return corrupt("フィールド定義の終わり(0D)がありません");
    if (raw[pos] == fmt::kHeaderTerminator) break;
    if (pos + fmt::kFieldDescSize > raw.size()) {
      return corrupt("フィールド定義の終わり(0D)がありません");
    }
    const char* d = raw.data() + pos;
    std::string_view name_bytes(d + fmt::kFieldName, 11);
    name_bytes = name_bytes.substr(0, name_bytes.find('\0'));
    FieldDef f;
    if (name_bytes.empty()) {
      return corrupt(std::to_string(fields.size() + 1) + "番目のフィールドに名前がありません");
    }
    if (!text::DecodeCp932(name_bytes, &f.name)) {
      return corrupt(std::to_string(fields.size() + 1) + "番目のフィールド名が読めません");
    }
    f.type = d[fmt::kFieldType];
    f.length = static_cast<uint8_t>(d[fmt::kFieldLength]);
    f.decimals = static_cast<uint8_t>(d[fmt::kFieldDecimals]);
    f.indexed = d[fmt::kFieldIndexed] != 0;
    f.offset = offset;
    if (f.length == 0) return corrupt("フィールド「" + f.name + "」の長さが 0 です");
    offset += f.length;
    fields.push_back(std::move(f));
    pos += fmt::kFieldDescSize;
  }
  if (fields.empty()) return corrupt("フィールドがありません");
  if (offset > h.record_length) {
    return corrupt("レコード長(" + std::to_string(h.record_length) + ")がフィールドの長さの合計(" +
                   std::to_string(offset) + ")に足りません");
  }
  out->header = h;
  out->fields = std::move(fields);
  out->raw = std::move(raw);
  return Status::OK();
}

// An open file with its locks taken, and what was read from it.
struct Attached {
  std::unique_ptr<io::File> file;
  Layout layout;
  io::FileStamp stamp;
  uint32_t count = 0;
};

LockRetry RetryOf(const OpenOptions& o) { return LockRetry{o.lock_retries, o.lock_wait_ms}; }

// Opens `path` in `options.mode`, takes the mode's lifetime lock and reads the header.
Status Attach(const std::filesystem::path& path, const OpenOptions& options, Attached* out) {
  const std::string name = Name(path);
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<io::File> file;
    KV_RETURN_IF_ERROR(io::File::Open(path, options.mode != OpenMode::kReadOnly, &file));
    if (options.mode == OpenMode::kShared) {
      KV_RETURN_IF_ERROR(LockWithRetry(
          file.get(), kMarkerStart, 1, io::LockKind::kRead, RetryOf(options),
          Label(name) +
              "は他のプログラムが排他的に使用中です。しばらくしてからやり直してください"));
    } else if (options.mode == OpenMode::kExclusive) {
      KV_RETURN_IF_ERROR(LockWithRetry(
          file.get(), fmt::kLockFileStart, fmt::kLockFileLength, io::LockKind::kWrite,
          RetryOf(options), Label(name) + "は他のプログラムが使用中のため、排他的に開けません"));
    }
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    if (options.mode != OpenMode::kReadOnly) {
      // The lock is on the file we opened: make sure the name still leads to it, since a
      // pack of another program may have put a new file in its place while we waited.
      io::FileStamp ps;
      bool exists = false;
      KV_RETURN_IF_ERROR(io::StatPath(path, &ps, &exists));
      if (!exists || !ps.SameFile(fs)) {
        if (attempt < 10) continue;
        return Status::IOError(Label(name) + "が開いている間に置き換えられました");
      }
    }
    KV_RETURN_IF_ERROR(ReadLayout(*file, name, fs.size, &out->layout));
    out->count = CountInUse(out->layout.header.record_count, fs.size, out->layout.header);
    out->stamp = fs;
    out->file = std::move(file);
    return Status::OK();
  }
}

// Puts the finished temporary file in place of `target`. An existing table is replaced only
// with `overwrite`, and only while no other program writes to it (its whole-file range is
// held across the rename).
Status PublishTable(const std::filesystem::path& temp, const std::filesystem::path& target,
                    bool overwrite) {
  if (!overwrite) return io::Publish(temp, target, false);
  std::unique_ptr<io::File> old;
  Status st = io::File::Open(target, true, &old);
  if (st.ok()) {
    KV_RETURN_IF_ERROR(LockWithRetry(
        old.get(), fmt::kLockFileStart, fmt::kLockFileLength, io::LockKind::kWrite,
        LockRetry{10, 20},  // a table in use is reported soon; waiting longer rarely helps
        Label(Name(target)) + "は他のプログラムが使用中のため、置き換えられません"));
  } else if (!st.IsNotFound() && !st.IsIOError()) {
    return st;
  }
  return io::Publish(temp, target, true);
}

// Removes the temporary file unless the work succeeded.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path p) : path_(std::move(p)) {}
  ~TempGuard() {
    if (!path_.empty()) io::RemoveFile(path_);
  }
  void Keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Writes a table to a new temporary file beside `target`: `raw_header` (fixed up with the
// count and today's date), the records that `next` hands out (false when done), the end
// mark; then syncs it. *file gets the open temporary file.
template <typename Next>
Status WriteTableFile(const std::filesystem::path& target, std::string raw_header, Next next,
                      std::unique_ptr<io::File>* file) {
  KV_RETURN_IF_ERROR(io::File::CreateTemp(target, file));
  io::File& f = **file;
  uint64_t pos = raw_header.size();
  uint32_t count = 0;
  std::string chunk;
  std::string_view rec;
  while (next(&rec)) {
    chunk.append(rec);
    ++count;
    if (chunk.size() >= kCopyChunk) {
      KV_RETURN_IF_ERROR(f.WriteAt(pos, chunk));
      pos += chunk.size();
      chunk.clear();
    }
  }
  chunk.push_back(fmt::kEofMark);
  KV_RETURN_IF_ERROR(f.WriteAt(pos, chunk));
  PutDate(raw_header.data() + fmt::kUpdateDate, Date::Today());
  PutLe32(raw_header.data() + fmt::kRecordCount, count);
  KV_RETURN_IF_ERROR(f.WriteAt(0, raw_header));
  return f.Sync();
}

Status CheckFields(const std::vector<FieldDef>& fields) {
  if (fields.empty()) return Status::InvalidArgument("フィールドがひとつもありません");
  if (fields.size() > static_cast<size_t>(kMaxFields)) {
    return Status::InvalidArgument("フィールドは" + std::to_string(kMaxFields) + "個までです（" +
                                   std::to_string(fields.size()) + "個あります）");
  }
  uint32_t record_length = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    const std::string which = "フィールド「" + f.name + "」";
    if (f.name.empty()) {
      return Status::InvalidArgument(std::to_string(i + 1) + "番目のフィールドに名前がありません");
    }
    std::string cp932;
    text::ConvResult conv = text::EncodeCp932(f.name, &cp932);
    if (!conv) return Status::InvalidArgument("フィールド名「" + f.name + "」: " + conv.message);
    if (cp932.size() > 10) {
      return Status::InvalidArgument("フィールド名「" + f.name + "」は10バイトまでです（" +
                                     std::to_string(cp932.size()) + "バイトあります）");
    }
    for (char c : cp932) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
        return Status::InvalidArgument("フィールド名「" + f.name +
                                       "」に空白や制御文字は使えません");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (AsciiEqualNoCase(fields[j].name, f.name)) {
        return Status::InvalidArgument("フィールド名「" + f.name + "」が重複しています");
      }
    }
    const int len = f.length, dec = f.decimals;
    switch (f.type) {
      case 'C':
        if (len < 1 || len > 254 || dec != 0) {
          return Status::InvalidArgument(which + ": 文字型の長さは1から254です");
        }
        break;
      case 'N':
      case 'F':
        if (len < 1 || len > 20) {
          return Status::InvalidArgument(which + ": 数値型の長さは1から20です");
        }
        if (dec > 0 && dec >= len - 1) {
          return Status::InvalidArgument(which + ": 小数の桁数(" + std::to_string(dec) +
                                         ")は長さより2以上小さくしてください");
        }
        break;
      case 'D':
        if (len != 8 || dec != 0) return Status::InvalidArgument(which + ": 日付型の長さは8です");
        break;
      case 'L':
        if (len != 1 || dec != 0) return Status::InvalidArgument(which + ": 論理型の長さは1です");
        break;
      default:
        return Status::NotSupported(which + ": 型「" + std::string(1, f.type) +
                                    "」の表は作れません（C, N, F, D, L の型で作れます）");
    }
    record_length += static_cast<uint32_t>(len);
  }
  if (record_length > 0xFFFF) {
    return Status::InvalidArgument("レコード長(" + std::to_string(record_length) +
                                   "バイト)が長すぎます");
  }
  return Status::OK();
}

// The same failure with what it means for the table in front.
Status InFront(const std::string& prefix, const Status& s) {
  const std::string m = prefix + s.message();
  switch (s.code()) {
    case Status::Code::kOk: return s;
    case Status::Code::kNotFound: return Status::NotFound(m);
    case Status::Code::kLocked: return Status::Locked(m);
    case Status::Code::kCorruption: return Status::Corruption(m);
    case Status::Code::kIOError: return Status::IOError(m);
    case Status::Code::kInvalidArgument: return Status::InvalidArgument(m);
    case Status::Code::kNotSupported: return Status::NotSupported(m);
  }
  return s;
}

// Fields with their offsets in the record, as a table created with them will have.
std::vector<FieldDef> WithOffsets(std::vector<FieldDef> fields, uint16_t* record_length) {
  uint32_t offset = 1;
  for (FieldDef& f : fields) {
    f.offset = offset;
    offset += f.length;
  }
  *record_length = static_cast<uint16_t>(offset);
  return fields;
}

// A finished index file written beside its final name (`<index>.new`), renamed over it
// once the table it belongs to is in place, removed if that never happens.
class PendingIndex {
 public:
  explicit PendingIndex(std::filesystem::path final_path)
      : final_(std::move(final_path)), temp_(final_.string() + ".new") {}
  ~PendingIndex() {
    if (!done_) io::RemoveFile(temp_);
  }
  const std::filesystem::path& temp() const { return temp_; }
  Status Commit() {
    std::error_code ec;
    std::filesystem::rename(temp_, final_, ec);
    if (ec) {
      return Status::IOError("索引ファイル「" + Name(final_) + "」を置けません: " + ec.message() +
                             "。索引の再作成が必要です");
    }
    done_ = true;
    return Status::OK();
  }

 private:
  std::filesystem::path final_, temp_;
  bool done_ = false;
};

// Holds the production index's lock for one write.
class IndexLock {
 public:
  IndexLock() = default;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock() {
    if (index_) index_->Unlock();
  }
  Status Take(ProductionIndex* index) {
    KV_RETURN_IF_ERROR(index->Lock());
    index_ = index;
    return Status::OK();
  }

 private:
  ProductionIndex* index_ = nullptr;
};

// Removes an index file left beside a table that has no index (so that it is not taken for
// the new table's).
void RemoveStaleIndex(const std::filesystem::path& table) {
  std::filesystem::path p = ProductionIndex::PathFor(table);
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) io::RemoveFile(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------

struct Table::Rep {
  std::filesystem::path path;
  std::string name;  // for messages
  OpenOptions options;
  std::unique_ptr<io::File> file;
  io::Mapping map;
  Layout layout;
  uint32_t count = 0;
  io::FileStamp stamp;  // as of our last look at the file or our last write
  LockSet locks;
  std::set<uint32_t> record_locks;  // explicit LockRecord of the caller
  bool table_locked = false;        // explicit LockTable of the caller
  bool in_batch = false;            // between BeginBatch and CommitBatch/RollbackBatch
  bool batch_locked_table = false;  // the batch took the table lock (the caller had not)
  bool batch_has_lock = false;      // the batch's first write has taken the table lock
  // A write of the batch has gone through under the table lock: since then nobody else has
  // written, so what this object knows of the file (count, header, stamp) is the truth, and
  // the later writes of the batch skip looking at the file again.
  bool batch_settled = false;
  bool batch_appended = false;  // the batch's unit has kept the end mark of its first append
  bool batch_index_held = false;  // the batch keeps the index lock until it ends
  bool batch_dated = false;       // the batch has written today's date in the header
  bool lookups = false;           // BeginLookups holds the index for reading
  std::unique_ptr<ProductionIndex> index;  // the .MDX, when the table has one

  // ---- crash safety (journal.h) ----
  // A change of a record together with index keys, and every change of a batch, is one
  // unit of this writer's journal: the old bytes go there before the new ones go down.
  std::unique_ptr<Journal> journal;      // made by the first unit
  std::unique_ptr<Journal::Watch> watch;  // the other writers' journals of this table
  struct IndexObserver : MdxWriteObserver {
    Rep* r = nullptr;
    bool Wants(uint64_t offset, size_t length) override {
      return r->journal && r->journal->active() &&
             !r->journal->Saved(Journal::Target::kIndex, offset, length);
    }
    Status Save(uint64_t offset, size_t length, std::string_view before) override {
      KV_RETURN_IF_ERROR(r->journal->Save(Journal::Target::kIndex, offset, before, length));
      return r->journal->Flush();
    }
  } observer;

  // Bumped whenever a change by another program is seen; an index built under an older
  // generation is rebuilt before use.
  uint64_t generation = 0;
  struct Slot {
    std::unique_ptr<KeyIndex> index;
    uint64_t generation = 0;
  };
  std::map<int, Slot> indexes;

  // A record of blank values with the end mark after it, as Append makes it for all-null
  // values (a gap between fields, which some files have, as zeros): appends start from a
  // copy and encode only the values they have. Made again for a new layout.
  std::string blank;
  uint64_t blank_generation = ~uint64_t{0};
  const std::string& BlankRecord() {
    if (blank_generation != generation) {
      blank.clear();
      blank.push_back(fmt::kLiveFlag);
      for (const FieldDef& f : layout.fields) {
        blank.resize(f.offset);
        blank.append(f.length, ' ');
      }
      blank.resize(header().record_length, ' ');
      blank.push_back(fmt::kEofMark);
      blank_generation = generation;
    }
    return blank;
  }

  // Encodes `v` into field `field` of the record at `rec` (record_length bytes), through
  // `scratch`; a field that reaches past the record (a broken layout) is cut at its end.
  Status PutField(char* rec, int field, const Value& v, std::string* scratch) const {
    const FieldDef& f = layout.fields[field];
    scratch->clear();
    KV_RETURN_IF_ERROR(Table::EncodeField(f, v, scratch));
    const size_t len = header().record_length;
    if (f.offset < len) {
      std::memcpy(rec + f.offset, scratch->data(), std::min(scratch->size(), len - f.offset));
    }
    return Status::OK();
  }

  const Header& header() const { return layout.header; }
  uint64_t RecordOffset(uint32_t recno) const {
    return layout.header.header_length + uint64_t{recno - 1} * layout.header.record_length;
  }

  // ---- reading records ----
  // Records are read two ways. One far from the record read before goes through pread: the
  // first touch of a mapped page costs a page fault that maps the pages around it too, about
  // ten times a pread of one record (more on a virtual machine), and a look-up never comes
  // back for the neighbours. A run of near records (a scan, a key order that follows the
  // record numbers) goes through the mapping, where one fault serves many records; so does
  // every read once this object has made about two scattered reads per fault-sized window
  // of the file, since by then the mapping is the cheaper way to the rest. The mapping is
  // made by the first read that needs it, so a process that only looks up never makes it.
  static constexpr uint64_t kFaultWindow = 64 * 1024;
  static constexpr size_t kCopyBudget = 1 << 20;  // bytes of RawRecord copies per call
  uint32_t last_read = 0;    // record number of the last read, 0 = none yet
  bool last_mapped = false;  // whether it went through the mapping
  uint64_t scattered = 0;    // reads made with pread
  // Copies of scattered records that RawRecord handed out since the last non-const call,
  // whose views must stay valid until then; when they are used up, the mapping serves.
  std::vector<std::unique_ptr<char[]>> copies;
  size_t copies_used = 0;
  std::string scratch;  // the other reads with pread: valid until the next one
  // Update's and UpdateRun's buffers, kept from call to call.
  std::string update_encoded, update_before, update_after;
  std::string run_before;

  // Whether to read record `recno` with pread (`allowed` false: it cannot be), rather than
  // through the mapping. Notes the read.
  bool Apart(uint32_t recno, bool allowed = true) {
    const uint32_t len = header().record_length;
    const uint32_t near = std::max<uint32_t>(1, static_cast<uint32_t>(kFaultWindow / len));
    const bool run = last_read != 0 && ((recno > last_read && recno - last_read <= near) ||
                                        (recno == last_read && last_mapped));
    const uint64_t windows = uint64_t{count} * len / kFaultWindow + 1;
    const bool apart = allowed && !run && scattered < 2 * windows;
    last_read = recno;
    last_mapped = !apart;
    if (apart) ++scattered;
    return apart;
  }

  // Reads the first `n` bytes of record `recno` into `dst` with pread.
  Status ReadApart(uint32_t recno, char* dst, size_t n) {
    size_t got = 0;
    KV_RETURN_IF_ERROR(file->ReadAt(RecordOffset(recno), dst, n, &got));
    if (got != n) {
      return Status::IOError(Label(name) + "の" + std::to_string(recno) +
                             "件目を読めません（ファイルが途中で終わっています）");
    }
    return Status::OK();
  }

  // The first `n` bytes (0: all) of record `recno`, read the cheaper way (Apart); the view
  // is valid until the next read. REQUIRES: 1 <= recno <= count.
  Status Peek(uint32_t recno, size_t n, std::string_view* out) {
    const size_t len = header().record_length;
    if (n == 0 || n > len) n = len;
    if (Apart(recno) || HeldRecord(recno)) {
      scratch.resize(n);
      KV_RETURN_IF_ERROR(ReadApart(recno, scratch.data(), n));
      *out = std::string_view(scratch.data(), n);
      return Status::OK();
    }
    std::string_view b;
    KV_RETURN_IF_ERROR(RecordBytes(recno, &b));
    *out = b.substr(0, n);
    return Status::OK();
  }

  // The start of a non-const call: the RawRecord copies may be handed out again.
  void NewCall() { copies_used = 0; }

  void Commit(Attached&& a) {
    map.Unmap();
    file = std::move(a.file);
    layout = std::move(a.layout);
    stamp = a.stamp;
    count = a.count;
    locks.Reset(file.get());
    record_locks.clear();
    table_locked = false;
    ++generation;
    last_read = 0;
    scattered = 0;
    copies.clear();  // the record length may have changed
    copies_used = 0;
  }

  // Grows the mapping to reach `end`, once there is one (the first read that needs it maps).
  Status KeepMapped(uint64_t end) {
    if (!map.data()) return Status::OK();
    return EnsureMapped(end);
  }

  Status EnsureMapped(uint64_t end) {
    if (end <= map.length()) return Status::OK();
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    return map.Map(*file, MapCapacity(std::max(end, fs.size)));
  }

  // The record's bytes in the mapping. REQUIRES: 1 <= recno <= count.
  // A record a batch holds back is read from what it holds instead, into a buffer valid
  // until the next such read.
  std::string held_copy;
  Status RecordBytes(uint32_t recno, std::string_view* out) {
    uint64_t off = RecordOffset(recno);
    if (HeldRecord(recno)) {
      held_copy.resize(header().record_length);
      KV_RETURN_IF_ERROR(ReadApart(recno, held_copy.data(), held_copy.size()));
      *out = held_copy;
      return Status::OK();
    }
    KV_RETURN_IF_ERROR(EnsureMapped(off + header().record_length));
    *out = std::string_view(map.data() + off, header().record_length);
    return Status::OK();
  }

  Status CheckWritable() const {
    if (options.mode == OpenMode::kReadOnly) {
      return Status::NotSupported(Label(name) + "は読み取り専用で開いているため、書き込めません");
    }
    return Status::OK();
  }

  Status NoRecord(uint32_t recno) const {
    return Status::NotFound(Label(name) + "に" + std::to_string(recno) + "件目はありません（" +
                            std::to_string(count) + "件）");
  }

  std::string RecordBusy(uint32_t recno) const {
    return Label(name) + "の" + std::to_string(recno) +
           "件目は他の利用者が編集中です。しばらくしてからやり直してください";
  }

  // Notes a change by another program since our last look (before we write ourselves, so
  // that our own write is not taken for theirs).
  Status NoteForeignChange() {
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    if (!fs.SameContent(stamp)) {
      ++generation;
      stamp = fs;
    }
    return Status::OK();
  }

  Status AfterOwnWrite() {
    if (in_batch && batch_has_lock) {
      // The stamp is taken once, when the batch ends (EndBatch): nobody else writes until
      // then, and a stat per record is most of the cost of a small write.
      batch_settled = true;
      if (HeldBytes() > hold_limit) return WriteHeld();
      return Status::OK();
    }
    return file->Stat(&stamp);
  }

  // ---- a batch's writes held back ----
  // Once a batch holds the table lock, its writes to the table and (once it holds the index
  // lock) to the index stay in memory (io::WriteBehind), and so do the journal's entries;
  // they go down together at the commit, or sooner when they grow past hold_limit: the
  // journal first (synced), then the table's and the index's pages, adjacent ones in one
  // call. A write of a batch is then a few copies in memory instead of three system calls,
  // and a batch killed before its commit has not touched the files at all.
  static inline size_t hold_limit = size_t{4} << 20;

  size_t HeldBytes() const {
    size_t n = file->behind().held_bytes();
    if (index) n += index->file()->held_bytes();
    if (journal) n += journal->pending_bytes();
    return n;
  }

  // Writes what the batch holds: the journal that can undo it, then the table and the index.
  Status WriteHeld() {
    if (journal && journal->active()) KV_RETURN_IF_ERROR(journal->WriteHeld());
    KV_RETURN_IF_ERROR(file->behind().Flush());
    if (index) KV_RETURN_IF_ERROR(index->file()->WriteHeld());
    return Status::OK();
  }

  // Lets writes through again once the batch ends; what it held is written or dropped.
  Status StopHolding() {
    Status st = file->behind().Stop();
    if (index) {
      Status ix = index->file()->StopHolding();
      if (st.ok()) st = ix;
    }
    return st;
  }
  void DropHeld() {
    file->behind().Drop();
    if (index) index->file()->DropHeld();
    if (journal) journal->Hold(false);
  }

  // Whether bytes of record `recno` are held back: the mapping does not show them then.
  bool HeldRecord(uint32_t recno) const {
    return file->behind().Holds(RecordOffset(recno), header().record_length);
  }

  // A batch that changes the tags keeps the index lock from its first change of them to its
  // end: taken per record, each write would read the tags' heads and leaves again. Other
  // writers are held off by the table lock anyway; searches wait for the batch's end, as
  // they would see its tags half-way otherwise.
  Status HoldIndexForBatch() {
    if (!in_batch || !batch_has_lock || batch_index_held || !index) return Status::OK();
    KV_RETURN_IF_ERROR(index->Lock());
    batch_index_held = true;
    if (file->behind().on()) KV_RETURN_IF_ERROR(index->file()->HoldWrites());
    return Status::OK();
  }

  // Whether this write may trust what the object knows of the file (see batch_settled).
  bool Settled() const { return in_batch && batch_has_lock && batch_settled; }

  // NoteForeignChange, except where nobody else can have written since our last write.
  Status NoteForeignChangeUnlessSettled() {
    if (Settled()) return Status::OK();
    return NoteForeignChange();
  }

  // The count other programs' appends have reached, or ours where nobody else writes.
  Status CurrentCount(uint32_t* n) {
    if (Settled()) {
      *n = count;
      return Status::OK();
    }
    return FreshCount(n);
  }

  // Writes today's date into the header unless it is there already.
  Status TouchDate() {
    // A batch dates the table once, at its first write: its writes are one change.
    if (in_batch && batch_dated) return Status::OK();
    Date today = Date::Today();
    if (!(layout.header.updated == today)) {
      char d[3];
      PutDate(d, today);
      KV_RETURN_IF_ERROR(file->WriteAt(fmt::kUpdateDate, std::string_view(d, 3)));
      layout.header.updated = today;
    }
    batch_dated = in_batch;
    return Status::OK();
  }

  // Record bytes for the production index.
  ProductionIndex::RecordSource Source() {
    return [this](uint32_t recno) -> std::string_view {
      std::string_view b;
      if (recno == 0 || !Peek(recno, 0, &b).ok()) return {};
      return b;
    };
  }

  // The count other programs' appends have reached (read under a lock that keeps the
  // records it counts from changing under us).
  Status FreshCount(uint32_t* n) {
    char head[8];
    size_t got = 0;
    KV_RETURN_IF_ERROR(file->ReadAt(0, head, sizeof head, &got));
    if (got != sizeof head) return Status::Corruption(Label(name) + "の見出しが読めません");
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    *n = CountInUse(Le32(head + fmt::kRecordCount), fs.size, header());
    return Status::OK();
  }

  // Opens the production index beside the table, if there is one to open.
  Status AttachIndex() {
    index.reset();
    batch_index_held = false;  // its lock went with the file
    for (FieldDef& f : layout.fields) f.unique = false;
    if (!options.use_index) return Status::OK();
    std::filesystem::path p = ProductionIndex::PathFor(path);
    MdxOpenOptions o;
    o.read_only = options.mode == OpenMode::kReadOnly;
    o.lock_retries = options.lock_retries;
    o.lock_wait_ms = options.lock_wait_ms;
    Status st = ProductionIndex::Open(p, layout.fields, header().record_length, o, Label(name),
                                      &index);
    if (st.IsNotFound()) return Status::OK();  // no index file beside the table
    if (!st.ok()) {
      // A reader goes on without it (searches build their index in memory); a writer would
      // leave it behind, so it stops.
      if (options.mode == OpenMode::kReadOnly) return Status::OK();
      return st;
    }
    observer.r = this;
    index->file()->SetObserver(&observer);
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      int tag = index->TagForField(static_cast<int>(i));
      if (tag >= 0) layout.fields[i].unique = index->file()->tag(tag).unique;
    }
    return Status::OK();
  }

  std::filesystem::path IndexPath() const {
    return index ? index->path() : ProductionIndex::PathFor(path);
  }
  std::filesystem::path OwnJournal() const {
    return journal ? journal->path() : std::filesystem::path();
  }

  // Starts a unit of the journal (within a batch, the batch's one unit).
  Status StartUnit() {
    if (!journal) KV_RETURN_IF_ERROR(Journal::Create(path, &journal));
    if (journal->active()) return Status::OK();
    journal->Begin(/*durable=*/in_batch);
    // A batch's writes are held back (BatchLock), and so are its entries until they go
    // down together, before those writes.
    if (in_batch && file->behind().on()) journal->Hold(true);
    return Status::OK();
  }

  // The record as a write finds it, under the write's locks: read from the file again,
  // since another program may have changed it; within a settled batch nobody else writes,
  // and the cheaper read (Peek) serves.
  Status ReadForWrite(uint32_t recno, std::string* out) {
    if (Settled()) {
      std::string_view now;
      KV_RETURN_IF_ERROR(Peek(recno, 0, &now));
      out->assign(now);
      return Status::OK();
    }
    out->resize(header().record_length);
    size_t got = 0;
    KV_RETURN_IF_ERROR(file->ReadAt(RecordOffset(recno), out->data(), out->size(), &got));
    if (got != out->size()) return NoRecord(recno);
    return Status::OK();
  }

  // Keeps the table's bytes of [offset, offset + n) in the open unit (once per unit).
  Status SaveTable(uint64_t offset, size_t n) {
    if (!journal || !journal->active() || journal->Saved(Journal::Target::kTable, offset, n)) {
      return Status::OK();
    }
    std::string before(n, '\0');
    size_t got = 0;
    KV_RETURN_IF_ERROR(file->ReadAt(offset, before.data(), n, &got));
    before.resize(got);
    return journal->Save(Journal::Target::kTable, offset, before);
  }

  // The same with the old bytes at hand.
  Status SaveTableBytes(uint64_t offset, size_t n, std::string_view before) {
    if (!journal || !journal->active() || journal->Saved(Journal::Target::kTable, offset, n)) {
      return Status::OK();
    }
    return journal->Save(Journal::Target::kTable, offset, before);
  }

  // Ends a single write's unit: kept when `st` is OK, put back otherwise. A batch's unit
  // stays open for the next write.
  Status FinishUnit(const Status& st) {
    if (in_batch || !journal || !journal->active()) return st;
    if (st.ok()) return journal->End();
    Status undo = UndoUnit();
    if (!undo.ok()) {
      return InFront(st.message() + "。さらに、書きかけの変更を元に戻せません: ", undo);
    }
    return st;
  }

  // Puts back what the open unit changed. REQUIRES: the unit's locks (and the index lock,
  // where the unit changed the index) held.
  Status UndoUnit() {
    Status st = journal->Undo(file.get(), IndexPath());
    AfterUndo();
    return st;
  }

  // What this object remembers may be ahead of the files after an undo.
  void AfterUndo() {
    batch_settled = false;
    if (index) index->file()->Forget();
    ++generation;
    uint32_t n = 0;
    if (FreshCount(&n).ok()) {
      count = n;
      layout.header.record_count = n;
    }
    file->Stat(&stamp);
  }

  // Whether a dead writer of this table left a unit half-way, which must be undone before
  // this writer reads. Asked under the locks of a write: a writer killed later than this
  // cannot have held them. Inside our batch nobody else can have written.
  Status DeadWriterLeftUnit(bool* needed) {
    *needed = false;
    if (in_batch && batch_has_lock) return Status::OK();
    if (!watch) watch = std::make_unique<Journal::Watch>(path);
    return watch->NeedsRecovery(OwnJournal(), needed);
  }

  // The first write of a batch takes the table lock (a statement that changes nothing
  // takes none), and puts back first what a dead writer left; from then on nobody else
  // writes until the batch ends.
  Status BatchLock() {
    if (!in_batch || batch_has_lock) return Status::OK();
    if (!table_locked) {
      KV_RETURN_IF_ERROR(
          locks.Acquire(kTableLockStart, kTableLockLength, RetryOf(options),
                        Label(name) + "は他の利用者が使用中のため、表全体をロックできません"));
      table_locked = true;
      batch_locked_table = true;
    }
    batch_has_lock = true;
    if (!watch) watch = std::make_unique<Journal::Watch>(path);
    bool needed = false;
    KV_RETURN_IF_ERROR(watch->NeedsRecovery(OwnJournal(), &needed));
    if (needed) KV_RETURN_IF_ERROR(RecoverDead());
    KV_RETURN_IF_ERROR(file->behind().Start(/*past_end_through=*/true));
    if (journal && journal->active()) journal->Hold(true);
    if (batch_index_held && index) KV_RETURN_IF_ERROR(index->file()->HoldWrites());
    return Status::OK();
  }

  Status EndBatch(Table* t) {
    Status held = StopHolding();  // nothing is held by now: written or dropped
    const bool stale = batch_settled;
    in_batch = false;
    batch_has_lock = false;
    batch_settled = false;
    batch_appended = false;
    if (batch_index_held) {
      batch_index_held = false;
      if (index) index->Unlock();
    }
    if (stale) file->Stat(&stamp);  // our own writes, not another program's
    if (!batch_locked_table) return held;
    batch_locked_table = false;
    Status unlock = t->UnlockTable();
    return held.ok() ? unlock : held;
  }

  // Undoes dead writers' units under the whole-table lock (no live writer is half-way
  // then) and the index lock (no search sees the tags while they are put back).
  // REQUIRES: no lock of a write of ours held but the caller's own (LockRecord, LockTable).
  Status RecoverDead() {
    KV_RETURN_IF_ERROR(locks.Acquire(
        kTableLockStart, kTableLockLength, RetryOf(options),
        Label(name) + "の前回の書き込みを元に戻すため表全体をロックできません。"
                      "しばらくしてからやり直してください"));
    int undone = 0;
    Status st = [&]() -> Status {
      std::unique_ptr<io::File> index_file;
      const std::filesystem::path ip = IndexPath();
      if (io::File::Open(ip, true, &index_file).ok()) {
        KV_RETURN_IF_ERROR(LockWithRetry(
            index_file.get(), fmt::kLockIndex, 1, io::LockKind::kWrite, RetryOf(options),
            Label(name) + "の索引は他のプログラムが使用中です。しばらくしてからやり直してください"));
      }
      return Journal::RecoverDead(path, file.get(), ip, OwnJournal(), &undone);
    }();
    Status rel = locks.Release(kTableLockStart, kTableLockLength);
    AfterUndo();
    KV_RETURN_IF_ERROR(st);
    return rel;
  }

  // Index slots that are current (the others are rebuilt when next used).
  template <typename Fn>
  void ForCurrentIndexes(Fn fn) {
    for (auto& [field, slot] : indexes) {
      if (slot.index && slot.generation == generation) fn(field, *slot.index);
    }
  }
};

namespace {

// A reader takes no locks and writes nothing, but must not read what a killed writer left
// half-way: when a dead writer's journal holds a unit, it is undone here under the writers'
// locks, through a handle of its own. A reader that may not write the folder is refused
// until a writer has put the table back.
Status RecoverForReader(const std::filesystem::path& path, const OpenOptions& options) {
  Journal::Watch watch(path);
  bool needed = false;
  KV_RETURN_IF_ERROR(watch.NeedsRecovery({}, &needed));
  if (!needed) return Status::OK();
  const std::string name = Name(path);
  std::unique_ptr<io::File> file;
  if (!io::File::Open(path, true, &file).ok()) {
    return Status::Locked(Label(name) +
                          "は前回の書き込みが途中で止まったままです。書き込みのできるプログラム"
                          "で表を開くと元に戻ります");
  }
  KV_RETURN_IF_ERROR(LockWithRetry(
      file.get(), kTableLockStart, kTableLockLength, io::LockKind::kWrite, RetryOf(options),
      Label(name) + "は他の利用者が使用中です。しばらくしてからやり直してください"));
  const std::filesystem::path ip = ProductionIndex::PathFor(path);
  std::unique_ptr<io::File> index_file;
  if (io::File::Open(ip, true, &index_file).ok()) {
    KV_RETURN_IF_ERROR(LockWithRetry(
        index_file.get(), fmt::kLockIndex, 1, io::LockKind::kWrite, RetryOf(options),
        Label(name) + "の索引は他のプログラムが使用中です。しばらくしてからやり直してください"));
  }
  return Journal::RecoverDead(path, file.get(), ip, {});
}

}  // namespace

Table::Table(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Table::~Table() {
  // A batch nobody committed does not happen.
  if (rep_ && rep_->in_batch) RollbackBatch();
}

const std::filesystem::path& Table::path() const { return rep_->path; }
const Header& Table::header() const { return rep_->layout.header; }
const std::vector<FieldDef>& Table::fields() const { return rep_->layout.fields; }
OpenMode Table::mode() const { return rep_->options.mode; }
uint32_t Table::RecordCount() const { return rep_->count; }

int Table::FieldIndex(std::string_view name) const {
  const auto& fs = rep_->layout.fields;
  for (size_t i = 0; i < fs.size(); ++i) {
    if (AsciiEqualNoCase(fs[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

Status Table::Open(const std::filesystem::path& given, const OpenOptions& options,
                   std::unique_ptr<Table>* out) {
  // 図書.dbf is opened as 図書.DBF when that is the name the folder has for it.
  const std::filesystem::path path = ExistingTableFile(given);
  auto rep = std::make_unique<Rep>();
  rep->path = path;
  rep->name = Name(path);
  rep->options = options;
  // A reader puts a dead writer's half-done change back before it reads anything.
  if (options.mode == OpenMode::kReadOnly) KV_RETURN_IF_ERROR(RecoverForReader(path, options));
  Attached a;
  KV_RETURN_IF_ERROR(Attach(path, options, &a));
  rep->Commit(std::move(a));
  if (options.mode == OpenMode::kExclusive) {
    // Recorded so that no later unlock of a record or of the table gives up these bytes.
    KV_RETURN_IF_ERROR(rep->locks.Acquire(fmt::kLockFileStart, fmt::kLockFileLength,
                                          RetryOf(options), Label(rep->name)));
  }
  if (options.mode != OpenMode::kReadOnly) {
    bool needed = false;
    KV_RETURN_IF_ERROR(rep->DeadWriterLeftUnit(&needed));
    if (needed) KV_RETURN_IF_ERROR(rep->RecoverDead());
  }
  KV_RETURN_IF_ERROR(rep->AttachIndex());
  out->reset(new Table(std::move(rep)));
  return Status::OK();
}

Status Table::Refresh() {
  Rep& r = *rep_;
  r.NewCall();
  // Nobody else writes while our batch holds the table lock; what we know is the file.
  if (r.Settled()) return Status::OK();
  io::FileStamp fs;
  bool exists = false;
  if (r.options.mode != OpenMode::kExclusive) {
    // Another program's pack or copy may have put a new file in place of ours: follow the
    // name (records were renumbered; explicit locks on the old file mean nothing now). While
    // the name leads to our file, what it tells is our file's: one call for both.
    KV_RETURN_IF_ERROR(io::StatPath(r.path, &fs, &exists));
    if (exists && !fs.SameFile(r.stamp)) {
      Attached a;
      KV_RETURN_IF_ERROR(Attach(r.path, r.options, &a));
      r.Commit(std::move(a));
      return r.AttachIndex();  // a pack wrote the index anew too
    }
  }
  if (!exists) KV_RETURN_IF_ERROR(r.file->Stat(&fs));
  char head[8];
  size_t got = 0;
  KV_RETURN_IF_ERROR(r.file->ReadAt(0, head, sizeof head, &got));
  if (got != sizeof head) return Status::Corruption(Label(r.name) + "の見出しが読めません");
  Header& h = r.layout.header;
  h.record_count = Le32(head + fmt::kRecordCount);
  h.updated = Date{1900 + static_cast<unsigned char>(head[1]), static_cast<unsigned char>(head[2]),
                   static_cast<unsigned char>(head[3])};
  uint32_t count = CountInUse(h.record_count, fs.size, h);
  if (!fs.SameContent(r.stamp) || count != r.count) ++r.generation;
  r.stamp = fs;
  r.count = count;
  return r.KeepMapped(r.RecordOffset(count + 1));
}

Status Table::Read(uint32_t recno, Record* out) const {
  Rep& r = *rep_;
  if (recno == 0 || recno > r.count) return r.NoRecord(recno);
  std::string_view bytes;
  KV_RETURN_IF_ERROR(r.Peek(recno, 0, &bytes));
  out->table_ = this;
  out->recno_ = recno;
  out->bytes_.assign(bytes.data(), bytes.size());
  return Status::OK();
}

std::string_view Table::RawRecord(uint32_t recno) const {
  Rep& r = *rep_;
  if (recno == 0 || recno > r.count) return {};
  const size_t len = r.header().record_length;
  const size_t budget = std::clamp<size_t>(Rep::kCopyBudget / len, 16, 4096);
  // A record the batch holds back is not in the mapping yet: always a copy.
  if (r.Apart(recno, r.copies_used < budget) || r.HeldRecord(recno)) {
    if (r.copies_used == r.copies.size()) r.copies.emplace_back(new char[len]);
    char* copy = r.copies[r.copies_used].get();
    if (!r.ReadApart(recno, copy, len).ok()) return {};
    ++r.copies_used;
    return std::string_view(copy, len);
  }
  std::string_view bytes;
  if (!r.RecordBytes(recno, &bytes).ok()) return {};
  return bytes;
}

Status Table::ReadRecords(uint32_t first, uint32_t n, std::string* out) const {
  Rep& r = *rep_;
  if (first == 0 || first > r.count || n == 0) {
    out->clear();
    return first == 0 ? r.NoRecord(first) : Status::OK();
  }
  n = std::min<uint32_t>(n, r.count - first + 1);
  const size_t len = r.header().record_length;
  out->resize(size_t{n} * len);  // a buffer read into before keeps its bytes: no clearing
  size_t got = 0;
  KV_RETURN_IF_ERROR(r.file->ReadAt(r.RecordOffset(first), out->data(), out->size(), &got));
  out->resize(got / len * len);
  if (out->empty()) {
    return Status::IOError(Label(r.name) + "の" + std::to_string(first) +
                           "件目を読めません（ファイルが途中で終わっています）");
  }
  return Status::OK();
}

Status Table::Append(const std::vector<Value>& values, uint32_t* recno) {
  Rep& r = *rep_;
  r.NewCall();
  KV_RETURN_IF_ERROR(r.CheckWritable());
  const auto& fields = r.layout.fields;
  if (values.size() != fields.size()) {
    return Status::InvalidArgument(Label(r.name) + "に追加する値の数(" +
                                   std::to_string(values.size()) + ")がフィールドの数(" +
                                   std::to_string(fields.size()) + ")と違います");
  }
  // Everything is encoded before anything is written: a refused value writes nothing.
  std::string rec = r.BlankRecord();
  std::string bytes;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (values[i].is_null()) continue;  // blank already
    KV_RETURN_IF_ERROR(r.PutField(rec.data(), static_cast<int>(i), values[i], &bytes));
  }
  const std::string_view new_record = std::string_view(rec).substr(0, r.header().record_length);
  if (r.index) KV_RETURN_IF_ERROR(r.index->writable());
  KV_RETURN_IF_ERROR(r.BatchLock());

  KV_RETURN_IF_ERROR(r.NoteForeignChangeUnlessSettled());
  uint32_t n = 0;
  for (;;) {
    KV_RETURN_IF_ERROR(r.locks.Acquire(
        kAppendLockStart, kAppendLockLength, RetryOf(r.options), [&] {
          return Label(r.name) + "には他の利用者が追加中です。しばらくしてからやり直してください";
        }));
    bool recover = false;
    Status st = [&]() -> Status {
      IndexLock index_lock;
      if (r.index) {
        KV_RETURN_IF_ERROR(r.HoldIndexForBatch());
        KV_RETURN_IF_ERROR(index_lock.Take(r.index.get()));
      }
      KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&recover));
      if (recover) return Status::OK();
      // Under the append lock the count in the file is the truth: other programs may have
      // appended since we last looked. Within a settled batch ours is, and the head is
      // saved in the journal already.
      char head[8];
      if (r.Settled()) {
        n = r.count;
      } else {
        size_t got = 0;
        KV_RETURN_IF_ERROR(r.file->ReadAt(0, head, sizeof head, &got));
        if (got != sizeof head) return Status::Corruption(Label(r.name) + "の見出しが読めません");
        io::FileStamp fs;
        KV_RETURN_IF_ERROR(r.file->Stat(&fs));
        n = CountInUse(Le32(head + fmt::kRecordCount), fs.size, r.header());
      }
      if (n >= 0xFFFFFFFEu) return Status::InvalidArgument(Label(r.name) + "はこれ以上増やせません");
      if (r.index) KV_RETURN_IF_ERROR(r.index->CheckUnique({}, new_record, n + 1, n, r.Source()));
      const uint64_t off = r.RecordOffset(n + 1);
      // Without an index the record past the count and then the count are safe as they are:
      // a record past the count is not read. With one, record, count and keys are one unit.
      if (r.index || r.in_batch) {
        KV_RETURN_IF_ERROR(r.StartUnit());
        // The head as read above; of the slot, the end mark alone matters (a record past
        // the count is no record).
        // Within a settled batch the head is in the journal already; and past the batch's
        // first append the slot lies beyond the count the journal puts back, where an undo
        // leaves no record: only the first slot's end mark is worth keeping.
        if (!r.Settled()) {
          KV_RETURN_IF_ERROR(
              r.SaveTableBytes(0, sizeof head, std::string_view(head, sizeof head)));
        }
        if (!r.batch_appended) {
          KV_RETURN_IF_ERROR(r.SaveTableBytes(off, 1, std::string_view(&fmt::kEofMark, 1)));
        }
        KV_RETURN_IF_ERROR(r.journal->Flush());
        r.batch_appended = r.in_batch;
      }
      return r.FinishUnit([&]() -> Status {
        Status w = r.file->WriteAt(off, rec);
        if (!w.ok()) {
          // Put the end mark back where it was, in case part of the record went down.
          r.file->WriteAt(off, std::string_view(&fmt::kEofMark, 1));
          return w;
        }
        char upd[7];
        Date today = Date::Today();
        PutDate(upd, today);
        PutLe32(upd + 3, n + 1);
        KV_RETURN_IF_ERROR(r.file->WriteAt(fmt::kUpdateDate, std::string_view(upd, sizeof upd)));
        r.layout.header.updated = today;
        r.layout.header.record_count = n + 1;
        if (r.index) {
          Status ix = r.index->Apply({}, new_record, n + 1, n + 1, r.Source());
          if (!ix.ok()) {
            // The tags could not take the record: it goes again, so that both files agree.
            char cnt[4];
            PutLe32(cnt, n);
            r.file->WriteAt(fmt::kRecordCount, std::string_view(cnt, sizeof cnt));
            r.file->WriteAt(off, std::string_view(&fmt::kEofMark, 1));
            r.layout.header.record_count = n;
            return InFront(Label(r.name) + "の索引を更新できないため、追加を取り消しました: ", ix);
          }
        }
        return Status::OK();
      }());
    }();
    Status rel = r.locks.Release(kAppendLockStart, kAppendLockLength);
    KV_RETURN_IF_ERROR(st);
    KV_RETURN_IF_ERROR(rel);
    if (!recover) break;
    KV_RETURN_IF_ERROR(r.RecoverDead());
  }

  if (n != r.count) ++r.generation;  // others appended: our indexes lack their records
  r.count = n + 1;
  KV_RETURN_IF_ERROR(r.AfterOwnWrite());
  // Mapped now, so that the const readers never remap (RawRecord views stay valid).
  KV_RETURN_IF_ERROR(r.KeepMapped(r.RecordOffset(r.count + 1)));
  const uint32_t added = n + 1;
  r.ForCurrentIndexes([&](int field, KeyIndex& index) {
    const FieldDef& f = fields[field];
    index.Insert(KeyFromRaw(f, std::string_view(rec).substr(f.offset, f.length)), added);
  });
  if (recno) *recno = added;
  return Status::OK();
}

Status Table::Update(uint32_t recno, const std::vector<std::pair<int, Value>>& changes) {
  Rep& r = *rep_;
  r.NewCall();
  KV_RETURN_IF_ERROR(r.CheckWritable());
  if (recno > r.count) KV_RETURN_IF_ERROR(Refresh());
  if (recno == 0 || recno > r.count) return r.NoRecord(recno);
  const auto& fields = r.layout.fields;
  // The fields' new bytes one after the other in one buffer of this object, kept from call
  // to call: a batch makes thousands of Updates.
  std::string& encoded = r.update_encoded;
  encoded.clear();
  for (const auto& [field, value] : changes) {
    if (field < 0 || field >= static_cast<int>(fields.size())) {
      return Status::InvalidArgument(Label(r.name) + "にフィールド番号" + std::to_string(field) +
                                     "はありません");
    }
    KV_RETURN_IF_ERROR(EncodeField(fields[field], value, &encoded));
  }
  if (changes.empty()) return Status::OK();
  if (r.index) KV_RETURN_IF_ERROR(r.index->writable());
  KV_RETURN_IF_ERROR(r.BatchLock());

  KV_RETURN_IF_ERROR(r.NoteForeignChangeUnlessSettled());
  const uint64_t lock_at = fmt::LockRecordOffset(recno);
  std::string& before = r.update_before;
  std::string& after = r.update_after;
  for (;;) {
    KV_RETURN_IF_ERROR(r.locks.Acquire(lock_at, 1, RetryOf(r.options),
                       [&] { return r.RecordBusy(recno); }));
    bool recover = false;
    Status st = [&]() -> Status {
      // A dead writer that changed this record held its lock: it is seen here.
      KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&recover));
      if (recover) return Status::OK();
      // Re-read under the lock: another program may have changed other fields of it.
      KV_RETURN_IF_ERROR(r.ReadForWrite(recno, &before));
      after = before;
      size_t at = 0;
      for (const auto& change : changes) {
        const FieldDef& f = fields[change.first];
        after.replace(f.offset, f.length, encoded, at, f.length);
        at += f.length;
      }
      // Only the bytes that change are journalled and written: a new title in a record of
      // two kilobytes then costs the title's bytes, not the record's.
      size_t lo = 0, hi = after.size();
      while (lo < hi && before[lo] == after[lo]) ++lo;
      while (hi > lo && before[hi - 1] == after[hi - 1]) --hi;
      const uint64_t span_at = r.RecordOffset(recno) + lo;
      const std::string_view old_span = std::string_view(before).substr(lo, hi - lo);
      const std::string_view new_span = std::string_view(after).substr(lo, hi - lo);
      uint32_t n = 0;
      const bool touch = r.index && r.index->Affects(before, after);
      IndexLock index_lock;
      if (touch) {
        // Looked at again under the index lock: a writer that died half-way through the
        // tags held it.
        KV_RETURN_IF_ERROR(r.HoldIndexForBatch());
        KV_RETURN_IF_ERROR(index_lock.Take(r.index.get()));
        KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&recover));
        if (recover) return Status::OK();
        KV_RETURN_IF_ERROR(r.CurrentCount(&n));
        KV_RETURN_IF_ERROR(r.index->CheckUnique(before, after, recno, n, r.Source()));
      }
      // A record written alone goes down in one write; with its keys it is a unit.
      if (touch || r.in_batch) {
        KV_RETURN_IF_ERROR(r.StartUnit());
        KV_RETURN_IF_ERROR(r.SaveTable(0, 8));  // the date
        if (!old_span.empty()) {
          KV_RETURN_IF_ERROR(r.SaveTableBytes(span_at, old_span.size(), old_span));
        }
        KV_RETURN_IF_ERROR(r.journal->Flush());
      }
      return r.FinishUnit([&]() -> Status {
        if (!new_span.empty()) KV_RETURN_IF_ERROR(r.file->WriteAt(span_at, new_span));
        if (touch) {
          Status ix = r.index->Apply(before, after, recno, n, r.Source());
          if (!ix.ok()) {
            if (!old_span.empty()) r.file->WriteAt(span_at, old_span);
            return InFront(Label(r.name) + "の索引を更新できないため、変更を取り消しました: ",
                           ix);
          }
        }
        return r.TouchDate();
      }());
    }();
    Status rel = r.locks.Release(lock_at, 1);
    KV_RETURN_IF_ERROR(st);
    KV_RETURN_IF_ERROR(rel);
    if (!recover) break;
    KV_RETURN_IF_ERROR(r.RecoverDead());
  }
  KV_RETURN_IF_ERROR(r.AfterOwnWrite());
  r.ForCurrentIndexes([&](int field, KeyIndex& index) {
    const FieldDef& f = fields[field];
    Key old_key = KeyFromRaw(f, std::string_view(before).substr(f.offset, f.length));
    Key new_key = KeyFromRaw(f, std::string_view(after).substr(f.offset, f.length));
    if (!(old_key == new_key)) {
      index.Erase(old_key, recno);
      index.Insert(new_key, recno);
    }
  });
  return Status::OK();
}

Status Table::UpdateRun(uint32_t first, uint32_t n, const RunEdit& edit) {
  Rep& r = *rep_;
  r.NewCall();
  KV_RETURN_IF_ERROR(r.CheckWritable());
  if (first == 0) return r.NoRecord(first);
  if (!r.in_batch) {
    BatchGuard batch(this);
    KV_RETURN_IF_ERROR(batch.Begin());
    KV_RETURN_IF_ERROR(UpdateRun(first, n, edit));
    return batch.Commit();
  }
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + n, 0xFFFFFFFFu);
  if (end - 1 > r.count) KV_RETURN_IF_ERROR(Refresh());
  if (first > r.count || n == 0) return Status::OK();
  if (r.index) KV_RETURN_IF_ERROR(r.index->writable());
  // The batch's table lock keeps every other writer out, record locks included.
  KV_RETURN_IF_ERROR(r.BatchLock());
  KV_RETURN_IF_ERROR(r.NoteForeignChangeUnlessSettled());
  const auto& fields = r.layout.fields;
  const size_t len = r.header().record_length;
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(end - 1, r.count));
  // Read in pieces small enough that the buffers, kept by this object, are the same memory
  // from piece to piece: on a virtual machine the first touch of each page costs a fault,
  // and the run itself is never held in memory.
  constexpr size_t kRunPiece = 64 * 1024;
  const uint32_t per_read = static_cast<uint32_t>(std::max<size_t>(1, kRunPiece / len));
  std::string& before = r.run_before;

  // First the run's old bytes, whole, go to the journal and the journal to the disk, with
  // what the batch held until now; then the run is written piece by piece straight to the
  // file, which the journal can undo from then on.
  KV_RETURN_IF_ERROR(r.StartUnit());
  KV_RETURN_IF_ERROR(r.SaveTable(0, 8));  // the date
  for (uint32_t at = first; at <= last;) {
    KV_RETURN_IF_ERROR(ReadRecords(at, std::min<uint32_t>(per_read, last - at + 1), &before));
    KV_RETURN_IF_ERROR(r.SaveTableBytes(r.RecordOffset(at), before.size(), before));
    KV_RETURN_IF_ERROR(r.journal->WriteAhead());
    at += static_cast<uint32_t>(before.size() / len);
  }
  KV_RETURN_IF_ERROR(r.WriteHeld());

  Record rec;
  rec.table_ = this;
  std::vector<std::pair<int, Value>> changes;
  std::string encoded;
  for (uint32_t at = first; at <= last;) {
    // Changed in place: each record's old bytes are in `rec` while it is changed.
    std::string& run = before;
    KV_RETURN_IF_ERROR(ReadRecords(at, std::min<uint32_t>(per_read, last - at + 1), &run));
    const uint32_t got = static_cast<uint32_t>(run.size() / len);
    uint32_t span = 0, span_end = 0;  // the changed records not yet written: [span, span_end)
    // Writes them, and the unchanged ones between them as they are.
    auto write_span = [&]() -> Status {
      if (span == span_end) return Status::OK();
      KV_RETURN_IF_ERROR(r.file->WriteThrough(
          r.RecordOffset(at + span),
          std::string_view(run).substr(size_t{span} * len, size_t{span_end - span} * len)));
      span = span_end;
      return Status::OK();
    };
    for (uint32_t i = 0; i < got; ++i) {
      const uint32_t recno = at + i;
      char* bytes = run.data() + size_t{i} * len;
      rec.recno_ = recno;
      rec.bytes_.assign(bytes, len);
      changes.clear();
      KV_RETURN_IF_ERROR(edit(rec, &changes));
      if (changes.empty()) continue;
      for (const auto& [field, value] : changes) {
        if (field < 0 || field >= static_cast<int>(fields.size())) {
          return Status::InvalidArgument(Label(r.name) + "にフィールド番号" +
                                         std::to_string(field) + "はありません");
        }
        KV_RETURN_IF_ERROR(r.PutField(bytes, field, value, &encoded));
      }
      const std::string_view now(bytes, len);
      if (r.index && r.index->Affects(rec.bytes_, now)) {
        // Keys change: this record goes as Update sends it, after the records before it (its
        // check of unique keys reads them), with its keys, held until the commit.
        std::memcpy(bytes, rec.bytes_.data(), len);
        KV_RETURN_IF_ERROR(write_span());
        KV_RETURN_IF_ERROR(Update(recno, changes));
        span = span_end = i + 1;
        continue;
      }
      if (span == span_end) span = i;
      span_end = i + 1;
      r.ForCurrentIndexes([&](int field, KeyIndex& index) {
        const FieldDef& f = fields[field];
        Key old_key = KeyFromRaw(f, std::string_view(rec.bytes_).substr(f.offset, f.length));
        Key new_key = KeyFromRaw(f, now.substr(f.offset, f.length));
        if (!(old_key == new_key)) {
          index.Erase(old_key, recno);
          index.Insert(new_key, recno);
        }
      });
    }
    KV_RETURN_IF_ERROR(write_span());
    at += got;
  }
  KV_RETURN_IF_ERROR(r.TouchDate());
  return r.AfterOwnWrite();
}

namespace {
Status SetFlag(Table* t, Table::Rep& r, uint32_t recno, char flag);
}

Status Table::Delete(uint32_t recno) { return SetFlag(this, *rep_, recno, fmt::kDeletedFlag); }
Status Table::Recall(uint32_t recno) { return SetFlag(this, *rep_, recno, fmt::kLiveFlag); }

namespace {
Status SetFlag(Table* t, Table::Rep& r, uint32_t recno, char flag) {
  r.NewCall();
  KV_RETURN_IF_ERROR(r.CheckWritable());
  if (recno > r.count) KV_RETURN_IF_ERROR(t->Refresh());
  if (recno == 0 || recno > r.count) return r.NoRecord(recno);
  if (r.index) KV_RETURN_IF_ERROR(r.index->writable());
  KV_RETURN_IF_ERROR(r.BatchLock());
  KV_RETURN_IF_ERROR(r.NoteForeignChangeUnlessSettled());
  const uint64_t lock_at = fmt::LockRecordOffset(recno);
  for (;;) {
    KV_RETURN_IF_ERROR(r.locks.Acquire(lock_at, 1, RetryOf(r.options),
                       [&] { return r.RecordBusy(recno); }));
    bool recover = false;
    Status st = [&]() -> Status {
      // A deleted record leaves the tags that hold live records only; a recalled one comes
      // back, and is refused like an append when a unique tag has its key on another record.
      KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&recover));
      if (recover) return Status::OK();
      IndexLock index_lock;
      uint32_t n = 0;
      bool touch = false;
      std::string before, after;
      if (r.index || r.in_batch) {
        KV_RETURN_IF_ERROR(r.ReadForWrite(recno, &before));
        after = before;
        after[0] = flag;
        touch = r.index && r.index->Affects(before, after);
        if (touch) {
          KV_RETURN_IF_ERROR(r.HoldIndexForBatch());
          KV_RETURN_IF_ERROR(index_lock.Take(r.index.get()));
          KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&recover));
          if (recover) return Status::OK();
          KV_RETURN_IF_ERROR(r.CurrentCount(&n));
          KV_RETURN_IF_ERROR(r.index->CheckUnique(before, after, recno, n, r.Source()));
        }
      }
      if (touch || r.in_batch) {
        KV_RETURN_IF_ERROR(r.StartUnit());
        KV_RETURN_IF_ERROR(r.SaveTable(0, 8));  // the date
        // Only the flag is written, so only the flag is kept.
        KV_RETURN_IF_ERROR(r.SaveTableBytes(r.RecordOffset(recno), 1, before.substr(0, 1)));
        KV_RETURN_IF_ERROR(r.journal->Flush());
      }
      return r.FinishUnit([&]() -> Status {
        KV_RETURN_IF_ERROR(r.file->WriteAt(r.RecordOffset(recno), std::string_view(&flag, 1)));
        if (touch) {
          Status ix = r.index->Apply(before, after, recno, n, r.Source());
          if (!ix.ok()) {
            r.file->WriteAt(r.RecordOffset(recno), std::string_view(before.data(), 1));
            return InFront(Label(r.name) + "の索引を更新できないため、取り消しました: ", ix);
          }
        }
        return r.TouchDate();
      }());
    }();
    Status rel = r.locks.Release(lock_at, 1);
    KV_RETURN_IF_ERROR(st);
    KV_RETURN_IF_ERROR(rel);
    if (!recover) break;
    KV_RETURN_IF_ERROR(r.RecoverDead());
  }
  return r.AfterOwnWrite();
}
}  // namespace

Status Table::LockRecord(uint32_t recno) {
  Rep& r = *rep_;
  KV_RETURN_IF_ERROR(r.CheckWritable());
  if (recno > r.count) KV_RETURN_IF_ERROR(Refresh());
  if (recno == 0 || recno > r.count) return r.NoRecord(recno);
  if (r.record_locks.count(recno)) return Status::OK();
  KV_RETURN_IF_ERROR(
      r.locks.Acquire(fmt::LockRecordOffset(recno), 1, RetryOf(r.options),
                       [&] { return r.RecordBusy(recno); }));
  r.record_locks.insert(recno);
  return Status::OK();
}

Status Table::UnlockRecord(uint32_t recno) {
  Rep& r = *rep_;
  if (!r.record_locks.erase(recno)) return Status::OK();
  return r.locks.Release(fmt::LockRecordOffset(recno), 1);
}

Status Table::LockTable() {
  Rep& r = *rep_;
  KV_RETURN_IF_ERROR(r.CheckWritable());
  if (r.table_locked) return Status::OK();
  KV_RETURN_IF_ERROR(
      r.locks.Acquire(kTableLockStart, kTableLockLength, RetryOf(r.options),
                      Label(r.name) + "は他の利用者が使用中のため、表全体をロックできません"));
  r.table_locked = true;
  return Status::OK();
}

Status Table::UnlockTable() {
  Rep& r = *rep_;
  if (!r.table_locked) return Status::OK();
  r.table_locked = false;
  return r.locks.Release(kTableLockStart, kTableLockLength);
}

namespace {

// Hands out the live records of a table one by one, for Pack and Copy to write into a new
// file. A record that cannot be read stops the walk and sets `failed`.
struct LiveRecordWalk {
  Table::Rep& r;
  uint32_t next_recno = 1;
  bool failed = false;

  bool Next(std::string_view* rec) {
    while (next_recno <= r.count) {
      std::string_view bytes;
      if (!r.RecordBytes(next_recno++, &bytes).ok()) {
        failed = true;
        return false;
      }
      if (bytes[0] != fmt::kDeletedFlag) {
        *rec = bytes;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

Status Table::Pack() {
  Rep& r = *rep_;
  if (r.options.mode != OpenMode::kExclusive) {
    return Status::InvalidArgument(Label(r.name) + "を整理するには、排他的に開いてください");
  }
  KV_RETURN_IF_ERROR(Refresh());
  LiveRecordWalk walk{r};
  auto next = [&walk](std::string_view* rec) { return walk.Next(rec); };
  std::unique_ptr<io::File> temp;
  Status st = WriteTableFile(r.path, r.layout.raw, next, &temp);
  TempGuard guard(temp ? temp->path() : std::filesystem::path());
  KV_RETURN_IF_ERROR(st);
  if (walk.failed) return Status::IOError(Label(r.name) + "のレコードを読めませんでした");
  // The index for the new record numbers, ready before the table takes its name.
  std::unique_ptr<PendingIndex> pending;
  if (r.index) {
    std::vector<uint32_t> live;
    for (uint32_t i = 1; i <= r.count; ++i) {
      std::string_view bytes;
      KV_RETURN_IF_ERROR(r.RecordBytes(i, &bytes));
      if (bytes[0] != fmt::kDeletedFlag) live.push_back(i);
    }
    pending = std::make_unique<PendingIndex>(r.index->path());
    auto source = [&](uint32_t k) -> std::string_view {
      std::string_view bytes;
      if (k == 0 || k > live.size() || !r.RecordBytes(live[k - 1], &bytes).ok()) return {};
      return bytes;
    };
    KV_RETURN_IF_ERROR(InFront(
        Label(r.name) + "の索引を作り直せないため、整理をやめました: ",
        ProductionIndex::Build(pending->temp(), r.index->tags(), r.layout.fields,
                               r.header().record_length, r.path.stem().string(),
                               static_cast<uint32_t>(live.size()), source)));
  }
  // Locked before it gets the table's name, so that no other program can open the new file
  // before we hold it.
  bool got = false;
  KV_RETURN_IF_ERROR(
      temp->TryLock(fmt::kLockFileStart, fmt::kLockFileLength, io::LockKind::kWrite, &got));
  if (!got) return Status::Locked(Label(r.name) + "の整理中のファイルをロックできません");
  KV_RETURN_IF_ERROR(io::Publish(temp->path(), r.path, true));
  guard.Keep();
  if (pending) KV_RETURN_IF_ERROR(pending->Commit());

  Attached a;
  a.file = std::move(temp);
  a.file->set_path(r.path);
  io::FileStamp fs;
  KV_RETURN_IF_ERROR(a.file->Stat(&fs));
  KV_RETURN_IF_ERROR(ReadLayout(*a.file, r.name, fs.size, &a.layout));
  a.stamp = fs;
  a.count = CountInUse(a.layout.header.record_count, fs.size, a.layout.header);
  const bool table_locked = r.table_locked;
  r.Commit(std::move(a));
  KV_RETURN_IF_ERROR(
      r.locks.Acquire(fmt::kLockFileStart, fmt::kLockFileLength, RetryOf(r.options), r.name));
  if (table_locked) {
    KV_RETURN_IF_ERROR(
        r.locks.Acquire(kTableLockStart, kTableLockLength, RetryOf(r.options), r.name));
    r.table_locked = true;
  }
  return r.AttachIndex();
}

Status Table::Create(const std::filesystem::path& path, const std::vector<FieldDef>& fields,
                     const CreateOptions& options) {
  KV_RETURN_IF_ERROR(CheckFields(fields));
  std::vector<MdxTagDef> tags;
  KV_RETURN_IF_ERROR(ProductionIndex::TagsFor(fields, &tags));
  const size_t header_length = fmt::kHeaderSize + fmt::kFieldDescSize * fields.size() + 1;
  std::string raw(header_length, '\0');
  raw[fmt::kVersion] = 0x03;
  uint32_t record_length = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    char* d = raw.data() + fmt::kHeaderSize + fmt::kFieldDescSize * i;
    std::string name = text::ToCp932(fields[i].name);
    std::memcpy(d + fmt::kFieldName, name.data(), name.size());
    d[fmt::kFieldType] = fields[i].type;
    d[fmt::kFieldLength] = static_cast<char>(fields[i].length);
    d[fmt::kFieldDecimals] = static_cast<char>(fields[i].decimals);
    d[fmt::kFieldIndexed] = fields[i].indexed ? 1 : 0;
    record_length += fields[i].length;
  }
  PutLe16(raw.data() + fmt::kHeaderLength, static_cast<uint16_t>(header_length));
  PutLe16(raw.data() + fmt::kRecordLength, static_cast<uint16_t>(record_length));
  // Byte 28 says a production index file exists (written below with the table).
  raw[fmt::kProductionIndex] = tags.empty() ? 0 : 1;
  raw[fmt::kLanguageDriver] = static_cast<char>(options.language_driver);
  raw[header_length - 1] = fmt::kHeaderTerminator;

  std::unique_ptr<io::File> temp;
  Status st = WriteTableFile(
      path, raw, [](std::string_view*) { return false; }, &temp);
  TempGuard guard(temp ? temp->path() : std::filesystem::path());
  KV_RETURN_IF_ERROR(st);
  std::unique_ptr<PendingIndex> pending;
  if (!tags.empty()) {
    std::filesystem::path mdx = path;
    mdx.replace_extension(".MDX");
    pending = std::make_unique<PendingIndex>(mdx);
    uint16_t record_length_16 = 0;
    std::vector<FieldDef> placed = WithOffsets(fields, &record_length_16);
    KV_RETURN_IF_ERROR(ProductionIndex::Build(pending->temp(), tags, placed, record_length_16,
                                              path.stem().string(), 0,
                                              [](uint32_t) { return std::string_view(); }));
  }
  KV_RETURN_IF_ERROR(PublishTable(temp->path(), path, options.overwrite));
  guard.Keep();
  if (!pending) {
    RemoveStaleIndex(path);
    return Status::OK();
  }
  return pending->Commit();
}

Status Table::Copy(const std::filesystem::path& from, const std::filesystem::path& to,
                   const CreateOptions& options) {
  std::unique_ptr<Table> src;
  KV_RETURN_IF_ERROR(Open(from, OpenOptions{OpenMode::kReadOnly}, &src));
  Rep& r = *src->rep_;
  for (const FieldDef& f : r.layout.fields) {
    if (f.type == 'M' || f.type == 'B' || f.type == 'G' || f.type == 'P') {
      // The records point into a memo file that a copy of the table alone would lose.
      return Status::NotSupported(Label(r.name) + "はメモ型のフィールド「" + f.name +
                                  "」を含むため、コピーできません");
    }
  }
  std::error_code ec;
  if (std::filesystem::equivalent(from, to, ec)) {
    return Status::InvalidArgument(Label(r.name) + "を自分自身にはコピーできません");
  }
  if (!options.overwrite && std::filesystem::exists(to, ec)) {
    return Status::InvalidArgument("「" + Name(to) + "」は既にあります");
  }
  std::string raw = r.layout.raw;
  raw[fmt::kProductionIndex] = 0;  // the copy has no index file
  LiveRecordWalk walk{r};
  auto next = [&walk](std::string_view* rec) { return walk.Next(rec); };
  std::unique_ptr<io::File> temp;
  Status st = WriteTableFile(to, raw, next, &temp);
  TempGuard guard(temp ? temp->path() : std::filesystem::path());
  KV_RETURN_IF_ERROR(st);
  if (walk.failed) return Status::IOError(Label(r.name) + "のレコードを読めませんでした");
  KV_RETURN_IF_ERROR(PublishTable(temp->path(), to, options.overwrite));
  guard.Keep();
  RemoveStaleIndex(to);
  return Status::OK();
}

// --- key access ---------------------------------------------------------------------

namespace {

Status IndexFor(Table* t, Table::Rep& r, int field, KeyIndex** out) {
  if (field < 0 || field >= static_cast<int>(r.layout.fields.size())) {
    return Status::InvalidArgument(Label(r.name) + "にフィールド番号" + std::to_string(field) +
                                   "はありません");
  }
  // Other programs' changes since our last look make the index stale.
  KV_RETURN_IF_ERROR(t->Refresh());
  Table::Rep::Slot& slot = r.indexes[field];
  if (!slot.index || slot.generation != r.generation) {
    const FieldDef& f = r.layout.fields[field];
    std::vector<KeyIndex::Entry> entries;
    entries.reserve(r.count);
    for (uint32_t recno = 1; recno <= r.count; ++recno) {
      std::string_view bytes;
      KV_RETURN_IF_ERROR(r.RecordBytes(recno, &bytes));
      entries.emplace_back(KeyFromRaw(f, bytes.substr(f.offset, f.length)), recno);
    }
    if (!slot.index) slot.index = NewMemoryKeyIndex();
    slot.index->Reset(std::move(entries));
    slot.generation = r.generation;
  }
  *out = slot.index.get();
  return Status::OK();
}

// The production-index tag that searches on `field` use, or -1 (then the memory index).
int TagOf(const Table::Rep& r, int field) {
  if (!r.index || field < 0 || field >= static_cast<int>(r.layout.fields.size())) return -1;
  return r.index->TagForField(field);
}

// The live records whose field lies in [lo, hi] of the memory index's key order (nullptr:
// open), found through tag `tag` between tag keys tag_lo and tag_hi (nullptr: open). The tag
// only proposes: each record is checked and the result ordered as the memory index orders
// it, so that both ways answer alike (the tag files a blank number as 0 and a blank date
// last, where the memory index has the null key first).
Status TagRange(Table::Rep& r, int field, int tag, const std::string* tag_lo,
                const std::string* tag_hi, const Key* lo, const Key* hi,
                std::vector<uint32_t>* out) {
  const FieldDef& f = r.layout.fields[field];
  std::vector<KeyIndex::Entry> found;
  Status read = Status::OK();
  KV_RETURN_IF_ERROR(r.index->file()->Scan(tag, tag_lo, tag_hi, [&](std::string_view,
                                                                   uint32_t recno) {
    std::string_view bytes;
    if (recno == 0 || recno > r.count) return true;
    // Only the flag and the field are looked at.
    read = r.Peek(recno, f.offset + f.length, &bytes);
    if (!read.ok()) return false;
    if (bytes[0] == fmt::kDeletedFlag) return true;
    Key k = KeyFromRaw(f, bytes.substr(f.offset, f.length));
    if ((lo && k < *lo) || (hi && *hi < k)) return true;
    found.emplace_back(std::move(k), recno);
    return true;
  }));
  KV_RETURN_IF_ERROR(read);
  // The tag's walk is in key order already unless blank values or equal keys filed out of
  // record order (files of other programs) come in: sorting is then needed, else not.
  if (!std::is_sorted(found.begin(), found.end())) std::sort(found.begin(), found.end());
  out->clear();
  out->reserve(found.size());
  for (const auto& e : found) out->push_back(e.second);
  return Status::OK();
}

// The tag key of a searched value; false when no record can hold the value (wider than the
// field, more digits than it has), or its key cannot be made.
bool TagKey(Table::Rep& r, int field, int tag, const Value& v, std::string* key) {
  std::string bytes;
  return Table::EncodeField(r.layout.fields[field], v, &bytes).ok() &&
         r.index->KeyOfField(tag, bytes, key).ok();
}

void KeepLive(Table::Rep& r, std::vector<uint32_t>* recnos) {
  std::erase_if(*recnos, [&](uint32_t recno) {
    std::string_view bytes;
    return recno > r.count || !r.RecordBytes(recno, &bytes).ok() || bytes[0] == fmt::kDeletedFlag;
  });
}

}  // namespace

Status Table::BeginLookups() {
  Rep& r = *rep_;
  if (r.lookups) return Status::OK();
  KV_RETURN_IF_ERROR(Refresh());
  if (r.index) KV_RETURN_IF_ERROR(r.index->file()->LockShared());
  r.lookups = true;
  return Status::OK();
}

void Table::EndLookups() {
  Rep& r = *rep_;
  if (!r.lookups) return;
  r.lookups = false;
  if (r.index) r.index->file()->Unlock();
}

Status Table::Seek(int field, const Value& key, std::vector<uint32_t>* recnos) {
  // Held for a run of look-ups, nobody can have appended (see BeginLookups).
  if (TagOf(*rep_, field) >= 0 && (!rep_->lookups || !rep_->index)) {
    KV_RETURN_IF_ERROR(Refresh());
  }
  return SeekCurrent(field, key, recnos);
}

Status Table::SeekCurrent(int field, const Value& key, std::vector<uint32_t>* recnos) {
  recnos->clear();
  rep_->NewCall();
  if (int tag = TagOf(*rep_, field); tag >= 0) {
    Key k;
    bool matchable = true;
    KV_RETURN_IF_ERROR(KeyFromValue(rep_->layout.fields[field], key, &k, &matchable));
    std::string tk;
    if (!matchable || !TagKey(*rep_, field, tag, key, &tk)) return Status::OK();
    return TagRange(*rep_, field, tag, &tk, &tk, &k, &k, recnos);
  }
  KeyIndex* index;
  KV_RETURN_IF_ERROR(IndexFor(this, *rep_, field, &index));
  Key k;
  bool matchable = true;
  KV_RETURN_IF_ERROR(KeyFromValue(rep_->layout.fields[field], key, &k, &matchable));
  if (!matchable) return Status::OK();
  index->Range(&k, &k, recnos);
  KeepLive(*rep_, recnos);
  return Status::OK();
}

Status Table::SeekRange(int field, const Value& lo, const Value& hi,
                        std::vector<uint32_t>* recnos) {
  recnos->clear();
  const FieldDef& f = rep_->layout.fields[field];
  Key lo_key, hi_key;
  bool lo_ok = true, hi_ok = true;
  if (!lo.is_null()) KV_RETURN_IF_ERROR(KeyFromValue(f, lo, &lo_key, &lo_ok));
  if (!hi.is_null()) KV_RETURN_IF_ERROR(KeyFromValue(f, hi, &hi_key, &hi_ok));
  if (!lo_ok || !hi_ok) {
    return Status::InvalidArgument("フィールド「" + f.name +
                                   "」の範囲に Shift_JIS で書けない文字があります");
  }
  if (int tag = TagOf(*rep_, field); tag >= 0) {
    // Through the tag: no pass over the records for a key index of our own.
    KV_RETURN_IF_ERROR(Refresh());
    std::string tlo, thi;
    const std::string* plo = nullptr;
    const std::string* phi = nullptr;
    if (!lo.is_null() && TagKey(*rep_, field, tag, lo, &tlo)) plo = &tlo;
    // An open lower end takes in blank values, which the tag files elsewhere: then the scan
    // runs to the end.
    if (plo && !hi.is_null() && TagKey(*rep_, field, tag, hi, &thi)) phi = &thi;
    return TagRange(*rep_, field, tag, plo, phi, lo.is_null() ? nullptr : &lo_key,
                    hi.is_null() ? nullptr : &hi_key, recnos);
  }
  KeyIndex* index;
  KV_RETURN_IF_ERROR(IndexFor(this, *rep_, field, &index));
  index->Range(lo.is_null() ? nullptr : &lo_key, hi.is_null() ? nullptr : &hi_key, recnos);
  KeepLive(*rep_, recnos);
  return Status::OK();
}

Status Table::KeyOrder(int field, std::vector<uint32_t>* recnos) {
  recnos->clear();
  if (int tag = TagOf(*rep_, field); tag >= 0) {
    KV_RETURN_IF_ERROR(Refresh());
    return TagRange(*rep_, field, tag, nullptr, nullptr, nullptr, nullptr, recnos);
  }
  KeyIndex* index;
  KV_RETURN_IF_ERROR(IndexFor(this, *rep_, field, &index));
  index->Range(nullptr, nullptr, recnos);
  KeepLive(*rep_, recnos);
  return Status::OK();
}

// --- production index -------------------------------------------------------------------

bool Table::has_index() const { return rep_->index != nullptr; }

Status Table::CheckIndex(MdxCheckReport* report) {
  Rep& r = *rep_;
  *report = MdxCheckReport{};
  if (!r.index) return Status::NotFound(Label(r.name) + "には索引ファイルがありません");
  KV_RETURN_IF_ERROR(Refresh());
  // Writers change records that the tags hold only under the index lock: holding it keeps
  // records and tags still while they are compared.
  IndexLock index_lock;
  if (r.options.mode != OpenMode::kReadOnly) KV_RETURN_IF_ERROR(index_lock.Take(r.index.get()));
  uint32_t n = r.count;
  KV_RETURN_IF_ERROR(r.FreshCount(&n));
  return r.index->Check(n, r.Source(), report);
}

Status Table::RebuildIndex(const std::vector<FieldDef>* layout) {
  Rep& r = *rep_;
  if (r.options.mode != OpenMode::kExclusive) {
    return Status::InvalidArgument(Label(r.name) + "の索引を作り直すには、排他的に開いてください");
  }
  KV_RETURN_IF_ERROR(Refresh());
  std::filesystem::path mdx = r.index ? r.index->path() : ProductionIndex::PathFor(r.path);
  std::vector<MdxTagDef> tags;
  if (layout) {
    KV_RETURN_IF_ERROR(ProductionIndex::TagsFor(*layout, &tags));
  } else if (r.index) {
    tags = r.index->tags();
  } else {
    std::unique_ptr<MdxFile> old;
    MdxOpenOptions o;
    o.read_only = true;
    if (MdxFile::Open(mdx, o, &old).ok()) {
      for (int i = 0; i < old->tag_count(); ++i) tags.push_back(old->tag(i));
    } else {
      KV_RETURN_IF_ERROR(ProductionIndex::TagsFor(r.layout.fields, &tags));
    }
  }
  if (tags.empty()) {
    return Status::NotFound(Label(r.name) + "には索引にするフィールドがありません");
  }
  r.index.reset();
  KV_RETURN_IF_ERROR(ProductionIndex::Build(mdx, tags, r.layout.fields, r.header().record_length,
                                            r.path.stem().string(), r.count, r.Source()));
  if (!r.header().production_index) {
    KV_RETURN_IF_ERROR(r.file->WriteAt(fmt::kProductionIndex, std::string_view("\x01", 1)));
    r.layout.header.production_index = true;
    r.layout.raw[fmt::kProductionIndex] = 1;
    KV_RETURN_IF_ERROR(r.AfterOwnWrite());
  }
  r.options.use_index = true;
  return r.AttachIndex();
}

// --- Record ---------------------------------------------------------------------------

std::string_view Record::Raw(int field) const {
  if (!table_) return {};
  const auto& fields = table_->rep_->layout.fields;
  if (field < 0 || field >= static_cast<int>(fields.size())) return {};
  const FieldDef& f = fields[field];
  if (f.offset + f.length > bytes_.size()) return {};
  return std::string_view(bytes_).substr(f.offset, f.length);
}

Status Record::Get(int field, Value* out) const {
  if (!table_) return Status::InvalidArgument("レコードが読まれていません");
  const Table::Rep& r = *table_->rep_;
  if (field < 0 || field >= static_cast<int>(r.layout.fields.size())) {
    return Status::InvalidArgument(Label(r.name) + "にフィールド番号" + std::to_string(field) +
                                   "はありません");
  }
  Status st = Table::DecodeField(r.layout.fields[field], Raw(field), out);
  if (!st.ok()) {
    return Status::Corruption(Label(r.name) + "の" + std::to_string(recno_) +
                              "件目: " + st.message());
  }
  return Status::OK();
}

Value Record::Get(int field) const {
  Value v;
  if (!Get(field, &v).ok()) return Value::Null();
  return v;
}

// Batches: one unit of the journal from the first write to CommitBatch, under the table
// lock all along.
Status Table::BeginBatch() {
  Rep& r = *rep_;
  if (r.in_batch) {
    return Status::InvalidArgument(Label(r.name) + "の一括変更はすでに始まっています");
  }
  KV_RETURN_IF_ERROR(r.CheckWritable());
  r.in_batch = true;
  r.batch_has_lock = false;
  r.batch_settled = false;
  r.batch_appended = false;
  r.batch_locked_table = false;
  r.batch_dated = false;
  return Status::OK();
}

Status Table::CommitBatch() {
  Rep& r = *rep_;
  if (!r.in_batch) return Status::OK();
  // The journal, then the table's and the index's held pages.
  Status st = r.WriteHeld();
  if (st.ok() && r.journal && r.journal->active()) {
    if (r.journal->written()) {
      // The changes reach the disk before the journal lets go of their old bytes.
      st = r.file->Sync();
      std::unique_ptr<io::File> index_file;
      // An index the batch left as it was has nothing to sync.
      if (st.ok() && r.index && r.journal->saved_any(Journal::Target::kIndex) &&
          io::File::Open(r.index->path(), true, &index_file).ok()) {
        st = index_file->Sync();
      }
    }
    if (st.ok()) st = r.journal->End();
  }
  if (!st.ok()) {
    // Not final: the batch is still open, and the caller rolls it back.
    return st;
  }
  return r.EndBatch(this);
}

Status Table::RollbackBatch() {
  Rep& r = *rep_;
  if (!r.in_batch) return Status::OK();
  // What the batch held back never reached the files; the journal undoes what did.
  r.DropHeld();
  Status st = Status::OK();
  if (r.journal && r.journal->active()) {
    IndexLock index_lock;
    if (r.index) st = index_lock.Take(r.index.get());
    if (st.ok()) st = r.UndoUnit();
  }
  Status unlock = r.EndBatch(this);
  KV_RETURN_IF_ERROR(InFront(Label(r.name) + "の一括変更を取り消せません: ", st));
  return unlock;
}
bool Table::in_batch() const { return rep_->in_batch; }

void Table::SetBatchHoldLimit(size_t bytes) { Rep::hold_limit = bytes; }

}  // namespace kv::dbase
