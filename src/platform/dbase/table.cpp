// The dBASE table engine: header, records, writes under the dBASE IV lock protocol.
//
// How the pieces fit:
// - A scan through a table in order reads runs of records with one pread each (ReadRecords,
//   RecordScan; on a large table through SQL, helper threads read the runs ahead on a
//   descriptor of their own: RecordRuns), which costs less than the page faults of a
//   mapping's first touch. Near records read one by one come in place from a read-only
//   shared mapping of the file (io::Mapping, RawRecord); scattered reads (look-ups) use
//   pread (Rep::Apart). Writes go through pwrite on the same file; the mapping sees them.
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

#include <fcntl.h>

#include "platform/base/file_name.h"
#include "platform/dbase/swap.h"
#include "platform/dbase/table_rep.h"
#include "platform/dbase/table_file.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace internal {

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
  h.index_generation = Le32(fixed + fmt::kIndexGeneration);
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
  // Some programs leave room after the field list, so a header may be longer than its
  // fields need. One whose length puts the records past where they are is damaged: the
  // file holds fewer records than it promises from the stated start, and exactly the
  // promised ones (with or without the end mark) from the end of the field list.
  const uint64_t fields_end = pos + 1;
  if (h.header_length > fields_end && h.record_count > 0) {
    const uint64_t records = uint64_t{h.record_count} * h.record_length;
    const bool short_from_stated = size < h.header_length + records;
    const uint64_t from_fields = size - fields_end;
    if (short_from_stated && (from_fields == records || from_fields == records + 1)) {
      return corrupt("見出しの長さ(" + std::to_string(h.header_length) + ")がフィールドの定義(" +
                     std::to_string(fields.size()) + "個、" + std::to_string(fields_end) +
                     "バイト)と合いません。見出しが壊れています");
    }
  }
  out->header = h;
  out->fields = std::move(fields);
  out->raw = std::move(raw);
  return Status::OK();
}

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
    if (options.mode != OpenMode::kReadOnly) {
      // A swapper we waited for may have died between naming its intent and its renames:
      // its swap is finished now, before anything is written into the file it replaces
      // (the opener's look before its lock found the swapper alive).
      KV_RETURN_IF_ERROR(FinishDeadSwaps(path));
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

}  // namespace internal

template <typename Fn>
void Table::Rep::ForCurrentIndexes(Fn fn) {
  for (auto& [field, slot] : indexes) {
    if (slot.index && slot.generation == generation) fn(field, *slot.index);
  }
}

namespace {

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
      if (EqualsNoCaseAscii(fields[j].name, f.name)) {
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

// Removes an index file left beside a table that has no index (so that it is not taken for
// the new table's).
void RemoveStaleIndex(const std::filesystem::path& table) {
  std::filesystem::path p = ProductionIndex::PathFor(table);
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) io::RemoveFile(p);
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
    if (EqualsNoCaseAscii(fs[i].name, name)) return static_cast<int>(i);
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
  if (options.mode == OpenMode::kReadOnly) {
    KV_RETURN_IF_ERROR(AttachForReader(*rep));
    out->reset(new Table(std::move(rep)));
    return Status::OK();
  }
  // A pack (or another swap of files) that died half-way is finished or undone first, so
  // that the table is never opened with an index of another state of it.
  KV_RETURN_IF_ERROR(FinishDeadSwaps(path));
  Attached a;
  KV_RETURN_IF_ERROR(Attach(path, options, &a));
  rep->Commit(std::move(a));
  if (options.mode == OpenMode::kExclusive) {
    // Recorded so that no later unlock of a record or of the table gives up these bytes.
    KV_RETURN_IF_ERROR(rep->locks.Acquire(fmt::kLockFileStart, fmt::kLockFileLength,
                                          RetryOf(options), Label(rep->name)));
  }
  bool needed = false;
  KV_RETURN_IF_ERROR(rep->DeadWriterLeftUnit(&needed));
  if (needed) KV_RETURN_IF_ERROR(rep->RecoverDead());
  KV_RETURN_IF_ERROR(LookAtState(*rep));
  out->reset(new Table(std::move(rep)));
  return Status::OK();
}

std::string Table::problem() const {
  const Rep& r = *rep_;
  // A table cut short is made anew as a whole by the same rebuild: one thing to tell.
  if (r.promised > r.count) return r.CutShortText();
  if (r.index_lags) return r.LagText();
  if (r.index_missing) return r.MissingIndexText();
  return {};
}

bool Table::cut_short(uint32_t* promised) const {
  if (promised) *promised = rep_->promised;
  return rep_->promised > rep_->count;
}

bool Table::index_lags() const { return rep_->index_lags; }

Status Table::Refresh() {
  Rep& r = *rep_;
  r.NewCall();
  // Nobody else writes while our batch holds the table lock; what we know is the file.
  if (r.Settled()) return Status::OK();
  // Nobody else writes beside an exclusive holder, dead or alive.
  if (r.options.mode != OpenMode::kExclusive) KV_RETURN_IF_ERROR(RecoverBeforeRead(r));
  io::FileStamp fs;
  bool exists = false;
  if (r.options.mode != OpenMode::kExclusive) {
    // Another program's pack or copy may have put a new file in place of ours: follow the
    // name (records were renumbered; explicit locks on the old file mean nothing now). While
    // the name leads to our file, what it tells is our file's: one call for both.
    KV_RETURN_IF_ERROR(io::StatPath(r.path, &fs, &exists));
    if (exists && !fs.SameFile(r.stamp)) {
      if (r.options.mode == OpenMode::kReadOnly) return AttachForReader(r);
      KV_RETURN_IF_ERROR(FinishDeadSwaps(r.path));
      Attached a;
      KV_RETURN_IF_ERROR(Attach(r.path, r.options, &a));
      r.Commit(std::move(a));
      return LookAtState(r);  // a pack wrote the index anew too
    }
  }
  if (!exists) KV_RETURN_IF_ERROR(r.file->Stat(&fs));
  char head[kHeadBytes];
  size_t got = 0;
  KV_RETURN_IF_ERROR(r.file->ReadAt(0, head, sizeof head, &got));
  if (got != sizeof head) return Status::Corruption(Label(r.name) + "の見出しが読めません");
  Header& h = r.layout.header;
  h.record_count = Le32(head + fmt::kRecordCount);
  r.KnowGeneration(Le32(head + fmt::kIndexGeneration));
  h.updated = Date{1900 + static_cast<unsigned char>(head[1]), static_cast<unsigned char>(head[2]),
                   static_cast<unsigned char>(head[3])};
  uint32_t count = CountInUse(h.record_count, fs.size, h);
  if (!fs.SameContent(r.stamp) || count != r.count) ++r.generation;
  r.stamp = fs;
  r.count = count;
  KV_RETURN_IF_ERROR(r.KeepMapped(r.RecordOffset(count + 1)));
  return r.LookAgainAtIndex();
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

int Table::DuplicateForReading() const {
  const Rep& r = *rep_;
  if (r.in_batch || r.file->behind().on()) return -1;
  return ::fcntl(r.file->fd(), F_DUPFD_CLOEXEC, 0);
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
  if (r.index_lags) KV_RETURN_IF_ERROR(Refresh());  // it may be true again
  if (r.index) KV_RETURN_IF_ERROR(r.index->writable());
  KV_RETURN_IF_ERROR(r.BatchLock());

  // Another program's change since our last look is seen by the look at the file under the
  // append lock below (one stat for both).
  uint32_t n = 0;
  uint32_t generation = 0;  // the header's index generation, which an append keeps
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
      char head[kHeadBytes];
      if (r.Settled()) {
        n = r.count;
        generation = r.header().index_generation;
      } else {
        size_t got = 0;
        KV_RETURN_IF_ERROR(r.file->ReadAt(0, head, sizeof head, &got));
        if (got != sizeof head) return Status::Corruption(Label(r.name) + "の見出しが読めません");
        io::FileStamp fs;
        KV_RETURN_IF_ERROR(r.file->Stat(&fs));
        if (!fs.SameContent(r.stamp)) {
          ++r.generation;
          r.stamp = fs;
        }
        const uint32_t stored = Le32(head + fmt::kRecordCount);
        generation = Le32(head + fmt::kIndexGeneration);
        r.KnowGeneration(generation);
        n = CountInUse(stored, fs.size, r.header());
        if (stored > n) {
          // No writer is half-way under this lock: the end of the table is lost. The record
          // would go where the lost ones were, and the count would hide that they are gone.
          r.promised = stored;
          r.count = n;
          return Status::NotSupported(r.CutShortText());
        }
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
        KV_RETURN_IF_ERROR(r.SaveIndexStamp());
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
          KV_RETURN_IF_ERROR(r.StampIndex(n + 1, &generation));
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
  if (r.index_lags) KV_RETURN_IF_ERROR(Refresh());  // it may be true again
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
        KV_RETURN_IF_ERROR(r.SaveTable(0, kHeadBytes));  // the date and the index generation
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
          KV_RETURN_IF_ERROR(r.StampIndex(n));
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
  if (r.index_lags) KV_RETURN_IF_ERROR(Refresh());  // it may be true again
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
  KV_RETURN_IF_ERROR(r.SaveTable(0, kHeadBytes));  // the date and the index generation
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
  if (r.index_lags) KV_RETURN_IF_ERROR(t->Refresh());  // it may be true again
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
        KV_RETURN_IF_ERROR(r.SaveTable(0, kHeadBytes));  // the date and the index generation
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
          KV_RETURN_IF_ERROR(r.StampIndex(n));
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
                                              path.stem().string(), 0, 0,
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
    std::unique_ptr<KeyIndex> made = NewMemoryKeyIndex();
    KV_RETURN_IF_ERROR(made->Build(r.count, [&](uint32_t recno, Key* key) {
      std::string_view bytes;
      KV_RETURN_IF_ERROR(r.RecordBytes(recno, &bytes));
      *key = KeyFromRaw(f, bytes.substr(f.offset, f.length));
      return Status::OK();
    }));
    slot.index = std::move(made);
    slot.generation = r.generation;
  }
  *out = slot.index.get();
  return Status::OK();
}

// The production-index tag that searches on `field` use, or -1 (then the memory index).
int TagOf(const Table::Rep& r, int field) {
  // An index of an older state of the table would miss records, and that of a table cut
  // short names records that are gone: the memory index serves.
  if (!r.index || r.index_lags || r.promised > r.count) return -1;
  if (field < 0 || field >= static_cast<int>(r.layout.fields.size())) return -1;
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
                                            r.path.stem().string(), r.count,
                                            r.header().index_generation, r.Source()));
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


}  // namespace kv::dbase
