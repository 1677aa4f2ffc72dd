/*
 * Runs SQL against the table files of one data folder through an in-memory SQLite connection,
 * whose dbase module shows each file as a virtual table. Prepare rewrites a plain CREATE TABLE
 * into CREATE VIRTUAL TABLE ... USING the module, and attaches the table a DROP TABLE names before
 * preparing. It attaches other tables lazily: each "no such table" error that names a file in the
 * folder attaches it and prepares again. Statement binds Values, steps the prepared statement and
 * converts result columns by their declared type. Module errors reach callers through
 * ctx.last_error, which is cleared before each exec, prepare and step and preferred over SQLite's
 * text. Begin, Commit and Rollback keep Rep's and the context's transaction state in step.
 */
#include "platform/sql/database.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <system_error>

#include "platform/sql/dbase_vtab.h"

namespace kv::sql {
namespace {

namespace fs = std::filesystem;

// How a result column's value converts (from its declared type).
enum ColumnConv { kByStorage = 0, kAsDate = 1, kAsLogical = 2 };

// A prefix longer than s yields a shorter substr and so compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Folds case byte by byte with std::tolower; texts of different lengths are never equal.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Wraps s in double quotes and doubles each quote inside, so a"b becomes "a""b", and any table
// name can go into generated SQL.
std::string QuoteIdent(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// SQLite's message with a Japanese explanation in front, and the status code it means.
Status SqliteError(int rc, const std::string& msg, bool preparing) {
  // The first matching prefix wins. The rest of SQLite's message fills %s, so "no such table: 本"
  // becomes テーブル「本」がありません.
  struct Known {
    const char* prefix;
    const char* japanese;  // %s = the rest of SQLite's message
  };
  static const Known kKnown[] = {
      {"no such table: ", "テーブル「%s」がありません"},
      {"no such column: ", "列「%s」がありません"},
      {"ambiguous column name: ", "列「%s」がどのテーブルの列か決まりません"},
      {"no such function: ", "関数「%s」はありません"},
      {"incomplete input", "SQL文が途中で終わっています"},
  };
  std::string japanese;
  for (const Known& k : kKnown) {
    if (StartsWith(msg, k.prefix)) {
      japanese = k.japanese;
      size_t at = japanese.find("%s");
      if (at != std::string::npos) japanese.replace(at, 2, msg.substr(strlen(k.prefix)));
      break;
    }
  }
  // Searched anywhere rather than as a prefix, because SQLite puts the syntax error after a "near
  // ...:" part.
  if (japanese.empty() && msg.find("syntax error") != std::string::npos) {
    japanese = "SQL文の書き方に誤りがあります";
  }
  if (japanese.empty() && StartsWith(msg, "table ") &&
      msg.find(" already exists") != std::string::npos) {
    japanese = "同じ名前のテーブルがすでにあります";
  }
  if (japanese.empty()) {
    japanese = preparing ? "SQL文に誤りがあります" : "SQL文を実行できませんでした";
  }
  // SQLite's own message follows in brackets, so nothing of it is lost.
  std::string text = japanese + "（" + msg + "）";
  // rc may be an extended code whose low byte is the primary code, so SQLITE_IOERR_READ, for
  // example, maps to IOError.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::Locked(text);
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      return Status::IOError(text);
    default:
      return Status::InvalidArgument(text);
  }
}

// ---------------------------------------------------------------------------------------
// CREATE TABLE of a table file
//
// SQLite would make an in-memory table of `CREATE TABLE x (...)`; the program means a
// table file. The statement is rewritten as CREATE VIRTUAL TABLE ... USING dbase(...),
// whose xCreate makes the file. Only the shape
//   CREATE TABLE [IF NOT EXISTS] [main.]name ( column definitions ) [;]
// is taken; CREATE TEMP TABLE and other CREATE statements go to SQLite unchanged.

struct Token {
  // kEnd also marks an unclosed quote, so the parsers stop there as at the end of the text.
  enum Kind { kWord, kQuoted, kString, kPunct, kEnd } kind = kEnd;
  std::string text;  // a word as written, a quoted name without its quotes
  // Byte offsets into the lexed text, with begin taken after leading space and comments. They let
  // ParseCreateTable cut the column definitions out exactly as written.
  size_t begin = 0, end = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  size_t pos() const { return p_; }

  Token Next() {
    SkipSpace();
    Token t;
    t.begin = p_;
    if (p_ >= s_.size()) {
      t.end = p_;
      return t;
    }
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    // A word runs over letters, digits, _, $ and every byte from 0x80 up, so a UTF-8 Japanese name
    // lexes as one word.
    if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
      while (p_ < s_.size()) {
        unsigned char d = static_cast<unsigned char>(s_[p_]);
        if (!(std::isalnum(d) || d == '_' || d == '$' || d >= 0x80)) break;
        ++p_;
      }
      t.kind = Token::kWord;
      t.text = std::string(s_.substr(t.begin, p_ - t.begin));
    } else if (c == '"' || c == '[' || c == '`' || c == '\'') {
      // Inside quotes a doubled closing character stands for one, as in 'it''s'. Brackets have no
      // such escape, so [a]]b] ends at the first ].
      char close = c == '[' ? ']' : static_cast<char>(c);
      ++p_;
      bool closed = false;
      while (p_ < s_.size()) {
        if (s_[p_] == close) {
          if (close != ']' && p_ + 1 < s_.size() && s_[p_ + 1] == close) {
            t.text += close;
            p_ += 2;
            continue;
          }
          ++p_;
          closed = true;
          break;
        }
        t.text += s_[p_++];
      }
      // A single-quoted token is kString, which the parsers never take as a table name.
      t.kind = closed ? (c == '\'' ? Token::kString : Token::kQuoted) : Token::kEnd;
    } else {
      t.kind = Token::kPunct;
      t.text = std::string(1, static_cast<char>(c));
      ++p_;
    }
    t.end = p_;
    return t;
  }

 private:
  void SkipSpace() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
        ++p_;
      } else if (c == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '-') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        size_t e = s_.find("*/", p_ + 2);
        p_ = e == std::string_view::npos ? s_.size() : e + 2;
      } else {
        break;
      }
    }
  }
  std::string_view s_;
  size_t p_ = 0;
};

// A quoted "CREATE" lexes as kQuoted and so never matches a keyword.
bool IsWord(const Token& t, const char* word) {
  return t.kind == Token::kWord && EqualsNoCase(t.text, word);
}

struct CreateTable {
  bool matched = false;  // the statement is a CREATE TABLE of a table file
  bool if_not_exists = false;
  std::string name;
  std::string columns;  // the text between the parentheses
};

// Returns OK with matched false for any statement not of the taken shape, leaving it to SQLite. It
// returns an error only once the text has started as CREATE TABLE and then strays.
Status ParseCreateTable(std::string_view sql, CreateTable* out) {
  Lexer lx(sql);
  if (!IsWord(lx.Next(), "CREATE")) return Status::OK();
  Token t = lx.Next();
  if (!IsWord(t, "TABLE")) return Status::OK();  // TEMP, VIRTUAL, INDEX, VIEW, ...
  t = lx.Next();
  if (IsWord(t, "IF")) {
    if (!IsWord(lx.Next(), "NOT") || !IsWord(lx.Next(), "EXISTS")) {
      return Status::InvalidArgument("CREATE TABLE の IF NOT EXISTS が正しくありません");
    }
    out->if_not_exists = true;
    t = lx.Next();
  }
  if (t.kind != Token::kWord && t.kind != Token::kQuoted) {
    return Status::InvalidArgument("CREATE TABLE にテーブル名がありません");
  }
  Token after = lx.Next();
  if (after.kind == Token::kPunct && after.text == ".") {
    // temp.name is left to SQLite as an in-memory table, like CREATE TEMP TABLE.
    if (EqualsNoCase(t.text, "temp")) return Status::OK();  // an in-memory table
    if (!EqualsNoCase(t.text, "main")) {
      return Status::InvalidArgument("テーブル名「" + t.text + "." + "」は使えません");
    }
    t = lx.Next();
    if (t.kind != Token::kWord && t.kind != Token::kQuoted) {
      return Status::InvalidArgument("CREATE TABLE にテーブル名がありません");
    }
    after = lx.Next();
  }
  out->name = t.text;
  if (after.kind != Token::kPunct || after.text != "(") {
    return Status::InvalidArgument(
        "CREATE TABLE は列の定義を括弧で書いてください（AS SELECT は使えません）");
  }
  // Offset just past the opening parenthesis.
  size_t inner_begin = after.end;
  int depth = 1;
  Token k;
  // Counts nesting, so a type such as NUMERIC(10,2) does not end the list. Parentheses inside
  // quoted tokens belong to those tokens and are not counted.
  while (depth > 0) {
    k = lx.Next();
    if (k.kind == Token::kEnd) {
      return Status::InvalidArgument("CREATE TABLE の括弧が閉じていません");
    }
    if (k.kind == Token::kPunct && k.text == "(") ++depth;
    if (k.kind == Token::kPunct && k.text == ")") --depth;
  }
  // k is the closing parenthesis at depth zero, so "CREATE TABLE 本 (題 CHAR(40))" gives columns "題
  // CHAR(40)".
  out->columns = std::string(sql.substr(inner_begin, k.begin - inner_begin));
  // Only semicolons may follow the list; a trailing clause such as WITHOUT ROWID is refused rather
  // than dropped.
  for (Token rest = lx.Next(); rest.kind != Token::kEnd; rest = lx.Next()) {
    if (rest.kind != Token::kPunct || rest.text != ";") {
      return Status::InvalidArgument("CREATE TABLE の後ろに余分な語があります: " + rest.text);
    }
  }
  // An empty list such as "()" or one holding only whitespace is refused here, before the module
  // sees it.
  bool blank = true;
  for (char c : out->columns) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  if (blank) return Status::InvalidArgument("CREATE TABLE に列の定義がありません");
  // Set last, so every error return leaves matched false.
  out->matched = true;
  return Status::OK();
}

// The table a `DROP TABLE [IF EXISTS] [main.]name` names, or "" for other statements.
// With IF EXISTS SQLite reports no missing table, so the table has to be attached before
// the statement is prepared, or its file would silently stay.
std::string DroppedTable(std::string_view sql) {
  Lexer lx(sql);
  // Any other statement, including DROP VIEW or DROP INDEX, gives "".
  if (!IsWord(lx.Next(), "DROP") || !IsWord(lx.Next(), "TABLE")) return "";
  Token t = lx.Next();
  if (IsWord(t, "IF")) {
    if (!IsWord(lx.Next(), "EXISTS")) return "";
    t = lx.Next();
  }
  if (t.kind != Token::kWord && t.kind != Token::kQuoted) return "";
  Token after = lx.Next();
  if (after.kind == Token::kPunct && after.text == ".") {
    // A name in another schema gives "", so that statement is left to SQLite.
    if (!EqualsNoCase(t.text, "main")) return "";
    t = lx.Next();
    if (t.kind != Token::kWord && t.kind != Token::kQuoted) return "";
  }
  return t.text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Database

struct Database::Rep {
  // RegisterDbaseModule gets a pointer to ctx, which carries the folder, the open options and the
  // errors between this layer and the module.
  DbaseContext ctx;
  sqlite3* db = nullptr;
  bool in_transaction = false;
  // A writing statement that failed inside the transaction (its text): SQLite cannot take
  // back only its rows, so the transaction can no longer be committed.
  std::string failed_statement;

  // sqlite3_close_v2 finishes closing only once every statement still open has been finalized.
  ~Rep() {
    if (db) sqlite3_close_v2(db);
  }

  // Runs a statement of our own (no rows, no parameters).
  Status Run(const std::string& sql) {
    // Cleared so that an error the module reports during this exec is not confused with one left
    // from an earlier call.
    ctx.last_error = Status::OK();
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free releases err.
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    if (rc == SQLITE_OK) return Status::OK();
    if (!ctx.last_error.ok()) return ctx.last_error;
    return SqliteError(rc, msg, false);
  }

  // Compares case-insensitively (NOCASE), as SQLite matches table names, so "Books" and "books"
  // are one table. A failed prepare counts as not attached.
  bool Attached(const std::string& name) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND "
                           "name = ?1 COLLATE NOCASE",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
  }

  // Called only for names TableExists finds in the folder.
  Status Attach(const std::string& name) {
    return Run("CREATE VIRTUAL TABLE main." + QuoteIdent(name) + " USING " + kDbaseModuleName);
  }

  // Forgets an attached table whose file another program deleted, without touching files.
  Status Detach(const std::string& name) {
    // Set around the DROP and reset afterwards, even when the DROP fails, because st is captured
    // first.
    ctx.detach_only = true;
    Status st = Run("DROP TABLE main." + QuoteIdent(name));
    ctx.detach_only = false;
    return st;
  }
};

Database::Database(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Database::~Database() = default;

Status Database::Open(const fs::path& folder, std::unique_ptr<Database>* out,
                      const dbase::OpenOptions& options) {
  std::error_code ec;
  // A missing folder gives NotFound before any SQLite work.
  if (!fs::is_directory(folder, ec)) {
    return Status::NotFound("データフォルダがありません: " + folder.string());
  }
  auto rep = std::make_unique<Rep>();
  rep->ctx.folder = folder;
  rep->ctx.open_options = options;
  // The mode is forced to kShared, whatever the caller passed.
  rep->ctx.open_options.mode = dbase::OpenMode::kShared;
  // A connection belongs to one thread (database.h): no mutex around each of SQLite's calls,
  // which a scan makes several of per row and column.
  int rc =
      sqlite3_open_v2(":memory:", &rep->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // On failure Rep's destructor closes any handle sqlite3_open_v2 left behind.
  if (rc != SQLITE_OK) {
    return Status::IOError(std::string("SQLを使う準備ができません（") +
                           (rep->db ? sqlite3_errmsg(rep->db) : sqlite3_errstr(rc)) + "）");
  }
  // The module keeps &rep->ctx. That pointer stays valid after rep moves into Database, because
  // only the owner of the heap-allocated Rep changes.
  rc = RegisterDbaseModule(rep->db, &rep->ctx);
  if (rc != SQLITE_OK) {
    return Status::IOError(std::string("SQLを使う準備ができません（") + sqlite3_errstr(rc) + "）");
  }
  out->reset(new Database(std::move(rep)));
  return Status::OK();
}

const fs::path& Database::folder() const { return rep_->ctx.folder; }

sqlite3* Database::handle() { return rep_->db; }

// A null table is ignored. Shared tables stay alive as long as the connection.
void Database::ShareTable(std::shared_ptr<dbase::Table> table) {
  if (table) rep_->ctx.shared_tables.push_back(std::move(table));
}

// Resolves the name to a file, then matches shared tables with fs::equivalent, so another spelling
// of the same file still matches. Only kShared tables are returned; with no file or no match it
// returns nullptr.
dbase::Table* Database::SharedTable(std::string_view name) const {
  fs::path p;
  if (!FindTableFile(rep_->ctx.folder, name, &p)) return nullptr;
  for (const auto& t : rep_->ctx.shared_tables) {
    std::error_code ec;
    if (t->mode() == dbase::OpenMode::kShared && fs::equivalent(t->path(), p, ec)) return t.get();
  }
  return nullptr;
}

// Looks only at the folder, whether or not the table is attached.
bool Database::TableExists(std::string_view name) const {
  fs::path p;
  return FindTableFile(rep_->ctx.folder, name, &p);
}

Status Database::Prepare(std::string_view sql_in, std::unique_ptr<Statement>* out) {
  std::string sql(sql_in);
  CreateTable create;
  // A malformed CREATE TABLE fails here, before anything reaches SQLite.
  KV_RETURN_IF_ERROR(ParseCreateTable(sql, &create));
  if (create.matched) {
    bool exists = TableExists(create.name);
    // A table still attached whose file is gone is forgotten first, so SQLite does not report it
    // as already existing.
    if (rep_->Attached(create.name) && !exists) KV_RETURN_IF_ERROR(rep_->Detach(create.name));
    // With IF NOT EXISTS and an existing file, attaching it first lets SQLite find the table
    // defined and skip the statement.
    if (create.if_not_exists && exists && !rep_->Attached(create.name)) {
      KV_RETURN_IF_ERROR(rep_->Attach(create.name));
    }
    // CREATE TABLE IF NOT EXISTS 本 (題 CHAR(40)) becomes CREATE VIRTUAL TABLE IF NOT EXISTS
    // main."本" USING the module with (題 CHAR(40)).
    sql = std::string("CREATE VIRTUAL TABLE ") + (create.if_not_exists ? "IF NOT EXISTS " : "") +
          "main." + QuoteIdent(create.name) + " USING " + kDbaseModuleName + "(" + create.columns +
          ")";
  }
  // A rewritten CREATE never starts with DROP, so checking the rewritten text changes nothing.
  std::string dropped = DroppedTable(sql);
  if (!dropped.empty() && TableExists(dropped) && !rep_->Attached(dropped)) {
    KV_RETURN_IF_ERROR(rep_->Attach(dropped));
  }
  sqlite3_stmt* stmt = nullptr;
  // Each pass attaches one more table the statement names; a statement names few.
  for (int attempt = 0;; ++attempt) {
    rep_->ctx.last_error = Status::OK();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(rep_->db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc == SQLITE_OK) {
      // tail points past the first statement. Anything after it but whitespace and semicolons is a
      // second statement, and is refused.
      for (const char* p = tail; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') {
          sqlite3_finalize(stmt);
          return Status::InvalidArgument("SQL文は一度に一つだけ実行できます");
        }
      }
      // SQLite gives no statement for text that holds only whitespace or comments.
      if (!stmt) return Status::InvalidArgument("SQL文が空です");
      break;
    }
    std::string msg = sqlite3_errmsg(rep_->db);
    // A module error raised during preparation wins over SQLite's text.
    if (!rep_->ctx.last_error.ok()) return rep_->ctx.last_error;
    static const char kNoTable[] = "no such table: ";
    // "no such table: main.本" yields 本, which is attached if its file exists and it is not yet
    // attached, and then the statement is prepared again. A missing file, an already attached
    // table or 64 passes ends in NotFound or an error.
    if (StartsWith(msg, kNoTable) && attempt < 64) {
      std::string name = msg.substr(sizeof kNoTable - 1);
      if (StartsWith(name, "main.")) name = name.substr(5);
      if (TableExists(name) && !rep_->Attached(name)) {
        KV_RETURN_IF_ERROR(rep_->Attach(name));
        continue;
      }
      return Status::NotFound("テーブル「" + name + "」がありません（フォルダ " +
                              rep_->ctx.folder.string() + "、" + msg + "）");
    }
    return SqliteError(rc, msg, true);
  }
  // sql_ keeps the caller's text, not the rewrite, so a failed statement in a transaction is
  // reported as the caller wrote it.
  std::unique_ptr<Statement> s(new Statement());
  s->db_ = this;
  s->stmt_ = stmt;
  s->sql_ = std::string(sql_in);
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    s->names_.push_back(name ? name : "");
    // Only columns taken straight from a table column have a declared type. Expressions give null
    // and stay kByStorage.
    const char* decl = sqlite3_column_decltype(stmt, i);
    int conv = kByStorage;
    if (decl && EqualsNoCase(decl, kDateType)) conv = kAsDate;
    if (decl && EqualsNoCase(decl, "BOOLEAN")) conv = kAsLogical;
    s->kinds_.push_back(conv);
  }
  *out = std::move(s);
  return Status::OK();
}

// changes is written only when every step succeeds.
Status Database::Exec(std::string_view sql, const std::vector<Value>& params, int* changes) {
  std::unique_ptr<Statement> st;
  KV_RETURN_IF_ERROR(Prepare(sql, &st));
  KV_RETURN_IF_ERROR(st->BindAll(params));
  KV_RETURN_IF_ERROR(st->Exec());
  if (changes) *changes = st->changes();
  return Status::OK();
}

// ---------------------------------------------------------------------------------------
// Statement

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The module's error for this step is preferred over SQLite's message.
Status Statement::Failure(int rc) {
  std::string msg = sqlite3_errmsg(db_->rep_->db);
  const Status& engine = db_->rep_->ctx.last_error;
  if (!engine.ok()) return engine;
  return SqliteError(rc, msg, false);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Status Statement::Bind(int index, const Value& v) {
  // SQLite refuses to bind on a statement that is mid-run, so the statement is reset first, ending
  // that run.
  if (running_) Reset();
  int rc;
  switch (v.kind()) {
    case Value::Kind::kNull:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case Value::Kind::kText:
      rc = sqlite3_bind_text(stmt_, index, v.text().data(), static_cast<int>(v.text().size()),
                             SQLITE_TRANSIENT);
      break;
    case Value::Kind::kInteger:
      rc = sqlite3_bind_int64(stmt_, index, v.integer());
      break;
    case Value::Kind::kReal:
      rc = sqlite3_bind_double(stmt_, index, v.real());
      break;
    // Dates are bound as their ISO text.
    case Value::Kind::kDate: {
      std::string iso = v.date().Iso();
      rc = sqlite3_bind_text(stmt_, index, iso.data(), static_cast<int>(iso.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    // Logicals are bound as 1 or 0, which column() reads back from a BOOLEAN column as v != 0.
    case Value::Kind::kLogical:
      rc = sqlite3_bind_int(stmt_, index, v.logical() ? 1 : 0);
      break;
    default:
      rc = SQLITE_MISUSE;
  }
  // SQLITE_RANGE means the index lies outside 1..parameter_count().
  if (rc == SQLITE_RANGE) {
    return Status::InvalidArgument("SQL文に" + std::to_string(index) +
                                   "番目のパラメータはありません");
  }
  if (rc != SQLITE_OK) return SqliteError(rc, sqlite3_errmsg(db_->rep_->db), false);
  return Status::OK();
}

Status Statement::Bind(std::string_view name, const Value& v) {
  std::string n(name);
  int index = 0;
  // A name given with its prefix is looked up as written. A bare name tries :name, @name and $name
  // in that order, and the first found wins, so "id" matches ":id".
  if (!n.empty() && (n[0] == ':' || n[0] == '@' || n[0] == '$' || n[0] == '?')) {
    index = sqlite3_bind_parameter_index(stmt_, n.c_str());
  } else {
    for (const char* prefix : {":", "@", "$"}) {
      index = sqlite3_bind_parameter_index(stmt_, (prefix + n).c_str());
      if (index > 0) break;
    }
  }
  if (index <= 0) {
    return Status::InvalidArgument("SQL文にパラメータ「" + n + "」はありません");
  }
  return Bind(index, v);
}

Status Statement::BindAll(const std::vector<Value>& values) {
  // Positions are 1-based: values[0] binds ?1. The loop stops at the first error and keeps the
  // earlier bindings.
  for (size_t i = 0; i < values.size(); ++i) {
    KV_RETURN_IF_ERROR(Bind(static_cast<int>(i + 1), values[i]));
  }
  return Status::OK();
}

void Statement::Reset() {
  // sqlite3_reset keeps the bindings, so the statement can run again with the same values.
  sqlite3_reset(stmt_);
  running_ = false;
}

Status Statement::Step(bool* has_row) {
  *has_row = false;
  auto& ctx = db_->rep_->ctx;
  if (!running_) {
    ++ctx.epoch;  // a new run: tables re-read their files at their first use in it
    running_ = true;
    // changes_ counts only the current run.
    changes_ = 0;
  }
  ctx.last_error = Status::OK();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    *has_row = true;
    return Status::OK();
  }
  running_ = false;
  if (rc == SQLITE_DONE) {
    // Read only for writing statements; for a read-only one, sqlite3_changes would still hold an
    // earlier write's count.
    if (!sqlite3_stmt_readonly(stmt_)) changes_ = sqlite3_changes(db_->rep_->db);
    // Reset after the last row, so the next Step starts a new run and a new epoch.
    sqlite3_reset(stmt_);
    return Status::OK();
  }
  // The error is read before sqlite3_reset.
  Status st = Failure(rc);
  // Only the first failing writing statement is recorded; a failed read leaves the transaction
  // committable.
  if (db_->rep_->in_transaction && !sqlite3_stmt_readonly(stmt_) &&
      db_->rep_->failed_statement.empty()) {
    db_->rep_->failed_statement = sql_;
  }
  sqlite3_reset(stmt_);
  return st;
}

Status Statement::Exec() {
  bool row = true;
  while (row) KV_RETURN_IF_ERROR(Step(&row));
  return Status::OK();
}

// Matches without regard to case and returns the first match, or -1.
int Statement::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (EqualsNoCase(names_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

Value Statement::column(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_column_int64(stmt_, i);
      // Only a BOOLEAN column yields Logical; an integer from any other column stays Integer.
      if (kinds_[i] == kAsLogical) return Value::Logical(v != 0);
      return Value::Integer(v);
    }
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_column_double(stmt_, i));
    default: {
      const unsigned char* t = sqlite3_column_text(stmt_, i);
      std::string text =
          t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, i))
            : std::string();
      // Text in a DATE column that Date::Parse rejects stays text.
      if (kinds_[i] == kAsDate) {
        if (auto d = Date::Parse(text)) return Value::FromDate(*d);
      }
      return Value::Text(std::move(text));
    }
  }
}

Value Statement::column(std::string_view name) const {
  int i = ColumnIndex(name);
  // An unknown name gives Null, the same as an SQL NULL.
  return i < 0 ? Value::Null() : column(i);
}

std::vector<Value> Statement::row() const {
  std::vector<Value> out;
  out.reserve(names_.size());
  for (int i = 0; i < column_count(); ++i) out.push_back(column(i));
  return out;
}

// Transactions: SQLite's transaction drives the tables' own. Each table a statement of it writes
// joins it with a batch of its own (the module's xBegin, or its first write for a table attached
// inside the transaction), made final together with the others at the commit (one unit) and put
// back at the rollback. The module keeps what SQLite does not report (DbaseContext::finish_error,
// irreversible); this layer says it.
Status Database::Begin() {
  if (rep_->in_transaction) {
    return Status::InvalidArgument("トランザクションはすでに始まっています");
  }
  // The state flags are set only after BEGIN succeeds, so a failed BEGIN leaves no half-open
  // transaction.
  KV_RETURN_IF_ERROR(rep_->Run("BEGIN"));
  rep_->in_transaction = true;
  rep_->failed_statement.clear();
  rep_->ctx.in_transaction = true;
  rep_->ctx.irreversible.clear();
  rep_->ctx.finish_error = Status::OK();
  return Status::OK();
}

Status Database::Commit() {
  // With no transaction open, this does nothing.
  if (!rep_->in_transaction) return Status::OK();
  if (!rep_->failed_statement.empty()) {
    // The failed statement may have written some of its rows: none of it may land.
    const std::string sql = rep_->failed_statement;
    Status undone = Rollback();
    std::string text = "途中で失敗したSQL文があるため、このトランザクションの変更はすべて取り消しました（" + sql + "）";
    if (!undone.ok()) text += "\n" + undone.message();
    return Status::InvalidArgument(text);
  }
  rep_->ctx.finish_error = Status::OK();
  Status st = rep_->Run("COMMIT");
  if (!st.ok()) {
    // Still open after a busy commit; the caller's Rollback (or the Transaction guard) ends
    // it. Any other failure has rolled every table back already.
    if (sqlite3_get_autocommit(rep_->db)) EndTransaction();
    return st;
  }
  EndTransaction();
  // finish_error holds what the module reported while making the tables' batches final, which
  // SQLite's COMMIT does not return.
  return rep_->ctx.finish_error;
}

Status Database::Rollback() {
  if (!rep_->in_transaction) return Status::OK();
  rep_->ctx.finish_error = Status::OK();
  // Copied because EndTransaction clears it.
  const std::string irreversible = rep_->ctx.irreversible;
  Status st = Status::OK();
  if (!sqlite3_get_autocommit(rep_->db)) st = rep_->Run("ROLLBACK");  // else SQLite ended it
  // The state ends whatever ROLLBACK returned, so a failed rollback cannot leave a transaction
  // marked open here.
  EndTransaction();
  KV_RETURN_IF_ERROR(st);
  KV_RETURN_IF_ERROR(rep_->ctx.finish_error);
  // Creations and deletions of files cannot be put back; the message names the table while the
  // other changes have been undone.
  if (!irreversible.empty()) {
    return Status::IOError("テーブル「" + irreversible +
                           "」のファイルの作成・削除は取り消せません。ほかの変更は取り消しました");
  }
  return Status::OK();
}

// finish_error is not reset here, so Commit can still return it afterwards.
void Database::EndTransaction() {
  rep_->in_transaction = false;
  rep_->failed_statement.clear();
  rep_->ctx.in_transaction = false;
  rep_->ctx.irreversible.clear();
}

bool Database::in_transaction() const { return rep_->in_transaction; }

}  // namespace kv::sql
