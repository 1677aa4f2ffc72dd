// A table cut short and an index of an older state of its table: both are told when the
// table opens, neither is trusted, and the pack mends both. Files of other programs and a
// reader opening in the middle of another program's write are never told either.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "dbase_test_util.h"
#include "platform/dbase/format.h"
#include "platform/dbase/mdx_index.h"
#include "platform/dbase/table_file.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

using testutil::OpenTable;
using testutil::ReadBytes;
using testutil::WriteBytes;

constexpr int kNo = 0, kName = 1;

std::vector<FieldDef> Fields() {
  FieldDef no = testutil::F("NO", 'N', 9);
  no.indexed = true;
  no.unique = true;
  return {no, testutil::F("NAME", 'C', 20)};
}

std::vector<Value> Row(int64_t no, const std::string& name = "本") {
  return {Value::Integer(no), Value::Text(name)};
}

// A table T.dbf of records 1..n (NO = 10, 20, ...) with its index.
std::filesystem::path MakeTable(const std::filesystem::path& dir, int n) {
  const std::filesystem::path p = dir / "T.dbf";
  KV_EXPECT_OK(Table::Create(p, Fields()));
  auto t = OpenTable(p, OpenMode::kShared);
  for (int i = 1; i <= n; ++i) KV_EXPECT_OK(t->Append(Row(10 * i)));
  return p;
}

// Every kind of write, each refused, with nothing of either file changed.
void ExpectWritesRefused(Table* t, const std::string& words) {
  const std::string dbf = ReadBytes(t->path());
  const std::filesystem::path mdx = std::filesystem::path(t->path()).replace_extension(".MDX");
  const std::string index = ReadBytes(mdx);
  std::vector<std::pair<std::string, Status>> tries;
  tries.emplace_back("append", t->Append(Row(999)));
  tries.emplace_back("append of a taken number", t->Append(Row(10)));
  tries.emplace_back("update", t->Update(1, {{kName, Value::Text("変")}}));
  tries.emplace_back("update of a key", t->Update(1, {{kNo, Value::Integer(11)}}));
  tries.emplace_back("delete", t->Delete(1));
  tries.emplace_back("run", t->UpdateRun(1, 2, [](const Record&, auto* changes) {
    changes->emplace_back(kName, Value::Text("変"));
    return Status::OK();
  }));
  Status batch = t->BeginBatch();
  if (batch.ok()) {
    batch = t->Append(Row(998));
    t->RollbackBatch();
  }
  tries.emplace_back("batch", batch);
  for (const auto& [what, st] : tries) {
    EXPECT_FALSE(st.ok()) << what;
    EXPECT_NE(st.message().find(words), std::string::npos) << what << ": " << st.message();
  }
  EXPECT_TRUE(ReadBytes(t->path()) == dbf);
  EXPECT_TRUE(ReadBytes(mdx) == index);
}

void ExpectSound(const std::filesystem::path& p, uint32_t count) {
  auto t = OpenTable(p, OpenMode::kShared);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->problem(), "");
  EXPECT_EQ(t->RecordCount(), count);
  EXPECT_EQ(t->header().record_count, count);
  MdxCheckReport report;
  KV_EXPECT_OK(t->CheckIndex(&report));
  KV_EXPECT_OK(t->Append(Row(5000)));
  EXPECT_FALSE(t->Append(Row(5000)).ok()) << "the unique rule holds again";
}

TEST(TableState, CutShortIsToldReadAndNeverWritten) {
  struct Case {
    const char* what;
    // Makes the file cut short from the sound 5-record file's bytes.
    std::function<void(std::string* bytes, const Header& h)> cut;
    uint32_t promised, present;
  };
  auto at = [](const Header& h, double records) {
    return static_cast<size_t>(h.header_length + records * h.record_length);
  };
  const Case cases[] = {
      {"cut in the middle of a record",
       [&](std::string* b, const Header& h) { b->resize(at(h, 3.5)); }, 5, 3},
      {"cut at a record boundary", [&](std::string* b, const Header& h) { b->resize(at(h, 4)); },
       5, 4},
      {"header count larger by one",
       [](std::string* b, const Header&) { (*b)[format::kRecordCount] = 6; }, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 5);
    Header h;
    {
      auto t = OpenTable(p, OpenMode::kReadOnly);
      h = t->header();
    }
    std::string bytes = ReadBytes(p);
    c.cut(&bytes, h);
    WriteBytes(p, bytes);

    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
      auto t = OpenTable(p, mode);
      ASSERT_TRUE(t);
      uint32_t promised = 0;
      EXPECT_TRUE(t->cut_short(&promised));
      EXPECT_EQ(promised, c.promised);
      EXPECT_EQ(t->RecordCount(), c.present);
      const std::string said = t->problem();
      EXPECT_NE(said.find("見出しでは" + std::to_string(c.promised) + "件"), std::string::npos)
          << said;
      EXPECT_NE(said.find("ファイルにあるのは" + std::to_string(c.present) + "件"),
                std::string::npos)
          << said;
      Record r;
      KV_EXPECT_OK(t->Read(c.present, &r));
      std::vector<uint32_t> found;
      KV_EXPECT_OK(t->Seek(kNo, Value::Integer(10), &found));
      EXPECT_EQ(found, std::vector<uint32_t>{1});
      if (mode == OpenMode::kShared) ExpectWritesRefused(t.get(), "途中で切れています");
    }

    // The pack makes it the records it holds, with an index for them.
    {
      auto t = OpenTable(p, OpenMode::kExclusive);
      ASSERT_TRUE(t);
      EXPECT_TRUE(t->cut_short());
      KV_ASSERT_OK(t->Pack());
      EXPECT_FALSE(t->cut_short());
      EXPECT_EQ(t->problem(), "");
    }
    ExpectSound(p, c.present);
  }
}

TEST(TableState, IndexOfAnOlderStateIsToldAndNotTrusted) {
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<Table>& t)> change;  // made while the older index is put aside
    bool lags;
    uint32_t count;
    int64_t sought;  // a number the records hold; the index of the older state may not
    uint32_t found;  // where it is
    bool deletes_first = false;  // records 2 and 4 are deleted before the older index is kept
  };
  const Case cases[] = {
      {"made before appends",
       [](std::unique_ptr<Table>& t) {
         KV_EXPECT_OK(t->Append(Row(60)));
         KV_EXPECT_OK(t->Append(Row(70)));
       },
       true, 7, 70, 7},
      {"made before a delete", [](std::unique_ptr<Table>& t) { KV_EXPECT_OK(t->Delete(2)); }, true, 5, 30, 3},
      {"made before an update of a key",
       [](std::unique_ptr<Table>& t) { KV_EXPECT_OK(t->Update(3, {{kNo, Value::Integer(35)}})); }, true, 5, 35, 3},
      {"made before a batch",
       [](std::unique_ptr<Table>& t) {
         KV_EXPECT_OK(t->BeginBatch());
         KV_EXPECT_OK(t->Update(4, {{kNo, Value::Integer(45)}}));
         KV_EXPECT_OK(t->CommitBatch());
       },
       true, 5, 45, 4},
      // The pack lowers the count that appends then raise again: the index of the state
      // before the pack, with the same count, is not taken for the packed table's.
      {"made before a pack and as many appends",
       [](std::unique_ptr<Table>& t) {
         const std::filesystem::path p = t->path();
         t.reset();  // the pack needs the table to itself
         {
           auto packing = OpenTable(p, OpenMode::kExclusive);
           KV_EXPECT_OK(packing->Pack());
         }
         t = OpenTable(p, OpenMode::kShared);
         KV_EXPECT_OK(t->Append(Row(80)));
         KV_EXPECT_OK(t->Append(Row(90)));
       },
       true, 5, 90, 5, true},
      // A change no tag holds leaves the index as true as it was: nothing to tell.
      {"made before a change of no key",
       [](std::unique_ptr<Table>& t) { KV_EXPECT_OK(t->Update(3, {{kName, Value::Text("別")}})); }, false, 5, 30,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 5);
    const std::filesystem::path mdx = dir / "T.MDX";
    if (c.deletes_first) {
      auto t = OpenTable(p, OpenMode::kShared);
      KV_EXPECT_OK(t->Delete(2));
      KV_EXPECT_OK(t->Delete(4));
    }
    const std::string older = ReadBytes(mdx);
    {
      auto t = OpenTable(p, OpenMode::kShared);
      c.change(t);
    }
    WriteBytes(mdx, older);

    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
      auto t = OpenTable(p, mode);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->index_lags(), c.lags);
      EXPECT_EQ(t->RecordCount(), c.count);
      std::vector<uint32_t> found;
      KV_EXPECT_OK(t->Seek(kNo, Value::Integer(c.sought), &found));
      EXPECT_EQ(found, std::vector<uint32_t>{c.found});
      if (!c.lags) {
        EXPECT_EQ(t->problem(), "");
        continue;
      }
      EXPECT_NE(t->problem().find("索引ファイルは表より古い"), std::string::npos) << t->problem();
      EXPECT_NE(t->problem().find("データの再構築"), std::string::npos);
      if (mode == OpenMode::kShared) ExpectWritesRefused(t.get(), "索引ファイルは表より古い");
    }

    // The rebuild of the maintenance program (a pack) writes the index anew.
    {
      auto t = OpenTable(p, OpenMode::kExclusive);
      ASSERT_TRUE(t);
      KV_ASSERT_OK(t->Pack());
      EXPECT_FALSE(t->index_lags());
    }
    auto t = OpenTable(p, OpenMode::kReadOnly);
    const uint32_t live = t->RecordCount();
    t.reset();
    ExpectSound(p, live);
  }
}

TEST(TableState, IndexMadeAnewInPlaceIsTrusted) {
  test::TempDir dir;
  const std::filesystem::path p = MakeTable(dir.path(), 5);
  const std::string older = ReadBytes(dir / "T.MDX");
  {
    auto t = OpenTable(p, OpenMode::kShared);
    KV_ASSERT_OK(t->Append(Row(60)));
  }
  WriteBytes(dir / "T.MDX", older);
  {
    auto t = OpenTable(p, OpenMode::kExclusive);
    EXPECT_TRUE(t->index_lags());
    KV_ASSERT_OK(t->RebuildIndex());
    EXPECT_FALSE(t->index_lags());
  }
  ExpectSound(p, 6);
}

// Our own writes keep the two stamps together on every path: single writes, batches held to
// their commit or written out on the way, a rollback, a pack.
TEST(TableState, OwnWritesKeepTheIndexCurrent) {
  test::TempDir dir;
  const std::filesystem::path p = MakeTable(dir.path(), 3);
  struct Step {
    const char* what;
    std::function<Status(Table*)> run;
  };
  const Step steps[] = {
      {"append", [](Table* t) { return t->Append(Row(100)); }},
      {"update of a key", [](Table* t) { return t->Update(1, {{kNo, Value::Integer(11)}}); }},
      {"delete and recall",
       [](Table* t) {
         KV_RETURN_IF_ERROR(t->Delete(2));
         return t->Recall(2);
       }},
      {"batch written out on the way",
       [](Table* t) {
         Table::SetBatchHoldLimit(512);
         KV_RETURN_IF_ERROR(t->BeginBatch());
         for (int i = 0; i < 50; ++i) KV_RETURN_IF_ERROR(t->Append(Row(200 + i)));
         Status st = t->CommitBatch();
         Table::SetBatchHoldLimit(size_t{4} << 20);
         return st;
       }},
      {"batch rolled back after writing out",
       [](Table* t) {
         Table::SetBatchHoldLimit(512);
         KV_RETURN_IF_ERROR(t->BeginBatch());
         for (int i = 0; i < 50; ++i) KV_RETURN_IF_ERROR(t->Append(Row(300 + i)));
         KV_RETURN_IF_ERROR(t->Update(1, {{kNo, Value::Integer(12)}}));
         Status st = t->RollbackBatch();
         Table::SetBatchHoldLimit(size_t{4} << 20);
         return st;
       }},
      {"run of updates", [](Table* t) {
         return t->UpdateRun(1, 100, [](const Record& r, auto* changes) {
           if (r.recno() % 2) changes->emplace_back(kNo, Value::Integer(1000 + r.recno()));
           return Status::OK();
         });
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    {
      auto t = OpenTable(p, OpenMode::kShared);
      KV_ASSERT_OK(s.run(t.get()));
    }
    auto t = OpenTable(p, OpenMode::kReadOnly);
    EXPECT_EQ(t->problem(), "");
  }
  {
    auto t = OpenTable(p, OpenMode::kShared);
    KV_ASSERT_OK(t->Delete(3));
  }
  {
    auto t = OpenTable(p, OpenMode::kExclusive);
    KV_ASSERT_OK(t->Pack());
  }
  auto t = OpenTable(p, OpenMode::kReadOnly);
  EXPECT_EQ(t->problem(), "");
}

// Another program changes the tags between our writes (two objects on one file, each with
// its own locks, as two desks have): what we then write still leaves table and index stamped
// alike. A batch of appends that took its generation from what this object saw at opening
// stamped the index with an older one than the table's header, and every later opener was
// told the index was old.
TEST(TableState, WritesAfterAnotherProgramsKeepTheIndexCurrent) {
  struct Case {
    const char* what;
    std::function<Status(Table*)> theirs;
    std::function<Status(Table*)> ours;
  };
  auto key_change = [](Table* t) { return t->Update(1, {{kNo, Value::Integer(11)}}); };
  auto delete_one = [](Table* t) { return t->Delete(2); };
  auto appends_from = [](int64_t first) {
    return [first](Table* t) {
      KV_RETURN_IF_ERROR(t->BeginBatch());
      for (int i = 0; i < 3; ++i) KV_RETURN_IF_ERROR(t->Append(Row(first + i)));
      return t->CommitBatch();
    };
  };
  auto batch_of_appends = appends_from(500);
  auto batch_of_appends_written_out = [&](Table* t) {
    Table::SetBatchHoldLimit(512);
    Status st = batch_of_appends(t);
    Table::SetBatchHoldLimit(size_t{4} << 20);
    return st;
  };
  auto append = [](Table* t) { return t->Append(Row(600)); };
  auto batch_of_key_changes = [](Table* t) {
    KV_RETURN_IF_ERROR(t->BeginBatch());
    KV_RETURN_IF_ERROR(t->Update(3, {{kNo, Value::Integer(33)}}));
    KV_RETURN_IF_ERROR(t->Append(Row(700)));
    return t->CommitBatch();
  };
  const Case cases[] = {
      {"their key change, our batch of appends", key_change, batch_of_appends},
      {"their delete, our batch of appends", delete_one, batch_of_appends},
      {"their key change, our batch written out on the way", key_change,
       batch_of_appends_written_out},
      {"their key change, our single append", key_change, append},
      {"their batch of appends, ours", appends_from(900), batch_of_appends},
      {"their key change, our key change and append in a batch", key_change,
       batch_of_key_changes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 3);
    auto ours = OpenTable(p, OpenMode::kShared);
    auto theirs = OpenTable(p, OpenMode::kShared);
    KV_ASSERT_OK(c.theirs(theirs.get()));
    KV_ASSERT_OK(c.ours(ours.get()));
    auto t = OpenTable(p, OpenMode::kReadOnly);
    EXPECT_EQ(t->problem(), "");
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
  }
}

// A program that knows nothing of the stamp appends record `no` as such programs do: the
// record and its end mark after the last one, then the header's count; with `keeps_index`
// it puts the record's keys into the index too (on the day of the stamp's last write, as
// the test runs on one day).
void ForeignAppend(const std::filesystem::path& p, int64_t no, bool keeps_index) {
  std::vector<FieldDef> fields;
  uint16_t record_length = 0;
  {
    auto t = OpenTable(p, OpenMode::kReadOnly);
    fields = t->fields();
    record_length = t->header().record_length;
  }
  std::string record(1, ' ');
  KV_ASSERT_OK(Table::EncodeField(fields[kNo], Value::Integer(no), &record));
  KV_ASSERT_OK(Table::EncodeField(fields[kName], Value::Text("他"), &record));
  ASSERT_EQ(record.size(), record_length);
  std::string bytes = ReadBytes(p);
  const uint16_t header_length = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= uint32_t{static_cast<uint8_t>(bytes[4 + i])} << (8 * i);
  bytes.resize(header_length + size_t{count} * record_length);
  bytes += record;
  bytes.push_back(format::kEofMark);
  ++count;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  WriteBytes(p, bytes);
  if (!keeps_index) return;
  std::unique_ptr<ProductionIndex> index;
  KV_ASSERT_OK(ProductionIndex::Open(ProductionIndex::PathFor(p), fields, record_length, {},
                                     "T", &index));
  KV_ASSERT_OK(index->Lock());
  KV_EXPECT_OK(index->Apply({}, record, count, count, [&](uint32_t r) {
    return r == count ? std::string_view(record) : std::string_view();
  }));
  KV_EXPECT_OK(index->Unlock());
}

void PutGeneration(const std::filesystem::path& p, const std::string& four) {
  std::string bytes = ReadBytes(p);
  bytes.replace(format::kIndexGeneration, 4, four);
  WriteBytes(p, bytes);
}

void Pack(const std::filesystem::path& p) {
  auto t = OpenTable(p, OpenMode::kExclusive);
  KV_ASSERT_OK(t->Pack());
}

MdxStamp StampOf(const std::filesystem::path& mdx) {
  std::unique_ptr<MdxFile> f;
  MdxOpenOptions o;
  o.read_only = true;
  MdxStamp s;
  EXPECT_TRUE(MdxFile::Open(mdx, o, &f).ok());
  if (f) KV_EXPECT_OK(f->ReadStamp(&s));
  return s;
}

// The stamps of table and index disagree, and the tags are compared with the records before
// anything is told: only keys missing or wrong make the index older. An index found true
// is stamped anew by the first writer, so that the comparison is not made at every opening.
TEST(TableState, StampsApartTellOnlyWhatTheTagsMiss) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& p)> part;  // on a table of 5 records
    bool lags;
    uint32_t count;
  };
  const Case cases[] = {
      {"a program that keeps the index appends on the stamp's day",
       [](const std::filesystem::path& p) {
         ForeignAppend(p, 60, true);
         ForeignAppend(p, 70, true);
       },
       false, 7},
      {"another program zeroes the generation after a rebuild",
       [](const std::filesystem::path& p) {
         Pack(p);
         PutGeneration(p, std::string(4, '\0'));
       },
       false, 5},
      {"another program uses the generation's bytes",
       [](const std::filesystem::path& p) {
         Pack(p);
         PutGeneration(p, "\x5A\xA5\x01\x02");
       },
       false, 5},
      {"a program that writes only the table appends",
       [](const std::filesystem::path& p) { ForeignAppend(p, 60, false); }, true, 6},
      // The same through GDAL when it is installed (the emulation above otherwise).
      {"ogr2ogr -append writes only the table",
       [](const std::filesystem::path& p) {
         int status = 0;
         testutil::Run("ogr2ogr --version >/dev/null 2>&1", &status);
         if (status != 0) return ForeignAppend(p, 60, false);
         const std::filesystem::path csv = p.parent_path() / "add.csv";
         WriteBytes(csv, "NO,NAME\n60,gdal\n");
         const std::string out = testutil::Run("ogr2ogr -append -f 'ESRI Shapefile' '" +
                                                   p.string() + "' '" + csv.string() +
                                                   "' -nln T 2>&1",
                                               &status);
         EXPECT_EQ(status, 0) << out;
       },
       true, 6},
      {"a program that keeps the index, then one that does not, append",
       [](const std::filesystem::path& p) {
         ForeignAppend(p, 60, true);
         ForeignAppend(p, 70, false);
       },
       true, 7},
      // The index's stamp names more records than the table holds.
      {"an index of a state before four of five records were packed away",
       [](const std::filesystem::path& p) {
         const std::filesystem::path mdx = ProductionIndex::PathFor(p);
         const std::string older = ReadBytes(mdx);
         {
           auto t = OpenTable(p, OpenMode::kShared);
           for (uint32_t r = 1; r <= 4; ++r) KV_EXPECT_OK(t->Delete(r));
         }
         Pack(p);
         WriteBytes(mdx, older);
       },
       true, 1},
      {"the generation zeroed over an index of a state before a delete",
       [](const std::filesystem::path& p) {
         Pack(p);
         const std::filesystem::path mdx = ProductionIndex::PathFor(p);
         const std::string older = ReadBytes(mdx);
         {
           auto t = OpenTable(p, OpenMode::kShared);
           KV_EXPECT_OK(t->Delete(2));
         }
         WriteBytes(mdx, older);
         PutGeneration(p, std::string(4, '\0'));
       },
       true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 5);
    const std::filesystem::path mdx = dir / "T.MDX";
    c.part(p);
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
      auto t = OpenTable(p, mode);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->RecordCount(), c.count);
      EXPECT_EQ(t->index_lags(), c.lags);
      if (c.lags) {
        EXPECT_NE(t->problem().find("索引ファイルは表より古い"), std::string::npos) << t->problem();
        if (mode == OpenMode::kShared) ExpectWritesRefused(t.get(), "索引ファイルは表より古い");
        continue;
      }
      EXPECT_EQ(t->problem(), "");
      if (mode == OpenMode::kReadOnly) continue;
      const MdxStamp s = StampOf(mdx);
      EXPECT_TRUE(s.ours);
      EXPECT_EQ(s.count, c.count);
      EXPECT_EQ(s.generation, t->header().index_generation);
      KV_EXPECT_OK(t->Append(Row(999)));
      EXPECT_FALSE(t->Append(Row(10)).ok()) << "the unique rule holds through the tag";
      MdxCheckReport report;
      KV_EXPECT_OK(t->CheckIndex(&report));
    }
  }
}

// A desk told that its index lags looks again when it next reads the header, once either
// file has changed: when another program has put the two in step, its writes go through.
TEST(TableState, ALaggingIndexIsLookedAtAgainWhenTheFilesChange) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& p)> before;  // before the desk opens
    std::function<void(const std::filesystem::path& p)> after;   // while it is open
  };
  const Case cases[] = {
      {"the other program's index catches up with its append",
       [](const std::filesystem::path& p) { ForeignAppend(p, 60, false); },
       [](const std::filesystem::path& p) {
         // The keys of record 6, as the program that wrote it puts them in last.
         auto t = OpenTable(p, OpenMode::kReadOnly);
         std::string record(t->RawRecord(6));
         std::unique_ptr<ProductionIndex> index;
         KV_ASSERT_OK(ProductionIndex::Open(ProductionIndex::PathFor(p), t->fields(),
                                            t->header().record_length, {}, "T", &index));
         KV_ASSERT_OK(index->Lock());
         KV_EXPECT_OK(index->Apply({}, record, 6, 6, [&](uint32_t) { return std::string_view(); }));
         KV_EXPECT_OK(index->Unlock());
       }},
      // Another desk, open from before, appends: it stamps the index with what the header
      // holds now.
      {"another desk's append after the generation was zeroed",
       [](const std::filesystem::path& p) {
         Pack(p);
         PutGeneration(p, std::string(4, '\0'));
       },
       [](const std::filesystem::path& p) {
         auto other = OpenTable(p, OpenMode::kShared);
         KV_EXPECT_OK(other->Append(Row(80)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 5);
    c.before(p);
    auto desk = OpenTable(p, OpenMode::kShared);
    ASSERT_TRUE(desk);
    c.after(p);
    std::vector<uint32_t> found;
    KV_EXPECT_OK(desk->Seek(kNo, Value::Integer(30), &found));
    EXPECT_EQ(found, std::vector<uint32_t>{3});
    EXPECT_EQ(desk->problem(), "");
    KV_EXPECT_OK(desk->Append(Row(999)));
    EXPECT_FALSE(desk->Append(Row(10)).ok());
    desk.reset();
    auto t = OpenTable(p, OpenMode::kReadOnly);
    EXPECT_EQ(t->problem(), "");
    MdxCheckReport report;
    KV_EXPECT_OK(t->CheckIndex(&report));
  }
}

// The header says the table has a production index and the file is gone: told, searched by
// reading the records, never written (a second record with a unique number would go in
// unseen) until the index is made anew. A table whose header says it has none opens as
// always.
TEST(TableState, MissingIndexIsToldAndNeverWritten) {
  struct Case {
    const char* what;
    bool flagged;  // the header's production-index byte
  };
  const Case cases[] = {{"the header promises an index", true},
                        {"the header promises none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 5);
    std::filesystem::remove(dir / "T.MDX");
    std::string bytes = ReadBytes(p);
    bytes[format::kProductionIndex] = c.flagged ? 1 : 0;
    WriteBytes(p, bytes);
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
      auto t = OpenTable(p, mode);
      ASSERT_TRUE(t);
      EXPECT_FALSE(t->has_index());
      std::vector<uint32_t> found;
      KV_EXPECT_OK(t->Seek(kNo, Value::Integer(40), &found));
      EXPECT_EQ(found, std::vector<uint32_t>{4});
      if (!c.flagged) {
        EXPECT_EQ(t->problem(), "");
        continue;
      }
      EXPECT_NE(t->problem().find("表「T.dbf」の索引ファイル「T.MDX」が見つかりません"),
                std::string::npos)
          << t->problem();
      EXPECT_NE(t->problem().find("データの再構築"), std::string::npos);
      if (mode == OpenMode::kShared) ExpectWritesRefused(t.get(), "が見つかりません");
    }
    if (!c.flagged) continue;
    {
      // As the maintenance program makes it: with the tags the table's layout declares.
      auto t = OpenTable(p, OpenMode::kExclusive);
      const std::vector<FieldDef> layout = Fields();
      KV_ASSERT_OK(t->RebuildIndex(&layout));
      EXPECT_EQ(t->problem(), "");
    }
    ExpectSound(p, 5);
  }
}

TEST(TableState, FilesOfOtherProgramsOpenSilently) {
  const std::filesystem::path fixtures = test::FixturesDir() / "dbase";
  test::TempDir dir;
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fixtures)) {
    if (!e.is_regular_file() || !HasExtension(e.path(), ".dbf")) continue;
    SCOPED_TRACE(e.path().string());
    ++seen;
    auto t = OpenTable(e.path(), OpenMode::kReadOnly);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->problem(), "");
  }
  EXPECT_GE(seen, 5);
  // A real table with its index, written by us: still nothing to tell, before and after.
  const std::filesystem::path real = fixtures / "mdx-real";
  for (const char* f : {"BAUSTEIN.DBF", "BAUSTEIN.MDX"}) {
    std::filesystem::copy_file(real / f, dir / f);
    std::filesystem::permissions(dir / f, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  auto t = OpenTable(dir / "BAUSTEIN.DBF", OpenMode::kShared);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->problem(), "");
  std::vector<Value> v(t->fields().size());
  v[0] = Value::Integer(11);
  KV_ASSERT_OK(t->Append(v));
  t.reset();
  t = OpenTable(dir / "BAUSTEIN.DBF", OpenMode::kReadOnly);
  EXPECT_EQ(t->problem(), "");
  EXPECT_EQ(t->RecordCount(), 11u);
}

// Readers open the table at random moments while another process writes it: none of them is
// told the table is cut short or its index old. The writers: batches of appends whose held
// pages go out on the way; and one that, under the table lock, has the header's count run
// ahead of the records for a while, as a write-out that reaches the header first does.
TEST(TableState, ReaderDuringAWriteIsToldNothing) {
  struct Case {
    const char* what;
    std::function<void(Table* t, const std::filesystem::path& p)> write;  // for ever
  };
  const Case cases[] = {
      {"append batches",
       [](Table* t, const std::filesystem::path&) {
         Table::SetBatchHoldLimit(2048);
         for (int64_t no = 100;; no += 40) {
           if (!t->BeginBatch().ok()) _exit(3);
           for (int i = 0; i < 40; ++i) {
             if (!t->Append(Row(no + i, "追加中")).ok()) _exit(4);
           }
           if (!t->CommitBatch().ok()) _exit(5);
         }
       }},
      {"header ahead under the table lock",
       [](Table* t, const std::filesystem::path& p) {
         const int fd = open(p.c_str(), O_RDWR);
         std::mt19937 rng(7);
         for (;;) {
           if (!t->LockTable().ok()) _exit(3);
           char count[4];
           if (pread(fd, count, 4, format::kRecordCount) != 4) _exit(4);
           const char ahead[4] = {static_cast<char>(count[0] + 3), count[1], count[2], count[3]};
           if (pwrite(fd, ahead, 4, format::kRecordCount) != 4) _exit(5);
           usleep(std::uniform_int_distribution<int>(0, 2000)(rng));
           if (pwrite(fd, count, 4, format::kRecordCount) != 4) _exit(6);
           if (!t->UnlockTable().ok()) _exit(7);
           usleep(std::uniform_int_distribution<int>(0, 500)(rng));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path p = MakeTable(dir.path(), 3);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      std::unique_ptr<Table> t;
      if (!Table::Open(p, {}, &t).ok()) _exit(1);
      char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(2);
      c.write(t.get(), p);
      _exit(0);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::mt19937 rng(std::random_device{}());
    int told = 0, opened = 0;
    for (int i = 0; i < 150 && told <= 3; ++i) {
      usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
      for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
        std::unique_ptr<Table> t;
        OpenOptions o;
        o.mode = mode;
        if (!Table::Open(p, o, &t).ok()) continue;  // a lock held past its waits, told as such
        ++opened;
        if (!t->problem().empty()) {
          ++told;
          ADD_FAILURE() << t->problem();
        }
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
    EXPECT_GT(opened, 100);
    EXPECT_EQ(told, 0);
  }
}

}  // namespace
}  // namespace kv::dbase
