// Helpers shared by the dataset tests: status assertions, small fixture tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/dbase/table.h"
#include "status_assert.h"


namespace kv::data::testutil {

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

inline Value T(const char* s) { return Value::Text(s); }
inline Value I(int64_t i) { return Value::Integer(i); }
inline Value B(bool b) { return Value::Logical(b); }
inline Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }
inline Value N() { return Value(); }

// Creates `path` with `fields` and appends `rows`; the records numbered in `deleted`
// (1-based) are then deleted.
inline void MakeTable(const std::filesystem::path& path, const std::vector<dbase::FieldDef>& fields,
                      const std::vector<std::vector<Value>>& rows,
                      const std::vector<uint32_t>& deleted = {}) {
  ASSERT_TRUE(dbase::Table::Create(path, fields).ok()) << path;
  std::unique_ptr<dbase::Table> t;
  ASSERT_TRUE(dbase::Table::Open(path, {}, &t).ok());
  for (const auto& r : rows) {
    Status st = t->Append(r);
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  for (uint32_t d : deleted) ASSERT_TRUE(t->Delete(d).ok());
}

// The values of `field` over the visible records, in order (the cursor ends at Eof).
inline std::vector<std::string> Column(Dataset& ds, const std::string& field) {
  std::vector<std::string> out;
  Status st = ds.First();
  EXPECT_TRUE(st.ok()) << st.ToString();
  for (; !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
  return out;
}

// A look-up field definition; the target's key field has the same name as ours.
inline LookupFieldDef Lk(const char* name, const char* key, Dataset* target, const char* result,
                         int width = 20, bool as_text = false) {
  return LookupFieldDef::ByKey(name, key, target, result, width, as_text);
}

// Lock options that give up at once, so that conflict tests do not wait.
inline dbase::OpenOptions NoWait() {
  dbase::OpenOptions o;
  o.lock_retries = 0;
  o.lock_wait_ms = 1;
  return o;
}

}  // namespace kv::data::testutil
