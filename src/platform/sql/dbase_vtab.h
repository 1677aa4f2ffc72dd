// The "dbase" virtual-table module: SQLite statements over the dBASE tables of a folder.
//
// HOW IT WORKS
//
//   CREATE VIRTUAL TABLE 図書 USING dbase;
//       attaches `図書.dbf` of the context's folder (file name matched without regard to
//       ASCII case, so 図書.DBF is found too), opened shared, or read-only where the folder
//       cannot be written.
//   CREATE VIRTUAL TABLE 点検 USING dbase(登録番号 DECIMAL, 名前 CHAR(20), ...);
//       creates `点検.dbf` with those columns (refused when a table of that name exists),
//       then attaches it. Column types: SMALLINT -> N(6,0), INTEGER/INT -> N(11,0),
//       NUMERIC/DECIMAL(n[,m]) -> N(n,m), NUMERIC/DECIMAL -> N(20,4), FLOAT/REAL/DOUBLE ->
//       F(20,4), CHAR/CHARACTER/VARCHAR(n) -> C(n), CHAR -> C(1), DATE -> D,
//       BOOLEAN/BOOL/LOGICAL -> L.
//   DROP TABLE 点検;
//       deletes `点検.dbf` and its production index (unless DbaseContext::detach_only is
//       set, when the table is only forgotten). Refused for a table shared with the module
//       (DbaseContext::shared_tables): its owner still uses the file.
//
// A table file that one of DbaseContext::shared_tables has open (the same file, however
// named) is attached through that Table object, not opened again: its batches, locks and
// reads are the module's as described below, and the owner's writes through it while the
// connection's transaction is open are part of that transaction.
//
// kv::sql::Database issues these statements itself (see database.h); programs write plain
// SQL against table names.
//
// Columns, one per field, in field order, named like the fields:
//   C            TEXT COLLATE CP932, without trailing blanks; a blank field is '' (not NULL)
//   N, no decimals   INTEGER        N with decimals, F   REAL
//   D            DATETEXT: text 'yyyy-mm-dd' (TEXT affinity: compared with a bound date
//                as text, without SQLite trying each value as a number first)
//   L            BOOLEAN: 1 or 0
//   M and others TEXT, the raw field bytes as text (read only)
// A blank N, D or L field is NULL. The rowid is the record number; deleted records are
// not rows.
//
// Writing: INSERT appends, UPDATE changes the fields the statement sets (an UPDATE that
// changes nothing in a record does not write it), DELETE sets the deleted flag; each
// through the engine and its record locks. Values are converted back (ISO or yyyy/mm/dd
// text -> D, 1/0 -> L, NULL -> blank, numeric text -> N); a value that does not fit its
// field fails the statement with the engine's message. A statement's writes to a table are
// one batch of the table (dbase::Table::BeginBatch): a failure puts back the rows it wrote
// before, and a process killed half-way is undone by the next opener. The batches of all
// the tables a statement or transaction writes are committed as one unit
// (dbase::Table::CommitBatches): a failure or a kill leaves all of them changed or none.
//
// A module instance is bound to one DbaseContext, which must outlive the connection.
// Not thread-safe: one connection, one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"

struct sqlite3;

namespace kv::sql {

inline constexpr char kDbaseModuleName[] = "dbase";
// The declared type of date columns; Statement turns values of such columns into Dates.
inline constexpr char kDateType[] = "DATETEXT";

// State shared by the module and the connection that registered it.
struct DbaseContext {
  std::filesystem::path folder;
  // Lock retries for writes; the mode is always shared (read-only as a fallback).
  dbase::OpenOptions open_options;
  // Bumped by the connection's owner at the start of every statement run. A table re-reads
  // its header (other programs' appends and changes) at the first xFilter of a new epoch,
  // and not again within one run: a join calls xFilter of its inner table once per outer
  // row, and one re-read per statement is what makes a statement see a consistent table.
  uint64_t epoch = 1;
  // The engine status behind the latest error the module returned (ok when the latest
  // error came from SQLite itself). The owner clears it before each call into SQLite.
  Status last_error;
  // Set while the owner drops a table whose file is already gone: xDestroy then deletes
  // nothing.
  bool detach_only = false;
  // What the latest commit or rollback could not do. SQLite ignores the status of xCommit
  // and xRollback, so the module keeps it here for the owner to report.
  Status finish_error;
  // Set by the owner between BEGIN and the end of its transaction.
  bool in_transaction = false;
  // The tables whose batches the module began for the statement or transaction running now,
  // in the order they began: its commit makes them final together, as one unit.
  std::vector<std::shared_ptr<dbase::Table>> batches;
  // Set when a table file was made or deleted inside the owner's transaction: a rollback
  // cannot put that back (the table's name, for the owner's message).
  std::string irreversible;
  // Tables open elsewhere in the process (a dataset's) that the module reads and writes
  // through when it attaches their file, instead of opening and mapping the file again.
  std::vector<std::shared_ptr<dbase::Table>> shared_tables;
};

// Registers the module and the CP932 collation on `db`. Returns an SQLite result code.
int RegisterDbaseModule(sqlite3* db, DbaseContext* context);

// The size from which a scan has threads read the table ahead of it (by default tables of
// some megabytes), so that tests can have small tables read that way.
void SetScanReadAheadFromBytesForTest(uint64_t bytes);

// Finds the table file `<name>.dbf` in `folder`, the file name compared without regard to
// ASCII case (an exact match wins). False when there is none.
bool FindTableFile(const std::filesystem::path& folder, std::string_view name,
                   std::filesystem::path* out);

// Parses one column definition of CREATE TABLE ("登録番号 DECIMAL", "氏名 CHAR(20)") into a
// field. InvalidArgument with a Japanese message for anything else.
Status ParseColumnDefinition(std::string_view text, dbase::FieldDef* out);

// The SQL type a field is declared with (see the table above), without the collation.
std::string DeclaredType(const dbase::FieldDef& field);

}  // namespace kv::sql
