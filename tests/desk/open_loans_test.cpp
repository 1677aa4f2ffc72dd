// The main menu's list of open loans (Button7Click with TKashidashiIchiranForm) and the
// count behind the close check, on the data module over a small data folder.
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "desk/KashidashiIchiran.h"
#include "desk/MainForm.h"
#include "desk/desk_startup.h"
#include "desk_helpers.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

using kv::Value;
using kv::desktest::AnswerInput;
using kv::desktest::AnswerNextModal;
using kv::desktest::AnswerPassword;
using kv::desktest::DeskWorld;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// Builds a kv::Date from year, month and day so the fixture rows read as plain dates.
kv::Date D(int y, int m, int d) { return kv::Date{y, m, d}; }

// Three books; two readers; three open loans (two of 800001, one of 800002) and a returned
// one; reservations of which two are due for their notice.
fs::path MakeLibrary(DeskWorld& world) {
  // MakeDataFolder gives a fresh folder inside the test world, and every table below is written
  // into it before init opens the data module on it.
  const fs::path folder = world.MakeDataFolder("data");
  using kv::desktest::AppendRows;
  // Only book 1 carries a 分類記号, so that look-up column is blank for books 2 and 3.
  AppendRows(folder / "図書.dbf",
             {{{"登録番号", Value::Integer(1)},
               {"書名", Value::Text("吾輩は猫である")},
               {"分類記号", Value::Text("913")}},
              {{"登録番号", Value::Integer(2)}, {"書名", Value::Text("坊っちゃん")}},
              {{"登録番号", Value::Integer(3)}, {"書名", Value::Text("こころ")}}});
  // No reader 800003 is written, so the "reader without open loans" row in List_data asks for a
  // number that has neither a reader nor a loan.
  AppendRows(folder / "利用者.dbf", {{{"利用者番号", Value::Integer(800001)},
                                      {"所属", Value::Integer(11)},
                                      {"氏名", Value::Text("山田太郎")}},
                                     {{"利用者番号", Value::Integer(800002)},
                                      {"所属", Value::Integer(12)},
                                      {"氏名", Value::Text("鈴木花子")}}});
  // Every loan has the same lent and due dates; only the returned flag, the reader and the book
  // vary from row to row.
  auto loan = [](bool returned, int reader, int book) {
    return kv::desktest::Row{{"返却済", Value::Logical(returned)},
                             {"貸出日", Value::FromDate(D(2024, 5, 1))},
                             {"返却予定日", Value::FromDate(D(2024, 5, 15))},
                             {"利用者番号", Value::Integer(reader)},
                             {"登録番号", Value::Integer(book)}};
  };
  // Only the first of the four loans is returned, so 800002 keeps one open loan (book 3) and
  // 800001 keeps two (books 1 and 2). Those are the counts List_data expects, and the standing
  // filter leaves three rows, as init checks.
  AppendRows(folder / "貸出返却.dbf", {loan(true, 800002, 1), loan(false, 800002, 3),
                                       loan(false, 800001, 1), loan(false, 800001, 2)});
  // The 印刷必要 and 処理済 fields are set only when asked for; otherwise they are left out of the row
  // rather than written as false.
  auto reservation = [](int book, int reader, bool due, bool done) {
    kv::desktest::Row row{{"予約日", Value::FromDate(D(2024, 5, 2))},
                          {"登録番号", Value::Integer(book)},
                          {"利用者番号", Value::Integer(reader)}};
    if (due) row["印刷必要"] = Value::Logical(true);
    if (done) row["処理済"] = Value::Logical(true);
    return row;
  };
  // Three reservations are flagged due, but the one for book 3 by 800001 is also done, which
  // leaves the 2 that DueNoticeCount must return.
  AppendRows(folder / "貸出予約.dbf",
             {reservation(1, 800002, true, false), reservation(2, 800002, false, false),
              reservation(3, 800001, true, true), reservation(3, 800002, true, false)});
  return folder;
}

// Holds what the list form showed. The values are captured inside the modal callback because the
// form is gone once it closes. rows starts at -1 so that a list that never opened can be told
// apart from an empty one.
struct ListSeen {
  int rows = -1;
  QString reader;
  QString first_title;  // 書名 of the first row, a look-up into 図書
  QStringList headers;
  QString title;
  QString grid_font;  // the family the grid's text is drawn in
};

// A family with Japanese glyphs is installed (else the list cannot have one font).
bool JapaneseFontInstalled() {
  // Private families are skipped because they are not offered by name, so only a family the grid
  // could actually be given counts.
  for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
    if (!QFontDatabase::isPrivateFamily(family)) return true;
  }
  return false;
}

}  // namespace

class OpenLoansTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void List_data();
  void List();
  void DueNoticesAreCountedAndTheFilterRestored();

 private:
  // cleanup frees these in reverse order: the main form, then the data module, then the world.
  std::unique_ptr<DeskWorld> world_;
  std::unique_ptr<kv::core::TDataModule1> dm_;
  std::unique_ptr<kv::desk::TMainForm> main_;
  // The loans table's filter as init found it, which List expects to be back in place after every
  // path.
  QString standing_loans_filter_;
};

// Writes the library, points the alias at it, and opens the data module on it. The module is then
// published through kv::desk::DataModule1 before the main form is made, so the form can reach it.
void OpenLoansTest::init() {
  world_ = std::make_unique<DeskWorld>();
  const fs::path folder = MakeLibrary(*world_);
  world_->SetAlias(folder);
  dm_ = std::make_unique<kv::core::TDataModule1>();
  const kv::Status st = dm_->Create(folder);
  // A failed Create stops the test here, with the status text as the failure message.
  QVERIFY2(st.ok(), st.ToString().c_str());
  kv::desk::DataModule1 = dm_.get();
  standing_loans_filter_ = QString::fromStdString(dm_->TableKashidashi.Filter());
  // Three rather than four, because the standing filter hides the returned loan.
  QCOMPARE(dm_->TableKashidashi.RecordCount(), 3);
  main_ = std::make_unique<kv::desk::TMainForm>();
}

// Undoes init in reverse order, and clears the global pointer before the data module it points at
// is freed.
void OpenLoansTest::cleanup() {
  main_.reset();
  kv::desk::DataModule1 = nullptr;
  dm_.reset();
  world_.reset();
}

void OpenLoansTest::List_data() {
  // Each row scripts the password answer, then the input answers in the order the dialogs ask for
  // them, then what the list should show and the exact messages expected.
  QTest::addColumn<QString>("password");     // "<cancel>" cancels the guard
  QTest::addColumn<QStringList>("answers");  // input answers in order; "<cancel>" cancels
  QTest::addColumn<int>("rows");             // -1: the list does not open
  QTest::addColumn<QString>("reader");       // name shown for the first row
  QTest::addColumn<QString>("title");        // title in the first row
  QTest::addColumn<QStringList>("messages");

  // The message shown when a typed reader number is refused; the rows that type a bad number
  // expect it exactly once.
  const QString bad = QStringLiteral("正しい利用者番号を入力してください");
  QTest::newRow("99 lists every open loan") << "" << QStringList{"99"} << 3 << "山田太郎"
                                            << "吾輩は猫である" << QStringList{};
  QTest::newRow("one reader") << "" << QStringList{"800002"} << 1 << "鈴木花子"
                              << "こころ" << QStringList{};
  // " 800001 " still finds that reader's two loans, so the number is trimmed before it is used.
  QTest::newRow("blanks around the number") << "" << QStringList{" 800001 "} << 2 << "山田太郎"
                                            << "吾輩は猫である" << QStringList{};
  QTest::newRow("reader without open loans") << "" << QStringList{"800003"} << 0 << ""
                                             << "" << QStringList{};
  QTest::newRow("not a number, asked again")
      << "" << QStringList{"abc", "800001"} << 2 << "山田太郎"
      << "吾輩は猫である" << QStringList{bad};
  // An expression typed as a reader number is refused as not a number rather than widening the
  // filter. The second answer cancels, so the list never opens.
  QTest::newRow("no expression through the number")
      << "" << QStringList{"1) or (True", "<cancel>"} << -1 << ""
      << "" << QStringList{bad};
  QTest::newRow("input cancelled") << "" << QStringList{"<cancel>"} << -1 << ""
                                   << "" << QStringList{};
  // Cancelling the guard means no input dialog comes, so answers is empty.
  QTest::newRow("password cancelled") << "<cancel>" << QStringList{} << -1 << ""
                                      << "" << QStringList{};
}

void OpenLoansTest::List() {
  QFETCH(QString, password);
  QFETCH(QStringList, answers);
  QFETCH(int, rows);
  QFETCH(QString, reader);
  QFETCH(QString, title);
  QFETCH(QStringList, messages);

  ScriptedDialogs d;
  std::vector<kv::desktest::Answer> answered;
  // The password answer is queued first because Button7Click runs the guard before it asks for a
  // reader number.
  answered.push_back(
      AnswerPassword(password == "<cancel>" ? std::nullopt : std::optional<QString>(password)));
  for (const QString& a : answers) {
    answered.push_back(AnswerInput(a == "<cancel>" ? std::nullopt : std::optional<QString>(a)));
  }
  ListSeen seen;
  // The callback runs while the list form is shown modally. It reads the grid and then clicks
  // BitBtn1 to close the form, which lets Button7Click return.
  auto list = AnswerNextModal<kv::desk::TKashidashiIchiranForm>(
      [&seen](kv::desk::TKashidashiIchiranForm* f) {
        seen.rows = f->DBGrid1()->model()->rowCount();
        seen.reader = f->DBEdit1()->text();
        if (seen.rows > 0) {
          // Column 6 is 書名 in the header order checked below (貸出日 is 0, 登録番号 is 2), so this reads
          // the first row's title, looked up from 図書.
          seen.first_title = f->DBGrid1()->model()->index(0, 6).data().toString();
        }
        seen.title = f->windowTitle();
        seen.grid_font = QFontInfo(f->DBGrid1()->font()).family();
        for (int c = 0; c < f->DBGrid1()->model()->columnCount(); ++c) {
          seen.headers << f->DBGrid1()->model()->headerData(c, Qt::Horizontal).toString();
        }
        f->BitBtn1()->click();
      });

  main_->Button7Click();

  // Every scripted answer must have been taken; an answer left over means a dialog the row
  // expected never came.
  for (const auto& a : answered) QVERIFY(*a);
  // done records whether the list form appeared at all; a rows value of -1 means it must not.
  QCOMPARE(list->done, rows >= 0);
  if (rows >= 0) {
    QCOMPARE(seen.rows, rows);
    QCOMPARE(seen.reader, reader);
    QCOMPARE(seen.first_title, title);
    QCOMPARE(seen.title, QStringLiteral("現在貸出中図書一覧"));
    QCOMPARE(seen.headers, (QStringList{"貸出日", "返却予定日", "登録番号", "分類記号", "図書記号",
                                        "巻冊記号", "書名", "叢書名", "著者名", "出版者", "所属",
                                        "HRNO", "利用者番号", "氏名"}));
    // Digits and kana from one font: the grid's own font has Japanese glyphs (a Western one
    // would draw the dates itself and leave the titles to a fallback).
    if (JapaneseFontInstalled()) {
      // This is checked only where a Japanese family exists, since otherwise no grid font could
      // pass.
      QVERIFY2(QFontDatabase::writingSystems(seen.grid_font).contains(QFontDatabase::Japanese),
               qPrintable(seen.grid_font));
    }
  }
  // Messages must match exactly, so a row expecting none fails on any stray box.
  QCOMPARE(d.Messages(), messages);
  // The desk sees every open loan again.
  QCOMPARE(QString::fromStdString(dm_->TableKashidashi.Filter()), standing_loans_filter_);
  QVERIFY(dm_->TableKashidashi.Filtered());
  QCOMPARE(dm_->TableKashidashi.RecordCount(), 3);
  // Any problem the scripted dialogs recorded is shown as the failure text.
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// DueNoticeCount must return 2 and leave the reservations table's filter and record count exactly
// as they were found.
void OpenLoansTest::DueNoticesAreCountedAndTheFilterRestored() {
  const std::string standing = dm_->TableYoyaku.Filter();
  const int all = dm_->TableYoyaku.RecordCount();
  QCOMPARE(main_->DueNoticeCount(), 2);
  QCOMPARE(dm_->TableYoyaku.Filter(), standing);
  QCOMPARE(dm_->TableYoyaku.RecordCount(), all);
}

QTEST_MAIN(OpenLoansTest)
#include "open_loans_test.moc"
