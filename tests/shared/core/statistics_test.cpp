// The statistics: the rules as tables (class of a book, month columns, shares, school-year
// ends), each count on a small library that holds its awkward cases, the TokeiCsv bytes,
// and every count on a generated demo folder against SQLite on an imported copy.
#include "shared/core/statistics.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/atomic_file.h"
#include "platform/dbase/table.h"
#include "shared/core/tables.h"
#include "status_assert.h"
#include "temp_dir.h"

namespace kv::stats {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, Value>;

Value T(const std::string& s) { return Value::Text(s); }
Value I(int64_t i) { return Value::Integer(i); }
Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }
Value N() { return Value::Null(); }

// Creates `name`.dbf in `folder` with the given layout, appends the records in order, then deletes
// the listed record numbers. The numbers are 1-based positions in the finished file: {7} in
// SmallLibrary removes the seventh book, and {1} in the deleted-book case removes the first.
void Make(const fs::path& folder, const char* name, const std::vector<dbase::FieldDef>& fields,
          const std::vector<Fields>& records, std::vector<uint32_t> deleted = {}) {
  const fs::path path = folder / (std::string(name) + ".dbf");
  KV_ASSERT_OK(dbase::Table::Create(path, fields));
  std::unique_ptr<dbase::Table> t;
  KV_ASSERT_OK(dbase::Table::Open(path, {}, &t));
  for (const Fields& r : records) {
    // Each row starts with one default Value per field. Only the fields a record names are filled,
    // placed at the column the table reports for that name.
    std::vector<Value> row(fields.size());
    for (const auto& [field, value] : r) {
      const int i = t->FieldIndex(field);
      // An unknown field name fails here and ends Make (not the whole test); the streamed name
      // shows which field was wrong.
      ASSERT_GE(i, 0) << field;
      row[i] = value;
    }
    KV_ASSERT_OK(t->Append(row));
  }
  // Deletions run only after every append, so each number refers to a position in the complete
  // file.
  for (uint32_t r : deleted) KV_ASSERT_OK(t->Delete(r));
}

// One 図書 record. An empty author is stored as null rather than as empty text, and the date
// defaults to null.
Fields Book(int64_t n, Value kigo, Value day = N(), const std::string& title = "本",
            const std::string& author = "") {
  return {{"登録番号", I(n)}, {"分類記号", kigo}, {"登録日", day}, {"書名", T(title)},
          {"著者名", author.empty() ? N() : T(author)}};
}
// One 利用者 record; HRNO is always "1" because no test here reads it.
Fields Reader(int64_t n, Value shozoku, const std::string& name = "名") {
  return {{"利用者番号", I(n)}, {"所属", shozoku}, {"氏名", T(name)}, {"HRNO", T("1")}};
}
// One 貸出返却 record. The due date repeats the loan day; only 貸出日 decides which school year a loan
// falls in.
Fields Loan(Value day, Value reader, Value book) {
  return {{"貸出日", day}, {"返却予定日", day}, {"利用者番号", reader}, {"登録番号", book}};
}

TEST(StatisticsRules, ClassOfABook) {
  const struct {
    std::string kigo;
    int index;
  } cases[] = {{"913.6", 9}, {"0", 0},      {"007", 0},  {"K913", 10}, {" 913", 10},
               {"", 10},     {"９13", 10}, {"-1", 10}, {"ア", 10}};
  for (const auto& c : cases) EXPECT_EQ(BunruiIndex(c.kigo), c.index) << c.kigo;
}

TEST(StatisticsRules, MonthColumns) {
  // Maps each month to its column in a school year that starts in April: April is 1 and March is
  // 12. Index 0 is unused so that columns[m] lines up with m.
  const int columns[13] = {0, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthColumn(m), columns[m]) << m;
}

TEST(StatisticsRules, SharesRoundHalfUpAndNeverDivideByZero) {
  const struct {
    int64_t count, total;
    int share;
  } cases[] = {{1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {0, 5, 0}, {5, 5, 100}, {0, 0, 0}, {3, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Share(c.count, c.total), c.share) << c.count << "/" << c.total;
  }
}

TEST(StatisticsRules, TokeiCsvCells) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"合計", "合計"},
               {"0総記    ", "\"0総記    \""},
               {"全角　空白", "全角　空白"},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"tab\there", "\"tab\there\""},
               {"12", "12"}};
  for (const auto& c : cases) EXPECT_EQ(TokeiCsvCell(c.in), c.out) << c.in;
}

TEST(StatisticsRules, TokeiCsvGoldenBytes) {
  test::TempDir dir;
  const fs::path file = dir.path() / "out.csv";
  // The title goes on its own line before the rows. The first cell of the header row is empty, so
  // that line starts with a comma.
  KV_ASSERT_OK(WriteTokeiCsv(file, "蔵書分野別冊数",
                             {{"", "0総記    ", "3社会科学", "合計"}, {"総蔵書数", "1", "2", "3"}}));
  std::string bytes;
  bool exists = false;
  KV_ASSERT_OK(config::ReadFileBytes(file, &bytes, &exists));
  // 蔵書分野別冊数 CR LF / ,"0総記    ",3社会科学,合計 CR LF / 総蔵書数,1,2,3 CR LF, in CP932.
  const std::string expected =
      "\x91\xA0\x8F\x91\x95\xAA\x96\xEC\x95\xCA\x8D\xFB\x90\x94\r\n"
      ",\"0\x91\x8D\x8B\x4C    \",3\x8E\xD0\x89\xEF\x89\xC8\x8A\x77,\x8D\x87\x8C\x76\r\n"
      "\x91\x8D\x91\xA0\x8F\x91\x90\x94,1,2,3\r\n";
  // The whole file must match byte for byte, so there is no byte-order mark and every line, the
  // last one included, ends in CR LF.
  EXPECT_EQ(bytes, expected);
}

TEST(StatisticsRules, TokeiCsvRefusesTextWithoutCp932AndWritesNothing) {
  test::TempDir dir;
  const fs::path file = dir.path() / "out.csv";
  // An emoji has no CP932 form. The write must fail and must leave no file at all, not a partial
  // one.
  const Status st = WriteTokeiCsv(file, "題", {{"\U0001F600"}});
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(file));
}

// A small library: books of every kind of 分類記号 across the school years 2011-2012,
// readers with classes in and out of 10-73 (one entered twice), and loans on the year's ends.
class SmallLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path f = dir_.path();
    // Book 7 is written and then deleted as record 7, so every count below must skip it. Books 4
    // and 5 fall in the other class because one has a null code and the other a full-width digit.
    Make(f, tables::kZosho, tables::ZoshoFields(),
         {
             Book(1, T("913.6"), D(2012, 4, 1), "猫の本", "夏目 漱石 全集"),  // this year
             Book(2, T("K913"), D(2012, 3, 31)),                           // last year
             Book(3, T(" 913"), D(2013, 3, 31)),                           // this year
             Book(4, N(), N()),                                            // その他, no year
             Book(5, T("９"), D(2011, 4, 1)),                              // その他, last year
             Book(6, T("007"), D(2011, 3, 31)),                            // two years ago
             Book(7, T("210"), D(2012, 5, 1)),                             // deleted below
         },
         {7});
    // 800001 appears twice with different classes; counts take the first record, class 11. 800003
    // has a null class.
    Make(f, tables::kRiyosha, tables::RiyoshaFields(),
         {
             Reader(800001, I(11), "一組"),
             Reader(800002, I(99), "未所属"),
             Reader(800003, N(), "空"),
             Reader(800004, I(74), "範囲外"),
             Reader(800001, I(12), "重複"),  // the same number again: the first one counts
             Reader(800005, I(71), "職員"),
         });
    // School year 2012 runs from 2012/04/01 to 2013/03/31 inclusive, so loans on both edges and
    // one day outside each edge test the bounds. 800009 and book 999 have no record at all.
    Make(f, tables::kKashidashi, tables::KashidashiFields(),
         {
             Loan(D(2012, 3, 31), I(800001), I(1)),  // before school year 2012
             Loan(D(2012, 4, 1), I(800001), I(1)),   // April, first day
             Loan(D(2013, 3, 31), I(800001), I(2)),  // March, last day
             Loan(D(2013, 4, 1), I(800001), I(3)),   // after
             Loan(D(2012, 5, 1), I(800002), I(4)),   // 99; book without 分類記号
             Loan(D(2012, 5, 2), I(800003), I(999)), // blank class; book gone
             Loan(D(2012, 6, 1), I(800004), I(6)),   // 74
             Loan(D(2012, 6, 2), I(800009), I(6)),   // reader gone
             Loan(D(2012, 7, 1), I(800005), I(3)),   // staff
             Loan(D(2005, 2, 14), I(800005), I(1)),  // the earliest loan
         });
  }
  // The folder holding the three tables; it lives as long as the fixture.
  const fs::path& folder() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

TEST_F(SmallLibrary, HoldingsByClassAndSchoolYear) {
  Holdings h;
  KV_ASSERT_OK(CountHoldings(folder(), 2012, &h));
  // The other class holds 4 books: K913, " 913", the null code and "９". Book 4 has no date, so it
  // counts in no year's column.
  EXPECT_EQ(h.total, 6);  // the deleted book is not counted
  EXPECT_EQ(h.count[9], 1);
  EXPECT_EQ(h.count[0], 1);
  EXPECT_EQ(h.count[kOtherClass], 4);
  EXPECT_EQ(h.this_year[9], 1);            // 2012/04/01
  EXPECT_EQ(h.this_year[kOtherClass], 1);  // 2013/03/31
  // For 2012, "this year" means registered from 2012/04/01 to 2013/03/31, and "last year" means
  // from 2011/04/01 to 2012/03/31.
  EXPECT_EQ(h.last_year[kOtherClass], 2);  // 2012/03/31, 2011/04/01
  EXPECT_EQ(h.last_year[0], 0);            // 2011/03/31 is two years back
  EXPECT_EQ(h.total_this_year, 2);
  EXPECT_EQ(h.total_last_year, 2);
}

TEST_F(SmallLibrary, LoansByClassOfBook) {
  BunyaCount b;
  KV_ASSERT_OK(CountBunya(folder(), 2012, &b));
  // 2012/04/01 .. 2013/03/31: seven loans; the book without 分類記号 and the book that is
  // gone are in no class.
  EXPECT_EQ(b.loans, 7);
  EXPECT_EQ(b.count[9], 1);
  EXPECT_EQ(b.count[0], 2);
  EXPECT_EQ(b.count[kOtherClass], 2);  // K913 and " 913"
  // The sum includes kOtherClass. Getting 5 out of 7 shows that exactly two loans land in no
  // column: book 4 (null code) and 999 (no book).
  int64_t in_classes = 0;
  for (int64_t c : b.count) in_classes += c;
  EXPECT_EQ(in_classes, 5);
}

TEST_F(SmallLibrary, EarliestLoanYearIsItsSchoolYear) {
  std::optional<int> year;
  KV_ASSERT_OK(EarliestLoanYear(folder(), &year));
  ASSERT_TRUE(year.has_value());
  // January to March belong to the school year that began the previous April, so February 2005
  // counts as 2004.
  EXPECT_EQ(*year, 2004);  // 2005/02/14 belongs to school year 2004
}

TEST_F(SmallLibrary, LoansByClassAndMonth) {
  ClassMonths m;
  KV_ASSERT_OK(CountClassMonths(folder(), 2012, &m));
  // The reader entered twice counts once, under the first record's class.
  ASSERT_TRUE(m.by_code.contains(11));
  EXPECT_FALSE(m.by_code.contains(12));
  // The month index is MonthColumn - 1: April is 0 and March is 11.
  EXPECT_EQ(m.by_code[11][0], 1);   // April
  EXPECT_EQ(m.by_code[11][11], 1);  // March
  EXPECT_EQ(m.by_code[99][1], 1);   // May
  EXPECT_EQ(m.by_code[74][2], 1);   // June
  EXPECT_EQ(m.by_code[71][3], 1);   // July
  // no_code collects loans by readers whose class is blank: 800003's loan in May sits at index 1.
  EXPECT_EQ(m.no_code[1], 1);
  // Six loans count: the year's seven minus the 6/2 loan by 800009, who has no 利用者 record.
  EXPECT_EQ(m.loans, 6);  // the reader who is gone is not counted
}

TEST_F(SmallLibrary, PerReaderAndPerTitle) {
  std::vector<ReaderTotal> readers;
  KV_ASSERT_OK(CountPerReader(folder(), &readers));
  // Per-reader totals count loans from every year, so 800001 has 4 (two of them outside 2012) and
  // 800005 has 2 (including 2005). Readers come from the loans, so 800009 is listed even without a
  // record.
  ASSERT_EQ(readers.size(), 6u);
  EXPECT_EQ(readers[0].reader, 800001);
  EXPECT_EQ(readers[0].count, 4);
  EXPECT_EQ(readers[0].shozoku, 11);
  EXPECT_EQ(readers[0].name, "一組");
  EXPECT_EQ(readers[1].reader, 800005);  // 2 loans
  // Equal counts by number; the reader who is gone has no class and no name.
  EXPECT_EQ(readers[2].reader, 800002);
  EXPECT_EQ(readers[4].reader, 800004);
  EXPECT_EQ(readers[5].reader, 800009);
  EXPECT_FALSE(readers[5].shozoku.has_value());
  EXPECT_EQ(readers[5].name, "");
  EXPECT_FALSE(readers[3].shozoku.has_value());  // 800003, blank class

  std::vector<TitleTotal> titles;
  KV_ASSERT_OK(CountPerTitle(folder(), &titles));
  // Book 1 has 3 loans across all years. Books 3 and 6 have 2 each and come in number order. Books
  // 2, 4 and 999 have 1 each, so 999, which has no book record, comes last with an empty title.
  ASSERT_EQ(titles.size(), 6u);
  EXPECT_EQ(titles[0].book, 1);
  EXPECT_EQ(titles[0].count, 3);
  EXPECT_EQ(titles[0].title, "猫の本");
  EXPECT_EQ(titles[0].author, "夏目 漱石 全集");
  EXPECT_EQ(titles[0].bunrui_kigo, "913.6");
  EXPECT_EQ(titles[1].book, 3);
  EXPECT_EQ(titles[2].book, 6);
  EXPECT_EQ(titles[5].book, 999);
  EXPECT_EQ(titles[5].title, "");
}

// The grouping per title and its look-ups over the shapes numbers take: close together or
// spread wide (negative ones included), loans without a number tied with others, a deleted
// book (looked up as gone). A reader entered twice is in SmallLibrary.
// Adds the records of `from` (a table of the same layout) to `to` byte for byte, as a
// program that checks nothing would: the engine itself refuses a second record of a number.
void AppendRecordsRaw(const fs::path& to, const fs::path& from) {
  // Reads a whole file as raw bytes.
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string a = read(to);
  const std::string b = read(from);
  auto u32 = [](const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  };
  auto u16 = [](const std::string& s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
  };
  // These are standard dBASE header fields: the 32-bit record count at offset 4, the 16-bit header
  // length at 8 and the 16-bit record length at 10. The record length is taken from `to` alone
  // because both files share a layout.
  const uint32_t na = u32(a, 4), nb = u32(b, 4);
  const size_t record = u16(a, 10);
  // Keeps `to`'s header and records but drops its end-of-file byte. It then adds `from`'s records
  // without their header and a new 0x1A end mark. With 2 records plus 1, the result holds 3
  // records.
  a = a.substr(0, u16(a, 8) + na * record) + b.substr(u16(b, 8), nb * record) + "\x1A";
  const uint32_t n = na + nb;
  // Writes the new total into the header; without it, readers would stop after the original
  // records.
  std::memcpy(&a[4], &n, 4);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << a;
}

TEST(GroupedLoans, ANumberStoredTwiceCountsEachLoanOnce) {
  // Folders written by older programs can hold a registration number twice. The loans are
  // what is counted: each once, under the first record of the number.
  test::TempDir dir;
  test::TempDir other;
  Make(dir.path(), tables::kZosho, tables::ZoshoFields(),
       {Book(1, T("913"), N(), "一"), Book(2, T("007"), N(), "二")});
  Make(other.path(), tables::kZosho, tables::ZoshoFields(), {Book(1, T("007"), N(), "一の重複")});
  AppendRecordsRaw(dir.path() / "図書.dbf", other.path() / "図書.dbf");
  Make(dir.path(), tables::kKashidashi, tables::KashidashiFields(),
       {Loan(D(2012, 6, 1), I(800001), I(1)), Loan(D(2012, 6, 2), I(800001), I(2)),
        Loan(D(2012, 6, 3), I(800001), I(1))});

  Holdings h;
  KV_ASSERT_OK(CountHoldings(dir.path(), 2012, &h));
  // Holdings counts records, so the duplicate of number 1 makes a third book.
  EXPECT_EQ(h.total, 3);  // every record of 図書 is a book on the shelves
  std::vector<TitleTotal> titles;
  KV_ASSERT_OK(CountPerTitle(dir.path(), &titles));
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].book, 1);
  // Two of the three loans are of number 1. The title "一" shows the first record was used, not
  // "一の重複".
  EXPECT_EQ(titles[0].count, 2);
  EXPECT_EQ(titles[0].title, "一");
  EXPECT_EQ(titles[1].count, 1);
  BunyaCount b;
  KV_ASSERT_OK(CountBunya(dir.path(), 2012, &b));
  EXPECT_EQ(b.loans, 3);
  // Both loans of number 1 fall in class 9 (913, from the first record), and only book 2 counts in
  // class 0. If the duplicate (007) were used, class 0 would show 3.
  EXPECT_EQ(b.count[9], 2);
  EXPECT_EQ(b.count[0], 1);
}

TEST(GroupedLoans, ANumberStoredTwiceUnderAnIndexThatAllowsItCountsOnce) {
  // A catalogue much larger than the titles lent is looked up through the index on 登録番号;
  // an index made by another program need not be unique, and then gives both records of a
  // number stored twice. The first live one counts, as when the file is read through.
  test::TempDir dir;
  // With uniqueness off on 登録番号, Make can write the duplicate directly, with no raw splice needed.
  std::vector<dbase::FieldDef> fields = tables::ZoshoFields();
  for (dbase::FieldDef& f : fields) {
    if (f.name == "登録番号") f.unique = false;
  }
  std::vector<Fields> books = {Book(1, T("913"), N(), "一")};
  // Thirty distinct books against one lent title, so the catalogue is far larger than the set of
  // titles lent.
  for (int64_t n = 2; n <= 30; ++n) books.push_back(Book(n, T("007")));
  // The duplicate of 1 is placed last (record 31), after the live first record.
  books.push_back(Book(1, T("007"), N(), "一の重複"));
  Make(dir.path(), tables::kZosho, fields, books);
  Make(dir.path(), tables::kKashidashi, tables::KashidashiFields(),
       {Loan(D(2012, 6, 1), I(800001), I(1)), Loan(D(2012, 6, 3), I(800001), I(1))});

  BunyaCount b;
  KV_ASSERT_OK(CountBunya(dir.path(), 2012, &b));
  EXPECT_EQ(b.loans, 2);
  EXPECT_EQ(b.count[9], 2);
  // Class 0 staying at 0 shows the 007 duplicate was never picked through the index.
  EXPECT_EQ(b.count[0], 0);
  std::vector<TitleTotal> titles;
  KV_ASSERT_OK(CountPerTitle(dir.path(), &titles));
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].count, 2);
  EXPECT_EQ(titles[0].title, "一");
}

TEST(GroupedLoans, PerTitleAndByClassOfBook) {
  struct Want {
    // The row for loans that have no 登録番号 is marked with book -1.
    int64_t book;  // -1: the loans without a number
    int64_t count;
    std::string title;
  };
  const struct {
    const char* name;
    std::vector<Fields> books;
    std::vector<uint32_t> deleted;
    std::vector<Value> lent;  // 登録番号 of each loan
    std::vector<Want> want;
    int64_t class0, class9;   // the year's loans by class of book
  } cases[] = {
      {"close together, blank tied",
       {Book(1, T("913"), N(), "一"), Book(2, T("007"), N(), "二"), Book(3, T("913"), N(), "三")},
       {},
       {I(3), N(), I(1), I(3), N(), I(2), I(1)},
       {{-1, 2, ""}, {1, 2, "一"}, {3, 2, "三"}, {2, 1, "二"}},
       1, 4},
      {"spread wide",
       {Book(-5, T("007"), N(), "負"), Book(2000000000, T("913"), N(), "大"),
        Book(7, T("913"), N(), "七")},
       {},
       {I(2000000000), I(7), I(-5), I(2000000000), I(-5), I(2000000000), I(99)},
       {{2000000000, 3, "大"}, {-5, 2, "負"}, {7, 1, "七"}, {99, 1, ""}},
       2, 4},
      {"deleted book",
       {Book(5, T("007"), N(), "消えた"), Book(4, T("913"), N(), "残る")},
       {1},
       {I(4), I(5), I(4)},
       {{4, 2, "残る"}, {5, 1, ""}},
       0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Make(dir.path(), tables::kZosho, tables::ZoshoFields(), c.books, c.deleted);
    std::vector<Fields> loans;
    for (const Value& b : c.lent) loans.push_back(Loan(D(2012, 6, 1), I(800001), b));
    Make(dir.path(), tables::kKashidashi, tables::KashidashiFields(), loans);

    std::vector<TitleTotal> titles;
    KV_ASSERT_OK(CountPerTitle(dir.path(), &titles));
    ASSERT_EQ(titles.size(), c.want.size());
    for (size_t i = 0; i < titles.size(); ++i) {
      // value_or(-1) lets the row for loans without a number match the -1 marker.
      EXPECT_EQ(titles[i].book.value_or(-1), c.want[i].book) << i;
      EXPECT_EQ(titles[i].count, c.want[i].count) << i;
      EXPECT_EQ(titles[i].title, c.want[i].title) << i;
    }
    BunyaCount b;
    KV_ASSERT_OK(CountBunya(dir.path(), 2012, &b));
    // Every loan of the year counts in `loans`, whether or not it lands in a class.
    EXPECT_EQ(b.loans, static_cast<int64_t>(c.lent.size()));
    EXPECT_EQ(b.count[0], c.class0);
    EXPECT_EQ(b.count[9], c.class9);
  }
}

TEST_F(SmallLibrary, RowsFilterAsTheListWindowsDo) {
  std::vector<ReaderTotal> readers;
  KV_ASSERT_OK(CountPerReader(folder(), &readers));
  // The totals are wrapped as a dataset so a filter written for a list window can run over them.
  auto ds = ReaderTotalsDataset(readers);
  KV_ASSERT_OK(ds->Open());
  EXPECT_EQ(ds->RecordCount(), 6);
  // The filter keeps 800001 (4 loans) and 800005 (2). First() lands on 800001, so its class reads
  // "11".
  KV_ASSERT_OK(ds->SetFilter("COUNT___>=2"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_EQ(ds->RecordCount(), 2);
  KV_ASSERT_OK(ds->First());
  EXPECT_EQ(ds->FieldByName("syozoku").AsString(), "11");
  EXPECT_EQ(ds->FieldByName("COUNT___").AsInteger(), 4);
}

TEST(EmptyLibrary, EveryCountIsZero) {
  test::TempDir dir;
  Make(dir.path(), tables::kZosho, tables::ZoshoFields(), {});
  Make(dir.path(), tables::kRiyosha, tables::RiyoshaFields(), {});
  Make(dir.path(), tables::kKashidashi, tables::KashidashiFields(), {});
  Holdings h;
  KV_ASSERT_OK(CountHoldings(dir.path(), 2012, &h));
  EXPECT_EQ(h.total, 0);
  BunyaCount b;
  KV_ASSERT_OK(CountBunya(dir.path(), 2012, &b));
  EXPECT_EQ(b.loans, 0);
  // The year starts with a value so the test proves EarliestLoanYear clears it, rather than just
  // leaving it untouched.
  std::optional<int> year = 1;
  KV_ASSERT_OK(EarliestLoanYear(dir.path(), &year));
  EXPECT_FALSE(year.has_value());
  ClassMonths m;
  KV_ASSERT_OK(CountClassMonths(dir.path(), 2012, &m));
  EXPECT_EQ(m.loans, 0);
  std::vector<ReaderTotal> readers;
  KV_ASSERT_OK(CountPerReader(dir.path(), &readers));
  EXPECT_TRUE(readers.empty());
}

TEST(MissingTable, IsAnErrorNamingTheFile) {
  test::TempDir dir;
  Holdings h;
  const Status st = CountHoldings(dir.path(), 2012, &h);
  EXPECT_FALSE(st.ok());
  // No 図書.dbf exists in the folder, so the error must name 図書 for the user to see what is missing.
  EXPECT_NE(st.message().find("図書"), std::string::npos) << st.ToString();
}

// --- The demo folder against SQLite ---------------------------------------------------------

class DemoAgainstSqlite : public ::testing::Test {
 protected:
  // Runs once for every test in the suite. A fixed seed and a fixed today make the demo folder the
  // same on each run. The import is done by a separate program, so the SQLite side reads the
  // tables independently.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    folder_ = dir_->path() / "demo";
    db_path_ = dir_->path() / "demo.sqlite";
    // Paths are quoted in case they hold spaces, and the generator's output is discarded through
    // the shell.
    const std::string demo = "\"" + (test::BinDir() / "kv-demodata").string() + "\" \"" +
                             folder_.string() +
                             "\" --books 4000 --readers 300 --loans 6000 --seed 18 "
                             "--today 2024/11/15 > /dev/null";
    ASSERT_EQ(std::system(demo.c_str()), 0) << demo;
    // The import of the benchmark: its own reading of the tables into SQLite.
    const std::string import = "\"" + (test::BinDir() / "kv_bench_sqlite").string() +
                               "\" import \"" + folder_.string() + "\" \"" + db_path_.string() +
                               "\"";
    ASSERT_EQ(std::system(import.c_str()), 0) << import;
  }
  static void TearDownTestSuite() {
    // Deletes the shared folder and database after the last test of the suite.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Each test gets its own read-only connection to the shared database.
    ASSERT_EQ(sqlite3_open_v2(db_path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The rows of a statement, every column as text ("" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    // The loop stops at the first step that is not a row, so an error ends it the same way the
    // last row does.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // sqlite3_column_text returns null for a NULL column, which becomes "".
        row.push_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  // NULL and empty text read as 0, so a group missing from the result or a NULL sum compares as a
  // zero count.
  static int64_t Int(const std::string& s) { return s.empty() ? 0 : std::stoll(s); }

  // Classes in SQL follow the same rule as BunruiIndex: a leading digit gives that digit, and
  // anything else gives 10. For a null 分類記号, substr is null and the `between` test fails, so it
  // also goes to 10, as in Holdings.
  static constexpr const char* kClassOf =
      "case when substr(分類記号, 1, 1) between '0' and '9' then cast(substr(分類記号, 1, 1) "
      "as integer) else 10 end";

  static test::TempDir* dir_;
  static fs::path folder_, db_path_;
  sqlite3* db_ = nullptr;
};

test::TempDir* DemoAgainstSqlite::dir_ = nullptr;
fs::path DemoAgainstSqlite::folder_;
fs::path DemoAgainstSqlite::db_path_;

TEST_F(DemoAgainstSqlite, Holdings) {
  Holdings h;
  KV_ASSERT_OK(CountHoldings(folder_, 2024, &h));
  // Dates are ISO text, so string comparison gives the range. For 2024, this year is 2024-04-01 up
  // to but not including 2025-04-01, and each sum of true comparisons counts the matches.
  const auto rows = Rows(std::string("select ") + kClassOf +
                         " as c, count(*), "
                         "sum(登録日 >= '2024-04-01' and 登録日 < '2025-04-01'), "
                         "sum(登録日 >= '2023-04-01' and 登録日 < '2024-04-01') "
                         "from 図書 group by c");
  Holdings want;
  for (const auto& r : rows) {
    const int c = static_cast<int>(Int(r[0]));
    want.count[c] = Int(r[1]);
    want.this_year[c] = Int(r[2]);
    want.last_year[c] = Int(r[3]);
  }
  EXPECT_EQ(h.count, want.count);
  EXPECT_EQ(h.this_year, want.this_year);
  EXPECT_EQ(h.last_year, want.last_year);
  // Guards against an empty or broken demo folder, which would make every other comparison pass on
  // zeros.
  EXPECT_GT(h.total, 3000);
}

TEST_F(DemoAgainstSqlite, LoansByClassOfBookEveryYear) {
  const auto years = Rows("select min(貸出日), max(貸出日) from 貸出返却");
  ASSERT_EQ(years.size(), 1u);
  // Starts one year before the earliest loan's calendar year, because January to March loans
  // belong to the school year before.
  const int first = std::stoi(years[0][0].substr(0, 4)) - 1, last = std::stoi(years[0][1].substr(0, 4));
  int years_with_loans = 0;
  for (int y = first; y <= last; ++y) {
    BunyaCount b;
    KV_ASSERT_OK(CountBunya(folder_, y, &b));
    const std::string range = "k.貸出日 >= '" + std::to_string(y) + "-04-01' and k.貸出日 < '" +
                              std::to_string(y + 1) + "-04-01'";
    const auto total = Rows("select count(*) from 貸出返却 k where " + range);
    EXPECT_EQ(b.loans, Int(total[0][0])) << y;
    BunyaCount want;
    // The join drops loans of missing books, and the empty-code filter drops books without 分類記号.
    // This matches how CountBunya leaves both out of every class.
    for (const auto& r : Rows(std::string("select ") + kClassOf +
                              ", count(*) from 貸出返却 k join 図書 z on z.登録番号 = k.登録番号 "
                              "where coalesce(分類記号, '') <> '' and " +
                              range + " group by 1")) {
      want.count[Int(r[0])] = Int(r[1]);
    }
    EXPECT_EQ(b.count, want.count) << y;
    // At least one year must have loans, so the per-year comparisons are not all between empty
    // counts.
    if (b.loans > 0) ++years_with_loans;
  }
  EXPECT_GE(years_with_loans, 1);
}

TEST_F(DemoAgainstSqlite, LoansByClassAndMonth) {
  for (int y : {2023, 2024}) {
    ClassMonths m;
    KV_ASSERT_OK(CountClassMonths(folder_, y, &m));
    std::map<int, std::array<int64_t, 12>> want;
    int64_t loans = 0;
    // Each loan is joined to the first 利用者 row of its number (lowest rowid), as the counts do.
    // Loans whose reader has no row drop out of the inner join. The month comes from characters
    // 6–7 of the ISO date.
    for (const auto& r : Rows(
             "select r.所属, cast(substr(k.貸出日, 6, 2) as integer), count(*) from 貸出返却 k "
             "join 利用者 r on r.rowid = (select min(rowid) from 利用者 x where x.利用者番号 = "
             "k.利用者番号) where k.貸出日 >= '" +
             std::to_string(y) + "-04-01' and k.貸出日 < '" + std::to_string(y + 1) +
             "-04-01' group by 1, 2")) {
      loans += Int(r[2]);
      // A blank 所属 still adds to the total but has no row in by_code; no_code is not compared
      // here.
      if (r[0].empty()) continue;
      want[static_cast<int>(Int(r[0]))][MonthColumn(static_cast<int>(Int(r[1]))) - 1] = Int(r[2]);
    }
    EXPECT_EQ(m.by_code, want) << y;
    EXPECT_EQ(m.loans, loans) << y;
    EXPECT_GT(loans, 100) << y;  // the demo lends all year round
  }
}

TEST_F(DemoAgainstSqlite, PerReaderAndPerTitle) {
  std::vector<ReaderTotal> readers;
  KV_ASSERT_OK(CountPerReader(folder_, &readers));
  // Readers are ordered by loan count (descending) and then by number, the order CountPerReader
  // returns. The class and name come from the first record of each number, and NULL for a reader
  // with no record.
  const auto want_readers = Rows(
      "select k.利用者番号, count(*), (select 所属 from 利用者 r where r.利用者番号 = "
      "k.利用者番号 order by rowid limit 1), (select 氏名 from 利用者 r where r.利用者番号 = "
      "k.利用者番号 order by rowid limit 1) from 貸出返却 k group by 1 order by 2 desc, 1");
  ASSERT_EQ(readers.size(), want_readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    EXPECT_EQ(readers[i].reader.value_or(-1), Int(want_readers[i][0])) << i;
    EXPECT_EQ(readers[i].count, Int(want_readers[i][1])) << i;
    EXPECT_EQ(readers[i].shozoku ? std::to_string(*readers[i].shozoku) : "", want_readers[i][2]);
    EXPECT_EQ(readers[i].name, want_readers[i][3]) << i;
  }

  std::vector<TitleTotal> titles;
  KV_ASSERT_OK(CountPerTitle(folder_, &titles));
  // The left join keeps loans of books that are gone, so they appear with an empty title and code.
  const auto want_titles =
      Rows("select k.登録番号, count(*), z.書名, z.分類記号 from 貸出返却 k left join 図書 z on "
           "z.登録番号 = k.登録番号 group by 1 order by 2 desc, 1");
  ASSERT_EQ(titles.size(), want_titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(titles[i].book.value_or(-1), Int(want_titles[i][0])) << i;
    EXPECT_EQ(titles[i].count, Int(want_titles[i][1])) << i;
    EXPECT_EQ(titles[i].title, want_titles[i][2]) << i;
    EXPECT_EQ(titles[i].bunrui_kigo, want_titles[i][3]) << i;
  }
}

}  // namespace
}  // namespace kv::stats
