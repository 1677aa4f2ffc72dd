// Small data folders for the maintenance tests: the four tables in the library's layouts,
// and loans given as (返却済, 貸出日) pairs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbase/table.h"
#include "shared/core/tables.h"

namespace kv::mainttest {

namespace fs = std::filesystem;

// One loan: 返却済 (nullopt: empty), 貸出日, and the record's deleted mark.
struct Loan {
  std::optional<bool> returned;
  Date lent;
  bool deleted = false;
  int64_t book = 1;
};

// Works in gtest and Qt Test programs alike: a fixture that cannot be made ends the test
// program with the reason.
inline void Must(const Status& st, const char* what) {
  if (st.ok()) return;
  std::fprintf(stderr, "fixture: %s: %s\n", what, st.ToString().c_str());
  std::abort();
}

inline fs::path TablePath(const fs::path& folder, const char* name) {
  return folder / (std::string(name) + ".dbf");
}

// The four tables, empty.
inline void MakeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  Must(dbase::Table::Create(TablePath(folder, tables::kZosho), tables::ZoshoFields()), "図書");
  Must(dbase::Table::Create(TablePath(folder, tables::kKashidashi), tables::KashidashiFields()),
       "貸出返却");
  Must(dbase::Table::Create(TablePath(folder, tables::kRiyosha), tables::RiyoshaFields()), "利用者");
  Must(dbase::Table::Create(TablePath(folder, tables::kYoyaku), tables::YoyakuFields()), "貸出予約");
}

inline std::unique_ptr<dbase::Table> OpenTable(const fs::path& folder, const char* name,
                                               dbase::OpenMode mode = dbase::OpenMode::kShared) {
  std::unique_ptr<dbase::Table> t;
  dbase::OpenOptions o;
  o.mode = mode;
  Must(dbase::Table::Open(TablePath(folder, name), o, &t), name);
  return t;
}

inline void AddLoans(const fs::path& folder, const std::vector<Loan>& loans) {
  auto t = OpenTable(folder, tables::kKashidashi);
  const int returned = t->FieldIndex("返却済");
  const int lent = t->FieldIndex("貸出日");
  const int book = t->FieldIndex("登録番号");
  const int reader = t->FieldIndex("利用者番号");
  for (const Loan& l : loans) {
    std::vector<Value> v(t->fields().size());
    if (l.returned) v[returned] = Value::Logical(*l.returned);
    v[lent] = Value::FromDate(l.lent);
    v[book] = Value::Integer(l.book);
    v[reader] = Value::Integer(800001);
    uint32_t recno = 0;
    Must(t->Append(v, &recno), "append");
    if (l.deleted) Must(t->Delete(recno), "delete");
  }
}

// The 登録番号 of the live records of a table, in record order.
inline std::vector<int64_t> LiveBooks(const fs::path& folder, const char* name) {
  std::vector<int64_t> out;
  auto t = OpenTable(folder, name, dbase::OpenMode::kReadOnly);
  const int book = t->FieldIndex("登録番号");
  dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    if (!t->Read(r, &rec).ok() || rec.deleted()) continue;
    out.push_back(static_cast<int64_t>(rec.Get(book).AsDouble()));
  }
  return out;
}

}  // namespace kv::mainttest
