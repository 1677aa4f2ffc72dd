// The desk's printed products, each rendered from a fixture: page size, where every cell
// and band lands (in millimetres, through the page model), the hooks' texts, and the PDF
// read back — texts with pdftotext, every barcode with zbarimg at 300 dpi.
#include <QRadioButton>
#include <QtTest>

#include "desk/Barcode.h"
#include "desk/Bunrui.h"
#include "desk/Bunrui2.h"
#include "desk/ClassBar.h"
#include "desk/Daicho.h"
#include "desk/Entai.h"
#include "desk/Riyosho.h"
#include "desk/TokusokuRep.h"
#include "platform/ui/spin_edit.h"
#include "report_test_support.h"
#include "shared/forms/setup.h"

using kv::report::BandType;
using kv::report::Document;
using kv::report::Page;
using namespace kv::reporttest;

namespace {

namespace keys = kv::settings;

// Where the detail cells of a layout must land.
struct Grid {
  // The rectangle of cell 0 on every page, in page millimetres; every other cell is this rectangle
  // moved by whole steps of dx and dy, at the same size.
  QRectF first;   // the first cell of a page
  // Single-column layouts pass 0: with one column and no more than per_page cells on a page, the
  // column index stays 0, so dx never counts.
  double dx = 0;  // from one column to the next
  double dy = 0;  // from one row to the next
  // CheckGrid takes rows as per_page / columns in integer division, so per_page should be a
  // multiple of columns; column-first grids also divide the cell index by that row count.
  int columns = 1;
  // Every page but the last must hold exactly this many detail cells; the last may hold fewer.
  int per_page = 0;
  // Across: cell i sits at column i % columns, row i / columns, so with 3 columns cell 4 is column
  // 1, row 1. Otherwise the cells run down each column first: column i / rows, row i % rows.
  bool across = false;  // filled along the rows first (label sheets)
};

// Checks every detail cell of `doc` against the grid; a failure names page and cell.
QString CheckGrid(const Document& doc, const Grid& g) {
  // Cells per column, e.g. 24 / 3 = 8 for the barcode labels, 4 / 2 = 2 for the reminders.
  const int rows = g.per_page / g.columns;
  for (size_t p = 0; p < doc.pages.size(); ++p) {
    // Only detail bands count as cells; headers, footers and group headers are left to the
    // callers.
    const auto cells = doc.pages[p].BandsOfType(BandType::kDetail);
    // A short page anywhere but at the end means the layout broke a page early; the last page is
    // exempt, as in 24 + 24 + 1.
    if (p + 1 < doc.pages.size() && static_cast<int>(cells.size()) != g.per_page) {
      return QStringLiteral("page %1 holds %2 cells").arg(p + 1).arg(cells.size());
    }
    // The index restarts at 0 on each page, so every page's first cell must sit at g.first.
    for (size_t k = 0; k < cells.size(); ++k) {
      const int i = static_cast<int>(k);
      // Column-first example with 8 rows: cell 9 is column 9 / 8 = 1, row 9 % 8 = 1.
      const int col = g.across ? i % g.columns : i / rows;
      const int row = g.across ? i / g.columns : i % rows;
      // Worked case for the barcode labels (across, 3 columns): cell 4 is column 1, row 1, so it
      // is wanted at 7 + 66 = 73 mm left and 12.7 + 33.87 = 46.57 mm top, 63.76 x 33.87.
      const QRectF want(g.first.left() + col * g.dx, g.first.top() + row * g.dy, g.first.width(),
                        g.first.height());
      const QRectF got = cells[k]->rect;
      // All four of position and size go through Near, so a cell of the right place but the wrong
      // size also fails.
      if (!Near(got.left(), want.left()) || !Near(got.top(), want.top()) ||
          !Near(got.width(), want.width()) || !Near(got.height(), want.height())) {
        // Page and cell are given 1-based, and the first mismatch ends the check.
        return QStringLiteral("page %1 cell %2 at (%3, %4, %5 x %6), want (%7, %8, %9 x %10)")
            .arg(p + 1)
            .arg(k + 1)
            .arg(got.left())
            .arg(got.top())
            .arg(got.width())
            .arg(got.height())
            .arg(want.left())
            .arg(want.top())
            .arg(want.width())
            .arg(want.height());
      }
    }
  }
  // An empty string means every cell matched; callers test isEmpty and show a non-empty result as
  // the failure message.
  return QString();
}

// The PDF's pages are A4 of the orientation wanted, one per page of the document.
QString CheckPdfPages(const fs::path& pdf, size_t pages, bool landscape) {
  // One size per PDF page, in millimetres, read back from the written file.
  const auto sizes = kv::test::PdfPageSizes(pdf);
  // A wrong page count is reported before any size is looked at.
  if (sizes.size() != pages) return QStringLiteral("%1 pages in the PDF").arg(sizes.size());
  // A4 is 210 x 297 mm; landscape swaps the two.
  const QSizeF a4 = landscape ? QSizeF(297, 210) : QSizeF(210, 297);
  for (const QSizeF& s : sizes) {
    // Each side may be off by up to half a millimetre; anything more, such as a Letter page,
    // fails.
    if (std::abs(s.width() - a4.width()) > 0.5 || std::abs(s.height() - a4.height()) > 0.5) {
      return QStringLiteral("page of %1 x %2 mm").arg(s.width()).arg(s.height());
    }
  }
  return QString();
}

// Builds an expected barcode list in sorted order, the form in which the tests compare it with
// PageBarcodes.
QStringList Codes(std::initializer_list<QString> list) {
  QStringList out(list);
  out.sort();
  return out;
}

// Page is 1-based (the tests pass 1 and 3 for a three-page PDF). On a failure to read, a warning
// is logged and the list comes back as gathered so far, so the following QCOMPARE fails showing
// what was wanted.
QStringList PageBarcodes(const fs::path& pdf, int page) {
  QStringList codes;
  QString error;
  if (!kv::test::PdfBarcodes(pdf, page, &codes, &error)) qWarning("%s", qPrintable(error));
  return codes;
}

// 48 books numbered 1..48 and book 57, titles with a wave dash.
void FortyNineBooks(ReportWorld& w) {
  // Book n gets class number "91" plus its last digit (book 1 → 911, book 10 → 910), book mark ナ
  // when odd and シ when even, and volume mark n % 4.
  std::vector<Row> books;
  for (int n = 1; n <= 48; ++n) {
    books.push_back(Book(n, "ぐりとぐら～" + std::to_string(n) + "のまき",
                         "91" + std::to_string(n % 10), n % 2 ? "ナ" : "シ",
                         std::to_string(n % 4)));
  }
  // Book 57 comes after the 48, so a 24-label page run ends with it alone on page 3.
  books.push_back(Book(57, "はらぺこあおむし", "726", "カ", "2"));
  w.Books(books);
}

}  // namespace

// Each slot builds its own ReportWorld, so no data or settings carry over from one slot to the
// next.
class ReportLayoutsTest : public QObject {
  Q_OBJECT

 private slots:
  void BarcodeLabels();
  void SpineLabels_data();
  void SpineLabels();
  void Register();
  void ReaderCards();
  void ClassBarcodeList();
  void Reminders();
  void OverdueList();
  void OverdueReadAfreshEachPress();
  void OverdueLoansOfUnknownReaders_data();
  void OverdueLoansOfUnknownReaders();
};

void ReportLayoutsTest::BarcodeLabels() {
  ReportWorld w;
  FortyNineBooks(w);
  auto& dm = w.dm();
  // The report reads the opened query; it is closed again at the end of the slot.
  QVERIFY(dm.QueryZosho.Open().ok());
  kv::desk::TBarcodeReport labels(dm);
  auto& rep = labels.QuickRep1();
  QVERIFY(rep.title.isEmpty());
  // 3 across by 8 down.
  QCOMPARE(rep.CellsPerPage(), 24);
  Document doc;
  const fs::path pdf = w.root() / "barcode.pdf";
  QVERIFY(rep.ExportPdf(pdf, &doc).ok());
  QCOMPARE(doc.pages.size(), size_t{3});  // 24 + 24 + 1
  // Labels 63.76 mm wide placed 66 mm apart leave 2.24 mm between columns; rows step by their own
  // height, so they touch.
  QVERIFY2(CheckGrid(doc, {{7.0, 12.7, 63.76, 33.87}, 66.0, 33.87, 3, 24, true}).isEmpty(),
           qPrintable(CheckGrid(doc, {{7.0, 12.7, 63.76, 33.87}, 66.0, 33.87, 3, 24, true})));
  // Three portrait A4 pages, matching the three pages of the model.
  QVERIFY(CheckPdfPages(pdf, 3, false).isEmpty());
  // TumeMoji off, Keta 6: the label shows 57, its barcode the digits 000057.
  const Page& last = doc.pages[2];
  QCOMPARE(TextsOf(last, "QRDBText1"), QStringList{"57"});
  // The field text carries lower-case a and d around the digits; the decoded barcodes below carry
  // the same code in upper case.
  QCOMPARE(TextsOf(last, "QRDBText2"), QStringList{"a000057d"});
  QCOMPARE(TextsOf(last, "LabelSchool"), QStringList{"試験小学校図書館"});
  // The bars are as wide as the 28 pt NW7 text would be, 10 mm high, centred on the label.
  const auto bar = last.ItemsNamed("QRDBText2")[0];
  QVERIFY(Near(bar->rect.height(), 10));
  // Label centre: 7 + 63.76 / 2 = 38.88 mm from the left edge.
  QVERIFY(Near(bar->rect.center().x(), 7.0 + 63.76 / 2));
  QVERIFY(std::abs(bar->rect.width() - 8 * 0.55 * 28 * 25.4 / 72) < 0.01);
  const QString text = kv::test::PdfText(pdf, 1);
  QVERIFY(text.contains(QStringLiteral("登録番号")));
  QVERIFY(text.contains(QStringLiteral("試験小学校図書館")));
  // Book 7 is among the first 24, so its title is on page 1.
  QVERIFY(kv::test::Squeeze(text).contains(QStringLiteral("ぐりとぐら～7のまき")));
  QStringList first;
  // Books 1..24 padded to 6 digits, e.g. 5 → A000005D, sorted like the decoded list.
  for (int n = 1; n <= 24; ++n) first << QStringLiteral("A%1D").arg(n, 6, 10, QLatin1Char('0'));
  first.sort();
  QCOMPARE(PageBarcodes(pdf, 1), first);
  QCOMPARE(PageBarcodes(pdf, 3), QStringList{"A000057D"});
  dm.QueryZosho.Close();
}

void ReportLayoutsTest::SpineLabels_data() {
  // Picks which of the two spine-label reports is built.
  QTest::addColumn<bool>("kihara2");
  // キハラ60533: 5 across, 8 down; キハラ60663: 6 across, 8 down.
  QTest::newRow("TBunruiReport") << false;
  QTest::newRow("TBunruiReport2") << true;
}

void ReportLayoutsTest::SpineLabels() {
  QFETCH(bool, kihara2);
  ReportWorld w;
  FortyNineBooks(w);
  auto& dm = w.dm();
  QVERIFY(dm.QueryZosho.Open().ok());
  // Only one of a and b is filled; both live to the end of the slot because rep points into
  // whichever was built and owns nothing.
  std::unique_ptr<kv::desk::TBunruiReport> a;
  std::unique_ptr<kv::desk::TBunruiReport2> b;
  kv::report::Report* rep = nullptr;
  Grid grid;
  if (kihara2) {
    b = std::make_unique<kv::desk::TBunruiReport2>(dm);
    rep = &b->QuickRep1();
    // Column step works out to (210 - 42 - 32.5) / 6 + 6.5 ≈ 29.08 mm; 6 columns of 8 rows give 48
    // labels a page.
    grid = {{21.0, 27.0, 22.49, 31.0}, (210.0 - 42 - 5 * 6.5) / 6 + 6.5, 31.0, 6, 48, true};
  } else {
    a = std::make_unique<kv::desk::TBunruiReport>(dm);
    rep = &a->QuickRep1();
    // Column step works out to (210 - 107 - 22) / 5 + 5.5 = 21.7 mm; 5 columns of 8 rows give 40
    // labels a page.
    grid = {{50.5, 5.0, 16.12, 28.38}, (210.0 - 107 - 4 * 5.5) / 5 + 5.5, 28.38, 5, 40, true};
  }
  QCOMPARE(rep->title, QStringLiteral("分類ラベルの印刷"));
  QCOMPARE(rep->CellsPerPage(), grid.per_page);
  Document doc;
  const fs::path pdf = w.root() / "spine.pdf";
  QVERIFY(rep->ExportPdf(pdf, &doc).ok());
  QCOMPARE(doc.pages.size(), size_t{2});
  // 49 books leave 49 - 40 = 9 or 49 - 48 = 1 labels for page 2.
  QCOMPARE(doc.pages[1].Records().size(), size_t(49 - grid.per_page));
  const QString grid_error = CheckGrid(doc, grid);
  QVERIFY2(grid_error.isEmpty(), qPrintable(grid_error));
  QVERIFY(CheckPdfPages(pdf, 2, false).isEmpty());
  const Page& p = doc.pages[0];
  // Books 1, 2, 3 in order: class numbers 911, 912, 913.
  QCOMPARE(TextsOf(p, "QRDBText1").mid(0, 3), (QStringList{"911", "912", "913"}));
  // Book 1 is odd (ナ), book 2 even (シ).
  QCOMPARE(TextsOf(p, "QRDBText2").mid(0, 2), (QStringList{"ナ", "シ"}));
  // Class number 11 pt over book mark and volume mark 9 pt, all centred in the label.
  const auto cls = p.ItemsNamed("QRDBText1")[0];
  QCOMPARE(cls->font.points, 11.0);
  QCOMPARE(p.ItemsNamed("QRDBText3")[0]->font.points, 9.0);
  QVERIFY(cls->align == kv::report::Align::kCenter);
  QVERIFY(cls->rect.top() < p.ItemsNamed("QRDBText2")[0]->rect.top());
  // 726 is book 57's class number; in both layouts it falls on page 2.
  QVERIFY(kv::test::PdfText(pdf, 2).contains(QStringLiteral("726")));
  QVERIFY(kv::test::PdfText(pdf, 1).contains(QStringLiteral("ナ")));
  dm.QueryZosho.Close();
}

void ReportLayoutsTest::Register() {
  ReportWorld w;
  FortyNineBooks(w);
  // The extra book makes 48 + 1 + 1 = 50 books, two full pages of 25.
  Row supplied = Book(1234, "台帳の本");
  supplied["受入先"] = Value::Text("学校図書センター");  // the demo's longest supplier
  w.Books({supplied});
  // Zero-padded to 7 digits.
  w.Setting(keys::kSecBango, keys::kKeyHyojun, "False");
  w.Setting(keys::kSecBango, keys::kKeyKeta, "7");
  w.Setting(keys::kSecBango, keys::kKeyTumeMoji, "True");
  auto& dm = w.dm();
  QVERIFY(dm.QueryZosho.Open().ok());
  kv::desk::TDaichoReport daicho(dm);
  // The report's default title is replaced, and the printed title must follow the new one.
  QCOMPARE(daicho.Title(), QStringLiteral("基本台帳印刷"));
  daicho.SetTitle(QStringLiteral("基本台帳"));
  auto& rep = daicho.QuickRep1();
  // A fixed clock, so the date stamp in the page header can be compared exactly.
  rep.clock = [] { return QDateTime(QDate(2025, 6, 3), QTime(14, 30, 0)); };
  QCOMPARE(rep.CellsPerPage(), 25);
  Document doc;
  const fs::path pdf = w.root() / "daicho.pdf";
  QVERIFY(rep.ExportPdf(pdf, &doc).ok());
  QCOMPARE(doc.pages.size(), size_t{2});  // 50 books: 25 + 25
  QVERIFY(doc.landscape);
  // One column of 25 rows 6.61 mm apart from 27.61 mm: the last row ends at 27.61 + 25 x 6.61 =
  // 192.86 mm, above the footer at 195.77 mm.
  const QString grid_error = CheckGrid(doc, {{20.0, 27.61, 270.14, 6.61}, 0, 6.61, 1, 25, false});
  QVERIFY2(grid_error.isEmpty(), qPrintable(grid_error));
  QVERIFY(CheckPdfPages(pdf, 2, true).isEmpty());
  const Page& p = doc.pages[1];
  // Header from 12 to 18.61 mm; the column header starts right there and is 9 mm high, ending at
  // 27.61 mm where the first row begins.
  QCOMPARE(p.BandsOfType(BandType::kPageHeader)[0]->rect, QRectF(20, 12, 270, 6.61));
  const auto head = p.BandsOfType(BandType::kColumnHeader)[0];
  QVERIFY(Near(head->rect.top(), 18.61) && Near(head->rect.height(), 9.0) &&
          Near(head->rect.width(), 270.14));
  // 210 - 10 - 4.23 = 195.77 mm from the top of the landscape page.
  QVERIFY(Near(p.BandsOfType(BandType::kPageFooter)[0]->rect.top(), 210 - 10 - 4.23));
  // Columns: each header over its column, from the x of the register's layout.
  for (int i = 0; i < static_cast<int>(std::size(kv::desk::TDaichoReport::kColumnX)); ++i) {
    const auto label = p.ItemsNamed("QRLabelHead" + std::to_string(i))[0];
    QVERIFY2(std::abs(label->rect.left() - (20 + kv::desk::TDaichoReport::kColumnX[i])) < 0.5,
             qPrintable(label->text));
    if (i > 0) {
      const auto rule = p.ItemsNamed("QRShapeLine" + std::to_string(i))[0];
      QVERIFY(Near(rule->line.x1(), 20 + kv::desk::TDaichoReport::kColumnX[i]));
    }
  }
  // Within a millimetre of 36.1 mm, i.e. the number starts 16.1 mm into the band.
  QVERIFY(std::abs(p.ItemsNamed("QRDBText2")[0]->rect.left() - (20 + 16.1)) < 1);
  QCOMPARE(TextsOf(p, "QRLabelTitle"), QStringList{"基本台帳"});
  // Page 2 shows its number between dashes.
  QCOMPARE(TextsOf(p, "QRSysData2"), QStringList{"-2-"});
  QCOMPARE(TextsOf(p, "QRSysData1"), QStringList{"2025/06/03 14:30:00"});
  // Keta 7 with TumeMoji on pads 1234 to 0001234 and book 1 to 0000001.
  QVERIFY(TextsOf(p, "QRDBText2").contains(QStringLiteral("0001234")));
  QCOMPARE(TextsOf(doc.pages[0], "QRDBText2")[0], QStringLiteral("0000001"));
  // The supplier is printed whole in its column: at its size when it fits, else smaller.
  bool supplier_seen = false;
  for (const auto* item : p.ItemsNamed("QRDBTextCol9")) {
    if (item->text != QStringLiteral("学校図書センター")) continue;
    supplier_seen = true;
    // The space the printed glyphs take, which must stay inside the column's rectangle up to 0.01
    // mm.
    const auto [left, right] = PrintedExtent(*item);
    QVERIFY2(left >= item->rect.left() - 0.01 && right <= item->rect.right() + 0.01,
             qPrintable(QString("%1-%2 mm in %3-%4 mm")
                            .arg(left)
                            .arg(right)
                            .arg(item->rect.left())
                            .arg(item->rect.right())));
  }
  QVERIFY(supplier_seen);
  QCOMPARE(TextsOf(doc.pages[0], "QRDBTextCol0")[0], QStringLiteral("2024/04/01"));
  const QString text = kv::test::PdfText(pdf, 2);
  for (const char* t : {"基本台帳", "受入年月日", "書", "出版者", "請求記号", "備考", "台帳の本",
                        "0001234", "-2-"}) {
    QVERIFY2(text.contains(QString::fromUtf8(t)), t);
  }
  dm.QueryZosho.Close();
}

void ReportLayoutsTest::ReaderCards() {
  ReportWorld w;
  // Six readers at five cards a page: two pages, the sixth reader alone on page 2.
  w.Readers({Reader(800001, 11, "青木　一郎"), Reader(800002, 71, "井上　先生"),
             Reader(800003, 73, "上田　さん"), Reader(800004, 12, "江藤　花子"),
             Reader(800005, 72, "小川　一般"), Reader(800006, 11, "加藤　六郎")});
  w.Setting(keys::kSecKihon, keys::kKeyAddress, "山川市1-2-3 ℡000-0000");
  w.Setting(keys::kSecRiyosho, keys::kKeyTime1, "月～金　8:30～16:55");
  w.Setting(keys::kSecRiyosho, keys::kKeyMes1, "２週間、５冊まで借りられます。");
  w.Setting(keys::kSecRiyosho, keys::kKeyMes23, "一般の方は館内でどうぞ。");
  // 0x00FF8040 is read low byte first as red 0x40, green 0x80, blue 0xFF, which is the QColor the
  // oval and title box must show.
  w.Setting(keys::kSecRiyosho, keys::kKeyColor, std::to_string(0x00FF8040));  // BGR: a blue
  auto& dm = w.dm();
  // The settings form as the desk program has it; its digits control counts, unsaved.
  kv::forms::TSetupForm setup(w.folder() / keys::kIniFileBaseName);
  kv::forms::SetupForm = &setup;
  setup.SpinEdit1()->setValue(8);
  kv::desk::TRiyoshoReport cards(dm);
  auto& rep = cards.QuickRep1();
  QCOMPARE(rep.CellsPerPage(), 5);
  Document doc;
  const fs::path pdf = w.root() / "cards.pdf";
  const kv::Status st = rep.ExportPdf(pdf, &doc);
  // Cleared before any QVERIFY can return, so a failed check never leaves the global pointing at a
  // local that is destroyed.
  kv::forms::SetupForm = nullptr;
  QVERIFY2(st.ok(), st.ToString().c_str());
  QCOMPARE(doc.pages.size(), size_t{2});
  // Five cards of 53.98 mm from 12.05 mm end at 281.95 mm, above the footer at 297 - 2 - 11.91 =
  // 283.09 mm.
  const QString grid_error = CheckGrid(doc, {{15.0, 12.05, 180.18, 53.98}, 0, 53.98, 1, 5, false});
  QVERIFY2(grid_error.isEmpty(), qPrintable(grid_error));
  QVERIFY(CheckPdfPages(pdf, 2, false).isEmpty());
  const Page& p = doc.pages[0];
  QVERIFY(Near(p.BandsOfType(BandType::kPageHeader)[0]->rect.height(), 10.05));
  QVERIFY(Near(p.BandsOfType(BandType::kPageFooter)[0]->rect.top(), 297 - 2 - 11.91));
  // The oval and the title behind it in the card colour (stored blue-green-red).
  const auto oval = p.ItemsNamed("QRShape1")[0];
  QVERIFY(oval->kind == kv::report::PageItem::Kind::kEllipse);
  // Shape offsets are taken from the card's corner at 15, 12.05 mm.
  QVERIFY(Near(oval->rect.left(), 15 + 9.5) && Near(oval->rect.top(), 12.05 + 4.2));
  QVERIFY(Near(oval->rect.width(), 25.7) && Near(oval->rect.height(), 19.3));
  QCOMPARE(oval->fill, QColor(0x40, 0x80, 0xFF));
  QCOMPARE(p.ItemsNamed("QRMemo1")[0]->fill, QColor(0x40, 0x80, 0xFF));
  const auto box = p.ItemsNamed("QRShape2")[0];
  QVERIFY(Near(box->rect.left(), 15 + 9.5) && Near(box->rect.top(), 12.05 + 25.4));
  QVERIFY(Near(box->rect.width(), 76.5) && Near(box->rect.height(), 25.7));
  QVERIFY(Near(p.ItemsNamed("QRShape5")[0]->line.x1(), 15 + 30.7));
  // Front left of 87 mm, back right of 100 mm.
  for (const auto& item : p.Items()) {
    // Only the texts of the first record on the page; each must lie wholly on one side, ending by
    // 102 mm or starting from 115 mm, so nothing crosses the middle of the card.
    if (item.record != 0 || item.kind != kv::report::PageItem::Kind::kText) continue;
    const bool back = item.rect.left() >= 15 + 100;
    QVERIFY2(back || item.rect.right() <= 15 + 87, item.name.c_str());
  }
  // Fold and cut marks in the header band.
  QVERIFY(Near(p.ItemsNamed("HeadMark90")[0]->line.x1(), 15 + 90.3));
  // Class lines: 11 has no Mes21 (none), 71 gets "◇　" alone, 73 and 72 get Mes23.
  QCOMPARE(TextsOf(p, "LabelMes2"), (QStringList{"", "◇　", "◇　一般の方は館内でどうぞ。", "",
                                                 "◇　一般の方は館内でどうぞ。"}));
  QCOMPARE(TextsOf(p, "Labelschool")[0], QStringLiteral("試験小学校図書館"));
  QCOMPARE(TextsOf(p, "LabelTime2")[0], QStringLiteral("土曜日の開館時間が入ります"));
  QCOMPARE(TextsOf(p, "LabelMes1")[0], QStringLiteral("◇　２週間、５冊まで借りられます。"));
  // The number as stored; the barcode padded to the digits control's 8.
  QCOMPARE(TextsOf(p, "QRDBText1")[0], QStringLiteral("800001"));
  // Eight digits here, from the settings form, against the six of Keta when no form is set.
  QCOMPARE(TextsOf(p, "QRDBText3")[0], QStringLiteral("a00800001d"));
  const QString text = kv::test::Squeeze(kv::test::PdfText(pdf, 1));
  for (const char* t : {"図書館利用者カード", "青木一郎", "山川市1-2-3", "月～金8:30～16:55",
                        "◇開館時間", "本を借りるときは、本と一緒にこの利用者カードをカウンターに",
                        "◇このカードを拾われた方は、表記へご連絡ください"}) {
    QVERIFY2(text.contains(QString::fromUtf8(t)), t);
  }
  QCOMPARE(PageBarcodes(pdf, 1),
           Codes({"A00800001D", "A00800002D", "A00800003D", "A00800004D", "A00800005D"}));
  QCOMPARE(PageBarcodes(pdf, 2), QStringList{"A00800006D"});
}

void ReportLayoutsTest::ClassBarcodeList() {
  ReportWorld w;
  // One reader of class 12 and one of class 99, which has no name in the settings; twelve readers
  // of class 11 follow.
  std::vector<Row> readers = {Reader(800100, 12, "一人だけ", "1"), Reader(800200, 99, "未所属")};
  for (int i = 0; i < 12; ++i) {
    readers.push_back(
        Reader(800001 + i, 11, "生徒" + std::to_string(i + 1), std::to_string(i + 1)));
  }
  w.Readers(readers);
  w.Setting(keys::kSecShozokuMei, "11", "1年1組");
  w.Setting(keys::kSecShozokuMei, "12", "1年2組");
  auto& dm = w.dm();
  QVERIFY(dm.QueryClassBar.Open().ok());
  kv::desk::TQR_Classbar list(dm);
  auto& rep = list.QuickRep1();
  QCOMPARE(rep.title, QStringLiteral("利用者バーコード一覧(Kiravel)"));
  QCOMPARE(rep.CellsPerPage(), 44);
  Document doc;
  const fs::path pdf = w.root() / "classbar.pdf";
  QVERIFY(rep.ExportPdf(pdf, &doc).ok());
  // Closed straight after the export; the checks below use only the page model and the PDF.
  dm.QueryClassBar.Close();
  // Class 11 (12 readers) and class 12 (one reader) each on a page of their own; 99 is
  // not listed.
  QCOMPARE(doc.pages.size(), size_t{2});
  QVERIFY(CheckPdfPages(pdf, 2, false).isEmpty());
  // (210 - 10.58 - 7.95) / 4 ≈ 47.87 mm per column, so column 2 starts at 5.29 + 47.87 + 2.65 ≈
  // 55.81 mm.
  const double col = (210 - 2 * 5.29 - 3 * 2.65) / 4;
  for (const Page& p : doc.pages) {
    const auto head = p.BandsOfType(BandType::kGroupHeader);
    QCOMPARE(head.size(), size_t{1});
    // The group header takes the top slot of column 1 on each class's page, 25.40 mm high.
    QCOMPARE(head[0]->rect, QRectF(5.29, 5.29, 47.89, 25.40));
    // 297 - 5.29 - 6.35 = 285.36 mm.
    QVERIFY(Near(p.BandsOfType(BandType::kPageFooter)[0]->rect.top(), 297 - 5.29 - 6.35));
  }
  // Down the columns: the header and ten readers fill column 1; the 11th reader tops
  // column 2.
  const auto cells = doc.pages[0].BandsOfType(BandType::kDetail);
  QCOMPARE(cells.size(), size_t{12});
  // Below the header, ten readers reach 5.29 + 11 x 25.40 = 284.69 mm; an eleventh would end past
  // the footer at 285.36 mm, so it tops column 2 at 5.29 mm.
  QVERIFY(Near(cells[0]->rect.top(), 5.29 + 25.40));
  QVERIFY(Near(cells[9]->rect.top(), 5.29 + 10 * 25.40));
  QVERIFY(Near(cells[10]->rect.left(), 5.29 + col + 2.65));
  QVERIFY(Near(cells[10]->rect.top(), 5.29));
  QVERIFY(Near(cells[10]->rect.width(), 47.89));
  QCOMPARE(TextsOf(doc.pages[0], "QRDBText5"), QStringList{"1年1組"});
  QCOMPARE(TextsOf(doc.pages[0], "QRDBText4"), QStringList{"11"});
  QCOMPARE(TextsOf(doc.pages[1], "QRDBText5"), QStringList{"1年2組"});
  // The page number, 2 on the second page.
  QCOMPARE(TextsOf(doc.pages[1], "QRSysData1"), QStringList{"2"});
  // Without a settings form the barcode digits are Keta (6); the number prints as stored.
  QCOMPARE(TextsOf(doc.pages[1], "QRDBText3"), QStringList{"a800100d"});
  QCOMPARE(TextsOf(doc.pages[1], "QRDBText2"), QStringList{"800100"});
  const QString text = kv::test::PdfText(pdf, 1);
  for (const char* t : {"所属コード", "1年1組", "氏名", "生徒12", "800012"}) {
    QVERIFY2(text.contains(QString::fromUtf8(t)), t);
  }
  QStringList first;
  // Readers 800001..800012: "A8000" plus two digits, e.g. 1 → A800001D.
  for (int i = 1; i <= 12; ++i) first << QStringLiteral("A8000%1D").arg(i, 2, 10, QLatin1Char('0'));
  first.sort();
  QCOMPARE(PageBarcodes(pdf, 1), first);
  QCOMPARE(PageBarcodes(pdf, 2), QStringList{"A800100D"});
}

namespace {

// Readers 800001.. in classes 21 and 22 with overdue loans: eleven loans due before today,
// one due today, one returned.
void OverdueFixture(ReportWorld& w) {
  w.Setting(keys::kSecShozokuMei, "21", "2年1組");
  w.Setting(keys::kSecShozokuMei, "22", "2年2組");
  w.Readers({Reader(800001, 22, "佐藤　次郎"), Reader(800002, 21, "鈴木　花子"),
             Reader(800003, 21, "高橋　三郎")});
  std::vector<Row> books;
  for (int n = 1; n <= 13; ++n) books.push_back(Book(n, "延滞本その" + std::to_string(n)));
  books.push_back(Book(1234, "ながいながい旅"));
  w.Books(books);
  const kv::Date today = kv::Date::Today();
  const kv::Date yesterday = kv::Date::FromDays(today.ToDays() - 1);
  std::vector<Row> loans;
  auto loan = [&](int64_t reader, int64_t book, kv::Date due, bool returned) {
    // Every loan is dated 14 days before its due date.
    loans.push_back({{"利用者番号", Value::Integer(reader)},
                     {"登録番号", Value::Integer(book)},
                     {"貸出日", Value::FromDate(kv::Date::FromDays(due.ToDays() - 14))},
                     {"返却予定日", Value::FromDate(due)},
                     {"返却済", Value::Logical(returned)}});
  };
  // n % 3 sends books 1, 4, 7, 10 to 800002, books 2, 5, 8 to 800003 and 3, 6, 9 to 800001; with
  // book 1234 below that is 11 overdue loans.
  for (int n = 1; n <= 10; ++n) loan(800001 + n % 3, n, yesterday, false);
  loan(800002, 1234, kv::Date::FromDays(today.ToDays() - 30), false);
  loan(800001, 11, today, false);     // due today: not overdue
  loan(800003, 12, yesterday, true);  // returned
  w.Loans(loans);
}

}  // namespace

void ReportLayoutsTest::Reminders() {
  ReportWorld w;
  OverdueFixture(w);
  auto& dm = w.dm();
  // Printing from the preview goes to this file instead of a printer.
  const fs::path pdf = w.PrintToFile("reminders.pdf");
  // Catches any message box, so one saying nobody is overdue would show in the checks.
  TestDialogs dialogs;
  Document doc;
  // Drive the real selection; print from the preview into the PDF.
  auto ran = OnPreview([&](kv::report::PreviewWindow* win) {
    // 11 reminders at 4 a page: 4 + 4 + 3, three pages.
    QCOMPARE(win->PageCount(), 3);
    win->PrintClick();
  });
  kv::desk::PrintOverdue(dm, nullptr, kv::desk::OverduePrint::kReminders);
  QVERIFY(*ran);
  QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
  QVERIFY(!dm.QueryTokusoku.Active());  // closed again: the next press reads afresh
  // The same run again into the page model, to check positions.
  QVERIFY(dm.QueryTokusoku
              .SetFilter("(返却済 <> True) and (返却予定日 < '" + kv::Date::Today().Slash() + "')")
              .ok());
  QVERIFY(dm.QueryTokusoku.Open().ok());
  kv::desk::TTokusokuReport rep(dm);
  QCOMPARE(rep.QuickRep1().title, QStringLiteral("督促状の印刷"));
  QVERIFY(rep.QuickRep1().Generate(&doc).ok());
  dm.QueryTokusoku.Close();
  // Eleven reminders: three pages, the last with three; two rows of two, 141 x 85.
  QCOMPARE(doc.pages.size(), size_t{3});
  QCOMPARE(doc.pages[2].Records().size(), size_t{3});
  QCOMPARE(rep.QuickRep1().CellsPerPage(), 4);
  // Two across and two down, each 85 x 141 mm: columns 101 mm apart leave a 16 mm gap; the second
  // row ends at 7.5 + 2 x 141 = 289.5 mm, above the footer's end at 294.5 mm.
  const QString grid_error = CheckGrid(doc, {{12.0, 7.5, 85.0, 141.0}, 101.0, 141.0, 2, 4, true});
  QVERIFY2(grid_error.isEmpty(), qPrintable(grid_error));
  QVERIFY(Near(doc.pages[0].BandsOfType(BandType::kPageHeader)[0]->rect.height(), 5));
  QVERIFY(Near(doc.pages[0].BandsOfType(BandType::kPageFooter)[0]->rect.bottom(), 297 - 2.5));
  // In class order: class 21 (readers 800002, 800003) first.
  const Page& p = doc.pages[0];
  // Class 21 sorts before 22, so the first reminder is for reader 800002 of 2年1組.
  QCOMPARE(TextsOf(p, "QRExpr3")[0], QStringLiteral("2年1組"));
  QCOMPARE(TextsOf(p, "QRDBText2")[0], QStringLiteral("鈴木　花子さん"));
  QCOMPARE(TextsOf(p, "LabelSchool")[0], QStringLiteral("試験小学校図書館"));
  QVERIFY(!TextsOf(p, "QRMemo2")[0].isEmpty());  // the title box, filled by the class hook

  QVERIFY(CheckPdfPages(pdf, 3, false).isEmpty());
  const QString all = kv::test::PdfText(pdf);
  // One heading per reminder, eleven in all.
  QCOMPARE(all.count(QStringLiteral("延滞者督促状")), 11);
  QVERIFY(!all.contains(QStringLiteral("延滞本その11")));  // due today
  QVERIFY(!all.contains(QStringLiteral("延滞本その12")));  // returned
  const QString squeezed = kv::test::Squeeze(all);
  for (const char* t : {"あなたに貸し出している下記の資料はすでに返却期限を過ぎていますので、至急返"
                        "却してください。",
                        "返却しなければならなかった日", "ながいながい旅", "2年2組", "佐藤次郎さん",
                        "試験小学校図書館"}) {
    QVERIFY2(squeezed.contains(QString::fromUtf8(t)), t);
  }
}

void ReportLayoutsTest::OverdueList() {
  ReportWorld w;
  OverdueFixture(w);
  // Seven-digit numbers, so book 1234 prints as 0001234.
  w.Setting(keys::kSecBango, keys::kKeyHyojun, "False");
  w.Setting(keys::kSecBango, keys::kKeyKeta, "7");
  w.Setting(keys::kSecBango, keys::kKeyTumeMoji, "True");
  auto& dm = w.dm();
  const fs::path pdf = w.PrintToFile("entai.pdf");
  TestDialogs dialogs;
  // Presses print once the preview opens; *ran tells whether it did.
  auto ran = PrintFromPreview();
  kv::desk::PrintOverdue(dm, nullptr, kv::desk::OverduePrint::kList);
  QVERIFY(*ran);
  QVERIFY(CheckPdfPages(pdf, 1, true).isEmpty());

  QVERIFY(dm.QueryTokusoku
              .SetFilter("(返却済 <> True) and (返却予定日 < '" + kv::Date::Today().Slash() + "')")
              .ok());
  QVERIFY(dm.QueryTokusoku.Open().ok());
  kv::desk::TQR_Entai list(dm);
  Document doc;
  QVERIFY(list.QuickRep1().Generate(&doc).ok());
  dm.QueryTokusoku.Close();
  // Eleven rows fit the 27 of one landscape page.
  QCOMPARE(doc.pages.size(), size_t{1});
  QVERIFY(doc.landscape);
  const Page& p = doc.pages[0];
  QCOMPARE(p.Records().size(), size_t{11});
  // 27 rows of 6 mm from 33 mm end at 195 mm; the column header from 26 to 33 mm lies right above.
  const QString grid_error = CheckGrid(doc, {{10, 33, 277, 6}, 0, 6, 1, 27, false});
  QVERIFY2(grid_error.isEmpty(), qPrintable(grid_error));
  QCOMPARE(p.BandsOfType(BandType::kColumnHeader)[0]->rect, QRectF(10, 26, 277, 7));
  for (int i = 1; i < static_cast<int>(std::size(kv::desk::TQR_Entai::kColumnX)); ++i) {
    QVERIFY(Near(p.ItemsNamed("QRShapeLine" + std::to_string(i))[0]->line.x1(),
                 10 + kv::desk::TQR_Entai::kColumnX[i]));
  }
  QVERIFY(TextsOf(p, "QRDBText4").contains(QStringLiteral("0001234")));
  QCOMPARE(TextsOf(p, "QRDBText2")[0], QStringLiteral("2年1組"));
  QCOMPARE(TextsOf(p, "QRDBText1")[0], QStringLiteral("800002"));  // as stored
  QCOMPARE(TextsOf(p, "QRSysData2"), QStringList{"page 1"});

  const QString text = kv::test::PdfText(pdf);
  for (const char* t : {"延滞者一覧", "利用者番号", "所属", "氏名", "登録番号", "書名", "請求記号",
                        "返却予定日", "0001234", "ながいながい旅", "2年2組", "page 1"}) {
    QVERIFY2(text.contains(QString::fromUtf8(t)), t);
  }
  // Books 1 to 10 only: 11 is due today and 12 returned; ながいながい旅 has its own title.
  QCOMPARE(text.count(QStringLiteral("延滞本その")), 10);
  QVERIFY(dialogs.boxes.empty());
}

void ReportLayoutsTest::OverdueReadAfreshEachPress() {
  ReportWorld w;
  w.Readers({Reader(800001, 21, "佐藤　次郎")});
  w.Books({Book(1, "今日まで"), Book(2, "昨日まで")});
  const kv::Date today = kv::Date::Today();
  // A loan due today is not yet overdue, so the first press finds nobody and says so.
  w.Loans({{{"利用者番号", Value::Integer(800001)},
            {"登録番号", Value::Integer(1)},
            {"返却予定日", Value::FromDate(today)},
            {"返却済", Value::Logical(false)}}});
  auto& dm = w.dm();
  TestDialogs dialogs;
  kv::desk::PrintOverdue(dm, nullptr, kv::desk::OverduePrint::kList);
  QCOMPARE(dialogs.Texts(), QStringList{"現在延滞をしている人はいません"});
  // The selection is closed even when nothing was printed.
  QVERIFY(!dm.QueryTokusoku.Active());
  // A loan that became overdue since is found by the next press.
  w.Loans({{{"利用者番号", Value::Integer(800001)},
            {"登録番号", Value::Integer(2)},
            {"返却予定日", Value::FromDate(kv::Date::FromDays(today.ToDays() - 1))},
            {"返却済", Value::Logical(false)}}});
  const fs::path pdf = w.PrintToFile("again.pdf");
  auto ran = PrintFromPreview();
  kv::desk::PrintOverdue(dm, nullptr, kv::desk::OverduePrint::kList);
  QVERIFY(*ran);
  // Still only the box of the first press: the second found a loan and opened the preview instead.
  QCOMPARE(dialogs.boxes.size(), size_t{1});
  const QString text = kv::test::PdfText(pdf);
  QVERIFY(text.contains(QStringLiteral("昨日まで")));
  QVERIFY(!text.contains(QStringLiteral("今日まで")));
}

// Needed so QTest can hold the enum in a data column and QFETCH can take it out.
Q_DECLARE_METATYPE(kv::desk::OverduePrint)

void ReportLayoutsTest::OverdueLoansOfUnknownReaders_data() {
  QTest::addColumn<kv::desk::OverduePrint>("what");
  QTest::addColumn<bool>("known_reader_too");
  QTest::addColumn<QStringList>("printed");
  QTest::addColumn<QStringList>("not_printed");
  using P = kv::desk::OverduePrint;
  QTest::newRow("list, only an unknown reader")
      << P::kList << false << QStringList{"（登録のない利用者）", "迷子の本", "800099"}
      << QStringList{};
  QTest::newRow("reminders, only an unknown reader")
      << P::kReminders << false << QStringList{"（登録のない利用者）", "迷子の本", "800099"}
      << QStringList{"（登録のない利用者）さん"};
  QTest::newRow("list, with a known reader")
      << P::kList << true << QStringList{"（登録のない利用者）", "迷子の本", "佐藤次郎", "知る本"}
      << QStringList{};
  QTest::newRow("reminders, with a known reader")
      << P::kReminders << true
      << QStringList{"（登録のない利用者）", "迷子の本", "佐藤次郎さん", "知る本"}
      << QStringList{"（登録のない利用者）さん"};
}

// A loan of a reader missing from 利用者 is overdue all the same: the prints show it with a
// stand-in name, and never say that nobody is overdue.
void ReportLayoutsTest::OverdueLoansOfUnknownReaders() {
  QFETCH(kv::desk::OverduePrint, what);
  QFETCH(bool, known_reader_too);
  QFETCH(QStringList, printed);
  QFETCH(QStringList, not_printed);
  ReportWorld w;
  w.Readers({Reader(800001, 21, "佐藤　次郎")});
  w.Books({Book(1, "迷子の本"), Book(2, "知る本")});
  const kv::Date yesterday = kv::Date::FromDays(kv::Date::Today().ToDays() - 1);
  auto loan = [&](int64_t reader, int64_t book) {
    return Row{{"利用者番号", Value::Integer(reader)},
               {"登録番号", Value::Integer(book)},
               {"返却予定日", Value::FromDate(yesterday)},
               {"返却済", Value::Logical(false)}};
  };
  // Reader 800099 is not among the readers; its loan must still be printed.
  std::vector<Row> loans{loan(800099, 1)};
  if (known_reader_too) loans.push_back(loan(800001, 2));
  w.Loans(loans);
  auto& dm = w.dm();
  TestDialogs dialogs;
  const fs::path pdf = w.PrintToFile("unknown.pdf");
  auto ran = PrintFromPreview();
  kv::desk::PrintOverdue(dm, nullptr, what);
  QVERIFY(*ran);
  // With any overdue loan, no box saying nobody is overdue may appear.
  QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
  const QString text = kv::test::Squeeze(kv::test::PdfText(pdf));
  for (const QString& t : printed) QVERIFY2(text.contains(t), qPrintable(t + "\n" + text));
  for (const QString& t : not_printed) QVERIFY2(!text.contains(t), qPrintable(t));
}

QTEST_MAIN(ReportLayoutsTest)
#include "report_layouts_test.moc"
