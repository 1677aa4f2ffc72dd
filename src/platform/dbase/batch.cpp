// Batches: one unit of the journal from the first write to CommitBatch, under the table lock
// all along, with the batch's writes held in memory until they go down together.
#include "platform/dbase/table.h"

#include "platform/dbase/table_rep.h"

namespace kv::dbase {

bool Table::Rep::Settled() const { return in_batch && batch_has_lock && batch_settled; }

Status Table::Rep::NoteForeignChangeUnlessSettled() {
  if (Settled()) return Status::OK();
  return NoteForeignChange();
}

Status Table::Rep::CurrentCount(uint32_t* n) {
  if (Settled()) {
    *n = count;
    return Status::OK();
  }
  return FreshCount(n);
}

Status Table::Rep::AfterOwnWrite() {
  if (in_batch && batch_has_lock) {
    // The stamp is taken once, when the batch ends (EndBatch): nobody else writes until
    // then, and a stat per record is most of the cost of a small write.
    batch_settled = true;
    if (HeldBytes() > hold_limit) return WriteHeld();
    return Status::OK();
  }
  return file->Stat(&stamp);
}

size_t Table::Rep::HeldBytes() const {
  size_t n = file->behind().held_bytes();
  if (index) n += index->file()->held_bytes();
  if (journal) n += journal->pending_bytes();
  return n;
}

Status Table::Rep::WriteHeld() {
  if (journal && journal->active()) KV_RETURN_IF_ERROR(journal->WriteHeld());
  KV_RETURN_IF_ERROR(file->behind().Flush());
  if (index) KV_RETURN_IF_ERROR(index->file()->WriteHeld());
  return Status::OK();
}

Status Table::Rep::StopHolding() {
  Status st = file->behind().Stop();
  if (index) {
    Status ix = index->file()->StopHolding();
    if (st.ok()) st = ix;
  }
  return st;
}

void Table::Rep::DropHeld() {
  file->behind().Drop();
  if (index) index->file()->DropHeld();
  if (journal) journal->Hold(false);
}

Status Table::Rep::HoldIndexForBatch() {
  if (!in_batch || !batch_has_lock || batch_index_held || !index) return Status::OK();
  KV_RETURN_IF_ERROR(index->Lock());
  batch_index_held = true;
  if (file->behind().on()) KV_RETURN_IF_ERROR(index->file()->HoldWrites());
  return Status::OK();
}

Status Table::Rep::BatchLock() {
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

Status Table::Rep::EndBatch(Table* t) {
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

// The batch's writes on the disk, the journal still open: what a commit does before it ends
// the unit.
Status Table::Rep::LandBatch() {
  // The journal, then the table's and the index's held pages.
  KV_RETURN_IF_ERROR(WriteHeld());
  if (!journal || !journal->active() || !journal->written()) return Status::OK();
  // The changes reach the disk before the journal lets go of their old bytes.
  KV_RETURN_IF_ERROR(file->Sync());
  std::unique_ptr<io::File> index_file;
  // An index the batch left as it was has nothing to sync.
  if (index && journal->saved_any(Journal::Target::kIndex) &&
      io::File::Open(index->path(), true, &index_file).ok()) {
    KV_RETURN_IF_ERROR(index_file->Sync());
  }
  return Status::OK();
}

Status Table::CommitBatch() {
  Rep& r = *rep_;
  if (!r.in_batch) return Status::OK();
  Status st = r.LandBatch();
  if (st.ok() && r.journal && r.journal->active()) st = r.journal->End();
  if (!st.ok()) {
    // Not final: the batch is still open, and the caller rolls it back.
    return st;
  }
  return r.EndBatch(this);
}

Status Table::CommitBatches(const std::vector<Table*>& tables) {
  std::vector<Table*> members;
  for (Table* t : tables) {
    if (t->rep_->in_batch) members.push_back(t);
  }
  if (members.size() <= 1) return members.empty() ? Status::OK() : members[0]->CommitBatch();
  auto roll_back = [&] {
    bool undone = true;
    for (Table* t : members) undone = t->RollbackBatch().ok() && undone;
    return undone;
  };
  // The group's file says "not yet" to whoever opens a member's table after a kill, until
  // its removal commits every member at once.
  std::unique_ptr<JournalGroup> group;
  Status st = JournalGroup::Create(members[0]->rep_->path, &group);
  for (size_t i = 0; st.ok() && i < members.size(); ++i) {
    Rep& r = *members[i]->rep_;
    if (r.journal && r.journal->active()) st = r.journal->SetGroup(group->id());
  }
  for (size_t i = 0; st.ok() && i < members.size(); ++i) st = members[i]->rep_->LandBatch();
  if (st.ok()) st = group->Commit();
  if (!st.ok()) {
    // Every member put back, or the group's file stays to say so to the next opener.
    if (roll_back() && group) group->Abandon();
    return st;
  }
  for (Table* t : members) {
    Rep& r = *t->rep_;
    // Landed whatever follows: a journal left unended names a group that is gone, which
    // tells its next reader to keep the changes.
    if (r.journal && r.journal->active()) r.journal->End();
    r.EndBatch(t);
  }
  return Status::OK();
}

Status Table::RollbackBatch() {
  Rep& r = *rep_;
  if (!r.in_batch) return Status::OK();
  // The records the batch appended past the file's end went to the file as they came, but
  // the count that makes them records stayed held: no reader can have been told of them,
  // so they are cut off again. Once held bytes (the count among them) were written before
  // the end, a reader may be reading them through its mapping, and they stay past the count.
  io::WriteBehind& behind = r.file->behind();
  const bool cut = r.batch_has_lock && behind.on() && !behind.wrote_held();
  const uint64_t old_size = behind.start_size();
  // What the batch held back never reached the files; the journal undoes what did.
  r.DropHeld();
  Status st = Status::OK();
  if (r.journal && r.journal->active()) {
    IndexLock index_lock;
    if (r.index) st = index_lock.Take(r.index.get());
    if (st.ok()) st = r.UndoUnit();
  }
  io::FileStamp now;
  if (st.ok() && cut && r.file->Stat(&now).ok() && now.size > old_size) {
    // Under the batch's table lock still: nobody else appends meanwhile. Should the cut
    // fail, they stay past the count, where they are no records: the rollback stands.
    r.file->Truncate(old_size);
    r.file->Stat(&r.stamp);  // our own change, not another program's
  }
  Status unlock = r.EndBatch(this);
  KV_RETURN_IF_ERROR(InFront(Label(r.name) + "の一括変更を取り消せません: ", st));
  return unlock;
}
bool Table::in_batch() const { return rep_->in_batch; }

void Table::SetBatchHoldLimit(size_t bytes) { Rep::hold_limit = bytes; }

}  // namespace kv::dbase
