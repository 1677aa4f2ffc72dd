// The entry form's rules that need no window: the query filter's statement (its shape and
// bound values, and what it finds on a table), the registration-number counter, and the
// grid layout file.
#include <QtTest>
#include <algorithm>

#include "entry_helpers.h"
#include "platform/config/user_store.h"
#include "platform/data/query_dataset.h"
#include "platform/sql/database.h"
#include "shared/forms/CrFilter.h"
#include "shared/forms/input_grid.h"
#include "shared/forms/registration_counter.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::forms::BuildCrFilter;
using kv::forms::CrFilterInput;
using kv::forms::CrFilterStatement;
using kv::test::MakeBook;
namespace fs = std::filesystem;

namespace {

using Params = std::vector<std::pair<std::string, kv::Value>>;
using Lines = std::vector<std::string>;

// Sets the two field/text pairs and the join choice. The flags and the date range keep their
// defaults, and each data row sets them itself.
CrFilterInput Input(std::string f1, std::string t1, std::string f2 = "", std::string t2 = "",
                    bool or_join = false) {
  CrFilterInput in;
  in.field1 = std::move(f1);
  in.text1 = std::move(t1);
  in.field2 = std::move(f2);
  in.text2 = std::move(t2);
  in.or_join = or_join;
  return in;
}

}  // namespace

// Registered so that QTest data columns can hold these types by value.
Q_DECLARE_METATYPE(CrFilterInput)
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(Params)

class EntryRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a new temporary folder and an emptied configuration folder, so a counter value
  // stored by one test never reaches the next.
  void init() {
    dir_ = std::make_unique<kv::test::TempDir>();
    kv::test::ClearConfig();
  }
  void cleanup() { dir_.reset(); }

  void FilterStatement_data();
  void FilterStatement();
  void FilterStatementRefusesOtherFields();
  void FilterFinds_data();
  void FilterFinds();
  void Counter();
  void LayoutFile();

 private:
  std::unique_ptr<kv::test::TempDir> dir_;
};

// Each row pairs an input with the exact statement lines and bound parameters that BuildCrFilter
// must produce. The where line holds ('' = '') when there is no first condition; it matches every
// record and lets the later lines begin with OR, AND or And. Texts are bound as %text% under atai1
// and atai2, so typed quotes and wildcards show up only in the parameter value and never in the
// lines.
void EntryRulesTest::FilterStatement_data() {
  QTest::addColumn<CrFilterInput>("input");
  QTest::addColumn<Lines>("lines");
  QTest::addColumn<Params>("params");
  const std::string base = "select * from 図書";
  QTest::newRow("nothing chosen: every record")
      << Input("", "") << Lines{base, "where ('' = '')"} << Params{};
  QTest::newRow("one condition")
      << Input("書名", "猫") << Lines{base, "where (書名 like :atai1)"}
      << Params{{"atai1", kv::Value::Text("%猫%")}};
  QTest::newRow("typed wildcards and quotes stay in the value")
      << Input("著者名ｶﾅ", "ﾅ_%\"'") << Lines{base, "where (著者名ｶﾅ like :atai1)"}
      << Params{{"atai1", kv::Value::Text("%ﾅ_%\"'%")}};
  QTest::newRow("second condition only, または")
      << Input("", "", "出版者", "社", true)
      << Lines{base, "where ('' = '')", " OR ", "(出版者 like :atai2)"}
      << Params{{"atai2", kv::Value::Text("%社%")}};
  QTest::newRow("both, かつ") << Input("書名", "a", "分類記号", "9")
                              << Lines{base, "where (書名 like :atai1)", " AND ",
                                       "(分類記号 like :atai2)"}
                              << Params{{"atai1", kv::Value::Text("%a%")},
                                        {"atai2", kv::Value::Text("%9%")}};
  // With all three flags set, each adds its own And line in the order 不明図書, 禁帯出, 除籍フラグ, and none
  // of them adds a parameter.
  CrFilterInput flags = Input("", "");
  flags.fumei = flags.no_rent = flags.joseki = true;
  QTest::newRow("flags in order")
      << flags
      << Lines{base, "where ('' = '')", "And (不明図書 = true)", "And (禁帯出 = true)",
               "And (除籍フラグ = true)"}
      << Params{};
  // The two dates are bound under tourokubiS and TourokubiE, with the names kept exactly as
  // spelled, including their different case.
  CrFilterInput range = Input("", "");
  range.date_range = true;
  range.from = kv::Date{2005, 4, 1};
  range.to = kv::Date{2006, 3, 31};
  QTest::newRow("date range")
      << range
      << Lines{base, "where ('' = '')", "And (登録日 >= :tourokubiS)", "And (登録日 <= :TourokubiE)"}
      << Params{{"tourokubiS", kv::Value::FromDate({2005, 4, 1})},
                {"TourokubiE", kv::Value::FromDate({2006, 3, 31})}};
  // Ticking the range with neither date set adds nothing, just as the next row's dates add nothing
  // while the range is unticked.
  CrFilterInput empty_range = Input("", "");
  empty_range.date_range = true;
  QTest::newRow("date range ticked, both empty")
      << empty_range << Lines{base, "where ('' = '')"} << Params{};
  CrFilterInput unticked = range;
  unticked.date_range = false;
  QTest::newRow("dates given, range not ticked") << unticked << Lines{base, "where ('' = '')"}
                                                  << Params{};
}

// Lines and parameters are compared as whole vectors, so their order is checked as well as their
// content.
void EntryRulesTest::FilterStatement() {
  QFETCH(CrFilterInput, input);
  QFETCH(Lines, lines);
  QFETCH(Params, params);
  CrFilterStatement s;
  QVERIFY(BuildCrFilter(input, &s).ok());
  QCOMPARE(s.lines, lines);
  QCOMPARE(s.params, params);
}

// A field outside the searchable list gets InvalidArgument in either slot. That holds whether the
// name carries SQL text, as in the first call, or is a real field such as 登録番号 that is not
// offered, as in the second.
void EntryRulesTest::FilterStatementRefusesOtherFields() {
  CrFilterStatement s;
  QVERIFY(BuildCrFilter(Input("書名) or (1=1", "x"), &s).IsInvalidArgument());
  QVERIFY(BuildCrFilter(Input("", "", "登録番号", "1"), &s).IsInvalidArgument());
}

// Expected 登録番号 values among the four books that FilterFinds writes. For example, パン occurs in
// titles 1 and 2. abc finds ABC入門 because ASCII letters compare without case. パ_作 finds only 2,
// because _ stands for exactly one character.
void EntryRulesTest::FilterFinds_data() {
  QTest::addColumn<CrFilterInput>("input");
  QTest::addColumn<QList<int>>("numbers");
  QTest::newRow("contains") << Input("書名", "パン") << QList<int>{1, 2};
  QTest::newRow("ASCII letters without case") << Input("書名", "abc") << QList<int>{3};
  QTest::newRow("underscore is one character") << Input("書名", "パ_作") << QList<int>{2};
  QTest::newRow("quote is a character") << Input("書名", "\"") << QList<int>{4};
  QTest::newRow("または joins") << Input("書名", "パン作", "出版者", "東京", true)
                                << QList<int>{2, 3};
  // AND binds before OR: the flag narrows the second condition only.
  CrFilterInput or_flag = Input("書名", "パン作", "出版者", "東京", true);
  // The statement becomes (書名 like …) OR (出版者 like …) And (不明図書 = true). Book 2 still matches
  // through its title, but book 3, found only by its publisher, drops out because its 不明図書 is
  // false.
  or_flag.fumei = true;
  QTest::newRow("flag binds to the second") << or_flag << QList<int>{2};
  CrFilterInput range = Input("", "");
  range.date_range = true;
  range.from = kv::Date{2005, 4, 1};
  range.to = kv::Date{2006, 3, 31};
  // Books 2 and 3 are dated exactly 2005-04-01 and 2006-03-31, so both ends count. Books 1 and 4
  // lie one day outside the range.
  QTest::newRow("date range, both ends included") << range << QList<int>{2, 3};
}

void EntryRulesTest::FilterFinds() {
  QFETCH(CrFilterInput, input);
  QFETCH(QList<int>, numbers);
  // Every book gets 登録日 and 不明図書 besides its number and title. Only book 1 is marked missing, and
  // only book 3 has a publisher.
  auto book = [](int n, const char* title, const char* publisher, kv::Date day, bool missing) {
    kv::test::Book b = MakeBook(n, title, "", publisher);
    b.emplace_back("登録日", kv::Value::FromDate(day));
    b.emplace_back("不明図書", kv::Value::Logical(missing));
    return b;
  };
  const fs::path folder = dir_->path() / "data";
  kv::test::MakeDataFolder(folder, {book(1, "パンの歴史", "", {2005, 3, 31}, true),
                                    book(2, "パン作り", "", {2005, 4, 1}, false),
                                    book(3, "ABC入門", "東京書房", {2006, 3, 31}, false),
                                    book(4, "\"引用\"の話", "", {2006, 4, 1}, false)});
  std::unique_ptr<kv::sql::Database> db;
  // The database is opened on the folder that holds 図書.dbf, the table named in the statement's
  // base line.
  QVERIFY(kv::sql::Database::Open(folder, &db).ok());
  CrFilterStatement s;
  QVERIFY(BuildCrFilter(input, &s).ok());
  kv::data::QueryDataset q;
  q.SetDatabase(db.get());
  q.SetSQL(s.lines);
  // Parameters are bound by name after SetSQL, so each name in s.params must occur in the lines
  // just set.
  for (const auto& [name, value] : s.params) q.ParamByName(name).SetValue(value);
  q.SetRequestLive(true);
  const kv::Status st = q.Open();
  QVERIFY2(st.ok(), st.ToString().c_str());
  // Both the Open status and IsLive are checked, so a row fails if the query opens but yields a
  // result that is not live.
  QVERIFY(q.IsLive());
  QList<int> found;
  for (q.First(); !q.Eof(); q.Next()) found << int(q.FieldByName("登録番号").AsInteger());
  // Sorted before comparing, because the query's row order is not part of what is checked.
  std::sort(found.begin(), found.end());
  QCOMPARE(found, numbers);
  q.Close();
}

// The cases run in order against one store and one counter, and each writes its stored value
// first. Take picks the larger of the stored and shown numbers, skips any number the callback
// reports as taken, and stores the result plus one. For example, stored 40, shown 25 and taken
// {40, 41, 43} gives 42 and stores 43. At 999999999 with that number taken, Take is refused and
// the store is left unchanged.
void EntryRulesTest::Counter() {
  kv::config::UserStore store(dir_->path() / "user.ini");
  kv::forms::RegistrationCounter counter(&store);
  // A fresh store with nothing written reads as 1.
  QCOMPARE(counter.Stored(), 1);
  struct Case {
    const char* what;
    int stored;  // 0: value missing
    int64_t shown;
    std::vector<int64_t> taken;
    int64_t number;  // -1: refused
  };
  const Case cases[] = {
      {"nothing stored", 0, 1, {}, 1},
      {"the form shows more", 10, 25, {}, 25},
      {"the store has more (another form handed out)", 40, 25, {}, 40},
      {"numbers in the table are skipped", 40, 25, {40, 41, 43}, 42},
      {"the last number", 999999999, 1, {}, 999999999},
      {"past the last", 999999999, 1, {999999999}, -1},
  };
  for (const Case& c : cases) {
    if (c.stored == 0) {
      QVERIFY(store.DeleteKey("登録番号", "Value").ok());
    } else {
      QVERIFY(store.WriteInteger("登録番号", "Value", c.stored).ok());
    }
    int64_t n = 0;
    const kv::Status st = counter.Take(
        c.shown,
        [&](int64_t k) { return std::find(c.taken.begin(), c.taken.end(), k) != c.taken.end(); },
        &n);
    if (c.number < 0) {
      QVERIFY2(st.IsInvalidArgument(), c.what);
      QCOMPARE(counter.Stored(), c.stored);
    } else {
      QVERIFY2(st.ok(), c.what);
      QCOMPARE(n, c.number);
      QCOMPARE(int64_t(counter.Stored()), c.number + 1);
    }
  }
  // Closing keeps the larger; the librarian's own number may go lower.
  QVERIFY(store.WriteInteger("登録番号", "Value", 50).ok());
  // Close keeps the larger of its argument and the stored value: 30 leaves 50, and 60 replaces it.
  // SetByUser writes its argument even when it is lower.
  QVERIFY(counter.Close(30).ok());
  QCOMPARE(counter.Stored(), 50);
  QVERIFY(counter.Close(60).ok());
  QCOMPARE(counter.Stored(), 60);
  QVERIFY(counter.SetByUser(7).ok());
  QCOMPARE(counter.Stored(), 7);
  // A text that is not a number reads as the default.
  QVERIFY(store.WriteString("登録番号", "Value", "abc").ok());
  // A text that does not parse as a number reads as the default 1 instead of failing.
  QCOMPARE(counter.Stored(), 1);
}

// A missing file gives NotFound. A saved layout loads back equal, including a column with an empty
// title and width 0. Each malformed text gives Corruption and leaves `cols` empty: text that is
// not JSON, columns that is not an array, and a column holding only a title.
void EntryRulesTest::LayoutFile() {
  const fs::path file = dir_->path() / "Input.clm";
  std::vector<kv::forms::GridColumn> cols;
  QVERIFY(kv::forms::LoadGridLayout(file, &cols).IsNotFound());
  const std::vector<kv::forms::GridColumn> saved = {
      {"書名", "書名", 200}, {"登録番号", "番号", 60}, {"価格（円）", "", 0}};
  QVERIFY(kv::forms::SaveGridLayout(file, saved).ok());
  QVERIFY(kv::forms::LoadGridLayout(file, &cols).ok());
  QCOMPARE(cols, saved);
  for (const char* bad : {"not json", "{\"columns\": 3}", "{\"columns\": [{\"title\": \"x\"}]}"}) {
    kv::test::WriteCp932(file, bad);
    cols.clear();
    QVERIFY2(kv::forms::LoadGridLayout(file, &cols).IsCorruption(), bad);
    QVERIFY(cols.empty());
  }
}

QTEST_MAIN(EntryRulesTest)
#include "entry_rules_test.moc"
