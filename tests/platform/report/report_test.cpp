// The band report engine: placement of bands and columns in millimetres, hooks, groups,
// empty runs, and the three outputs (PDF read back with poppler and zbar, the preview
// window, the printer).
#include "platform/report/report.h"

#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "pdf_tools.h"
#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "platform/report/barcode.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/scripted_dialogs.h"
#include "temp_dir.h"

using kv::report::Align;
using kv::report::BandType;
using kv::report::ColumnOrder;
using kv::report::Document;
using kv::report::PageItem;
using kv::report::Report;

namespace {

namespace fs = std::filesystem;

// A table of `n` records: 番号 1..n, 名前 "名前<i>", 組 = i / per_group.
std::unique_ptr<kv::data::TableDataset> MakeItems(const fs::path& dir, int n,
                                                  int per_group = 1000) {
  // Each call builds its table file under the given folder, so calls with different folders never
  // touch each other's data.
  const fs::path file = dir / "items.dbf";
  std::vector<kv::dbase::FieldDef> fields(3);
  fields[0].name = "番号";
  fields[0].type = 'N';
  fields[0].length = 10;
  fields[1].name = "名前";
  fields[1].type = 'C';
  fields[1].length = 40;
  fields[2].name = "組";
  fields[2].type = 'N';
  fields[2].length = 2;
  // Any items.dbf left in the folder by an earlier call is deleted before the table is created
  // again.
  fs::remove(file);
  kv::Status st = kv::dbase::Table::Create(file, fields);
  // qFatal ends the whole test process, because this helper returns a dataset and cannot report a
  // failure the way QVERIFY does in a void test function.
  if (!st.ok()) qFatal("%s", st.ToString().c_str());
  std::unique_ptr<kv::dbase::Table> t;
  st = kv::dbase::Table::Open(file, {}, &t);
  if (!st.ok()) qFatal("%s", st.ToString().c_str());
  // 組 is an integer division by per_group. With per_group 4, 番号 1..3 give 0, 4..7 give 1 and 8..9
  // give 2. With the default of 1000 and fewer than 1000 records, every record lands in group 0.
  for (int i = 1; i <= n; ++i) {
    st = t->Append({kv::Value::Integer(i), kv::Value::Text("名前" + std::to_string(i)),
                    kv::Value::Integer(i / per_group)});
    if (!st.ok()) qFatal("%s", st.ToString().c_str());
  }
  // The writing table is released before the dataset opens the same file by its name, so only one
  // handle has it open at a time.
  t.reset();
  auto ds = std::make_unique<kv::data::TableDataset>();
  ds->SetTableName(file.string());
  st = ds->Open();
  if (!st.ok()) qFatal("%s", st.ToString().c_str());
  return ds;
}

// The tolerance is 0.01 mm because positions are sums of fractional millimetres. For example,
// 27.61 + 25 * 6.61 collects rounding error in double arithmetic, so exact comparison would fail.
bool Near(double a, double b) { return std::abs(a - b) < 0.01; }

// A dialog service whose print dialog accepts and asks for pages from..to only.
class PageRangeDialogs final : public kv::ui::DialogService {
 public:
  PageRangeDialogs(int from, int to) : from_(from), to_(to) { SetInstance(this); }
  ~PageRangeDialogs() override { SetInstance(nullptr); }
  // Messages are collected rather than shown, so nothing blocks; MessageBox always answers OK.
  void ShowMessage(const QString& text) override { messages << text; }
  int MessageBox(const QString& text, const QString&, int, kv::ui::Icon, int) override {
    messages << text;
    return kv::ui::kOk;
  }
  QString SelectFolder(const QString&, const QString&) override { return {}; }
  QString OpenFile(const QString&, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString SaveFile(const QString&, const QString&, const QString&, const QString&, const QString&,
                   bool) override {
    return {};
  }
  // This acts as if the user accepted the print dialog with a page range. The printer is limited
  // to pages from_..to_, and returning true lets printing go ahead.
  bool PrintSetup(QPrinter* printer) override {
    printer->setPrintRange(QPrinter::PageRange);
    printer->setFromTo(from_, to_);
    return true;
  }
  // Returning false here and in ChooseColor means the user cancelled those dialogs.
  bool InputQuery(const QString&, const QString&, QString*) override { return false; }
  bool ChooseColor(QColor*) override { return false; }
  QStringList messages;

 private:
  int from_, to_;
};

// Runs `fn` on the preview window as soon as it is up; closes it afterwards.
void OnPreview(std::function<void(kv::report::PreviewWindow*)> fn) {
  // Preview runs a modal loop and returns only after its window closes, so the check must be
  // queued first. The timer polls every 5 ms from inside that loop. It has no parent and deletes
  // itself once it has run fn.
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
    // qobject_cast gives nullptr for any other modal widget, such as a print dialog opened from
    // the preview, so only the preview window is acted on.
    auto* w = qobject_cast<kv::report::PreviewWindow*>(QApplication::activeModalWidget());
    if (w == nullptr || !w->isVisible()) return;
    // The timer is stopped before fn runs, because fn may open further modal dialogs whose event
    // loops would otherwise fire this lambda again.
    timer->stop();
    timer->deleteLater();
    fn(w);
    // A failed QVERIFY inside fn only returns from fn, so this line still runs. It closes the
    // window and ends Preview's modal loop, which keeps the test from hanging after a failure.
    w->accept();
  });
  timer->start();
}

}  // namespace

// Each private slot is one test case run by QTest. A slot ending in _data supplies the rows for
// the slot of the same name without the suffix.
class ReportTest : public QObject {
  Q_OBJECT

 private slots:
  void CellsFillColumnsInTheirOrder_data();
  void CellsFillColumnsInTheirOrder();
  void HeaderFooterAndColumnHeaderSitOnTheMargins();
  void GroupsStartANewPageWithTheirHeader();
  void NoRecordMeansNoPage();
  void HooksChangeTextsAndFillOtherElements();
  void AbortStopsTheRunAndOutputsNothing();
  void SystemTextsAndFrames();
  void BandLeftOutByItsHookTakesNoSpace();
  void PagesOutliveTheRunThatMadeThem();
  void ItemsKeepWhatTheElementSet_data();
  void ItemsKeepWhatTheElementSet();
  void PackedPagesGiveBackEveryItem();
  void Nw7TextPadsAndKeepsLongNumbers_data();
  void Nw7TextPadsAndKeepsLongNumbers();
  void CodabarRefusesWhatItCannotCarry();
  void PdfHasPagesTextsAndReadableBarcodes();
  void PdfFailureLeavesTheOldFile();
  void PreviewStepsFitsAndPrints();
  void PreviewTellsWhenNothingWasPrinted();
  void PreviewPrintsOnlyTheChosenPages();
  void StraightPrintGoesToThePrinter();
  void WithoutAPrinterThePrintDialogWritesAPdf();
};

// The probe is a zero-based record index. The column width is (210 - 10 - 10 - 2 * 5) / 3 = 60, so
// column c starts at 10 + 65c. With kDown, index 5 is the first cell of column 1 at the top
// margin. With kAcross, index 3 starts the second row at 10 + 50 = 60.
void ReportTest::CellsFillColumnsInTheirOrder_data() {
  QTest::addColumn<int>("order");
  QTest::addColumn<int>("records");
  QTest::addColumn<int>("pages");
  QTest::addColumn<int>("probe");  // record whose cell is checked
  QTest::addColumn<int>("column");
  QTest::addColumn<double>("y");
  // Paper 297 high, margins 10/10: 277 mm hold 5 cells of 50 mm a column, 3 columns.
  QTest::newRow("down: 6th record tops column 2") << 0 << 6 << 1 << 5 << 1 << 10.0;
  // Fifteen cells fill page 1, so index 15 opens page 2 in column 0 at the top margin.
  QTest::newRow("down: 16th record starts page 2") << 0 << 16 << 2 << 15 << 0 << 10.0;
  QTest::newRow("across: 4th record starts row 2") << 1 << 4 << 1 << 3 << 0 << 60.0;
  QTest::newRow("across: 3rd record ends row 1") << 1 << 3 << 1 << 2 << 2 << 10.0;
  QTest::newRow("across: 16th record starts page 2") << 1 << 16 << 2 << 15 << 0 << 10.0;
  // With 15 records, index 14 is row 4, column 2, at 10 + 4 * 50 = 210. No empty page may follow a
  // page that the last record exactly fills.
  QTest::newRow("exactly full page: one page") << 1 << 15 << 1 << 14 << 2 << 210.0;
}

void ReportTest::CellsFillColumnsInTheirOrder() {
  QFETCH(int, order);
  QFETCH(int, records);
  QFETCH(int, pages);
  QFETCH(int, probe);
  QFETCH(int, column);
  QFETCH(double, y);
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), records);
  Report r;
  r.dataset = ds.get();
  // Both margins are 10 on a 210 mm wide page; its height is taken as 297, as the row comment
  // states.
  r.page = {.top = 10,
            .bottom = 10,
            .left = 10,
            .right = 10,
            .columns = 3,
            .column_gap = 5,
            .order = order == 0 ? ColumnOrder::kDown : ColumnOrder::kAcross};
  // The band is 50 high and given an explicit width of 60, which the checks on rect.width confirm.
  // 277 / 50 = 5.54, so 5 cells fit in a column.
  r.AddBand(BandType::kDetail, "Detail", 50, 60).AddDBText("No", {1, 1, 30, 6}, "番号");
  // 210 - 20 for the margins - 10 for two gaps = 180 mm, divided by 3 columns = 60.
  QCOMPARE(r.ColumnWidth(), (210.0 - 20 - 10) / 3);
  // 5 rows times 3 columns.
  QCOMPARE(r.CellsPerPage(), 15);
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  QCOMPARE(static_cast<int>(doc.pages.size()), pages);
  QCOMPARE(doc.record_count, records);
  const kv::report::PlacedBand* found = nullptr;
  // The detail band carrying the probe record is looked up across all pages, because the probe may
  // sit on page 2.
  for (const auto& page : doc.pages) {
    for (const auto& b : page.bands) {
      if (b.record == probe) found = &b;
    }
  }
  QVERIFY(found != nullptr);
  QCOMPARE(found->column, column);
  QVERIFY2(Near(found->rect.top(), y), qPrintable(QString::number(found->rect.top())));
  // Column 2, for example, starts at 10 + 2 * 65 = 140.
  QVERIFY(Near(found->rect.left(), 10 + column * (60 + 5)));
  QVERIFY(Near(found->rect.width(), 60));
  // The text sits inside its cell, and shows its own record's number.
  const auto items = doc.pages.back().ItemsNamed("No");
  QVERIFY(!items.empty());
  bool seen = false;
  for (const auto& page : doc.pages) {
    for (const PageItem* it : page.ItemsNamed("No")) {
      if (it->record == probe) {
        seen = true;
        // 番号 starts at 1 while record indexes start at 0, so probe 5 shows "6".
        QCOMPARE(it->text, QString::number(probe + 1));
        // The element is placed at x = 1 inside its band, so its item sits 1 mm right of the
        // cell's left edge.
        QVERIFY(Near(it->rect.left(), found->rect.left() + 1));
      }
    }
  }
  QVERIFY(seen);
}

void ReportTest::HeaderFooterAndColumnHeaderSitOnTheMargins() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 30);
  Report r;
  r.dataset = ds.get();
  // In landscape the page is 297 wide and 210 high, so the printable width is 297 - 20 - 7 = 270.
  // The page header starts at the top margin of 12, and the column header follows at 12 + 6.61 =
  // 18.61.
  r.page = {.landscape = true, .top = 12, .bottom = 10, .left = 20, .right = 7};
  r.AddBand(BandType::kPageHeader, "Head", 6.61);
  r.AddBand(BandType::kColumnHeader, "Cols", 9);
  // The detail band asks for 270.14 mm, and the checks below expect that width to be kept as
  // given.
  r.AddBand(BandType::kDetail, "Line", 6.61, 270.14);
  r.AddBand(BandType::kPageFooter, "Foot", 4.23);
  // 210 - 22 - 6.61 - 9 - 4.23 = 168.16 mm for lines of 6.61: 25 a page.
  QCOMPARE(r.CellsPerPage(), 25);
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  // 30 records at 25 per page give 2 pages, with 5 records on the second.
  QCOMPARE(doc.pages.size(), size_t{2});
  const auto& p1 = doc.pages[0];
  QCOMPARE(p1.size, QSizeF(297, 210));
  QVERIFY(Near(p1.BandsOfType(BandType::kPageHeader)[0]->rect.top(), 12));
  QVERIFY(Near(p1.BandsOfType(BandType::kPageHeader)[0]->rect.width(), 270));
  // The first detail line follows the column header at 18.61 + 9 = 27.61.
  QVERIFY(Near(p1.BandsOfType(BandType::kColumnHeader)[0]->rect.top(), 18.61));
  // The footer is anchored to the bottom margin: 210 - 10 - 4.23 = 195.77.
  QVERIFY(Near(p1.BandsOfType(BandType::kPageFooter)[0]->rect.top(), 210 - 10 - 4.23));
  const auto lines = p1.BandsOfType(BandType::kDetail);
  QCOMPARE(lines.size(), size_t{25});
  QVERIFY(Near(lines[0]->rect.top(), 27.61));
  QVERIFY(Near(lines[24]->rect.bottom(), 27.61 + 25 * 6.61));
  QVERIFY(Near(lines[0]->rect.width(), 270.14));
  // Headers and footers repeat on every page.
  QCOMPARE(doc.pages[1].BandsOfType(BandType::kPageHeader).size(), size_t{1});
  QCOMPARE(doc.pages[1].BandsOfType(BandType::kPageFooter).size(), size_t{1});
  QCOMPARE(doc.pages[1].Records().size(), size_t{5});
}

void ReportTest::GroupsStartANewPageWithTheirHeader() {
  kv::test::TempDir dir;
  // 番号 1..9 with 組 = 番号 / 4: groups 0 (1-3), 1 (4-7), 2 (8-9).
  auto ds = MakeItems(dir.path(), 9, 4);
  // No margins are set, so the defaults apply. The 10 mm checked below for the header's top comes
  // from them.
  Report r;
  r.dataset = ds.get();
  r.page = {.columns = 4, .column_gap = 2};
  // The key is read from the dataset's current record, and a change of its value between records
  // opens a new group. ds is captured by reference and lives until the end of this function.
  r.group_key = [&] { return QString::fromStdString(ds->FieldByName("組").AsString()); };
  r.AddBand(BandType::kGroupHeader, "Group", 25.4).AddDBText("Code", {0, 0, 20, 6}, "組");
  r.AddBand(BandType::kDetail, "Cell", 25.4);
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  QCOMPARE(doc.pages.size(), size_t{3});
  // Zero-based indexes: group 0 holds 番号 1..3, which are indexes 0..2.
  const std::vector<std::vector<int>> expected = {{0, 1, 2}, {3, 4, 5, 6}, {7, 8}};
  for (size_t i = 0; i < 3; ++i) {
    QCOMPARE(doc.pages[i].Records(), expected[i]);
    const auto heads = doc.pages[i].BandsOfType(BandType::kGroupHeader);
    QCOMPARE(heads.size(), size_t{1});
    // The header takes the first cell; the first record the one under it.
    QVERIFY(Near(heads[0]->rect.top(), 10));
    // The first detail sits one band height under the group header: 10 + 25.4 = 35.4.
    QVERIFY(Near(doc.pages[i].BandsOfType(BandType::kDetail)[0]->rect.top(), 35.4));
    // The header's DBText shows 組 of the group's first record, which here equals the page index.
    QCOMPARE(doc.pages[i].ItemsNamed("Code")[0]->text, QString::number(i));
  }
}

void ReportTest::NoRecordMeansNoPage() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 0);
  Report r;
  r.dataset = ds.get();
  bool ran = false;
  // This flag shows that before_print is called even when there is no record to print.
  r.before_print = [&] { ran = true; };
  r.AddBand(BandType::kPageHeader, "Head", 10).AddLabel("T", {0, 0, 50, 8}, "見出し");
  r.AddBand(BandType::kDetail, "Detail", 10);
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  QVERIFY(ran);
  QVERIFY(doc.empty());
  kv::ui::ScriptedDialogs dialogs;  // the preview must not come up at all
  kv::report::PrintOutcome outcome;
  // sent is preset to true, so the later check proves Preview wrote false rather than leaving a
  // default in place.
  outcome.sent = true;
  QVERIFY(r.Preview(nullptr, &outcome).ok());
  QVERIFY(!outcome.sent);
  // ExportPdf makes its own run. With no records it reports failure and must not leave a file
  // behind.
  QVERIFY(!r.ExportPdf(dir.path() / "empty.pdf").ok());
  QVERIFY(!fs::exists(dir.path() / "empty.pdf"));
  QVERIFY(dialogs.Problems().isEmpty());
}

void ReportTest::HooksChangeTextsAndFillOtherElements() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 2);
  Report r;
  r.dataset = ds.get();
  auto& band = r.AddBand(BandType::kDetail, "Detail", 20);
  // The hook of the first element fills the second, which comes later, and a label that
  // came earlier.
  auto& before = band.AddLabel("Before", {0, 10, 40, 5}, "初め");
  auto& number = band.AddDBText("No", {0, 0, 20, 5}, "番号");
  auto& title = band.AddLabel("Title", {20, 0, 40, 5}, QString());
  // The hook receives the element's text by reference, so an assignment to v changes what the No
  // item shows.
  number.on_print = [&](QString& v) {
    title.SetText(QStringLiteral("題") + v);
    before.SetText(QStringLiteral("前") + v);
    // Left-padded with zeros to 6 characters, so "2" becomes "000002".
    v = v.rightJustified(6, QLatin1Char('0'));
  };
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  const auto& page = doc.pages[0];
  QCOMPARE(page.ItemsNamed("No")[1]->text, QStringLiteral("000002"));
  QCOMPARE(page.ItemsNamed("Title")[0]->text, QStringLiteral("題1"));
  QCOMPARE(page.ItemsNamed("Title")[1]->text, QStringLiteral("題2"));
  // Before was added before No, yet its item for the second record shows "前2". Its text is
  // therefore taken after No's hook has run for that record.
  QCOMPARE(page.ItemsNamed("Before")[1]->text, QStringLiteral("前2"));
}

void ReportTest::AbortStopsTheRunAndOutputsNothing() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 40);
  Report r;
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "Detail", 20).AddDBText("No", {0, 0, 20, 5}, "番号").on_print =
      [&](QString& v) {
        // The text "31" belongs to the 31st record. With 20 mm lines, 277 / 20 gives 13 per page,
        // so this record falls on page 3 after two pages were already placed. The document must
        // still come back empty.
        if (v == QStringLiteral("31"))
          r.Abort(kv::Status::InvalidArgument("31は数値ではありません"));
      };
  Document doc;
  const kv::Status st = r.Generate(&doc);
  QVERIFY(!st.ok());
  QCOMPARE(QString::fromStdString(st.message()), QStringLiteral("31は数値ではありません"));
  QVERIFY(doc.empty());
  // Export starts a new run, so the hook aborts it again and no file is written.
  QVERIFY(!r.ExportPdf(dir.path() / "x.pdf").ok());
  QVERIFY(!fs::exists(dir.path() / "x.pdf"));
  // The next run starts clean.
  r.FindElement("No")->on_print = nullptr;
  QVERIFY(r.Generate(&doc).ok());
  QCOMPARE(doc.record_count, 40);
}

void ReportTest::SystemTextsAndFrames() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 30);
  Report r;
  r.dataset = ds.get();
  // The clock is injected so the printed date-time is fixed and the expected text can be exact.
  r.clock = [] { return QDateTime(QDate(2024, 5, 7), QTime(9, 5, 3)); };
  auto& foot = r.AddBand(BandType::kPageFooter, "Foot", 8);
  foot.AddSysData("When", {0, 0, 60, 5}, kv::report::SysData::kDateTime);
  foot.AddSysData("Page", {100, 0, 20, 5}, kv::report::SysData::kPageNumber).on_print =
      [](QString& v) { v = QStringLiteral("-") + v + QStringLiteral("-"); };
  auto& line = r.AddBand(BandType::kDetail, "Line", 20);
  // Frame flags combine with |. Bottom and left give two rules for the band, and kFrameAll gives
  // four round the name element.
  line.frame = kv::report::kFrameBottom | kv::report::kFrameLeft;
  line.AddDBText("Name", {0, 0, 40, 5}, "名前").frame = kv::report::kFrameAll;
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  // With an 8 mm footer and 20 mm lines, (277 - 8) / 20 = 13.45, so 13 lines fit per page. 30
  // records give 13 + 13 + 4 over 3 pages.
  QCOMPARE(doc.pages.size(), size_t{3});
  // Zero-padded year/month/day and hour:minute:second, taken from the injected clock.
  QCOMPARE(doc.pages[0].ItemsNamed("When")[0]->text, QStringLiteral("2024/05/07 09:05:03"));
  // The page-number hook wraps the third page's "3" in dashes.
  QCOMPARE(doc.pages[2].ItemsNamed("Page")[0]->text, QStringLiteral("-3-"));
  // Per line: four rules round the name, two (bottom, left) for the band.
  int rules = 0;
  for (const PageItem& it : doc.pages[0].Items()) {
    // Only line items tagged with record 0 are counted, which limits the count to the first detail
    // line.
    if (it.kind == PageItem::Kind::kLine && it.record == 0) ++rules;
  }
  QCOMPARE(rules, 6);
}

// The page items hold names, fonts, colours and lines in a compact form: what an element
// set (including "no colour", which must not turn into black or transparent) comes back.
void ReportTest::ItemsKeepWhatTheElementSet_data() {
  // An invalid QColor() stands for "no colour". The rows check that it survives distinct from
  // black and from transparent.
  QTest::addColumn<QColor>("color");
  QTest::addColumn<QColor>("fill");
  QTest::addColumn<double>("points");
  QTest::addColumn<bool>("bold");
  QTest::newRow("black on nothing") << QColor(Qt::black) << QColor() << 10.0 << false;
  QTest::newRow("no outline, yellow") << QColor() << QColor(Qt::yellow) << 10.5 << true;
  QTest::newRow("half-clear blue") << QColor(0, 0, 255, 128) << QColor(1, 2, 3) << 7.25 << false;
  // Qt::transparent is a valid colour with alpha 0 and must not come back as invalid.
  QTest::newRow("transparent is a colour") << QColor(Qt::transparent) << QColor(Qt::transparent)
                                           << 18.0 << true;
}

void ReportTest::ItemsKeepWhatTheElementSet() {
  QFETCH(QColor, color);
  QFETCH(QColor, fill);
  QFETCH(double, points);
  QFETCH(bool, bold);
  // No dataset is set, and the check below expects a single page, so the detail band prints once.
  Report r;
  auto& band = r.AddBand(BandType::kDetail, "Line", 20);
  auto& text = band.AddLabel("Caption", {1.25, 2.5, 40, 5}, QStringLiteral("見出し"),
                             {.family = kv::report::kMincho, .points = points, .bold = bold},
                             Align::kRight);
  text.color = color;
  text.fill = fill;
  text.wrap = true;
  band.AddShape("Box", {50, 1, 10, 10}, kv::report::Shape::kEllipse, color, fill, 0.35);
  band.AddRule("Rule", 70.33, 0, 70.33, 12.5, 0.1);
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  QCOMPARE(doc.pages.size(), size_t{1});
  const kv::report::Page& page = doc.pages[0];
  // at(0) throws on a missing item instead of reading past an empty vector.
  const PageItem& t = *page.ItemsNamed("Caption").at(0);
  QCOMPARE(t.name.str(), std::string("Caption"));
  QCOMPARE(t.text, QStringLiteral("見出し"));
  // The family is stored as UTF-8 bytes, so both sides are turned into QString before comparison.
  QCOMPARE(QString::fromUtf8(t.font.family), QString::fromUtf8(kv::report::kMincho));
  QCOMPARE(double{t.font.points}, points);
  QCOMPARE(t.font.bold, bold);
  QVERIFY(t.align == Align::kRight && t.wrap);
  QCOMPARE(t.color.color(), color);
  QCOMPARE(t.fill.color(), fill);
  // Comparing the colours alone could hide an invalid fill turned into a valid one, so validity is
  // checked on its own.
  QCOMPARE(t.fill.isValid(), fill.isValid());
  // Element coordinates are relative to their band, and the band starts at the default 10 mm
  // margins.
  QVERIFY(Near(t.rect.left(), 10 + 1.25) && Near(t.rect.top(), 10 + 2.5));
  const PageItem& box = *page.ItemsNamed("Box").at(0);
  QVERIFY(box.kind == PageItem::Kind::kEllipse);
  QCOMPARE(box.color.color(), color);
  QCOMPARE(box.fill.color(), fill);
  QVERIFY(Near(box.pen_width, 0.35));
  const PageItem& rule = *page.ItemsNamed("Rule").at(0);
  QVERIFY(rule.kind == PageItem::Kind::kLine);
  // The rule is given in band coordinates, (70.33, 0) to (70.33, 12.5), and both ends move by the
  // 10 mm margins.
  QVERIFY(Near(rule.line.x1(), 10 + 70.33) && Near(rule.line.x2(), 10 + 70.33));
  QVERIFY(Near(rule.line.y1(), 10) && Near(rule.line.y2(), 10 + 12.5));
  QVERIFY(page.ItemsNamed("Nothing").empty());
}

void ReportTest::BandLeftOutByItsHookTakesNoSpace() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 4);
  Report r;
  r.dataset = ds.get();
  auto& band = r.AddBand(BandType::kDetail, "Line", 10);
  band.AddDBText("No", {0, 0, 20, 5}, "番号");
  // Returning false leaves the band out for that record. Only even 番号 are kept, so 2 and 4 print,
  // which are indexes 1 and 3.
  band.before_print = [&] { return ds->FieldByName("番号").AsInteger() % 2 == 0; };
  Document doc;
  QVERIFY(r.Generate(&doc).ok());
  QCOMPARE(doc.pages[0].Records(), (std::vector<int>{1, 3}));
  // The second kept band sits directly under the first, at 10 + 10 = 20, so the skipped record
  // took no space.
  QVERIFY(Near(doc.pages[0].bands[1].rect.top(), 20));
}

// A run keeps its pages' bands and items in memory of its own: pages copied out of the
// document keep them after the report, its dataset and the document are gone, and so do
// pages assigned over with them.
void ReportTest::PagesOutliveTheRunThatMadeThem() {
  // Both pages are declared outside the scope below, so they outlive the report, its dataset, the
  // temporary folder and the document.
  std::vector<kv::report::Page> kept;
  kv::report::Page assigned;
  {
    kv::test::TempDir dir;
    auto ds = MakeItems(dir.path(), 40);
    Report r;
    r.dataset = ds.get();
    r.AddBand(BandType::kPageHeader, "Head", 10).AddLabel("Title", {0, 0, 50, 8}, "一覧");
    r.AddBand(BandType::kDetail, "Line", 10).AddDBText("No", {0, 0, 20, 5}, "番号");
    Document doc;
    QVERIFY(r.Generate(&doc).ok());
    QCOMPARE(doc.pages.size(), size_t{2});
    kept = doc.pages;
    // A band is pushed first so that the assignment below replaces existing content rather than
    // filling an empty page.
    assigned.bands.push_back({});
    assigned = doc.pages[1];
  }
  for (const kv::report::Page* page : {&kept[0], &kept[1], &assigned}) {
    QCOMPARE(page->bands.front().name.str(), std::string("Head"));
    // The header sits at 10 and detail k sits at 10 + 10k. On page 1, with 26 lines, the last band
    // is at 10 + 10 * 26 = 270.
    QVERIFY(Near(page->bands.back().rect.top(), 10 + 10 * (page->bands.size() - 1)));
    QCOMPARE(page->ItemsNamed("Title").at(0)->text, QStringLiteral("一覧"));
  }
  // With a 10 mm header and 10 mm lines, (277 - 10) / 10 gives 26 per page, so 40 records split
  // into 26 and 14.
  QCOMPARE(kept[0].Records().size(), size_t{26});
  QCOMPARE(kept[1].ItemsNamed("No").back()->text, QStringLiteral("40"));
  QCOMPARE(assigned.Records(), kept[1].Records());
}

void ReportTest::Nw7TextPadsAndKeepsLongNumbers_data() {
  QTest::addColumn<qint64>("n");
  QTest::addColumn<int>("digits");
  QTest::addColumn<QString>("text");
  // Padded with zeros to the given width and wrapped in a and d. A number longer than the width is
  // kept whole, and width 0 adds no padding.
  QTest::newRow("padded") << qint64(57) << 6 << "a000057d";
  QTest::newRow("exact") << qint64(800000) << 6 << "a800000d";
  QTest::newRow("longer than the width") << qint64(1234567) << 6 << "a1234567d";
  QTest::newRow("zero") << qint64(0) << 3 << "a000d";
  QTest::newRow("no padding asked") << qint64(42) << 0 << "a42d";
}

void ReportTest::Nw7TextPadsAndKeepsLongNumbers() {
  QFETCH(qint64, n);
  QFETCH(int, digits);
  QFETCH(QString, text);
  QCOMPARE(kv::report::Nw7Text(n, digits), text);
  std::vector<kv::report::Bar> bars;
  QVERIFY(kv::report::CodabarBars(text, &bars).ok());
  QVERIFY(!bars.empty());
  // Bar positions come in fractions of the symbol's width. The last bar must end by 1, with 0.0001
  // allowed for rounding.
  QVERIFY(bars.front().x >= 0 && bars.back().x + bars.back().width <= 1.0001);
}

void ReportTest::CodabarRefusesWhatItCannotCarry() {
  std::vector<kv::report::Bar> bars;
  // These inputs are rejected: an x inside the digits, no start or stop letter, an empty text, and
  // a full-width letter between a and d.
  for (const char* bad : {"a12x4d", "1234", "", "aＡd"}) {
    const kv::Status st = kv::report::CodabarBars(QString::fromUtf8(bad), &bars);
    QVERIFY2(!st.ok(), bad);
  }
  // A hook that yields such a text stops the run with that message and outputs nothing: on
  // a run of one record, and on a long run over a dataset, whose items are made beside the
  // placing, with the bad text far into it.
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 3000);
  // The same report runs twice: once with no dataset, where the single record has number 0, and
  // once over 3000 records, where the bad text appears at record 2500.
  for (kv::data::Dataset* data : {static_cast<kv::data::Dataset*>(nullptr),
                                  static_cast<kv::data::Dataset*>(ds.get())}) {
    const int bad_at = data != nullptr ? 2500 : 0;
    Report r;
    r.dataset = data;
    r.AddBand(BandType::kDetail, "D", 20).AddBarcode("Bar", {0, 0, 60, 10}, "", 28).expression =
        [&r, bad_at] {
          // Every other record gets a text that CodabarBars accepts, so only the chosen record can
          // stop the run.
          return QString::fromLatin1(r.RecordNumber() == bad_at ? "a12x4d" : "a1234a");
        };
    Document doc;
    const kv::Status st = r.Generate(&doc);
    QVERIFY(!st.ok());
    QVERIFY(doc.empty());
    // CodabarBars is found here by argument-dependent lookup through kv::report::Bar. The run's
    // status must carry exactly the message the barcode code gives for the same text.
    QCOMPARE(st.message(), CodabarBars(QStringLiteral("a12x4d"), &bars).message());
  }
}

void ReportTest::PdfHasPagesTextsAndReadableBarcodes() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 7);
  Report r;
  r.title = QStringLiteral("試験の帳票");
  r.dataset = ds.get();
  // The column width is (210 - 14 - 2 * 2) / 3 = 64. The 63.76 mm cell fits it, and 7 records in
  // rows of 3 stay on one page.
  r.page = {.landscape = false,
            .top = 12.7,
            .bottom = 13.1,
            .left = 7,
            .right = 7,
            .columns = 3,
            .column_gap = 2,
            .order = ColumnOrder::kAcross};
  r.AddBand(BandType::kPageHeader, "Head", 10)
      .AddLabel("Title", {0, 0, 196, 8}, QStringLiteral("延滞者一覧　～見出し～"), {.points = 14},
                Align::kCenter);
  auto& cell = r.AddBand(BandType::kDetail, "Cell", 33.87, 63.76);
  cell.AddDBText("Name", {2, 2, 60, 6}, "名前");
  cell.AddBarcode("Bar", {0, 12, 63.76, 10}, "", 28).expression = [&] {
    return kv::report::Nw7Text(ds->FieldByName("番号").AsInteger(), 6);
  };
  auto& memo =
      cell.AddLabel("Memo", {2, 24, 30, 9},
                    QStringLiteral("あいうえおかきくけこさしすせそたちつてと"), {.points = 8});
  memo.wrap = true;
  const fs::path pdf = dir.path() / "帳票.pdf";
  QVERIFY(r.ExportPdf(pdf).ok());
  const auto sizes = kv::test::PdfPageSizes(pdf);
  QCOMPARE(sizes.size(), size_t{1});
  QVERIFY(std::abs(sizes[0].width() - 210) < 0.5 && std::abs(sizes[0].height() - 297) < 0.5);
  const QString text = kv::test::PdfText(pdf);
  // Extracted text may lose the full-width space, so a squeezed form of the title is also
  // accepted.
  QVERIFY2(text.contains(QStringLiteral("延滞者一覧　～見出し～")) ||
               kv::test::Squeeze(text).contains(QStringLiteral("延滞者一覧～見出し～")),
           qPrintable(text));
  QVERIFY(text.contains(QStringLiteral("名前7")));
  // The wrapped memo keeps all of its text, over several lines.
  QVERIFY(
      kv::test::Squeeze(text).contains(QStringLiteral("あいうえおかきくけこさしすせそたちつてと")));
  QStringList codes;
  QString error;
  // The barcodes are read back from page 1 of the PDF. A failure reports the reader's error text.
  QVERIFY2(kv::test::PdfBarcodes(pdf, 1, &codes, &error), qPrintable(error));
  // The reader gives the start and stop letters in upper case, and the codes come in across order,
  // one per record.
  QCOMPARE(codes, (QStringList{"A000001D", "A000002D", "A000003D", "A000004D", "A000005D",
                               "A000006D", "A000007D"}));
}

void ReportTest::PdfFailureLeavesTheOldFile() {
  kv::test::TempDir dir;
  Report r;
  r.AddBand(BandType::kDetail, "D", 20).AddLabel("L", {0, 0, 40, 6}, QStringLiteral("新しい"));
  const fs::path pdf = dir.path() / "old.pdf";
  {
    // A 3-byte file stands in place of an earlier export, so its size shows whether it was
    // touched.
    std::FILE* f = std::fopen(pdf.c_str(), "w");
    std::fputs("old", f);
    std::fclose(f);
  }
  // A folder that does not exist: refused with a message naming the file.
  const kv::Status st = r.ExportPdf(dir.path() / "無い" / "x.pdf");
  QVERIFY(!st.ok());
  // The failed export names its target file in the message, while the 3-byte file elsewhere stays
  // as it was.
  QVERIFY(QString::fromStdString(st.message()).contains(QStringLiteral("x.pdf")));
  QCOMPARE(fs::file_size(pdf), uintmax_t{3});
  QVERIFY(r.ExportPdf(pdf).ok());
  // A good export to the same path replaces the old content.
  QVERIFY(fs::file_size(pdf) > 3);
}

void ReportTest::PreviewStepsFitsAndPrints() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 12);
  Report r;
  r.title = QStringLiteral("試験");
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "D", 60).AddDBText("Name", {0, 0, 60, 8}, "名前");
  const QString out = QString::fromStdString((dir.path() / "printed.pdf").string());
  // Printing is sent to this PDF file. It is set back to empty after Preview, so later tests do
  // not inherit it.
  kv::report::SetPrintToFile(out);
  kv::ui::ScriptedDialogs dialogs;
  dialogs.AnswerPrintSetup(true);
  bool checked = false;
  OnPreview([&](kv::report::PreviewWindow* w) {
    checked = true;
    QVERIFY(w->windowTitle().contains(QStringLiteral("試験")));
    // 277 / 60 gives 4 lines per page, so 12 records make 3 pages.
    QCOMPARE(w->PageCount(), 3);
    QVERIFY(w->FitMode());
    // Zoomed to fit: the whole page is inside the visible area.
    auto* area = w->findChild<QWidget*>(QStringLiteral("PageArea"));
    // Zoom scales millimetres to pixels of the page area, so a fitted A4 height of 297 mm must fit
    // within the area's height.
    QVERIFY(297 * w->Zoom() <= area->height());
    QCOMPARE(w->PageText(), QStringLiteral("1 / 3"));
    QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("PriorButton"))->isEnabled());
    w->findChild<QPushButton*>(QStringLiteral("NextButton"))->click();
    w->findChild<QPushButton*>(QStringLiteral("NextButton"))->click();
    // PageIndex is zero-based, so two Next clicks from the first page reach the last of three.
    QCOMPARE(w->PageIndex(), 2);
    QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("NextButton"))->isEnabled());
    const double fitted = w->Zoom();
    w->ZoomIn();
    QVERIFY(w->Zoom() > fitted && !w->FitMode());
    w->ZoomToFit();
    // Leaving fit mode and asking to fit again must give back the same zoom.
    QVERIFY(std::abs(w->Zoom() - fitted) < 1e-9);
    w->findChild<QPushButton*>(QStringLiteral("PrintButton"))->click();
    QVERIFY(w->outcome().sent);
  });
  kv::report::PrintOutcome outcome;
  QVERIFY(r.Preview(nullptr, &outcome).ok());
  kv::report::SetPrintToFile(QString());
  QVERIFY(checked);
  QVERIFY(outcome.sent);
  // outcome.pages lists the printed pages one-based.
  QCOMPARE(outcome.pages, (std::vector<int>{1, 2, 3}));
  QCOMPARE(kv::test::PdfPageSizes(dir.path() / "printed.pdf").size(), size_t{3});
  // Record 12 is the last, so its name is on page 3 of the printed file.
  QVERIFY(kv::test::PdfText(dir.path() / "printed.pdf", 3).contains(QStringLiteral("名前12")));
  QVERIFY2(dialogs.Problems().isEmpty(), qPrintable(dialogs.Problems().join('\n')));
}

void ReportTest::PreviewTellsWhenNothingWasPrinted() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 3);
  Report r;
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "D", 60).AddDBText("Name", {0, 0, 60, 8}, "名前");
  struct Case {
    const char* name;
    bool dialog_ok;
    QString target;  // print file
    bool error_shown;
  };
  // In the first case the print dialog is cancelled, so nothing is printed and no message appears.
  // In the second, the target folder does not exist, so the printer cannot start and exactly one
  // message is shown.
  const Case cases[] = {
      {"print dialog cancelled", false, QString::fromStdString((dir.path() / "a.pdf").string()),
       false},
      {"printer cannot be opened", true,
       QString::fromStdString((dir.path() / "無い" / "b.pdf").string()), true},
  };
  for (const Case& c : cases) {
    kv::report::SetPrintToFile(c.target);
    // A fresh scripted service per case keeps each case's message count separate.
    kv::ui::ScriptedDialogs dialogs;
    dialogs.AnswerPrintSetup(c.dialog_ok);
    OnPreview([](kv::report::PreviewWindow* w) {
      w->PrintClick();
      QVERIFY(!w->outcome().sent);
    });
    kv::report::PrintOutcome outcome;
    QVERIFY(r.Preview(nullptr, &outcome).ok());
    QVERIFY2(!outcome.sent, c.name);
    QVERIFY2(outcome.pages.empty(), c.name);
    QCOMPARE(dialogs.Messages().size(), c.error_shown ? 1 : 0);
    QVERIFY2(dialogs.Problems().isEmpty(), c.name);
  }
  kv::report::SetPrintToFile(QString());
}

void ReportTest::PreviewPrintsOnlyTheChosenPages() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 12);
  Report r;
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "D", 60).AddDBText("Name", {0, 0, 60, 8}, "名前");
  kv::report::SetPrintToFile(QString::fromStdString((dir.path() / "p.pdf").string()));
  // Only page 2 is asked for. With 4 records per page, that page holds indexes 4..7, and 名前5
  // belongs to index 4.
  PageRangeDialogs dialogs(2, 2);
  OnPreview([](kv::report::PreviewWindow* w) { w->PrintClick(); });
  kv::report::PrintOutcome outcome;
  Document doc;
  // The third argument receives the document the preview showed, so its pages can be inspected
  // afterwards.
  QVERIFY(r.Preview(nullptr, &outcome, &doc).ok());
  kv::report::SetPrintToFile(QString());
  QVERIFY(outcome.sent);
  QCOMPARE(outcome.pages, std::vector<int>{2});
  QCOMPARE(doc.pages[1].Records(), (std::vector<int>{4, 5, 6, 7}));
  QCOMPARE(kv::test::PdfPageSizes(dir.path() / "p.pdf").size(), size_t{1});
  QVERIFY(kv::test::PdfText(dir.path() / "p.pdf").contains(QStringLiteral("名前5")));
}

void ReportTest::StraightPrintGoesToThePrinter() {
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 2);
  Report r;
  r.page.landscape = true;
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "D", 60).AddDBText("Name", {0, 0, 60, 8}, "名前");
  const fs::path out = dir.path() / "direct.pdf";
  // Print goes straight to the printer with no dialog. Here it is redirected to this file, and the
  // landscape page shows up as 297 mm wide.
  kv::report::SetPrintToFile(QString::fromStdString(out.string()));
  kv::report::PrintOutcome outcome;
  QVERIFY(r.Print(&outcome).ok());
  kv::report::SetPrintToFile(QString());
  QVERIFY(outcome.sent);
  const auto sizes = kv::test::PdfPageSizes(out);
  QCOMPARE(sizes.size(), size_t{1});
  QVERIFY(std::abs(sizes[0].width() - 297) < 0.5);
}

void ReportTest::WithoutAPrinterThePrintDialogWritesAPdf() {
  // This test needs Qt's own print dialog with no real printer installed, so it is skipped where
  // any printer exists.
  if (!QPrinterInfo::availablePrinters().isEmpty()) QSKIP("this PC has a printer");
  kv::test::TempDir dir;
  auto ds = MakeItems(dir.path(), 3);
  Report r;
  r.title = QStringLiteral("督促/一覧");
  r.dataset = ds.get();
  r.AddBand(BandType::kDetail, "D", 60).AddDBText("Name", {0, 0, 60, 8}, "名前");
  // A straight print has no dialog to choose a file in: it still asks for a printer.
  QVERIFY(!r.Print().ok());

  // The preview's print: Qt's own dialog, set to its PDF file named after the report.
  const fs::path out = dir.path() / "kept.pdf";
  QString printer_shown, file_proposed;
  auto* timer = new QTimer();
  timer->setInterval(5);
  // A second poller waits for the print dialog the preview opens. It runs inside that dialog's
  // nested modal loop and acts only on a QPrintDialog, so it does not clash with OnPreview's
  // timer.
  QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    // These child names are looked up inside Qt's dialog. If they are not found, the strings stay
    // empty and the checks below fail.
    if (auto* box = dialog->findChild<QComboBox*>(QStringLiteral("printers"))) {
      printer_shown = box->currentText();
    }
    if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"))) {
      file_proposed = file->text();
      // The proposed name is kept for the check, then replaced so the PDF lands in the temporary
      // folder.
      file->setText(QString::fromStdString(out.string()));
    }
    dialog->accept();
  });
  timer->start();
  OnPreview([](kv::report::PreviewWindow* w) {
    w->PrintClick();
    QVERIFY(w->outcome().sent);
  });
  kv::report::PrintOutcome outcome;
  QVERIFY(r.Preview(nullptr, &outcome).ok());
  QVERIFY2(printer_shown.contains(QStringLiteral("PDF")), qPrintable(printer_shown));
  // The "/" in the report's title becomes "_" in the proposed file name.
  QVERIFY2(file_proposed.endsWith(QStringLiteral("/督促_一覧.pdf")), qPrintable(file_proposed));
  QVERIFY(outcome.sent);
  QVERIFY(kv::test::PdfText(out).contains(QStringLiteral("名前3")));
}

// A whole page keeps its items packed against shapes that the pages of a document share;
// what comes back must be every item as it was, field for field, in its order.
void ReportTest::PackedPagesGiveBackEveryItem() {
  // Helpers that build text and line items. A line item's rect is the normalized box of its two
  // ends.
  auto text = [](const char* name, QRectF rect, QString t, int record) {
    PageItem item;
    item.name = name;
    item.rect = rect;
    item.text = std::move(t);
    item.record = record;
    return item;
  };
  auto line = [](const char* name, QLineF l, int record) {
    PageItem item;
    item.kind = PageItem::Kind::kLine;
    item.name = name;
    item.line = l;
    item.rect = QRectF(l.p1(), l.p2()).normalized();
    item.record = record;
    return item;
  };
  // Two bands' worth of the same elements, each moved its own way, then items that follow no
  // pattern: every kind, texts of every width, records going back, odd positions.
  std::vector<PageItem> first, second;
  // Three bands of four items, each shifted by 6.61 mm, give 12 items that reuse the same 4
  // shapes.
  for (int band = 0; band < 3; ++band) {
    const double y = 20.1 + band * 6.61;
    first.push_back(text("No", {10.5, y + 1.4, 15, 4.5}, QString::number(band + 1), band));
    first.push_back(text("Title", {26.1, y + 1.4, 80, 4.5}, QStringLiteral("題名「あ」") + QString::number(band), band));
    first.push_back(line("", QLineF(10, y + 6.61, 280, y + 6.61), band));
    first.push_back(line("Rule", QLineF(26.1, y, 26.1, y + 6.61), band));
  }
  PageItem empty = text("Empty", {1, 2, 3, 4}, QString(), -1);
  empty.fill = QColor(Qt::yellow);
  empty.color = QColor();
  empty.align = Align::kCenter;
  empty.wrap = true;
  empty.shrink_to_fit = true;
  empty.font = kv::report::Font{.family = kv::report::kMincho, .points = 7.5, .bold = true};
  PageItem box;
  box.kind = PageItem::Kind::kEllipse;
  box.name = "Box";
  // 0.1 + 0.2 and 1/3 have no exact binary form, so the exact comparisons below catch any loss of
  // precision.
  box.rect = QRectF(0.1 + 0.2, 1.0 / 3, 25.7, 19.3);
  box.pen_width = 0.35f;
  box.fill = QColor(0x40, 0x80, 0xFF);
  PageItem bars = text("Bars", {5, 6, 31.7, 10}, QStringLiteral("a000057d"), 7);
  bars.kind = PageItem::Kind::kBarcode;
  PageItem wider = bars;
  wider.rect.setWidth(40.25);
  wider.text = QStringLiteral("a1234567890d");
  PageItem chart;
  chart.kind = PageItem::Kind::kDrawing;
  chart.name = "Chart";
  chart.rect = QRectF(10, 10, 277, 190);
  chart.text = QStringLiteral("グラフ");
  // draw is compared by pointer, so the item must come back holding the same shared function.
  chart.draw = std::make_shared<const PageItem::DrawFn>([](QPainter&, const QRectF&) {});
  // The second set mixes a 300-character text, record 100000, a y of 1e-7 and a copy of an item
  // from the first set.
  second = {empty, box, bars, text("Long", {7, 8, 9, 10}, QString(300, QChar(0x9AD9)), 100000),
            wider, text("No", {10.5, 1e-7, 15, 4.5}, QStringLiteral("\u00e9\u00ff"), 3),
            chart, line("Rule", QLineF(1.0 / 7, 2, 1.0 / 7, 9.99), 2), first[1]};
  auto store = std::make_shared<kv::report::PackStore>();
  kv::report::Page a, b;
  a.items = first;
  b.items = second;
  a.Pack(store);
  // Repeated bands share their shapes: one for each of the four elements.
  QCOMPARE(store->size(), size_t{4});
  b.Pack(store);
  // The same items packed in two goes (as a report packs a page while it makes it, and once
  // more by hand): the second go goes on from where the first one left off.
  kv::report::Page c;
  // both is copied before the push_back below, so it holds only the original nine items that page
  // c packs.
  std::vector<PageItem> both = second;
  c.items.assign(second.begin(), second.begin() + 4);
  c.Pack(store);
  std::string pending;
  // The remaining items are appended to what Pack already wrote, using pending as a carry-over
  // buffer. Close must empty that buffer.
  for (size_t i = 4; i < second.size(); ++i) c.packed.Append(second[i], store, &pending);
  QCOMPARE(c.packed.size(), size_t{4});
  c.packed.Close(&pending);
  QVERIFY(pending.empty());
  // A page made by hand after packing: its own items come after the packed ones.
  b.items.push_back(first[0]);
  second.push_back(first[0]);
  // The document copies the three pages, and they must still unpack through the store they share
  // by shared_ptr.
  const Document copy{.title = {}, .landscape = false, .pages = {a, b, c}};
  for (const auto& [page, want] : {std::pair{&copy.pages[0], &first}, std::pair{&copy.pages[1], &second},
                                   std::pair{&copy.pages[2], &both}}) {
    QVERIFY(page->packed.size() > 0);
    const std::vector<PageItem>& got = page->Items();
    QCOMPARE(got.size(), want->size());
    for (size_t i = 0; i < got.size(); ++i) {
      const PageItem& g = got[i];
      const PageItem& w = (*want)[i];
      // The failure label gives the item's index and name.
      const QByteArray at = QByteArray::number(qulonglong(i)) + " " + w.name.c_str();
      QVERIFY2(g.kind == w.kind && g.align == w.align && g.wrap == w.wrap, at);
      QVERIFY2(g.shrink_to_fit == w.shrink_to_fit && g.record == w.record, at);
      QVERIFY2(g.name == w.name && g.text == w.text, at);
      // Exact == rather than Near: packing must return every coordinate bit for bit.
      QVERIFY2(g.rect.x() == w.rect.x() && g.rect.y() == w.rect.y(), at);
      QVERIFY2(g.rect.width() == w.rect.width() && g.rect.height() == w.rect.height(), at);
      QVERIFY2(g.line.x1() == w.line.x1() && g.line.y1() == w.line.y1(), at);
      QVERIFY2(g.line.x2() == w.line.x2() && g.line.y2() == w.line.y2(), at);
      QVERIFY2(g.font.family == w.font.family && g.font.points == w.font.points, at);
      QVERIFY2(g.font.bold == w.font.bold && g.pen_width == w.pen_width, at);
      QVERIFY2(g.color == w.color && g.fill == w.fill && g.draw == w.draw, at);
    }
  }
  // An item's colour unless told otherwise: opaque black, as Qt gives it.
  QVERIFY(PageItem().color == kv::report::ItemColor(QColor(Qt::black)));
  QCOMPARE(PageItem().color.color(), QColor(Qt::black));
}

// QTEST_MAIN creates the QApplication that the preview and print dialogs need. The .moc include is
// required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ReportTest)
#include "report_test.moc"
