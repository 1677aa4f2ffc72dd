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

// The bytes read at opening decide when they agree, which costs one small read; when they do
// not, a writer may be half-way between the two files, and both are read again under the
// index lock with the other writers out (WithWritersOut). A lock held past its waits means a
// writer at work: nothing to go by then.
Status Table::Rep::CheckIndexStamp() {
  index_lags = false;
  MdxStamp s;
  KV_RETURN_IF_ERROR(index->file()->ReadStamp(&s));
  if (!s.ours) return Status::OK();
  if (s.count == header().record_count && s.generation == header().index_generation) {
    return Status::OK();
  }
  if (!index->file()->LockShared().ok()) return Status::OK();
  bool busy = false, lags = false;
  Status st = WithWritersOut(&busy, [&]() -> Status {
    char head[kHeadBytes];
    size_t n = 0;
    KV_RETURN_IF_ERROR(file->ReadAt(0, head, sizeof head, &n));
    KV_RETURN_IF_ERROR(index->file()->ReadStamp(&s));
    lags = n == sizeof head && s.ours &&
           (s.count != Le32(head + fmt::kRecordCount) ||
            s.generation != Le32(head + fmt::kIndexGeneration));
    return Status::OK();
  });
  index->file()->Unlock();
  KV_RETURN_IF_ERROR(st);
  if (busy || !lags) return Status::OK();
  index_lags = true;
  index->RefuseWrites(LagText());
  return Status::OK();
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
