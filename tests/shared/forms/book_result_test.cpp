// The search result form: what it shows of a book, the loan note, the position counter
// under the navigator, the number display, and the reservation hint.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include "catalogue_fixture.h"
#include "platform/data/query_dataset.h"
#include "platform/sql/database.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/forms/BookResult.h"

using kv::cataloguetest::Library;
using kv::forms::TBookResultForm;
using kv::ui::ScriptedDialogs;
using Nav = TBookResultForm::NavButton;

// Registers NavButton with Qt's meta-type system so a QList of it can be a column in the
// data-driven test.
Q_DECLARE_METATYPE(Nav)

namespace {

// The hits of a search, as the search form leaves them: an open query on its first row.
class Hits {
 public:
  // Opens the library folder as an SQL database and runs the search ordered by 登録番号, leaving the
  // query on its first row. Any failure stops the whole test program through qFatal.
  Hits(const Library& lib, const std::string& where) {
    kv::Status st = kv::sql::Database::Open(lib.folder(), &db_);
    if (!st.ok()) qFatal("open: %s", st.ToString().c_str());
    query_.SetDatabase(db_.get());
    query_.SetSQLText("select * from 図書 " + where + " order by 登録番号");
    st = query_.Open();
    if (!st.ok()) qFatal("query: %s", st.ToString().c_str());
  }
  kv::data::QueryDataset* dataset() { return &query_; }
  kv::sql::Database* db() { return db_.get(); }
  int count() const { return query_.RecordCount(); }

 private:
  std::unique_ptr<kv::sql::Database> db_;
  kv::data::QueryDataset query_;
};

// The count line as a reader reads it.
QString CountLine(TBookResultForm& f) {
  QStringList parts;
  for (const char* name : {"Label12", "YukoKenSu", "Label13", "RecoNO", "Label11"}) {
    parts << f.findChild<QLabel*>(name)->text();
  }
  return parts.join(' ');
}

}  // namespace

class BookResultTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheBook();
  void OneHit();
  void NavigatorAndCounter_data();
  void NavigatorAndCounter();
  void LoanNote();
  void RecordWithoutNumberClearsTheLoanNote();
  void NumberDisplay_data();
  void NumberDisplay();
  void ReservationHint();
  void MissingLoansTableIsShownAndTheFormStays();
};

void BookResultTest::ShowsTheBook() {
  Library lib;
  Hits hits(lib, "where 登録番号 = 123");
  TBookResultForm f(hits.dataset(), hits.db());
  // The hit count label is set by the caller before show; the form does not fill it in itself.
  f.YukoKenSu()->setText("1");
  f.show();
  QCOMPARE(f.windowTitle(), QString("検索結果"));
  QCOMPARE(f.DBText2()->text(), QString("913"));
  QCOMPARE(f.DBText1()->text(), QString("ﾅ"));
  QCOMPARE(f.DBText3()->text(), QString("1"));
  QCOMPARE(f.DBEdit1()->text(), QString("2001/04/01"));
  QCOMPARE(f.DBEdit5()->text(), QString("ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ"));
  QCOMPARE(f.DBMemo2()->toPlainText(), QString("吾輩は猫である"));
  QCOMPARE(f.DBEdit6()->text(), QString("夏目漱石"));
  QCOMPARE(f.findChild<QLineEdit*>("DBEdit7")->text(), QString("岩波書店"));
  QCOMPARE(f.findChild<QLineEdit*>("DBEdit3")->text(), QString("開架"));
  QCOMPARE(f.findChild<QPlainTextEdit*>("DBMemo3")->toPlainText(), QString("猫の目から見た人間"));
  // The registration date edit stays hidden on this form.
  QVERIFY(!f.findChild<QLineEdit*>("DBEditTouroku")->isVisible());
  // Every line edit is read-only and takes no focus, so the result can be read but not changed.
  for (QLineEdit* e : f.findChildren<QLineEdit*>()) {
    QVERIFY(e->isReadOnly());
    QCOMPARE(e->focusPolicy(), Qt::NoFocus);
  }
  for (int b = 0; b < 4; ++b) {
    // The cast relies on the four NavButton values 0–3 being first, prior, next and last in that
    // order.
    QCOMPARE(f.NavigatorButton(static_cast<Nav>(b))->toolTip(),
             (QStringList{"最初の資料", "前の資料", "次の資料", "最後の資料"}[b]));
  }
}

void BookResultTest::OneHit() {
  Library lib;
  Hits hits(lib, "where 登録番号 = 126");
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("1");
  f.show();
  QCOMPARE(CountLine(f), QString("該当する本は 1 冊　うち 1 冊目"));
  // With one hit, every button, including repeated Next and Prior, stays on record 1, book 126.
  for (Nav b : {Nav::kPrior, Nav::kNext, Nav::kFirst, Nav::kLast, Nav::kNext}) {
    f.NavigatorButton(b)->click();
    QCOMPARE(f.RecoNO()->text(), QString("1"));
    QCOMPARE(f.TNo()->text(), QString("126"));
  }
}

void BookResultTest::NavigatorAndCounter_data() {
  QTest::addColumn<QList<Nav>>("clicks");
  QTest::addColumn<QString>("position");
  QTest::addColumn<QString>("number");
  // Hits: 123, 124, 125, 126 (four books).
  QTest::newRow("start") << QList<Nav>{} << "1"
                         << "123";
  QTest::newRow("next") << QList<Nav>{Nav::kNext} << "2"
                        << "124";
  // Moving past either end leaves the position where it is: Prior on the first stays at 1, and
  // Next on the last stays at 4.
  QTest::newRow("prior on the first") << QList<Nav>{Nav::kPrior, Nav::kPrior} << "1"
                                      << "123";
  QTest::newRow("last") << QList<Nav>{Nav::kLast} << "4"
                        << "126";
  QTest::newRow("next on the last") << QList<Nav>{Nav::kLast, Nav::kNext, Nav::kNext} << "4"
                                    << "126";
  QTest::newRow("last, prior") << QList<Nav>{Nav::kLast, Nav::kPrior} << "3"
                               << "125";
  QTest::newRow("next, next, first") << QList<Nav>{Nav::kNext, Nav::kNext, Nav::kFirst} << "1"
                                     << "123";
}

void BookResultTest::NavigatorAndCounter() {
  QFETCH(QList<Nav>, clicks);
  QFETCH(QString, position);
  QFETCH(QString, number);
  Library lib;
  Hits hits(lib, "where 登録番号 <= 126");
  TBookResultForm f(hits.dataset(), hits.db());
  // The count comes from the query's own record count, 4 for numbers 123–126.
  f.YukoKenSu()->setText(QString::number(hits.count()));
  f.show();
  for (Nav b : clicks) f.NavigatorButton(b)->click();
  QCOMPARE(f.RecoNO()->text(), position);
  QCOMPARE(f.TNo()->text(), number);
  QCOMPARE(CountLine(f), "該当する本は 4 冊　うち " + position + " 冊目");
}

void BookResultTest::LoanNote() {
  Library lib;
  Hits hits(lib, "where 登録番号 <= 126");
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("4");
  f.show();
  // 123: open loan (and an old returned one).
  QCOMPARE(f.Kashidashityu()->text(), QString("貸出中！　返却予定日は 2025/01/20です"));
  // The note for an open loan is drawn in red.
  QCOMPARE(f.Kashidashityu()->palette().color(QPalette::WindowText), QColor(Qt::red));
  // 124: its loans are all returned.
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString());
  // 125: 返却済 left blank counts as not returned.
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString("貸出中！　返却予定日は 2025/02/15です"));
  // 126: never lent.
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString());
  f.NavigatorButton(Nav::kFirst)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString("貸出中！　返却予定日は 2025/01/20です"));
  // A loan made meanwhile (at the desk, another program) shows at the next look.
  kv::cataloguetest::Append(lib.folder() / "貸出返却.dbf",
                            {{{"返却済", kv::cataloguetest::B(false)},
                              {"登録番号", kv::cataloguetest::I(126)},
                              {"利用者番号", kv::cataloguetest::I(800009)},
                              {"返却予定日", kv::cataloguetest::D(2025, 3, 3)}}});
  f.NavigatorButton(Nav::kLast)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString("貸出中！　返却予定日は 2025/03/03です"));
}

void BookResultTest::RecordWithoutNumberClearsTheLoanNote() {
  Library lib;
  // A record whose number was never entered sorts before 123, which is lent.
  kv::cataloguetest::Append(lib.folder() / "図書.dbf",
                            {{{"書名", kv::cataloguetest::T("番号のない本")}}});
  Hits hits(lib, "where 登録番号 = 123 or 登録番号 is null");
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("2");
  f.show();
  QCOMPARE(f.DBMemo2()->toPlainText(), QString("番号のない本"));
  QCOMPARE(f.Kashidashityu()->text(), QString());
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.Kashidashityu()->text(), QString("貸出中！　返却予定日は 2025/01/20です"));
  QCOMPARE(f.TNo()->text(), QString("123"));
  // Back on the record without a number: the lent book's note and number must go.
  f.NavigatorButton(Nav::kPrior)->click();
  QCOMPARE(f.DBMemo2()->toPlainText(), QString("番号のない本"));
  QCOMPARE(f.Kashidashityu()->text(), QString());
  QCOMPARE(f.TNo()->text(), QString());
}

void BookResultTest::NumberDisplay_data() {
  QTest::addColumn<QString>("tume");
  QTest::addColumn<QString>("hyojun");
  QTest::addColumn<QString>("keta");
  QTest::addColumn<QString>("shown");
  // With filling on, the number is padded with zeros to keta digits.
  QTest::newRow("zero-filled to 8") << "True"
                                    << "False"
                                    << "8"
                                    << "00000123";
  // With the standard option on, 6 digits are used even though keta is 8.
  QTest::newRow("standard: 6 digits") << "True"
                                      << "True"
                                      << "8"
                                      << "000123";
  QTest::newRow("no filling") << "False"
                              << "False"
                              << "8"
                              << "123";
  // A keta smaller than the number's length leaves the number whole.
  QTest::newRow("fewer digits than the number") << "True"
                                                << "False"
                                                << "2"
                                                << "123";
  QTest::newRow("no settings file") << ""
                                    << ""
                                    << ""
                                    << "123";
}

void BookResultTest::NumberDisplay() {
  QFETCH(QString, tume);
  QFETCH(QString, hyojun);
  QFETCH(QString, keta);
  QFETCH(QString, shown);
  Library lib;
  // A row with an empty tume writes no settings at all, so the form falls back to the plain
  // number.
  if (!tume.isEmpty()) {
    lib.WriteSetting(kv::settings::kSecBango, kv::settings::kKeyTumeMoji, tume.toStdString());
    lib.WriteSetting(kv::settings::kSecBango, kv::settings::kKeyHyojun, hyojun.toStdString());
    lib.WriteSetting(kv::settings::kSecBango, kv::settings::kKeyKeta, keta.toStdString());
  }
  Hits hits(lib, "where 登録番号 = 123");
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("1");
  f.show();
  QCOMPARE(f.TNo()->text(), shown);
}

void BookResultTest::ReservationHint() {
  Library lib;
  Hits hits(lib, "where 登録番号 = 123");
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("1");
  f.show();
  // ScriptedDialogs records each dialog the form shows instead of opening it.
  ScriptedDialogs d;
  f.Button1()->click();
  // Any problem ScriptedDialogs reports fails the test with its text joined line by line.
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
  // Button1 shows exactly one dialog: an information box with only an OK button.
  QCOMPARE(d.shown().size(), size_t{1});
  QCOMPARE(d.shown()[0].text, QString("登録番号を控えてカウンターに申し出てください"));
  QCOMPARE(d.shown()[0].caption, QString("予約の仕方"));
  QCOMPARE(d.shown()[0].buttons, int(kv::ui::kOk));
  QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kInformation);
  QVERIFY(f.isVisible());
  // BitBtn1 closes the form with Accepted.
  f.BitBtn1()->click();
  QVERIFY(!f.isVisible());
  QCOMPARE(f.result(), int(QDialog::Accepted));
}

void BookResultTest::MissingLoansTableIsShownAndTheFormStays() {
  Library lib;
  Hits hits(lib, "where 登録番号 <= 124");
  // The loans table is removed after the search has opened, so the catalogue query itself still
  // succeeds.
  std::filesystem::remove(lib.folder() / "貸出返却.dbf");
  ScriptedDialogs d;
  TBookResultForm f(hits.dataset(), hits.db());
  f.YukoKenSu()->setText("2");
  f.show();
  // The missing table is reported once when the form is shown, with an error icon, and the form
  // stays open on the book.
  QCOMPARE(d.shown().size(), size_t{1});
  QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kError);
  QVERIFY(f.isVisible());
  QCOMPARE(f.DBMemo2()->toPlainText(), QString("吾輩は猫である"));
  QCOMPARE(f.Kashidashityu()->text(), QString());
  // Each book shown tries again (and tells again); the reader can still browse.
  f.NavigatorButton(Nav::kNext)->click();
  QCOMPARE(f.DBMemo2()->toPlainText(), QString("ぐりとぐら"));
  QCOMPARE(f.RecoNO()->text(), QString("2"));
  // Moving to the second book tries the loans table again and reports the error a second time.
  QCOMPARE(d.shown().size(), size_t{2});
}

QTEST_MAIN(BookResultTest)
#include "book_result_test.moc"
