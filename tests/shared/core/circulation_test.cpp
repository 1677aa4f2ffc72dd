/*
 * Tests the circulation layer over a throwaway data folder: parsing of numbers typed at the desk,
 * reader look-up, lending, renewal and hand-over, returns, reservations, and how all of these
 * behave when another desk or process writes meanwhile or a process dies mid-write. Helpers append
 * rows to a table by field name (Append), read every record back as raw bytes (Records) and decode
 * one book's live loans (LoansOf). The fixture creates the four tables, an alias and an ini.
 * Open() then builds the data module, the ini reader and the Circulation on top of them, in that
 * order. Race and crash tests fork child processes that each open the tables themselves and
 * synchronise with the parent through pipes.
 */
#include "shared/core/circulation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/config/alias_store.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/data_module.h"
#include "shared/core/tables.h"
#include "temp_dir.h"
#include "status_assert.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;


using Row = std::map<std::string, Value>;

// One-letter builders for each Value kind, so that row literals below stay on one line; Dv builds
// a date from year, month and day.
Value I(int64_t i) { return Value::Integer(i); }
Value T(const std::string& s) { return Value::Text(s); }
Value B(bool b) { return Value::Logical(b); }
Value Dv(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }

// The date every Circulation in these tests is given as today. With the 14-day period from the
// ini, a loan made today is due 2024/10/15.
constexpr Date kToday{2024, 10, 1};

// Opens the table read-write and appends each row in order. Fields a row does not name keep a
// default-constructed Value. A name the table lacks fails the test, and such a failure ends only
// this helper: the calling test goes on.
void Append(const fs::path& table, const std::vector<Row>& rows) {
  std::unique_ptr<dbase::Table> t;
  ASSERT_TRUE(dbase::Table::Open(table, {}, &t).ok());
  for (const Row& row : rows) {
    std::vector<Value> values(t->fields().size());
    for (const auto& [name, v] : row) {
      const int i = t->FieldIndex(name);
      ASSERT_GE(i, 0) << name;
      values[i] = v;
    }
    KV_ASSERT_OK(t->Append(values));
  }
}

// Every record of a table as its bytes, deleted ones included.
std::vector<std::string> Records(const fs::path& table) {
  std::unique_ptr<dbase::Table> t;
  // On failure to open, the expectation fails and the empty vector is returned, so comparisons
  // against it fail as well.
  EXPECT_TRUE(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t).ok());
  std::vector<std::string> out;
  if (!t) return out;
  // Record numbers run from 1 to RecordCount. Comparing raw bytes lets a test prove that nothing
  // at all was written, not even a deletion flag.
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) out.emplace_back(t->RawRecord(r));
  return out;
}

// A loan read back from the file, by field name.
struct Loan {
  std::map<std::string, Value> v;
  // A loan counts as open unless 返却済 holds logical true, so null and false both mean open. The
  // lookup is not checked against end(), which holds because LoansOf copies every field into the
  // map.
  bool open() const {
    auto it = v.find("返却済");
    return !(it->second.kind() == Value::Kind::kLogical && it->second.logical());
  }
};
// Returns the non-deleted loans of one book in record order, so in the tests below index 0 is the
// older loan and index 1 the one appended after it.
std::vector<Loan> LoansOf(const fs::path& table, int64_t book) {
  std::unique_ptr<dbase::Table> t;
  EXPECT_TRUE(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t).ok());
  std::vector<Loan> out;
  if (!t) return out;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    dbase::Record rec;
    EXPECT_TRUE(t->Read(r, &rec).ok());
    if (rec.deleted()) continue;
    Loan l;
    for (size_t f = 0; f < t->fields().size(); ++f) l.v[t->fields()[f].name] = rec.Get(int(f));
    if (l.v["登録番号"] == I(book)) out.push_back(l);
  }
  return out;
}

// A data folder in miniature: four books, three readers, loans and reservations set up by
// each test; today is 2024/10/01 and the loan period 14 days.
class CirculationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the config directory into the temporary folder, so the alias added below is stored
    // there and is removed with it.
    setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "config").c_str(), 1);
    fs::create_directories(Data());
    // The alias maps the name Tosho to the data folder through a PATH= entry.
    ASSERT_TRUE(config::AliasStore().Add("Tosho", {"PATH=" + Data().string()}).ok());
    const std::pair<const char*, std::vector<dbase::FieldDef>> tables[] = {
        {tables::kZosho, tables::ZoshoFields()},
        {tables::kKashidashi, tables::KashidashiFields()},
        {tables::kRiyosha, tables::RiyoshaFields()},
        {tables::kYoyaku, tables::YoyakuFields()},
    };
    // Each table is created empty here; rows are added below or by each test before it calls Open.
    for (const auto& [name, fields] : tables) {
      KV_ASSERT_OK(dbase::Table::Create(Data() / (std::string(name) + ".dbf"), fields));
    }
    // Sets a loan period of 14 under 通常, and maps 所属 21 to the name that LookUpReader reports as
    // shozoku_name.
    GivenIni("[貸出期間]\r\n通常=14\r\n[所属名]\r\n21=2年1組\r\n");
    // Only book 12 has an author. Reader 800003 is given no 所属, which the look-up test relies on.
    Append(Books(), {{{"登録番号", I(12)}, {"書名", T("坊っちゃん")}, {"著者名", T("夏目漱石")}},
                     {{"登録番号", I(13)}, {"書名", T("こころ")}},
                     {{"登録番号", I(14)}, {"書名", T("三四郎")}},
                     {{"登録番号", I(15)}, {"書名", T("それから")}}});
    Append(Readers(), {{{"利用者番号", I(800001)}, {"所属", I(21)}, {"氏名", T("山田花子")}},
                       {{"利用者番号", I(800002)}, {"所属", I(21)}, {"氏名", T("鈴木一郎")}},
                       {{"利用者番号", I(800003)}, {"氏名", T("佐藤")}}});
  }

  fs::path Data() const { return tmp_ / "data"; }
  fs::path Books() const { return Data() / "図書.dbf"; }
  fs::path Loans() const { return Data() / "貸出返却.dbf"; }
  fs::path Readers() const { return Data() / "利用者.dbf"; }
  fs::path Yoyaku() const { return Data() / "貸出予約.dbf"; }
  void GivenIni(const std::string& utf8) {
    // Binary mode keeps the CRLF line ends exactly as given, and the text is converted to CP932
    // before it is written. The ini must be written before Open, which reads the file into ini_.
    std::ofstream(Data() / "Kiravel.ini", std::ios::binary) << text::ToCp932(utf8);
  }
  void Open() {
    // Each call replaces the data module, the ini reader and the Circulation. The clock lambda
    // reads today_ on every call, so a test could still move the day after Open.
    dm_ = std::make_unique<TDataModule1>();
    KV_ASSERT_OK(dm_->Create(Data()));
    ini_ = std::make_unique<config::IniFile>(Data() / "Kiravel.ini");
    c_ = std::make_unique<Circulation>(*dm_, *ini_, [this] { return today_; });
  }
  // A loan of `book` to `reader`, lent on `lent`, due on `due`, open unless `returned`.
  static Row LoanRow(int64_t reader, int64_t book, Date lent, Date due, bool returned = false) {
    Row r{{"利用者番号", I(reader)},
          {"登録番号", I(book)},
          {"貸出日", Value::FromDate(lent)},
          {"返却予定日", Value::FromDate(due)},
          {"返却済", B(returned)}};
    // A returned loan gets its due date as its return date; an open loan leaves 返却日 unset.
    if (returned) r["返却日"] = Value::FromDate(due);
    return r;
  }

  // Members are destroyed in reverse order: c_ first, then ini_ and dm_, and tmp_ last. The
  // Circulation therefore goes before the objects it refers to, and the folder outlives them all.
  test::TempDir tmp_;
  Date today_ = kToday;
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<config::IniFile> ini_;
  std::unique_ptr<Circulation> c_;
};

// Each case either parses to its number, or is refused with InvalidArgument, with a message
// containing the given fragment and the output left untouched.
TEST(ParseCounterNumberTest, DigitsOnlyNeverCut) {
  struct Case {
    const char* text;
    int max_digits;
    std::optional<int64_t> number;  // nullopt: refused
    const char* said;               // a part of the refusal
  };
  // Leading zeros are accepted, and one digit too many is refused rather than truncated. Signs,
  // spaces, letters and full-width digits are refused, and empty input has its own message. A
  // max_digits of 40 is still held to 18 digits, because 19 digits can exceed the largest int64_t,
  // 9223372036854775807.
  const Case cases[] = {
      {"123456", 6, 123456, nullptr},
      {"000012", 6, 12, nullptr},  // labels carry zero-padded numbers
      {"0", 6, 0, nullptr},
      {"1234567", 6, std::nullopt, "7桁"},  // one digit more: refused, not cut to 123456
      {"8000001", 7, 8000001, nullptr},
      {"12a", 6, std::nullopt, "数字だけ"},
      {"-5", 6, std::nullopt, "数字だけ"},
      {" 12", 6, std::nullopt, "数字だけ"},
      {"12 ", 6, std::nullopt, "数字だけ"},
      {"$1F", 6, std::nullopt, "数字だけ"},
      {"１２", 6, std::nullopt, "数字だけ"},  // full-width digits
      {"", 6, std::nullopt, "入力されていません"},
      {"123456789012345678", 40, 123456789012345678, nullptr},  // the limit stays in 64 bits
      {"1234567890123456789", 40, std::nullopt, "18桁まで"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to -1 so that a refused case can check the output was not written.
    int64_t n = -1;
    Status st = ParseCounterNumber(c.text, c.max_digits, &n);
    if (c.number) {
      ASSERT_TRUE(st.ok()) << st.ToString();
      EXPECT_EQ(n, *c.number);
    } else {
      ASSERT_TRUE(st.IsInvalidArgument()) << st.ToString();
      EXPECT_NE(st.message().find(c.said), std::string::npos) << st.message();
      EXPECT_EQ(n, -1);
    }
  }
}

TEST_F(CirculationTest, ReaderLookUpCountsOpenLoansAndOverdueOnes) {
  // Of reader 800001's rows, three are open: books 12, 13 and 99. Two are overdue: due 9/30 and
  // 9/20 are before 10/01, while due today is not overdue. The returned loan and reader 800002's
  // loan are not counted.
  Append(Loans(), {LoanRow(800001, 12, {2024, 9, 10}, {2024, 9, 30}),       // overdue
                   LoanRow(800001, 13, {2024, 9, 17}, {2024, 10, 1}),       // due today
                   LoanRow(800001, 14, {2024, 9, 1}, {2024, 9, 15}, true),  // returned
                   LoanRow(800002, 15, {2024, 9, 1}, {2024, 9, 15}),        // someone else's
                   LoanRow(800001, 99, {2024, 9, 1}, {2024, 9, 20})});      // not catalogued
  Open();
  ReaderState r;
  KV_ASSERT_OK(c_->LookUpReader(800001, &r));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.name, "山田花子");
  EXPECT_EQ(r.shozoku, 21);
  EXPECT_EQ(r.shozoku_name, "2年1組");
  EXPECT_EQ(r.open_loans, 3);
  ASSERT_EQ(r.overdue.size(), 2u);
  EXPECT_EQ(r.overdue[0].due, (Date{2024, 9, 30}));
  EXPECT_EQ(r.overdue[0].title, "坊っちゃん");
  // Book 99 has no row in the books table, so its overdue entry carries an empty title.
  EXPECT_EQ(r.overdue[1].title, "");

  // Reader 800003 exists, with no 所属 and no loans.
  KV_ASSERT_OK(c_->LookUpReader(800003, &r));
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.shozoku.has_value());
  EXPECT_EQ(r.open_loans, 0);

  // An unknown reader is not an error: the call succeeds with found false.
  KV_ASSERT_OK(c_->LookUpReader(812345, &r));
  EXPECT_FALSE(r.found);
}

TEST_F(CirculationTest, LendAppendsOneLoanThatTheLoansDatasetShows) {
  Open();
  const int before = dm_->TableKashidashi.RecordCount();
  // What the desk saw (here nothing) is passed back to Lend, which compares it with the table
  // before writing. changed false means the view still held.
  std::optional<OpenLoan> seen;
  KV_ASSERT_OK(c_->FindOpenLoan(12, &seen));
  EXPECT_FALSE(seen);
  LendResult r;
  KV_ASSERT_OK(c_->Lend(800001, 12, seen, &r));
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.closed_previous);
  // 2024/10/01 plus 14 days.
  EXPECT_EQ(r.due, (Date{2024, 10, 15}));
  EXPECT_EQ(r.title, "坊っちゃん");

  std::vector<Loan> loans = LoansOf(Loans(), 12);
  ASSERT_EQ(loans.size(), 1u);
  EXPECT_EQ(loans[0].v["利用者番号"], I(800001));
  EXPECT_EQ(loans[0].v["貸出日"], Dv(2024, 10, 1));
  EXPECT_EQ(loans[0].v["返却予定日"], Dv(2024, 10, 15));
  EXPECT_EQ(loans[0].v["返却済"], B(false));
  EXPECT_TRUE(loans[0].v["返却日"].is_null());
  EXPECT_EQ(dm_->TableKashidashi.RecordCount(), before + 1);
  // The data module's loans dataset is filtered to open loans, and its count rising by one shows
  // it sees the new loan without being reopened.
  EXPECT_EQ(dm_->TableKashidashi.Filter(), "返却済 <> True");

  int count = 0;
  KV_ASSERT_OK(c_->CountOpenLoans(800001, &count));
  EXPECT_EQ(count, 1);
}

TEST_F(CirculationTest, RenewalAndTakeOverCloseTheOldLoanAndAppendTheNew) {
  struct Case {
    const char* name;
    int64_t book;
    int64_t holder;  // reader of the open loan
  };
  // Both books start with one open loan made 9/20 and due 10/4. Book 12 is held by the lending
  // reader itself, so it is a renewal; book 13 is held by 800002, so it is a hand-over.
  const Case cases[] = {{"renewal", 12, 800001}, {"another reader's loan", 13, 800002}};
  for (const Case& c : cases) {
    Append(Loans(), {LoanRow(c.holder, c.book, {2024, 9, 20}, {2024, 10, 4})});
  }
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OpenLoan> seen;
    KV_ASSERT_OK(c_->FindOpenLoan(c.book, &seen));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->reader, c.holder);
    EXPECT_EQ(seen->reader_name, c.holder == 800001 ? "山田花子" : "鈴木一郎");
    LendResult r;
    // Lend closes the old loan in place, with 返却済 true and today as 返却日, and appends a new one due
    // 10/15. closed_previous reports that the close happened.
    KV_ASSERT_OK(c_->Lend(800001, c.book, seen, &r));
    EXPECT_FALSE(r.changed);
    EXPECT_TRUE(r.closed_previous);
    std::vector<Loan> loans = LoansOf(Loans(), c.book);
    ASSERT_EQ(loans.size(), 2u);
    EXPECT_EQ(loans[0].v["返却済"], B(true));
    EXPECT_EQ(loans[0].v["返却日"], Dv(2024, 10, 1));
    EXPECT_EQ(loans[0].v["利用者番号"], I(c.holder)) << "nothing else of the old loan changes";
    EXPECT_EQ(loans[0].v["返却予定日"], Dv(2024, 10, 4));
    EXPECT_EQ(loans[1].v["利用者番号"], I(800001));
    EXPECT_EQ(loans[1].v["返却予定日"], Dv(2024, 10, 15));
    EXPECT_TRUE(loans[1].open());
  }
  std::optional<OpenLoan> seen;
  // The open loan on book 12 is now the renewal, and its title and author are filled from the
  // books table.
  KV_ASSERT_OK(c_->FindOpenLoan(12, &seen));
  EXPECT_EQ(seen->title, "坊っちゃん");
  EXPECT_EQ(seen->author, "夏目漱石");
  int count = 0;
  // 800002's only loan, on book 13, was closed by the hand-over.
  KV_ASSERT_OK(c_->CountOpenLoans(800002, &count));
  EXPECT_EQ(count, 0);
}

TEST_F(CirculationTest, ABadSettingWritesNothing) {
  struct Case {
    const char* name;
    const char* ini;
    const char* named;
  };
  // An ini whose loan period is not a number, and one with a malformed 休館日 entry. Each must make
  // Lend refuse with InvalidArgument and a message naming the setting.
  const Case cases[] = {
      {"loan period", "[貸出期間]\r\n通常=二週間\r\n", "通常"},
      {"closed day", "[休館日]\r\n0=2024/10/15\r\n1=10/16\r\n", "休館日"},
  };
  Append(Loans(), {LoanRow(800002, 12, {2024, 9, 20}, {2024, 10, 4})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GivenIni(c.ini);
    // Open rereads the rewritten ini; dm_ is reset at the end of each case before the next Open.
    Open();
    const std::vector<std::string> before = Records(Loans());
    for (int64_t book : {12, 13}) {  // out to another reader (closing would come first), not out
      std::optional<OpenLoan> seen;
      KV_ASSERT_OK(c_->FindOpenLoan(book, &seen));
      LendResult r;
      Status st = c_->Lend(800001, book, seen, &r);
      ASSERT_TRUE(st.IsInvalidArgument()) << st.ToString();
      EXPECT_NE(st.message().find(c.named), std::string::npos) << st.message();
      // The bytes are unchanged even for book 12, whose old loan would be closed first, so the
      // settings are checked before any write.
      EXPECT_EQ(Records(Loans()), before);
    }
    dm_.reset();
  }
}

TEST_F(CirculationTest, ALoanThatChangedMeanwhileIsNotWritten) {
  Append(Loans(), {LoanRow(800002, 12, {2024, 9, 20}, {2024, 10, 4})});
  Open();
  const std::vector<std::string> before = Records(Loans());
  LendResult r;
  // The desk saw book 12 free (another desk lent it since): no second open loan.
  KV_ASSERT_OK(c_->Lend(800001, 12, std::nullopt, &r));
  EXPECT_TRUE(r.changed);
  // The desk saw book 13 out to reader 800002 (it came back since): not closed twice.
  OpenLoan stale;
  // Record 1 is the loan of book 12, so a view naming record 1 as book 13 does not match and must
  // not be closed.
  stale.recno = 1;
  stale.reader = 800002;
  stale.book = 13;
  KV_ASSERT_OK(c_->Lend(800001, 13, stale, &r));
  EXPECT_TRUE(r.changed);
  // Neither stale call wrote anything.
  EXPECT_EQ(Records(Loans()), before);
}

TEST_F(CirculationTest, AFailedAppendUndoesTheClose) {
  // Enough loans that the loans file outgrows its index file: the size limit below then
  // stops the append of the new loan and nothing else.
  std::vector<Row> filler;
  for (int i = 0; i < 400; ++i)
    filler.push_back(LoanRow(800003, 1000 + i, {2023, 5, 1}, {2023, 5, 15}, true));
  Append(Loans(), filler);
  Append(Loans(), {LoanRow(800002, 12, {2024, 9, 20}, {2024, 10, 4})});
  // The filler makes the table file larger than its .MDX index. A size limit set to the table's
  // current length then stops only a write that grows the table, while index writes stay under it.
  ASSERT_GT(fs::file_size(Loans()), fs::file_size(Data() / "貸出返却.MDX"));
  Open();
  std::optional<OpenLoan> seen;
  KV_ASSERT_OK(c_->FindOpenLoan(12, &seen));
  ASSERT_TRUE(seen);
  const std::vector<std::string> before = Records(Loans());

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The limit is the table's current size, so closing the old loan in place fits, but appending
  // the new loan does not.
  small.rlim_cur = fs::file_size(Loans());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  LendResult r;
  Status st = c_->Lend(800001, 12, seen, &r);
  // Restored right away, so that Records and the second lend below can write.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("貸出返却.dbf"), std::string::npos) << st.ToString();
  // The close that preceded the failed append was undone: not a byte of the file differs.
  EXPECT_EQ(Records(Loans()), before);
  // The loans dataset shows the loan open again, and the next lend goes through.
  EXPECT_TRUE(dm_->TableKashidashi.Locate("登録番号", {I(12)}).ok());
  KV_ASSERT_OK(c_->FindOpenLoan(12, &seen));
  ASSERT_TRUE(seen);
  KV_ASSERT_OK(c_->Lend(800001, 12, seen, &r));
  EXPECT_FALSE(r.changed);
  std::vector<Loan> loans = LoansOf(Loans(), 12);
  ASSERT_EQ(loans.size(), 2u);
  EXPECT_FALSE(loans[0].open());
  EXPECT_TRUE(loans[1].open());
}

TEST_F(CirculationTest, ReturnClosesTheOpenLoanAndReservationsAreFlaggedInEntryOrder) {
  Append(Loans(), {LoanRow(800001, 12, {2024, 9, 20}, {2024, 10, 4})});
  Append(Yoyaku(), {{{"予約日", Dv(2024, 9, 25)}, {"登録番号", I(12)}, {"利用者番号", I(800002)}},
                    {{"予約日", Dv(2024, 9, 26)}, {"登録番号", I(12)}, {"利用者番号", I(800003)}},
                    {{"予約日", Dv(2024, 9, 26)}, {"登録番号", I(14)}, {"利用者番号", I(800003)}}});
  Open();
  std::optional<OpenLoan> closed;
  // Return closes the open loan with today as 返却日. A second Return finds none and succeeds with no
  // loan.
  KV_ASSERT_OK(c_->Return(12, &closed));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->title, "坊っちゃん");
  EXPECT_FALSE(LoansOf(Loans(), 12)[0].open());
  EXPECT_EQ(LoansOf(Loans(), 12)[0].v["返却日"], Dv(2024, 10, 1));
  KV_ASSERT_OK(c_->Return(12, &closed));
  EXPECT_FALSE(closed) << "already returned";

  bool found = false;
  // Only the earliest-entered reservation of book 12 (record 1, by 800002) is flagged. The later
  // one waits, and the reservation for book 14 is untouched. Book 13 has no reservation, so found
  // is false.
  KV_ASSERT_OK(c_->FlagReservation(12, &found));
  EXPECT_TRUE(found);
  KV_ASSERT_OK(c_->FlagReservation(13, &found));
  EXPECT_FALSE(found);
  std::unique_ptr<dbase::Table> y;
  KV_ASSERT_OK(dbase::Table::Open(Yoyaku(), {dbase::OpenMode::kReadOnly}, &y));
  // Reads one field of a reservation by record number.
  auto value = [&](uint32_t recno, const char* field) {
    dbase::Record rec;
    EXPECT_TRUE(y->Read(recno, &rec).ok());
    return rec.Get(y->FieldIndex(field));
  };
  EXPECT_EQ(value(1, "印刷必要"), B(true));
  EXPECT_EQ(value(1, "返却日"), Dv(2024, 10, 1));
  EXPECT_TRUE(value(2, "印刷必要").is_null()) << "the later reservation waits";
  EXPECT_TRUE(value(3, "印刷必要").is_null());
}

// Two desks, two processes, one book, the same moment: both saw the book free, both lend.
TEST_F(CirculationTest, TwoProcessesLendingOneBookLeaveOneOpenLoan) {
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    // Each round uses a new book number, so earlier rounds' loans do not interfere: rounds 0 to 5
    // give 12, 113, 214, 315, 412 and 517.
    const int64_t book = 12 + round % 4 + 100 * round;
    // `ready`: each desk says it has looked at the book; `go`: closed by the parent once
    // both have, which lets both lend at once.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        // Each child closes its copy of go's write end; otherwise its read below would never see
        // end of file.
        close(go[1]);
        close(ready[0]);
        // Each desk opens the tables itself: a lock belongs to the open file, and files
        // opened before the fork would be shared by the two.
        TDataModule1 dm;
        config::IniFile ini(Data() / "Kiravel.ini");
        // Every child runs with a fixed today, read from no shared state.
        Circulation c(dm, ini, [] { return kToday; });
        std::optional<OpenLoan> seen;
        Status st = dm.Create(Data());
        if (st.ok()) st = c.FindOpenLoan(book, &seen);
        if (!st.ok() || seen) {
          std::fprintf(stderr, "desk %d before lending: %s\n", k, st.ToString().c_str());
          // Exit codes: 10 for failed set-up or a book already out, 11 for a pipe failure, 12 for
          // a Lend error, 1 when Lend reported a change, and 0 when it lent. _exit keeps the child
          // from running the destructors and test-framework exit code it inherited.
          _exit(10);
        }
        char b = 'r';
        if (write(ready[1], &b, 1) != 1) _exit(11);
        // read returns 0 only once every write end is closed, which happens when the parent closes
        // go[1] below.
        if (read(go[0], &b, 1) != 0) _exit(11);  // both wait here until the parent closes
        LendResult r;
        st = c.Lend(800001 + k, book, seen, &r);
        if (!st.ok()) {
          std::fprintf(stderr, "desk %d: %s\n", k, st.ToString().c_str());
          _exit(12);
        }
        _exit(r.changed ? 1 : 0);
      }
    }
    close(ready[1]);
    close(go[0]);
    char b[2];
    // One byte from each child means both have looked at the book and seen it free.
    ASSERT_EQ(read(ready[0], &b[0], 1) + read(ready[0], &b[1], 1), 2);
    close(ready[0]);
    // Closing the last write end of go wakes both children together.
    close(go[1]);
    int codes[2];
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ASSERT_EQ(waitpid(kids[k], &status, 0), kids[k]);
      ASSERT_TRUE(WIFEXITED(status));
      codes[k] = WEXITSTATUS(status);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // A sum of exactly 1 means one desk lent and the other found the loan changed. Any error code
    // of 10 or more also breaks the sum.
    EXPECT_EQ(codes[0] + codes[1], 1) << codes[0] << " " << codes[1];
    int open = 0;
    for (const Loan& l : LoansOf(Loans(), book)) open += l.open();
    EXPECT_EQ(open, 1);
  }
}

// Two desks both saw book 12 out to 800001. The first re-lends it; the second, still going
// by what it saw, must find the loan changed and leave the first desk's new loan alone.
TEST_F(CirculationTest, ADeskGoingByAnOldLookNeverClosesAnotherDesksNewLoan) {
  struct Case {
    const char* what;
    int64_t first_reader;  // who the first desk lends the book to
  };
  const Case cases[] = {
      {"the first desk renews it for the same reader", 800001},
      {"the first desk hands it to another reader", 800002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loans table and its index are recreated for each case, so record numbers restart and the
    // old loan is record 1.
    fs::remove(Loans());
    fs::remove(Data() / "貸出返却.MDX");
    KV_ASSERT_OK(dbase::Table::Create(Loans(), tables::KashidashiFields()));
    Append(Loans(), {LoanRow(800001, 12, {2024, 9, 20}, {2024, 10, 4})});
    Open();
    // A second data module in the same process opens its own files and acts as the other desk; it
    // shares the ini reader.
    TDataModule1 other_dm;
    KV_ASSERT_OK(other_dm.Create(Data()));
    Circulation other(other_dm, *ini_, [this] { return today_; });

    std::optional<OpenLoan> seen_here, seen_there;
    KV_ASSERT_OK(c_->FindOpenLoan(12, &seen_here));
    KV_ASSERT_OK(other.FindOpenLoan(12, &seen_there));
    ASSERT_TRUE(seen_here && seen_there);

    LendResult r;
    KV_ASSERT_OK(c_->Lend(c.first_reader, 12, seen_here, &r));
    ASSERT_FALSE(r.changed);
    const std::vector<std::string> after_first = Records(Loans());
    // The second desk still goes by its look taken before the first desk wrote.
    KV_ASSERT_OK(other.Lend(800003, 12, seen_there, &r));
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(Records(Loans()), after_first);
    std::vector<Loan> loans = LoansOf(Loans(), 12);
    ASSERT_EQ(loans.size(), 2u);
    EXPECT_FALSE(loans[0].open());
    EXPECT_TRUE(loans[1].open());
    EXPECT_EQ(loans[1].v["利用者番号"], I(c.first_reader));
    // The Circulation is dropped before the data module it refers to; other and other_dm end with
    // the loop body.
    c_.reset();
    dm_.reset();
  }
}

// The look-ups made ahead at the desk's start must not hide what other desks write after:
// a desk that prepared and then sees another desk lend and return books answers as a desk
// that never prepared.
TEST_F(CirculationTest, PreparedLookUpsSeeOtherDesksWrites) {
  Append(Loans(), {LoanRow(800002, 12, {2024, 9, 20}, {2024, 10, 4})});
  Open();
  // Look-ups prepared here must not cache what the other desk then changes.
  KV_ASSERT_OK(PrepareCounter(*dm_));
  TDataModule1 other_dm;
  KV_ASSERT_OK(other_dm.Create(Data()));
  Circulation other(other_dm, *ini_, [this] { return today_; });
  LendResult r;
  KV_ASSERT_OK(other.Lend(800003, 13, std::nullopt, &r));
  std::optional<OpenLoan> closed;
  KV_ASSERT_OK(other.Return(12, &closed));
  ASSERT_TRUE(closed);

  std::optional<OpenLoan> out;
  KV_ASSERT_OK(c_->FindOpenLoan(13, &out));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->reader, 800003);
  KV_ASSERT_OK(c_->FindOpenLoan(12, &out));
  EXPECT_FALSE(out);
  KV_ASSERT_OK(c_->Lend(800001, 12, std::nullopt, &r));
  EXPECT_FALSE(r.changed);
  // The dataset shows open loans only: book 13 to 800003 and the new loan of book 12. The loan the
  // other desk closed is filtered out.
  EXPECT_EQ(dm_->TableKashidashi.RecordCount(), 2);  // 13 to 800003, 12 to 800001
}

TEST_F(CirculationTest, AReservedBookComingBackIsFlaggedAndClosedTogether) {
  struct Case {
    const char* what;
    bool out;       // the book has an open loan
    bool reserved;  // and a reservation
  };
  const Case cases[] = {
      {"out and reserved", true, true},
      {"reserved, already back", false, true},
      {"out, reservation gone meanwhile", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& t : {Loans(), Yoyaku()}) {
      // Both tables and their .MDX files are removed so that each case starts fresh. The path is
      // copied because replace_extension changes it in place.
      fs::remove(t);
      fs::remove(fs::path(t).replace_extension(".MDX"));
    }
    KV_ASSERT_OK(dbase::Table::Create(Loans(), tables::KashidashiFields()));
    KV_ASSERT_OK(dbase::Table::Create(Yoyaku(), tables::YoyakuFields()));
    if (c.out) Append(Loans(), {LoanRow(800001, 12, {2024, 9, 20}, {2024, 10, 4})});
    if (c.reserved) {
      Append(Yoyaku(), {{{"予約日", Dv(2024, 9, 25)}, {"登録番号", I(12)}, {"利用者番号", I(800002)}}});
    }
    Open();
    bool flagged = false;
    std::optional<OpenLoan> closed;
    // flagged follows whether a reservation existed, and closed follows whether the book was out.
    // In every case no open loan remains.
    KV_ASSERT_OK(c_->ReturnReserved(12, &flagged, &closed));
    EXPECT_EQ(flagged, c.reserved);
    EXPECT_EQ(closed.has_value(), c.out);
    for (const Loan& l : LoansOf(Loans(), 12)) EXPECT_FALSE(l.open());
    if (c.reserved) {
      std::unique_ptr<dbase::Table> y;
      KV_ASSERT_OK(dbase::Table::Open(Yoyaku(), {dbase::OpenMode::kReadOnly}, &y));
      dbase::Record rec;
      KV_ASSERT_OK(y->Read(1, &rec));
      EXPECT_EQ(rec.Get(y->FieldIndex("印刷必要")), B(true));
      EXPECT_EQ(rec.Get(y->FieldIndex("返却日")), Dv(2024, 10, 1));
    }
    c_.reset();
    dm_.reset();
  }
}

TEST_F(CirculationTest, AReservationIsTakenOnceHoweverManyDesksAsk) {
  Open();
  TDataModule1 other_dm;
  KV_ASSERT_OK(other_dm.Create(Data()));
  Circulation other(other_dm, *ini_, [this] { return today_; });
  bool already = true;
  // The first desk enters a reservation dated today.
  KV_ASSERT_OK(c_->Reserve(12, 800002, &already));
  EXPECT_FALSE(already);
  // The other desk opened the table before the first one wrote.
  KV_ASSERT_OK(other.Reserve(12, 800002, &already));
  // The other desk does not add a duplicate for the same book and reader, while a different reader
  // still gets one, so the table holds 2 records.
  EXPECT_TRUE(already);
  KV_ASSERT_OK(other.Reserve(12, 800003, &already));
  EXPECT_FALSE(already);
  std::unique_ptr<dbase::Table> y;
  KV_ASSERT_OK(dbase::Table::Open(Yoyaku(), {dbase::OpenMode::kReadOnly}, &y));
  ASSERT_EQ(y->RecordCount(), 2u);
  dbase::Record rec;
  KV_ASSERT_OK(y->Read(1, &rec));
  EXPECT_EQ(rec.Get(y->FieldIndex("予約日")), Dv(2024, 10, 1));
  EXPECT_EQ(rec.Get(y->FieldIndex("利用者番号")), I(800002));
}

// Whether every table of the folder opens as the desk opens it, holds the records its
// header counts and has every tag of its index in step with the records.
void ExpectFolderSound(const fs::path& folder) {
  {
    // The data module is opened and destroyed within this block, so its files are closed before
    // the tables are opened one by one below.
    TDataModule1 dm;
    KV_EXPECT_OK(dm.Create(folder));
  }
  for (const char* name : {tables::kZosho, tables::kKashidashi, tables::kRiyosha, tables::kYoyaku}) {
    SCOPED_TRACE(name);
    std::unique_ptr<dbase::Table> t;
    KV_ASSERT_OK(dbase::Table::Open(folder / (std::string(name) + ".dbf"), {}, &t));
    // The records counted in the file match the count stored in its header.
    EXPECT_EQ(t->RecordCount(), t->header().record_count);
    if (t->has_index()) {
      dbase::MdxCheckReport report;
      KV_EXPECT_OK(t->CheckIndex(&report));
    }
  }
}

// A desk re-lending books that are out (renewals and hand-overs in turn), killed at random
// moments: every book is still out on exactly one open loan, and every closed loan has the
// loan that replaced it.
TEST_F(CirculationTest, ADeskKilledWhileReLendingLeavesEveryBookOutOnce) {
  // Books 100 to 139 are each out to reader 800001 + i % 3. The child re-lends them in turn to
  // 800001 + i % 3 from a random starting i, so the same book alternates between renewals and
  // hand-overs across rounds. The folder is not reset between kills.
  constexpr int kBooks = 40;
  std::vector<Row> loans;
  for (int i = 0; i < kBooks; ++i) {
    Append(Books(), {{{"登録番号", I(100 + i)}, {"書名", T("本" + std::to_string(i))}}});
    loans.push_back(LoanRow(800001 + i % 3, 100 + i, {2024, 9, 20}, {2024, 10, 4}));
  }
  Append(Loans(), loans);
  const unsigned seed = std::random_device()();
  // The seed appears in every failure message of this test.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  constexpr int kKills = 40;
  int relent = 0;
  for (int round = 0; round < kKills; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const unsigned start = rng();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      TDataModule1 dm;
      config::IniFile ini(Data() / "Kiravel.ini");
      Circulation c(dm, ini, [] { return kToday; });
      if (!dm.Create(Data()).ok()) _exit(10);
      char b = 'r';
      if (write(ready[1], &b, 1) != 1) _exit(11);
      // The loop never ends by itself: the child leaves only through an error exit or the parent's
      // SIGKILL.
      for (unsigned i = start;; ++i) {
        const int64_t book = 100 + i % kBooks;
        std::optional<OpenLoan> seen;
        if (!c.FindOpenLoan(book, &seen).ok() || !seen) _exit(12);
        LendResult r;
        if (!c.Lend(800001 + i % 3, book, seen, &r).ok()) _exit(13);
      }
    }
    close(ready[1]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1) << "the writer did not start";
    close(ready[0]);
    // Up to 100 ms of work before the kill, so kills land at varied points of a write.
    usleep(std::uniform_int_distribution<useconds_t>(0, 100000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);

    SCOPED_TRACE("kill " + std::to_string(round));
    ExpectFolderSound(Data());
    std::unique_ptr<dbase::Table> t;
    KV_ASSERT_OK(dbase::Table::Open(Loans(), {dbase::OpenMode::kReadOnly}, &t));
    const int f_done = t->FieldIndex("返却済"), f_book = t->FieldIndex("登録番号");
    std::map<int64_t, int> open;
    int closed = 0;
    for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
      dbase::Record rec;
      KV_ASSERT_OK(t->Read(r, &rec));
      // A loan is closed only when 返却済 is logical true; anything else is counted as open for its
      // book.
      if (rec.Get(f_done) == B(true)) {
        ++closed;
      } else {
        ++open[rec.Get(f_book).integer()];
      }
    }
    for (int i = 0; i < kBooks; ++i) {
      ASSERT_EQ(open[100 + i], 1) << "book " << 100 + i;
    }
    // Each re-lend closes one loan and appends one, so the record count is always the 40 first
    // loans plus one record per closed loan.
    ASSERT_EQ(static_cast<int>(t->RecordCount()), kBooks + closed);
    // The closed count only grows, so its last value shows whether any re-lend happened.
    relent = closed;
  }
  EXPECT_GT(relent, 0) << "the writer never got to re-lend anything";
}

// A desk taking back reserved books, killed at random moments: every book is either still
// out with its reservation waiting, or back with its notice due, never one without the other.
TEST_F(CirculationTest, ADeskKilledWhileTakingBackReservedBooksLeavesEachBookWhole) {
  constexpr int kBooks = 30;
  std::vector<Row> loans, reservations;
  for (int i = 0; i < kBooks; ++i) {
    Append(Books(), {{{"登録番号", I(100 + i)}, {"書名", T("本" + std::to_string(i))}}});
    loans.push_back(LoanRow(800001 + i % 3, 100 + i, {2024, 9, 20}, {2024, 10, 4}));
    reservations.push_back(
        {{"予約日", Dv(2024, 9, 25)}, {"登録番号", I(100 + i)}, {"利用者番号", I(800001 + (i + 1) % 3)}});
  }
  Append(Loans(), loans);
  Append(Yoyaku(), reservations);
  const fs::path start = tmp_ / "start";
  // The starting folder is copied once and restored before each round, so every kill starts from
  // all books out and reserved.
  fs::copy(Data(), start, fs::copy_options::recursive);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int back = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    fs::remove_all(Data());
    fs::copy(start, Data(), fs::copy_options::recursive);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A random first book, so that kills cut the sequence at varied books.
    const int first = static_cast<int>(rng() % kBooks);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      TDataModule1 dm;
      config::IniFile ini(Data() / "Kiravel.ini");
      Circulation c(dm, ini, [] { return kToday; });
      if (!dm.Create(Data()).ok()) _exit(10);
      char b = 'r';
      if (write(ready[1], &b, 1) != 1) _exit(11);
      for (int i = 0; i < kBooks; ++i) {
        bool flagged = false;
        std::optional<OpenLoan> closed;
        // Each call must both flag the reservation and close a loan; any failure exits with 12.
        if (!c.ReturnReserved(100 + (first + i) % kBooks, &flagged, &closed).ok() || !flagged ||
            !closed) {
          _exit(12);
        }
      }
      _exit(0);
    }
    close(ready[1]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1) << "the desk did not start";
    close(ready[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 60000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child may finish all 30 books before the kill; that is allowed only with exit code 0.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    ExpectFolderSound(Data());
    std::map<int64_t, bool> out, waiting;
    {
      std::unique_ptr<dbase::Table> t;
      KV_ASSERT_OK(dbase::Table::Open(Loans(), {dbase::OpenMode::kReadOnly}, &t));
      // Returning closes loans in place, so both tables keep exactly 30 records.
      ASSERT_EQ(t->RecordCount(), static_cast<uint32_t>(kBooks));
      for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
        dbase::Record rec;
        KV_ASSERT_OK(t->Read(r, &rec));
        out[rec.Get(t->FieldIndex("登録番号")).integer()] = rec.Get(t->FieldIndex("返却済")) != B(true);
      }
      KV_ASSERT_OK(dbase::Table::Open(Yoyaku(), {dbase::OpenMode::kReadOnly}, &t));
      ASSERT_EQ(t->RecordCount(), static_cast<uint32_t>(kBooks));
      for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
        dbase::Record rec;
        KV_ASSERT_OK(t->Read(r, &rec));
        waiting[rec.Get(t->FieldIndex("登録番号")).integer()] = rec.Get(t->FieldIndex("印刷必要")) != B(true);
      }
    }
    for (int i = 0; i < kBooks; ++i) {
      // A book still out must have its reservation still waiting, and a book back must have its
      // notice flagged.
      EXPECT_EQ(out[100 + i], waiting[100 + i]) << "book " << 100 + i;
      back += out[100 + i] ? 0 : 1;
    }
  }
  EXPECT_GT(back, 0) << "the desk never took a book back";
}

}  // namespace
}  // namespace kv::core
