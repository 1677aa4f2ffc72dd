// The table utility's save-as: never onto the source, nothing half-written, records that
// cannot be copied counted and kept in ToshoProblem.dbf.
#include "tabletool/table_copy.h"

#include <fstream>

#include "platform/dbase/file.h"
#include "platform/dbase/table.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::tabletool {
namespace {

namespace fs = std::filesystem;

std::vector<dbase::FieldDef> Layout() {
  return {{"登録番号", 'N', 10, 0}, {"書名", 'C', 20, 0}};
}

// A table of `n` books 1..n; every record in `deleted` is deleted.
void MakeBooks(const fs::path& path, int n, std::vector<uint32_t> deleted = {}) {
  KV_ASSERT_OK(dbase::Table::Create(path, Layout()));
  std::unique_ptr<dbase::Table> t;
  KV_ASSERT_OK(dbase::Table::Open(path, {}, &t));
  for (int i = 1; i <= n; ++i) {
    KV_ASSERT_OK(t->Append({Value::Integer(i), Value::Text("本" + std::to_string(i))}));
  }
  for (uint32_t r : deleted) KV_ASSERT_OK(t->Delete(r));
}

// Puts a byte that no Shift_JIS text holds into the title of record `recno`.
void Spoil(const fs::path& path, uint32_t recno) {
  dbase::Header h;
  uint32_t offset = 0;
  {
    std::unique_ptr<dbase::Table> t;
    KV_ASSERT_OK(dbase::Table::Open(path, {dbase::OpenMode::kReadOnly}, &t));
    h = t->header();
    offset = t->fields()[1].offset;
  }
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(h.header_length + (recno - 1) * h.record_length + offset);
  f.put('\x80');
}

std::vector<int64_t> Books(const fs::path& path) {
  std::vector<int64_t> out;
  std::unique_ptr<dbase::Table> t;
  EXPECT_TRUE(dbase::Table::Open(path, {dbase::OpenMode::kReadOnly}, &t).ok());
  if (!t) return out;
  dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    EXPECT_TRUE(t->Read(r, &rec).ok());
    if (!rec.deleted()) out.push_back(static_cast<int64_t>(rec.Get(0).AsDouble()));
  }
  return out;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The engine's journal area may stay behind, empty, once a table there was written.
    if (e.path().filename() == ".kiravel-journal" && fs::is_empty(e.path())) continue;
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SaveAsTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeBooks(source_, 5, {2}); }
  test::TempDir dir_;
  fs::path source_ = dir_ / "books.dbf";
};

TEST_F(SaveAsTest, RefusesEveryNameOfTheSourceAndLeavesItAlone) {
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(source_, dir_ / "link.dbf");
  fs::create_hard_link(source_, dir_ / "hard.dbf");
  const auto before = fs::file_size(source_);
  struct Case {
    const char* what;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"the same path", source_},
      {"through dots", dir_ / "sub" / ".." / "books.dbf"},
      {"a symbolic link to it", dir_ / "link.dbf"},
      {"a hard link to it", dir_ / "hard.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveAsReport report;
    const Status st = SaveTableAs(source_, c.target, &report);
    EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
    EXPECT_EQ(fs::file_size(source_), before);
    EXPECT_EQ(Books(source_), (std::vector<int64_t>{1, 3, 4, 5}));
  }
}

TEST_F(SaveAsTest, CopiesTheLiveRecordsAndLeavesNoTemporaryFile) {
  fs::create_directory(dir_ / "out");
  SaveAsReport report;
  KV_ASSERT_OK(SaveTableAs(source_, dir_ / "out" / "copy.dbf", &report));
  EXPECT_EQ(report.copied, 4);
  EXPECT_EQ(report.problems, 0);
  EXPECT_TRUE(report.problem_table.empty());
  EXPECT_EQ(Books(dir_ / "out" / "copy.dbf"), (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(FilesIn(dir_ / "out"), std::vector<std::string>{"copy.dbf"});
}

TEST_F(SaveAsTest, ReplacesAnOlderTableAndItsIndex) {
  const fs::path target = dir_ / "old.dbf";
  std::vector<dbase::FieldDef> indexed = Layout();
  indexed[0].indexed = true;
  KV_ASSERT_OK(dbase::Table::Create(target, indexed));
  ASSERT_TRUE(fs::exists(dir_ / "old.MDX"));
  SaveAsReport report;
  KV_ASSERT_OK(SaveTableAs(source_, target, &report));
  // The old index would describe records the new file does not have.
  EXPECT_FALSE(fs::exists(dir_ / "old.MDX"));
  EXPECT_EQ(Books(target), (std::vector<int64_t>{1, 3, 4, 5}));
}

// A title with a byte no Shift_JIS text holds is copied as it is, like any other.
TEST_F(SaveAsTest, UndecodableTextIsCopiedAsItIs) {
  Spoil(source_, 3);
  Spoil(source_, 5);
  fs::create_directory(dir_ / "out");
  SaveAsReport report;
  KV_ASSERT_OK(SaveTableAs(source_, dir_ / "out" / "copy.dbf", &report));
  EXPECT_EQ(report.copied, 4);
  EXPECT_EQ(report.problems, 0);
  EXPECT_EQ(Books(dir_ / "out" / "copy.dbf"), (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"copy.dbf"}));
}

TEST_F(SaveAsTest, AFailedCopyWritesNothing) {
  // A folder that cannot be written to, whoever runs the test: its name is a file's.
  std::ofstream(dir_ / "not-a-folder") << "x";
  const auto before = FilesIn(dir_.path());
  SaveAsReport report;
  const Status st = SaveTableAs(source_, dir_ / "not-a-folder" / "copy.dbf", &report);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(FilesIn(dir_.path()), before);
}

// A save-as killed half-way leaves its copy under the temporary name, or the engine's file
// it was writing; the next save-as into the folder removes those — not what another
// save-as running now holds or has just written.
TEST_F(SaveAsTest, ClearsWhatAKilledSaveAsLeft) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  struct Case {
    const char* name;
    bool old;
    bool held;
    bool goes;
  };
  const std::vector<Case> cases = {
      {".~other.dbf", true, false, true},
      {".~ToshoProblem.dbf", true, false, true},
      {"~.~other.dbf.0123456789ab.tmp", true, false, true},
      {".~recent.dbf", false, false, false},  // a running save-as's, just written
      {".~held.dbf", true, true, false},      // a running save-as holds it
      {"keep.dbf", true, false, false},
  };
  std::vector<std::unique_ptr<dbase::io::File>> holders;
  for (const Case& c : cases) {
    const fs::path p = out / c.name;
    std::ofstream(p, std::ios::binary) << "leftover";
    if (c.old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (c.held) {
      holders.emplace_back();
      KV_ASSERT_OK(dbase::io::File::Open(p, true, &holders.back()));
      bool got = false;
      KV_ASSERT_OK(holders.back()->TryLock(0x40000000, 1, dbase::io::LockKind::kWrite, &got));
      ASSERT_TRUE(got);
    }
  }
  SaveAsReport report;
  KV_ASSERT_OK(SaveTableAs(source_, out / "copy.dbf", &report));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(out / c.name), !c.goes) << c.name;
  EXPECT_EQ(Books(out / "copy.dbf"), (std::vector<int64_t>{1, 3, 4, 5}));
}

}  // namespace
}  // namespace kv::tabletool
