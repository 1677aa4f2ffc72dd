// A writer killed while it made its journal leaves the file under its temporary name; the
// next writer of the same table clears it, and nothing a live writer may be making.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/dbase/journal.h"
#include "platform/dbase/table.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;

TEST(JournalLeftoverTest, TheNextWriterOfTheTableClearsAKilledWritersTemporaryJournal) {
  test::TempDir dir;
  const fs::path table = dir / "books.dbf";
  KV_ASSERT_OK(Table::Create(table, {{"NO", 'N', 10, 0}}));
  const fs::path folder = Journal::FolderFor(table);
  fs::create_directories(folder);
  struct Case {
    const char* name;
    bool old;
    bool goes;
  };
  const std::vector<Case> cases = {
      {"~books.dbf.jnl.0123456789ab.tmp", true, true},
      {"~books.dbf.jnl.aaaaaaaaaaaa.tmp", false, false},  // a writer making its journal now
      {"~other.dbf.jnl.bbbbbbbbbbbb.tmp", true, false},   // another table's
  };
  for (const Case& c : cases) {
    std::ofstream(folder / c.name) << "";
    if (c.old) {
      fs::last_write_time(folder / c.name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(table, {}, &t));
  KV_ASSERT_OK(t->BeginBatch());  // a change an undo must be able to put back: journaled
  KV_ASSERT_OK(t->Append({Value::Integer(1)}));
  KV_ASSERT_OK(t->CommitBatch());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.goes) << c.name;
}

}  // namespace
}  // namespace kv::dbase
