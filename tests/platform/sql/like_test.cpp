// The connection's LIKE (LikePattern) answers as SQLite's own, NULLs, numbers and the
// pattern limit included; LIKE with ESCAPE is SQLite's.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/sql/database.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::sql {
namespace {

// The one value of `expr` on SQLite's own connection, as text ("NULL" for null, "error"
// when it fails).
std::string Sqlite(const std::string& expr) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* st = nullptr;
  std::string out = "error";
  // Both the prepare and the first step must succeed with a row, or `out` stays "error"; the
  // 50001-byte pattern below fails at the step because it is over SQLite's default LIKE pattern
  // limit of 50000 bytes.
  if (sqlite3_prepare_v2(db, ("select " + expr).c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    // sqlite3_column_text turns a number into text, so a true LIKE reads "1", and a SQL NULL comes
    // back as a null pointer.
    out = t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Mirrors Sqlite() on the connection under test: a failed prepare or step, or no row, gives
// "error", so refusals compare equal too.
std::string Ours(Database& db, const std::string& expr) {
  std::unique_ptr<Statement> st;
  bool row = false;
  Status s = db.Prepare("select " + expr, &st);
  if (s.ok()) s = st->Step(&row);
  if (!s.ok() || !row) return "error";
  const Value v = st->column(0);
  return v.is_null() ? "NULL" : v.ToString();
}

TEST(LikeTest, TheConnectionsLikeAnswersAsSqlites) {
  test::TempDir dir;
  std::unique_ptr<Database> db;
  KV_ASSERT_OK(Database::Open(dir.path(), &db));
  // The 50001-byte pattern is one over the limit and the 50000-byte one sits exactly on it, so
  // both sides of the boundary are checked.
  const std::string too_long = "'" + std::string(50001, 'a') + "'";
  const std::string longest = "'" + std::string(50000, 'a') + "'";
  for (const std::string& expr : {
           std::string("'abc' like 'a%'"),
           std::string("'ABC' like 'a_c'"),
           std::string("'あいう' like '_い_'"),
           std::string("'ﾈｺﾉﾋﾐﾂ' like '%ﾋﾐﾂ'"),
           std::string("'abc' like ''"),
           std::string("'' like '%'"),
           std::string("null like 'a'"),
           std::string("'a' like null"),
           std::string("12 like '1%'"),
           std::string("1.5 like '1._'"),
           std::string("x'616263' like 'a%'"),
           std::string("'abc' like x'612525'"),
           std::string("'a%c' like 'a\\%c' escape '\\'"),
           std::string("'abc' like 'a\\%c' escape '\\'"),
           std::string("'abc' not like '%b%'"),
           std::string("like('%b%', 'abc')"),
           std::string("'a' like ") + longest,
           std::string("'a' like ") + too_long,
       }) {
    // Only the first 60 characters are printed, so a failure on the long patterns stays readable.
    EXPECT_EQ(Ours(*db, expr), Sqlite(expr)) << expr.substr(0, 60);
  }
}

}  // namespace
}  // namespace kv::sql
