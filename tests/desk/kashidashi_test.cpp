// The circulation desk window driven as at the counter: numbers typed into its fields with
// Enter, as a scanner does, the dialog service answering its questions.
#include "desk/Kashidashi.h"
#include "desk/MainForm.h"
#include "desk/RiyouSerch.h"
#include "desk/desk_startup.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <iterator>

#include "circulation_helpers.h"
#include "desk/HDateChange.h"
#include "platform/config/ini_file.h"
#include "platform/text/cp932.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

using kv::circtest::Dt;
using kv::circtest::I;
using kv::circtest::IsOpen;
using kv::circtest::Library;
using kv::circtest::Loan;
using kv::circtest::LoansOf;
using kv::circtest::Snapshot;
using kv::circtest::T;
using kv::desk::TKashidashiForm;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

constexpr kv::Date D(int y, int m, int d) { return kv::Date{y, m, d}; }

// Five books, four readers (two of the same name), and loans of reader 800001: book 13 due
// yesterday, book 14 due today, book 15 due later.
void Fill(Library& lib) {
  using kv::desktest::AppendRows;
  AppendRows(lib.Table("図書"), {{{"登録番号", I(12)},
                                  {"書名", T("坊っちゃん")},
                                  {"叢書名", T("日本文学全集")},
                                  {"著者名", T("夏目漱石")}},
                                 {{"登録番号", I(13)}, {"書名", T("こころ")}},
                                 {{"登録番号", I(14)}, {"書名", T("三四郎")}},
                                 {{"登録番号", I(15)}, {"書名", T("それから")}},
                                 {{"登録番号", I(799999)}, {"書名", T("境目の本")}}});
  AppendRows(lib.Table("利用者"),
             {{{"利用者番号", I(800000)}, {"所属", I(21)}, {"氏名", T("山田花子")}},
              {{"利用者番号", I(800001)}, {"所属", I(22)}, {"氏名", T("鈴木一郎")}},
              {{"利用者番号", I(800003)}, {"所属", I(22)}, {"氏名", T("山田花子")}}});
  AppendRows(lib.Table("貸出返却"), {Loan(800001, 13, D(2024, 9, 16), D(2024, 9, 30)),
                                     Loan(800001, 14, D(2024, 9, 17), D(2024, 10, 1)),
                                     Loan(800001, 15, D(2024, 9, 26), D(2024, 10, 10))});
}

// A scan: the digits, then Enter.
void Scan(QLineEdit* field, const QString& number) {
  QTest::keyClicks(field, number);
  QTest::keyClick(field, Qt::Key_Return);
}

QStringList Lines(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

int OpenLoans(const fs::path& folder, int64_t book) {
  int n = 0;
  for (const auto& l : LoansOf(folder, book)) n += IsOpen(l);
  return n;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two ways a table opens but refuses every write until the maintenance program mends it.
enum class Damage { kCutShort, kOlderIndex };

// 貸出返却 of `lib` damaged: cut short (its header promises two records more than the file
// holds), or with the index of the state before one more (returned) loan was appended.
void DamageLoans(Library& lib, Damage damage) {
  const fs::path table = lib.Table("貸出返却");
  if (damage == Damage::kCutShort) {
    std::string bytes = ReadAll(table);
    uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = count << 8 | static_cast<uint8_t>(bytes[4 + i]);
    count += 2;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
    WriteAll(table, bytes);
    return;
  }
  const fs::path index = fs::path(table).replace_extension(".MDX");
  QVERIFY(fs::exists(index));
  const std::string older = ReadAll(index);
  kv::desktest::AppendRows(table, {Loan(800003, 12, D(2024, 9, 2), D(2024, 9, 16), true)});
  WriteAll(index, older);
}

}  // namespace

class KashidashiTest : public QObject {
  Q_OBJECT

 private slots:
  void CounterSession();
  void NumberSplit_data();
  void NumberSplit();
  void ZeroPaddedDisplay_data();
  void ZeroPaddedDisplay();
  void ABadLoanPeriodWritesNothingAndNamesTheSetting();
  void TwoOverdueLoansMakeATwoLineHint();
  void PastHolidayDateGivesTheNormalPeriodAndANote_data();
  void PastHolidayDateGivesTheNormalPeriodAndANote();
  void DueDateChangeBehindThePassword();
  void MainMenuOpensTheDeskAndTheReaderSearch();
  void RefusedWritesShowNothingDone_data();
  void RefusedWritesShowNothingDone();
  void DamagedTextShowsAsTheMark();
  void CounterUsedAsSoonAsTheMenuShows();
};

// The decision table of the counter, in one session as a librarian would go through it.
void KashidashiTest::CounterSession() {
  Library lib;
  Fill(lib);
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  form.show();
  const fs::path data = lib.folder();

  // Opens in return mode, with today and today's due date.
  QVERIFY(!form.LendMode());
  QVERIFY(form.PanelHenKyaku()->isVisibleTo(&form));
  QVERIFY(!form.PanelKashidashi()->isVisibleTo(&form));
  QVERIFY(form.HenkyakuButton()->font().bold());
  QVERIFY(!form.KashidashiButton()->font().bold());
  QCOMPARE(form.KYOLABEL()->text(), QStringLiteral("2024/10/01(火)"));
  QCOMPARE(form.HenkyakuLabel()->text(), QStringLiteral("2024/10/15(火)"));
  QCOMPARE(form.MonthCalendar1()->minimumDate(), QDate(2024, 10, 1));
  QCOMPARE(form.MonthCalendar1()->selectedDate(), QDate(2024, 10, 15));
  // Only the period shows in the calendar: no menu, nor its arrow after the month.
  for (const QToolButton* b : form.MonthCalendar1()->findChildren<QToolButton*>()) {
    QVERIFY2(b->menu() == nullptr, qPrintable(b->text()));
  }

  // The first reader number, scanned in return mode: a reader card.
  Scan(form.henkyakuNO(), "800000");
  QVERIFY(form.LendMode());
  QVERIFY(form.PanelKashidashi()->isVisibleTo(&form));
  QVERIFY(form.KashidashiButton()->font().bold());
  QCOMPARE(form.Edit4()->text(), QStringLiteral("山田花子"));
  QCOMPARE(form.Edit5()->text(), QStringLiteral("2年1組"));
  QCOMPARE(form.Edit3()->text(), QStringLiteral("0"));
  QCOMPARE(form.CurrentReader(), std::optional<int64_t>(800000));
  QVERIFY(form.henkyakuNO()->text().isEmpty());

  // One below it: a book. Lent.
  Scan(form.TourokuEdit(), "799999");
  QCOMPARE(Lines(form.ListBox1()), QStringList{"799999 境目の本"});
  QCOMPARE(form.Edit3()->text(), QStringLiteral("1"));
  QVERIFY(form.TourokuEdit()->text().isEmpty());
  auto loans = LoansOf(data, 799999);
  QCOMPARE(loans.size(), size_t(1));
  QCOMPARE(loans[0]["利用者番号"], I(800000));
  QCOMPARE(loans[0]["貸出日"], Dt(2024, 10, 1));
  QCOMPARE(loans[0]["返却予定日"], Dt(2024, 10, 15));

  Scan(form.TourokuEdit(), "12");
  QCOMPARE(form.Edit3()->text(), QStringLiteral("2"));

  // The same book again, not reserved: renewed.
  Scan(form.TourokuEdit(), "12");
  QCOMPARE(Lines(form.ListBox1()),
           (QStringList{"12 坊っちゃん (期間延長)", "12 坊っちゃん", "799999 境目の本"}));
  QCOMPARE(form.Edit3()->text(), QStringLiteral("2"));
  loans = LoansOf(data, 12);
  QCOMPARE(loans.size(), size_t(2));
  QVERIFY(!IsOpen(loans[0]));
  QCOMPARE(loans[0]["返却日"], Dt(2024, 10, 1));
  QVERIFY(IsOpen(loans[1]));
  QVERIFY(d.Messages().isEmpty());

  // Reserved meanwhile by reader 800001: the renewal is refused, the book kept at the
  // counter, the reservation flagged, the loan closed, nothing new listed.
  kv::desktest::AppendRows(
      lib.Table("貸出予約"),
      {{{"予約日", Dt(2024, 10, 1)}, {"登録番号", I(12)}, {"利用者番号", I(800001)}}});
  Scan(form.TourokuEdit(), "12");
  QCOMPARE(d.Messages(), QStringList{"この本には予約が入っています。貸出期間延長はできません。\n"
                                     "カウンターに取り置いてください。"});
  QCOMPARE(d.shown().back().caption, QStringLiteral("予約図書の確認"));
  QCOMPARE(d.shown().back().icon, kv::ui::Icon::kInformation);
  QCOMPARE(OpenLoans(data, 12), 0);
  QCOMPARE(LoansOf(data, 12).size(), size_t(2));
  QCOMPARE(form.ListBox1()->count(), 3);
  QCOMPARE(form.Edit3()->text(), QStringLiteral("1"));
  auto reservations = kv::circtest::Records(lib.Table("貸出予約"));
  QCOMPARE(reservations[0]["印刷必要"], kv::Value::Logical(true));
  QCOMPARE(reservations[0]["返却日"], Dt(2024, 10, 1));
  d.ClearShown();

  // Book 15 is out to reader 800001. No: nothing is written at all.
  const auto before = Snapshot(data);
  d.AnswerMessageBox(kv::ui::kNo);
  Scan(form.TourokuEdit(), "15");
  QCOMPARE(d.Messages(), QStringList{"それから\n\n上記の資料は鈴木一郎（2年2組）が利用中です。\n"
                                     "返却して借りますか？"});
  QCOMPARE(d.shown().back().caption, QStringLiteral("貸出の確認"));
  QCOMPARE(d.shown().back().buttons, kv::ui::kYes | kv::ui::kNo);
  QCOMPARE(d.shown().back().default_button, int(kv::ui::kNo));
  QVERIFY(Snapshot(data) == before);
  QCOMPARE(form.Edit3()->text(), QStringLiteral("1"));
  QCOMPARE(form.ListBox1()->count(), 3);

  // Yes: that loan is closed and the book lent here, without a note.
  d.AnswerMessageBox(kv::ui::kYes);
  Scan(form.TourokuEdit(), "15");
  QCOMPARE(form.ListBox1()->item(0)->text(), QStringLiteral("15 それから"));
  loans = LoansOf(data, 15);
  QCOMPARE(loans.size(), size_t(2));
  QVERIFY(!IsOpen(loans[0]));
  QCOMPARE(loans[0]["利用者番号"], I(800001));
  QVERIFY(IsOpen(loans[1]));
  QCOMPARE(loans[1]["利用者番号"], I(800000));
  QCOMPARE(form.Edit3()->text(), QStringLiteral("2"));
  d.ClearShown();

  // Another reader's card: that reader is shown, the list starts again, and the overdue
  // warning lists book 13 (due yesterday), not book 14 (due today).
  QVERIFY(form.Label_Entai()->isHidden());
  Scan(form.TourokuEdit(), "800001");
  QCOMPARE(form.Edit4()->text(), QStringLiteral("鈴木一郎"));
  QCOMPARE(form.Edit3()->text(), QStringLiteral("2"));
  QCOMPARE(form.ListBox1()->count(), 0);
  QVERIFY(!form.Label_Entai()->isHidden());
  QCOMPARE(form.Label_Entai()->text(),
           QStringLiteral("現在延滞中の資料があります。\nここをマウスで触れると一覧が出ます。"));
  QCOMPARE(form.Label_Entai()->toolTip(), QStringLiteral("2024/09/30 こころ"));

  // Back to reader 800000, one lend, then reader 800003, who has the same name: the list
  // still starts again.
  Scan(form.TourokuEdit(), "800000");
  QVERIFY(form.Label_Entai()->isHidden());
  d.AnswerMessageBox(kv::ui::kYes);  // book 14 is out to 800001
  Scan(form.TourokuEdit(), "14");
  QCOMPARE(Lines(form.ListBox1()), QStringList{"14 三四郎"});
  Scan(form.TourokuEdit(), "800003");
  QCOMPARE(form.Edit4()->text(), QStringLiteral("山田花子"));
  QCOMPARE(form.CurrentReader(), std::optional<int64_t>(800003));
  QCOMPARE(form.ListBox1()->count(), 0);
  d.ClearShown();

  // An unknown reader: 不明, the reader field emptied, nothing to lend to.
  Scan(form.TourokuEdit(), "812345");
  QCOMPARE(form.Edit4()->text(), QStringLiteral("不明"));
  QCOMPARE(form.Edit5()->text(), QStringLiteral("不明"));
  QCOMPARE(form.Edit3()->text(), QStringLiteral("不明"));
  QVERIFY(form.RiyouysaNOEdit()->text().isEmpty());
  QVERIFY(!form.CurrentReader());

  // The reader field, then Enter on the empty book field: the reader is ended.
  Scan(form.RiyouysaNOEdit(), "800000");
  QCOMPARE(form.Edit4()->text(), QStringLiteral("山田花子"));
  QTest::keyClick(form.TourokuEdit(), Qt::Key_Return);
  QVERIFY(form.RiyouysaNOEdit()->text().isEmpty());
  QVERIFY(form.Edit3()->text().isEmpty());
  QVERIFY(form.Edit4()->text().isEmpty());
  QVERIFY(form.Edit5()->text().isEmpty());
  QCOMPARE(form.ListBox1()->count(), 0);
  QVERIFY(!form.CurrentReader());

  // Enter on the empty reader field: back to returning.
  QTest::keyClick(form.RiyouysaNOEdit(), Qt::Key_Return);
  QVERIFY(!form.LendMode());
  QVERIFY(form.PanelHenKyaku()->isVisibleTo(&form));

  // Returning book 15, lent above: returned, its details shown.
  Scan(form.henkyakuNO(), "15");
  QCOMPARE(form.MesLabel()->text(), QStringLiteral("以下の資料が返却されました"));
  QCOMPARE(form.TNo()->text(), QStringLiteral("15"));
  QCOMPARE(form.BName()->text(), QStringLiteral("それから"));
  QCOMPARE(OpenLoans(data, 15), 0);
  QVERIFY(form.henkyakuNO()->text().isEmpty());

  // Returning book 12, reserved and no longer out: the reservation message, then "already
  // returned"; the reservation is flagged all the same.
  Scan(form.henkyakuNO(), "12");
  QCOMPARE(d.Messages(), QStringList{"この本は予約されています。カウンターに取り置いてください"});
  QCOMPARE(form.MesLabel()->text(), QStringLiteral("この資料はすでに返却されています"));
  QVERIFY(form.BName()->text().isEmpty());
  QCOMPARE(form.TNo()->text(), QStringLiteral("12"));
  d.ClearShown();

  // Returning book 13, out to 800001 and reserved by 800000: the message, the return, and
  // the reservation flagged.
  kv::desktest::AppendRows(
      lib.Table("貸出予約"),
      {{{"予約日", Dt(2024, 10, 1)}, {"登録番号", I(13)}, {"利用者番号", I(800000)}}});
  Scan(form.henkyakuNO(), "13");
  QCOMPARE(d.Messages(), QStringList{"この本は予約されています。カウンターに取り置いてください"});
  QCOMPARE(form.MesLabel()->text(), QStringLiteral("以下の資料が返却されました"));
  QCOMPARE(form.BName()->text(), QStringLiteral("こころ"));
  QCOMPARE(OpenLoans(data, 13), 0);
  reservations = kv::circtest::Records(lib.Table("貸出予約"));
  QCOMPARE(reservations[1]["印刷必要"], kv::Value::Logical(true));

  // What the scanner field refuses: it says why, keeps the text, and writes nothing.
  d.ClearShown();
  const auto unchanged = Snapshot(data);
  Scan(form.henkyakuNO(), "12a");
  QCOMPARE(d.Messages().size(), 1);
  QVERIFY(d.Messages()[0].contains(QStringLiteral("数字だけ")));
  QCOMPARE(form.henkyakuNO()->text(), QStringLiteral("12a"));
  form.henkyakuNO()->clear();
  Scan(form.henkyakuNO(), "1234567");  // not cut to 123456
  QCOMPARE(d.Messages().size(), 2);
  QVERIFY2(d.Messages()[1].contains(QStringLiteral("7桁")), qPrintable(d.Messages()[1]));
  QCOMPARE(form.henkyakuNO()->text(), QStringLiteral("1234567"));
  QVERIFY(Snapshot(data) == unchanged);
  form.henkyakuNO()->clear();

  // Enter on the empty return field: lending.
  QTest::keyClick(form.henkyakuNO(), Qt::Key_Return);
  QVERIFY(form.LendMode());

  // The loans dataset was never left narrowed.
  QCOMPARE(lib.dm().TableKashidashi.Filter(), std::string("返却済 <> True"));
  QVERIFY(lib.dm().TableKashidashi.Filtered());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// BangoHanni: below the first reader number a book, from it on a reader, under the
// standard numbering and a numbering of seven digits.
void KashidashiTest::NumberSplit_data() {
  QTest::addColumn<bool>("standard");
  QTest::addColumn<QString>("scanned");
  QTest::addColumn<bool>("is_reader");
  QTest::newRow("standard 799999: book") << true << "799999" << false;
  QTest::newRow("standard 800000: reader") << true << "800000" << true;
  QTest::newRow("standard 123456: book") << true << "123456" << false;
  QTest::newRow("seven digits 7999999: book") << false << "7999999" << false;
  QTest::newRow("seven digits 8000000: reader") << false << "8000000" << true;
  QTest::newRow("seven digits 800000: book") << false << "800000" << false;
}

void KashidashiTest::NumberSplit() {
  QFETCH(bool, standard);
  QFETCH(QString, scanned);
  QFETCH(bool, is_reader);
  std::vector<Library::Setting> settings;
  if (!standard) {
    settings = {{"番号設定", "標準", "False"},
                {"番号設定", "桁", "7"},
                {"番号設定", "利用者番号", "8000000"}};
  }
  Library lib(settings);
  kv::desktest::AppendRows(lib.Table("利用者"),
                           {{{"利用者番号", I(800000)}, {"氏名", T("六桁の人")}},
                            {{"利用者番号", I(8000000)}, {"氏名", T("七桁の人")}},
                            {{"利用者番号", I(800001)}, {"氏名", T("貸出先")}}});
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  QCOMPARE(form.RiyosyaStart(), standard ? 800000 : 8000000);

  // In return mode.
  Scan(form.henkyakuNO(), scanned);
  QCOMPARE(form.LendMode(), is_reader);
  QCOMPARE(form.CurrentReader().has_value(), is_reader);
  QCOMPARE(LoansOf(lib.folder(), scanned.toLongLong()).size(), size_t(0));

  // In lend mode, for reader 800001.
  form.HenkyakuMode();
  form.KashidashiMode();
  Scan(form.RiyouysaNOEdit(), "800001");
  QCOMPARE(form.CurrentReader(), std::optional<int64_t>(800001));
  Scan(form.TourokuEdit(), scanned);
  QCOMPARE(form.CurrentReader(), std::optional<int64_t>(is_reader ? scanned.toLongLong() : 800001));
  QCOMPARE(LoansOf(lib.folder(), scanned.toLongLong()).size(), size_t(is_reader ? 0 : 1));
  QVERIFY(d.Messages().isEmpty());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::ZeroPaddedDisplay_data() {
  QTest::addColumn<QString>("tume");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("tno");
  QTest::newRow("padded") << "True"
                          << "12"
                          << "000012 坊っちゃん"
                          << "000012";
  QTest::newRow("padded, typed with zeros") << "True"
                                            << "000012"
                                            << "000012 坊っちゃん"
                                            << "000012";
  QTest::newRow("not padded") << "False"
                              << "12"
                              << "12 坊っちゃん"
                              << "12";
  // Without padding the list shows the number as stored, the return field as typed.
  QTest::newRow("not padded, typed with zeros") << "False"
                                                << "000012"
                                                << "12 坊っちゃん"
                                                << "000012";
  QTest::newRow("TRUE is not True") << "TRUE"
                                    << "12"
                                    << "12 坊っちゃん"
                                    << "12";
}

void KashidashiTest::ZeroPaddedDisplay() {
  QFETCH(QString, tume);
  QFETCH(QString, typed);
  QFETCH(QString, line);
  QFETCH(QString, tno);
  Library lib({{"番号設定", "詰め文字", tume.toStdString()}});
  Fill(lib);
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  form.KashidashiMode();
  Scan(form.RiyouysaNOEdit(), "800000");
  Scan(form.TourokuEdit(), typed);
  QCOMPARE(Lines(form.ListBox1()), QStringList{line});
  form.HenkyakuMode();
  Scan(form.henkyakuNO(), typed);
  QCOMPARE(form.TNo()->text(), tno);
  QCOMPARE(form.MesLabel()->text(), QStringLiteral("以下の資料が返却されました"));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::PastHolidayDateGivesTheNormalPeriodAndANote_data() {
  QTest::addColumn<QDate>("today");
  QTest::addColumn<QString>("fuyu");  // empty: not set (the rule's fallback is in 2001)
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("note");  // a part of the hint; empty: the usual hint
  QTest::newRow("December, 冬 never set") << QDate(2024, 12, 3) << ""
                                          << "2024/12/17(火)"
                                          << "「冬」";
  QTest::newRow("December, last year's 冬")
      << QDate(2024, 12, 3) << "2024/1/10"
      << "2024/12/17(火)"
      << "2024/01/10";
  QTest::newRow("December, this year's 冬")
      << QDate(2024, 12, 3) << "2025/1/10"
      << "2025/01/10(金)"
      << "";
}

// A new loan is never overdue on the day it is made: a holiday date that has passed gives
// way to the normal period, and the counter says which setting to bring up to date.
void KashidashiTest::PastHolidayDateGivesTheNormalPeriodAndANote() {
  QFETCH(QDate, today);
  QFETCH(QString, fuyu);
  QFETCH(QString, shown);
  QFETCH(QString, note);
  Library lib;
  if (!fuyu.isEmpty()) lib.Set("貸出期間", "冬", fuyu.toStdString());
  lib.today = kv::Date{today.year(), today.month(), today.day()};
  Fill(lib);
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  QCOMPARE(form.HenkyakuLabel()->text(), shown);
  const QString hint = form.findChild<QLabel*>("Label18")->text();
  if (note.isEmpty()) {
    QCOMPARE(hint, QStringLiteral("返却日をクリックすると本日の返却日が変更できます"));
  } else {
    QVERIFY2(hint.contains(note) && hint.contains(QStringLiteral("初期設定")), qPrintable(hint));
  }
  // The loan is written with the date shown.
  form.KashidashiMode();
  Scan(form.RiyouysaNOEdit(), "800000");
  Scan(form.TourokuEdit(), "12");
  const auto loans = LoansOf(lib.folder(), 12);
  QVERIFY(!loans.empty());
  const kv::Date due = loans.back().at("返却予定日").date();
  QCOMPARE(QString::fromStdString(due.Slash()), shown.left(10));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::ABadLoanPeriodWritesNothingAndNamesTheSetting() {
  Library lib({{"貸出期間", "通常", "２週間"}});
  Fill(lib);
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  QCOMPARE(form.HenkyakuLabel()->text(), QStringLiteral("（設定を確かめてください）"));
  QVERIFY(form.HenkyakuLabel()->toolTip().contains(QStringLiteral("通常")));
  form.KashidashiMode();
  Scan(form.RiyouysaNOEdit(), "800000");
  const auto before = Snapshot(lib.folder());
  Scan(form.TourokuEdit(), "12");  // not out
  d.AnswerMessageBox(kv::ui::kYes);
  Scan(form.TourokuEdit(), "15");  // out to 800001: the close would come first
  QCOMPARE(d.Messages().size(), 3);
  for (int i : {0, 2}) {
    QVERIFY2(d.Messages()[i].contains(QStringLiteral("「通常」")), qPrintable(d.Messages()[i]));
    QVERIFY2(d.Messages()[i].contains(QStringLiteral("２週間")), qPrintable(d.Messages()[i]));
  }
  QVERIFY(Snapshot(lib.folder()) == before);
  QCOMPARE(form.ListBox1()->count(), 0);
  QCOMPARE(form.Edit3()->text(), QStringLiteral("0"));

  // Mended in the settings: the next lend goes through.
  lib.Set("貸出期間", "通常", "7");
  Scan(form.TourokuEdit(), "12");
  QCOMPARE(Lines(form.ListBox1()), QStringList{"12 坊っちゃん"});
  QCOMPARE(LoansOf(lib.folder(), 12)[0]["返却予定日"], Dt(2024, 10, 8));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::TwoOverdueLoansMakeATwoLineHint() {
  Library lib;
  Fill(lib);
  kv::desktest::AppendRows(lib.Table("貸出返却"),
                           {Loan(800001, 12, D(2024, 9, 1), D(2024, 9, 15))});
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  Scan(form.henkyakuNO(), "800001");
  QVERIFY(!form.Label_Entai()->isHidden());
  QCOMPARE(form.Label_Entai()->toolTip(),
           QStringLiteral("2024/09/30 こころ\n2024/09/15 坊っちゃん"));
  // Entering the reader field hides it.
  form.RiyouysaNOEditEnter();
  QVERIFY(form.Label_Entai()->isHidden());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::DueDateChangeBehindThePassword() {
  Library lib;
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  kv::config::IniFile ini(lib.Ini());

  // Refused password: no dialog.
  lib.password_ok = false;
  form.HenkyakuLabelClick();
  QCOMPARE(lib.password_asked, 1);
  QVERIFY(!ini.ValueExists("貸出期間", "特別日"));

  // Yesterday is refused and the dialog stays; today + 3 is set.
  lib.password_ok = true;
  QDate start;
  bool stayed_open = false;
  auto answer =
      kv::desktest::AnswerNextModal<kv::desk::TF_HDateChange>([&](kv::desk::TF_HDateChange* dlg) {
        start = dlg->DateTimePicker1()->date();
        dlg->DateTimePicker1()->setDate(QDate(2024, 9, 30));
        dlg->Button1()->click();
        stayed_open = dlg->isVisible();
        dlg->DateTimePicker1()->setDate(QDate(2024, 10, 4));
        dlg->Button1()->click();
      });
  form.HenkyakuLabelClick();
  QVERIFY(answer->done);
  QCOMPARE(start, QDate(2024, 10, 15));
  QVERIFY(stayed_open);
  QCOMPARE(d.Messages(), QStringList{"返却予定日は今日以降でなければいけません"});
  QCOMPARE(ini.ReadString("貸出期間", "特別日", ""), std::string("2024/10/01"));
  QCOMPARE(ini.ReadString("貸出期間", "特別返却日", ""), std::string("2024/10/04"));
  QCOMPARE(form.HenkyakuLabel()->text(), QStringLiteral("2024/10/04(金)"));

  // Back to the rule.
  answer =
      kv::desktest::AnswerNextModal<kv::desk::TF_HDateChange>([&](kv::desk::TF_HDateChange* dlg) {
        start = dlg->DateTimePicker1()->date();
        dlg->Button3()->click();
      });
  form.HenkyakuLabelClick();
  QVERIFY(answer->done);
  QCOMPARE(start, QDate(2024, 10, 4));
  QVERIFY(!ini.ValueExists("貸出期間", "特別日"));
  QVERIFY(ini.ValueExists("貸出期間", "特別返却日"));
  QCOMPARE(form.HenkyakuLabel()->text(), QStringLiteral("2024/10/15(火)"));

  // Cancel writes nothing; today itself is accepted.
  answer = kv::desktest::AnswerNextModal<kv::desk::TF_HDateChange>(
      [&](kv::desk::TF_HDateChange* dlg) { dlg->Button2()->click(); });
  form.HenkyakuLabelClick();
  QVERIFY(!ini.ValueExists("貸出期間", "特別日"));
  answer =
      kv::desktest::AnswerNextModal<kv::desk::TF_HDateChange>([&](kv::desk::TF_HDateChange* dlg) {
        dlg->DateTimePicker1()->setDate(QDate(2024, 10, 1));
        dlg->Button1()->click();
      });
  form.HenkyakuLabelClick();
  QCOMPARE(form.HenkyakuLabel()->text(), QStringLiteral("2024/10/01(火)"));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::MainMenuOpensTheDeskAndTheReaderSearch() {
  Library lib;
  Fill(lib);
  lib.Open();
  kv::desk::DataModule1 = &lib.dm();
  ScriptedDialogs d;
  {
    kv::desk::TMainForm menu;
    QString title, reader;
    auto desk = kv::desktest::AnswerNextModal<TKashidashiForm>([&](TKashidashiForm* f) {
      title = f->windowTitle();
      Scan(f->henkyakuNO(), "800001");
      reader = f->Edit4()->text();
      f->BitBtn1()->click();
    });
    QVERIFY(menu.Button("Button5")->isEnabled());
    menu.Button("Button5")->click();
    QVERIFY(desk->done);
    QCOMPARE(title, QStringLiteral("貸出・返却業務"));
    QCOMPARE(reader, QStringLiteral("鈴木一郎"));
    QVERIFY(kv::desk::KashidashiForm == nullptr);

    auto search = kv::desktest::AnswerNextModal<kv::desk::TRiyouSerchForm>(
        [&](kv::desk::TRiyouSerchForm* f) {
          title = f->windowTitle();
          f->Button2()->click();
        });
    menu.Button("Button6")->click();
    QVERIFY(search->done);
    QCOMPARE(title, QStringLiteral("利用者番号検索"));
  }
  kv::desk::DataModule1 = nullptr;
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KashidashiTest::RefusedWritesShowNothingDone_data() {
  QTest::addColumn<int>("damage");
  QTest::addColumn<QString>("told");  // what the engine says, in the refusal
  QTest::newRow("loans cut short") << int(Damage::kCutShort) << "途中で切れています";
  QTest::newRow("index of an older state")
      << int(Damage::kOlderIndex) << "索引ファイルは表より古い";
}

// A return, a reserved return, a lend and a renewal refused by a damaged 貸出返却: each says
// why, and the window shows nothing as done.
void KashidashiTest::RefusedWritesShowNothingDone() {
  QFETCH(int, damage);
  QFETCH(QString, told);
  Library lib;
  Fill(lib);
  kv::desktest::AppendRows(
      lib.Table("貸出予約"),
      {{{"予約日", Dt(2024, 9, 30)}, {"登録番号", I(14)}, {"利用者番号", I(800000)}}});
  DamageLoans(lib, static_cast<Damage>(damage));
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  form.show();
  const auto before = Snapshot(lib.folder());

  // Returns of book 13 and of book 14, which is reserved: refused, and the panel says the
  // book was not returned, with none of its details.
  for (const char* book : {"13", "14"}) {
    d.ClearShown();
    Scan(form.henkyakuNO(), QString::fromLatin1(book));
    QVERIFY2(!d.Messages().isEmpty() && d.Messages().back().contains(told),
             qPrintable(d.Messages().join('\n')));
    QCOMPARE(form.MesLabel()->text(), QStringLiteral("以下の資料は返却されていません"));
    QCOMPARE(form.TNo()->text(), QString::fromLatin1(book));
    QVERIFY(form.SName()->text().isEmpty());
    QVERIFY(form.BName()->text().isEmpty());
    QVERIFY(form.Aname()->text().isEmpty());
  }
  kv::desktest::SaveShot(&form, QStringLiteral("counter-refused-return"));

  // A lend (book 12 is in) and a renewal (book 15 is out to this reader): refused, nothing
  // listed, the count as it was.
  Scan(form.henkyakuNO(), "800001");
  QCOMPARE(form.Edit3()->text(), QStringLiteral("3"));
  for (const char* book : {"12", "15"}) {
    d.ClearShown();
    Scan(form.TourokuEdit(), QString::fromLatin1(book));
    QCOMPARE(d.Messages().size(), 1);
    QVERIFY2(d.Messages()[0].contains(told), qPrintable(d.Messages()[0]));
    QCOMPARE(form.ListBox1()->count(), 0);
    QCOMPARE(form.Edit3()->text(), QStringLiteral("3"));
  }
  QVERIFY(Snapshot(lib.folder()) == before);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Titles and names holding bytes CP932 has no character for (a pair it assigns nothing, a
// lead byte cut off) show the geta mark everywhere the counter shows them, as every grid
// does: the reader's name, the overdue hint, the re-lend question, the lent and the
// returned book.
void KashidashiTest::DamagedTextShowsAsTheMark() {
  const std::string pair = "\xEF\x9E\x85@";  // the bytes 85 40
  const std::string cut = "\xEF\x9E\x82";    // the byte 82, then the field's blanks
  Library lib;
  using kv::desktest::AppendRows;
  AppendRows(lib.Table("図書"), {{{"登録番号", I(20)},
                                  {"書名", T("壊れた" + pair + "本")},
                                  {"叢書名", T("全集" + cut)},
                                  {"著者名", T("著者" + pair)}},
                                 {{"登録番号", I(21)}, {"書名", T("延滞" + pair)}}});
  AppendRows(lib.Table("利用者"),
             {{{"利用者番号", I(800005)}, {"所属", I(21)}, {"氏名", T("佐藤" + cut)}},
              {{"利用者番号", I(800006)}, {"所属", I(22)}, {"氏名", T("田中" + pair + "子")}}});
  AppendRows(lib.Table("貸出返却"), {Loan(800005, 21, D(2024, 9, 1), D(2024, 9, 15)),
                                     Loan(800006, 20, D(2024, 9, 25), D(2024, 10, 9))});
  lib.Open();
  ScriptedDialogs d;
  TKashidashiForm form(lib.Links());
  form.show();

  Scan(form.henkyakuNO(), "800005");
  QCOMPARE(form.Edit4()->text(), QStringLiteral("佐藤〓"));
  QCOMPARE(form.Label_Entai()->toolTip(), QStringLiteral("2024/09/15 延滞〓"));

  d.AnswerMessageBox(kv::ui::kYes);
  Scan(form.TourokuEdit(), "20");
  QCOMPARE(d.Messages(), QStringList{"壊れた〓本\n\n上記の資料は田中〓子（2年2組）が利用中です。\n"
                                     "返却して借りますか？"});
  QCOMPARE(Lines(form.ListBox1()), QStringList{"20 壊れた〓本"});
  kv::desktest::SaveShot(&form, QStringLiteral("counter-damaged-text"));

  QTest::mouseClick(form.HenkyakuButton(), Qt::LeftButton);
  QVERIFY(!form.LendMode());
  Scan(form.henkyakuNO(), "20");
  QCOMPARE(form.MesLabel()->text(), QStringLiteral("以下の資料が返却されました"));
  QCOMPARE(form.SName()->text(), QStringLiteral("全集〓"));
  QCOMPARE(form.BName()->text(), QStringLiteral("壊れた〓本"));
  QCOMPARE(form.Aname()->text(), QStringLiteral("著者〓"));
  kv::desktest::SaveShot(&form, QStringLiteral("counter-damaged-text-return"));
  // The stored bytes are as they were.
  const auto books = kv::circtest::Records(lib.Table("図書"));
  QCOMPARE(kv::text::ToCp932(books[0].at("書名").text()),
           kv::text::ToCp932("壊れた" + pair + "本"));
}

// The counter opened the moment the desk's menu shows, before the desk has made its
// look-ups ahead: a lend and a return are written against the loans as the file holds them,
// and after the look-ups have run, a renewal of the book lent closes that loan and no other.
void KashidashiTest::CounterUsedAsSoonAsTheMenuShows() {
  Library lib;
  Fill(lib);
  ScriptedDialogs d;
  const fs::path data = lib.folder();
  {
    kv::desk::DeskStartup startup({data / "desk.lock"});
    QCOMPARE(startup.Run(), kv::desk::DeskStartup::Outcome::kRunning);
    TKashidashiForm form(kv::desk::DeskLinks::FromGlobals(), startup.main_form());
    form.show();
    Scan(form.henkyakuNO(), "15");  // out to 800001: returned
    QCOMPARE(OpenLoans(data, 15), 0);
    Scan(form.henkyakuNO(), "800000");
    Scan(form.TourokuEdit(), "12");
    QCOMPARE(Lines(form.ListBox1()), QStringList{"12 坊っちゃん"});
    QCOMPARE(OpenLoans(data, 12), 1);

    QTest::qWait(800);  // the look-ups ahead run at the menu
    Scan(form.TourokuEdit(), "12");
    QCOMPARE(Lines(form.ListBox1()), (QStringList{"12 坊っちゃん (期間延長)", "12 坊っちゃん"}));
    auto loans = LoansOf(data, 12);
    QCOMPARE(loans.size(), size_t(2));
    QVERIFY(!IsOpen(loans[0]));
    QVERIFY(IsOpen(loans[1]));
    QCOMPARE(loans[1]["利用者番号"], I(800000));
    // Lent after the return, book 15 is out once.
    Scan(form.TourokuEdit(), "15");
    QCOMPARE(OpenLoans(data, 15), 1);
    QCOMPARE(OpenLoans(data, 13), 1);
    QCOMPARE(OpenLoans(data, 14), 1);
    QVERIFY2(d.Messages().isEmpty(), qPrintable(d.Messages().join('\n')));
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

QTEST_MAIN(KashidashiTest)
#include "kashidashi_test.moc"
