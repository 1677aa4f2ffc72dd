// Reservations: the entry of the main menu, the list, and the main menu's button.
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "circulation_helpers.h"
#include "desk/MainForm.h"
#include "desk/YoyakuEntry.h"
#include "desk/YoyakuIchiran.h"
#include "desk/desk_startup.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

using kv::circtest::Dt;
using kv::circtest::I;
using kv::circtest::Library;
using kv::circtest::Loan;
using kv::circtest::Records;
using kv::circtest::Snapshot;
using kv::circtest::T;
using kv::ui::ScriptedDialogs;

namespace {

// Builds a kv::Date from year, month and day so the loan rows in Fill and in the damaged-text test
// read as plain calendar dates, e.g. D(2024, 9, 20).
constexpr kv::Date D(int y, int m, int d) { return kv::Date{y, m, d}; }

// Book 13 is out to reader 800001; book 12 is in. Reader 800003 has reserved book 13.
void Fill(Library& lib) {
  // Books 12 and 13 are the numbers the Entry rows type in; 13's title こころ is what the second
  // question's caption and the success messages quote.
  kv::desktest::AppendRows(lib.Table("図書"), {{{"登録番号", I(12)}, {"書名", T("坊っちゃん")}},
                                               {{"登録番号", I(13)}, {"書名", T("こころ")}}});
  // Readers 800000 and 800001 are free to reserve book 13, 800003 already holds a reservation for
  // it (the duplicate row), and 812345 is absent, which gives the unknown-reader row.
  kv::desktest::AppendRows(lib.Table("利用者"),
                           {{{"利用者番号", I(800000)}, {"所属", I(21)}, {"氏名", T("山田花子")}},
                            {{"利用者番号", I(800001)}, {"所属", I(22)}, {"氏名", T("鈴木一郎")}},
                            {{"利用者番号", I(800003)}, {"所属", I(22)}, {"氏名", T("佐藤三郎")}}});
  // Both loans belong to reader 800001; only the second carries the trailing true, and book 12 is
  // the one the "book not out" row expects to be refused.
  kv::desktest::AppendRows(lib.Table("貸出返却"),
                           {Loan(800001, 13, D(2024, 9, 20), D(2024, 10, 4)),
                            Loan(800001, 12, D(2024, 9, 1), D(2024, 9, 15), true)});
  // The one reservation already present, so a stored case ends with two rows and the new one sits
  // at index 1.
  kv::desktest::AppendRows(
      lib.Table("貸出予約"),
      {{{"予約日", Dt(2024, 9, 25)}, {"登録番号", I(13)}, {"利用者番号", I(800003)}}});
}

}  // namespace

// Each slot builds its own Library and fills it afresh, so no case depends on what an earlier one
// wrote.
class YoyakuTest : public QObject {
  Q_OBJECT

 private slots:
  void Entry_data();
  void Entry();
  void List();
  void MainMenuButton();
  void DamagedTextShowsAsTheMark();
};

void YoyakuTest::Entry_data() {
  // Answers go to the input prompts in order; asked counts the prompts expected, caption is
  // checked against the last dialog shown only when non-empty, and stored says whether a
  // reservation row must be added.
  QTest::addColumn<QStringList>("answers");  // "" cancels
  QTest::addColumn<QString>("message");      // "" none
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("asked");
  QTest::addColumn<bool>("stored");
  QTest::newRow("reserved") << QStringList{"13", "800000"}
                            << "こころ\n\n上記の資料は山田花子さんによって予約されました。"
                            << "" << 2 << true;
  QTest::newRow("the borrower may reserve too")
      << QStringList{"13", "800001"} << "こころ\n\n上記の資料は鈴木一郎さんによって予約されました。"
      << "" << 2 << true;
  QTest::newRow("book not out") << QStringList{"12"} << "その資料は現在貸し出されていません。"
                                << "確認" << 1 << false;
  QTest::newRow("unknown reader") << QStringList{"13", "812345"} << "登録されていない利用者です"
                                  << "確認" << 2 << false;
  QTest::newRow("the same pair twice") << QStringList{"13", "800003"} << "すでに予約されています"
                                       << "重複予約の確認" << 2 << false;
  QTest::newRow("book number not a number")
      << QStringList{"13a"} << "「13a」は番号として読めません。数字だけで入力してください。"
      << "確認" << 1 << false;
  // Seven digits are refused outright rather than cut to six, so 8000001 never becomes a
  // valid-looking reader.
  QTest::newRow("reader number too long, not cut")
      << QStringList{"13", "8000001"}
      << "「8000001」は7桁あります。番号は6桁までです。ラベルやカードを確かめて読み取り直してく"
         "ださい。"
      << "確認" << 2 << false;
  // Cancelling the first prompt stops before the reader is asked, with no message and no change on
  // disk.
  QTest::newRow("cancelled at the book") << QStringList{""} << ""
                                         << "" << 1 << false;
  QTest::newRow("cancelled at the reader") << QStringList{"13", ""} << ""
                                           << "" << 2 << false;
}

void YoyakuTest::Entry() {
  QFETCH(QStringList, answers);
  QFETCH(QString, message);
  QFETCH(QString, caption);
  QFETCH(int, asked);
  QFETCH(bool, stored);
  Library lib;
  Fill(lib);
  lib.Open();
  // Each input prompt the entry raises takes the next queued answer.
  for (const QString& a : answers) lib.inputs.push_back(a);
  ScriptedDialogs d;
  // Taken before the entry runs so the failing rows can prove that nothing in the data folder
  // changed, not only the reservation table.
  const auto before = Snapshot(lib.folder());

  kv::desk::YoyakuEntry(lib.Links());

  QCOMPARE(int(lib.asked.size()), asked);
  // Every row has at least one answer, so the first question is always present to check.
  QCOMPARE(lib.asked[0].caption, QStringLiteral("予約希望資料入力"));
  QCOMPARE(lib.asked[0].prompt, QStringLiteral("予約したい資料の登録番号を入力してください"));
  QCOMPARE(lib.asked[0].help, 7);
  if (asked > 1) {
    QCOMPARE(lib.asked[1].caption, QStringLiteral("『こころ』の予約"));
    QCOMPARE(lib.asked[1].prompt, QStringLiteral("あなたの利用者番号を入力してください。"));
  }
  // Exactly one message is expected when message is non-empty, none otherwise.
  QCOMPARE(d.Messages(), message.isEmpty() ? QStringList{} : QStringList{message});
  if (!caption.isEmpty()) QCOMPARE(d.shown().back().caption, caption);
  const auto reservations = Records(lib.Table("貸出予約"));
  if (stored) {
    QCOMPARE(reservations.size(), size_t(2));
    QCOMPARE(reservations[1].at("予約日"), Dt(2024, 10, 1));
    QCOMPARE(reservations[1].at("登録番号"), I(13));
    // Stored rows each have two answers, so the reader number comes from the second.
    QCOMPARE(reservations[1].at("利用者番号"), I(answers[1].toLongLong()));
    // A fresh reservation leaves the print and return-date fields empty.
    QVERIFY(reservations[1].at("印刷必要").is_null());
    QVERIFY(reservations[1].at("返却日").is_null());
  } else {
    QVERIFY(Snapshot(lib.folder()) == before);
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void YoyakuTest::List() {
  Library lib;
  Fill(lib);
  kv::desktest::AppendRows(lib.Table("貸出予約"), {{{"予約日", Dt(2024, 9, 26)},
                                                    {"登録番号", I(12)},
                                                    {"利用者番号", I(800000)},
                                                    {"返却日", Dt(2024, 9, 30)},
                                                    {"印刷必要", kv::Value::Logical(true)}}});
  lib.Open();
  // The list form is built on the Library's data module after Open, with Fill's reservation plus a
  // second one for book 12.
  kv::desk::TYoyakuIchiranForm list(&lib.dm());
  QAbstractItemModel* m = list.DBGrid1()->model();
  // Row 0 is Fill's reservation of こころ by 佐藤三郎, row 1 the added one of 坊っちゃん, whose 返却日 shows in
  // column 10.
  QCOMPARE(m->rowCount(), 2);
  QCOMPARE(m->headerData(9, Qt::Horizontal).toString(), QStringLiteral("通知待ち"));
  QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("こころ"));
  QCOMPARE(m->index(0, 6).data().toString(), QStringLiteral("佐藤三郎"));
  QCOMPARE(m->index(1, 2).data().toString(), QStringLiteral("坊っちゃん"));
  QCOMPARE(m->index(1, 10).data().toString(), QStringLiteral("2024/09/30"));
  // Only the added row has 返却日 and 印刷必要 set, and it is the one counted as waiting for notice.
  QCOMPARE(list.Label1()->text(), QStringLiteral("予約 2 件（うち通知待ち 1 件）"));
  // The list hides reservations whose 処理済 is true.
  QCOMPARE(lib.dm().TableYoyaku.Filter(), std::string("処理済 <> True"));
}

// The main menu's "予約(&3)" runs the entry with the program's own input dialog.
void YoyakuTest::MainMenuButton() {
  Library lib;
  Fill(lib);
  lib.Open();
  // The menu reaches the data through this global, so it is set before the menu is built and
  // cleared only after the braces destroy the menu.
  kv::desk::DataModule1 = &lib.dm();
  ScriptedDialogs d;
  {
    kv::desk::TMainForm menu;
    QVERIFY(menu.Button("Button3")->isEnabled());
    // Both answers are registered before the click; their done flags prove the program's own input
    // dialog asked twice.
    auto book = kv::desktest::AnswerInput(QStringLiteral("13"));
    auto reader = kv::desktest::AnswerInput(QStringLiteral("800000"));
    menu.Button("Button3")->click();
    QVERIFY(book->done);
    QVERIFY(reader->done);
  }
  kv::desk::DataModule1 = nullptr;
  QCOMPARE(Records(lib.Table("貸出予約")).size(), size_t(2));
  // The single message is the success notice for the new reservation.
  QCOMPARE(d.Messages().size(), 1);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// A title and a name holding bytes CP932 has no character for (a pair it assigns nothing, a
// lead byte cut off) show the geta mark in the question's title and in the message.
void YoyakuTest::DamagedTextShowsAsTheMark() {
  Library lib;
  kv::desktest::AppendRows(lib.Table("図書"),
                           {{{"登録番号", I(20)}, {"書名", T("壊れた\xEF\x9E\x85@本")}}});
  kv::desktest::AppendRows(
      lib.Table("利用者"),
      {{{"利用者番号", I(800005)}, {"所属", I(21)}, {"氏名", T("佐藤\xEF\x9E\x82")}}});
  kv::desktest::AppendRows(lib.Table("貸出返却"),
                           {Loan(800001, 20, D(2024, 9, 20), D(2024, 10, 4))});
  lib.Open();
  lib.inputs = {QStringLiteral("20"), QStringLiteral("800005")};
  ScriptedDialogs d;
  kv::desk::YoyakuEntry(lib.Links());
  QCOMPARE(int(lib.asked.size()), 2);
  QCOMPARE(lib.asked[1].caption, QStringLiteral("『壊れた〓本』の予約"));
  QCOMPARE(d.Messages(),
           QStringList{"壊れた〓本\n\n上記の資料は佐藤〓さんによって予約されました。"});
  // This test starts with an empty reservation table, so the new row makes one, not two.
  QCOMPARE(Records(lib.Table("貸出予約")).size(), size_t(1));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

QTEST_MAIN(YoyakuTest)
#include "yoyaku_test.moc"
