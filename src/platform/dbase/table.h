// Table: one dBASE III/IV table file (.dbf), read and written in place.
//
// Several processes (and PCs on a shared folder) may open the same file at once. Writers
// take byte-range locks at the offsets dBASE IV engines use (format.h), as open-file-
// description locks, so other programs that follow the same protocol see them and closing
// another handle of the file never drops them. Readers take no locks: a record is always
// written in one write and the header count is updated after it, so a reader sees either
// the old or the new record, and never a record past the count. (An opener that finds the
// header ahead of the records, or the index's stamp apart from the table's, looks once more
// under a read lock on the header bytes before it tells: see problem().)
//
// A table with a production index (`<table>.MDX`, mdx_index.h) keeps every tag of it true on
// each write, under the index lock, and searches its fields through their tags. A write is
// refused when it would give a unique tag's key, other than that of a blank value, to a
// second live record.
//
// A Table object is not thread-safe; use one per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dbase/mdx.h"
#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::dbase {

struct FieldDef {
  std::string name;  // UTF-8; at most 10 bytes once encoded in CP932
  char type = 'C';   // 'C', 'N', 'F', 'D', 'L'; others ('M', ...) are read as raw text only
  uint8_t length = 0;
  uint8_t decimals = 0;
  // Filled in by the engine when a table is opened or created:
  uint32_t offset = 0;   // byte offset in the record; the delete flag is byte 0
  bool indexed = false;  // byte 31 of the descriptor: a production-index tag on this field
  // With `indexed`: the tag keeps one record per key, and the table refuses a second live
  // record with the same value (blank values excepted). Set from the tag on open.
  bool unique = false;
};

struct Header {
  uint8_t version = 0x03;
  Date updated;
  uint32_t record_count = 0;  // as stored in the file
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  uint32_t index_generation = 0;  // bytes 20..23 (format.h kIndexGeneration)
  bool production_index = false;  // byte 28
  uint8_t language_driver = 0;    // byte 29
};

enum class OpenMode {
  kShared,     // read and write; others may too
  kExclusive,  // read and write; refused while others have it open for writing, and keeps
               // others from writing while open (whole-file lock). A shared writer holds a
               // read lock on the first byte of the whole-file range while it is open, which
               // is how an exclusive opener sees it.
  kReadOnly,   // read only; no locks taken
};

struct OpenOptions {
  OpenMode mode = OpenMode::kShared;
  // A lock held by another program is retried for about lock_retries × lock_wait_ms in
  // all; the first waits are shorter (a lock held for one append is gone in microseconds).
  int lock_retries = 100;
  int lock_wait_ms = 20;
  // false: the production index is neither read nor kept (a tool that rebuilds a broken
  // one); searches then use an index built in memory.
  bool use_index = true;
};

struct CreateOptions {
  uint8_t language_driver = 0x13;  // CP932
  bool overwrite = false;          // replace an existing file (atomically)
};

class Table;

// Rolls back the batch of `table` when it goes out of scope uncommitted, so that every
// early return and error path of a bulk change leaves the table as it was.
//
//   dbase::BatchGuard batch(table);
//   KV_RETURN_IF_ERROR(batch.Begin());
//   ... Append / Update / Delete ...
//   KV_RETURN_IF_ERROR(batch.Commit());
class BatchGuard;

// A copy of one record's bytes. Values are decoded on demand, with the field list of the
// Table it was read from, which must still be open.
class Record {
 public:
  uint32_t recno() const { return recno_; }  // 1-based
  bool deleted() const { return !bytes_.empty() && bytes_[0] == '*'; }
  // The field's bytes as stored (CP932, padded).
  std::string_view Raw(int field) const;
  // Decodes one field (a text keeps the bytes CP932 cannot decode, see
  // text::DecodeStoredText). An N/D field that does not parse is a Corruption status naming table, record and field.
  Status Get(int field, Value* out) const;
  // Decodes, giving Null on error (for display paths that have already checked).
  Value Get(int field) const;
  const std::string& bytes() const { return bytes_; }

 private:
  friend class Table;
  const Table* table_ = nullptr;
  uint32_t recno_ = 0;
  std::string bytes_;
};

class Table {
 public:
  // Opens an existing table. *out is set only on success.
  static Status Open(const std::filesystem::path& path, const OpenOptions& options,
                     std::unique_ptr<Table>* out);

  // Creates an empty table with these fields. `indexed` fields of the list get the
  // descriptor's production-index flag. Field names, types and widths are checked.
  static Status Create(const std::filesystem::path& path, const std::vector<FieldDef>& fields,
                       const CreateOptions& options = {});

  // Copies structure and live records of `from` into a new table `to` (replaced if it
  // exists and options.overwrite is set). Written to a temporary file first.
  static Status Copy(const std::filesystem::path& from, const std::filesystem::path& to,
                     const CreateOptions& options = {});

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::filesystem::path& path() const;
  const Header& header() const;
  const std::vector<FieldDef>& fields() const;
  // Index of the field named `name` (ASCII letters compared without case), or -1.
  int FieldIndex(std::string_view name) const;
  OpenMode mode() const;

  // Records in the file, deleted ones included, as of the last Open/Refresh/write of
  // this object: min(header count, whole records the file holds). A record past the header
  // count (an append that stopped between its two writes) is not counted, even when the
  // header says 0; the next append writes over it.
  uint32_t RecordCount() const;
  // What is wrong with the table as it was opened, in Japanese for the librarian (empty when
  // nothing): a table cut short, whose header promises more records than the file holds
  // (its lost end is not read, and every write is refused until the maintenance program's
  // pack has made it the records present); a production index that belongs to an older state
  // of the table (searches then read the records instead, and every write is refused until
  // the index is made anew); a production index the header promises and that is not there
  // (the same). A reader opening while another program writes is not told either for what
  // it sees half-way. An index is called older only when the tags are found to miss or
  // misname records, and is looked at again whenever the header is read (Refresh, a write)
  // after either file has changed.
  std::string problem() const;
  // The first of the two; *promised (optional) gets the header's count.
  bool cut_short(uint32_t* promised = nullptr) const;
  bool index_lags() const;

  // Re-reads the header count and the file size, so that other programs' appends are seen.
  // When another program has put a new file in its place (a pack), reopens the name.
  Status Refresh();

  // As Seek, without first looking for other programs' changes: for a caller that has just
  // done so (Refresh) and makes many look-ups on that view, as a statement does.
  Status SeekCurrent(int field, const Value& key, std::vector<uint32_t>* recnos);

  // Many look-ups in a row (a merge checking thousands of numbers): the production index is
  // locked for reading once for all of them, so that other programs' changes of it wait,
  // and each Seek then neither locks nor looks at the table's head again (appends, which
  // change the index, wait too). No writes through this object until EndLookups.
  Status BeginLookups();
  void EndLookups();

  // Reads record `recno` (1-based, <= RecordCount()).
  Status Read(uint32_t recno, Record* out) const;
  // The bytes of record `recno` without a copy to the caller, for scans over many records
  // (delete flag first, then the fields at FieldDef::offset; decode with DecodeField): in
  // place in the file's mapping during runs of near records, in a buffer of this Table for a
  // scattered one. Empty when recno is out of range or cannot be read. Valid until the next
  // non-const call on this Table, however many RawRecord calls come between.
  std::string_view RawRecord(uint32_t recno) const;
  // Reads records [first, first + n), fewer at the end of the table, with one read into
  // `out` (resized to the records read times the record length): the cheap way through a
  // table in order, without the page faults of a mapping (see RecordScan). Sees this
  // object's own writes of an open batch. REQUIRES: 1 <= first.
  Status ReadRecords(uint32_t first, uint32_t n, std::string* out) const;
  // A descriptor of its own on the table file, for reading records on other threads, which
  // must not call this object (RecordRuns): the same open file, so its byte-range locks are
  // shared and closing it never drops them. -1 while a batch of this object holds writes
  // back (only ReadRecords sees them), or when the system gives none. The caller closes it.
  int DuplicateForReading() const;

  // Encodes `values` (one per field, in field order; Null gives blanks) and appends a
  // record. Under the append lock the count is re-read, so concurrent appenders never
  // overwrite each other. *recno (optional) gets the new record number.
  Status Append(const std::vector<Value>& values, uint32_t* recno = nullptr);

  // Changes some fields of a record: (field index, value) pairs. Takes the record lock
  // unless this object already holds it; the record is re-read under it.
  Status Update(uint32_t recno, const std::vector<std::pair<int, Value>>& changes);

  // Changes records first .. first + n - 1 (fewer at the end of the table) one after the
  // other, for a bulk change that goes through a table in order: `edit` is given each record
  // as it is and fills `changes` (empty: the record stays as it is), as for Update. The
  // outcome is that of an Update per record, but records whose changes leave every tag of
  // the index as it was are read, kept in the journal and written in pieces of many records,
  // straight to the file once the journal holding the whole run's old bytes is on the disk:
  // for changes of most records of the run (a renewal of every reader). Outside a batch the
  // call is a batch of its own (all or nothing).
  using RunEdit =
      std::function<Status(const Record& record, std::vector<std::pair<int, Value>>* changes)>;
  Status UpdateRun(uint32_t first, uint32_t n, const RunEdit& edit);

  // Sets or clears the deleted flag.
  Status Delete(uint32_t recno);
  Status Recall(uint32_t recno);

  // Removes deleted records: written to a temporary file and renamed over the original,
  // so that a failure leaves the original untouched; the production index is written anew
  // for the new record numbers the same way. It is also the repair of a table cut short (the
  // records the file holds, with a header that says so) and of an index of an older state.
  // REQUIRES: opened exclusive.
  Status Pack();

  // Whether the production index is open (the table opens `<table>.MDX` when its header
  // says it has one or the file is there; a writer fails to open a table whose index cannot
  // be read, a reader goes on without it).
  bool has_index() const;
  // Checks the production index against the records: every record the tags should hold
  // has exactly its key in each, keys in order, the trees well formed, every block of the
  // file accounted for. *report lists what is wrong (Corruption then); NotFound when the
  // table has no index.
  Status CheckIndex(MdxCheckReport* report);
  // Writes the production index anew from the records (the repair of the maintenance
  // tool). The tags: those `layout` declares (indexed and unique fields, as in tables.h);
  // without it, those of the open index, or of the old file when its header can still be
  // read (`use_index` false at open), else one per field flagged as indexed in the table,
  // none unique. REQUIRES: opened exclusive.
  Status RebuildIndex(const std::vector<FieldDef>* layout = nullptr);

  // Explicit locks for read-modify-write sequences of the callers (an edit in a form,
  // a check-then-append at the counter). Held until unlocked or the table is closed.
  Status LockRecord(uint32_t recno);
  Status UnlockRecord(uint32_t recno);
  Status LockTable();  // the whole-file range: no other writer until UnlockTable
  Status UnlockTable();

  // A batch: changes to this table that happen entirely or not at all (a renewal, a merge,
  // an import, a purge). BeginBatch takes the table lock (no other writer until the batch
  // ends) and journals every Append/Update/Delete/Recall of this object until CommitBatch, which
  // makes them final and releases the lock. RollbackBatch puts every record and index key back as
  // it was at BeginBatch, and cuts the records the batch appended off the file again unless its
  // count went to the file before (a reader may be reading them then). A process killed inside a
  // batch leaves a journal that the next opener of the table uses to undo the batch before anyone
  // reads it.
  Status BeginBatch();
  Status CommitBatch();
  Status RollbackBatch();
  // Commits the open batches of several tables of one folder as one unit: after a kill at
  // any moment, the next opener of each keeps all of their changes or none. On failure every
  // batch is rolled back. Tables not in a batch are left out.
  static Status CommitBatches(const std::vector<Table*>& tables);
  bool in_batch() const;
  // How much a batch keeps in memory (its held writes and journal entries) before it
  // writes them, for every Table of the process (4 MB; tests make it small).
  static void SetBatchHoldLimit(size_t bytes);

  // Key access by one field through the production index's tag on it when there is one
  // (a unique tag gives one record per key, as dBASE does), else through an index built in
  // memory on first use, kept true on this object's writes and other programs' changes.
  // Record numbers of the live records whose field equals `key` (text keys compare
  // without trailing blanks), in record order.
  Status Seek(int field, const Value& key, std::vector<uint32_t>* recnos);
  // Record numbers of the live records whose field lies in [lo, hi] (either bound may be
  // Null for open), in key order, equal keys in record order.
  Status SeekRange(int field, const Value& lo, const Value& hi, std::vector<uint32_t>* recnos);
  // Every live record in key order of `field` (equal keys in record order).
  Status KeyOrder(int field, std::vector<uint32_t>* recnos);

  // Encodes one value into the field's bytes (exactly field.length bytes appended to
  // *out). Refuses a value wider than the field, a number that would lose digits, a type
  // that does not fit, and writes to types other than C N F D L.
  static Status EncodeField(const FieldDef& field, const Value& value, std::string* out);
  // Decodes the field's bytes.
  static Status DecodeField(const FieldDef& field, std::string_view raw, Value* out);

  struct Rep;

 private:
  explicit Table(std::unique_ptr<Rep> rep);
  friend class Record;
  std::unique_ptr<Rep> rep_;
};

class BatchGuard {
 public:
  explicit BatchGuard(Table* table) : table_(table) {}
  ~BatchGuard() {
    if (active_) table_->RollbackBatch();
  }
  BatchGuard(const BatchGuard&) = delete;
  BatchGuard& operator=(const BatchGuard&) = delete;
  Status Begin() {
    KV_RETURN_IF_ERROR(table_->BeginBatch());
    active_ = true;
    return Status::OK();
  }
  Status Commit() {
    active_ = false;
    return table_->CommitBatch();
  }
  Status Rollback() {
    active_ = false;
    return table_->RollbackBatch();
  }
  // Commits the guards' batches as one unit (Table::CommitBatches).
  static Status CommitTogether(std::initializer_list<BatchGuard*> guards) {
    std::vector<Table*> tables;
    for (BatchGuard* g : guards) {
      if (g->active_) tables.push_back(g->table_);
      g->active_ = false;
    }
    return Table::CommitBatches(tables);
  }

 private:
  Table* table_;
  bool active_ = false;
};

}  // namespace kv::dbase
