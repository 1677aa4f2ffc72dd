// The reader search and the loan history: what a search finds, stepping through the
// matches, the reader handed to the circulation desk, and the history behind the password.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "circulation_helpers.h"
#include "desk/Kashidashi.h"
#include "desk/RiyouSerch.h"
#include "desk/rireki.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

using kv::circtest::I;
using kv::circtest::Library;
using kv::circtest::Loan;
using kv::circtest::T;
using kv::desk::TRiyouSerchForm;
using kv::ui::ScriptedDialogs;
using Nav = kv::desk::TRiyouSerchForm::NavButton;

namespace {

// Builds a kv::Date from year, month and day, so the loan rows below read as plain calendar dates.
constexpr kv::Date D(int y, int m, int d) { return kv::Date{y, m, d}; }

// Seeds the library with eight readers, two books and three loans, and each search, navigation and
// history expectation in this file is traced against these rows. The 所属 codes are 21, 21, 22, 69,
// 70, 71, 99 and 10. Reader 800005 (code 70) appears in neither the pupil list nor the staff list
// the searches expect. Reader 800008 has code 10 but homeroom "021".
void Fill(Library& lib) {
  // A negative code leaves 所属 out of the row; every reader below passes a code of zero or more.
  auto reader = [](int64_t n, int code, const char* hrno, const char* name, const char* kana) {
    kv::desktest::Row r{
        {"利用者番号", I(n)}, {"HRNO", T(hrno)}, {"氏名", T(name)}, {"ふりがな", T(kana)}};
    if (code >= 0) r["所属"] = I(code);
    return r;
  };
  kv::desktest::AppendRows(
      lib.Table("利用者"),
      {reader(800001, 21, "1", "山田 花子", "やまだ はなこ"),
       reader(800002, 21, "2", "山本太郎", "やまもと　たろう"),
       reader(800003, 22, "10", "鈴木一郎", "すずきいちろう"),
       reader(800004, 69, "2B", "田中", "たなか"), reader(800005, 70, "1", "七十組", "ななじゅう"),
       reader(800006, 71, "", "先生　山田", "せんせい　やまだ"),
       reader(800007, 99, "", "卒業生", "そつぎょうせい"),
       reader(800008, 10, "021", "十組", "じゅうくみ")});
  kv::desktest::AppendRows(lib.Table("図書"), {{{"登録番号", I(12)}, {"書名", T("坊っちゃん")}},
                                               {{"登録番号", I(13)}, {"書名", T("こころ")}}});
  // 800001 borrows both books and 800002 borrows 12; the first two loans pass true and the third
  // leaves that argument out, and the history test expects both of 800001's loans either way.
  kv::desktest::AppendRows(lib.Table("貸出返却"),
                           {Loan(800001, 12, D(2024, 4, 10), D(2024, 4, 24), true),
                            Loan(800002, 12, D(2024, 5, 10), D(2024, 5, 24), true),
                            Loan(800001, 13, D(2024, 9, 20), D(2024, 10, 4))});
}

// Walks the form's result table from first to Eof and collects 利用者番号 as text, in table order. It
// returns an empty list while the table is not active.
QStringList Found(TRiyouSerchForm& f) {
  QStringList numbers;
  auto& t = f.TableRiyouSerch();
  if (!t.Active()) return numbers;
  for (t.First(); !t.Eof(); t.Next()) {
    numbers << QString::fromStdString(t.FieldByName("利用者番号").AsString());
  }
  // Rewinds to the first row so the walk does not leave the cursor at Eof; Search then reads
  // DBText1, which must still show the first match.
  t.First();
  return numbers;
}

}  // namespace

class RiyouSerchTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void Search_data();
  void Search();
  void StaffDisablesHomeroom();
  void NavigatorCountsAndClamps();
  void CloseHandsTheReaderShown();
  void HistoryBehindThePassword();
  void DeskTakesTheReaderChosen();

 private:
  // Recreated in init and dropped in cleanup, so the loans, filters and password counters of one
  // test never reach the next.
  std::unique_ptr<Library> lib_;
};

void RiyouSerchTest::init() {
  lib_ = std::make_unique<Library>();
  // Rows are appended before the library is opened.
  Fill(*lib_);
  lib_->Open();
}

void RiyouSerchTest::cleanup() { lib_.reset(); }

// Each row gives the group radio (staff or pupils), the homeroom text, the name text and the 利用者番号
// expected, in file order. "21" and "69" find readers by their 所属 code. "10" finds 800003 by its
// homeroom and not 800008, whose code is 10. Homeroom matching is whole and exact: "2b" misses
// "2B".
void RiyouSerchTest::Search_data() {
  QTest::addColumn<bool>("staff");
  QTest::addColumn<QString>("hrno");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("found");
  const QStringList none;
  QTest::newRow("pupils: codes below 70, in file order")
      << false << ""
      << "" << QStringList{"800001", "800002", "800003", "800004", "800008"};
  QTest::newRow("staff and former pupils: 71 and above, 99 too")
      << true << ""
      << "" << QStringList{"800006", "800007"};
  QTest::newRow("class code 21") << false << "21"
                                 << "" << QStringList{"800001", "800002"};
  QTest::newRow("class code 69") << false << "69"
                                 << "" << QStringList{"800004"};
  QTest::newRow("10 is a homeroom number") << false << "10"
                                           << "" << QStringList{"800003"};
  QTest::newRow("021 is a homeroom number") << false << "021"
                                            << "" << QStringList{"800008"};
  QTest::newRow("homeroom 2B") << false << "2B"
                               << "" << QStringList{"800004"};
  QTest::newRow("homeroom 2b: whole and exact") << false << "2b"
                                                << "" << none;
  // 800005 also has homeroom "1", but its code 70 keeps it out of the pupil group, so only 800001
  // is found.
  QTest::newRow("homeroom 1 among pupils only") << false << "1"
                                                << "" << QStringList{"800001"};
  QTest::newRow("reading やま") << false << ""
                                << "やま" << QStringList{"800001", "800002"};
  QTest::newRow("name 山") << false << ""
                           << "山" << QStringList{"800001", "800002"};
  QTest::newRow("blanks typed and stored do not matter") << false << ""
                                                         << "山　田花 子" << QStringList{"800001"};
  QTest::newRow("reading with a stored wide blank") << false << ""
                                                    << "もとた" << QStringList{"800002"};
  // The expected rows show that name and reading are searched as one text with "_" between them:
  // "こ_山" runs from the end of やまだはなこ to the start of 山田花子, while "こ山" finds nothing.
  QTest::newRow("never across the join") << false << ""
                                         << "こ山" << none;
  QTest::newRow("across the join when typed") << false << ""
                                              << "こ_山" << QStringList{"800001"};
  QTest::newRow("katakana is not hiragana") << false << ""
                                            << "ヤマ" << none;
  QTest::newRow("name within a class") << false << "21"
                                       << "やまも" << QStringList{"800002"};
  QTest::newRow("staff by name") << true << ""
                                 << "やまだ" << QStringList{"800006"};
  // Quotes and an expression typed as a homeroom must match nothing; the text is compared as a
  // homeroom value only.
  QTest::newRow("no expression through the homeroom number")
      << false << "1') or (所属 > 0) or (HRNO = '"
      << "" << none;
}

// Fills the form the way a librarian would, starts the search with Return and checks the found
// rows, the global hit count and search key, and what the form shows. SerchKey must equal the
// blank-stripped name.
void RiyouSerchTest::Search() {
  QFETCH(bool, staff);
  QFETCH(QString, hrno);
  QFETCH(QString, name);
  QFETCH(QStringList, found);
  // Records every dialog the form opens; an empty Problems list at the end means no unexpected or
  // unanswered dialog.
  ScriptedDialogs d;
  TRiyouSerchForm f(lib_->Links());
  f.HRNO()->setText(hrno);
  (staff ? f.RGSyozokuStaff() : f.RGSyozokuStudents())->setChecked(true);
  f.RiyosyaName()->setText(name);
  // Return in the name field starts the same search that Button1 starts in the other tests.
  QTest::keyClick(f.RiyosyaName(), Qt::Key_Return);

  QCOMPARE(Found(f), found);
  QCOMPARE(kv::desk::HitCount(), int(found.size()));
  QCOMPARE(kv::desk::SerchKey(), TRiyouSerchForm::SpaceZero(name));
  if (found.isEmpty()) {
    // With no match, the only dialog is a 確認 message, and both the count label and the number
    // field stay empty.
    QCOMPARE(d.Messages(), QStringList{"利用者が見つかりません"});
    QCOMPARE(d.shown().back().caption, QStringLiteral("確認"));
    QVERIFY(f.Label1()->text().isEmpty());
    QVERIFY(f.DBText1()->text().isEmpty());
  } else {
    QVERIFY(d.Messages().isEmpty());
    // For example, with three matches the label reads "3人が該当（内1人目）" and DBText1 shows the first
    // number.
    QCOMPARE(f.Label1()->text(), QString::number(found.size()) + "人が該当（内1人目）");
    QCOMPARE(f.DBText1()->text(), found[0]);
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Choosing staff clears and disables the homeroom. Going back to pupils enables it again but does
// not restore "21". Button3 then clears both the homeroom and the name.
void RiyouSerchTest::StaffDisablesHomeroom() {
  ScriptedDialogs d;
  TRiyouSerchForm f(lib_->Links());
  f.HRNO()->setText("21");
  f.RGSyozokuStaff()->setChecked(true);
  QVERIFY(f.HRNO()->text().isEmpty());
  QVERIFY(!f.HRNO()->isEnabled());
  f.RGSyozokuStudents()->setChecked(true);
  QVERIFY(f.HRNO()->isEnabled());
  f.HRNO()->setText("21");
  f.RiyosyaName()->setText("x");
  f.Button3()->click();
  QVERIFY(f.HRNO()->text().isEmpty());
  QVERIFY(f.RiyosyaName()->text().isEmpty());
}

void RiyouSerchTest::NavigatorCountsAndClamps() {
  ScriptedDialogs d;
  TRiyouSerchForm f(lib_->Links());
  // No radio is set, so the form starts in the pupil group; the empty search yields the five
  // pupils, and code 21 is shown as 2年1組.
  f.Button1()->click();  // every pupil: five
  QCOMPARE(f.Label1()->text(), QStringLiteral("5人が該当（内1人目）"));
  QCOMPARE(f.Rshozoku()->text(), QStringLiteral("2年1組"));
  // One press of a navigator button, the position it must give (HitPos) and the 利用者番号 then shown.
  struct Step {
    Nav button;
    int pos;
    const char* number;
  };
  // Next on the fifth match stays at 5, and Prior on the first stays at 1: the navigator clamps
  // rather than wraps.
  const Step steps[] = {{Nav::kNext, 2, "800002"},  {Nav::kNext, 3, "800003"},
                        {Nav::kLast, 5, "800008"},  {Nav::kNext, 5, "800008"},
                        {Nav::kPrior, 4, "800004"}, {Nav::kFirst, 1, "800001"},
                        {Nav::kPrior, 1, "800001"}};
  for (const Step& s : steps) {
    f.NavigatorButton(s.button)->click();
    QCOMPARE(kv::desk::HitPos(), s.pos);
    QCOMPARE(f.Label1()->text(), QStringLiteral("5人が該当（内%1人目）").arg(s.pos));
    QCOMPARE(f.DBText1()->text(), QString(s.number));
  }
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Rshozoku()->text(), QStringLiteral("2年1組"));
  // The loop ends on 800001. Next gives 800002, still code 21, and the second Next gives 800003,
  // whose code 22 shows as 2年2組, with name 鈴木一郎 and homeroom 10.
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Rshozoku()->text(), QStringLiteral("2年2組"));
  QCOMPARE(f.DBText2()->text(), QStringLiteral("鈴木一郎"));
  QCOMPARE(f.DBText3()->text(), QStringLiteral("10"));
  // A new search counts from 1 again.
  f.Button1()->click();
  // The cursor was at position 3, yet a new search resets HitPos to 1.
  QCOMPARE(kv::desk::HitPos(), 1);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Button2 closes the form and leaves the shown reader's number in SelectNO. It is empty when
// nothing was searched and when the search found no one. After a chosen close, the result table is
// left unfiltered.
void RiyouSerchTest::CloseHandsTheReaderShown() {
  ScriptedDialogs d;
  {
    TRiyouSerchForm f(lib_->Links());
    f.Button2()->click();
    QVERIFY(f.SelectNO().isEmpty());
  }
  {
    TRiyouSerchForm f(lib_->Links());
    f.RiyosyaName()->setText("やま");
    f.Button1()->click();
    f.NavigatorButton(Nav::kNext)->click();
    f.Button2()->click();
    QCOMPARE(f.SelectNO(), QStringLiteral("800002"));
    QVERIFY(!f.TableRiyouSerch().Filtered());
  }
  {
    TRiyouSerchForm f(lib_->Links());
    f.RiyosyaName()->setText("いない人");
    f.Button1()->click();
    f.Button2()->click();
    QVERIFY(f.SelectNO().isEmpty());
  }
}

// Button4 refuses with a message until a search has found a reader, and the password is asked only
// after that. After the history window closes, QueryRireki must be closed and carry the filter it
// had before.
void RiyouSerchTest::HistoryBehindThePassword() {
  ScriptedDialogs d;
  kv::data::QueryDataset& q = lib_->dm().QueryRireki;
  // The filter the query had before the form touched it; both history openings must put it back.
  const std::string standing = q.Filter();
  TRiyouSerchForm f(lib_->Links());

  // Nobody shown yet, or nobody found: refused before the password.
  f.Button4()->click();
  f.RiyosyaName()->setText("いない人");
  f.Button1()->click();
  f.Button4()->click();
  // First refusal with nothing searched, then the search's not-found message, then the same
  // refusal for the empty result. The password counter stays at 0.
  QCOMPARE(d.Messages(), (QStringList{"利用者を特定してください", "利用者が見つかりません",
                                      "利用者を特定してください"}));
  QCOMPARE(lib_->password_asked, 0);

  // A wrong password: no history.
  f.RiyosyaName()->setText("やまだ");
  f.Button1()->click();
  // With the password refused, the counter rises to 1. No modal answer is armed, so no history
  // window is expected.
  lib_->password_ok = false;
  f.Button4()->click();
  QCOMPARE(lib_->password_asked, 1);

  // The history of 800001: both loans, returned or not.
  lib_->password_ok = true;
  int rows = -1;
  QString number, name;
  QStringList titles;
  // Arms a handler for the next TF_Rireki shown modally. It copies the grid's row count, the
  // reader fields and column 2 of each row, then closes the window with Button1. answer->done
  // tells whether it ran.
  auto answer = kv::desktest::AnswerNextModal<kv::desk::TF_Rireki>([&](kv::desk::TF_Rireki* h) {
    rows = h->DBGrid1()->model()->rowCount();
    number = h->DBText1()->text();
    name = h->DBText2()->text();
    for (int r = 0; r < rows; ++r) titles << h->DBGrid1()->model()->index(r, 2).data().toString();
    h->Button1()->click();
  });
  f.Button4()->click();
  QVERIFY(answer->done);
  QCOMPARE(rows, 2);
  QCOMPARE(number, QStringLiteral("800001"));
  QCOMPARE(name, QStringLiteral("山田 花子"));
  // Sorted because the test does not fix the grid's row order.
  titles.sort();
  QCOMPARE(titles, (QStringList{"こころ", "坊っちゃん"}));
  QVERIFY(!q.Active());
  QCOMPARE(q.Filter(), standing);

  // A reader who never borrowed: an empty history.
  f.RiyosyaName()->setText("たなか");
  f.Button1()->click();
  answer = kv::desktest::AnswerNextModal<kv::desk::TF_Rireki>([&](kv::desk::TF_Rireki* h) {
    rows = h->DBGrid1()->model()->rowCount();
    number = h->DBText1()->text();
    h->Button1()->click();
  });
  f.Button4()->click();
  QVERIFY(answer->done);
  QCOMPARE(rows, 0);
  QVERIFY(number.isEmpty());
  QCOMPARE(q.Filter(), standing);
}

// The circulation form in loan mode opens the search as a modal from Button1. The armed handler
// searches やま, moves to the last of 800001 and 800002, and closes, so the desk takes 800002 with
// its name and sets CurrentReader.
void RiyouSerchTest::DeskTakesTheReaderChosen() {
  ScriptedDialogs d;
  kv::desk::TKashidashiForm desk(lib_->Links());
  desk.KashidashiMode();
  auto answer = kv::desktest::AnswerNextModal<TRiyouSerchForm>([](TRiyouSerchForm* f) {
    f->RiyosyaName()->setText("やま");
    f->Button1()->click();
    f->NavigatorButton(Nav::kLast)->click();
    f->Button2()->click();
  });
  desk.Button1()->click();
  QVERIFY(answer->done);
  QCOMPARE(desk.RiyouysaNOEdit()->text(), QStringLiteral("800002"));
  QCOMPARE(desk.Edit4()->text(), QStringLiteral("山本太郎"));
  QCOMPARE(desk.CurrentReader(), std::optional<int64_t>(800002));

  // Closed without a choice: 不明.
  answer = kv::desktest::AnswerNextModal<TRiyouSerchForm>(
      [](TRiyouSerchForm* f) { f->Button2()->click(); });
  desk.Button1()->click();
  QVERIFY(answer->done);
  QCOMPARE(desk.Edit4()->text(), QStringLiteral("不明"));
  QVERIFY(!desk.CurrentReader());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Creates the application object the widgets need and runs every private slot in declaration
// order.
QTEST_MAIN(RiyouSerchTest)
#include "riyou_serch_test.moc"
