/*
 * Creates, reopens and reads back the tables and files the import tests share, and reports
 * failures through gtest checks rather than return values.
 */
#include "imports_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::test {

std::unique_ptr<dbase::Table> MakeTable(const std::filesystem::path& path,
                                        const std::vector<dbase::FieldDef>& fields, bool index) {
  EXPECT_TRUE(dbase::Table::Create(path, fields).ok());
  std::unique_ptr<dbase::Table> t;
  // The index is built under an exclusive open, and that handle is dropped before the shared open
  // below, so the returned table is the shared one.
  if (index) {
    dbase::OpenOptions ex;
    ex.mode = dbase::OpenMode::kExclusive;
    EXPECT_TRUE(dbase::Table::Open(path, ex, &t).ok());
    EXPECT_TRUE(t->RebuildIndex(&fields).ok());
    t.reset();
  }
  EXPECT_TRUE(dbase::Table::Open(path, {}, &t).ok());
  return t;
}

std::vector<std::vector<std::string>> Rows(dbase::Table& table) {
  std::vector<std::vector<std::string>> out;
  // Refresh first so that records appended through other handles are counted; deleted records are
  // left out, so a row's position in the result need not match its record number.
  EXPECT_TRUE(table.Refresh().ok());
  for (uint32_t r = 1; r <= table.RecordCount(); ++r) {
    dbase::Record rec;
    EXPECT_TRUE(table.Read(r, &rec).ok());
    if (rec.deleted()) continue;
    std::vector<std::string> row;
    for (size_t f = 0; f < table.fields().size(); ++f) row.push_back(rec.Get(f).ToString());
    out.push_back(std::move(row));
  }
  return out;
}

void WriteCp932File(const std::filesystem::path& path, const std::string& utf8) {
  std::string bytes;
  ASSERT_TRUE(kv::text::EncodeCp932(utf8, &bytes));
  std::ofstream(path, std::ios::binary) << bytes;
}

std::filesystem::path ImportFixture(const std::string& name) {
  return FixturesDir() / "imports" / name;
}

}  // namespace kv::test
