// Recovery from a killed writer: the journal units of this object's writes (StartUnit,
// FinishUnit, UndoUnit) and the dead writers' units put back before anybody reads
// (RecoverDead, RecoverForReader, RecoverBeforeRead, LookAtState).
#include "platform/dbase/journal.h"
#include "platform/dbase/swap.h"
#include "platform/dbase/table_rep.h"

namespace kv::dbase {

bool Table::Rep::IndexObserver::Wants(uint64_t offset, size_t length) {
  return r->journal && r->journal->active() &&
         !r->journal->Saved(Journal::Target::kIndex, offset, length);
}

Status Table::Rep::IndexObserver::Save(uint64_t offset, size_t length, std::string_view before) {
  KV_RETURN_IF_ERROR(r->journal->Save(Journal::Target::kIndex, offset, before, length));
  return r->journal->Flush();
}

std::filesystem::path Table::Rep::OwnJournal() const {
  return journal ? journal->path() : std::filesystem::path();
}

Status Table::Rep::StartUnit() {
  if (!journal) KV_RETURN_IF_ERROR(Journal::Create(path, &journal));
  if (journal->active()) return Status::OK();
  journal->Begin(/*durable=*/in_batch);
  // A batch's writes are held back (BatchLock), and so are its entries until they go
  // down together, before those writes.
  if (in_batch && file->behind().on()) journal->Hold(true);
  return Status::OK();
}

Status Table::Rep::SaveTable(uint64_t offset, size_t n) {
  if (!journal || !journal->active() || journal->Saved(Journal::Target::kTable, offset, n)) {
    return Status::OK();
  }
  std::string before(n, '\0');
  size_t got = 0;
  KV_RETURN_IF_ERROR(file->ReadAt(offset, before.data(), n, &got));
  before.resize(got);
  return journal->Save(Journal::Target::kTable, offset, before);
}

Status Table::Rep::SaveTableBytes(uint64_t offset, size_t n, std::string_view before) {
  if (!journal || !journal->active() || journal->Saved(Journal::Target::kTable, offset, n)) {
    return Status::OK();
  }
  return journal->Save(Journal::Target::kTable, offset, before);
}

Status Table::Rep::FinishUnit(const Status& st) {
  if (in_batch || !journal || !journal->active()) return st;
  if (st.ok()) return journal->End();
  Status undo = UndoUnit();
  if (!undo.ok()) {
    return InFront(st.message() + "。さらに、書きかけの変更を元に戻せません: ", undo);
  }
  return st;
}

Status Table::Rep::UndoUnit() {
  Status st = journal->Undo(file.get(), IndexPath());
  AfterUndo();
  return st;
}

void Table::Rep::AfterUndo() {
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

Status Table::Rep::DeadWriterLeftUnit(bool* needed) {
  *needed = false;
  if (in_batch && batch_has_lock) return Status::OK();
  if (!watch) watch = std::make_unique<Journal::Watch>(path);
  return watch->NeedsRecovery(OwnJournal(), needed);
}

Status Table::Rep::RecoverDead() {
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

namespace internal {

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

Status AttachForReader(Table::Rep& r) {
  const std::string busy = Label(r.name) +
                           "は整理中です（ファイルの置き換えが終わっていません）。"
                           "しばらくしてからやり直してください";
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A swap that died half-way is finished or undone first; one under way is waited for.
    bool live = false;
    KV_RETURN_IF_ERROR(FinishDeadSwaps(r.path, &live));
    if (live) return Status::Locked(busy);
    // A dead writer's half-done change is put back before anything is read.
    KV_RETURN_IF_ERROR(RecoverForReader(r.path, r.options));
    Attached a;
    KV_RETURN_IF_ERROR(Attach(r.path, r.options, &a));
    r.Commit(std::move(a));
    KV_RETURN_IF_ERROR(LookAtState(r));
    // No swap began meanwhile: the name still leads to the table read, and nothing is
    // being put in its place.
    KV_RETURN_IF_ERROR(FinishDeadSwaps(r.path, &live));
    if (live) return Status::Locked(busy);
    io::FileStamp now;
    bool exists = false;
    KV_RETURN_IF_ERROR(io::StatPath(r.path, &now, &exists));
    if (exists && now.SameFile(r.stamp)) return Status::OK();
  }
  return Status::Locked(busy);
}

// An open table about to be read again: a writer that died half-way since our last look
// left changes nobody may see; they are put back first (a reader through a handle of its
// own, as when it opens). A stat of the journal folder when no writer has died.
Status RecoverBeforeRead(Table::Rep& r) {
  bool needed = false;
  KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&needed));
  if (!needed) return Status::OK();
  if (r.options.mode != OpenMode::kReadOnly) return r.RecoverDead();
  KV_RETURN_IF_ERROR(RecoverForReader(r.path, r.options));
  r.AfterUndo();
  return Status::OK();
}

// Looks at the table's records and index as an opener does (a table cut short, an index of
// an older state). What the look finds may be the half-done change of a writer that died
// just before it (its locks went with it): that is put back first, and the table looked at
// again, so that only what stays after it is told.
Status LookAtState(Table::Rep& r) {
  for (int round = 0;; ++round) {
    KV_RETURN_IF_ERROR(r.CheckWholeRecords());
    KV_RETURN_IF_ERROR(r.AttachIndex());
    if ((r.promised <= r.count && !r.index_lags) || r.options.mode == OpenMode::kExclusive ||
        round == 3) {
      return Status::OK();
    }
    bool needed = false;
    KV_RETURN_IF_ERROR(r.DeadWriterLeftUnit(&needed));
    if (!needed) return Status::OK();
    KV_RETURN_IF_ERROR(RecoverBeforeRead(r));
  }
}

}  // namespace internal
}  // namespace kv::dbase
