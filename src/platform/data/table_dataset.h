// TableDataset: a dataset over one dBASE table file.
//
//   TableDataset t;
//   t.SetDatabaseFolder(data_folder);   // or a full path as the table name
//   t.SetTableName("貸出返却.dbf");
//   t.SetIndexName("利用者番号");        // key order; empty: record order
//   t.Open();
//
// Deleted records are never visible. Edit takes the table's record lock, held until Post
// or Cancel, so another program (or another dataset on the same file) editing the same
// record gets a Locked status after the lock retries of the open options. Post writes only
// the fields that were set to other bytes than the record holds (Table::Update; nothing
// when there are none, so the file and its time stay as they were) or appends the new record (Table::Append); the
// engine refuses a value that does not fit, and then nothing is written.
//
// Other programs' appends and edits are seen as described in dataset.h: values on every
// move, the set of visible records after Refresh or when First, Last, Locate or a key
// search notice that the file changed (its size or modification time).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/dbase/table.h"

namespace kv::data {

class TableDataset : public Dataset {
 public:
  TableDataset();
  ~TableDataset() override;

  // --- Where and how (REQUIRES: closed) ---

  // Folder a table name without a folder is looked for in (the data folder).
  void SetDatabaseFolder(std::filesystem::path folder);
  // A full path, or a name in the database folder; ".dbf" is added when there is no
  // extension.
  void SetTableName(std::string name);
  const std::string& TableName() const { return table_name_; }
  // The file Open opens.
  std::filesystem::path TablePath() const;
  // Shared (default), exclusive or read-only, and the lock retries.
  void SetOpenOptions(const dbase::OpenOptions& options) { open_options_ = options; }
  const dbase::OpenOptions& open_options() const { return open_options_; }
  // Refuses every write (the table is still opened shared, so others may write).
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  // --- A value no two records share ---

  // Keeps `field` from holding the same value in two live records (a null or blank value
  // never counts), for a field whose index tag lets duplicates in (a unique tag makes the
  // engine refuse them itself). A post that appends a record with a value there, or changes
  // that field of a record, takes the table lock, looks for another live record holding
  // the value, and writes under the same lock: no other program can give the value to a
  // record between the look and the write. A value taken is refused with InvalidArgument
  // (`refusal` words the message for the value) and nothing is written. An empty `field`
  // ends the check.
  //
  // The table lock is let go after the write: a caller must not hold LockTable of its own
  // on table() across such a post. Inside a batch of the table the lock is the batch's,
  // taken at its first write.
  void SetUniqueField(std::string field, std::function<std::string(const kv::Value&)> refusal);

  // --- Order and key search ---

  // Orders the records by the table's index on field `field` (empty: record order). While
  // open, the records are ordered again and a key range is dropped. NotFound when the
  // table has no such field.
  Status SetIndexName(std::string field);
  const std::string& IndexName() const { return index_name_; }
  // Moves to the first visible record whose index field equals `key` (converted to the
  // field's type). NotFound when there is none; InvalidArgument without an index.
  Status FindKey(const kv::Value& key);
  // Restricts the records to index keys in [lo, hi] (either may be null for open); the
  // cursor goes to the first. REQUIRES an index order.
  Status SetRange(const kv::Value& lo, const kv::Value& hi);
  Status CancelRange();

  // The open table, for operations datasets do not offer (copying, packing); nullptr when
  // closed.
  // Shows only these records, in this order (a search's hits); each is read when it is
  // shown, and they are taken to be live records, as a search's result stands as it was
  // found. With a list the dataset has no key order. Takes effect at once when open.
  void SetRecordList(std::vector<uint32_t> recnos);
  void ClearRecordList();

  dbase::Table* table() { return table_.get(); }
  // The same table, for a SQL connection that reads and writes the file through it instead
  // of opening it again (sql::Database::ShareTable); it stays open for that connection if
  // this dataset closes first.
  std::shared_ptr<dbase::Table> shared_table() const { return table_; }

  // Whether the file is as this dataset last looked at it: no other program's write since.
  bool FileAsSeen() const { return table_ != nullptr && ReadSignature() == signature_; }

  // After a batch whose every write went through this dataset is committed, with the
  // table lock held since before those writes: the file's new state is this dataset's own,
  // so the next First need not read the whole order again.
  void TakeCommittedBatchAsSeen() { RememberSignature(); }
  // The same after a batch that changed only values of records no order, range or filter of
  // this dataset reads (no record appended or deleted): the rows it keeps are read again.
  Status TakeCommittedValuesAsSeen() {
    RememberSignature();
    return ReloadRows();
  }

 protected:
  Status DoOpen(std::vector<SourceColumn>* columns) override;
  void DoClose() override;
  Status DoCandidates(std::vector<uint32_t>* ids) override;
  bool DoCandidatesAreLive() const override;
  bool DoScanCandidates(std::vector<uint32_t>* ids) override;
  Status DoPutInOrder(std::vector<uint32_t>* ids) override;
  Status DoRead(uint32_t id, Row* row) override;
  Status DoPeek(uint32_t id, Row* row) override;
  bool DoStoredText(const Row& row, int col, std::string_view* bytes) const override;
  kv::Value DoDecode(const Row& row, int col) const override;
  Status DoSeek(int col, const kv::Value& key, std::vector<uint32_t>* ids, bool* usable) override;
  int DoOrderColumn() const override { return listed_ ? -1 : order_col_; }
  bool DoHasRange() const override { return range_active_; }
  Status DoResync(bool force, bool* changed) override;
  bool DoCanModify() const override;
  Status DoCheckValue(int col, const kv::Value& value) const override;
  bool DoSameValue(const Row& row, int col, const kv::Value& value) const override;
  Status DoLock(uint32_t id) override;
  Status DoUnlock(uint32_t id) override;
  Status DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes) override;
  Status DoAppend(const std::vector<kv::Value>& values, uint32_t* id) override;
  Status DoDelete(uint32_t id) override;

 private:
  struct FileSignature {
    std::filesystem::file_time_type mtime{};
    uintmax_t size = 0;
    bool operator==(const FileSignature&) const = default;
  };
  FileSignature ReadSignature() const;
  void RememberSignature() { signature_ = ReadSignature(); }
  // Runs `write` after the check of SetUniqueField for `key` (the value a write gives the
  // field, `own_id` the record it goes to, 0 for an append), under the table lock.
  Status WriteKeepingUnique(const kv::Value& key, uint32_t own_id,
                            const std::function<Status()>& write);

  std::string unique_field_;
  std::function<std::string(const kv::Value&)> unique_refusal_;

  std::filesystem::path folder_;
  std::string table_name_;
  std::string index_name_;
  dbase::OpenOptions open_options_;
  bool read_only_ = false;

  std::shared_ptr<dbase::Table> table_;
  int order_col_ = -1;
  bool range_active_ = false;
  kv::Value range_lo_, range_hi_;
  FileSignature signature_;
  bool listed_ = false;
  std::vector<uint32_t> list_;
};

}  // namespace kv::data
