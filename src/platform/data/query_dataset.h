// QueryDataset: a dataset over the rows of one SQL statement (kv::sql) on the data folder.
//
//   QueryDataset q;
//   q.SetDatabase(db);
//   q.SetSQL({"select 登録番号", "from 貸出返却", "Where 貸出日 >= :startday",
//             "And 貸出日 < :nextday"});
//   q.ParamByName("startday").SetAsDate({2024, 4, 1});
//   q.ParamByName("nextday").SetAsDate({2025, 4, 1});
//   q.Open();
//
// Open runs the statement and keeps its rows: the result is a snapshot, as of the run,
// until Refresh (or Close and Open) runs it again. Filters, searches, navigation and
// look-up fields work on the rows as on a table's records. A column's type is that of its
// first non-null value (C when all are null).
//
// The result is read-only unless SetRequestLive(true) was called and the statement is a
// plain `select * from <table> ...` (one table, every column): then Edit/Post write the
// row's record in the table (locked while in edit, like a table), Append adds a record,
// Delete deletes it, and the kept row follows. Any other statement stays read-only even
// when live was asked for.
//
// Parameters are the `:name` words of the text outside quotes; values set by ParamByName
// are kept when the text changes and the name stays.
//
// Not thread-safe; the Database belongs to the same thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/dbase/table.h"
#include "platform/sql/database.h"

namespace kv::dbase {
class RecordRuns;
}

namespace kv::data {

// One named parameter of a query.
class QueryParam {
 public:
  const std::string& name() const { return name_; }
  const kv::Value& value() const { return value_; }
  void SetValue(kv::Value v) { value_ = std::move(v); }
  void SetAsString(std::string s) { value_ = kv::Value::Text(std::move(s)); }
  void SetAsInteger(int64_t i) { value_ = kv::Value::Integer(i); }
  void SetAsFloat(double d) { value_ = kv::Value::Real(d); }
  void SetAsDate(kv::Date d) { value_ = kv::Value::FromDate(d); }
  void SetAsBoolean(bool b) { value_ = kv::Value::Logical(b); }
  void Clear() { value_ = kv::Value(); }

 private:
  friend class QueryDataset;
  std::string name_;
  kv::Value value_;
};

class QueryDataset : public Dataset {
 public:
  QueryDataset();
  ~QueryDataset() override;

  // Not owned. REQUIRES: outlives this dataset, or the dataset is closed first.
  void SetDatabase(sql::Database* db) { db_ = db; }
  sql::Database* database() const { return db_; }

  // --- The statement (changing it closes the query) ---

  void SetSQL(std::vector<std::string> lines);
  // One text; line breaks in it separate the lines.
  void SetSQLText(std::string_view text);
  void ClearSQL();
  void AddSQL(std::string line);
  const std::vector<std::string>& SQL() const { return lines_; }
  // The lines joined with line breaks: the text that runs.
  std::string SQLText() const;

  // --- Parameters ---

  int ParamCount() const { return static_cast<int>(params_.size()); }
  QueryParam* FindParam(std::string_view name);
  // The parameter called `name` (ASCII case ignored, with or without ':'). An unknown name
  // gives a stand-in whose value goes nowhere, and makes the next Open or ExecSQL fail
  // with NotFound naming it.
  QueryParam& ParamByName(std::string_view name);

  // --- Running ---

  // Asks for an editable result (see above); takes effect at the next Open.
  void SetRequestLive(bool live) { request_live_ = live; }
  bool RequestLive() const { return request_live_; }
  // Whether the open result is live.
  bool IsLive() const { return live_table_ != nullptr; }
  // For a plain `select * from <table> ...`: keeps only each row's record number and reads
  // the row from the table when it is visited, so that a result of many wide rows costs a
  // few bytes a row (a row then shows its values as they are when visited, not as of the
  // run; a deleted record drops out). Other statements keep their rows. Takes effect at
  // the next Open.
  void SetRowsFromTable(bool on) { rows_from_table_ = on; }
  bool RowsFromTable() const { return rows_from_table_; }

  // Runs a statement that gives no rows (INSERT, UPDATE, DELETE, CREATE/DROP TABLE). The
  // dataset stays closed. On failure the statement's error comes back; rows it wrote
  // before failing stay written (there is no rollback, see database.h).
  Status ExecSQL();
  // Rows the latest ExecSQL wrote.
  int RowsAffected() const { return rows_affected_; }

 protected:
  Status DoOpen(std::vector<SourceColumn>* columns) override;
  void DoClose() override;
  Status DoCandidates(std::vector<uint32_t>* ids) override;
  bool DoCandidatesAreLive() const override { return true; }
  Status DoRead(uint32_t id, Row* row) override;
  Status DoPeek(uint32_t id, Row* row) override;
  Status DoReadCurrent(uint32_t id, Row* row) override;
  bool DoStoredText(const Row& row, int col, std::string_view* bytes) const override;
  void DoSetReadAhead(bool on) override;
  kv::Value DoDecode(const Row& row, int col) const override;
  Status DoResync(bool force, bool* changed) override;
  bool DoCanModify() const override { return live_table_ != nullptr; }
  Status DoCheckValue(int col, const kv::Value& value) const override;
  Status DoLock(uint32_t id) override;
  Status DoUnlock(uint32_t id) override;
  Status DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes) override;
  Status DoAppend(const std::vector<kv::Value>& values, uint32_t* id) override;
  Status DoDelete(uint32_t id) override;

 private:
  Status Prepare(const std::string& text, std::unique_ptr<sql::Statement>* out);
  Status RunQuery();
  Status ReloadRow(uint32_t id);
  void ParseParams();

  sql::Database* db_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<std::unique_ptr<QueryParam>> params_;
  QueryParam missing_param_;
  std::string bad_param_;
  bool request_live_ = false;
  bool rows_from_table_ = false;
  int rows_affected_ = 0;

  // The kept result.
  std::vector<std::string> names_;
  std::vector<std::vector<kv::Value>> rows_;
  std::vector<bool> deleted_;
  // Live results: the table, and each row's record number.
  std::unique_ptr<dbase::Table> live_table_;
  std::vector<uint32_t> recnos_;
  // A result read from its table (rows_ stays empty): the table, unless it is live_table_.
  std::unique_ptr<dbase::Table> row_table_;
  bool from_table_ = false;
  const dbase::Table* SourceTable() const {
    return live_table_ ? live_table_.get() : row_table_.get();
  }
  size_t RowCount() const { return deleted_.size(); }

  // Reading ahead (SetReadAhead): the run of records read last (in ahead_, or in the
  // helper's buffer), and the record asked for last, which tells whether the next one
  // continues a walk in order. `id` is the row's.
  std::string_view AheadRecord(uint32_t id);
  bool read_ahead_ = false;
  std::string ahead_;
  const char* ahead_data_ = nullptr;
  uint32_t ahead_first_ = 0, ahead_count_ = 0, ahead_last_ = 0;
  // The helper reading the runs of a long walk ahead, once the walk has read a few itself.
  std::unique_ptr<dbase::RecordRuns> runs_;
  bool runs_tried_ = false;
  uint64_t ahead_bytes_ = 0;  // read by the walk itself
};

// Tests: a walk read ahead gets its helper thread once it has read `bytes` itself (0: at
// once) rather than a couple of megabytes.
void SetReadAheadHelperAfterBytesForTest(uint64_t bytes);

}  // namespace kv::data
