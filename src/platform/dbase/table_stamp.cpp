// What an opener tells of a table's state (Table::problem): a table cut short, and a
// production index that belongs to another state of the table than its header's, found
// through the stamp both files carry (MdxStamp in mdx.h); and the stamping itself, which
// every change of the tags makes.
#include <algorithm>
#include <string>

#include "platform/dbase/table_rep.h"

namespace kv::dbase {

std::string Table::Rep::CutShortText() const {
  return Label(name) + "は途中で切れています（見出しでは" + std::to_string(promised) +
         "件ですが、ファイルにあるのは" + std::to_string(count) +
         "件です）。この表には書き込めません。KVMaint の「データの再構築」で修復してください";
}

std::string Table::Rep::LagText() const {
  return Label(name) + "の索引ファイルは表より古い状態のものです。検索は索引を使わずに行い、"
                       "この表には書き込めません。KVMaint の「データの再構築」を実行してください";
}

template <typename Look>
Status Table::Rep::WithWritersOut(bool* busy, Look look) {
  *busy = false;
  if (options.mode == OpenMode::kExclusive || table_locked) return look();
  bool got = false;
  Status lk = file->TryLock(kAppendLockStart, kAppendLockLength, io::LockKind::kRead, &got);
  if (lk.ok() && !got) {
    *busy = true;
    return Status::OK();
  }
  Status st = look();  // a file system without locks: what it shows is all there is
  if (got) file->Unlock(kAppendLockStart, kAppendLockLength);
  return st;
}

Status Table::Rep::CheckWholeRecords() {
  promised = 0;
  if (layout.header.record_count <= count) return Status::OK();
  bool busy = false;
  uint32_t stored = 0;
  KV_RETURN_IF_ERROR(WithWritersOut(&busy, [&]() -> Status {
    char head[8];
    size_t n = 0;
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->ReadAt(0, head, sizeof head, &n));
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    if (n != sizeof head) return Status::Corruption(Label(name) + "の見出しが読めません");
    stored = Le32(head + fmt::kRecordCount);
    layout.header.record_count = stored;
    count = CountInUse(stored, fs.size, header());
    stamp = fs;
    return Status::OK();
  }));
  if (!busy && stored > count) promised = stored;
  return Status::OK();
}

std::string Table::Rep::MissingIndexText() const {
  return Label(name) + "の索引ファイル「" + Name(IndexPath()) +
         "」が見つかりません。検索は索引を使わずに行い、この表には書き込めません。"
         "KVMaint の「データの再構築」を実行してください";
}

namespace {

// The bytes read at opening decide when they agree, which costs one small read. When they do
// not, a writer may be half-way between the two files, and both are read again under the
// index lock with the other writers out (WithWritersOut); a lock held past its waits means a
// writer at work: nothing to go by then. Stamps that still disagree prove nothing by
// themselves: a program that keeps the index but knows nothing of the stamp may have written
// both files on the stamp's day, or used the header's bytes of the generation. The tags are
// compared with the records then: where only the count moved on (appends), the records past
// the stamp's count are looked up; else every tag whole. Only keys missing or wrong tell.
//
// The verdict of CheckIndexStamp in *lags, with the files as they were before the look.
// REQUIRES: the index's writes allowed (its writable() is the tags' own verdict).
Status StampLags(Table::Rep& r, bool* lags, io::FileStamp* table_seen,
                 io::FileStamp* index_seen) {
  *lags = false;
  MdxStamp s;
  KV_RETURN_IF_ERROR(r.index->file()->ReadStamp(&s));
  if (!s.ours) return Status::OK();
  if (s.count == r.header().record_count && s.generation == r.header().index_generation) {
    return Status::OK();
  }
  // The files as they were before the look: a change of either after it is worth another.
  bool exists = false;
  KV_RETURN_IF_ERROR(r.file->Stat(table_seen));
  KV_RETURN_IF_ERROR(io::StatPath(r.index->path(), index_seen, &exists));
  // A writer stamps an index found true with the state it was compared with, so that the
  // comparison is made once; the header's bytes are left as they are (another program may
  // use them).
  const bool restamp = r.options.mode != OpenMode::kReadOnly && r.index->writable().ok();
  if (!(restamp ? r.index->file()->Lock() : r.index->file()->LockShared()).ok()) {
    return Status::OK();
  }
  bool busy = false, apart = false;
  Status st = r.WithWritersOut(&busy, [&]() -> Status {
    char head[kHeadBytes];
    size_t n = 0;
    KV_RETURN_IF_ERROR(r.file->ReadAt(0, head, sizeof head, &n));
    KV_RETURN_IF_ERROR(r.index->file()->ReadStamp(&s));
    if (n != sizeof head || !s.ours) return Status::OK();
    const uint32_t stored = Le32(head + fmt::kRecordCount);
    const uint32_t generation = Le32(head + fmt::kIndexGeneration);
    if (s.count == stored && s.generation == generation) return Status::OK();
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(r.file->Stat(&fs));
    if (CountInUse(stored, fs.size, r.header()) < stored) {
      apart = true;  // a table cut short, told as such: its index is not used either
      return Status::OK();
    }
    const uint32_t from = s.generation == generation && s.count < stored ? s.count + 1 : 1;
    // The records in order, in pieces read with pread: a whole table walked through the
    // mapping would stay resident in this process for as long as it runs.
    const size_t len = r.header().record_length;
    const uint32_t per_read = static_cast<uint32_t>(std::max<size_t>(1, (256 << 10) / len));
    std::string piece;
    uint32_t piece_first = 0, piece_n = 0;
    auto source = [&](uint32_t recno) -> std::string_view {
      if (recno < piece_first || recno >= piece_first + piece_n) {
        piece_first = recno;
        piece_n = 0;
        piece.resize(size_t{per_read} * len);
        size_t got = 0;
        if (!r.file->ReadAt(r.RecordOffset(recno), piece.data(), piece.size(), &got).ok()) {
          return {};
        }
        piece_n = static_cast<uint32_t>(got / len);
        if (piece_n == 0) return {};
      }
      return std::string_view(piece).substr(size_t{recno - piece_first} * len, len);
    };
    bool agrees = false;
    KV_RETURN_IF_ERROR(r.index->Agrees(from, stored, source, &agrees));
    if (!agrees) {
      apart = true;
      return Status::OK();
    }
    // Should the stamp not go down, the next opener compares again: nothing is lost.
    if (restamp) r.index->file()->WriteStamp(stored, generation);
    return Status::OK();
  });
  r.index->file()->Unlock();
  KV_RETURN_IF_ERROR(st);
  *lags = apart && !busy;
  return Status::OK();
}

}  // namespace

Status Table::Rep::CheckIndexStamp() {
  const bool was = index_lags;
  index->AllowWrites();
  bool lags = false;
  io::FileStamp table_seen, index_seen;
  Status st = StampLags(*this, &lags, &table_seen, &index_seen);
  if (!st.ok()) {
    if (was) index->RefuseWrites(LagText());  // nothing new is known
    return st;
  }
  index_lags = lags;
  if (!lags) return Status::OK();
  lag_table_seen = table_seen;
  lag_index_seen = index_seen;
  index->RefuseWrites(LagText());
  return Status::OK();
}

Status Table::Rep::LookAgainAtIndex() {
  if (!index || !index_lags) return Status::OK();
  io::FileStamp table_now, index_now;
  bool exists = false;
  KV_RETURN_IF_ERROR(file->Stat(&table_now));
  KV_RETURN_IF_ERROR(io::StatPath(index->path(), &index_now, &exists));
  if (table_now.SameContent(lag_table_seen) && exists && index_now.SameContent(lag_index_seen)) {
    return Status::OK();
  }
  return CheckIndexStamp();
}

// The header as this object last saw it may be behind another program's change; the
// index's is read under its lock.
Status Table::Rep::StampIndex(uint32_t table_count, const uint32_t* kept) {
  if (kept) return index->file()->WriteStamp(table_count, *kept);
  MdxStamp s;
  KV_RETURN_IF_ERROR(index->file()->ReadStamp(&s));
  const uint32_t g = std::max(header().index_generation, s.ours ? s.generation : 0) + 1;
  KV_RETURN_IF_ERROR(index->file()->WriteStamp(table_count, g));
  char bytes[4];
  PutLe32(bytes, g);
  KV_RETURN_IF_ERROR(file->WriteAt(fmt::kIndexGeneration, std::string_view(bytes, 4)));
  KnowGeneration(g);
  return Status::OK();
}

Status Table::Rep::SaveIndexStamp() {
  if (!index || !journal || !journal->active()) return Status::OK();
  uint64_t offset = 0;
  std::string bytes;
  KV_RETURN_IF_ERROR(index->file()->StampedBytes(&offset, &bytes));
  if (journal->Saved(Journal::Target::kIndex, offset, bytes.size())) return Status::OK();
  return journal->Save(Journal::Target::kIndex, offset, bytes);
}

}  // namespace kv::dbase
