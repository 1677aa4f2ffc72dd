// The statistics windows as the librarian uses them: the holdings grid and pie chart with
// its export, the loans by class of book over the year range, the class grid with its chart
// window, and the per-reader and per-title lists with their printed lists. Charts and lists
// are printed to PDF and read back with pdftotext; with KV_SHOT_DIR set, each window leaves
// a screenshot there.
#include <QChartView>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <map>
#include <tuple>

#include "desk_helpers.h"
#include "desk/Class.h"
#include "desk/Graph.h"
#include "desk/Kojin.h"
#include "desk/RepKojin.h"
#include "desk/RepTotalBooks.h"
#include "desk/TotalBooks.h"
#include "desk/TotalBunya.h"
#include "desk/ZoshoBunrui.h"
#include "platform/config/atomic_file.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "platform/ui/scripted_dialogs.h"
#include "report_test_support.h"
#include "shared/forms/Wait.h"

using kv::Date;
using namespace kv::reporttest;

namespace {

namespace keys = kv::settings;
using kv::ui::ScriptedDialogs;

const Date kToday{2013, 2, 10};  // school year 2012

Row BookOf(int64_t n, const std::string& kigo, Date registered, const std::string& author = "") {
  Row r = Book(n, "本" + std::to_string(n), kigo);
  r["登録日"] = Value::FromDate(registered);
  if (!author.empty()) r["著者名"] = Value::Text(author);
  return r;
}

Row LoanOf(Date day, int64_t reader, int64_t book) {
  return {{"貸出日", Value::FromDate(day)},
          {"返却予定日", Value::FromDate(day)},
          {"返却済", Value::Logical(true)},
          {"利用者番号", Value::Integer(reader)},
          {"登録番号", Value::Integer(book)}};
}

// Books of classes 0, 9 and その他; readers of classes 11, 10, 21, staff, 99, blank and 74;
// loans across the ends of school year 2012 and one in February 2005, the earliest.
void Fixture(ReportWorld& w) {
  w.Setting(keys::kSecShozokuMei, "11", "1年1組");
  w.Setting(keys::kSecShozokuMei, "20", "1年10組");  // the name of class 10
  w.Setting(keys::kSecShozokuMei, "21", "2年1組");
  w.Setting(keys::kSecShozokuMei, "71", "職員");
  w.Setting(keys::kSecShozokuMei, "72", "OB");
  w.Setting(keys::kSecShozokuMei, "73", "その他");
  w.Books({BookOf(1, "913.6", {2012, 4, 1}, "夏目 漱石 全集"), BookOf(2, "913", {2012, 3, 31}),
           BookOf(3, "007", {2011, 5, 1}), BookOf(4, "K913", {2013, 3, 31})});
  w.Readers({Reader(800001, 11, "山田　一郎", "1"), Reader(800002, 10, "田中　次郎", "2"),
             Reader(800003, 21, "佐藤　三子", "3"), Reader(800004, 71, "鈴木先生"),
             Reader(800005, 99, "未所属"), Reader(800007, 74, "範囲外")});
  w.Readers({{{"利用者番号", Value::Integer(800006)}, {"氏名", Value::Text("空欄")}}});
  w.Loans({LoanOf({2012, 4, 1}, 800001, 1), LoanOf({2012, 4, 2}, 800001, 2),
           LoanOf({2013, 3, 31}, 800001, 1), LoanOf({2012, 3, 31}, 800001, 3),
           LoanOf({2012, 6, 1}, 800002, 2), LoanOf({2013, 1, 15}, 800003, 4),
           LoanOf({2012, 7, 1}, 800004, 1), LoanOf({2012, 7, 2}, 800004, 1),
           LoanOf({2012, 9, 1}, 800005, 3), LoanOf({2012, 9, 2}, 800006, 3),
           LoanOf({2012, 9, 3}, 800007, 3), LoanOf({2005, 2, 14}, 800003, 2)});
}

void Shot(QWidget* w, const QString& name) { kv::desktest::SaveShot(w, name); }

QStringList Row0(const QTableWidget* g, int row) {
  QStringList out;
  for (int c = 0; c < g->columnCount(); ++c) out << kv::desk::StatCell(g, row, c);
  return out;
}

// The file's lines, decoded from CP932 (CR LF ends kept apart).
QStringList CsvLines(const fs::path& file) {
  std::string bytes;
  bool exists = false;
  if (!kv::config::ReadFileBytes(file, &bytes, &exists).ok() || !exists) return {};
  if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") return {QStringLiteral("?")};
  QString text = QString::fromStdString(kv::text::ToUtf8(bytes));
  text.chop(2);
  return text.split(QStringLiteral("\r\n"));
}

// The header of `table` made to promise two records more than the file holds: a table cut
// short.
void CutShort(const fs::path& table) {
  std::string bytes;
  bool exists = false;
  QVERIFY(kv::config::ReadFileBytes(table, &bytes, &exists).ok() && exists);
  uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = count << 8 | static_cast<uint8_t>(bytes[4 + i]);
  count += 2;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
  QVERIFY(kv::config::WriteFileAtomically(table, bytes).ok());
}

// What a statistics window says of the tables it counted from, above its figures; empty
// when it says nothing.
QString Notice(const QWidget* window) {
  const auto* label = window->findChild<QLabel*>(QStringLiteral("TableNotice"));
  return label != nullptr && !label->isHidden() ? label->text() : QString();
}

// Whether the PDF text holds `want`, blanks and line breaks aside (pdftotext gives a
// full-width blank as a word gap).
bool Has(const QString& pdf_text, const QString& want) {
  return kv::test::Squeeze(pdf_text).contains(kv::test::Squeeze(want));
}

}  // namespace

class StatisticsTest : public QObject {
  Q_OBJECT

 private slots:
  void HoldingsGridChartExportAndPrint();
  void HoldingsOfAnEmptyLibrary();
  void LoansByClassOfBook();
  void LoansByClassOfBookWithoutLoans();
  void ClassGridAndExport();
  void GraphWindow();
  void ClassProgressWindowClosesOnError();
  void FailedCountLeavesNothingToTakeOut();
  void PrintOfAnEmptyListKeepsTheWindow();
  void PerReaderListAndPrint();
  void PerTitleListAndPrint();
  void DamagedTablesAreToldInTheWindow_data();
  void DamagedTablesAreToldInTheWindow();
};

void StatisticsTest::HoldingsGridChartExportAndPrint() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  kv::desk::TZoshoBunruiForm f(w.folder(), kToday);
  f.resize(1000, 700);
  f.show();  // counts on show
  QTableWidget* g = f.StringGrid1();
  QCOMPARE(g->rowCount(), 5);
  QCOMPARE(g->columnCount(), 13);
  QCOMPARE(Row0(g, 0).mid(10),
           (QStringList{QStringLiteral("9文学    "), QStringLiteral("10その他 "),
                        QStringLiteral("合計")}));
  // Counts, shares (1/4 = 25, 2/4 = 50), this year (2012/04/01, 2013/03/31), last year.
  QCOMPARE(Row0(g, 1), (QStringList{"総蔵書数", "1", "0", "0", "0", "0", "0", "0", "0", "0",
                                    "2", "1", "4"}));
  QCOMPARE(Row0(g, 2), (QStringList{"割合(%)", "25", "0", "0", "0", "0", "0", "0", "0", "0",
                                    "50", "25", "100"}));
  QCOMPARE(Row0(g, 3), (QStringList{"今年度登録数", "0", "0", "0", "0", "0", "0", "0", "0",
                                    "0", "1", "1", "2"}));
  QCOMPARE(Row0(g, 4), (QStringList{"昨年度登録数", "1", "0", "0", "0", "0", "0", "0", "0",
                                    "0", "1", "0", "2"}));
  const auto& chart = f.ChartLook();
  QCOMPARE(chart.title, QStringLiteral("2012年度 分野別蔵書数"));
  QCOMPARE(chart.foot, QStringLiteral("総蔵書数　4冊"));
  QCOMPARE(static_cast<int>(chart.points.size()), 11);
  QCOMPARE(chart.points[9].label, QStringLiteral("9文学    "));
  QCOMPARE(chart.points[9].value, 2.0);
  Shot(&f, QStringLiteral("zosho_bunrui"));

  // Export: six lines, the title first, the headings quoted where they hold blanks.
  const fs::path csv = w.root() / "zosho.csv";
  d.AnswerSaveFile(QString::fromStdString(csv.string()));
  f.Button1Click();
  const QStringList lines = CsvLines(csv);
  QCOMPARE(lines.size(), 6);
  QCOMPARE(lines[0], QStringLiteral("蔵書分野別冊数"));
  QVERIFY(lines[1].startsWith(QStringLiteral(",\"0総記    \",\"1哲学    \",\"2歴史    \","
                                             "3社会科学,4自然科学,")));
  QVERIFY(lines[1].endsWith(QStringLiteral(",\"10その他 \",合計")));
  QCOMPARE(lines[2], QStringLiteral("総蔵書数,1,0,0,0,0,0,0,0,0,2,1,4"));
  // A cancelled save writes nothing.
  fs::remove(csv);
  d.AnswerSaveFile(QString());
  f.Button1Click();
  QVERIFY(!fs::exists(csv));

  // The chart alone, after the print dialog, on A4 landscape.
  const fs::path pdf = w.PrintToFile("zosho.pdf");
  d.AnswerPrintSetup(false);
  f.BitBtn2Click();
  QVERIFY(!fs::exists(pdf));
  d.AnswerPrintSetup(true);
  f.BitBtn2Click();
  QVERIFY(fs::exists(pdf));
  const QString text = kv::test::PdfText(pdf);
  for (const char* want : {"2012年度 分野別蔵書数", "総蔵書数", "4冊", "9文学", "2冊", "10その他"}) {
    QVERIFY2(Has(text, QString::fromUtf8(want)), want);
  }
  const auto sizes = kv::test::PdfPageSizes(pdf);
  QCOMPARE(static_cast<int>(sizes.size()), 1);
  QVERIFY(std::abs(sizes[0].width() - 297) < 2 && std::abs(sizes[0].height() - 210) < 2);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::HoldingsOfAnEmptyLibrary() {
  ReportWorld w;
  ScriptedDialogs d;
  kv::desk::TZoshoBunruiForm f(w.folder(), kToday);
  f.Tokei();
  QCOMPARE(kv::desk::StatCell(f.StringGrid1(), 1, 12), QStringLiteral("0"));
  QCOMPARE(kv::desk::StatCell(f.StringGrid1(), 2, 12), QStringLiteral("0"));
  QCOMPARE(kv::desk::StatCell(f.StringGrid1(), 2, 5), QStringLiteral("0"));
  QCOMPARE(f.ChartLook().foot, QStringLiteral("総蔵書数　0冊"));
  QVERIFY(d.Messages().isEmpty());
}

void StatisticsTest::LoansByClassOfBook() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  kv::desk::TTotalBunyaForm f(w.folder(), kToday);
  // From the school year of the earliest loan (2005/02/14: 2004) to the present one.
  QCOMPARE(f.UpDown1()->minimum(), 2004);
  QCOMPARE(f.UpDown1()->maximum(), 2012);
  QCOMPARE(f.UpDown1()->value(), 2012);
  // School year 2012: ten loans; class 9 six (books 1 and 2), class 0 three (book 3), その他
  // one (K913).
  QCOMPARE(f.counts().loans, int64_t{10});
  QCOMPARE(f.ChartLook().title, QStringLiteral("2012年度 分野別貸出状況"));
  QCOMPARE(f.ChartLook().foot, QStringLiteral("分野別貸出割合(10冊中）"));
  QCOMPARE(f.ChartLook().points[9].label, QStringLiteral("9  文学      "));
  QCOMPARE(f.ChartLook().points[9].value, 6.0);
  QCOMPARE(f.ChartLook().points[0].value, 3.0);
  QCOMPARE(f.ChartLook().points[10].label, QStringLiteral("10 ﾏﾙﾁﾒﾃﾞｨｱ資料等"));
  QCOMPARE(f.ChartLook().points[10].value, 1.0);
  QCOMPARE(kv::desk::TTotalBunyaForm::Bunrui(11), QStringLiteral("不明"));
  f.resize(900, 640);
  Shot(&f, QStringLiteral("total_bunya"));

  // Moving the year alone keeps the chart; 再集計 counts the year shown.
  f.UpDown1()->setValue(2004);
  QCOMPARE(f.ChartLook().title, QStringLiteral("2012年度 分野別貸出状況"));
  f.SpeedButton1()->click();
  QCOMPARE(f.ChartLook().title, QStringLiteral("2004年度 分野別貸出状況"));
  QCOMPARE(f.counts().loans, int64_t{1});
  QCOMPARE(f.ChartLook().points[9].value, 1.0);

  const fs::path pdf = w.PrintToFile("bunya.pdf");
  d.AnswerPrintSetup(true);
  f.BitBtn2Click();
  const QString text = kv::test::PdfText(pdf);
  for (const char* want : {"2004年度 分野別貸出状況", "分野別貸出割合(1冊中）", "文学"}) {
    QVERIFY2(Has(text, QString::fromUtf8(want)), want);
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::LoansByClassOfBookWithoutLoans() {
  ReportWorld w;
  ScriptedDialogs d;
  kv::desk::TTotalBunyaForm f(w.folder(), kToday);
  QCOMPARE(f.UpDown1()->minimum(), 2012);
  QCOMPARE(f.UpDown1()->maximum(), 2012);
  QCOMPARE(f.ChartLook().foot, QStringLiteral("分野別貸出割合(0冊中）"));
  QVERIFY(d.Messages().isEmpty());
}

void StatisticsTest::ClassGridAndExport() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  kv::forms::TWaitForm wait;
  kv::forms::WaitForm = &wait;
  kv::desk::TClassForm f(w.folder(), kToday);
  kv::forms::WaitForm = nullptr;
  QVERIFY(!wait.isVisible());
  QCOMPARE(f.Label1()->text(), QStringLiteral("2012年度"));
  QTableWidget* g = f.StringGrid1();
  QCOMPARE(g->columnCount(), 14);
  QCOMPARE(g->rowCount(), 6 + 2);
  // Rows in the order of the keys: 11, then 10 (key 20), 21, 71, 72, 73; then 月計.
  QStringList names;
  for (int r = 1; r < g->rowCount(); ++r) names << kv::desk::StatCell(g, r, 0);
  QCOMPARE(names, (QStringList{"1年1組", "1年10組", "2年1組", "職員", "OB", "その他", "月計"}));
  QCOMPARE(Row0(g, 0).mid(1),
           (QStringList{"4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月", "1月",
                        "2月", "3月", "年間"}));
  // 1年1組: two in April, one on 31 March (column 12); the loan of 2012/03/31 is not counted.
  QCOMPARE(Row0(g, 1), (QStringList{"1年1組", "2", "0", "0", "0", "0", "0", "0", "0", "0", "0",
                                    "0", "1", "3"}));
  QCOMPARE(kv::desk::StatCell(g, 2, 3), QStringLiteral("1"));   // 10 in June
  QCOMPARE(kv::desk::StatCell(g, 3, 10), QStringLiteral("1"));  // 21 in January
  QCOMPARE(kv::desk::StatCell(g, 4, 4), QStringLiteral("2"));   // staff in July
  QCOMPARE(Row0(g, 7), (QStringList{"月計", "2", "0", "1", "2", "0", "0", "0", "0", "0", "1", "0",
                                    "1", "7"}));
  // 99, blank and 74 have no row: said beside the grid, not lost.
  QCOMPARE(f.loans(), int64_t{10});
  QCOMPARE(f.outside_rows(), int64_t{3});
  QVERIFY(!f.Label2()->isHidden());
  QVERIFY(f.Label2()->text().contains(QStringLiteral("3冊")));
  f.resize(960, 420);
  Shot(&f, QStringLiteral("class"));

  const fs::path csv = w.root() / "class.csv";
  d.AnswerSaveFile(QString::fromStdString(csv.string()));
  f.Button1Click();
  const QStringList lines = CsvLines(csv);
  QCOMPARE(lines.size(), 1 + 8);
  QCOMPARE(lines[0], QStringLiteral("2012年度クラス別貸出統計"));
  QCOMPARE(lines[1], QStringLiteral(",4月,5月,6月,7月,8月,9月,10月,11月,12月,1月,2月,3月,年間"));
  QCOMPARE(lines[8], QStringLiteral("月計,2,0,1,2,0,0,0,0,0,1,0,1,7"));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::GraphWindow() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  kv::desk::TClassForm cls(w.folder(), kToday);
  // Names changed in the settings after the count do not reach the chart window.
  w.Setting(keys::kSecShozokuMei, "12", "1年2組");
  kv::desk::TGraphForm f(cls);
  const auto& line = f.ChartLook();
  QCOMPARE(line.kind, kv::report::ChartLook::Kind::kLine);
  QCOMPARE(line.title, QStringLiteral("全貸出冊数年間推移（職員・OB・その他含む）"));
  QCOMPARE(line.foot, QStringLiteral("2012年度　試験小学校図書館"));
  QCOMPARE(static_cast<int>(line.points.size()), 12);
  QCOMPARE(line.points[0].label, QStringLiteral("4月"));
  QCOMPARE(line.points[0].value, 2.0);
  QCOMPARE(line.points[3].value, 2.0);
  QCOMPARE(line.x_title, QStringLiteral("貸出月"));
  f.resize(1000, 640);
  Shot(&f, QStringLiteral("graph_line"));

  // "１月": the grid's heading in the title; pupils' classes only, in row order.
  f.Button("Button8")->click();
  QCOMPARE(f.SelectedColumn(), 10);
  const auto& bars = f.ChartLook();
  QCOMPARE(bars.kind, kv::report::ChartLook::Kind::kBar);
  QCOMPARE(bars.title, QStringLiteral("1月　所属別貸出冊数"));
  QCOMPARE(bars.x_title, QStringLiteral("所属"));
  QCOMPARE(bars.x_label_angle, 270);
  QStringList labels;
  for (const auto& p : bars.points) labels << p.label;
  QCOMPARE(labels, (QStringList{"1年1組", "1年10組", "2年1組"}));
  QCOMPARE(bars.points[2].value, 1.0);
  f.Button("Button10")->click();
  QCOMPARE(f.ChartLook().title, QStringLiteral("年間　所属別貸出冊数"));
  QCOMPARE(f.ChartLook().points[0].value, 3.0);
  Shot(&f, QStringLiteral("graph_bars"));

  const fs::path pdf = w.PrintToFile("graph_bars.pdf");
  d.AnswerPrintSetup(true);
  f.BitBtn2Click();
  QString text = kv::test::PdfText(pdf);
  for (const char* want : {"年間　所属別貸出冊数", "1年10組", "2年1組", "貸出冊数", "所属",
                           "2012年度　試験小学校図書館"}) {
    QVERIFY2(Has(text, QString::fromUtf8(want)), want);
  }
  f.Button("Button14")->click();
  const fs::path pdf2 = w.PrintToFile("graph_line.pdf");
  d.AnswerPrintSetup(true);
  f.BitBtn2Click();
  text = kv::test::PdfText(pdf2);
  for (const char* want : {"全貸出冊数年間推移（職員・OB・その他含む）", "貸出月", "3月"}) {
    QVERIFY2(Has(text, QString::fromUtf8(want)), want);
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::ClassProgressWindowClosesOnError() {
  ReportWorld w;
  fs::remove(w.table(kv::tables::kKashidashi));
  ScriptedDialogs d;
  kv::forms::TWaitForm wait;
  kv::forms::WaitForm = &wait;
  kv::desk::TClassForm f(w.folder(), kToday);
  kv::forms::WaitForm = nullptr;
  QVERIFY(!wait.isVisible());
  QCOMPARE(d.Messages().size(), 1);
  QVERIFY(d.Messages()[0].startsWith(QStringLiteral("クラス別の貸出数を集計できませんでした。")));
  // Nothing that could pass for a count, and nothing to take out of the window.
  QCOMPARE(kv::desk::StatCell(f.StringGrid1(), f.StringGrid1()->rowCount() - 1, 13), QString());
  QVERIFY(!f.Button1()->isEnabled());
  QVERIFY(!f.Button2()->isEnabled());
}

void StatisticsTest::FailedCountLeavesNothingToTakeOut() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  const fs::path books = w.table(kv::tables::kZosho);
  const fs::path loans = w.table(kv::tables::kKashidashi);
  const fs::path aside = w.root() / "aside.dbf";
  {
    fs::rename(books, aside);
    kv::desk::TZoshoBunruiForm f(w.folder(), kToday);
    f.show();
    QVERIFY(!f.Button1()->isEnabled());
    QVERIFY(!f.BitBtn2()->isEnabled());
    QCOMPARE(Row0(f.StringGrid1(), 1).mid(1), QStringList(12, QString()));
    QVERIFY(f.Chart1()->chart()->series().isEmpty());
    QCOMPARE(d.Messages().size(), 1);
    fs::rename(aside, books);
  }
  fs::rename(loans, aside);
  {
    kv::desk::TTotalBunyaForm f(w.folder(), kToday);
    QVERIFY(!f.BitBtn2()->isEnabled());
    QVERIFY(f.Chart1()->chart()->series().isEmpty());
    // The table back, a recount gives the chart and its print again.
    fs::rename(aside, loans);
    f.SpeedButton1Click();
    QVERIFY(f.BitBtn2()->isEnabled());
    QVERIFY(!f.Chart1()->chart()->series().isEmpty());
    fs::rename(loans, aside);
  }
  {
    kv::desk::TKOJINForm f(w.folder());
    QVERIFY(!f.BitBtn2()->isEnabled());
  }
  {
    kv::desk::TTotalBooksForm f(w.folder());
    QVERIFY(!f.BitBtn2()->isEnabled());
  }
  fs::rename(aside, loans);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::PrintOfAnEmptyListKeepsTheWindow() {
  ReportWorld w;
  Fixture(w);
  ReportWorld staff_only;
  staff_only.Readers({Reader(800004, 71, "鈴木先生")});
  staff_only.Loans({LoanOf({2012, 7, 1}, 800004, 1)});
  ReportWorld no_loans;
  const QString nothing = QStringLiteral("印刷するデータがありません");
  struct Case {
    const char* name;
    const ReportWorld* world;
    std::function<void(kv::desk::TKOJINForm&)> set;
  } readers[] = {
      {"no loans", &no_loans, [](auto&) {}},
      {"every reader under the minimum", &w,
       [](auto& f) {
         f.CheckBox1()->setChecked(true);
         f.Edit1()->setValue(100);
       }},
      {"pupils only, none lent", &staff_only, [](auto& f) { f.CheckBox2()->setChecked(true); }},
  };
  for (const Case& c : readers) {
    ScriptedDialogs d;
    kv::desk::TKOJINForm f(c.world->folder());
    c.set(f);
    f.BitBtn2Click();
    QVERIFY2(d.Messages() == QStringList{nothing}, c.name);
    QVERIFY2(f.result() == 0, c.name);  // still open: not accepted
    QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
  }
  for (const auto& [name, world, minimum] :
       {std::tuple{"no loans", &no_loans, 1}, std::tuple{"every title under the minimum", &w, 250}}) {
    ScriptedDialogs d;
    kv::desk::TTotalBooksForm f(world->folder());
    f.Edit1()->setValue(minimum);
    f.BitBtn2Click();
    QVERIFY2(d.Messages() == QStringList{nothing}, name);
    QVERIFY2(f.result() == 0, name);
    QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
  }
  {
    ScriptedDialogs d;
    kv::desk::TKOJINForm f(no_loans.folder());
    f.resize(600, 400);
    f.BitBtn2Click();
    Shot(&f, QStringLiteral("kojin_empty"));
  }
}

void StatisticsTest::PerReaderListAndPrint() {
  ReportWorld w;
  Fixture(w);
  for (int i = 0; i < 3; ++i) w.Loans({LoanOf({2012, 10, 1}, 800004, 2)});  // staff: 5 loans
  ScriptedDialogs d;
  {
    kv::desk::TKOJINForm f(w.folder());
    QCOMPARE(f.Edit1()->minimum(), 1);
    QCOMPARE(f.Edit1()->maximum(), 100);
    auto& ds = f.Readers();
    QCOMPARE(ds.RecordCount(), 7);
    ds.First();
    QCOMPARE(ds.FieldByName("利用者番号").AsInteger(), int64_t{800004});
    QCOMPARE(ds.FieldByName("COUNT___").AsInteger(), int64_t{5});
    f.CheckBox1()->setChecked(true);
    f.Edit1()->setValue(4);
    QCOMPARE(ds.RecordCount(), 2);  // 800004 (5), 800001 (4)
    f.resize(620, 400);
    Shot(&f, QStringLiteral("kojin"));

    f.CheckBox2()->setChecked(true);
    const fs::path pdf = w.PrintToFile("kojin.pdf");
    d.AnswerPrintSetup(true);
    auto printed = PrintFromPreview();
    f.BitBtn2Click();
    QVERIFY(*printed);
    QCOMPARE(f.result(), int(QDialog::Accepted));  // the window ends after the print
    const QString text = kv::test::PdfText(pdf);
    QVERIFY(Has(text, QStringLiteral("個人別貸出総計一覧")));
    QVERIFY(Has(text, QStringLiteral("氏　名")));
    QVERIFY(Has(text, QStringLiteral("山田　一郎")));
    QVERIFY(Has(text, QStringLiteral("1年1組")));
    QVERIFY(!Has(text, QStringLiteral("鈴木先生")));  // staff: not a pupil
    QVERIFY(!Has(text, QStringLiteral("田中　次郎")));  // 1 loan, under the minimum
  }
  {
    // A new window starts from its controls: every reader again.
    kv::desk::TKOJINForm f(w.folder());
    QCOMPARE(f.Readers().RecordCount(), 7);
  }
  // Without the choices every reader prints, one without a class with an empty name.
  {
    kv::desk::TKOJINForm f(w.folder());
    kv::desk::TReportKojin rep(&f.Readers(), {});
    kv::report::Document doc;
    QVERIFY(rep.QuickRep1().Generate(&doc).ok());
    QCOMPARE(doc.pages.size(), size_t{1});
    QVERIFY(doc.landscape);
    QStringList classes = TextsOf(doc.pages[0], "QRDBText1");
    QCOMPARE(classes.size(), 7);
    QVERIFY(classes.contains(QStringLiteral("職員")));
    QVERIFY(classes.contains(QString()));  // 99, 74 and a blank class have no name
    // Each heading stays clear of its column's frame: half a millimetre on either side.
    for (int col = 0; col < 3; ++col) {
      const auto frame = doc.pages[0].ItemsNamed("QRShapeHead" + std::to_string(col));
      QCOMPARE(frame.size(), size_t{1});
      for (int i = 0; i < 4; ++i) {
        const auto heading =
            doc.pages[0].ItemsNamed("QRLabelHead" + std::to_string(col) + "_" + std::to_string(i));
        QCOMPARE(heading.size(), size_t{1});
        const auto [left, right] = PrintedExtent(*heading[0]);
        QVERIFY2(left >= frame[0]->rect.left() + 0.5 && right <= frame[0]->rect.right() - 0.5,
                 qPrintable(heading[0]->text));
      }
    }
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::PerTitleListAndPrint() {
  ReportWorld w;
  Fixture(w);
  ScriptedDialogs d;
  kv::desk::TTotalBooksForm f(w.folder());
  QCOMPARE(f.Edit1()->minimum(), 1);
  QCOMPARE(f.Edit1()->maximum(), 250);
  auto& ds = f.Titles();
  QCOMPARE(ds.RecordCount(), 4);
  ds.First();
  QCOMPARE(ds.FieldByName("登録番号").AsInteger(), int64_t{1});
  QCOMPARE(ds.FieldByName("冊数").AsInteger(), int64_t{4});
  f.Edit1()->setValue(4);
  QCOMPARE(ds.RecordCount(), 2);  // books 1 and 3, four loans each
  f.Edit1()->setValue(1);
  f.resize(820, 400);
  Shot(&f, QStringLiteral("total_books"));

  QString author = QStringLiteral("夏目 漱石 全集");
  kv::desk::TRepTotalBooksForm::QRDBText4Print(author);
  QCOMPARE(author, QStringLiteral("夏目　漱石 全集"));

  f.Edit1()->setValue(3);
  const fs::path pdf = w.PrintToFile("total_books.pdf");
  d.AnswerPrintSetup(true);
  auto printed = PrintFromPreview();
  f.BitBtn2Click();
  QVERIFY(*printed);
  const QString text = kv::test::PdfText(pdf);
  for (const char* want : {"書名別貸出回数一覧", "書　　　名", "貸出回数", "本1", "夏目　漱石 全集", "本3"}) {
    QVERIFY2(Has(text, QString::fromUtf8(want)), want);
  }
  QVERIFY(text.contains(QStringLiteral("本2")));   // lent three times
  QVERIFY(!text.contains(QStringLiteral("本4")));  // lent once, under the minimum
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void StatisticsTest::DamagedTablesAreToldInTheWindow_data() {
  QTest::addColumn<QString>("table");
  QTest::addColumn<bool>("cut_short");  // else its index is of an older state
  QTest::addColumn<QString>("told");
  QTest::addColumn<QStringList>("telling");  // the windows that count from it
  QTest::newRow("loans cut short")
      << "貸出返却" << true << "表「貸出返却.dbf」は途中で切れています"
      << QStringList{"分野別", "クラス別", "グラフ", "個人別", "書名別"};
  QTest::newRow("readers cut short") << "利用者" << true << "表「利用者.dbf」は途中で切れています"
                                     << QStringList{"クラス別", "グラフ", "個人別"};
  QTest::newRow("catalogue with an older index")
      << "図書" << false << "表「図書.dbf」の索引ファイルは表より古い状態のものです"
      << QStringList{"蔵書", "分野別", "書名別"};
}

// A window counting from a table the engine finds cut short or with an index of an older
// state says so above its figures, in the words the desk's start-up uses; the others say
// nothing. Mended, a recount says nothing either.
void StatisticsTest::DamagedTablesAreToldInTheWindow() {
  QFETCH(QString, table);
  QFETCH(bool, cut_short);
  QFETCH(QString, told);
  QFETCH(QStringList, telling);
  ReportWorld w;
  Fixture(w);
  const fs::path file = w.table(table.toStdString().c_str());
  std::string sound;
  bool exists = false;
  QVERIFY(kv::config::ReadFileBytes(file, &sound, &exists).ok());
  if (cut_short) {
    CutShort(file);
  } else {
    const fs::path index = fs::path(file).replace_extension(".MDX");
    std::string older;
    QVERIFY(kv::config::ReadFileBytes(index, &older, &exists).ok() && exists);
    w.Books({BookOf(9, "913", {2012, 5, 1})});
    QVERIFY(kv::config::WriteFileAtomically(index, older).ok());
  }
  ScriptedDialogs d;

  std::map<QString, QString> notices;
  {
    kv::desk::TZoshoBunruiForm f(w.folder(), kToday);
    f.Tokei();
    notices["蔵書"] = Notice(&f);
  }
  kv::desk::TTotalBunyaForm bunya(w.folder(), kToday);
  notices["分野別"] = Notice(&bunya);
  {
    kv::desk::TClassForm f(w.folder(), kToday);
    notices["クラス別"] = Notice(&f);
    kv::desk::TGraphForm graph(f);
    notices["グラフ"] = Notice(&graph);
    if (cut_short && table == QStringLiteral("貸出返却")) {
      f.resize(1000, 520);
      Shot(&f, QStringLiteral("stats-cut-short"));
    }
  }
  {
    kv::desk::TKOJINForm f(w.folder());
    notices["個人別"] = Notice(&f);
  }
  {
    kv::desk::TTotalBooksForm f(w.folder());
    notices["書名別"] = Notice(&f);
  }
  for (const auto& [window, notice] : notices) {
    if (!telling.contains(window)) {
      QVERIFY2(notice.isEmpty(), qPrintable(window + ": " + notice));
      continue;
    }
    QVERIFY2(notice.contains(told) && notice.contains(QStringLiteral("KVMaint")),
             qPrintable(window + ": " + notice));
  }

  // Mended (the table as it was, or its index made anew), a recount says nothing.
  if (cut_short) {
    QVERIFY(kv::config::WriteFileAtomically(file, sound).ok());
  } else {
    std::unique_ptr<kv::dbase::Table> t;
    kv::dbase::OpenOptions o;
    o.mode = kv::dbase::OpenMode::kExclusive;
    QVERIFY(kv::dbase::Table::Open(file, o, &t).ok());
    QVERIFY(t->RebuildIndex().ok());
  }
  bunya.SpeedButton1Click();
  QCOMPARE(Notice(&bunya), QString());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

QTEST_MAIN(StatisticsTest)
#include "statistics_test.moc"
