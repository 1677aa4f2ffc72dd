// Database: local SQL over the dBASE tables of one data folder.
//
// A Database is an SQLite connection (in memory: it stores nothing itself) on which every
// table file of the folder is reachable by its name: `select * from 図書` reads 図書.dbf (or
// 図書.DBF) through the "dbase" virtual-table module (dbase_vtab.h), which is attached the
// first time a statement names the table. Statements are SQLite's dialect with bound
// parameters; text compares and sorts in CP932 byte order, the order of the tables' keys.
//
//   CREATE TABLE 点検 (登録番号 DECIMAL)   creates 点検.dbf (types: dbase_vtab.h)
//   DROP TABLE 点検                        deletes 点検.dbf
// These are the only statements that create or delete files; CREATE TEMP TABLE, views and
// the like stay in memory.
//
// Tables are opened shared: other programs (and other Database objects) may read and write
// them at once. Each run of a statement sees the tables as they are when it starts reading
// them, other programs' changes included. A writing statement is
// all or nothing: each table it writes is held under its table lock until the statement (or
// the transaction around it) ends, and put back if it fails.
//
// LIKE is SQLite's: '%' and '_' are wildcards, ASCII letters match without regard to case.
//
// A Database and its Statements belong to one thread. Statements must be destroyed before
// their Database.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::sql {

class Database;

// One prepared statement. Parameters are ?NNN, :name, @name or $name.
//
// Result values: a date column (declared DATETEXT) comes as a Date, BOOLEAN as a Logical, INTEGER
// as an Integer, REAL as a Real, TEXT as Text (this holds for table columns named directly, also
// under another name with AS); a computed column (count(*), min(貸出日)) comes as its SQLite value:
// Integer, Real, Text (a date as 'yyyy-mm-dd') or Null.
class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string& sql() const { return sql_; }

  // Binds a value to parameter `index` (1-based). A Date is bound as 'yyyy-mm-dd', a
  // Logical as 1 or 0. REQUIRES: not in the middle of a run (call Reset first).
  Status Bind(int index, const Value& value);
  // Binds by name, with or without its prefix (":startday" or "startday").
  Status Bind(std::string_view name, const Value& value);
  // Binds values[i] to parameter i + 1.
  Status BindAll(const std::vector<Value>& values);
  int parameter_count() const;

  // Moves to the next row: *has_row is true with a row to read, false when the statement
  // has finished (its writes done). After an error the run is over; Reset to run again.
  Status Step(bool* has_row);
  // Runs the statement to its end, ignoring rows.
  Status Exec();
  // Back to the start; bindings stay.
  void Reset();

  int column_count() const { return static_cast<int>(names_.size()); }
  const std::vector<std::string>& column_names() const { return names_; }
  // Index of the result column `name` (ASCII case ignored), -1 if none.
  int ColumnIndex(std::string_view name) const;
  // Values of the current row. REQUIRES: the latest Step gave a row.
  Value column(int index) const;
  Value column(std::string_view name) const;
  std::vector<Value> row() const;

  // Rows inserted, changed or deleted by the latest run of this statement.
  int changes() const { return changes_; }

 private:
  friend class Database;
  Statement() = default;
  Status Failure(int rc);

  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  std::vector<std::string> names_;
  std::vector<int> kinds_;  // per column: how its declared type converts (database.cpp)
  bool running_ = false;
  int changes_ = 0;
};

class Database {
 public:
  // Opens a connection on the tables of `folder` (which must exist; it need not hold any
  // table yet). `options` gives the lock retries of writes (its mode is ignored: tables are
  // opened shared). *out is set only on success.
  static Status Open(const std::filesystem::path& folder, std::unique_ptr<Database>* out,
                     const dbase::OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& folder() const;

  // Prepares one statement (a trailing ';' is allowed, a second statement is not).
  // Errors: InvalidArgument for a statement SQLite or this layer refuses, NotFound for a
  // table that is not in the folder; the message is Japanese and carries SQLite's text.
  Status Prepare(std::string_view sql, std::unique_ptr<Statement>* out);
  // Prepares, binds `params` to ?1.. and runs one statement; *changes (optional) gets the
  // rows it wrote.
  Status Exec(std::string_view sql, const std::vector<Value>& params = {}, int* changes = nullptr);
  // A transaction: the statements between Begin and Commit happen entirely or not at all
  // (each writing statement outside one is a unit of its own). Every table a statement of
  // the transaction writes, however the connection first met it, is held under its table
  // lock until Commit or Rollback. Commit makes all of those tables final as one unit: a
  // failure on any of them, or a kill at any moment, leaves every one of them changed or
  // none. A killed process leaves journals that the next opener of those tables uses to
  // undo it.
  // A writing statement that fails inside a transaction dooms it: Commit then rolls back
  // and fails. Rollback fails when it could not put everything back (a table file made or
  // deleted inside the transaction stays so; its message says which).
  Status Begin();
  Status Commit();
  Status Rollback();
  bool in_transaction() const;

  // Whether `name` names a table file of the folder (name.dbf, ASCII case ignored).
  bool TableExists(std::string_view name) const;

  // Reads and writes the file of `table`, an open table of the process (a dataset's), through
  // it instead of opening the file again, so that the process holds the file, and its
  // mapping, once. Takes effect when a statement first names the table (before: the
  // connection's own handle stays). Only a table opened shared is taken. The connection
  // keeps the object alive; its owner must not call it while a statement of the connection
  // is being stepped, nor hold a batch of its own on it while a statement of the
  // connection writes it; the owner's writes through it while a transaction of the
  // connection is open are part of that transaction. DROP TABLE of it is refused.
  void ShareTable(std::shared_ptr<dbase::Table> table);
  // The shared table (ShareTable) whose file is the table file `name` of the folder;
  // nullptr when there is none.
  dbase::Table* SharedTable(std::string_view name) const;

  // The SQLite connection, for tests and benchmarks. Statements prepared on it directly
  // see other programs' changes only when the table is first attached.
  sqlite3* handle();

  struct Rep;

 private:
  friend class Statement;
  explicit Database(std::unique_ptr<Rep> rep);
  void EndTransaction();
  std::unique_ptr<Rep> rep_;
};

// Rolls back the transaction when it goes out of scope uncommitted.
class Transaction {
 public:
  explicit Transaction(Database* db) : db_(db) {}
  ~Transaction() {
    if (active_) db_->Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Status Begin() {
    KV_RETURN_IF_ERROR(db_->Begin());
    active_ = true;
    return Status::OK();
  }
  Status Commit() {
    active_ = false;
    return db_->Commit();
  }

 private:
  Database* db_;
  bool active_ = false;
};

}  // namespace kv::sql
