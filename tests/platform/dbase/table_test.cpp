// The table in one process: create, write, read back, refuse, reconcile, key access, pack,
// copy, and the real files other programs wrote.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "dbase_test_util.h"
#include "platform/dbase/blanks.h"
#include "platform/dbase/format.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

using testutil::F;
using testutil::ReadBytes;
using testutil::SampleFields;
using testutil::WriteBytes;

// Builds a row in the column order of SampleFields: the text name first, then the number, price,
// rate, date and flag values as given. Only the name is wrapped, so callers pass typed values or
// Value::Null() for the rest.
std::vector<Value> Row(std::string name, Value number, Value price, Value rate, Value date,
                       Value flag) {
  return {Value::Text(std::move(name)), number, price, rate, date, flag};
}

// Reads record recno and decodes every field in order. Failures are recorded with EXPECT rather
// than ASSERT, because ASSERT cannot be used in a function that returns a value. A failed Get
// leaves a default Value in its slot, so the caller's comparison still fails visibly.
std::vector<Value> ReadAll(const Table& t, uint32_t recno) {
  Record rec;
  Status st = t.Read(recno, &rec);
  EXPECT_TRUE(st.ok()) << st.ToString();
  std::vector<Value> out;
  for (size_t i = 0; i < t.fields().size(); ++i) {
    Value v;
    Status s = rec.Get(static_cast<int>(i), &v);
    EXPECT_TRUE(s.ok()) << s.ToString();
    out.push_back(v);
  }
  return out;
}

// Retries a lock up to 100 times, 5 ms apart, so a lock another handle holds briefly is waited out
// for about half a second. On failure it records the status and returns a null pointer, which is
// why several tests follow it with ASSERT_TRUE(t).
std::unique_ptr<Table> OpenOrDie(const std::filesystem::path& p, OpenMode mode = OpenMode::kShared,
                                 int retries = 100) {
  OpenOptions o;
  o.mode = mode;
  o.lock_retries = retries;
  o.lock_wait_ms = 5;
  std::unique_ptr<Table> t;
  Status st = Table::Open(p, o, &t);
  EXPECT_TRUE(st.ok()) << st.ToString();
  return t;
}

// With lock_retries at 0, a lock conflict comes back at once, so tests can check IsLocked without
// waiting.
Status TryOpen(const std::filesystem::path& p, OpenMode mode, std::unique_ptr<Table>* t) {
  OpenOptions o;
  o.mode = mode;
  o.lock_retries = 0;
  return Table::Open(p, o, t);
}

class TableTest : public ::testing::Test {
 protected:
  // The Japanese file name checks that such paths are created and opened. Every fixture test
  // starts from this empty table with the sample fields.
  void SetUp() override {
    path_ = dir_ / "本.dbf";
    KV_ASSERT_OK(Table::Create(path_, SampleFields()));
  }
  // Appends the sample rows: specials, nulls, 9-digit numbers.
  void Fill(Table* t) {
    // Each call appends three records, so n calls give 3n records whose contents cycle through
    // rows_[0], rows_[1], rows_[2].
    for (const auto& row : rows_) KV_ASSERT_OK(t->Append(row));
  }
  // File size for count records: the header, count fixed-length records and one EOF mark byte.
  // With the sample fields, 3 records give 225 + 3 × 57 + 1 = 397 bytes.
  uint64_t ExpectedSize(const Table& t, uint32_t count) const {
    return t.header().header_length + uint64_t{count} * t.header().record_length + 1;
  }

  test::TempDir dir_;
  std::filesystem::path path_;
  // rows_[0] has a 9-digit number that fills the nine characters of field 1 exactly. rows_[1] has
  // an empty name and every other field null. rows_[2] has -99999999, which is also nine
  // characters once the sign is counted.
  const std::vector<std::vector<Value>> rows_ = {
      Row("①髙～ｱｲｳﾞ", Value::Integer(123456789), Value::Real(1234.5), Value::Real(-2.125),
          Value::FromDate(Date{2024, 2, 29}), Value::Logical(true)),
      Row("", Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null()),
      Row("図書館の本", Value::Integer(-99999999), Value::Real(0.5), Value::Real(1),
          Value::FromDate(Date{1999, 12, 31}), Value::Logical(false)),
  };
};

TEST_F(TableTest, WrittenRecordsReadBackIdentically) {
  {
    // The scope closes the writing handle before the read-only reopen, so the readback sees only
    // what reached the file.
    auto t = OpenOrDie(path_);
    Fill(t.get());
    EXPECT_EQ(t->RecordCount(), 3u);
  }
  auto t = OpenOrDie(path_, OpenMode::kReadOnly);
  ASSERT_EQ(t->RecordCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<Value> want = rows_[i];
    // Whole numbers in a field with decimals read back as reals.
    if (want[3].kind() == Value::Kind::kInteger) want[3] = Value::Real(want[3].AsDouble());
    // Record numbers are 1-based, so rows_[i] is record i + 1.
    EXPECT_EQ(ReadAll(*t, i + 1), want);
  }
  Record rec;
  KV_ASSERT_OK(t->Read(2, &rec));
  EXPECT_FALSE(rec.deleted());
  EXPECT_EQ(rec.Raw(1), "         ") << "a null number stays blank";

  const Header& h = t->header();
  EXPECT_EQ(h.version, 0x03);
  EXPECT_EQ(h.language_driver, 0x13);
  EXPECT_EQ(h.record_count, 3u);
  // A 32-byte file header, one 32-byte descriptor for each of the six sample fields, then one
  // terminator byte: 225 bytes.
  EXPECT_EQ(h.header_length, 32 + 32 * 6 + 1);
  // One deletion-flag byte plus each field's width. Widths of 20 and 9 for the first two fields
  // also put field 2 at offset 1 + 20 + 9 = 30, checked below.
  EXPECT_EQ(h.record_length, 1 + 20 + 9 + 10 + 8 + 8 + 1);
  // The writes stamp today's date into the header.
  EXPECT_EQ(h.updated, Date::Today());
  EXPECT_FALSE(h.production_index);
  EXPECT_EQ(t->fields()[0].name, "名前");
  EXPECT_EQ(t->fields()[2].offset, 30u);
  // An unknown name gives -1 rather than an error status.
  EXPECT_EQ(t->FieldIndex("日付"), 4);
  EXPECT_EQ(t->FieldIndex("なし"), -1);

  std::string bytes = ReadBytes(path_);
  EXPECT_EQ(bytes.size(), ExpectedSize(*t, 3));
  EXPECT_EQ(bytes.back(), format::kEofMark);
  EXPECT_EQ(bytes[h.header_length - 1], format::kHeaderTerminator);
  // The ten bytes after record 1's deletion flag must be the exact CP932 bytes of the start of
  // rows_[0]'s name.
  EXPECT_EQ(t->RawRecord(1).substr(1, 10), std::string("\x87\x40\xFB\xFC\x81\x60\xB1\xB2\xB3\xDE"));
  // Past the last record, RawRecord gives an empty view. Read reports NotFound both there and for
  // record 0.
  EXPECT_TRUE(t->RawRecord(4).empty());
  EXPECT_TRUE(t->Read(4, &rec).IsNotFound());
  EXPECT_TRUE(t->Read(0, &rec).IsNotFound());
}

TEST_F(TableTest, FieldNamesIgnoreAsciiCase) {
  std::filesystem::path p = dir_ / "ascii.dbf";
  // Mixed-case names are stored as written; the lookups below match them ignoring ASCII case only.
  KV_ASSERT_OK(Table::Create(p, {F("Isbn", 'C', 13), F("TRCDNO", 'C', 20)}));
  auto t = OpenOrDie(p, OpenMode::kReadOnly);
  EXPECT_EQ(t->fields()[0].name, "Isbn");
  EXPECT_EQ(t->FieldIndex("isbn"), 0);
  EXPECT_EQ(t->FieldIndex("trcdNo"), 1);
}

TEST_F(TableTest, UpdateDeleteRecall) {
  auto t = OpenOrDie(path_);
  Fill(t.get());
  // Update takes pairs of field index and new value. Only the listed fields change, and a null
  // value clears field 5.
  KV_ASSERT_OK(t->Update(1, {{0, Value::Text("改題")}, {5, Value::Null()}}));
  std::vector<Value> v = ReadAll(*t, 1);
  EXPECT_EQ(v[0], Value::Text("改題"));
  EXPECT_EQ(v[1], Value::Integer(123456789)) << "fields not named stay";
  EXPECT_TRUE(v[5].is_null());

  // Delete only sets the record's flag: the record stays readable with deleted() true until Recall
  // clears it. The file size stays that of three records.
  KV_ASSERT_OK(t->Delete(2));
  Record rec;
  KV_ASSERT_OK(t->Read(2, &rec));
  EXPECT_TRUE(rec.deleted());
  KV_ASSERT_OK(t->Recall(2));
  KV_ASSERT_OK(t->Read(2, &rec));
  EXPECT_FALSE(rec.deleted());
  EXPECT_EQ(ReadBytes(path_).size(), ExpectedSize(*t, 3));

  // Record 4 does not exist, and record 0 is never valid.
  EXPECT_TRUE(t->Update(4, {{0, Value::Text("x")}}).IsNotFound());
  EXPECT_TRUE(t->Delete(0).IsNotFound());
}

TEST_F(TableTest, RefusedWritesLeaveTheFileAsItWas) {
  auto t = OpenOrDie(path_);
  Fill(t.get());
  // A snapshot of the file, compared byte for byte after each refused write.
  const std::string before = ReadBytes(path_);
  struct Case {
    const char* what;
    std::function<Status()> write;
    Status::Code code;
  };
  const std::vector<Case> cases = {
      {"text too wide in one field of an update",
       [&] {
         // The first pair is valid; the second is 21 characters for a 20-wide field. The whole
         // update must be refused, so field 1 is not written either.
         return t->Update(1, {{1, Value::Integer(5)}, {0, Value::Text(std::string(21, 'x'))}});
       },
       Status::Code::kInvalidArgument},
      {"too many digits",
       [&] {
         // Ten digits do not fit the nine characters of field 1.
         return t->Update(1, {{1, Value::Integer(1234567890)}});
       },
       Status::Code::kInvalidArgument},
      {"no such field",
       [&] {
         // The sample table has only fields 0 to 5.
         return t->Update(1, {{6, Value::Integer(1)}});
       },
       Status::Code::kInvalidArgument},
      {"append with a bad value",
       [&] {
         // Field 1 is given a value with a fraction.
         return t->Append(Row("x", Value::Real(2.5), Value::Null(), Value::Null(), Value::Null(),
                              Value::Null()));
       },
       Status::Code::kInvalidArgument},
      {"append with too few values", [&] { return t->Append({Value::Text("x")}); },
       Status::Code::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.write().code(), c.code);
    // Comparing the whole file shows that nothing was touched, not even the header date.
    EXPECT_EQ(ReadBytes(path_), before);
  }
  // Through a read-only handle, writes and locks come back NotSupported instead of being
  // attempted.
  auto ro = OpenOrDie(path_, OpenMode::kReadOnly);
  EXPECT_TRUE(ro->Append(rows_[0]).IsNotSupported());
  EXPECT_TRUE(ro->Delete(1).IsNotSupported());
  EXPECT_TRUE(ro->LockRecord(1).IsNotSupported());
  EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(TableTest, CreateChecksTheFieldList) {
  struct Case {
    const char* what;
    std::vector<FieldDef> fields;
    Status::Code code;
  };
  // Names are limited by their CP932 byte count: 11 ASCII bytes, or six kanji of two bytes each,
  // exceed ten. N(5,4) is refused while N(20,18) passes, which fits keeping one place for the
  // point and one for a leading digit.
  const std::vector<Case> cases = {
      {"no fields", {}, Status::Code::kInvalidArgument},
      {"empty name", {F("", 'C', 5)}, Status::Code::kInvalidArgument},
      {"11 bytes", {F("ABCDEFGHIJK", 'C', 5)}, Status::Code::kInvalidArgument},
      {"6 kanji are 12 bytes", {F("図書館の蔵書", 'C', 5)}, Status::Code::kInvalidArgument},
      {"no CP932 code", {F("名\xF0\x9F\x98\x80", 'C', 5)}, Status::Code::kInvalidArgument},
      {"blank inside", {F("A B", 'C', 5)}, Status::Code::kInvalidArgument},
      {"same name in other case",
       {F("Isbn", 'C', 5), F("ISBN", 'C', 5)},
       Status::Code::kInvalidArgument},
      {"memo", {F("MEMO", 'M', 10)}, Status::Code::kNotSupported},
      {"unknown type", {F("X", 'Q', 10)}, Status::Code::kNotSupported},
      {"C of 0", {F("X", 'C', 0)}, Status::Code::kInvalidArgument},
      {"C of 255", {F("X", 'C', 255)}, Status::Code::kInvalidArgument},
      {"N of 21", {F("X", 'N', 21)}, Status::Code::kInvalidArgument},
      {"no room for the point", {F("X", 'N', 5, 4)}, Status::Code::kInvalidArgument},
      {"D of 10", {F("X", 'D', 10)}, Status::Code::kInvalidArgument},
      {"L of 2", {F("X", 'L', 2)}, Status::Code::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path p = dir_ / "new.dbf";
    // Every case reuses the same path. The check below that the path never exists shows that a
    // refusal leaves no partial file behind.
    Status st = Table::Create(p, c.fields);
    EXPECT_EQ(st.code(), c.code) << st.ToString();
    EXPECT_FALSE(std::filesystem::exists(p));
  }
  // The widest legal fields are accepted: 10-byte names, C(254), N(20,18).
  KV_EXPECT_OK(Table::Create(dir_ / "wide.dbf", {F("十字のなま", 'C', 254), F("N", 'N', 20, 18)}));
  // No temporary or stray files are left beside the two tables that exist.
  EXPECT_TRUE(testutil::OtherFiles(dir_.path(), {"本.dbf", "wide.dbf"}).empty());
}

TEST_F(TableTest, CreateReplacesOnlyWhenAsked) {
  auto t = OpenOrDie(path_);
  Fill(t.get());
  t.reset();
  const std::string before = ReadBytes(path_);
  // Without overwrite, an existing table is refused and its bytes stay as they were.
  Status st = Table::Create(path_, {F("X", 'C', 5)});
  EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
  EXPECT_EQ(ReadBytes(path_), before);

  // Not while another program writes to it.
  auto writer = OpenOrDie(path_);
  CreateOptions overwrite;
  overwrite.overwrite = true;
  // Overwrite is still refused as Locked while a shared writer holds the file. Once that handle is
  // gone the replacement succeeds, and the new table has no records and one field.
  EXPECT_TRUE(Table::Create(path_, {F("X", 'C', 5)}, overwrite).IsLocked());
  writer.reset();
  KV_ASSERT_OK(Table::Create(path_, {F("X", 'C', 5)}, overwrite));
  auto fresh = OpenOrDie(path_, OpenMode::kReadOnly);
  EXPECT_EQ(fresh->RecordCount(), 0u);
  EXPECT_EQ(fresh->fields().size(), 1u);
  EXPECT_TRUE(testutil::OtherFiles(dir_.path(), {"本.dbf"}).empty());
}

// Rewrites the 4-byte record count of the header.
void SetHeaderCount(const std::filesystem::path& p, uint32_t count) {
  std::string b = ReadBytes(p);
  // Writes count little-endian into bytes 4 to 7; for example, 10 becomes 0A 00 00 00.
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  WriteBytes(p, b);
}

TEST_F(TableTest, HeaderCountIsReconciledWithTheFileSize) {
  {
    auto t = OpenOrDie(path_);
    Fill(t.get());
  }
  const std::string good = ReadBytes(path_);
  struct Case {
    const char* what;
    uint32_t header_count;
    size_t cut;  // bytes removed from the end
    uint32_t want;
    bool cut_short;  // the header promises records the file lacks: read, never written
  };
  // Worked case: cutting 20 bytes removes the EOF mark and 19 bytes of record 3, leaving 2 whole
  // records. With "EOF mark missing", all 3 records are still whole. cut_short marks a header that
  // promises more records than the file holds; such a table reads but refuses appends.
  const std::vector<Case> cases = {
      {"header claims more than the file holds", 10, 0, 3, true},
      {"header claims 4 billion", 0xFFFFFFFF, 0, 3, true},
      {"last record cut in half (EOF mark gone too)", 3, 20, 2, true},
      {"EOF mark missing", 3, 1, 3, false},
      // Believed as it says: a record past the count is an unfinished append.
      {"header says 0", 0, 0, 0, false},
      {"header says fewer", 2, 0, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, good.substr(0, good.size() - c.cut));
    SetHeaderCount(path_, c.header_count);
    auto t = OpenOrDie(path_);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->RecordCount(), c.want);
    // The header keeps what the file says, even when RecordCount uses a smaller number.
    EXPECT_EQ(t->header().record_count, c.header_count);
    EXPECT_EQ(t->cut_short(), c.cut_short);
    // Every record counted as present must decode; ReadAll flags any failure.
    for (uint32_t r = 1; r <= c.want; ++r) ReadAll(*t, r);
    uint32_t recno = 0;
    if (c.cut_short) {
      const std::string before = ReadBytes(path_);
      // An append on a cut-short table fails, and the file stays byte for byte the same.
      EXPECT_FALSE(t->Append(rows_[0], &recno).ok());
      EXPECT_TRUE(ReadBytes(path_) == before);
      continue;
    }
    // The next append goes right after the records in use and makes the file whole again.
    KV_ASSERT_OK(t->Append(rows_[0], &recno));
    EXPECT_EQ(recno, c.want + 1);
    std::string now = ReadBytes(path_);
    // Appending never shrinks the file. With "header says 0", the new record 1 goes over old
    // record 1, so the size stays 397, the larger of 283 and 397. With the EOF mark missing, 396
    // bytes grow to 225 + 4 × 57 + 1 = 454.
    EXPECT_EQ(now.size(), std::max<uint64_t>(ExpectedSize(*t, c.want + 1), good.size() - c.cut));
    auto again = OpenOrDie(path_, OpenMode::kReadOnly);
    EXPECT_EQ(again->RecordCount(), c.want + 1);
    // Reopening shows the header count was rewritten to the new total.
    EXPECT_EQ(again->header().record_count, c.want + 1);
  }
}

TEST_F(TableTest, DamagedHeadersGiveCorruption) {
  {
    auto t = OpenOrDie(path_);
    Fill(t.get());
  }
  const std::string good = ReadBytes(path_);
  // Returns a copy of the good file with bytes overwritten from offset at. It replaces rather than
  // inserts, so the size stays the same.
  auto with = [&](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // End of the header for six fields: 32 + 192 + 1 = 225.
  const uint16_t hl = 32 + 32 * 6 + 1;
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Bytes 8 to 9 hold the header length and bytes 10 to 11 the record length, both little-endian.
  // The first field descriptor starts at 32, name first, with its length at byte 16. A record
  // length of 16 is under the 57 the fields need, and a header length of 32 leaves no room for
  // even one descriptor.
  const std::vector<Case> cases = {
      {"record length 0", with(10, std::string("\0\0", 2))},
      {"record length shorter than the fields", with(10, std::string("\x10\0", 2))},
      {"header length past the end", with(8, "\xFF\xFF")},
      {"header length shorter than one field", with(8, std::string("\x20\0", 2))},
      {"terminator missing", with(hl - 1, "X")},
      {"field length 0", with(32 + 16, std::string("\0", 1))},
      {"field name undecodable", with(32, "\x80\x80")},
      {"file shorter than a header", good.substr(0, 20)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.bytes);
    std::unique_ptr<Table> t;
    Status st = TryOpen(path_, OpenMode::kShared, &t);
    EXPECT_TRUE(st.IsCorruption()) << st.ToString();
    // A refused open leaves the output pointer empty.
    EXPECT_FALSE(t);
  }

  // Any single byte of the header set to 00 or FF: a clean status, or a table whose records
  // all read without a crash.
  int opened = 0, refused = 0;
  // 225 offsets times two values give 450 opens of a damaged file, each through TryOpen so no lock
  // retries slow the loop.
  for (size_t at = 0; at < hl; ++at) {
    for (char v : {'\0', '\xFF'}) {
      WriteBytes(path_, with(at, std::string(1, v)));
      std::unique_ptr<Table> t;
      Status st = TryOpen(path_, OpenMode::kReadOnly, &t);
      if (!st.ok()) {
        ++refused;
        EXPECT_TRUE(st.IsCorruption() || st.IsNotSupported()) << at << ": " << st.ToString();
        continue;
      }
      ++opened;
      // The file holds only three records, so no damaged count may make more of them readable.
      ASSERT_LE(t->RecordCount(), 3u);
      for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
        Record rec;
        KV_ASSERT_OK(t->Read(r, &rec));
        // Only the absence of a crash is checked here; the statuses of Get and KeyOrder are not.
        for (size_t f = 0; f < t->fields().size(); ++f) rec.Get(static_cast<int>(f));
      }
      std::vector<uint32_t> order;
      t->KeyOrder(0, &order);
    }
  }
  // Both outcomes must happen at least once, so the loop really exercised both paths.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// A header length that puts the records elsewhere than where they are is refused as damaged,
// however large the file; a header longer than its fields need, as some programs write it
// (room after the field list), opens with its records where it says.
TEST_F(TableTest, HeaderLengthMustLeadToTheRecords) {
  {
    auto t = OpenOrDie(path_);
    KV_ASSERT_OK(t->BeginBatch());
    // 1,500 records of 57 bytes make 225 + 85,500 + 1 = 85,726 bytes. A header length as large as
    // 0xFFFF therefore still lies inside the file, so size alone cannot reject it.
    for (int i = 0; i < 500; ++i) Fill(t.get());  // 1,500 records: past 64 KB
    KV_ASSERT_OK(t->CommitBatch());
  }
  const std::string good = ReadBytes(path_);
  const uint16_t fields_end = 32 + 32 * 6 + 1;
  // Inserts room zero bytes after the terminator and writes the header length little-endian into
  // bytes 8 and 9. The length then matches the records only when it equals fields_end + room.
  auto with_length = [&](uint16_t length, size_t room) {
    std::string b = good;
    b.insert(fields_end, std::string(room, '\0'));
    b[8] = static_cast<char>(length & 0xFF);
    b[9] = static_cast<char>(length >> 8);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool damaged;
  };
  // fields_end + 5 with nothing inserted points five bytes into record 1, so it is damaged.
  // fields_end + 263 with 263 bytes inserted, or + 1 with 1, lands exactly on the records.
  const std::vector<Case> cases = {
      {"length FFFF", with_length(0xFFFF, 0), true},
      {"length five bytes past the field list", with_length(fields_end + 5, 0), true},
      {"room of 263 bytes after the field list", with_length(fields_end + 263, 263), false},
      {"room of one byte after the field list", with_length(fields_end + 1, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the premise that the file is longer than 0xFFFF bytes.
    ASSERT_GT(c.bytes.size(), 0xFFFFu);
    WriteBytes(path_, c.bytes);
    // The read-only and shared opens must reach the same verdict.
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kShared}) {
      std::unique_ptr<Table> t;
      Status st = TryOpen(path_, mode, &t);
      if (c.damaged) {
        EXPECT_TRUE(st.IsCorruption()) << st.ToString();
        // The refusal must carry this specific message text.
        EXPECT_NE(st.message().find("見出しが壊れています"), std::string::npos) << st.message();
        EXPECT_FALSE(t);
        continue;
      }
      KV_ASSERT_OK(st);
      EXPECT_FALSE(t->cut_short());
      EXPECT_EQ(t->RecordCount(), 1500u);
      EXPECT_EQ(ReadAll(*t, 1), rows_[0]);
      // 1,500 = 3 × 500, so record 1 is rows_[0] and the last record is rows_[2].
      EXPECT_EQ(ReadAll(*t, 1500), rows_[2]);
    }
  }
}

// A text with a byte CP932 cannot decode reads with the byte kept, and goes back as it came
// when another field of the record is written.
TEST_F(TableTest, UndecodableTextIsReadAndKept) {
  {
    auto t = OpenOrDie(path_);
    Fill(t.get());
  }
  std::string b = ReadBytes(path_);
  // Record 2 starts at 225 + 57 = 282. Skipping its deletion flag gives 283, the first byte of
  // field 0.
  const size_t at = 32 + 32 * 6 + 1 + 57 + 1;  // record 2, field 名前
  b[at] = '\x80';
  WriteBytes(path_, b);
  auto t = OpenOrDie(path_, OpenMode::kReadOnly);
  Record rec;
  KV_ASSERT_OK(t->Read(2, &rec));
  Value v;
  KV_ASSERT_OK(rec.Get(0, &v));
  ASSERT_EQ(v.kind(), Value::Kind::kText);
  EXPECT_TRUE(text::HasKeptBytes(v.text()));
  // The shown text puts a visible marker in place of the kept byte, while the value itself still
  // carries that byte.
  EXPECT_NE(text::ShownText(v.text()).find("〓"), std::string::npos);
  const std::string stored(rec.Raw(0));
  t.reset();
  auto w = OpenOrDie(path_);
  // Writing the same value back together with another field must reproduce the undecodable byte
  // exactly, not the marker.
  KV_ASSERT_OK(w->Update(2, {{0, v}, {1, Value::Integer(77)}}));
  KV_ASSERT_OK(w->Read(2, &rec));
  EXPECT_EQ(rec.Raw(0), stored);
  EXPECT_EQ(rec.Get(1), Value::Integer(77));
}

TEST_F(TableTest, OtherHandlesSeeAppendsAndEdits) {
  auto writer = OpenOrDie(path_);
  auto reader = OpenOrDie(path_, OpenMode::kReadOnly);
  Fill(writer.get());
  // The reader's count stays fixed until Refresh, even though the writer's appends are already in
  // the file.
  EXPECT_EQ(reader->RecordCount(), 0u) << "until it looks again";
  KV_ASSERT_OK(reader->Refresh());
  EXPECT_EQ(reader->RecordCount(), 3u);
  KV_ASSERT_OK(writer->Update(3, {{0, Value::Text("新しい題")}}));
  // Existing records are read from the file's current bytes without a Refresh.
  EXPECT_EQ(ReadAll(*reader, 3)[0], Value::Text("新しい題")) << "Read shows current bytes";
  // Many appends: the reader's mapping has to grow past its first size.
  std::vector<Value> big = rows_[0];
  // 30,000 more records of 57 bytes add about 1.7 MB.
  for (int i = 0; i < 30000; ++i) KV_ASSERT_OK(writer->Append(big));
  KV_ASSERT_OK(reader->Refresh());
  EXPECT_EQ(reader->RecordCount(), 30003u);
  // The last record must read the same through both handles.
  EXPECT_EQ(ReadAll(*reader, 30003), ReadAll(*writer, 30003));
}

// RawRecord serves a record from the file's mapping or from a copy read on its own, by the
// order of the reads; every view must hold its record until the next non-const call, however
// many come between, and every read must show another handle's last write. The records are
// large, so that a scattered order uses up the copies and goes on through the mapping.
TEST_F(TableTest, RawRecordViewsLastUntilTheNextChange) {
  std::filesystem::path p = dir_ / "wide.dbf";
  std::vector<FieldDef> fields = {F("NO", 'N', 6)};
  // Each record is 1 + 6 + 32 × 250 = 8,007 bytes, so 1,000 records make about 8 MB.
  for (int i = 0; i < 32; ++i) fields.push_back(F(("T" + std::to_string(i)).c_str(), 'C', 250));
  KV_ASSERT_OK(Table::Create(p, fields));
  constexpr uint32_t kCount = 1000;
  // Each text names its record and round, for example "r390-0", so a stale or misplaced view shows
  // up in the comparison.
  auto text_of = [](uint32_t recno, int round) {
    return "r" + std::to_string(recno) + "-" + std::to_string(round);
  };
  auto writer = OpenOrDie(p);
  for (uint32_t r = 1; r <= kCount; ++r) {
    std::vector<Value> v(fields.size(), Value::Text(text_of(r, 0)));
    v[0] = Value::Integer(r);
    KV_ASSERT_OK(writer->Append(v));
  }
  std::vector<uint32_t> forward, scattered, twice, mixed;
  for (uint32_t i = 0; i < kCount; ++i) {
    forward.push_back(i + 1);
    // 389 and 1,000 share no factor, so i × 389 mod 1,000 visits every residue once. The order
    // starts 1, 390, 779, 168.
    scattered.push_back(i * 389 % kCount + 1);
    twice.push_back(i * 389 % kCount + 1);
    twice.push_back(i * 389 % kCount + 1);
    // Odd i gives i + 1 and even i gives 1000 − i, so the order starts 1000, 2, 998, 4.
    mixed.push_back(i % 2 ? i + 1 : kCount - i);
  }
  std::vector<uint32_t> backward(forward.rbegin(), forward.rend());
  const struct {
    const char* name;
    const std::vector<uint32_t>& order;
  } cases[] = {{"forward", forward},
               {"backward", backward},
               {"scattered", scattered},
               {"each twice", twice},
               {"from both ends", mixed}};
  // round is shared by all cases. Each pass reads the texts of the current round, then the writer
  // moves every record on to the next round, so case c, pass p expects round 2c + p.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh read-only handle, so every order starts with no earlier reads behind
    // it.
    auto reader = OpenOrDie(p, OpenMode::kReadOnly);
    // Twice: fresh, then after another handle rewrote every record and the reader looked again.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      std::vector<std::string_view> views;
      // All views are taken first and checked only afterwards, so the early views must survive
      // every later RawRecord call.
      for (uint32_t r : c.order) views.push_back(reader->RawRecord(r));
      for (size_t i = 0; i < views.size(); ++i) {
        const uint32_t r = c.order[i];
        Value no, last;
        // Offset 1 skips the deletion flag, and field 0 is the 6-wide number. The last text field
        // starts at 1 + 6 + 31 × 250 = 7,757.
        KV_ASSERT_OK(Table::DecodeField(fields[0], views[i].substr(1, 6), &no));
        KV_ASSERT_OK(Table::DecodeField(fields[32], views[i].substr(1 + 6 + 31 * 250, 250), &last));
        ASSERT_EQ(no.AsDouble(), r) << "read " << i;
        ASSERT_EQ(last.ToString(), text_of(r, round));
      }
      // Read must agree with the views for the first, middle and last record of the order.
      for (uint32_t r : {c.order.front(), c.order[c.order.size() / 2], c.order.back()}) {
        Record rec;
        KV_ASSERT_OK(reader->Read(r, &rec));
        EXPECT_EQ(rec.Get(32).ToString(), text_of(r, round));
      }
      ++round;
      for (uint32_t r = 1; r <= kCount; ++r) {
        KV_ASSERT_OK(writer->Update(r, {{32, Value::Text(text_of(r, round))}}));
      }
      // After Refresh, the next pass must see the writer's new round in every record.
      KV_ASSERT_OK(reader->Refresh());
    }
  }
}

TEST_F(TableTest, KeyAccess) {
  std::filesystem::path p = dir_ / "keys.dbf";
  // Four fields: 10-wide text, a 10-digit number, a date and N(8,2). The numbers on the appends
  // below are the record numbers.
  KV_ASSERT_OK(Table::Create(
      p, {F("題", 'C', 10), F("番号", 'N', 10), F("日付", 'D', 8), F("値", 'N', 8, 2)}));
  auto t = OpenOrDie(p);
  auto add = [&](const char* text, Value num, Value date, Value real) {
    KV_ASSERT_OK(t->Append({Value::Text(text), num, date, real}));
  };
  const auto D = [](int y, int m, int d) { return Value::FromDate(Date{y, m, d}); };
  add("あ", Value::Integer(30), D(2024, 4, 1), Value::Real(0.1));        // 1
  add("A", Value::Integer(-5), Value::Null(), Value::Real(2));           // 2
  add("ｱ", Value::Null(), D(1999, 12, 31), Value::Null());               // 3
  add("①", Value::Integer(30), D(2024, 4, 1), Value::Real(-1));          // 4
  add("", Value::Integer(1234567890), D(2000, 1, 1), Value::Real(0.1));  // 5
  add("A", Value::Integer(7), D(2024, 3, 31), Value::Real(10));          // 6
  std::vector<uint32_t> r;

  struct OrderCase {
    int field;
    std::vector<uint32_t> want;
  };
  // CP932 bytes: "" < A (41) < あ (82A0) < ① (8740) < ｱ (B1); null keys first; equal keys in
  // record order.
  for (const auto& c : std::vector<OrderCase>{{0, {5, 2, 6, 1, 4, 3}},
                                              {1, {3, 2, 6, 1, 4, 5}},
                                              {2, {2, 3, 5, 6, 1, 4}},
                                              {3, {3, 4, 1, 5, 2, 6}}}) {
    SCOPED_TRACE(c.field);
    // Worked for field 1: null (3), −5 (2), 7 (6), 30 (1, then 4), 1234567890 (5). For field 3:
    // null (3), −1 (4), 0.1 (1, then 5), 2 (2), 10 (6).
    KV_ASSERT_OK(t->KeyOrder(c.field, &r));
    EXPECT_EQ(r, c.want);
  }

  struct SeekCase {
    const char* what;
    int field;
    Value key;
    std::vector<uint32_t> want;
  };
  for (const auto& c : std::vector<SeekCase>{
           {"text", 0, Value::Text("A"), {2, 6}},
           {"trailing blanks do not count", 0, Value::Text("A   "), {2, 6}},
           {"blank text", 0, Value::Text(""), {5}},
           {"no such text", 0, Value::Text("B"), {}},
           {"text CP932 lacks", 0, Value::Text("\xF0\x9F\x98\x80"), {}},
           {"number", 1, Value::Integer(30), {1, 4}},
           {"number as real", 1, Value::Real(30.0), {1, 4}},
           {"null number", 1, Value::Null(), {3}},
           {"date", 2, D(2024, 4, 1), {1, 4}},
           {"decimal", 3, Value::Real(0.1), {1, 5}},
       }) {
    SCOPED_TRACE(c.what);
    // Trailing blanks do not count in text keys, and a Real of 30.0 matches the integer key 30.
    // Null finds the null record. Text that CP932 cannot encode finds nothing instead of failing.
    KV_ASSERT_OK(t->Seek(c.field, c.key, &r));
    EXPECT_EQ(r, c.want);
  }
  // A key of the wrong kind for the field, or a field index past the last, is refused as
  // InvalidArgument.
  EXPECT_TRUE(t->Seek(1, Value::Text("30"), &r).IsInvalidArgument());
  EXPECT_TRUE(t->Seek(9, Value::Integer(1), &r).IsInvalidArgument());

  // Both bounds are inclusive: 2000-01-01 takes in record 5 and 2024-03-31 takes in record 6. The
  // two 2024-04-01 records stay out.
  KV_ASSERT_OK(t->SeekRange(2, D(2000, 1, 1), D(2024, 3, 31), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{5, 6}));
  // A null upper bound leaves the range open at the top: 7, 30, 30, 1234567890.
  KV_ASSERT_OK(t->SeekRange(1, Value::Integer(0), Value::Null(), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{6, 1, 4, 5}));
  // A null lower bound starts at the null keys, which sort first, so record 3 is included.
  KV_ASSERT_OK(t->SeekRange(1, Value::Null(), Value::Integer(7), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{3, 2, 6}));
  // A lower bound above the upper bound gives an empty result, not an error.
  KV_ASSERT_OK(t->SeekRange(1, Value::Integer(8), Value::Integer(7), &r));
  EXPECT_TRUE(r.empty());

  // Our own writes keep the index true.
  KV_ASSERT_OK(t->Update(1, {{1, Value::Integer(8)}}));
  KV_ASSERT_OK(t->Delete(4));
  uint32_t added;
  KV_ASSERT_OK(
      t->Append({Value::Text("Z"), Value::Integer(30), Value::Null(), Value::Null()}, &added));
  KV_ASSERT_OK(t->Seek(1, Value::Integer(30), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{added}));
  KV_ASSERT_OK(t->Seek(1, Value::Integer(8), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{1}));
  KV_ASSERT_OK(t->Recall(4));
  KV_ASSERT_OK(t->Seek(1, Value::Integer(30), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{4, added}));

  // Another program's edit and append are seen. The edit does not change the file's size:
  // it is noticed by the modification time, whose clock ticks every few milliseconds.
  auto other = OpenOrDie(p);
  // A 20 ms sleep, so the other handle's write gets a modification time different from the one t
  // last saw.
  usleep(20000);
  // Record 2 changes from −5 to 30 through another handle, and t's next Seek must notice without a
  // Refresh.
  KV_ASSERT_OK(other->Update(2, {{1, Value::Integer(30)}}));
  KV_ASSERT_OK(t->Seek(1, Value::Integer(30), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{2, 4, added}));
  // The other handle's append becomes added + 1, and t's next Seek finds it.
  KV_ASSERT_OK(other->Append({Value::Text("Y"), Value::Integer(30), Value::Null(), Value::Null()}));
  KV_ASSERT_OK(t->Seek(1, Value::Integer(30), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{2, 4, added, added + 1}));
}

TEST_F(TableTest, LocksHeldByThisObjectAreRemembered) {
  // t retries a lock up to 10 times, while other gets 0 retries, so any conflict on other's side
  // shows up at once as Locked.
  auto t = OpenOrDie(path_, OpenMode::kShared, /*retries=*/10);
  Fill(t.get());
  auto other = OpenOrDie(path_, OpenMode::kShared, /*retries=*/0);

  KV_ASSERT_OK(t->LockRecord(2));
  KV_ASSERT_OK(t->Update(2, {{0, Value::Text("編集中")}}));
  // An Update on a record the caller has locked keeps that lock afterwards.
  EXPECT_TRUE(other->LockRecord(2).IsLocked()) << "the update kept the caller's lock";
  EXPECT_TRUE(other->Update(2, {{0, Value::Text("横取り")}}).IsLocked());
  // Other records stay writable while record 2 is locked.
  KV_EXPECT_OK(other->Update(3, {{0, Value::Text("別の本")}}));
  KV_ASSERT_OK(t->UnlockRecord(2));
  KV_EXPECT_OK(other->LockRecord(2));
  // Once other holds record 2, t's update is refused in turn.
  EXPECT_TRUE(t->Update(2, {{0, Value::Text("x")}}).IsLocked());
  KV_ASSERT_OK(other->UnlockRecord(2));

  // A table lock keeps other writers out; a record lock and unlock inside it does not
  // make a hole in it.
  KV_ASSERT_OK(t->LockTable());
  KV_ASSERT_OK(t->LockRecord(1));
  KV_ASSERT_OK(t->UnlockRecord(1));
  // t's table lock blocks the other handle's append and update, even after t locked and unlocked
  // record 1 inside it.
  EXPECT_TRUE(other->Append(rows_[0]).IsLocked());
  EXPECT_TRUE(other->Update(1, {{0, Value::Text("x")}}).IsLocked());
  KV_EXPECT_OK(t->Append(rows_[0]));
  KV_ASSERT_OK(t->UnlockTable());
  KV_EXPECT_OK(other->Append(rows_[0]));
  // Three filled records plus t's append plus other's append make 5, and other's count includes
  // its own append.
  EXPECT_EQ(other->RecordCount(), 5u);
}

TEST_F(TableTest, ExclusiveAndSharedExcludeEachOther) {
  std::unique_ptr<Table> a, b, c;
  KV_ASSERT_OK(TryOpen(path_, OpenMode::kShared, &a));
  // A shared writer blocks an exclusive open; it succeeds once that handle is gone.
  EXPECT_TRUE(TryOpen(path_, OpenMode::kExclusive, &b).IsLocked()) << "a shared writer has it open";
  a.reset();
  KV_ASSERT_OK(TryOpen(path_, OpenMode::kExclusive, &b));
  // An exclusive holder blocks both shared and exclusive opens, but not a read-only one.
  EXPECT_TRUE(TryOpen(path_, OpenMode::kShared, &c).IsLocked());
  EXPECT_TRUE(TryOpen(path_, OpenMode::kExclusive, &c).IsLocked());
  KV_ASSERT_OK(TryOpen(path_, OpenMode::kReadOnly, &c));  // readers take no locks
  c.reset();
  // Record locks of the exclusive holder come and go inside its whole-file lock.
  Fill(b.get());
  KV_ASSERT_OK(b->LockRecord(1));
  KV_ASSERT_OK(b->UnlockRecord(1));
  KV_ASSERT_OK(b->LockTable());
  KV_ASSERT_OK(b->UnlockTable());
  // After the record-lock and table-lock cycle, the whole-file lock still keeps shared writers out
  // until b is destroyed.
  EXPECT_TRUE(TryOpen(path_, OpenMode::kShared, &c).IsLocked());
  b.reset();
  KV_ASSERT_OK(TryOpen(path_, OpenMode::kShared, &c));
}

TEST_F(TableTest, PackRemovesDeletedRecords) {
  {
    auto t = OpenOrDie(path_);
    // Two fills make records 1 to 6 hold rows_[0], [1], [2], [0], [1], [2]. Records 1 and 5 are
    // then deleted.
    Fill(t.get());
    Fill(t.get());
    KV_ASSERT_OK(t->Delete(1));
    KV_ASSERT_OK(t->Delete(5));
    // Pack is refused on a shared handle.
    EXPECT_TRUE(t->Pack().IsInvalidArgument()) << "needs exclusive use";
  }
  auto reader = OpenOrDie(path_, OpenMode::kReadOnly);
  // The read-only reader opened just before does not block the exclusive open.
  auto t = OpenOrDie(path_, OpenMode::kExclusive);
  KV_ASSERT_OK(t->Pack());
  ASSERT_EQ(t->RecordCount(), 4u);
  // Records 2, 3, 4, 6 of before, in order.
  const std::vector<int> kept = {1, 2, 0, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    std::vector<Value> want = rows_[kept[i]];
    if (want[3].kind() == Value::Kind::kInteger) want[3] = Value::Real(want[3].AsDouble());
    EXPECT_EQ(ReadAll(*t, i + 1), want) << i;
  }
  // Pack leaves no gap: 225 + 4 × 57 + 1 = 454 bytes.
  EXPECT_EQ(ReadBytes(path_).size(), ExpectedSize(*t, 4));
  EXPECT_EQ(t->header().record_count, 4u);
  // The object goes on with the new file, still exclusively.
  KV_ASSERT_OK(t->Append(rows_[0]));
  std::unique_ptr<Table> c;
  // After Pack, the handle still holds the file exclusively, so a shared open is refused.
  EXPECT_TRUE(TryOpen(path_, OpenMode::kShared, &c).IsLocked());
  // A reader of the old file follows the name on its next look.
  KV_ASSERT_OK(reader->Refresh());
  // The reader's Refresh picks up the 4 packed records plus the one appended since.
  EXPECT_EQ(reader->RecordCount(), 5u);
  // Nothing beside the table but the engine's journal area, and nothing left in that.
  EXPECT_TRUE(testutil::OtherFiles(dir_.path(), {"本.dbf", ".kiravel-journal"}).empty());
  if (std::filesystem::exists(dir_.path() / ".kiravel-journal")) {
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / ".kiravel-journal"));
  }
}

TEST_F(TableTest, FailedPackLeavesTheOriginal) {
  {
    auto t = OpenOrDie(path_);
    // 600 records give 225 + 600 × 57 + 1 = 34,426 bytes, so the limit below is 17,213 bytes.
    for (int i = 0; i < 200; ++i) Fill(t.get());
    KV_ASSERT_OK(t->Delete(1));
  }
  const std::string before = ReadBytes(path_);
  // No room to write the new file: a file-size limit stops it half-way (as root too, unlike
  // a read-only folder). In a child, so that the limit stays there.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {before.size() / 2, before.size() / 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::unique_ptr<Table> t;
    // Each failing step exits with its own code, 10 to 13, so the parent's check shows which step
    // broke. _exit skips the test framework's exit handlers in the forked copy.
    if (!TryOpen(path_, OpenMode::kExclusive, &t).ok()) _exit(10);
    Status st = t->Pack();
    if (st.ok()) _exit(11);
    if (!st.IsIOError()) _exit(12);
    if (t->RecordCount() != 600) _exit(13);  // still the old file
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The original file is byte for byte intact, and no partial new file remains beside it.
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_TRUE(testutil::OtherFiles(dir_.path(), {"本.dbf"}).empty());

  // root ignores directory permissions, so the read-only folder check runs only for other users.
  if (geteuid() != 0) {
    // A folder we may not write to: the temporary file cannot even be made.
    chmod(dir_.path().c_str(), 0555);
    auto t = OpenOrDie(path_, OpenMode::kExclusive);
    Status st = t->Pack();
    // Permissions are restored before the checks, so the temporary directory can still be cleaned
    // up.
    chmod(dir_.path().c_str(), 0755);
    EXPECT_TRUE(st.IsIOError()) << st.ToString();
    EXPECT_EQ(ReadBytes(path_), before);
  }
}

TEST_F(TableTest, CopyTakesStructureAndLiveRecords) {
  {
    auto t = OpenOrDie(path_);
    Fill(t.get());
    KV_ASSERT_OK(t->Delete(2));
  }
  std::filesystem::path to = dir_ / "写し.dbf";
  KV_ASSERT_OK(Table::Copy(path_, to));
  auto src = OpenOrDie(path_, OpenMode::kReadOnly);
  auto copy = OpenOrDie(to, OpenMode::kReadOnly);
  ASSERT_EQ(copy->RecordCount(), 2u);
  EXPECT_EQ(copy->fields().size(), src->fields().size());
  EXPECT_EQ(ReadAll(*copy, 1), ReadAll(*src, 1));
  // Deleted record 2 is dropped, so the copy's record 2 is the source's record 3.
  EXPECT_EQ(ReadAll(*copy, 2), ReadAll(*src, 3));
  EXPECT_EQ(ReadBytes(to).size(), ExpectedSize(*copy, 2));

  // An existing target is refused without overwrite. Copying a file onto itself is refused even
  // with overwrite, and a missing source gives NotFound.
  EXPECT_TRUE(Table::Copy(path_, to).IsInvalidArgument()) << "exists";
  CreateOptions overwrite;
  overwrite.overwrite = true;
  KV_EXPECT_OK(Table::Copy(path_, to, overwrite));
  EXPECT_TRUE(Table::Copy(path_, path_, overwrite).IsInvalidArgument());
  EXPECT_TRUE(Table::Copy(dir_ / "なし.dbf", dir_ / "x.dbf").IsNotFound());

  std::filesystem::path memo = test::FixturesDir() / "dbase" / "bde" / "BDE_TEST_4_512.dbf";
  // This fixture has a memo field, so Copy refuses it and leaves no target behind.
  EXPECT_TRUE(Table::Copy(memo, dir_ / "memo.dbf").IsNotSupported());
  EXPECT_TRUE(testutil::OtherFiles(dir_.path(), {"本.dbf", "写し.dbf"}).empty());
}

// --- tables other programs wrote -----------------------------------------------------

TEST(RealFiles, BdeTableWithMemo) {
  // The fixture with a memo field opens read-only. Its memo field reads back as the characters
  // stored in the record, leading blanks kept and empty when blank.
  auto t =
      OpenOrDie(test::FixturesDir() / "dbase" / "bde" / "BDE_TEST_4_512.dbf", OpenMode::kReadOnly);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header().version, 0x8B);
  EXPECT_EQ(t->header().language_driver, 0x22);
  EXPECT_EQ(t->header().updated, (Date{2016, 4, 24}));
  ASSERT_EQ(t->RecordCount(), 4u);
  ASSERT_EQ(t->fields().size(), 7u);
  EXPECT_EQ(t->fields()[6].type, 'M');
  const auto D = [](int y, int m, int d) { return Value::FromDate(Date{y, m, d}); };
  EXPECT_EQ(ReadAll(*t, 1),
            (std::vector<Value>{Value::Text("AAA"), D(2015, 1, 1), Value::Logical(true),
                                Value::Integer(111), Value::Integer(1111), Value::Real(11111.11),
                                Value::Text("         1")}));
  EXPECT_EQ(ReadAll(*t, 4),
            (std::vector<Value>{Value::Text("DDD"), D(2015, 4, 24), Value::Logical(false),
                                Value::Integer(444), Value::Integer(4444), Value::Real(44444.44),
                                Value::Text("")}));
  std::vector<uint32_t> r;
  // Field 5 holds the decimal values; only records 2 and 3 fall between 20000 and 40000.
  KV_ASSERT_OK(t->SeekRange(5, Value::Real(20000), Value::Real(40000), &r));
  EXPECT_EQ(r, (std::vector<uint32_t>{2, 3}));
}

TEST(RealFiles, DbaseIvTablesWithProductionIndexFlags) {
  const std::filesystem::path dir = test::FixturesDir() / "dbase" / "mdx-real";
  // A snapshot of the index file, compared at the end to show that opening and reading these
  // tables never writes to it.
  const std::string mdx_before = ReadBytes(dir / "BAUSTEIN.MDX");
  {
    auto t = OpenOrDie(dir / "BAUSTEIN.DBF", OpenMode::kReadOnly);
    ASSERT_TRUE(t);
    // The header flags a production index and field 0 is marked indexed, yet the table opens
    // read-only like any other.
    EXPECT_TRUE(t->header().production_index);
    EXPECT_EQ(t->header().language_driver, 0);
    ASSERT_EQ(t->RecordCount(), 10u);
    EXPECT_TRUE(t->fields()[0].indexed);
    EXPECT_FALSE(t->fields()[1].indexed);
    Record rec;
    KV_ASSERT_OK(t->Read(3, &rec));
    EXPECT_EQ(rec.Get(0), Value::Integer(3));
    EXPECT_EQ(rec.Get(1), Value::Text("00010"));
    EXPECT_EQ(rec.Get(2), Value::Text("00013"));
    EXPECT_EQ(rec.Get(6), Value::Text("         3"));
    // ATTRIBS holds binary bytes in a character field; 8F 03 is no CP932 character, and
    // is kept as it is.
    Value v;
    KV_ASSERT_OK(rec.Get(3, &v));
    std::string back;
    ASSERT_TRUE(text::EncodeCp932(v.text(), &back));
    // Encoding the decoded text back must give exactly the stored bytes minus trailing blanks, so
    // the non-CP932 pair survives the round trip.
    EXPECT_EQ(back, TrimRightBlanks(rec.Raw(3)));
    std::vector<uint32_t> r;
    KV_ASSERT_OK(t->KeyOrder(0, &r));
    // For this file, key order on field 0 equals record order.
    EXPECT_EQ(r, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  {
    auto t = OpenOrDie(dir / "symlist" / "SYMLIST.DBF", OpenMode::kReadOnly);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->header().version, 0x03);
    ASSERT_EQ(t->RecordCount(), 9u);
    ASSERT_EQ(t->fields().size(), 22u);
    const std::vector<Value> first = ReadAll(*t, 1);
    EXPECT_EQ(first[0], Value::Integer(1));
    EXPECT_EQ(first[1], Value::Integer(15940));
    EXPECT_EQ(first[3], Value::Integer(1505500673));
    EXPECT_EQ(first[5], Value::Text("MultiDimensional Arrays"));
    EXPECT_EQ(first[11], Value::Integer(-1));
    EXPECT_EQ(first[19], Value::Text("")) << "a NUL-filled character field";
    EXPECT_EQ(ReadAll(*t, 9)[0], Value::Integer(9));
    int skz = t->FieldIndex("_skz");
    std::vector<uint32_t> r;
    // The key is spelled exactly as the file stores it.
    KV_ASSERT_OK(t->Seek(skz, Value::Text("Complex Initlal Values"), &r));
    EXPECT_EQ(r, (std::vector<uint32_t>{2}));
  }
  {
    auto t = OpenOrDie(dir / "CHANGELOG.DBF", OpenMode::kReadOnly);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->RecordCount(), 3u);
    // A comma-separated number in a character field stays text.
    EXPECT_EQ(ReadAll(*t, 3)[1], Value::Text("42601,6927083333360707"));
    EXPECT_EQ(ReadAll(*t, 3)[4], Value::Integer(13));
  }
  {
    auto t = OpenOrDie(dir / "SIPROM.DBF", OpenMode::kReadOnly);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->RecordCount(), 2u);
    Record rec;
    KV_ASSERT_OK(t->Read(2, &rec));
    EXPECT_EQ(rec.Get(0), Value::Integer(18878806));
    EXPECT_EQ(rec.Get(6), Value::Integer(65536));
    EXPECT_EQ(rec.Get(9), Value::Text("         2"));
  }
  EXPECT_EQ(ReadBytes(dir / "BAUSTEIN.MDX"), mdx_before);
}

TEST(Template, TmodelHasTheZoshoLayout) {
  // The template in the binary directory must have no records and match tables::ZoshoFields field
  // by field in name, type, length, decimals and indexed flag.
  const std::filesystem::path p = test::BinDir() / "Tmodel.dbf";
  ASSERT_TRUE(std::filesystem::exists(p)) << p;
  auto t = OpenOrDie(p, OpenMode::kReadOnly);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecordCount(), 0u);
  EXPECT_EQ(t->header().language_driver, 0x13);
  const std::vector<FieldDef> want = tables::ZoshoFields();
  ASSERT_EQ(t->fields().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(t->fields()[i].name, want[i].name);
    EXPECT_EQ(t->fields()[i].type, want[i].type);
    EXPECT_EQ(t->fields()[i].length, want[i].length);
    EXPECT_EQ(t->fields()[i].decimals, want[i].decimals);
    EXPECT_EQ(t->fields()[i].indexed, want[i].indexed);
  }
}

}  // namespace
}  // namespace kv::dbase
