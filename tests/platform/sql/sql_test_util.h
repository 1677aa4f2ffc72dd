// Helpers shared by the SQL layer's tests: tables made with the engine in a temporary
// folder, and statements run to a list of rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dbase/table.h"
#include "platform/sql/database.h"
#include "temp_dir.h"
#include "status_assert.h"


namespace kv {

// Values print readably in test failures.
inline void PrintTo(const Value& v, std::ostream* os) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      *os << "Null";
      break;
    case Value::Kind::kText:
      *os << "Text(\"" << v.text() << "\")";
      break;
    case Value::Kind::kInteger:
      *os << "Integer(" << v.integer() << ")";
      break;
    case Value::Kind::kReal:
      *os << "Real(" << v.real() << ")";
      break;
    case Value::Kind::kDate:
      *os << "Date(" << v.date().Iso() << ")";
      break;
    case Value::Kind::kLogical:
      *os << "Logical(" << (v.logical() ? "true" : "false") << ")";
      break;
  }
}

namespace sql::testutil {

using Row = std::vector<Value>;

inline Value T(const char* s) { return Value::Text(s); }
inline Value I(int64_t i) { return Value::Integer(i); }
inline Value R(double d) { return Value::Real(d); }
inline Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }
inline Value L(bool b) { return Value::Logical(b); }
inline Value N() { return Value::Null(); }

inline dbase::FieldDef F(const char* name, char type, int length, int decimals = 0,
                         bool indexed = false) {
  dbase::FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  f.indexed = indexed;
  return f;
}

// A data folder with a Database on it.
class SqlFolder {
 public:
  SqlFolder() {
    dbase::OpenOptions quick;  // a lock held elsewhere fails fast
    quick.lock_retries = 2;
    quick.lock_wait_ms = 1;
    Status st = Database::Open(dir_.path(), &db_, quick);
    if (!st.ok()) ADD_FAILURE() << st.ToString();
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  Database& db() { return *db_; }

  // Creates `file` (e.g. "図書.dbf") with these fields and records.
  void Make(const std::string& file, const std::vector<dbase::FieldDef>& fields,
            const std::vector<Row>& rows) {
    Status st = dbase::Table::Create(dir_.path() / file, fields);
    ASSERT_TRUE(st.ok()) << st.ToString();
    std::unique_ptr<dbase::Table> t;
    st = dbase::Table::Open(dir_.path() / file, {}, &t);
    ASSERT_TRUE(st.ok()) << st.ToString();
    for (const Row& r : rows) {
      st = t->Append(r);
      ASSERT_TRUE(st.ok()) << st.ToString();
    }
  }

  std::unique_ptr<dbase::Table> Open(const std::string& file) {
    std::unique_ptr<dbase::Table> t;
    Status st = dbase::Table::Open(dir_.path() / file, {}, &t);
    EXPECT_TRUE(st.ok()) << st.ToString();
    return t;
  }

  // Runs `sql`; the rows it gives, or the failed status in *status (when given).
  std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {},
                         Status* status = nullptr) {
    std::vector<Row> rows;
    std::unique_ptr<Statement> s;
    Status st = db_->Prepare(sql, &s);
    if (st.ok()) st = s->BindAll(params);
    bool has_row = st.ok();
    while (st.ok() && has_row) {
      st = s->Step(&has_row);
      if (st.ok() && has_row) rows.push_back(s->row());
    }
    if (status) {
      *status = st;
    } else {
      EXPECT_TRUE(st.ok()) << sql << ": " << st.ToString();
    }
    return rows;
  }

  Status Exec(const std::string& sql, const std::vector<Value>& params = {}) {
    return db_->Exec(sql, params);
  }

  // The plan detail lines SQLite gives for `sql` (e.g. "SCAN t VIRTUAL TABLE INDEX 2:").
  std::vector<std::string> Plan(const std::string& sql) {
    std::vector<std::string> lines;
    for (const Row& r : Query("explain query plan " + sql)) lines.push_back(r.back().text());
    return lines;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace sql::testutil
}  // namespace kv
