// The print-range form: selecting by range or list (typed or from a selection file), the
// count and the sheet position of the last record, printing the selection, and leaving
// the shared data sets as the rest of the program expects them.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <fstream>

#include "desk/PrintRange.h"
#include "platform/config/user_store.h"
#include "report_test_support.h"
#include "shared/forms/setup.h"

using kv::desk::TPrintRangeForm;
using namespace kv::reporttest;

namespace {

// The key field that selects books; kReaderKey selects readers for kind 13.
const QString kBookKey = QStringLiteral("登録番号");
const QString kReaderKey = QStringLiteral("利用者番号");

// Maps a kind to the Job the menu would pass: key field, records per sheet and kind. For example,
// 24 per sheet puts 53 labels at sheet 3, label 5. Kind 8 and any kind not listed fall to the
// default.
TPrintRangeForm::Job JobOf(int kind) {
  switch (kind) {
    case 13:
      // Reader cards, five to a sheet, keyed by reader number.
      return {kReaderKey, 5, 13};
    case 14:
      return {kBookKey, 40, 14};  // what the menu passes when キハラ60663 is chosen
    case 15:
      return {kBookKey, 24, 15};
    default:
      return {kBookKey, 25, 8};
  }
}

// Sixty books numbered 1 to 60 and titled 本1 to 本60, and eight readers numbered 800001 to 800008.
// Ranges and lists in the tests are chosen against these numbers.
void Fixture(ReportWorld& w) {
  std::vector<Row> books;
  for (int n = 1; n <= 60; ++n) books.push_back(Book(n, "本" + std::to_string(n)));
  w.Books(books);
  std::vector<Row> readers;
  for (int n = 1; n <= 8; ++n)
    readers.push_back(Reader(800000 + n, 11, "読者" + std::to_string(n)));
  w.Readers(readers);
}

// Edit2Exit, run as the second field is left, is the step that swaps a backwards range and refuses
// one that is not a number.
void Range(TPrintRangeForm& f, const QString& a, const QString& b) {
  f.RadioButton1()->click();
  f.Edit1()->setText(a);
  f.Edit2()->setText(b);
  f.Edit2Exit();
}

// Each entry is typed into Edit3 and then added to ListBox1 by Edit3KeyPress.
void List(TPrintRangeForm& f, const QStringList& entries) {
  f.RadioButton2()->click();
  for (const QString& e : entries) {
    f.Edit3()->setText(e);
    f.Edit3KeyPress();
  }
}

// Written in binary so the bytes, and CR LF line breaks in particular, reach the file exactly as
// given.
void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

}  // namespace

class PrintRangeTest : public QObject {
  Q_OBJECT

 private slots:
  void CountsAndSheetPosition_data();
  void CountsAndSheetPosition();
  void OpensInRangeModeWithKetaLongFields();
  void BackwardsRangeIsSwapped();
  void RangeThatIsNotANumberIsEmptied();
  void NothingEntered();
  void ListEntryThatIsNotANumberSelectsNothing();
  void NoMatch();
  void ChangingANumberNeedsANewCount();
  void ChangingTheListNeedsANewCount_data();
  void ChangingTheListNeedsANewCount();
  void SelectionFile_data();
  void SelectionFile();
  void LoadingAFileReplacesTheList();
  void ReaderFilterGoesWhicheverWayTheFormCloses_data();
  void ReaderFilterGoesWhicheverWayTheFormCloses();
  void PrintsAndPreviewsTheSelection();
};

void PrintRangeTest::CountsAndSheetPosition_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<bool>("kihara2");
  // A range of two entries selects range mode; with an empty range, the list entries are used in
  // list mode.
  QTest::addColumn<QStringList>("range");  // two entries: range mode; else list mode
  QTest::addColumn<QStringList>("list");
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("sheet");
  QTest::addColumn<int>("position");
  const QStringList none;
  // With 24 to a sheet, 53 = 2 × 24 + 5, which gives sheet 3, label 5.
  QTest::newRow("53 barcode labels: sheet 3, label 5")
      << 15 << false << QStringList{"1", "53"} << none << 53 << 3 << 5;
  // 48 = 2 × 24 exactly, so the result is sheet 2, position 24 rather than sheet 3, position 0.
  QTest::newRow("48 barcode labels: sheet 2 full")
      << 15 << false << QStringList{"1", "48"} << none << 48 << 2 << 24;
  QTest::newRow("25 register lines: page 1 full")
      << 8 << false << QStringList{"1", "25"} << none << 25 << 1 << 25;
  QTest::newRow("one record: sheet 1, position 1")
      << 8 << false << QStringList{"7", "7"} << none << 1 << 1 << 1;
  // The spine-label sheet chosen prints 6 x 8 = 48 (キハラ60663) or 5 x 8 = 40 (キハラ60533):
  // the position follows the layout that prints, whatever the menu passed.
  QTest::newRow("49 spine labels, 60663 sheet of 48")
      << 14 << true << QStringList{"1", "49"} << none << 49 << 2 << 1;
  QTest::newRow("49 spine labels, 60533 sheet of 40")
      << 14 << false << QStringList{"1", "49"} << none << 49 << 2 << 9;
  // 800001 to 800007 is seven readers; at five to a sheet, that is sheet 2, card 2.
  QTest::newRow("reader cards by reader numbers")
      << 13 << false << QStringList{"800001", "800007"} << none << 7 << 2 << 2;
  // The list 5, 17, 5, 9 holds three distinct books, so the count is 3.
  QTest::newRow("list with a repeat selects once")
      << 15 << false << none << QStringList{"5", "17", "5", "9"} << 3 << 1 << 3;
  // 42 is no reader, so only two of the three entries are counted.
  QTest::newRow("reader list") << 13 << false << none << QStringList{"800008", "800002", "42"} << 2
                               << 1 << 2;
}

void PrintRangeTest::CountsAndSheetPosition() {
  QFETCH(int, kind);
  QFETCH(bool, kihara2);
  QFETCH(QStringList, range);
  QFETCH(QStringList, list);
  QFETCH(int, count);
  QFETCH(int, sheet);
  QFETCH(int, position);
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  kv::forms::TSetupForm setup(w.folder() / kv::settings::kIniFileBaseName);
  // Kihara2 and Kihara1 are set opposite each other, so exactly one spine-label sheet is chosen.
  // Only kind 14 depends on the choice.
  setup.Kihara2()->setChecked(kihara2);
  setup.Kihara1()->setChecked(!kihara2);
  kv::forms::SetupForm = &setup;
  TestDialogs dialogs;
  {
    TPrintRangeForm f(dm, JobOf(kind));
    if (range.size() == 2) {
      Range(f, range[0], range[1]);
    } else {
      List(f, list);
    }
    // Button1Click is 確認. It counts the selection, fills in the count, the sheet (Edit5) and the
    // position (Edit6), and enables printing and preview.
    f.Button1Click();
    QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
    QCOMPARE(f.CountEdit()->text(), QString::number(count));
    QCOMPARE(f.Edit5()->text(), QString::number(sheet));
    QCOMPARE(f.Edit6()->text(), QString::number(position));
    QVERIFY(f.BitBtn2()->isEnabled() && f.Button3()->isEnabled());
    // The selection is in the data set the layout prints.
    kv::data::Dataset& ds = kind == 13 ? static_cast<kv::data::Dataset&>(dm.TableRiyosha)
                                       : static_cast<kv::data::Dataset&>(dm.QueryZosho);
    QCOMPARE(ds.RecordCount(), count);
    QVERIFY(f.Layout().dataset == &ds);
  }
  // Cleared before the setup form on the stack is destroyed.
  kv::forms::SetupForm = nullptr;
  // Reader cards: the reader table is unfiltered again once the form is gone.
  QCOMPARE(dm.TableRiyosha.RecordCount(), 8);
}

void PrintRangeTest::OpensInRangeModeWithKetaLongFields() {
  ReportWorld w;
  TPrintRangeForm f(w.dm(), JobOf(15));
  QCOMPARE(f.windowTitle(), QStringLiteral("印刷範囲設定"));
  QVERIFY(f.RadioButton1()->isChecked());
  QVERIFY(f.Edit1()->isEnabled() && f.Edit2()->isEnabled());
  QVERIFY(!f.Edit3()->isEnabled() && !f.ListBox1()->isEnabled() && !f.Button4()->isEnabled());
  // The disabled list's background is the grey C0C0C0, and printing and preview stay disabled
  // until a count exists.
  QCOMPARE(f.ListBox1()->palette().color(QPalette::Disabled, QPalette::Base),
           QColor(0xC0, 0xC0, 0xC0));
  QVERIFY(!f.BitBtn2()->isEnabled() && !f.Button3()->isEnabled());
  // Six characters hold a six-digit reader number such as 800001.
  for (QLineEdit* e : {f.Edit1(), f.Edit2(), f.Edit3()}) QCOMPARE(e->maxLength(), 6);
  f.RadioButton2()->click();
  QVERIFY(!f.Edit1()->isEnabled() && f.Edit3()->isEnabled() && f.Button4()->isEnabled());
}

void PrintRangeTest::BackwardsRangeIsSwapped() {
  ReportWorld w;
  Fixture(w);
  TestDialogs dialogs;
  TPrintRangeForm f(w.dm(), JobOf(15));
  // Leaving the second field swaps 200 and 100 without a message.
  Range(f, "200", "100");
  QCOMPARE(f.Edit1()->text(), QStringLiteral("100"));
  QCOMPARE(f.Edit2()->text(), QStringLiteral("200"));
  QVERIFY(dialogs.boxes.empty());
}

void PrintRangeTest::RangeThatIsNotANumberIsEmptied() {
  ReportWorld w;
  TestDialogs dialogs;
  TPrintRangeForm f(w.dm(), JobOf(15));
  // "12a" is refused with one message, and both fields are cleared.
  Range(f, "12a", "5");
  QCOMPARE(dialogs.Texts(), QStringList{"正しい番号を入力してください"});
  QVERIFY(f.Edit1()->text().isEmpty() && f.Edit2()->text().isEmpty());
}

void PrintRangeTest::NothingEntered() {
  ReportWorld w;
  TestDialogs dialogs;
  TPrintRangeForm f(w.dm(), JobOf(8));
  f.Edit1()->setText("5");
  // A range with one field empty counts as nothing entered, just like an empty list.
  f.Button1Click();  // range with one field empty
  f.RadioButton2()->click();
  f.Button1Click();  // empty list
  QCOMPARE(dialogs.Texts(), (QStringList{"データを入力してください", "データを入力してください"}));
  QVERIFY(f.CountEdit()->text().isEmpty());
}

void PrintRangeTest::ListEntryThatIsNotANumberSelectsNothing() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  TestDialogs dialogs;
  // Runs both the query path (kind 15) and the reader-table path (kind 13).
  for (int kind : {15, 13}) {
    dialogs.boxes.clear();
    TPrintRangeForm f(dm, JobOf(kind));
    // As from a selection file, which no field length limits.
    List(f, {"5"});
    f.ListBox1()->addItem(QStringLiteral("1 or 1=1"));
    f.ListBox1()->addItem(QStringLiteral("7"));
    f.Button1Click();
    // The first bad entry stops the whole count, with one message naming it, even though 5 and 7
    // are valid numbers.
    QCOMPARE(dialogs.Texts().size(), 1);
    QVERIFY(dialogs.Texts()[0].contains(QStringLiteral("「1 or 1=1」は番号ではありません")));
    QVERIFY(f.CountEdit()->text().isEmpty());
    QVERIFY(!f.BitBtn2()->isEnabled());
    // Typed text never reaches a statement or a filter.
    QVERIFY(!QString::fromStdString(dm.QueryZosho.SQLText()).contains(QStringLiteral("1=1")));
    QVERIFY(!QString::fromStdString(dm.TableRiyosha.Filter()).contains(QStringLiteral("1=1")));
  }
}

void PrintRangeTest::NoMatch() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  TestDialogs dialogs;
  // 500 to 600 matches neither the readers (800001 and up) nor the books (1 to 60).
  for (int kind : {13, 8}) {
    dialogs.boxes.clear();
    TPrintRangeForm f(dm, JobOf(kind));
    Range(f, "500", "600");
    f.Button1Click();
    QCOMPARE(dialogs.Texts(), QStringList{"印刷できるデータがありません"});
    QVERIFY(!f.BitBtn2()->isEnabled());
    // After no match, the reader table is left unfiltered with all 8 readers, while the book query
    // stays open with zero rows.
    if (kind == 13) {
      QVERIFY(!dm.TableRiyosha.Filtered());
      QCOMPARE(dm.TableRiyosha.RecordCount(), 8);
    } else {
      QVERIFY(dm.QueryZosho.Active());  // the empty result stays open
      QCOMPARE(dm.QueryZosho.RecordCount(), 0);
    }
  }
}

void PrintRangeTest::ChangingANumberNeedsANewCount() {
  ReportWorld w;
  Fixture(w);
  TestDialogs dialogs;
  TPrintRangeForm f(w.dm(), JobOf(15));
  Range(f, "1", "10");
  f.Button1Click();
  QVERIFY(f.BitBtn2()->isEnabled());
  // Changing a number after a count disables printing and preview until 確認 runs again; switching
  // modes does the same.
  f.Edit2()->setText("12");
  QVERIFY(!f.BitBtn2()->isEnabled() && !f.Button3()->isEnabled());
  f.Button1Click();
  QVERIFY(f.BitBtn2()->isEnabled());
  f.RadioButton2()->click();
  QVERIFY(!f.BitBtn2()->isEnabled());
}

void PrintRangeTest::ChangingTheListNeedsANewCount_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("an entry added") << "add";
  QTest::newRow("the selected entry deleted") << "delete";
  QTest::newRow("another file loaded") << "load";
  QTest::newRow("an entry edited in place") << "edit";
}

// After the list changes, 印刷 and プレビュー wait for 確認 again: the counted selection is
// no longer the list's.
void PrintRangeTest::ChangingTheListNeedsANewCount() {
  QFETCH(QString, change);
  ReportWorld w;
  Fixture(w);
  // The file loaded in the "load" case. open_file makes the scripted open dialog return it.
  const fs::path file = w.root() / "other.tsf";
  WriteFile(file, "5\r\n6\r\n");
  TestDialogs dialogs;
  dialogs.open_file = QString::fromStdString(file.string());
  TPrintRangeForm f(w.dm(), JobOf(15));
  List(f, {"1", "2"});
  f.Button1Click();
  QCOMPARE(f.CountEdit()->text(), QStringLiteral("2"));
  QVERIFY(f.BitBtn2()->isEnabled() && f.Button3()->isEnabled());
  if (change == "add") {
    f.ListBox1()->addItem(QStringLiteral("3"));  // as Enter in the entry box adds it
  } else if (change == "delete") {
    // Selects the first entry, "1", for Button2Click to delete.
    f.ListBox1()->setCurrentRow(0);
    f.Button2Click();
    QCOMPARE(f.ListBox1()->count(), 1);
  } else if (change == "load") {
    f.Button4Click();
    QCOMPARE(f.ListBox1()->count(), 2);
  } else {
    // Editing an entry's text in place must also withdraw the count.
    f.ListBox1()->item(0)->setText(QStringLiteral("7"));
  }
  QVERIFY(!f.BitBtn2()->isEnabled());
  QVERIFY(!f.Button3()->isEnabled());
  f.Button1Click();
  QVERIFY(f.BitBtn2()->isEnabled() && f.Button3()->isEnabled());
  QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
}

void PrintRangeTest::SelectionFile_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<bool>("ok");
  // CR LF and LF split alike, a missing final break still yields the last line, and a blank line
  // stays as an empty entry.
  QTest::newRow("CR LF, as the entry form writes it")
      << QByteArray("12\r\n7\r\n300\r\n") << QStringList{"12", "7", "300"} << true;
  QTest::newRow("LF reads the same")
      << QByteArray("12\n7\n300\n") << QStringList{"12", "7", "300"} << true;
  QTest::newRow("no final line break") << QByteArray("12\r\n7") << QStringList{"12", "7"} << true;
  QTest::newRow("blank line kept")
      << QByteArray("12\r\n\r\n7\r\n") << QStringList{"12", "", "7"} << true;
  QTest::newRow("empty file") << QByteArray("") << QStringList{} << true;
  // Bytes that are not valid CP932 make the read fail.
  QTest::newRow("not CP932") << QByteArray("12\r\n\x85\x40\r\n") << QStringList{} << false;
}

void PrintRangeTest::SelectionFile() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, lines);
  QFETCH(bool, ok);
  kv::test::TempDir dir;
  const fs::path file = dir.path() / "選択.tsf";
  WriteFile(file, bytes.toStdString());
  // The "untouched" entry shows that a failed read leaves the output list as it was.
  QStringList got{"untouched"};
  const kv::Status st = kv::desk::ReadSelectionFile(file, &got);
  QCOMPARE(st.ok(), ok);
  QCOMPARE(got, ok ? lines : QStringList{"untouched"});
  // A missing file fails as well.
  QVERIFY(!kv::desk::ReadSelectionFile(dir.path() / "無い.tsf", &got).ok());
}

void PrintRangeTest::LoadingAFileReplacesTheList() {
  ReportWorld w;
  Fixture(w);
  const fs::path file = w.root() / "list.tsf";
  WriteFile(file, "3\r\n4\r\n\r\n60\r\n");
  kv::config::UserStore store;
  // The user store's tsf / RerekiDir value becomes the folder the open dialog starts in, as the
  // open_dir check shows.
  QVERIFY(store.WriteString("tsf", "RerekiDir", w.root().string()).ok());
  TestDialogs dialogs;
  dialogs.open_file = QString::fromStdString(file.string());
  TPrintRangeForm f(w.dm(), JobOf(15));
  List(f, {"1", "2"});
  f.Button4Click();
  QCOMPARE(dialogs.open_dir, QString::fromStdString(w.root().string()));
  QStringList entries;
  for (int i = 0; i < f.ListBox1()->count(); ++i) entries << f.ListBox1()->item(i)->text();
  // The loaded file replaces the typed "1" and "2", and its blank line is kept as an entry.
  QCOMPARE(entries, (QStringList{"3", "4", "", "60"}));
  f.Button1Click();
  // "3", "4", "", "60" counts 3: the blank entry selects nothing and, unlike "1 or 1=1", raises no
  // message.
  QCOMPARE(f.CountEdit()->text(), QStringLiteral("3"));
  // Deleting the selected entry; nothing happens without a selection.
  f.ListBox1()->setCurrentRow(0);
  f.Button2Click();
  QCOMPARE(f.ListBox1()->count(), 3);
  // With no selection, Button2Click deletes nothing.
  f.ListBox1()->clearSelection();
  f.Button2Click();
  QCOMPARE(f.ListBox1()->count(), 3);
  // An unreadable file leaves the list as it was.
  dialogs.open_file = QString::fromStdString((w.root() / "無い.tsf").string());
  f.Button4Click();
  QCOMPARE(f.ListBox1()->count(), 3);
  // The only box is the one for the unreadable file.
  QCOMPARE(dialogs.boxes.size(), size_t{1});
}

void PrintRangeTest::ReaderFilterGoesWhicheverWayTheFormCloses_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("取り消し") << 0;
  QTest::newRow("title bar") << 1;
}

// 確認 filters the reader table down to 1 of 8 readers. Whether the form closes through 取り消し or the
// title bar, both the filter and its OnFilterRecord handler must be removed. show() is needed so
// close() and isVisible() have effect.
void PrintRangeTest::ReaderFilterGoesWhicheverWayTheFormCloses() {
  QFETCH(int, how);
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  TestDialogs dialogs;
  TPrintRangeForm f(dm, JobOf(13));
  f.show();
  List(f, {"800003"});
  f.Button1Click();
  QCOMPARE(dm.TableRiyosha.RecordCount(), 1);
  if (how == 0) {
    f.BitBtn1Click();
  } else {
    f.close();
  }
  QVERIFY(!f.isVisible());
  QVERIFY(!dm.TableRiyosha.Filtered());
  QVERIFY(!dm.TableRiyosha.HasOnFilterRecord());
  QCOMPARE(dm.TableRiyosha.RecordCount(), 8);
}

void PrintRangeTest::PrintsAndPreviewsTheSelection() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  TestDialogs dialogs;
  TPrintRangeForm f(dm, JobOf(15));
  // "30", "25" becomes 25 to 30, and BitBtn2Click prints straight to the PDF named by PrintToFile.
  Range(f, "30", "25");  // swapped to 25..30
  f.Button1Click();
  const fs::path pdf = w.PrintToFile("labels.pdf");
  f.BitBtn2Click();  // straight to the printer
  QVERIFY(f.LastOutcome().sent);
  QStringList codes;
  QString error;
  QVERIFY2(kv::test::PdfBarcodes(pdf, 1, &codes, &error), qPrintable(error));
  // Six barcodes on page 1, one for each of books 25 to 30 in order.
  QCOMPARE(codes,
           (QStringList{"A000025D", "A000026D", "A000027D", "A000028D", "A000029D", "A000030D"}));
  // The register from the preview, titled 基本台帳.
  TPrintRangeForm g(dm, JobOf(8));
  List(g, {"2", "40"});
  g.Button1Click();
  const fs::path register_pdf = w.PrintToFile("register.pdf");
  // The preview handler must be registered before Button3Click opens the preview; ran shows that
  // it did open.
  auto ran = OnPreview([](kv::report::PreviewWindow* win) {
    QVERIFY(win->windowTitle().startsWith(QStringLiteral("基本台帳")));
    win->PrintClick();
  });
  g.Button3Click();
  QVERIFY(*ran);
  const QString text = kv::test::PdfText(register_pdf);
  QVERIFY(text.contains(QStringLiteral("基本台帳")));
  QVERIFY(text.contains(QStringLiteral("本40")));
  // 本41 is absent, so the list "2", "40" selects those two books, not the range between them.
  QVERIFY(!text.contains(QStringLiteral("本41")));
  QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
}

QTEST_MAIN(PrintRangeTest)
#include "print_range_test.moc"
