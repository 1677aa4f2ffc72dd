// Dataset: the rows of a table or a query as the forms work with them — a cursor over the
// visible records, a filter, searches, and record-at-a-time editing.
//
//   ds.Open();
//   for (ds.First(); !ds.Eof(); ds.Next()) total += ds.FieldByName("冊数").AsInteger();
//
//   ds.Edit();                                   // takes the record lock
//   ds.FieldByName("返却済").SetAsBoolean(true);
//   ds.Post();                                   // written, lock released
//
// Visible records are those of the source (a table without its deleted records, or the
// rows of a query) that lie in the key range, if any, and pass the filter when filtering
// is on: the filter text (filter.h) and the filter-record callback. The set is worked out
// lazily, on the first read after opening or a change of filter, range or data, and then
// kept (and the set of the filter before is kept too, so that putting it back while the data
// stays as it was needs no new scan): moving
// the cursor re-reads the record itself, so values are always current, but which records
// are visible is as of that moment. First, Last, Locate and the key searches first check
// whether the file was changed by another program and, if so, work the set out again;
// Refresh always does. Own writes keep the set up to date without a new scan.
//
// Navigation, searches and filter changes post a pending edit first (as the forms expect:
// "move to the next record, which stores the edited one"); when that post fails, they
// return its status and do nothing else.
//
// Errors come back as Status values with Japanese messages; nothing throws. A search that
// finds nothing is a NotFound status and leaves the cursor where it was.
//
// Views (a grid's item model) read rows by number with ValueAt, without moving the cursor,
// and follow changes through a listener (AddListener).
//
// Not thread-safe: one thread uses a dataset and the datasets it looks up into.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/field.h"
#include "platform/data/filter.h"
#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::dbase {
struct FieldDef;
}  // namespace kv::dbase

namespace kv::data {

class Dataset;

enum class DatasetState {
  kInactive,  // closed
  kBrowse,    // open, no pending change
  kEdit,      // the current record is being changed (and locked, for tables)
  kInsert,    // a new record is being filled in; it is not among the rows until posted
};

struct LocateOptions {
  // Text compares without regard to the case of ASCII and full-width Latin letters.
  bool case_insensitive = false;
  // A text value matches a field that starts with it.
  bool partial_key = false;
};

// A look-up field: shows `result_field` of the first visible record of `lookup_dataset`
// (in that dataset's order) whose `lookup_key_field` equals this dataset's `key_field`, or
// null when there is none (or the key is null, or the look-up dataset is closed).
struct LookupFieldDef {
  std::string name;
  std::string key_field;
  // Not owned. REQUIRES: outlives this dataset, or the dataset is closed first.
  Dataset* lookup_dataset = nullptr;
  std::string lookup_key_field;
  std::string result_field;
  // A text result is cut to this many CP932 bytes at a character boundary.
  int width = 20;
  // Shows the result as text (a class code 21 as "21"); the width applies to that text.
  bool as_text = false;
  // Column title; the name when empty.
  std::string display_label;

  // The usual case: `name` shows `result` of the first record of `target` whose field named
  // like our `key` equals it.
  static LookupFieldDef ByKey(std::string name, const std::string& key, Dataset* target,
                              std::string result, int width = 20, bool as_text = false) {
    LookupFieldDef d;
    d.name = std::move(name);
    d.key_field = key;
    d.lookup_dataset = target;
    d.lookup_key_field = key;
    d.result_field = std::move(result);
    d.width = width;
    d.as_text = as_text;
    return d;
  }
};

// What a listener hears. Structural changes come in two calls, before and after, so that
// an item model can bracket them (begin/end); `row` is 0-based.
enum class ChangeKind {
  kAboutToReset,   // everything may change: open, close, filter, range, refresh
  kReset,          //   ... done; rows are worked out again when next read
  kAboutToInsert,  // a row is about to appear at `row`
  kRowInserted,    //   ... it is there
  kAboutToRemove,  // row `row` is about to go
  kRowRemoved,     //   ... it is gone
  kRowChanged,     // row `row` has new values (a post)
  kCursorMoved,    // the current record is now `row` (-1: none)
  kStateChanged,   // browse / edit / insert changed
};
struct Change {
  ChangeKind kind = ChangeKind::kReset;
  int row = -1;
};
using Listener = std::function<void(const Change&)>;

// Decides for each record that the filter text lets through whether it is visible. The
// dataset is positioned on that record while the callback runs: read it with FieldByName.
// REQUIRES: the callback does not move the cursor, change the filter or write.
using FilterRecordFn = std::function<bool(Dataset&)>;

// A dataset's whole filter setting, as FilterGuard saves and puts back.
struct FilterState {
  std::string text;
  std::shared_ptr<const FilterExpr> expr;
  FilterOptions options;
  bool filtered = false;
  FilterRecordFn on_filter_record;
};

class Dataset {
 public:
  virtual ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  // The component name ("TableKashidashi"), for messages and logs.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // --- Opening and closing ---

  // Opens the source and builds the field list; the cursor goes to the first record.
  // Opening an open dataset does nothing. On failure the dataset stays closed.
  Status Open();
  // Cancels a pending edit or insert, and closes. The Field objects stay valid (they read
  // null while closed) and are reused by the next Open when their names come back.
  void Close();
  bool Active() const { return state_ != DatasetState::kInactive; }
  DatasetState state() const { return state_; }

  // --- Fields ---

  // Declares the data fields (REQUIRES: closed): only these, in this order, make the field
  // list, and Open fails when the source lacks one. Without declarations every column of
  // the source is a field. `display_width` 0 keeps the default of the column's type.
  void DeclareField(std::string name, int display_width = 0);
  // Adds a look-up field after the data fields (REQUIRES: closed).
  void AddLookupField(LookupFieldDef def);
  void ClearFieldDeclarations();  // REQUIRES: closed

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // REQUIRES: 0 <= i < FieldCount().
  Field& FieldAt(int i) { return *fields_[i]; }
  const Field& FieldAt(int i) const { return *fields_[i]; }
  // The field called `name` (ASCII letters without regard to case), or nullptr.
  Field* FindField(std::string_view name);
  // The field called `name`, or a stand-in that reads null and refuses writes with a
  // NotFound status naming the field (so a misspelt name never crashes a form).
  Field& FieldByName(std::string_view name);

  // --- Filter ---

  // Sets the filter text, parsed at once (with the current options) and, while open,
  // checked against the fields. A bad text gives InvalidArgument with the parser's message
  // and leaves the previous filter in force. While filtering is on, the cursor goes to the
  // first visible record.
  Status SetFilter(std::string_view text);
  const std::string& Filter() const { return filter_text_; }
  // Switches filtering on or off (the text and the callback both apply while on).
  Status SetFiltered(bool on);
  // While on, the rows are about to be read one after another in order (a report's walk
  // through its data set): a source may read ahead of them in runs, which costs a copy
  // rather than a page fault a few records. What was read ahead is let go when it is turned
  // off; the walk itself must write nothing in between.
  void SetReadAhead(bool on);
  bool Filtered() const { return filtered_; }
  // Case-insensitive text compares, no partial compare ("abc*" taken as it is). The text
  // in force is parsed again under the new options.
  Status SetFilterOptions(const FilterOptions& options);
  const FilterOptions& filter_options() const { return filter_options_; }
  // Sets or (with nullptr) removes the filter-record callback.
  Status SetOnFilterRecord(FilterRecordFn fn);
  bool HasOnFilterRecord() const { return static_cast<bool>(on_filter_record_); }
  // While the callback runs: the id of the record it is judging (a table's record number),
  // for a callback that judged every record beforehand. 0 otherwise.
  uint32_t FilterRecordId() const { return eval_row_ != nullptr ? eval_row_->id : 0; }

  FilterState SaveFilterState() const;
  // Puts a saved setting back (posting a pending edit first, like SetFilter).
  Status RestoreFilterState(const FilterState& state);

  // --- Navigation (over the visible records) ---

  Status First();
  Status Last();
  // At the last record Next sets Eof and stays; at the first Prior sets Bof and stays.
  Status Next();
  Status Prior();
  Status MoveBy(int n);
  // To the record at 0-based `row`, clamped to the rows there are.
  Status MoveTo(int row);
  bool Eof() const;
  bool Bof() const;
  // 1-based number of the current record among the visible ones; 0 when there is none.
  int RecNo() const;
  // Number of visible records.
  int RecordCount() const;
  bool IsEmpty() const { return RecordCount() == 0; }

  // --- Searches ---

  // Moves to the first visible record whose fields (names separated by ';') equal
  // `values`, one per field. A value is converted to its field's type first ("800001" for
  // a numeric field); one that does not convert is InvalidArgument, before any record is
  // read. A null value matches a null (or, for text, empty) field. NotFound when no record
  // matches; the cursor then stays.
  Status Locate(std::string_view fields, const std::vector<kv::Value>& values,
                LocateOptions options = {});
  // Like Locate, but leaves the cursor alone and gives the values of `result_fields`
  // (names separated by ';') of the first matching record in *results. NotFound when none
  // matches (*results then empty).
  Status Lookup(std::string_view key_fields, const std::vector<kv::Value>& keys,
                std::string_view result_fields, std::vector<kv::Value>* results);

  // --- Editing ---

  // Whether this dataset can write at all (a table not opened read-only, a live query).
  bool CanModify() const;
  // Starts a new record (all fields null), to be added at the end of the source.
  Status Append();
  // Same as Append: a dBASE table adds records at its end whatever the cursor.
  Status Insert();
  // Starts changing the current record: takes its lock (Locked when another program
  // holds it) and re-reads it under the lock. Nothing to do in edit or insert state.
  Status Edit();
  // Writes the pending record (only the fields that were set to another value than the
  // record holds, for an edit: nothing at all when none was) and releases the lock. On failure (a value that does not fit, a lock, a disk error) the status
  // comes back, nothing is written and the dataset stays in edit or insert state.
  // After a post the record is current if it is visible; otherwise the next one is.
  Status Post();
  // Asked by Post before it replaces a stored text that holds bytes CP932 cannot decode
  // (shown as geta marks): `fields` are the names of those fields. False keeps the record
  // as it is and Post fails. Set once by the programs that ask the librarian; unset, such a
  // text is replaced like any other.
  using KeptBytesConfirm =
      std::function<bool(const std::string& dataset, const std::vector<std::string>& fields)>;
  static void SetKeptBytesConfirm(KeptBytesConfirm confirm);
  // Drops the pending changes and releases the lock.
  void Cancel();
  // Deletes the current record (an insert is cancelled instead); the next becomes current.
  Status Delete();

  // Reads the source again to see other programs' changes, keeping the current record
  // when it is still visible.
  Status Refresh();

  // --- Row access for views ---

  // The value of field `field` in visible row `row` (0-based), without moving the cursor;
  // the pending values for the row in edit. Null out of range.
  kv::Value ValueAt(int row, int field) const;
  // 0-based row of the current record, -1 when there is none.
  int CurrentRow() const;

  // Registers a listener; returns its id. Listeners must not be added or removed from
  // within a notification except their own removal.
  int AddListener(Listener listener);
  void RemoveListener(int id);

  // Changes whenever the data or the set of visible records may have changed.
  uint64_t generation() const { return generation_; }

 protected:
  Dataset();

  // One column of the source.
  struct SourceColumn {
    std::string name;
    char type = 'C';
    int size = 0;
    int decimals = 0;
  };

  // One record as read from the source. Values are decoded on demand and kept.
  struct Row {
    uint32_t id = 0;    // table: record number; query: row index
    bool live = false;  // false for a deleted record
    std::string bytes;  // for the subclass (a table keeps the record's bytes here)
    // Set instead of `bytes` by DoPeek: the source's own bytes, lasting until its next read;
    // by DoReadCurrent: bytes the source read ahead, lasting while it reads ahead.
    std::string_view view;
    mutable std::vector<std::optional<kv::Value>> decoded;
    std::string_view data() const { return view.data() != nullptr ? view : bytes; }
  };

  // --- What a source provides ---

  // Opens the source and describes its columns.
  virtual Status DoOpen(std::vector<SourceColumn>* columns) = 0;
  virtual void DoClose() = 0;
  // Ids of the candidate rows in dataset order (key range applied), before the filter.
  virtual Status DoCandidates(std::vector<uint32_t>* ids) = 0;
  // Whether every id DoCandidates gives is a live row (then an unfiltered set needs no
  // reads).
  virtual bool DoCandidatesAreLive() const { return false; }
  // For a filter's pass over every candidate: the ids in the order the source reads them
  // cheapest (a table's record order), when that is not the dataset order; false to take
  // DoCandidates. The rows that pass are then put in dataset order by DoPutInOrder.
  virtual bool DoScanCandidates(std::vector<uint32_t>* /*ids*/) { return false; }
  virtual Status DoPutInOrder(std::vector<uint32_t>* /*ids*/) { return Status::OK(); }
  // Reads row `id` into *row (id, live, bytes).
  virtual Status DoRead(uint32_t id, Row* row) = 0;
  // Reads row `id` for a look that ends before the next read (the filter's pass over every
  // row): a source may leave its bytes where they are (view) rather than copy them.
  virtual Status DoPeek(uint32_t id, Row* row) { return DoRead(id, row); }
  virtual void DoSetReadAhead(bool) {}
  // Reads row `id` for the cursor, like DoRead. While reading ahead a source may set `view`
  // to the bytes it read ahead instead of copying them: the cursor's row is the only one
  // read in the walk's order, and its bytes are copied before what was read ahead is let go.
  virtual Status DoReadCurrent(uint32_t id, Row* row) { return DoRead(id, row); }
  // The bytes column `col` of `row` holds as stored, when it is a text column whose DoDecode
  // reads those bytes as stored text (Table::DecodeField's reading of a C field): true and
  // *bytes. False: the column is read through DoDecode.
  virtual bool DoStoredText(const Row&, int, std::string_view*) const { return false; }
  // DoStoredText for a row holding a table's record laid out as `fields` say.
  static bool StoredTextOf(const std::vector<dbase::FieldDef>& fields, const Row& row, int col,
                           std::string_view* bytes);
  // Decodes column `col` of a row read by DoRead.
  virtual kv::Value DoDecode(const Row& row, int col) const = 0;
  // Ids of the live rows whose column `col` equals `key` through an index, in an order
  // whose first passing id is the first in dataset order. *usable = false when there is
  // no such index (the caller scans instead).
  virtual Status DoSeek(int col, const kv::Value& key, std::vector<uint32_t>* ids, bool* usable);
  // Column the dataset order follows (equal keys by id), or -1 for id order.
  virtual int DoOrderColumn() const { return -1; }
  // Whether a key range restricts the candidates.
  virtual bool DoHasRange() const { return false; }
  // Looks for other programs' changes (always when `force`); *changed when the candidate
  // set may differ.
  virtual Status DoResync(bool force, bool* changed);

  virtual bool DoCanModify() const { return false; }
  // Whether `value` (already of the column's type) fits column `col`.
  virtual Status DoCheckValue(int col, const kv::Value& value) const;
  // Whether writing `value` into column `col` of `row` would leave it as it is (Post then
  // writes nothing for that column).
  virtual bool DoSameValue(const Row& row, int col, const kv::Value& value) const;
  virtual Status DoLock(uint32_t id);
  virtual Status DoUnlock(uint32_t id);
  virtual Status DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes);
  // `values` holds one value per source column (null where unset).
  virtual Status DoAppend(const std::vector<kv::Value>& values, uint32_t* id);
  virtual Status DoDelete(uint32_t id);

  // --- For subclasses ---

  // Marks the visible set for a new scan and tells the listeners (reset). The cursor goes
  // to the first record, or keeps the current one if it stays visible.
  void Invalidate(bool to_first = false);
  // A search on the visible set by key through DoSeek, used by the key searches: moves to
  // the first visible record whose column `col` equals `key`.
  Status SeekAndMove(int col, const kv::Value& key);
  // Converts `v` to the type of column `col` (for key searches of subclasses).
  Status ConvertForColumn(int col, const kv::Value& v, kv::Value* out) const;
  const std::vector<SourceColumn>& source_columns() const { return columns_; }
  // Posts a pending edit or insert (the browse-mode check of navigation and searches).
  Status CheckBrowseMode();
  // Values of rows changed through the source, but no row came, went or moved: the rows
  // kept in memory (the current one, the views', the look-ups') are read again and the
  // listeners told (reset), the visible set stays. REQUIRES: no filter that could read the
  // changed values.
  Status ReloadRows();
  int SourceColumnIndex(std::string_view name) const;

 private:
  friend class Field;
  class FilterFieldsAdapter;
  class FilterRecordAdapter;
  struct LookupState;

  enum class Reposition { kFirst, kKeep, kLast };

  // Field access (Field calls these).
  kv::Value FieldValue(const Field& f) const;
  void AppendFieldText(const Field& f, std::string* out) const;
  Status SetFieldValue(const Field& f, const kv::Value& v);

  kv::Value RowFieldValue(const Row& row, int field_index) const;
  kv::Value RowColumnValue(const Row& row, int col) const;
  kv::Value LookupValue(int lookup, const Row* row) const;
  void ClearLookupCaches() const;

  Status BuildFields();
  Status BindCurrentFilter();
  bool FilterActive() const;
  // Candidates of Sync through a key look-up, when the filter allows (see the .cpp); false:
  // take DoCandidates'.
  bool PinnedCandidates(std::vector<uint32_t>* ids);
  bool Passes(const Row& row);
  void MarkStale(Reposition how);
  struct Memo;
  void RememberVisible();
  bool Fits(const Memo& m) const;
  void ResetWith(Reposition how);  // MarkStale between the two reset notifications
  Status Sync();
  Status SyncConst() const;
  Status MaybeResync();
  Status LoadCurrent();
  void SetPos(int pos);
  void Notify(ChangeKind kind, int row = -1) const;
  void Bump() { ++generation_; }
  int VisiblePosOf(uint32_t id);
  Status ReadRow(uint32_t id, Row* row);
  Status PeekRow(uint32_t id, Row* row);
  void PlaceAfterWrite(uint32_t id, bool existing, bool order_changed);
  int SortedInsertPos(const Row& row);

  Status ResolveFields(std::string_view names, std::vector<int>* indexes) const;
  // The first record, visible or not, whose one field `key_field` holds `key` (Lookup's
  // search), read into *row.
  Status LookupRow(std::string_view key_field, const kv::Value& key, Row* row);
  Status ConvertForField(const Field& f, const kv::Value& v, kv::Value* out) const;
  bool Matches(const Row& row, const std::vector<int>& fields, const std::vector<kv::Value>& wanted,
               const LocateOptions& options) const;
  Status FindFirst(const std::vector<int>& fields, const std::vector<kv::Value>& wanted,
                   const LocateOptions& options, bool must_be_visible, uint32_t* id, Row* row);

  std::string name_;
  DatasetState state_ = DatasetState::kInactive;

  std::vector<std::pair<std::string, int>> declared_;  // data fields and display widths
  std::vector<LookupFieldDef> lookup_defs_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::unique_ptr<Field> missing_field_;  // FieldByName's stand-in
  std::vector<SourceColumn> columns_;
  mutable std::vector<std::unique_ptr<LookupState>> lookups_;

  std::string filter_text_;
  std::shared_ptr<const FilterExpr> filter_expr_;
  std::shared_ptr<const BoundFilter> bound_filter_;
  FilterOptions filter_options_;
  bool filtered_ = false;
  FilterRecordFn on_filter_record_;
  const Row* eval_row_ = nullptr;  // the record a filter callback is looking at

  // The visible set and the cursor.
  bool stale_ = true;
  Reposition reposition_ = Reposition::kFirst;
  int64_t keep_id_ = -1;  // the record to keep current, -1: none
  int keep_pos_ = 0;
  Status scan_status_;
  std::vector<uint32_t> visible_;
  std::vector<int> pos_of_;  // id -> position + 1 (0: not visible); built on demand
  bool pos_of_valid_ = false;
  int pos_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  Row cur_;
  bool cur_loaded_ = false;

  // The visible set under the previous filter setting (RememberVisible), and a count that
  // moves whenever the data may have changed, which makes such a set useless.
  struct Memo {
    std::shared_ptr<const FilterExpr> expr;
    FilterOptions options;
    bool filtered = false;
    uint64_t epoch = 0;
    std::vector<uint32_t> visible;
  };
  std::vector<Memo> memos_;  // the latest first
  uint64_t data_epoch_ = 0;

  // The pending record (edit/insert): values set, by source column.
  std::vector<std::optional<kv::Value>> edits_;

  mutable uint64_t generation_ = 1;
  mutable std::vector<std::pair<uint32_t, Row>> view_cache_;  // ValueAt's recent rows
  mutable uint64_t view_cache_gen_ = 0;

  std::vector<std::pair<int, Listener>> listeners_;
  int next_listener_ = 1;
};

}  // namespace kv::data
