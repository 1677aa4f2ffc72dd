// kv_bench_sqlite: the SQLite side of the benchmark — the same tables imported into one SQLite
// file with indexes, and the same work as kv_bench done on it with the C API.
//
//   kv_bench_sqlite import <folder> <database>
//       reads the four tables with our engine and writes them to <database> (replaced),
//       one SQLite table per dBASE table, columns named and typed after the fields (text
//       without trailing blanks, dates as 'yyyy-mm-dd', logicals as 0/1, blanks as NULL),
//       with indexes on 図書(登録番号), 利用者(利用者番号), 貸出返却(利用者番号) and
//       貸出返却(貸出日).
//   kv_bench_sqlite <measure> <database> [options of kv_bench]
//       the measures of kv_bench.cpp, each with the statement a SQLite program would use,
//       purge_loans of kv_bench_maint.cpp, and the peers of kv_bench_desk's measures.
//
// Text in the import is compared and ordered as SQLite does (UTF-8 bytes); the readings
// are half-width katakana, which sort the same way in UTF-8 and in CP932.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "desk/tenken_data.h"
#include "platform/dbase/table.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Value;
using kv::dbase::Table;
using namespace kv::bench;

void CheckRc(sqlite3* db, int rc, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Die(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    Die(sql + ": " + m);
  }
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql) {
    CheckRc(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), sql);
  }
  ~Stmt() { sqlite3_finalize(s); }
};

sqlite3* OpenDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Die("open " + path + ": " + (db ? sqlite3_errmsg(db) : "?"));
  }
  return db;
}

// Reads every column of the current row, as a program showing the row would.
void ReadRow(sqlite3_stmt* s) {
  int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) {
    if (sqlite3_column_type(s, i) == SQLITE_TEXT) {
      (void)sqlite3_column_text(s, i);
      (void)sqlite3_column_bytes(s, i);
    } else {
      (void)sqlite3_column_int64(s, i);
    }
  }
}

// --- import ------------------------------------------------------------------------------

const char* SqlType(const kv::dbase::FieldDef& f) {
  switch (f.type) {
    case 'N':
      return f.decimals ? "REAL" : "INTEGER";
    case 'F':
      return "REAL";
    case 'D':
      return "DATE";
    case 'L':
      return "BOOLEAN";
    default:
      return "TEXT";
  }
}

void BindValue(sqlite3_stmt* s, int i, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      sqlite3_bind_null(s, i);
      break;
    case Value::Kind::kText:
      sqlite3_bind_text(s, i, v.text().data(), static_cast<int>(v.text().size()), SQLITE_TRANSIENT);
      break;
    case Value::Kind::kInteger:
      sqlite3_bind_int64(s, i, v.integer());
      break;
    case Value::Kind::kReal:
      sqlite3_bind_double(s, i, v.real());
      break;
    case Value::Kind::kDate: {
      std::string d = v.date().Iso();
      sqlite3_bind_text(s, i, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::Kind::kLogical:
      sqlite3_bind_int(s, i, v.logical() ? 1 : 0);
      break;
  }
}

void ImportTable(sqlite3* db, const fs::path& folder, const char* name) {
  std::unique_ptr<Table> t;
  kv::Status st =
      Table::Open(folder / (std::string(name) + ".dbf"), {kv::dbase::OpenMode::kReadOnly}, &t);
  if (!st.ok()) Die(st.ToString());
  std::string create = std::string("CREATE TABLE \"") + name + "\" (";
  std::string insert = std::string("INSERT INTO \"") + name + "\" VALUES (";
  for (size_t i = 0; i < t->fields().size(); ++i) {
    create += (i ? ", \"" : "\"") + t->fields()[i].name + "\" " + SqlType(t->fields()[i]);
    insert += i ? ", ?" : "?";
  }
  Exec(db, create + ")");
  Stmt ins(db, insert + ")");
  kv::dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    st = t->Read(r, &rec);
    if (!st.ok()) Die(st.ToString());
    if (rec.deleted()) continue;
    for (size_t i = 0; i < t->fields().size(); ++i) {
      Value v;
      st = rec.Get(static_cast<int>(i), &v);
      if (!st.ok()) Die(st.ToString());
      BindValue(ins.s, static_cast<int>(i + 1), v);
    }
    CheckRc(db, sqlite3_step(ins.s), "insert");
    sqlite3_reset(ins.s);
  }
}

void Import(const fs::path& folder, const std::string& path) {
  fs::path tmp = path + ".tmp";
  fs::remove(tmp);
  sqlite3* db = OpenDb(tmp.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
  for (const char* name :
       {kv::tables::kZosho, kv::tables::kRiyosha, kv::tables::kKashidashi, kv::tables::kYoyaku}) {
    ImportTable(db, folder, name);
  }
  Exec(db,
       "CREATE UNIQUE INDEX 図書_登録番号 ON 図書(登録番号);"
       "CREATE INDEX 利用者_利用者番号 ON 利用者(利用者番号);"
       "CREATE INDEX 貸出返却_利用者番号 ON 貸出返却(利用者番号);"
       "CREATE INDEX 貸出返却_貸出日 ON 貸出返却(貸出日);"
       "COMMIT; ANALYZE");
  sqlite3_close(db);
  fs::rename(tmp, path);
}

// --- measures ------------------------------------------------------------------------------

void OpenTables(const std::string& path) {
  double t0 = Start();
  sqlite3* db = OpenDb(path);
  int n = 0;
  for (const char* name :
       {kv::tables::kZosho, kv::tables::kRiyosha, kv::tables::kKashidashi, kv::tables::kYoyaku}) {
    Stmt s(db, std::string("SELECT * FROM \"") + name + "\" LIMIT 1");
    CheckRc(db, sqlite3_step(s.s), "step");
    ++n;
  }
  double ms = NowMs() - t0;
  sqlite3_close(db);
  Report(ms, n);
}

void LikeSearch(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  double t0 = Start();
  Stmt s(db,
         "SELECT * FROM 図書 WHERE ((書名 LIKE ?1) OR (書名ｶﾅ LIKE ?1) OR (叢書名 LIKE ?1) "
         "OR (叢書名ｶﾅ LIKE ?1) OR (注記 LIKE ?1)) ORDER BY 書名ｶﾅ");
  std::string pattern = "%" + w.word + "%";
  sqlite3_bind_text(s.s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  int64_t rows = 0;
  while (sqlite3_step(s.s) == SQLITE_ROW) {
    ReadRow(s.s);
    ++rows;
  }
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

void Lookup(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  std::vector<int64_t> keys = BookKeys(w);
  double t0 = Start();
  Stmt s(db, "SELECT * FROM 図書 WHERE 登録番号 = ?1");
  int64_t found = 0;
  for (int64_t k : keys) {
    sqlite3_bind_int64(s.s, 1, k);
    while (sqlite3_step(s.s) == SQLITE_ROW) {
      ReadRow(s.s);
      ++found;
    }
    sqlite3_reset(s.s);
  }
  Report(NowMs() - t0, found);
  sqlite3_close(db);
}

void OpenLoans(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  std::vector<int64_t> keys = ReaderKeys(w);
  double t0 = Start();
  // Open while not true: false and empty both count.
  Stmt s(db, "SELECT count(*) FROM 貸出返却 WHERE 利用者番号 = ?1 AND 返却済 IS NOT 1");
  int64_t open = 0;
  for (int64_t k : keys) {
    sqlite3_bind_int64(s.s, 1, k);
    if (sqlite3_step(s.s) == SQLITE_ROW) open += sqlite3_column_int64(s.s, 0);
    sqlite3_reset(s.s);
  }
  Report(NowMs() - t0, open);
  sqlite3_close(db);
}

void ClassYear(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  double t0 = Start();
  Stmt s(db,
         "SELECT 利用者.所属, count(*) FROM 貸出返却, 利用者 "
         "WHERE 貸出返却.利用者番号 = 利用者.利用者番号 "
         "AND 貸出日 >= ?1 AND 貸出日 < ?2 GROUP BY 利用者.所属");
  std::string a = YearStart(w.year), b = YearEnd(w.year);
  sqlite3_bind_text(s.s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.s, 2, b.c_str(), -1, SQLITE_TRANSIENT);
  int64_t loans = 0;
  while (sqlite3_step(s.s) == SQLITE_ROW) loans += sqlite3_column_int64(s.s, 1);
  Report(NowMs() - t0, loans);
  sqlite3_close(db);
}

// One reader's loan history, as the history window asks for it: the reader with the most
// loans (ties: the lowest number, as kv_bench_desk picks), found before the clock starts.
void Rireki(const std::string& path) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  int64_t reader = 0;
  {
    Stmt pick(db, "SELECT 利用者番号 FROM 貸出返却 GROUP BY 1 ORDER BY count(*) DESC, 1 LIMIT 1");
    if (sqlite3_step(pick.s) == SQLITE_ROW) reader = sqlite3_column_int64(pick.s, 0);
  }
  double t0 = Start();
  Stmt s(db,
         "SELECT 所属, 貸出返却.利用者番号, 氏名, 貸出日, 貸出返却.登録番号, 書名 "
         "FROM 貸出返却 JOIN 利用者 ON 貸出返却.利用者番号 = 利用者.利用者番号 "
         "JOIN 図書 ON 図書.登録番号 = 貸出返却.登録番号 "
         "WHERE 貸出返却.利用者番号 = ?1 ORDER BY 所属, 貸出返却.利用者番号, 貸出日");
  sqlite3_bind_int64(s.s, 1, reader);
  int64_t rows = 0;
  while (sqlite3_step(s.s) == SQLITE_ROW) {
    ReadRow(s.s);
    ++rows;
  }
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

sqlite3* CopyOf(const std::string& path, const Work& w);

// The first lend of a fresh process, as the counter does it (kv_bench_desk lend_first): the
// reader's name and class, open loans and overdue ones with their titles; the open loan of
// each book tried until one is not out, with its title and reader; the loan appended. On a
// copy, with the database opened before the clock as the desk has its tables open.
void LendFirst(const std::string& path, const Work& w, const std::string& today) {
  sqlite3* db = CopyOf(path, w);
  Work keys = w;
  keys.count = 100;
  const std::vector<int64_t> readers = ReaderKeys(keys);
  const std::vector<int64_t> books = BookKeys(keys);
  std::string due = today;  // the due date's rule is not the measure: a fixed day
  double t0 = Start();
  {
    Stmt r(db, "SELECT 氏名, 所属 FROM 利用者 WHERE 利用者番号 = ?1");
    sqlite3_bind_int64(r.s, 1, readers.front());
    while (sqlite3_step(r.s) == SQLITE_ROW) ReadRow(r.s);
    Stmt open(db,
              "SELECT k.返却予定日, b.書名 FROM 貸出返却 k LEFT JOIN 図書 b "
              "ON b.登録番号 = k.登録番号 WHERE k.利用者番号 = ?1 AND k.返却済 IS NOT 1");
    sqlite3_bind_int64(open.s, 1, readers.front());
    while (sqlite3_step(open.s) == SQLITE_ROW) ReadRow(open.s);
  }
  Stmt loan(db,
            "SELECT k.rowid, k.利用者番号, k.貸出日, k.返却予定日, b.書名, b.叢書名, b.著者名, "
            "r.氏名, r.所属 FROM 貸出返却 k LEFT JOIN 図書 b ON b.登録番号 = k.登録番号 "
            "LEFT JOIN 利用者 r ON r.利用者番号 = k.利用者番号 "
            "WHERE k.登録番号 = ?1 AND k.返却済 IS NOT 1");
  size_t i = 0;
  for (;; ++i) {
    if (i == books.size()) Die("every book is out");
    sqlite3_bind_int64(loan.s, 1, books[i]);
    bool out = false;
    while (sqlite3_step(loan.s) == SQLITE_ROW) {
      ReadRow(loan.s);
      out = true;
    }
    sqlite3_reset(loan.s);
    if (!out) break;
  }
  Exec(db, "BEGIN IMMEDIATE");
  {
    // Looked at again under the lock, as the counter does.
    sqlite3_bind_int64(loan.s, 1, books[i]);
    while (sqlite3_step(loan.s) == SQLITE_ROW) ReadRow(loan.s);
    Stmt add(db,
             "INSERT INTO 貸出返却 (返却済, 貸出日, 返却予定日, 返却日, 利用者番号, 登録番号) "
             "VALUES (0, ?1, ?2, NULL, ?3, ?4)");
    sqlite3_bind_text(add.s, 1, today.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(add.s, 2, due.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(add.s, 3, readers.front());
    sqlite3_bind_int64(add.s, 4, books[i]);
    CheckRc(db, sqlite3_step(add.s), "insert");
    Stmt title(db, "SELECT 書名 FROM 図書 WHERE 登録番号 = ?1");
    sqlite3_bind_int64(title.s, 1, books[i]);
    while (sqlite3_step(title.s) == SQLITE_ROW) ReadRow(title.s);
  }
  Exec(db, "COMMIT");
  double ms = NowMs() - t0;
  sqlite3_close(db);
  Report(ms, 1);
}

// The list of open loans (kv_bench_desk ichiran_class / ichiran_reader): the fourteen
// columns of the desk's list, in reader-number order, for every reader or for the one with
// the most open loans (ties: the lowest number), found before the clock.
void Ichiran(const std::string& path, bool one_reader) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  int64_t reader = 0;
  if (one_reader) {
    Stmt pick(db,
              "SELECT 利用者番号 FROM 貸出返却 WHERE 返却済 IS NOT 1 GROUP BY 1 "
              "ORDER BY count(*) DESC, 1 LIMIT 1");
    if (sqlite3_step(pick.s) == SQLITE_ROW) reader = sqlite3_column_int64(pick.s, 0);
  }
  double t0 = Start();
  std::string sql =
      "SELECT k.貸出日, k.返却予定日, k.登録番号, b.分類記号, b.図書記号, b.巻冊記号, b.書名, "
      "b.叢書名, b.著者名, b.出版者, r.所属, r.HRNO, k.利用者番号, r.氏名 FROM 貸出返却 k "
      "LEFT JOIN 図書 b ON b.登録番号 = k.登録番号 "
      "LEFT JOIN 利用者 r ON r.利用者番号 = k.利用者番号 WHERE k.返却済 IS NOT 1";
  if (one_reader) sql += " AND k.利用者番号 = ?1";
  sql += " ORDER BY k.利用者番号, k.rowid";
  Stmt s(db, sql);
  if (one_reader) sqlite3_bind_int64(s.s, 1, reader);
  int64_t rows = 0;
  while (sqlite3_step(s.s) == SQLITE_ROW) {
    ReadRow(s.s);
    ++rows;
  }
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

// The desk's long lists as a SQLite program would read them to print or show them, every
// column of every row read: the register of every book (kv_bench_desk daicho_all_last), the
// loans per title with their books (title_preview_last), and the entry form's quick search
// on 書名 (entry_quick_search: every field of the books found, in record order).
void Listing(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  double t0 = Start();
  std::string sql;
  if (w.measure == "daicho_all_last") {
    sql = "SELECT 登録日, 登録番号, 著者名, 書名, 出版者, 出版年, 大きさ, \"頁（ｐ）\", 財源, "
          "受入先, \"価格（円）\", 分類記号, 図書記号, 巻冊記号 FROM 図書 "
          "WHERE 登録番号 >= 1 AND 登録番号 <= 9999999999";
  } else if (w.measure == "title_preview_last") {
    sql = "SELECT t.登録番号, t.n, b.分類記号, b.書名, b.叢書名, b.著者名 FROM "
          "(SELECT 登録番号, count(*) AS n FROM 貸出返却 GROUP BY 登録番号) t "
          "LEFT JOIN 図書 b ON b.登録番号 = t.登録番号 ORDER BY t.n DESC";
  } else {
    sql = "SELECT * FROM 図書 WHERE instr(書名, ?1) > 0 ORDER BY rowid";
  }
  Stmt s(db, sql);
  if (w.measure == "entry_quick_search") {
    sqlite3_bind_text(s.s, 1, w.word.c_str(), -1, SQLITE_TRANSIENT);
  }
  int64_t rows = 0;
  while (sqlite3_step(s.s) == SQLITE_ROW) {
    ReadRow(s.s);
    ++rows;
  }
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

// The statistics as a SQLite program would count them: the groupings in SQL, the look-ups
// joined to the grouped rows through the indexes, every column of every row read.
void Statistic(const std::string& path, const Work& w) {
  sqlite3* db = OpenDb(path, SQLITE_OPEN_READONLY);
  double t0 = Start();
  const std::string a = YearStart(w.year), b = YearEnd(w.year);
  int64_t rows = 0;
  if (w.measure == "stat_class") {
    Stmt s(db,
           "SELECT r.所属, substr(k.貸出日, 6, 2), count(*) FROM 貸出返却 k "
           "JOIN 利用者 r ON r.利用者番号 = k.利用者番号 "
           "WHERE k.貸出日 >= ?1 AND k.貸出日 < ?2 GROUP BY 1, 2");
    sqlite3_bind_text(s.s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.s, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s.s) == SQLITE_ROW) rows += sqlite3_column_int64(s.s, 2);
  } else if (w.measure == "stat_kojin" || w.measure == "stat_title") {
    Stmt s(db, w.measure == "stat_kojin"
                   ? "SELECT g.利用者番号, g.n, r.所属, r.HRNO, r.氏名 FROM "
                     "(SELECT 利用者番号, count(*) AS n FROM 貸出返却 GROUP BY 利用者番号) g "
                     "LEFT JOIN 利用者 r ON r.利用者番号 = g.利用者番号 ORDER BY 2 DESC, 1"
                   : "SELECT g.登録番号, g.n, z.分類記号, z.書名, z.著者名, z.叢書名 FROM "
                     "(SELECT 登録番号, count(*) AS n FROM 貸出返却 GROUP BY 登録番号) g "
                     "LEFT JOIN 図書 z ON z.登録番号 = g.登録番号 ORDER BY 2 DESC, 1");
    while (sqlite3_step(s.s) == SQLITE_ROW) {
      ReadRow(s.s);
      ++rows;
    }
  } else {
    Stmt s(db,
           "SELECT substr(z.分類記号, 1, 1), count(*) FROM 貸出返却 k "
           "LEFT JOIN 図書 z ON z.登録番号 = k.登録番号 "
           "WHERE k.貸出日 >= ?1 AND k.貸出日 < ?2 GROUP BY 1");
    sqlite3_bind_text(s.s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.s, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s.s) == SQLITE_ROW) rows += sqlite3_column_int64(s.s, 1);
  }
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

// Each insert is its own transaction, as each of our appends is written to the file before
// the next. synchronous=OFF: neither side waits for the disk (our engine does not fsync an
// append), but each commit still goes through SQLite's rollback journal and file locks.
void Append(const std::string& path, const Work& w) {
  if (w.work_dir.empty()) Die("append needs --work DIR");
  fs::create_directories(w.work_dir);
  fs::path copy = fs::path(w.work_dir) / "append.sqlite";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  sqlite3* db = OpenDb(copy.string());
  Exec(db, "PRAGMA synchronous=OFF");
  std::vector<int64_t> readers = Keys(w.count, 800001, 800000 + w.readers, 3, true);
  std::vector<int64_t> books = Keys(w.count, 1, w.books, 4, true);
  size_t n = std::min(readers.size(), books.size());
  std::string day = std::to_string(w.year + 1) + "-04-10",
              due = std::to_string(w.year + 1) + "-04-24";
  Stmt s(db,
         "INSERT INTO 貸出返却 (返却済, 貸出日, 返却予定日, 返却日, 利用者番号, 登録番号) "
         "VALUES (0, ?1, ?2, NULL, ?3, ?4)");
  double t0 = Start();
  for (size_t i = 0; i < n; ++i) {
    sqlite3_bind_text(s.s, 1, day.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s.s, 2, due.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.s, 3, readers[i]);
    sqlite3_bind_int64(s.s, 4, books[i]);
    CheckRc(db, sqlite3_step(s.s), "insert");
    sqlite3_reset(s.s);
  }
  double ms = NowMs() - t0;
  sqlite3_close(db);
  Report(ms, static_cast<int64_t>(n));
}

// --- the back office (kv_bench_back.cpp): each on a copy, in one transaction -------------

sqlite3* CopyOf(const std::string& path, const Work& w) {
  if (w.work_dir.empty()) Die(w.measure + " needs --work DIR");
  fs::create_directories(w.work_dir);
  fs::path copy = fs::path(w.work_dir) / "back.sqlite";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  sqlite3* db = OpenDb(copy.string());
  Exec(db, "PRAGMA synchronous=OFF");
  return db;
}

void StockClose(const std::string& path, const Work& w) {
  sqlite3* db = CopyOf(path, w);
  // The start and the scans, as ours before its clock starts.
  Exec(db,
       "BEGIN; UPDATE 図書 SET 不明図書 = 0 WHERE 不明図書 IS NOT 0;"
       "CREATE TABLE 点検 (登録番号 INTEGER);"
       "INSERT INTO 点検 SELECT 登録番号 FROM 貸出返却 WHERE 返却済 IS NOT 1;"
       "INSERT INTO 点検 SELECT 登録番号 FROM 図書 WHERE coalesce(別置記号, '') <> '' OR 除籍フラグ = 1");
  {
    Stmt ins(db, "INSERT INTO 点検 VALUES (?1)");
    for (int64_t k : Keys(static_cast<int>(w.books * 95 / 100), 1, w.books, 5)) {
      sqlite3_bind_int64(ins.s, 1, k);
      CheckRc(db, sqlite3_step(ins.s), "scan");
      sqlite3_reset(ins.s);
    }
  }
  Exec(db, "COMMIT");
  double t0 = Start();
  Exec(db, "BEGIN");
  const std::string absent =
      "登録番号 NOT IN (SELECT 登録番号 FROM 点検 WHERE 登録番号 IS NOT NULL) "
      "AND 登録番号 NOT IN (SELECT 登録番号 FROM 貸出返却 WHERE 返却済 IS NOT 1 AND 登録番号 IS NOT NULL) "
      "AND coalesce(別置記号, '') = '' AND 除籍フラグ IS NOT 1";
  Exec(db, "UPDATE 図書 SET 不明図書 = 1 WHERE " + absent);
  Exec(db,
       "UPDATE 図書 SET 除籍理由 = '' WHERE 不明図書 IS NOT 1 AND 除籍フラグ IS NOT 1 "
       "AND coalesce(除籍理由, '') <> ''");
  int64_t missing = 0;
  {
    Stmt sel(db, "SELECT rowid, coalesce(除籍理由, '') FROM 図書 WHERE 不明図書 = 1");
    Stmt upd(db, "UPDATE 図書 SET 除籍理由 = ?1 WHERE rowid = ?2");
    std::vector<std::pair<int64_t, std::string>> changed;
    while (sqlite3_step(sel.s) == SQLITE_ROW) {
      ++missing;
      const std::string reason = reinterpret_cast<const char*>(sqlite3_column_text(sel.s, 1));
      std::string next = kv::desk::tenken::NextReason(reason, w.year + 1);
      if (next != reason) changed.emplace_back(sqlite3_column_int64(sel.s, 0), std::move(next));
    }
    for (const auto& [rowid, text] : changed) {
      sqlite3_bind_text(upd.s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(upd.s, 2, rowid);
      CheckRc(db, sqlite3_step(upd.s), "reason");
      sqlite3_reset(upd.s);
    }
  }
  Exec(db, "COMMIT");
  Report(NowMs() - t0, missing);
  sqlite3_close(db);
}

// 新規点検 (kv_bench_desk tenken_start): 点検 made anew with the books out on loan and
// those shelved apart or withdrawn, and every book's 不明図書 cleared, in one transaction.
void TenkenStart(const std::string& path, const Work& w) {
  sqlite3* db = CopyOf(path, w);
  double t0 = Start();
  Exec(db,
       "BEGIN; DROP TABLE IF EXISTS 点検; CREATE TABLE 点検 (登録番号 NUMERIC);"
       "INSERT INTO 点検 SELECT 登録番号 FROM 貸出返却 WHERE 返却済 IS NOT 1;"
       "INSERT INTO 点検 SELECT 登録番号 FROM 図書 "
       "WHERE coalesce(別置記号, '') <> '' OR 除籍フラグ = 1;"
       "UPDATE 図書 SET 不明図書 = 0; COMMIT");
  double ms = NowMs() - t0;
  int64_t rows = 0;
  {
    Stmt n(db, "SELECT count(*) FROM 点検");
    if (sqlite3_step(n.s) == SQLITE_ROW) rows = sqlite3_column_int64(n.s, 0);
  }
  sqlite3_close(db);
  Report(ms, rows);
}

void MergeFile(const std::string& path, const Work& w) {
  sqlite3* db = CopyOf(path, w);
  // The file, as ours makes it: even records books of the collection with a new title,
  // odd ones new books.
  Exec(db, "CREATE TEMP TABLE entry AS SELECT * FROM 図書 WHERE 0");
  {
    const std::vector<int64_t> keys = Keys(5000, 1, w.books, 6);
    Stmt copy(db, "INSERT INTO entry SELECT * FROM 図書 WHERE 登録番号 = ?1");
    Stmt title(db, "UPDATE entry SET 書名 = ?1 WHERE rowid = last_insert_rowid()");
    Stmt fresh(db,
               "INSERT INTO entry (登録日, 登録番号, 書名, 書名ｶﾅ, 分類記号) "
               "VALUES (?1, ?2, ?3, 'ｱﾀﾗｼｲﾎﾝ', '913')");
    const std::string day = std::to_string(w.year + 1) + "-04-01";
    Exec(db, "BEGIN");
    for (int i = 0; i < 10000; ++i) {
      if (i % 2 == 0) {
        sqlite3_bind_int64(copy.s, 1, keys[i / 2]);
        CheckRc(db, sqlite3_step(copy.s), "copy");
        sqlite3_reset(copy.s);
        std::string t = "併合した書名 " + std::to_string(i);
        sqlite3_bind_text(title.s, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        CheckRc(db, sqlite3_step(title.s), "title");
        sqlite3_reset(title.s);
      } else {
        std::string t = "新しい本 " + std::to_string(i);
        sqlite3_bind_text(fresh.s, 1, day.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(fresh.s, 2, w.books + 1 + i / 2);
        sqlite3_bind_text(fresh.s, 3, t.c_str(), -1, SQLITE_TRANSIENT);
        CheckRc(db, sqlite3_step(fresh.s), "fresh");
        sqlite3_reset(fresh.s);
      }
    }
    Exec(db, "COMMIT");
  }
  // The columns an update copies: all but 登録日 (0) and the call-number parts (16-18).
  std::vector<std::string> cols;
  {
    Stmt info(db, "SELECT name FROM pragma_table_info('図書') ORDER BY cid");
    while (sqlite3_step(info.s) == SQLITE_ROW) {
      cols.push_back(reinterpret_cast<const char*>(sqlite3_column_text(info.s, 0)));
    }
  }
  std::string set, all;
  for (size_t i = 0; i < cols.size(); ++i) {
    all += (i ? ", ?" : "?") + std::to_string(i + 1);
    if (i == 0 || i == 1 || (i >= 16 && i <= 18)) continue;
    set += (set.empty() ? "\"" : ", \"") + cols[i] + "\" = ?" + std::to_string(i + 1);
  }
  double t0 = Start();
  Exec(db, "BEGIN");
  Stmt src(db, "SELECT * FROM entry ORDER BY rowid");
  Stmt upd(db, "UPDATE 図書 SET " + set + " WHERE 登録番号 = ?2");
  Stmt ins(db, "INSERT INTO 図書 VALUES (" + all + ")");
  int64_t rows = 0;
  while (sqlite3_step(src.s) == SQLITE_ROW) {
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      sqlite3_bind_value(upd.s, i + 1, sqlite3_column_value(src.s, i));
    }
    CheckRc(db, sqlite3_step(upd.s), "update");
    sqlite3_reset(upd.s);
    if (sqlite3_changes(db) == 0) {
      for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        sqlite3_bind_value(ins.s, i + 1, sqlite3_column_value(src.s, i));
      }
      CheckRc(db, sqlite3_step(ins.s), "insert");
      sqlite3_reset(ins.s);
    }
    ++rows;
  }
  Exec(db, "COMMIT");
  Report(NowMs() - t0, rows);
  sqlite3_close(db);
}

void Renewal(const std::string& path, const Work& w) {
  sqlite3* db = CopyOf(path, w);
  double t0 = Start();
  Exec(db,
       "BEGIN; UPDATE 利用者 SET 旧HRNO = coalesce(HRNO, ''), HRNO = NULL, "
       "所属 = CASE WHEN coalesce(所属, 0) < 71 THEN 99 ELSE 所属 END; COMMIT");
  Report(NowMs() - t0, sqlite3_changes(db));
  sqlite3_close(db);
}

// One school year of returned loans deleted in one transaction, as the maintenance program
// does: every returned loan lent before the year's end (the year is the earliest one, so
// nothing older is left). synchronous=OFF, as for the appends.
void PurgeLoans(const std::string& path, const Work& w) {
  if (w.work_dir.empty()) Die("purge_loans needs --work DIR");
  fs::create_directories(w.work_dir);
  fs::path copy = fs::path(w.work_dir) / "purge.sqlite";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  sqlite3* db = OpenDb(copy.string());
  Exec(db, "PRAGMA synchronous=OFF");
  const std::string end = YearEnd(w.year);
  double t0 = Start();
  Exec(db, "BEGIN");
  {
    Stmt s(db, "DELETE FROM 貸出返却 WHERE 返却済 = 1 AND 貸出日 < ?1");
    sqlite3_bind_text(s.s, 1, end.c_str(), -1, SQLITE_STATIC);
    CheckRc(db, sqlite3_step(s.s), "delete");
  }
  const int64_t deleted = sqlite3_changes(db);
  Exec(db, "COMMIT");
  double ms = NowMs() - t0;
  sqlite3_close(db);
  Report(ms, deleted);
}

// The stock check's closing statement on every book, in one transaction, on a fresh copy;
// the default synchronous setting, since our side syncs at the end of the statement too.
void BulkUpdate(const std::string& path, const Work& w) {
  if (w.work_dir.empty()) Die("bulk_update needs --work DIR");
  fs::create_directories(w.work_dir);
  fs::path copy = fs::path(w.work_dir) / "bulk.sqlite";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  SyncFile(copy.string());
  sqlite3* db = OpenDb(copy.string());
  double t0 = Start();
  Exec(db, "BEGIN");
  Exec(db, "UPDATE 図書 SET 不明図書 = 0");
  int64_t changed = sqlite3_changes(db);
  Exec(db, "COMMIT");
  double ms = NowMs() - t0;
  sqlite3_close(db);
  Report(ms, changed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "import") {
    Import(argv[2], argv[3]);
    return 0;
  }
  Work w;
  std::string target = ParseWork(argc, argv, &w);
  if (w.measure == "open")
    OpenTables(target);
  else if (w.measure == "like_search")
    LikeSearch(target, w);
  else if (w.measure == "lookup")
    Lookup(target, w);
  else if (w.measure == "open_loans")
    OpenLoans(target, w);
  else if (w.measure == "class_year")
    ClassYear(target, w);
  else if (w.measure == "append")
    Append(target, w);
  else if (w.measure == "stock_close")
    StockClose(target, w);
  else if (w.measure == "merge")
    MergeFile(target, w);
  else if (w.measure == "renewal")
    Renewal(target, w);
  else if (w.measure == "purge_loans")
    PurgeLoans(target, w);
  else if (w.measure == "bulk_update")
    BulkUpdate(target, w);
  else if (w.measure == "rireki")
    Rireki(target);
  else if (w.measure == "tenken_start")
    TenkenStart(target, w);
  else if (w.measure == "lend_first")
    LendFirst(target, w, "2024-11-15");
  else if (w.measure == "ichiran_class" || w.measure == "ichiran_reader")
    Ichiran(target, w.measure == "ichiran_reader");
  else if (w.measure == "daicho_all_last" || w.measure == "title_preview_last" ||
           w.measure == "entry_quick_search")
    Listing(target, w);
  else if (w.measure.rfind("stat_", 0) == 0)
    Statistic(target, w);
  else
    Die("unknown measure " + w.measure);
  return 0;
}
