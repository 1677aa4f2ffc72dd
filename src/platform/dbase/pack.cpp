// Pack: the live records of a table written to a new file that takes the old one's name,
// with its index written anew for the new record numbers. Also the writing of such a
// replacement file, which Create and Copy share.
#include "platform/dbase/table.h"

#include "platform/dbase/swap.h"
#include "platform/dbase/table_rep.h"

namespace kv::dbase {
namespace internal {

TempGuard::TempGuard(std::filesystem::path p) : path_(std::move(p)) {}

TempGuard::~TempGuard() {
  if (!path_.empty()) io::RemoveFile(path_);
}

void TempGuard::Keep() { path_.clear(); }

Status WriteTableFile(const std::filesystem::path& target, std::string raw_header,
                      const std::function<bool(std::string_view*)>& next,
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

bool LiveRecordWalk::Next(std::string_view* rec) {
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

}  // namespace internal

Status Table::Pack() {
  Rep& r = *rep_;
  if (r.options.mode != OpenMode::kExclusive) {
    return Status::InvalidArgument(Label(r.name) + "を整理するには、排他的に開いてください");
  }
  KV_RETURN_IF_ERROR(Refresh());
  LiveRecordWalk walk{r};
  auto next = [&walk](std::string_view* rec) { return walk.Next(rec); };
  // Appends keep the index generation and raise the count, which a pack lowers: the packed
  // table starts a generation of its own, so that an index of a state before the pack with
  // the same count is never taken for its own.
  const uint32_t generation = r.header().index_generation + 1;
  std::string raw = r.layout.raw;
  PutLe32(raw.data() + fmt::kIndexGeneration, generation);
  std::unique_ptr<io::File> temp;
  Status st = WriteTableFile(r.path, raw, next, &temp);
  TempGuard guard(temp ? temp->path() : std::filesystem::path());
  KV_RETURN_IF_ERROR(st);
  if (walk.failed) return Status::IOError(Label(r.name) + "のレコードを読めませんでした");
  // The index for the new record numbers, ready before the table takes its name.
  const std::filesystem::path new_index =
      r.index ? std::filesystem::path(r.index->path().string() + ".new") : std::filesystem::path();
  TempGuard index_guard(new_index);
  if (r.index) {
    std::vector<uint32_t> live;
    for (uint32_t i = 1; i <= r.count; ++i) {
      std::string_view bytes;
      KV_RETURN_IF_ERROR(r.RecordBytes(i, &bytes));
      if (bytes[0] != fmt::kDeletedFlag) live.push_back(i);
    }
    auto source = [&](uint32_t k) -> std::string_view {
      std::string_view bytes;
      if (k == 0 || k > live.size() || !r.RecordBytes(live[k - 1], &bytes).ok()) return {};
      return bytes;
    };
    KV_RETURN_IF_ERROR(InFront(
        Label(r.name) + "の索引を作り直せないため、整理をやめました: ",
        ProductionIndex::Build(new_index, r.index->tags(), r.layout.fields,
                               r.header().record_length, r.path.stem().string(),
                               static_cast<uint32_t>(live.size()), generation, source)));
  }
  // Locked before it gets the table's name, so that no other program can open the new file
  // before we hold it.
  bool got = false;
  KV_RETURN_IF_ERROR(
      temp->TryLock(fmt::kLockFileStart, fmt::kLockFileLength, io::LockKind::kWrite, &got));
  if (!got) return Status::Locked(Label(r.name) + "の整理中のファイルをロックできません");
  // The table and its index change names as one unit: no program may ever open the packed
  // records with the old index, whose record numbers point elsewhere.
  FileSwap swap{{temp->path(), r.path}};
  if (!new_index.empty()) swap.emplace_back(new_index, r.index->path());
  guard.Keep();  // ReplaceFiles removes the new files if the swap does not happen
  index_guard.Keep();
  bool committed = false;
  Status swapped = ReplaceFiles(swap, &committed);
  if (!swapped.ok()) {
    if (committed) {
      return InFront(Label(r.name) + "は整理しましたが、ファイルの置き換えが終わっていません。"
                     "表を閉じてから開き直してください: ",
                     swapped);
    }
    return InFront(Label(r.name) + "を整理できません: ", swapped);
  }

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
  KV_RETURN_IF_ERROR(r.CheckWholeRecords());  // the packed file holds what its header says
  return r.AttachIndex();
}

}  // namespace kv::dbase
