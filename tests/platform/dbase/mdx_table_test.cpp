// Tables with a production index: the engine keeps the .MDX true and searches through it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "dbase_test_util.h"
#include "mdx_test_util.h"
#include "platform/dbase/bcd.h"
#include "platform/dbase/format.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

// Evaluates expr once and, on failure, prints its source text with the status; being an ASSERT it
// returns from the enclosing function, so that function must return void.
#define ASSERT_OK(expr)                                       \
  do {                                                        \
    ::kv::Status _st = (expr);                                \
    ASSERT_TRUE(_st.ok()) << #expr << ": " << _st.ToString(); \
  } while (0)
// The same check, non-fatal: the test goes on after a failed status.
#define EXPECT_OK(expr)                                       \
  do {                                                        \
    ::kv::Status _st = (expr);                                \
    EXPECT_TRUE(_st.ok()) << #expr << ": " << _st.ToString(); \
  } while (0)

// Builds a field with no offset set; indexed asks Create for a tag on it, and unique makes that
// tag refuse duplicate keys.
FieldDef F(const char* name, char type, int length, int decimals = 0, bool indexed = false,
           bool unique = false) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  f.indexed = indexed;
  f.unique = unique;
  return f;
}

using testutil::OpenTable;

// Only the status of CheckIndex is judged; the report is dropped and when labels the failure.
void ExpectIndexTrue(Table* t, const std::string& when) {
  MdxCheckReport report;
  Status s = t->CheckIndex(&report);
  EXPECT_TRUE(s.ok()) << when << ": " << s.ToString();
}

// A row of the book layout with only the title and, when number is non-negative, the registration
// number set; Book(-1) is a book without a number, whose key in the tag is blank.
std::vector<Value> Book(int64_t number, const std::string& title = "本") {
  std::vector<Value> v(tables::kZoshoFieldCount);
  if (number >= 0) v[tables::kTourokuBango] = Value::Integer(number);
  v[tables::kShomei] = Value::Text(title);
  return v;
}

TEST(MdxTable, CreateWritesTheIndexTheLayoutsDeclare) {
  test::TempDir dir;
  struct Case {
    const char* table;
    std::vector<FieldDef> fields;
    const char* tag;  // nullptr: no index
    bool unique;
  };
  // Three of the four layouts declare one tag, named after the field it covers; 貸出予約 declares
  // none.
  const Case cases[] = {
      {"図書", tables::ZoshoFields(), "登録番号", true},
      {"貸出返却", tables::KashidashiFields(), "利用者番号", false},
      {"利用者", tables::RiyoshaFields(), "利用者番号", false},
      {"貸出予約", tables::YoyakuFields(), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::filesystem::path dbf = dir / (std::string(c.table) + ".dbf");
    std::filesystem::path mdx = dir / (std::string(c.table) + ".MDX");
    ASSERT_OK(Table::Create(dbf, c.fields));
    mdxtest::DbfData raw = mdxtest::ReadDbf(dbf);
    // The production-index flag in the header is 1 exactly when a tag is declared.
    EXPECT_EQ(raw.header[format::kProductionIndex], c.tag ? 1 : 0);
    std::string bytes = mdxtest::Slurp(dbf);
    for (size_t i = 0; i < c.fields.size(); ++i) {
      // Field descriptors follow the 32-byte header at 32 bytes each, so field 2's flag sits at
      // byte 96 + kFieldIndexed.
      EXPECT_EQ(bytes[32 + 32 * i + format::kFieldIndexed], c.fields[i].indexed ? 1 : 0) << i;
    }
    ASSERT_EQ(std::filesystem::exists(mdx), c.tag != nullptr);
    auto t = OpenTable(dbf);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->has_index(), c.tag != nullptr);
    // Without a tag there is nothing left to check beyond the absent file and has_index.
    if (!c.tag) continue;
    std::unique_ptr<MdxFile> m;
    MdxOpenOptions o;
    o.read_only = true;
    ASSERT_OK(MdxFile::Open(mdx, o, &m));
    ASSERT_EQ(m->tag_count(), 1);
    EXPECT_EQ(m->tag(0).name, c.tag);
    EXPECT_EQ(m->tag(0).expression, c.tag);
    EXPECT_EQ(m->tag(0).key_type, 'N');
    EXPECT_EQ(m->tag(0).unique, c.unique);
    EXPECT_EQ(m->tag(0).filter, ".NOT. DELETED()");
    // The tag's uniqueness must also show in the opened table's field definition.
    int f = t->FieldIndex(c.tag);
    EXPECT_EQ(t->fields()[f].unique, c.unique);
    ExpectIndexTrue(t.get(), "new");
  }
  // Fields that cannot carry a tag are refused before anything is written.
  struct Bad {
    const char* what;
    std::vector<FieldDef> fields;
  };
  const Bad bad[] = {
      {"logical", {F("A", 'L', 1, 0, true)}},
      {"text over 100 bytes", {F("A", 'C', 101, 0, true)}},
  };
  // Create must refuse before writing, so neither file of the bad table exists afterwards.
  for (const Bad& b : bad) {
    Status s = Table::Create(dir / "bad.dbf", b.fields);
    EXPECT_TRUE(s.IsInvalidArgument()) << b.what << ": " << s.ToString();
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.dbf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.MDX"));
  }
  // A table made without an index, or copied, does not pick up an index file left there.
  CreateOptions over;
  over.overwrite = true;
  // 図書.MDX exists from the loop above; overwriting 図書.dbf with a layout that declares no tag must
  // remove it.
  ASSERT_OK(Table::Create(dir / "図書.dbf", tables::YoyakuFields(), over));
  EXPECT_FALSE(std::filesystem::exists(dir / "図書.MDX"));
  // copy.dbf starts with its own index; after the copy from 貸出返却.dbf, whose layout has a tag,
  // copy.MDX must be gone.
  ASSERT_OK(Table::Create(dir / "copy.dbf", tables::ZoshoFields()));
  ASSERT_OK(Table::Copy(dir / "貸出返却.dbf", dir / "copy.dbf", over));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.MDX"));
}

TEST(MdxTable, ASecondBookWithTheSameNumberIsRefused) {
  test::TempDir dir;
  std::filesystem::path p = dir / "図書.dbf";
  ASSERT_OK(Table::Create(p, tables::ZoshoFields()));
  auto t = OpenTable(p);
  auto other = OpenTable(p);  // another program on the same table
  ASSERT_TRUE(t && other);
  ASSERT_OK(t->Append(Book(100)));
  ASSERT_OK(t->Append(Book(101)));
  const int no = tables::kTourokuBango;
  const int title = tables::kShomei;

  struct Case {
    const char* what;
    std::function<Status()> write;
  };
  const Case refused[] = {
      {"append", [&] { return t->Append(Book(100)); }},
      {"append by another program", [&] { return other->Append(Book(101)); }},
      {"edit to a number in use",
       [&] {
         // Record 2 holds 101, while 100 belongs to record 1.
         return t->Update(2, {{no, Value::Integer(100)}});
       }},
  };
  for (const Case& c : refused) {
    // Each refused write must leave the .dbf byte for byte as before, and its message must name
    // the field and the number (both 100 and 101 start with "10").
    std::string before = mdxtest::Slurp(p);
    Status s = c.write();
    EXPECT_TRUE(s.IsInvalidArgument()) << c.what << ": " << s.ToString();
    EXPECT_NE(s.message().find("「登録番号」が 10"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("既にあります"), std::string::npos) << s.message();
    EXPECT_EQ(mdxtest::Slurp(p), before) << c.what;
  }
  // Edits that keep the number, and free numbers, go through.
  ASSERT_OK(t->Update(2, {{title, Value::Text("別の本")}, {no, Value::Integer(101)}}));
  // Moving record 2 to 102 frees 101, which the other handle then appends as record 3.
  ASSERT_OK(t->Update(2, {{no, Value::Integer(102)}}));
  ASSERT_OK(other->Append(Book(101)));
  // A deleted book gives its number free; recalling it then would make a second one.
  ASSERT_OK(t->Delete(1));
  // The delete freed record 1's 100, so this append takes it as record 4, after the three existing
  // records.
  uint32_t recno = 0;
  ASSERT_OK(t->Append(Book(100), &recno));
  EXPECT_EQ(recno, 4u);
  // Recalling record 1 would put 100 on two live records, so the recall is refused and record 1
  // stays deleted.
  Status s = other->Recall(1);
  EXPECT_TRUE(s.IsInvalidArgument()) << s.ToString();
  Record rec;
  ASSERT_OK(t->Read(1, &rec));
  EXPECT_TRUE(rec.deleted());
  // Books without a number yet may be many.
  ASSERT_OK(t->Append(Book(-1)));
  ASSERT_OK(t->Append(Book(-1)));
  std::vector<uint32_t> r;
  // The other handle sees t's append: only record 4 is found for 100, since the tag's filter
  // leaves deleted record 1 out.
  ASSERT_OK(other->Seek(no, Value::Integer(100), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{4});
  ExpectIndexTrue(t.get(), "after the refusals");
}

// Many books without a number share the blank key of the unique tag: it names one of them,
// and the next takes its place when that one gets a number or goes.
TEST(MdxTable, BooksWithoutANumberShareTheBlankKey) {
  test::TempDir dir;
  std::filesystem::path p = dir / "図書.dbf";
  ASSERT_OK(Table::Create(p, tables::ZoshoFields()));
  auto t = OpenTable(p);
  ASSERT_TRUE(t);
  // Records 1 to 4 all start without a number.
  for (int i = 0; i < 4; ++i) ASSERT_OK(t->Append(Book(-1)));
  const int no = tables::kTourokuBango;
  std::vector<uint32_t> r;
  ASSERT_OK(t->Seek(no, Value::Null(), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{1});  // a unique tag gives one record per key
  ExpectIndexTrue(t.get(), "four blanks");
  // Giving record 1 the number 7 and then deleting record 2 leaves records 3 and 4 blank, so the
  // blank entry must then name record 3.
  ASSERT_OK(t->Update(1, {{no, Value::Integer(7)}}));
  ExpectIndexTrue(t.get(), "the first numbered");
  ASSERT_OK(t->Delete(2));
  ExpectIndexTrue(t.get(), "the second deleted");
  ASSERT_OK(t->Seek(no, Value::Null(), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{3});
  ASSERT_OK(t->Seek(no, Value::Integer(7), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{1});
  ASSERT_OK(t->Seek(no, Value::Integer(0), &r));
  EXPECT_TRUE(r.empty());  // 0 is not blank
}

// The same values in an indexed field and in a twin without an index: every search gives the
// same answer through the tag as through the memory index.
TEST(MdxTable, SearchesThroughTagsAnswerAsTheMemoryIndex) {
  test::TempDir dir;
  std::filesystem::path p = dir / "t.dbf";
  // Fields 0, 2 and 4 carry tags; 1, 3 and 5 are their untagged twins.
  ASSERT_OK(Table::Create(p, {F("N", 'N', 6, 1, true), F("N2", 'N', 6, 1), F("C", 'C', 6, 0, true),
                              F("C2", 'C', 6), F("D", 'D', 8, 0, true), F("D2", 'D', 8)}));
  auto t = OpenTable(p);
  ASSERT_TRUE(t);
  std::mt19937 rng(42);
  auto num = [&]() {
    // rng() % 41 - 20 spans -20..20: 20 gives a null (1 chance in 41), any other v gives v / 2,
    // from -10 to 9.5 in steps of 0.5.
    int v = static_cast<int>(rng() % 41) - 20;
    return v == 20 ? Value::Null() : Value::Real(v / 2.0);
  };
  // Includes the empty text, a half-width kana and two double-byte characters, so keys of
  // different byte lengths are mixed.
  const char* words[] = {"", "a", "ab", "abc", "b", "ｱ", "あ", "亜", "z"};
  auto word = [&]() { return Value::Text(words[rng() % 9]); };
  auto day = [&]() {
    // v == 0 gives a null date (1 in 30); otherwise one of 29 consecutive days.
    int v = static_cast<int>(rng() % 30);
    return v == 0 ? Value::Null() : Value::FromDate(Date::FromDays(19000 + v));
  };
  for (int i = 0; i < 600; ++i) {
    Value n = num(), c = word(), d = day();
    ASSERT_OK(t->Append({n, n, c, c, d, d}));
  }
  // Deletes records 1, 8, 15 and so on, then rewrites every eleventh record from 3, so the tags
  // see deletions and key changes before they are compared.
  for (uint32_t i = 1; i <= 600; i += 7) ASSERT_OK(t->Delete(i));
  for (uint32_t i = 3; i <= 600; i += 11) {
    Value n = num(), c = word(), d = day();
    ASSERT_OK(t->Update(i, {{0, n}, {1, n}, {2, c}, {3, c}, {4, d}, {5, d}}));
  }
  ExpectIndexTrue(t.get(), "filled");
  std::function<Value()> gen[] = {num, word, day};
  for (int field = 0; field < 6; field += 2) {
    std::vector<uint32_t> a, b;
    // KeyOrder must give the same record list through the tag as through the memory index.
    ASSERT_OK(t->KeyOrder(field, &a));
    ASSERT_OK(t->KeyOrder(field + 1, &b));
    EXPECT_EQ(a, b) << "KeyOrder " << field;
    for (int q = 0; q < 60; ++q) {
      // x and y are drawn independently, so ranges with x above y are asked too and must agree as
      // well.
      Value x = gen[field / 2](), y = gen[field / 2]();
      ASSERT_OK(t->Seek(field, x, &a));
      ASSERT_OK(t->Seek(field + 1, x, &b));
      EXPECT_EQ(a, b) << "Seek " << field << " " << x.ToString();
      ASSERT_OK(t->SeekRange(field, x, y, &a));
      ASSERT_OK(t->SeekRange(field + 1, x, y, &b));
      EXPECT_EQ(a, b) << "SeekRange " << field << " " << x.ToString() << ".." << y.ToString();
    }
  }
  // Values no field of the width can hold.
  std::vector<uint32_t> r;
  // N(6,1) has room for 6 characters, while 123456 needs 8 as "123456.0", so nothing can match;
  // "abcdefg" is one byte over C(6). A text for a numeric field is an error, not an empty answer.
  ASSERT_OK(t->Seek(0, Value::Integer(123456), &r));
  EXPECT_TRUE(r.empty());
  ASSERT_OK(t->Seek(2, Value::Text("abcdefg"), &r));
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(t->Seek(0, Value::Text("1"), &r).IsInvalidArgument());
}

// 100,000 appends, edits of both keys, deletes and recalls; the index is checked against the
// records every 10,000 steps and must have grown to three levels.
TEST(MdxTable, RandomWritesKeepTheIndexTrue) {
  test::TempDir dir;
  std::filesystem::path p = dir / "books.dbf";
  // 登録番号 gets a unique tag and 利用者番号 a plain one.
  ASSERT_OK(Table::Create(p, {F("登録番号", 'N', 10, 0, true, true),
                              F("利用者番号", 'N', 10, 0, true), F("書名", 'C', 20)}));
  auto t = OpenTable(p);
  ASSERT_TRUE(t);
  std::mt19937_64 rng(20240611);
  struct Rec {
    int64_t no;
    bool live;
  };
  std::vector<Rec> recs;
  std::set<int64_t> used;
  // Draws from 1..9999999999, the ten digits of N(10), and retries until the number is not in
  // used; deleted records keep their numbers in used, so no recall is expected to clash.
  auto fresh_number = [&]() {
    for (;;) {
      int64_t n = static_cast<int64_t>(rng() % 9999999999ull) + 1;
      if (used.insert(n).second) return n;
    }
  };
  // Only 3000 readers, so the plain tag holds many records per key.
  auto reader = [&]() { return Value::Integer(static_cast<int64_t>(rng() % 3000) + 1); };
  int refused = 0;
  for (int step = 1; step <= 100000; ++step) {
    // Out of 100: below 60 appends, 60–77 renumbers, 78–79 tries a number in use, 80–94 deletes,
    // 95–99 recalls; deleting a deleted record or recalling a live one must also succeed.
    uint64_t op = rng() % 100;
    if (op < 60 || recs.empty()) {
      int64_t n = fresh_number();
      ASSERT_OK(t->Append({Value::Integer(n), reader(), Value::Text("書名")}));
      recs.push_back({n, true});
    } else {
      uint32_t recno = static_cast<uint32_t>(rng() % recs.size() + 1);
      Rec& r = recs[recno - 1];
      if (op < 78) {
        int64_t n = fresh_number();
        ASSERT_OK(t->Update(recno, {{0, Value::Integer(n)}, {1, reader()}}));
        // The old number is released only once the update has succeeded.
        used.erase(r.no);
        r.no = n;
      } else if (op < 80) {
        // A number another live book has is refused.
        uint32_t other = static_cast<uint32_t>(rng() % recs.size() + 1);
        // Only tried when both records are live and different, where a clash is certain.
        if (other != recno && recs[other - 1].live && r.live) {
          Status s = t->Update(recno, {{0, Value::Integer(recs[other - 1].no)}});
          ASSERT_TRUE(s.IsInvalidArgument()) << s.ToString();
          ++refused;
        }
      } else if (op < 95) {
        ASSERT_OK(t->Delete(recno));
        r.live = false;
      } else {
        ASSERT_OK(t->Recall(recno));
        r.live = true;
      }
    }
    if (step % 10000 == 0) {
      MdxCheckReport report;
      Status s = t->CheckIndex(&report);
      ASSERT_TRUE(s.ok()) << "step " << step << ": " << s.ToString();
      if (step == 100000) {
        EXPECT_GE(report.tags[0].depth, 3);
        EXPECT_GE(report.tags[1].depth, 3);
      }
    }
  }
  EXPECT_GT(refused, 0);
  std::vector<uint32_t> r;
  ASSERT_OK(t->Seek(0, Value::Integer(recs[40000].no), &r));
  // Record numbers are positions in recs plus one, so recs[40000] is record 40001.
  EXPECT_EQ(r, recs[40000].live ? std::vector<uint32_t>{40001} : std::vector<uint32_t>{});
  // An independent reader sees the entries we see.
  if (mdxtest::HavePerlXBase()) {
    std::unique_ptr<MdxFile> m;
    ASSERT_OK(MdxFile::Open(dir / "books.MDX", {}, &m));
    for (int tag = 0; tag < 2; ++tag) {
      bool ok = false;
      EXPECT_EQ(mdxtest::PerlEntries(dir / "books.MDX", text::ToCp932(m->tag(tag).name), &ok),
                mdxtest::OurEntries(m.get(), tag));
      EXPECT_TRUE(ok);
    }
  }
}

// Four programs append the same registration numbers at once: each number is taken once.
TEST(MdxTable, ProgramsAppendingTheSameNumbersAtOnce) {
  test::TempDir dir;
  const std::filesystem::path p = dir / "books.dbf";
  ASSERT_OK(Table::Create(p, {F("登録番号", 'N', 10, 0, true, true), F("書名", 'C', 20)}));
  constexpr int kWriters = 4, kNumbers = 300;
  // Children block on the pipe until every write end is closed; each closes its own copy first, so
  // the parent's two closes below start all four together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int w = 1; w <= kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      std::vector<int> order(kNumbers);
      for (int i = 0; i < kNumbers; ++i) order[i] = i + 1;
      // Each writer seeds its shuffle with its own number, so the four try 1..300 in different
      // orders and collide often.
      std::shuffle(order.begin(), order.end(), std::mt19937(w));
      std::unique_ptr<Table> t;
      Status st = Table::Open(p, {}, &t);
      for (int n : order) {
        if (!st.ok()) break;
        st = t->Append({Value::Integer(n), Value::Text("w" + std::to_string(w))});
        if (st.IsInvalidArgument()) st = Status::OK();  // another writer had it first
      }
      if (!st.ok()) {
        std::fprintf(stderr, "writer %d: %s\n", w, st.ToString().c_str());
        // _exit ends the child without running atexit handlers or flushing stdio buffers inherited
        // from the parent.
        _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Every child must exit with 0, meaning it met no error other than a refused duplicate.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto t = OpenTable(p, OpenMode::kReadOnly);
  ASSERT_TRUE(t);
  // 300 records holding 300 distinct numbers: each number was taken by exactly one writer.
  ASSERT_EQ(t->RecordCount(), static_cast<uint32_t>(kNumbers));
  std::set<int64_t> numbers;
  for (uint32_t i = 1; i <= t->RecordCount(); ++i) {
    Record rec;
    ASSERT_OK(t->Read(i, &rec));
    numbers.insert(rec.Get(0).integer());
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kNumbers));
  ExpectIndexTrue(t.get(), "after the race");
  std::vector<uint32_t> r;
  ASSERT_OK(t->KeyOrder(0, &r));
  EXPECT_EQ(r.size(), static_cast<size_t>(kNumbers));
}

// While another program holds the index lock, a write waits for it and then gives up,
// leaving the table as it was.
TEST(MdxTable, WritesWaitForTheIndexLock) {
  test::TempDir dir;
  const std::filesystem::path p = dir / "図書.dbf";
  ASSERT_OK(Table::Create(p, tables::ZoshoFields()));
  std::unique_ptr<Table> t;
  OpenOptions o;
  // Three tries one millisecond apart keep the blocked writes brief.
  o.lock_retries = 3;
  o.lock_wait_ms = 1;
  ASSERT_OK(Table::Open(p, o, &t));
  ASSERT_OK(t->Append(Book(1)));
  std::unique_ptr<MdxFile> holder;
  ASSERT_OK(MdxFile::Open(dir / "図書.MDX", {}, &holder));
  // A second handle on the same .MDX holds its lock during the writes below.
  ASSERT_OK(holder->Lock());
  std::string before = mdxtest::Slurp(p);
  Status s = t->Append(Book(2));
  EXPECT_TRUE(s.IsLocked()) << s.ToString();
  s = t->Update(1, {{tables::kTourokuBango, Value::Integer(3)}});
  EXPECT_TRUE(s.IsLocked()) << s.ToString();
  // A delete changes the tag too, whose filter leaves deleted records out, so it waits as well.
  EXPECT_TRUE(t->Delete(1).IsLocked());
  EXPECT_EQ(mdxtest::Slurp(p), before);
  // Edits the tags do not see need no index lock.
  EXPECT_OK(t->Update(1, {{tables::kShomei, Value::Text("題")}}));
  // Once the lock is released, the append refused before goes through.
  ASSERT_OK(holder->Unlock());
  ASSERT_OK(t->Append(Book(2)));
  ExpectIndexTrue(t.get(), "after the wait");
}

TEST(MdxTable, RealFilesTakeWrites) {
  test::TempDir dir;
  const std::filesystem::path real = test::FixturesDir() / "dbase" / "mdx-real" / "symlist";
  for (const char* f : {"SYMLIST.DBF", "SYMLIST.MDX"}) {
    std::filesystem::copy_file(real / f, dir / f);
    // Write permission is added to the copies for the writes below.
    std::filesystem::permissions(dir / f, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  auto t = OpenTable(dir / "SYMLIST.DBF");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->has_index());
  const int id = t->FieldIndex("_ID"), skz = t->FieldIndex("_SKZ"), op = t->FieldIndex("_OPIEC");
  std::vector<Value> v(t->fields().size());
  v[id] = Value::Integer(10);
  v[skz] = Value::Text("new symbol");
  v[op] = Value::Text("DB   3006");
  // The fixture holds nine records, so this append becomes record 10, which the search below
  // expects.
  ASSERT_OK(t->Append(v));
  ASSERT_OK(t->Update(2, {{skz, Value::Text("complex initial values")}}));
  ASSERT_OK(t->Delete(3));
  ExpectIndexTrue(t.get(), "after writes");
  std::vector<uint32_t> r;
  ASSERT_OK(t->Seek(skz, Value::Text("new symbol"), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{10});
  // Its tags are not all on one field: UPPER(LTRIM(TRIM(_SKZ))) got the new keys too.
  std::unique_ptr<MdxFile> m;
  ASSERT_OK(MdxFile::Open(dir / "SYMLIST.MDX", {}, &m));
  int uskz = m->FindTag("__USKZ");
  ASSERT_GE(uskz, 0);
  std::vector<uint32_t> found;
  std::string key = "COMPLEX INITIAL VALUES";
  // __USKZ keys are 24 bytes, so the upper-cased text is padded with blanks to match.
  key.resize(24, ' ');
  ASSERT_OK(m->Find(uskz, key, &found));
  EXPECT_EQ(found, std::vector<uint32_t>{2});
  // When the Perl reader is present, its entries for __USKZ must equal ours.
  if (mdxtest::HavePerlXBase()) {
    bool ok = false;
    EXPECT_EQ(mdxtest::PerlEntries(dir / "SYMLIST.MDX", "__USKZ", &ok),
              mdxtest::OurEntries(m.get(), uskz));
  }
}

TEST(MdxTable, TagsItCannotComputeStillRead) {
  test::TempDir dir;
  std::filesystem::path p = dir / "t.dbf";
  ASSERT_OK(Table::Create(p, {F("NAME", 'C', 8), F("OK", 'L', 1)}));
  {
    // Two records, "b" then "a", so the NAME tag orders them 2, 1.
    auto t = OpenTable(p);
    ASSERT_OK(t->Append({Value::Text("b"), Value::Logical(true)}));
    ASSERT_OK(t->Append({Value::Text("a"), Value::Logical(false)}));
  }
  auto def = [](const char* name, const char* expr, const char* filter) {
    MdxTagDef d;
    d.name = name;
    d.expression = expr;
    d.filter = filter;
    d.key_type = 'C';
    d.key_length = 8;
    return d;
  };
  auto key = [](const char* s) {
    std::string k = s;
    k.resize(8, ' ');
    return k;
  };
  struct Case {
    const char* what;
    MdxTagDef other;
  };
  const Case cases[] = {
      {"an expression", def("WHICH", "IIF(OK, NAME, \"x\")", "")},
      {"a FOR condition", def("SOME", "NAME", "OK .AND. NAME > \"a\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes a fresh .MDX: a NAME tag holding both records and a second tag the table
    // cannot compute, holding only record 1.
    ASSERT_OK(MdxFile::Create(dir / "t.MDX", {def("NAME", "NAME", ".NOT. DELETED()"), c.other},
                              {{{key("b"), 1}, {key("a"), 2}}, {{key("b"), 1}}}));
    auto t = OpenTable(p);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->has_index());
    std::vector<uint32_t> r;
    // Reading through the computable tag still works.
    ASSERT_OK(t->KeyOrder(0, &r));
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 1}));
    // Writes are refused as NotSupported, the message naming the tag that cannot be computed, and
    // the record count stays at 2.
    Status s = t->Append({Value::Text("c"), Value::Logical(true)});
    EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    EXPECT_NE(s.message().find(c.other.name), std::string::npos) << s.message();
    EXPECT_TRUE(t->Update(1, {{0, Value::Text("d")}}).IsNotSupported());
    EXPECT_EQ(t->RecordCount(), 2u);
    MdxCheckReport report;
    EXPECT_OK(t->CheckIndex(&report));  // the tag it can compute, and the structure of both
  }
}

// Tags whose keys are computed from several fields, as files of other programs carry: a
// change of any field a key reads moves the record in that tag, a change of the others
// moves it in none.
TEST(MdxTable, KeysOfSeveralFieldsFollowEachOfThem) {
  test::TempDir dir;
  std::filesystem::path p = dir / "t.dbf";
  ASSERT_OK(Table::Create(p, {F("NAME", 'C', 8), F("NO", 'N', 5), F("D", 'D', 8),
                              F("NOTE", 'C', 6), F("NO2", 'N', 4)}));
  auto def = [](const char* name, const char* expr, char type, int length) {
    MdxTagDef d;
    d.name = name;
    d.expression = expr;
    d.filter = ".NOT. DELETED()";
    d.key_type = type;
    d.key_length = static_cast<uint8_t>(length);
    return d;
  };
  // No field has the indexed flag; the tags come only from this .MDX, and each reads two fields.
  ASSERT_OK(MdxFile::Create(dir / "t.MDX",
                            {def("NAMENO", "UPPER(NAME)+STR(NO,5)", 'C', 13),
                             def("DNAME", "DTOS(D)+SUBSTR(NAME,2,3)", 'C', 11),
                             def("SUM", "NO+NO2", 'N', 12)},
                            {}));
  auto t = OpenTable(p);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->has_index());
  // Thirty records; i % 20 repeats, so the dates run from the 1st to the 20th of one month.
  for (int i = 1; i <= 30; ++i) {
    ASSERT_OK(t->Append({Value::Text("name" + std::to_string(i)), Value::Integer(i),
                         Value::FromDate(Date{2024, 4, 1 + i % 20}), Value::Text("n"),
                         Value::Integer(i * 3)}));
  }
  const struct {
    const char* what;
    int field;
    Value value;
  } cases[] = {
      {"the first letter, read by one tag only", 0, Value::Text("Xame")},
      {"a letter the SUBSTR reads", 0, Value::Text("nZme")},
      {"a letter past the SUBSTR", 0, Value::Text("namQ")},
      {"the number of two tags", 1, Value::Integer(777)},
      {"the date", 2, Value::FromDate(Date{2025, 1, 9})},
      {"a field no tag reads", 3, Value::Text("memo")},
      {"the second number", 4, Value::Integer(5)},
  };
  for (bool batch : {false, true}) {
    // The plain pass edits records 1 to 7, the batch pass 20 to 26, one case per record.
    uint32_t recno = batch ? 20 : 1;
    if (batch) ASSERT_OK(t->BeginBatch());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (batch ? " (batch)" : ""));
      ASSERT_OK(t->Update(recno++, {{c.field, c.value}}));
      MdxCheckReport report;
      // Checked after every single edit, inside the batch too, so a tag that misses one change
      // fails at that step.
      EXPECT_OK(t->CheckIndex(&report));
    }
    if (batch) ASSERT_OK(t->CommitBatch());
  }
  MdxCheckReport report;
  EXPECT_OK(t->CheckIndex(&report));
}

// A table written elsewhere with two live records of one key under a unique tag: the tag
// holds the first (dBASE's rule), the table opens and is kept, and no third comes in.
TEST(MdxTable, DuplicatesWrittenByOthersStillOpen) {
  test::TempDir dir;
  std::filesystem::path p = dir / "t.dbf";
  ASSERT_OK(Table::Create(p, {F("NO", 'N', 5), F("NAME", 'C', 8)}));
  {
    auto t = OpenTable(p);
    // Records 1 and 3 both hold 5.
    for (int no : {5, 6, 5}) ASSERT_OK(t->Append({Value::Integer(no), Value::Text("x")}));
  }
  MdxTagDef d;
  d.name = "NO";
  d.expression = "NO";
  d.key_type = 'N';
  d.key_length = 12;
  d.unique = true;
  std::string k5, k6;
  bcd::FromText("5", &k5);
  bcd::FromText("6", &k6);
  // The entries list record 3 before record 1 for key 5, yet the Seek below expects record 1.
  ASSERT_OK(MdxFile::Create(dir / "t.MDX", {d}, {{{k5, 3}, {k6, 2}, {k5, 1}}}));
  auto t = OpenTable(p);
  ASSERT_TRUE(t && t->has_index());
  std::vector<uint32_t> r;
  ASSERT_OK(t->Seek(0, Value::Integer(5), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{1});
  ExpectIndexTrue(t.get(), "as found");
  // Editing a field no tag reads is allowed although the duplicate stays.
  ASSERT_OK(t->Update(2, {{1, Value::Text("y")}}));
  // A third record with 5 is refused, while a fresh key is taken.
  EXPECT_TRUE(t->Append({Value::Integer(5), Value::Text("z")}).IsInvalidArgument());
  ASSERT_OK(t->Append({Value::Integer(7), Value::Text("z")}));
  ExpectIndexTrue(t.get(), "after writes");
}

TEST(MdxTable, PackWritesTheIndexAnew) {
  test::TempDir dir;
  std::filesystem::path p = dir / "図書.dbf";
  ASSERT_OK(Table::Create(p, tables::ZoshoFields()));
  {
    auto t = OpenTable(p);
    // Numbers 1001 to 1300; deleting records 1, 4, …, 298 removes 100 of them, leaving 200.
    for (int i = 1; i <= 300; ++i) ASSERT_OK(t->Append(Book(1000 + i)));
    for (uint32_t i = 1; i <= 300; i += 3) ASSERT_OK(t->Delete(i));
  }
  auto t = OpenTable(p, OpenMode::kExclusive);
  ASSERT_TRUE(t);
  ASSERT_OK(t->Pack());
  EXPECT_EQ(t->RecordCount(), 200u);
  MdxCheckReport report;
  ASSERT_OK(t->CheckIndex(&report));
  EXPECT_EQ(report.free_blocks, 0u);
  std::vector<uint32_t> r;
  // After the pack old record 1 (1001) is gone, old record 2 moves to 1, and old record 3 with
  // 1003 moves to 2.
  ASSERT_OK(t->Seek(tables::kTourokuBango, Value::Integer(1003), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{2});
  // 1303 is above every number held, so the append goes in.
  ASSERT_OK(t->Append(Book(1003 + 300)));
  ExpectIndexTrue(t.get(), "after pack and append");
  EXPECT_FALSE(std::filesystem::exists(dir / "図書.MDX.new"));
  // A reader that had the table open before the pack follows it to the new files.
  t.reset();
  // The reader opens before the second pack, and the exclusive handle is taken while it is still
  // open.
  auto reader = OpenTable(p, OpenMode::kReadOnly);
  ASSERT_TRUE(reader);
  t = OpenTable(p, OpenMode::kExclusive);
  ASSERT_TRUE(t);
  ASSERT_OK(t->Delete(1));
  ASSERT_OK(t->Pack());
  // 1002 was record 1, removed by this pack.
  ASSERT_OK(reader->Seek(tables::kTourokuBango, Value::Integer(1002), &r));
  EXPECT_TRUE(r.empty());
  ASSERT_OK(reader->Seek(tables::kTourokuBango, Value::Integer(1005), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{2});  // record 3 before this pack
}

// The tags cannot take the record (a node of the index is damaged): the append is taken back,
// so that table and index still agree, and the index is written anew.
TEST(MdxTable, AFailedIndexWriteTakesTheRecordBack) {
  test::TempDir dir;
  std::filesystem::path p = dir / "貸出返却.dbf";
  ASSERT_OK(Table::Create(p, tables::KashidashiFields()));
  auto t = OpenTable(p);
  std::vector<Value> loan(tables::KashidashiFields().size());
  // Five loans whose field 4 holds 1 to 5.
  for (int i = 1; i <= 5; ++i) {
    loan[4] = Value::Integer(i);
    ASSERT_OK(t->Append(loan));
  }
  {
    // The root leaf says it holds more keys than a node can.
    std::fstream f(dir / "貸出返却.MDX", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(6 * 512);
    f.put(static_cast<char>(0x7F));
  }
  std::string before = mdxtest::Slurp(p);
  loan[4] = Value::Integer(9);
  Status s = t->Append(loan);
  EXPECT_TRUE(s.IsCorruption()) << s.ToString();
  // The message must say both that the append was taken back and that the index needs to be made
  // anew.
  EXPECT_NE(s.message().find("取り消しました"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("再作成"), std::string::npos) << s.message();
  // after may be longer than before; only its first before.size() bytes are compared, and the
  // first four are skipped.
  std::string after = mdxtest::Slurp(p);
  // Header and records as they were (the update date aside); the new record's bytes may
  // stay past the end mark, where nothing reads them.
  EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4));
  // After Refresh the table must still count 5 records.
  ASSERT_OK(t->Refresh());
  EXPECT_EQ(t->RecordCount(), 5u);
  MdxCheckReport report;
  // The damaged node is still there, so the check keeps failing until RebuildIndex runs on an
  // exclusive handle.
  EXPECT_TRUE(t->CheckIndex(&report).IsCorruption());
  t.reset();
  auto x = OpenTable(p, OpenMode::kExclusive);
  ASSERT_TRUE(x);
  ASSERT_OK(x->RebuildIndex());
  ASSERT_OK(x->Append(loan));
  ExpectIndexTrue(x.get(), "rebuilt");
}

TEST(MdxTable, AnIndexThatCannotBeReadStopsWritersNotReaders) {
  test::TempDir dir;
  std::filesystem::path p = dir / "図書.dbf";
  ASSERT_OK(Table::Create(p, tables::ZoshoFields()));
  {
    auto t = OpenTable(p);
    for (int i = 1; i <= 20; ++i) ASSERT_OK(t->Append(Book(i)));
  }
  // Cutting the .MDX to 100 bytes leaves it unreadable.
  std::filesystem::resize_file(dir / "図書.MDX", 100);
  std::unique_ptr<Table> t;
  Status s = Table::Open(p, {}, &t);
  EXPECT_TRUE(s.IsCorruption()) << s.ToString();
  EXPECT_NE(s.message().find("図書.MDX"), std::string::npos) << s.message();
  // A read-only open succeeds without the index, and the search still finds record 7 with no tag
  // to use.
  auto reader = OpenTable(p, OpenMode::kReadOnly);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->has_index());
  std::vector<uint32_t> r;
  ASSERT_OK(reader->Seek(tables::kTourokuBango, Value::Integer(7), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{7});
  reader.reset();
  // The repair: open without the index, write it anew as the layout declares it.
  OpenOptions o;
  // With use_index false the table opens despite the damaged file, and RebuildIndex writes the tag
  // from the given layout.
  o.mode = OpenMode::kExclusive;
  o.use_index = false;
  ASSERT_OK(Table::Open(p, o, &t));
  const std::vector<FieldDef> layout = tables::ZoshoFields();
  ASSERT_OK(t->RebuildIndex(&layout));
  ExpectIndexTrue(t.get(), "rebuilt");
  t.reset();
  t = OpenTable(p);
  ASSERT_TRUE(t && t->has_index());
  EXPECT_TRUE(t->Append(Book(7)).IsInvalidArgument()) << "unique again after the rebuild";
}

}  // namespace
}  // namespace kv::dbase
