/*
 * Checks TDataModule1 against a small set of dBase tables that SetUp builds fresh in a temporary
 * folder for each test. Each test calls Create on that folder before reading anything. The tests
 * cover the filter and field settings each table has once opened, and the looked-up fields the
 * loan and reservation tables show from the book and reader tables. They also cover a FilterGuard
 * that puts a standing filter back, the parameterised and fixed queries, and the error when one
 * table file is missing. Add writes rows by field name, and Column reads one field across the
 * visible records.
 */
#include "shared/core/data_module.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/data/filter_guard.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"
#include "temp_dir.h"
#include "status_assert.h"

namespace kv::core {
namespace {


using Strings = std::vector<std::string>;

// One-letter builders keep the row literals in SetUp short; D turns a year, month and day into a
// date Value.
Value T(const std::string& s) { return Value::Text(s); }
Value I(int64_t i) { return Value::Integer(i); }
Value B(bool b) { return Value::Logical(b); }
Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Appends a record given as field name -> value; unnamed fields stay blank.
void Add(dbase::Table& t, const std::map<std::string, Value>& values) {
  // The row starts with one default Value per declared field, so every field not named in values
  // is written blank; the second loan relies on this for 返却済.
  std::vector<Value> row(t.fields().size());
  for (const auto& [name, v] : values) {
    int i = t.FieldIndex(name);
    // A misspelt field name gives a negative index, and the assertion stops before row is indexed
    // with it; an ASSERT inside a void helper returns only from Add, not from the calling test.
    ASSERT_GE(i, 0) << name;
    row[i] = v;
  }
  Status st = t.Append(row);
  ASSERT_TRUE(st.ok()) << st.ToString();
}

// The values of `field` over the visible records of `ds`.
Strings Column(data::Dataset& ds, const std::string& field) {
  Strings out;
  // Column moves the cursor to the first visible record and leaves it at Eof, so a test that reads
  // fields afterwards must move the cursor again, as the QueryTokusoku check does with First.
  EXPECT_TRUE(ds.First().ok());
  for (; !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
  return out;
}

// A data folder in miniature: three books (one with a 103-byte title), three readers (one
// not assigned to a class), loans over two school years, two reservations.
class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // make writes an empty table file with the given fields and then opens it, giving the handle
    // that Add appends to.
    auto make = [&](const char* name, const std::vector<dbase::FieldDef>& fields) {
      auto path = dir_ / (std::string(name) + ".dbf");
      EXPECT_TRUE(dbase::Table::Create(path, fields).ok());
      std::unique_ptr<dbase::Table> t;
      EXPECT_TRUE(dbase::Table::Open(path, {}, &t).ok());
      return t;
    };
    auto books = make(tables::kZosho, tables::ZoshoFields());
    Add(*books, {{"登録番号", I(1)},
                 {"書名", T("坊っちゃん")},
                 {"著者名", T("夏目漱石")},
                 {"分類記号", T("913.6")},
                 {"登録日", D(2020, 4, 1)}});
    // The title is one ASCII letter plus 51 two-byte CP932 characters, 1 + 51 × 2 = 103 bytes,
    // which the tests see cut in the loan look-up and kept whole in QueryTotalTosho.
    Add(*books, {{"登録番号", I(2)},
                 {"書名", T("a" + Repeat("あ", 51))},
                 {"著者名", T("作者")},
                 {"分類記号", T("007")},
                 {"登録日", D(2021, 5, 1)}});
    // Book 3 leaves 著者名 and 登録日 blank.
    Add(*books, {{"登録番号", I(3)}, {"書名", T("三冊目")}, {"分類記号", T("210")}});

    auto readers = make(tables::kRiyosha, tables::RiyoshaFields());
    Add(*readers, {{"利用者番号", I(800001)},
                   {"所属", I(21)},
                   {"HRNO", T("2B")},
                   {"氏名", T("山田太郎")},
                   {"ふりがな", T("やまだ")}});
    // 所属 99 marks the reader that QueryClassBar leaves out.
    Add(*readers, {{"利用者番号", I(800002)},
                   {"所属", I(99)},
                   {"HRNO", T("01")},
                   {"氏名", T("未所属")},
                   {"ふりがな", T("みしょぞく")}});
    Add(*readers, {{"利用者番号", I(800003)},
                   {"所属", I(11)},
                   {"HRNO", T("1A")},
                   {"氏名", T("佐藤花子")},
                   {"ふりがな", T("さとう")}});

    auto loans = make(tables::kKashidashi, tables::KashidashiFields());
    // Open loans: 800001 has books 1 and 2 (book 2 overdue), 800003 has book 99 (no record).
    Add(*loans, {{"返却済", B(false)},
                 {"貸出日", D(2024, 9, 1)},
                 {"返却予定日", D(2024, 9, 15)},
                 {"利用者番号", I(800001)},
                 {"登録番号", I(1)}});
    // Due on 2024/04/15, well before the 2024/09/15 cut-off the tests filter on, so this is the
    // overdue loan.
    Add(*loans, {{"貸出日", D(2024, 4, 1)},
                 {"返却予定日", D(2024, 4, 15)},
                 {"利用者番号", I(800001)},
                 {"登録番号", I(2)}});  // 返却済 left empty
    Add(*loans, {{"返却済", B(true)},
                 {"貸出日", D(2024, 3, 31)},
                 {"返却日", D(2024, 4, 5)},
                 {"返却予定日", D(2024, 4, 14)},
                 {"利用者番号", I(800002)},
                 {"登録番号", I(2)}});
    Add(*loans, {{"返却済", B(true)},
                 {"貸出日", D(2025, 4, 1)},
                 {"返却日", D(2025, 4, 2)},
                 {"返却予定日", D(2025, 4, 15)},
                 {"利用者番号", I(800001)},
                 {"登録番号", I(2)}});
    // Book 99 has no row in the book table, which gives the empty look-ups later; 2025/03/31 is
    // the last day inside the 2024 school year that QueryBunya is asked for.
    Add(*loans, {{"返却済", B(false)},
                 {"貸出日", D(2025, 3, 31)},
                 {"返却予定日", D(2025, 4, 14)},
                 {"利用者番号", I(800003)},
                 {"登録番号", I(99)}});

    auto reservations = make(tables::kYoyaku, tables::YoyakuFields());
    // This reservation has no 処理済 value, so it is the one the standing filter keeps; the next one
    // sets 処理済 to true.
    Add(*reservations, {{"予約日", D(2024, 9, 2)}, {"登録番号", I(1)}, {"利用者番号", I(800003)}});
    Add(*reservations, {{"予約日", D(2024, 9, 3)},
                        {"登録番号", I(2)},
                        {"利用者番号", I(800002)},
                        {"処理済", B(true)}});
  }

  test::TempDir dir_;
  TDataModule1 dm_;
};

TEST_F(DataModuleTest, CreateOpensTheTablesWithTheirStandingSettings) {
  // Each test opens the data module on the folder SetUp filled.
  KV_ASSERT_OK(dm_.Create(dir_.path()));
  for (data::TableDataset* t :
       {&dm_.TableZosho, &dm_.TableKashidashi, &dm_.TableRiyosha, &dm_.TableYoyaku}) {
    EXPECT_TRUE(t->Active()) << t->name();
  }
  // Create does not open QueryZosho; QueriesGiveTheirRows opens it itself.
  EXPECT_FALSE(dm_.QueryZosho.Active());

  EXPECT_EQ(dm_.TableZosho.FieldCount(), tables::kZoshoFieldCount);
  EXPECT_EQ(Column(dm_.TableZosho, "登録番号"), (Strings{"1", "2", "3"}));

  // Only open loans, in reader order; an empty 返却済 is an open loan.
  EXPECT_EQ(dm_.TableKashidashi.Filter(), "返却済 <> True");
  EXPECT_TRUE(dm_.TableKashidashi.filter_options().no_partial_compare);
  // Of the five loans, the two with 返却済 true drop out; the other three in reader order give books
  // 1 and 2 for 800001, then 99 for 800003.
  EXPECT_EQ(Column(dm_.TableKashidashi, "登録番号"), (Strings{"1", "2", "99"}));
  EXPECT_EQ(dm_.TableKashidashi.FindField("貸出月"), nullptr);  // not declared

  EXPECT_EQ(dm_.TableRiyosha.FieldByName("HRNO").display_width(), 4);
  KV_ASSERT_OK(dm_.TableRiyosha.SetFilter("HRNO = '2b'"));  // letter case ignored
  KV_ASSERT_OK(dm_.TableRiyosha.SetFiltered(true));
  // Only 山田太郎 has HRNO 2B, and the filter written as '2b' matches it.
  EXPECT_EQ(Column(dm_.TableRiyosha, "氏名"), Strings{"山田太郎"});

  // 処理済 is empty in the reservation no one has processed.
  EXPECT_EQ(Column(dm_.TableYoyaku, "登録番号"), Strings{"1"});
}

TEST_F(DataModuleTest, LoanAndReservationLookups) {
  KV_ASSERT_OK(dm_.Create(dir_.path()));
  data::TableDataset& loans = dm_.TableKashidashi;
  // The key is passed as text and still finds the record whose 登録番号 is the integer 1.
  KV_ASSERT_OK(loans.Locate("登録番号", {T("1")}));
  EXPECT_EQ(loans.FieldByName("書名").AsString(), "坊っちゃん");
  EXPECT_EQ(loans.FieldByName("著者名").AsString(), "夏目漱石");
  EXPECT_EQ(loans.FieldByName("氏名").AsString(), "山田太郎");
  EXPECT_EQ(loans.FieldByName("所属").AsInteger(), 21);
  EXPECT_EQ(loans.FieldByName("HRNO").AsString(), "2B");

  // The look-up keeps 99 of the 103 bytes: the letter plus 49 two-byte characters, 1 + 49 × 2 =
  // 99.
  KV_ASSERT_OK(loans.Locate("登録番号", {I(2)}));
  EXPECT_EQ(loans.FieldByName("書名").AsString(), "a" + Repeat("あ", 49));  // 99 bytes of 103

  // A book without a catalogue record shows empty look-ups; its reader still shows.
  KV_ASSERT_OK(loans.Locate("登録番号", {I(99)}));
  EXPECT_EQ(loans.FieldByName("書名").AsString(), "");
  EXPECT_EQ(loans.FieldByName("出版者").AsString(), "");
  EXPECT_EQ(loans.FieldByName("氏名").AsString(), "佐藤花子");

  data::TableDataset& res = dm_.TableYoyaku;
  // No Locate came first, so the cursor is on the first visible reservation, book 1 reserved by
  // 800003.
  EXPECT_EQ(res.FieldByName("書名").AsString(), "坊っちゃん");
  EXPECT_EQ(res.FieldByName("所属").AsValue(), T("11"));  // the class code as text
  EXPECT_EQ(res.FieldByName("氏名").AsString(), "佐藤花子");
}

TEST_F(DataModuleTest, CountingAReadersLoansPutsTheStandingFilterBack) {
  KV_ASSERT_OK(dm_.Create(dir_.path()));
  data::TableDataset& loans = dm_.TableKashidashi;
  std::vector<Value> name;
  // The key is given as text, and the two fields named in "氏名;所属" come back in that order, with 所属
  // as an integer here.
  KV_ASSERT_OK(dm_.TableRiyosha.Lookup("利用者番号", {T("800001")}, "氏名;所属", &name));
  EXPECT_EQ(name, (std::vector<Value>{T("山田太郎"), I(21)}));
  int count = 0, overdue = 0;
  {
    // The guard keeps the standing filter and restores it when the block ends, which the checks
    // after the block confirm.
    data::FilterGuard guard(loans);
    KV_ASSERT_OK(loans.SetFilter("(返却済 <> True) and (利用者番号 = 800001)"));
    count = loans.RecordCount();
    KV_ASSERT_OK(loans.SetFilter(
        "(返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/15')"));
    overdue = loans.RecordCount();
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(overdue, 1);
  EXPECT_EQ(loans.Filter(), "返却済 <> True");
  // With the standing filter back, all three open loans are visible again.
  EXPECT_EQ(loans.RecordCount(), 3);
}

TEST_F(DataModuleTest, QueriesGiveTheirRows) {
  KV_ASSERT_OK(dm_.Create(dir_.path()));

  // One school year: from 1 April up to, not including, the next 1 April.
  dm_.QueryBunya.ParamByName("startday").SetAsDate({2024, 4, 1});
  dm_.QueryBunya.ParamByName("nextday").SetAsDate({2025, 4, 1});
  KV_ASSERT_OK(dm_.QueryBunya.Open());
  // Loans dated 2024/09/01, 2024/04/01 and 2025/03/31 fall inside the range; 2024/03/31 and
  // 2025/04/01 fall outside it.
  EXPECT_EQ(dm_.QueryBunya.RecordCount(), 3);
  KV_ASSERT_OK(dm_.QueryBunya.Locate("登録番号", {I(1)}));
  EXPECT_EQ(dm_.QueryBunya.FieldByName("分類記号").AsString(), "913.6");

  KV_ASSERT_OK(dm_.QueryTotalTosho.Open());
  KV_ASSERT_OK(dm_.QueryTotalTosho.First());
  // Book 2 has three of the five loans and comes first; books 1 and 99 have one loan each, giving
  // three rows.
  EXPECT_EQ(dm_.QueryTotalTosho.FieldByName("登録番号").AsInteger(), 2);
  EXPECT_EQ(dm_.QueryTotalTosho.FieldByName("冊数").AsInteger(), 3);
  // Unlike the loan look-up, this query keeps all 103 bytes of the title.
  EXPECT_EQ(dm_.QueryTotalTosho.FieldByName("書名").AsString(), "a" + Repeat("あ", 51));
  EXPECT_EQ(dm_.QueryTotalTosho.RecordCount(), 3);

  KV_ASSERT_OK(dm_.QueryZoshoBunya.Open());
  EXPECT_EQ(dm_.QueryZoshoBunya.RecordCount(), 3);
  EXPECT_EQ(dm_.QueryZoshoBunya.FieldByName("登録日").AsDate(), (Date{2020, 4, 1}));

  KV_ASSERT_OK(dm_.QueryZosho.Open());
  EXPECT_EQ(dm_.QueryZosho.FieldCount(), tables::kZoshoFieldCount);
  EXPECT_EQ(dm_.QueryZosho.RecordCount(), 3);

  // The filter is set before Open; the returned loan due 2024/04/14 also meets the condition but
  // is not in the result, so only open loans are listed.
  KV_ASSERT_OK(dm_.QueryTokusoku.SetFilter("返却予定日 < '2024/09/15'"));
  KV_ASSERT_OK(dm_.QueryTokusoku.Open());
  EXPECT_EQ(Column(dm_.QueryTokusoku, "登録番号"), Strings{"2"});
  KV_ASSERT_OK(dm_.QueryTokusoku.First());
  EXPECT_EQ(dm_.QueryTokusoku.FieldByName("氏名").AsString(), "山田太郎");
  EXPECT_EQ(dm_.QueryTokusoku.FieldByName("所属").AsInteger(), 21);
  // The width 99 matches the 1 + 49 × 2 bytes of the cut title.
  EXPECT_EQ(text::Cp932Width(dm_.QueryTokusoku.FieldByName("書名").AsString()), 99u);

  KV_ASSERT_OK(dm_.QueryKashidasiYear.Open());
  // The earliest loan date of all five loans, returned ones included.
  EXPECT_EQ(dm_.QueryKashidasiYear.FieldByName("最小").AsDate(), (Date{2024, 3, 31}));

  dm_.QueryRireki.ParamByName("riyosha").SetAsInteger(800001);
  KV_ASSERT_OK(dm_.QueryRireki.Open());
  // Reader 800001 has three loans: two open and one returned in 2025.
  EXPECT_EQ(dm_.QueryRireki.RecordCount(), 3);
  EXPECT_EQ(dm_.QueryRireki.FieldByName("書名").display_width(), 254);

  // Readers not assigned to a class (99) are left out.
  KV_ASSERT_OK(dm_.QueryClassBar.Open());
  // 800002, whose 所属 is 99, is absent; the other two readers come back with 800003 first.
  EXPECT_EQ(Column(dm_.QueryClassBar, "利用者番号"), (Strings{"800003", "800001"}));

  KV_ASSERT_OK(dm_.QueryTotalKojin.Open());
  KV_ASSERT_OK(dm_.QueryTotalKojin.First());
  EXPECT_EQ(dm_.QueryTotalKojin.FieldByName("利用者番号").AsInteger(), 800001);
  // All three of 800001's loans are counted, the returned one included.
  EXPECT_EQ(dm_.QueryTotalKojin.FieldByName("COUNT___").AsInteger(), 3);
  EXPECT_EQ(dm_.QueryTotalKojin.FieldByName("syozoku").AsValue(), T("21"));
  // syozoku gives 所属 as text and shows 所属 as its label.
  EXPECT_EQ(dm_.QueryTotalKojin.FieldByName("syozoku").display_label(), "所属");
}

TEST_F(DataModuleTest, MissingTableStopsCreation) {
  // Removing the reader table file makes Create fail partway through.
  std::filesystem::remove(dir_ / (std::string(tables::kRiyosha) + ".dbf"));
  Status st = dm_.Create(dir_.path());
  EXPECT_TRUE(st.IsNotFound()) << st.ToString();
  EXPECT_NE(st.message().find(tables::kRiyosha), std::string::npos) << st.message();
  EXPECT_TRUE(dm_.TableZosho.Active());  // opened before the missing one
  // Tables after the missing one stay closed.
  EXPECT_FALSE(dm_.TableKashidashi.Active());
}

}  // namespace
}  // namespace kv::core
