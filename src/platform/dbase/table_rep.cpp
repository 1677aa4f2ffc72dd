// Table::Rep's own housekeeping: what it knows of the file (Commit, FreshCount, the stamp of
// other programs' changes), the production index beside the table (AttachIndex), the shared
// parts of a write (CheckWritable, ReadForWrite, PutField, TouchDate), and the small helpers
// the engine's files share.
#include "platform/dbase/table_rep.h"

namespace kv::dbase {
namespace internal {

std::string Name(const std::filesystem::path& p) { return p.filename().string(); }
std::string Label(const std::string& name) { return "表「" + name + "」"; }

uint64_t MapCapacity(uint64_t size) {
  // Size plus a quarter of it, at least 1 MiB more, rounded up to 64 KiB. For example, 8 MiB gives
  // 10 MiB, which stays as it is, and 100 bytes gives 1048676, which rounds to 1114112.
  uint64_t c = size + std::max<uint64_t>(size / 4, 1 << 20);
  return (c + 0xFFFF) & ~uint64_t{0xFFFF};
}

// The header's count, capped at the whole records the file's size can hold. With header_length 65,
// record_length 10 and size 100, whole is 3, so a stored 5 gives 3. A file shorter than its
// header, or a zero record length, gives 0.
uint32_t CountInUse(uint32_t stored, uint64_t size, const Header& h) {
  if (size < h.header_length || h.record_length == 0) return 0;
  uint64_t whole = (size - h.header_length) / h.record_length;
  return static_cast<uint32_t>(std::min<uint64_t>(stored, whole));
}

LockRetry RetryOf(const OpenOptions& o) { return LockRetry{o.lock_retries, o.lock_wait_ms}; }

// The temporary file is the final name with ".new" appended; the destructor removes it unless
// Commit renamed it into place.
PendingIndex::PendingIndex(std::filesystem::path final_path)
    : final_(std::move(final_path)), temp_(final_.string() + ".new") {}

PendingIndex::~PendingIndex() {
  if (!done_) io::RemoveFile(temp_);
}

Status PendingIndex::Commit() {
  std::error_code ec;
  std::filesystem::rename(temp_, final_, ec);
  // On a failed rename done_ stays false, so the destructor deletes the temporary file and the old
  // index stays.
  if (ec) {
    return Status::IOError("索引ファイル「" + Name(final_) + "」を置けません: " + ec.message() +
                           "。索引の再作成が必要です");
  }
  done_ = true;
  return Status::OK();
}

// Unlocks only when Take succeeded, since index_ is set only after Lock returns OK.
IndexLock::~IndexLock() {
  if (index_) index_->Unlock();
}

Status IndexLock::Take(ProductionIndex* index) {
  KV_RETURN_IF_ERROR(index->Lock());
  index_ = index;
  return Status::OK();
}

}  // namespace internal

const std::string& Table::Rep::BlankRecord() {
  // The cached blank is rebuilt whenever generation has moved, for example after Commit brings a
  // new layout.
  if (blank_generation != generation) {
    blank.clear();
    blank.push_back(fmt::kLiveFlag);
    for (const FieldDef& f : layout.fields) {
      // Fields are padded to their offsets; the final resize pads to record_length, so the result
      // is record_length plus one bytes, ending with the EOF mark.
      blank.resize(f.offset);
      blank.append(f.length, ' ');
    }
    blank.resize(header().record_length, ' ');
    blank.push_back(fmt::kEofMark);
    blank_generation = generation;
  }
  return blank;
}

// The encoded bytes are cut at the record's end, and a field whose offset lies past record_length
// is silently skipped.
Status Table::Rep::PutField(char* rec, int field, const Value& v, std::string* scratch) const {
  const FieldDef& f = layout.fields[field];
  scratch->clear();
  KV_RETURN_IF_ERROR(Table::EncodeField(f, v, scratch));
  const size_t len = header().record_length;
  if (f.offset < len) {
    std::memcpy(rec + f.offset, scratch->data(), std::min(scratch->size(), len - f.offset));
  }
  return Status::OK();
}

Status Table::Rep::ReadApart(uint32_t recno, char* dst, size_t n) {
  size_t got = 0;
  KV_RETURN_IF_ERROR(file->ReadAt(RecordOffset(recno), dst, n, &got));
  // A short read means the file ends inside the record and is reported as an IO error.
  if (got != n) {
    return Status::IOError(Label(name) + "の" + std::to_string(recno) +
                           "件目を読めません（ファイルが途中で終わっています）");
  }
  return Status::OK();
}

// Adopts a freshly attached file and layout. Locks, read positions and copies tied to the old
// handle are dropped, and generation is bumped so that caches keyed on it are rebuilt.
void Table::Rep::Commit(Attached&& a) {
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

Status Table::Rep::KeepMapped(uint64_t end) {
  // Only an existing mapping is extended; an unmapped table stays unmapped.
  if (!map.data()) return Status::OK();
  return EnsureMapped(end);
}

Status Table::Rep::CheckWritable() const {
  if (options.mode == OpenMode::kReadOnly) {
    return Status::NotSupported(Label(name) + "は読み取り専用で開いているため、書き込めません");
  }
  // The checks run in order: read-only mode first, then a table cut short, then a missing index.
  if (promised > count) return Status::NotSupported(CutShortText());
  if (index_missing) return Status::NotSupported(MissingIndexText());
  return Status::OK();
}

void Table::Rep::KnowGeneration(uint32_t g) {
  layout.header.index_generation = g;
  // The raw header bytes are patched only when they are long enough to hold the 4-byte field.
  if (layout.raw.size() >= fmt::kIndexGeneration + 4) {
    PutLe32(layout.raw.data() + fmt::kIndexGeneration, g);
  }
}

Status Table::Rep::NoRecord(uint32_t recno) const {
  return Status::NotFound(Label(name) + "に" + std::to_string(recno) + "件目はありません（" +
                          std::to_string(count) + "件）");
}

std::string Table::Rep::RecordBusy(uint32_t recno) const {
  return Label(name) + "の" + std::to_string(recno) +
         "件目は他の利用者が編集中です。しばらくしてからやり直してください";
}

Status Table::Rep::NoteForeignChange() {
  io::FileStamp fs;
  KV_RETURN_IF_ERROR(file->Stat(&fs));
  // Generation advances only when another program changed the content; the stamp is updated at the
  // same time.
  if (!fs.SameContent(stamp)) {
    ++generation;
    stamp = fs;
  }
  return Status::OK();
}

Status Table::Rep::TouchDate() {
  // A batch dates the table once, at its first write: its writes are one change.
  if (in_batch && batch_dated) return Status::OK();
  Date today = Date::Today();
  if (!(layout.header.updated == today)) {
    char d[3];
    PutDate(d, today);
    KV_RETURN_IF_ERROR(file->WriteAt(fmt::kUpdateDate, std::string_view(d, 3)));
    layout.header.updated = today;
  }
  // Outside a batch this stays false, so the next batch dates the table again.
  batch_dated = in_batch;
  return Status::OK();
}

ProductionIndex::RecordSource Table::Rep::Source() {
  // Record 0 and records Peek cannot read give an empty view. The lambda captures this, so it must
  // not outlive the Rep.
  return [this](uint32_t recno) -> std::string_view {
    std::string_view b;
    if (recno == 0 || !Peek(recno, 0, &b).ok()) return {};
    return b;
  };
}

Status Table::Rep::FreshCount(uint32_t* n) {
  char head[kHeadBytes];
  size_t got = 0;
  KV_RETURN_IF_ERROR(file->ReadAt(0, head, sizeof head, &got));
  if (got != sizeof head) return Status::Corruption(Label(name) + "の見出しが読めません");
  io::FileStamp fs;
  KV_RETURN_IF_ERROR(file->Stat(&fs));
  *n = CountInUse(Le32(head + fmt::kRecordCount), fs.size, header());
  KnowGeneration(Le32(head + fmt::kIndexGeneration));
  return Status::OK();
}

Status Table::Rep::AttachIndex() {
  index.reset();
  index_lags = false;
  index_missing = false;
  batch_index_held = false;  // its lock went with the file
  // Unique flags are cleared and later set only from tags found in the index that opened, so a
  // table without an index enforces no uniqueness.
  for (FieldDef& f : layout.fields) f.unique = false;
  if (!options.use_index) return Status::OK();
  std::filesystem::path p = ProductionIndex::PathFor(path);
  MdxOpenOptions o;
  o.read_only = options.mode == OpenMode::kReadOnly;
  o.lock_retries = options.lock_retries;
  o.lock_wait_ms = options.lock_wait_ms;
  Status st = ProductionIndex::Open(p, layout.fields, header().record_length, o, Label(name),
                                    &index);
  if (st.IsNotFound()) {
    // No index file beside the table: told when the header says there is one.
    index_missing = header().production_index;
    return Status::OK();
  }
  if (!st.ok()) {
    // A reader goes on without it (searches build their index in memory); a writer would
    // leave it behind, so it stops.
    if (options.mode == OpenMode::kReadOnly) return Status::OK();
    return st;
  }
  // The observer records each index region's bytes in the journal before it changes, so that
  // UndoUnit can restore the index together with the table.
  observer.r = this;
  index->file()->SetObserver(&observer);
  KV_RETURN_IF_ERROR(CheckIndexStamp());
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    int tag = index->TagForField(static_cast<int>(i));
    if (tag >= 0) layout.fields[i].unique = index->file()->tag(tag).unique;
  }
  return Status::OK();
}

std::filesystem::path Table::Rep::IndexPath() const {
  return index ? index->path() : ProductionIndex::PathFor(path);
}

Status Table::Rep::ReadForWrite(uint32_t recno, std::string* out) {
  // When settled, the record is taken through Peek. Otherwise it is read straight from the file,
  // and a short read reports the record as missing.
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

}  // namespace kv::dbase
