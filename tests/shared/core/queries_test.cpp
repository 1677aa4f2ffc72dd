// The program's statements on a small library: the rows each one gives, the stock check's
// steps, the old-loan deletion, and the catalogue search statement.
#include "shared/core/queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sql/database.h"
#include "shared/core/tables.h"
#include "temp_dir.h"
#include "status_assert.h"

namespace kv {

inline void PrintTo(const Value& v, std::ostream* os) {
  *os << (v.is_null() ? std::string("Null") : "\"" + v.ToString() + "\"");
}

namespace queries {
namespace {


using Row = std::vector<Value>;
using Fields = std::map<std::string, Value>;

Value T(const std::string& s) { return Value::Text(s); }
Value I(int64_t i) { return Value::Integer(i); }
Value B(bool b) { return Value::Logical(b); }
Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }
Value N() { return Value::Null(); }

// A data folder with the four tables:
//   readers 100001-100003 in classes 11 and 12, 100004 in 99 (no class), 100005 with a blank
//   class, 100006-100008 more in 11 and 21;
//   books 1-9 (6 shelved apart, 7 withdrawn);
//   loans L1-L8 around the school year 2024 (1 April 2024 to 1 April 2025), L4 with an
//   empty 返却済, L6 of a reader who is gone, L7 of a book that is gone.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // clang-format off
    Make(tables::kRiyosha, tables::RiyoshaFields(), {
        Reader(100001, I(11), "1", "山田", "やまだ"),
        Reader(100002, I(11), "2", "安藤", "あんどう"),
        Reader(100003, I(12), "1", "佐藤", "さとう"),
        Reader(100004, I(99), "", "未所属", "みしょぞく"),
        Reader(100005, N(), "", "空", "から"),
        Reader(100006, I(21), "10", "鈴木", "すずき"),
        Reader(100007, I(11), "1", "伊藤", "いとう"),
        Reader(100008, I(21), "2", "田中", "たなか"),
    });
    Make(tables::kZosho, tables::ZoshoFields(), {
        {{"登録番号", I(1)}, {"登録日", D(2001, 4, 1)}, {"書名", T("吾輩は猫である")}, {"書名ｶﾅ", T("ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ")}, {"著者名", T("夏目漱石")}, {"著者名ｶﾅ", T("ﾅﾂﾒ ｿｳｾｷ")}, {"分類記号", T("913")}, {"不明図書", B(true)}},
        {{"登録番号", I(2)}, {"登録日", D(2002, 5, 1)}, {"書名", T("100%の恋")}, {"書名ｶﾅ", T("ﾋｬｸﾊﾟｰｾﾝﾄﾉｺｲ")}, {"著者名", T("村上 春樹")}, {"分類記号", T("913")}},
        {{"登録番号", I(3)}, {"書名", T("A_B入門")}, {"書名ｶﾅ", T("ｴｰﾋﾞｰﾆｭｳﾓﾝ")}, {"分類記号", T("007")}, {"除籍理由", T("23不明")}, {"除籍フラグ", B(false)}},
        {{"登録番号", I(4)}, {"書名", T("彼は\"猫\"と言った")}, {"書名ｶﾅ", T("ｶﾚﾊﾈｺﾄｲｯﾀ")}, {"叢書名", T("岩波文庫")}, {"分類記号", T("913")}},
        {{"登録番号", I(5)}, {"書名", T("O'Reilly の本")}, {"分類記号", T("007")}},
        {{"登録番号", I(6)}, {"書名", T("宇宙の話")}, {"書名ｶﾅ", T("ｳﾁｭｳﾉﾊﾅｼ")}, {"叢書名", T("科学の本")}, {"注記", T("猫も出てくる")}, {"分類記号", T("440")}, {"別置記号", T("参考")}},
        {{"登録番号", I(7)}, {"書名", T("古い本")}, {"分類記号", T("210")}, {"除籍フラグ", B(true)}, {"除籍理由", T("23不明")}},
        {{"登録番号", I(8)}, {"書名", T("歴史の本")}, {"分類記号", T("210")}, {"件名", T("日本史")}, {"内容紹介", T("縄文から")}},
        {{"登録番号", I(9)}, {"書名", T("AZBの話")}, {"分類記号", T("007")}},
    });
    // clang-format on
    Make(tables::kKashidashi, tables::KashidashiFields(),
         {
             Loan(B(true), D(2024, 3, 31), 100001, 1),    // L1 the year before
             Loan(B(true), D(2024, 4, 1), 100001, 2),     // L2 first day of the year
             Loan(B(false), D(2024, 10, 10), 100002, 3),  // L3 open
             Loan(N(), D(2025, 3, 31), 100003, 1),        // L4 open, 返却済 empty
             Loan(B(false), D(2025, 4, 1), 100003, 8),    // L5 open, next year
             Loan(B(true), D(2024, 5, 1), 100009, 2),     // L6 reader gone
             Loan(B(false), D(2024, 6, 1), 100001, 999),  // L7 open, book gone
             Loan(B(true), D(2024, 7, 1), 100004, 4),     // L8 reader without class
         });
    Make(tables::kYoyaku, tables::YoyakuFields(), {});
    KV_ASSERT_OK(sql::Database::Open(dir_.path(), &db_));
  }

  static Fields Reader(int64_t number, Value group, const char* hrno, const char* name,
                       const char* kana) {
    return {{"利用者番号", I(number)},
            {"所属", group},
            {"HRNO", T(hrno)},
            {"氏名", T(name)},
            {"ふりがな", T(kana)}};
  }

  static Fields Loan(Value returned, Value day, int64_t reader, int64_t book) {
    return {{"返却済", returned},
            {"貸出日", day},
            {"返却予定日", day},
            {"利用者番号", I(reader)},
            {"登録番号", I(book)}};
  }

  void Make(const char* name, const std::vector<dbase::FieldDef>& fields,
            const std::vector<Fields>& records) {
    auto path = dir_.path() / (std::string(name) + ".dbf");
    KV_ASSERT_OK(dbase::Table::Create(path, fields));
    std::unique_ptr<dbase::Table> t;
    KV_ASSERT_OK(dbase::Table::Open(path, {}, &t));
    for (const Fields& r : records) {
      std::vector<Value> row(fields.size());
      for (const auto& [field, value] : r) {
        int i = t->FieldIndex(field);
        ASSERT_GE(i, 0) << field;
        row[i] = value;
      }
      KV_ASSERT_OK(t->Append(row));
    }
  }

  std::unique_ptr<dbase::Table> Open(const char* name) {
    std::unique_ptr<dbase::Table> t;
    Status st = dbase::Table::Open(dir_.path() / (std::string(name) + ".dbf"), {}, &t);
    EXPECT_TRUE(st.ok()) << st.ToString();
    return t;
  }

  // Runs a statement: binds named parameters, returns the column names and the rows.
  std::vector<Row> Run(const std::string& sql, const std::map<std::string, Value>& named = {},
                       const std::vector<Value>& numbered = {},
                       std::vector<std::string>* names = nullptr) {
    std::vector<Row> rows;
    std::unique_ptr<sql::Statement> st;
    Status s = db_->Prepare(sql, &st);
    EXPECT_TRUE(s.ok()) << sql << "\n" << s.ToString();
    if (!s.ok()) return rows;
    for (const auto& [name, v] : named) EXPECT_TRUE(st->Bind(name, v).ok()) << name;
    EXPECT_TRUE(st->BindAll(numbered).ok());
    if (names) *names = st->column_names();
    bool has_row = true;
    while (true) {
      s = st->Step(&has_row);
      EXPECT_TRUE(s.ok()) << sql << "\n" << s.ToString();
      if (!s.ok() || !has_row) break;
      rows.push_back(st->row());
    }
    return rows;
  }

  Status Exec(const std::string& sql, const std::vector<Value>& params = {}) {
    return db_->Exec(sql, params);
  }

  // 登録番号 of the books a search finds, in the order found.
  std::vector<int64_t> Found(const BoundSql& q) {
    std::vector<int64_t> numbers;
    std::vector<std::string> names;
    for (const Row& r : Run(q.sql, {}, q.params, &names)) {
      auto at = std::find(names.begin(), names.end(), "登録番号") - names.begin();
      numbers.push_back(r[at].integer());
    }
    return numbers;
  }

  static std::vector<int64_t> Sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::map<std::string, Value> SchoolYear2024() {
    return {{"startday", D(2024, 4, 1)}, {"nextday", D(2025, 4, 1)}};
  }

  test::TempDir dir_;
  std::unique_ptr<sql::Database> db_;
};

TEST_F(LibraryTest, QueryBunyaCountsExactlyOneSchoolYear) {
  std::vector<int64_t> books;
  for (const Row& r : Run(QueryBunya(), SchoolYear2024())) books.push_back(r[0].integer());
  // L2 L3 L4 L6 L7 L8; not L1 (the day before), not L5 (on nextday).
  EXPECT_EQ(Sorted(books), (std::vector<int64_t>{1, 2, 2, 3, 4, 999}));
}

TEST_F(LibraryTest, LoanCountsPerBookAndPerReader) {
  std::vector<std::string> names;
  EXPECT_EQ(
      Run(QueryTotalTosho(), {}, {}, &names),
      (std::vector<Row>{
          {I(1), I(2)}, {I(2), I(2)}, {I(3), I(1)}, {I(4), I(1)}, {I(8), I(1)}, {I(999), I(1)}}));
  EXPECT_EQ(names, (std::vector<std::string>{"登録番号", "冊数"}));
  EXPECT_EQ(Run(QueryTotalKojin(), {}, {}, &names), (std::vector<Row>{{I(100001), I(3)},
                                                                      {I(100003), I(2)},
                                                                      {I(100002), I(1)},
                                                                      {I(100004), I(1)},
                                                                      {I(100009), I(1)}}));
  EXPECT_EQ(names, (std::vector<std::string>{"利用者番号", "COUNT___"}));
}

TEST_F(LibraryTest, CollectionQueries) {
  std::vector<std::string> names;
  auto rows = Run(QueryZosho(), {}, {}, &names);
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(names[tables::kShomei], "書名");
  rows = Run(QueryZoshoBunya(), {}, {}, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"分類記号", "登録日"}));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (Row{T("913"), D(2001, 4, 1)}));
  EXPECT_EQ(rows[2], (Row{T("007"), N()}));
}

TEST_F(LibraryTest, QueryTokusokuListsOpenLoansWithTheirReaders) {
  // An open loan of a reader who is gone: overdue all the same.
  {
    std::unique_ptr<dbase::Table> t = Open(tables::kKashidashi);
    ASSERT_TRUE(t != nullptr);
    std::vector<Value> row(t->fields().size());
    row[t->FieldIndex("返却済")] = B(false);
    row[t->FieldIndex("返却予定日")] = D(2024, 9, 1);
    row[t->FieldIndex("利用者番号")] = I(100009);
    row[t->FieldIndex("登録番号")] = I(5);
    KV_ASSERT_OK(t->Append(row));
  }
  std::vector<std::string> names;
  auto rows = Run(QueryTokusoku(), {}, {}, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"登録番号", "返却予定日", "返却済", "所属",
                                             "利用者番号", "利用者登録"}));
  // Open: L3, L4 (empty counts as not returned), L5, L7 (its book is gone, its reader is
  // not), and the loan of the missing reader first (no class). Loans of one reader come in
  // no particular order.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (Row{I(5), D(2024, 9, 1), B(false), N(), I(100009), N()}));
  EXPECT_EQ(rows[1], (Row{I(999), D(2024, 6, 1), B(false), I(11), I(100001), I(100001)}));
  EXPECT_EQ(rows[2], (Row{I(3), D(2024, 10, 10), B(false), I(11), I(100002), I(100002)}));
  std::vector<Row> last(rows.begin() + 3, rows.end());
  std::sort(last.begin(), last.end(),
            [](const Row& a, const Row& b) { return a[0].integer() < b[0].integer(); });
  EXPECT_EQ(last, (std::vector<Row>{{I(1), D(2025, 3, 31), N(), I(12), I(100003), I(100003)},
                                    {I(8), D(2025, 4, 1), B(false), I(12), I(100003), I(100003)}}));
}

TEST_F(LibraryTest, QueryRirekiGivesOneReadersLoansWithTheirReaderAndBook) {
  struct Case {
    int64_t reader;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      // L7's book is gone: kept without a title; all in the order lent.
      {100001,
       {{I(11), I(100001), T("山田"), D(2024, 3, 31), I(1), T("吾輩は猫である")},
        {I(11), I(100001), T("山田"), D(2024, 4, 1), I(2), T("100%の恋")},
        {I(11), I(100001), T("山田"), D(2024, 6, 1), I(999), N()}}},
      {100003,
       {{I(12), I(100003), T("佐藤"), D(2025, 3, 31), I(1), T("吾輩は猫である")},
        {I(12), I(100003), T("佐藤"), D(2025, 4, 1), I(8), T("歴史の本")}}},
      {100004, {{I(99), I(100004), T("未所属"), D(2024, 7, 1), I(4), T("彼は\"猫\"と言った")}}},
      // Loans of a reader who is gone are not listed; a reader without loans has none.
      {100009, {}},
      {100006, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(Run(QueryRireki(), {{"riyosha", I(c.reader)}}, {}, &names), c.rows) << c.reader;
    EXPECT_EQ(names, (std::vector<std::string>{"所属", "利用者番号", "氏名", "貸出日", "登録番号",
                                               "書名"}));
  }
}

TEST_F(LibraryTest, QueryClassBarHasReadersWithAClassInClassOrder) {
  std::vector<int64_t> readers;
  for (const Row& r : Run(QueryClassBar())) readers.push_back(r[0].integer());
  // 99 and blank classes left out; HRNO is text ("10" before "2"); then the reading.
  EXPECT_EQ(readers, (std::vector<int64_t>{100007, 100001, 100002, 100003, 100006, 100008}));
}

TEST_F(LibraryTest, QueryKashidasiYearGivesTheEarliestLoan) {
  std::vector<std::string> names;
  EXPECT_EQ(Run(QueryKashidasiYear(), {}, {}, &names), (std::vector<Row>{{T("2024-03-31")}}));
  EXPECT_EQ(names, (std::vector<std::string>{"最小"}));
}

TEST_F(LibraryTest, ClassLoansCountUnderTheReadersPresentClass) {
  std::vector<int64_t> classes;
  for (const Row& r : Run(QueryClassLoans(), SchoolYear2024())) {
    classes.push_back(r[0].integer());
  }
  // L2 L3 L7 (class 11), L4 (12), L8 (99); L6's reader is gone, L1 and L5 are outside.
  EXPECT_EQ(Sorted(classes), (std::vector<int64_t>{11, 11, 11, 12, 99}));
}

TEST_F(LibraryTest, StockCheck) {
  // A loan without a book number: a blank in 点検 must not hide the missing books.
  {
    auto loans = Open(tables::kKashidashi);
    std::vector<Value> blank(loans->fields().size());
    blank[0] = B(false);
    blank[4] = I(100002);
    KV_ASSERT_OK(loans->Append(blank));
  }
  KV_ASSERT_OK(Exec(TenkenResetMissing()));
  EXPECT_FALSE(db_->TableExists(tables::kTenken));
  KV_ASSERT_OK(Exec(TenkenCreate()));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "点検.dbf"));
  KV_ASSERT_OK(Exec(TenkenAddOnLoan()));
  KV_ASSERT_OK(Exec(TenkenAddShelvedApartOrWithdrawn()));
  KV_ASSERT_OK(Exec(TenkenAddNumber(), {I(2)}));
  KV_ASSERT_OK(Exec(TenkenAddNumber(), {I(2)}));  // scanned twice
  std::vector<Value> found;
  for (const Row& r : Run("select 登録番号 from 点検 order by 1")) found.push_back(r[0]);
  // On loan: 3, 1 (empty 返却済), 8, 999, blank; shelved apart 6; withdrawn 7; scanned 2, 2.
  EXPECT_EQ(found,
            (std::vector<Value>{N(), Value::Real(1), Value::Real(2), Value::Real(2), Value::Real(3),
                                Value::Real(6), Value::Real(7), Value::Real(8), Value::Real(999)}));

  KV_ASSERT_OK(Exec(TenkenMarkMissing()));
  KV_ASSERT_OK(Exec(TenkenClearFound()));
  std::vector<Row> books = Run("select 登録番号, 不明図書, 除籍フラグ, 除籍理由 from 図書");
  EXPECT_EQ(books, (std::vector<Row>{
                       {I(1), B(false), B(false), T("")},
                       {I(2), B(false), B(false), T("")},
                       {I(3), B(false), B(false), T("")},  // found: loses its old reason
                       {I(4), B(true), N(), T("")},        // missing
                       {I(5), B(true), N(), T("")},        // missing
                       {I(6), B(false), B(false), T("")},
                       {I(7), B(false), B(true), T("23不明")},  // withdrawn: kept
                       {I(8), B(false), B(false), T("")},
                       {I(9), B(true), N(), T("")},  // missing
                   }));

  // A new check starts over.
  KV_ASSERT_OK(Exec(TenkenResetMissing()));
  KV_ASSERT_OK(Exec(TenkenDrop()));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "点検.dbf"));
  KV_ASSERT_OK(Exec(TenkenCreate()));
  EXPECT_EQ(Run("select count(*) from 点検"), (std::vector<Row>{{I(0)}}));
  EXPECT_EQ(Run("select count(*) from 図書 where 不明図書 = true"), (std::vector<Row>{{I(0)}}));
}

TEST_F(LibraryTest, DeleteOldLoansKeepsOpenLoansAndLaterYears) {
  struct Case {
    int year;
    std::vector<uint32_t> deleted;  // record numbers deleted after this step
  } cases[] = {
      {2023, {1}},           // L1 (returned, 31 March 2024)
      {2024, {1, 2, 6, 8}},  // and the returned loans of 2024; never L3, L4 (empty), L7
  };
  for (const Case& c : cases) {
    std::map<std::string, Value> before = {{"before", Value::FromDate(OldLoansCutoff(c.year))}};
    EXPECT_EQ(OldLoansCutoff(c.year), (Date{c.year + 1, 4, 1}));
    Run(DeleteOldLoans(), before);
    auto loans = Open(tables::kKashidashi);
    std::vector<uint32_t> deleted;
    for (uint32_t r = 1; r <= loans->RecordCount(); ++r) {
      dbase::Record rec;
      KV_ASSERT_OK(loans->Read(r, &rec));
      if (rec.deleted()) deleted.push_back(r);
    }
    EXPECT_EQ(deleted, c.deleted) << c.year;
  }
}

// --- The catalogue search statement ----------------------------------------------------

TEST(CatalogueSearchStatement, ShapeAndParameters) {
  // The title line, with ?h the half-width form of the word where it has one.
  auto title = [](const char* lead, const std::string& p, const std::string& h = "") {
    auto reading = [&](const char* field) {
      std::string t = std::string("(") + field + " like " + p + ")";
      if (!h.empty()) t += std::string(" or (") + field + " like " + h + ")";
      return t;
    };
    return std::string(lead) + "((書名 like " + p + ") or " + reading("書名ｶﾅ") +
           " or (叢書名 like " + p + ") or " + reading("叢書名ｶﾅ") + " or (注記 like " + p + "))";
  };
  const std::string kSelect = "select * from 図書";
  const std::string kOrder = "order by 書名ｶﾅ";
  struct Case {
    const char* what;
    CatalogueSearch in;
    SearchKind kind;
    std::vector<std::string> lines;
    std::vector<std::string> params;
  } cases[] = {
      {"only a class chosen",
       {.bunrui = "3 社会科学"},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), "AND 分類記号 like ?2", kOrder},
       {"%%", "3%"}},
      {"all classes",
       {.title1 = "猫", .bunrui = "  すべての分類"},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%猫%"}},
      {"classification box emptied by hand",
       {.title1 = "猫"},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), "AND 分類記号 like ?2", kOrder},
       {"%猫%", "%"}},
      // What a reader types is only ever a parameter value: the statement keeps its shape.
      {"a typed %",
       {.title1 = "100%", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%100%%"}},
      {"a typed _",
       {.title1 = "A_B", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%A_B%"}},
      {"double quotes",
       {.title1 = "\"猫\"", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%\"猫\"%"}},
      {"single quote",
       {.title1 = "O'Reilly", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%O'Reilly%"}},
      {"a quoted condition",
       {.title1 = "\") or (\"1\"=\"1", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%\") or (\"1\"=\"1%"}},
      {"a statement in the class box",
       {.title1 = "x", .bunrui = "'; drop table 図書; --"},
       SearchKind::kWeb,
       {kSelect, title("where ", "?1"), "AND 分類記号 like ?2", kOrder},
       {"%x%", "'; drop table 図書; --%"}},
      // Readings are also sought in half-width katakana; the other fields as typed only.
      {"hiragana title word",
       {.title1 = "どうぶつ", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1", "?2"), kOrder},
       {"%どうぶつ%", "%ﾄﾞｳﾌﾞﾂ%"}},
      {"voicing marks typed as keys of their own",
       {.title1 = "とﾞうふﾞつ", .title2 = "と゛う", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1", "?2"), title("AND ", "?3", "?4"), kOrder},
       {"%とﾞうふﾞつ%", "%ﾄﾞｳﾌﾞﾂ%", "%と゛う%", "%ﾄﾞｳ%"}},
      {"half-width typed: nothing to add",
       {.title1 = "ﾄﾞｳ", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), kOrder},
       {"%ﾄﾞｳ%"}},
      {"every entry",
       {"t1", "t2", "t3", "夏目　漱石", "k 1", "k2", "k3", "9 文学"},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), title("AND ", "?2"), title("AND ", "?3"),
        // The full-width blank becomes a half-width one in the reading's form.
        "AND ((著者名 like ?4) or (著者名 like ?5) or (著者名ｶﾅ like ?4) or (著者名ｶﾅ like ?6))",
        "AND 分類記号 like ?7",
        "AND ((件名 like ?8) or (内容紹介 like ?8) or (著者名 like ?8) or (著者名 like ?9) or "
        "(著者名ｶﾅ like ?8) or (書名 like ?8) or (書名ｶﾅ like ?8) or (叢書名 like ?8) or "
        "(叢書名ｶﾅ like ?8) or (注記 like ?8))",
        "AND ((件名 like ?10) or (内容紹介 like ?10) or (著者名 like ?10) or (著者名 like ?11) or "
        "(著者名ｶﾅ like ?10) or (書名 like ?10) or (書名ｶﾅ like ?10) or (叢書名 like ?10) or "
        "(叢書名ｶﾅ like ?10) or (注記 like ?10))",
        "AND ((件名 like ?12) or (内容紹介 like ?12) or (著者名 like ?12) or (著者名 like ?13) or "
        "(著者名ｶﾅ like ?12) or (書名 like ?12) or (書名ｶﾅ like ?12) or (叢書名 like ?12) or "
        "(叢書名ｶﾅ like ?12) or (注記 like ?12))",
        kOrder},
       {"%t1%", "%t2%", "%t3%", "%夏目　漱石%", "%夏目漱石%", "%夏目 漱石%", "9%", "%k 1%", "%k1%",
        "%k2%", "%k2%", "%k3%", "%k3%"}},
      {"a keyword in kana: every reading gets the half-width form, in its own parameter",
       {.keyword1 = "やまだ　たろう", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"),
        "AND ((件名 like ?2) or (内容紹介 like ?2) or (著者名 like ?2) or (著者名 like ?3) or "
        "(著者名ｶﾅ like ?2) or (著者名ｶﾅ like ?4) or (書名 like ?2) or (書名ｶﾅ like ?2) or "
        "(書名ｶﾅ like ?4) or (叢書名 like ?2) or (叢書名ｶﾅ like ?2) or (叢書名ｶﾅ like ?4) or "
        "(注記 like ?2))",
        kOrder},
       {"%%", "%やまだ　たろう%", "%やまだたろう%", "%ﾔﾏﾀﾞ ﾀﾛｳ%"}},
      {"second title only",
       {.title2 = "x", .bunrui = " "},
       SearchKind::kDesk,
       {kSelect, title("where ", "?1"), title("AND ", "?2"), kOrder},
       {"%%", "%x%"}},
      {"web, all classes",
       {.title1 = "猫", .bunrui = "10"},
       SearchKind::kWeb,
       {kSelect, title("where ", "?1"), kOrder},
       {"%猫%"}},
      {"web, no class field",
       {.title1 = "猫"},
       SearchKind::kWeb,
       {kSelect, title("where ", "?1"), "AND 分類記号 like ?2", kOrder},
       {"%猫%", "%"}},
      {"web, whole class value, author in katakana",
       {.author = "ナツメ", .bunrui = "91"},
       SearchKind::kWeb,
       {kSelect, title("where ", "?1"),
        "AND ((著者名 like ?2) or (著者名 like ?3) or (著者名ｶﾅ like ?2) or (著者名ｶﾅ like ?4))",
        "AND 分類記号 like ?5", kOrder},
       {"%%", "%ナツメ%", "%ナツメ%", "%ﾅﾂﾒ%", "91%"}},
  };
  for (const Case& c : cases) {
    BoundSql q = BuildCatalogueSearch(c.in, c.kind);
    std::string want;
    for (const auto& line : c.lines) want += (want.empty() ? "" : "\n") + line;
    EXPECT_EQ(q.sql, want) << c.what;
    std::vector<Value> params;
    for (const auto& p : c.params) params.push_back(T(p));
    EXPECT_EQ(q.params, params) << c.what;
  }
}

TEST(CatalogueSearchStatement, NoSpRemovesBothBlanks) {
  EXPECT_EQ(NoSp(" 夏目　漱石 "), "夏目漱石");
  EXPECT_EQ(NoSp("　"), "");
  EXPECT_EQ(NoSp("ａｂ"), "ａｂ");
}

TEST_F(LibraryTest, CatalogueSearchFindsByEnteredTextOnly) {
  struct Case {
    CatalogueSearch in;
    std::vector<int64_t> books;
  } cases[] = {
      {{.title1 = "猫"}, {1, 4, 6}},  // title or note
      {{.title1 = "100%"}, {2}},      // % typed keeps its meaning: "100" then anything
      {{.title1 = "A_B"}, {3, 9}},    // _ matches any one character
      {{.title1 = "\"猫\""}, {4}},
      {{.title1 = "O'Reilly"}, {5}},
      {{.title1 = "\") or (\"1\"=\"1"}, {}},
      {{.title1 = "') or ('1'='1"}, {}},
      {{.title1 = "猫", .title2 = "文庫"}, {4}},
      {{.author = "夏目　漱石"}, {1}},  // the name also sought without the blank
      {{.keyword1 = "日本史"}, {8}},
      {{.keyword1 = "縄文"}, {8}},
      {{.keyword1 = "ﾅﾂﾒ"}, {1}},
      {{.bunrui = "9 文学"}, {1, 2, 4}},
      {{.title1 = "本", .bunrui = "2 歴史"}, {7, 8}},
      // A reading typed any way meets the half-width reading.
      {{.title1 = "わがはい"}, {1}},
      {{.title1 = "ワガハイ"}, {1}},
      {{.title1 = "わかﾞはい"}, {1}},  // the keyboard's separate voicing mark
      {{.title1 = "ねこ"}, {1, 4}},
      {{.author = "なつめ　そうせき"}, {1}},
      {{.keyword1 = "そうせき"}, {1}},
      {{.title1 = "ぱーせんと"}, {2}},
  };
  for (const Case& c : cases) {
    BoundSql q = BuildCatalogueSearch(c.in, SearchKind::kDesk);
    EXPECT_EQ(Sorted(Found(q)), c.books) << q.sql;
  }
  // Both lists come in order of the title reading (CP932 order).
  EXPECT_EQ(Found(BuildCatalogueSearch({.title1 = "猫", .bunrui = "10"}, SearchKind::kWeb)),
            (std::vector<int64_t>{6, 4, 1}));
  EXPECT_EQ(Found(BuildCatalogueSearch({.title1 = "猫", .bunrui = " "}, SearchKind::kDesk)),
            (std::vector<int64_t>{6, 4, 1}));
}

}  // namespace
}  // namespace queries
}  // namespace kv
