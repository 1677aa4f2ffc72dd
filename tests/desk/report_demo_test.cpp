// The overdue reminders and the overdue list printed from a demo data folder made by
// kv-demodata, through the real selection and the real preview window.
//
// With KV_REPORT_OUT set to a folder, the PDFs and pictures of the preview are kept there
// (run under Xvfb with QT_QPA_PLATFORM=xcb to see the window as a librarian would; the
// whole screen is then photographed as well).
#include <QProcess>
#include <QtTest>
#include <set>

#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>

#include "desk/Class.h"
#include "desk/Graph.h"
#include "desk/TokusokuRep.h"
#include "report_test_support.h"

using namespace kv::reporttest;

namespace {

// Open loans due before today whose reader exists: what both prints must hold.
int OverdueCount(const fs::path& folder) {
  std::unique_ptr<kv::dbase::Table> readers, loans;
  if (!kv::dbase::Table::Open(folder / "利用者.dbf", {}, &readers).ok() ||
      !kv::dbase::Table::Open(folder / "貸出返却.dbf", {}, &loans).ok()) {
    return -1;
  }
  std::set<int64_t> known;
  const int reader_no = readers->FieldIndex("利用者番号");
  for (uint32_t r = 1; r <= readers->RecordCount(); ++r) {
    kv::dbase::Record rec;
    if (readers->Read(r, &rec).ok() && !rec.deleted()) {
      known.insert(static_cast<int64_t>(rec.Get(reader_no).AsDouble()));
    }
  }
  const kv::Date today = kv::Date::Today();
  const int done = loans->FieldIndex("返却済"), due = loans->FieldIndex("返却予定日"),
            who = loans->FieldIndex("利用者番号");
  int n = 0;
  for (uint32_t r = 1; r <= loans->RecordCount(); ++r) {
    kv::dbase::Record rec;
    if (!loans->Read(r, &rec).ok() || rec.deleted()) continue;
    const kv::Value returned = rec.Get(done);
    if (returned.kind() == kv::Value::Kind::kLogical && returned.logical()) continue;
    const kv::Value d = rec.Get(due);
    if (d.kind() != kv::Value::Kind::kDate || !(d.date() < today)) continue;
    if (known.count(static_cast<int64_t>(rec.Get(who).AsDouble())) == 0) continue;
    ++n;
  }
  return n;
}

}  // namespace

class ReportDemoTest : public QObject {
  Q_OBJECT

 private slots:
  void OverduePrintsFromTheDemoFolder();
  void ClassGraphOfSixtyClasses();
};

void ReportDemoTest::OverduePrintsFromTheDemoFolder() {
  const fs::path tool = kv::test::BinDir() / "kv-demodata";
  if (!fs::exists(tool)) QSKIP("kv-demodata is not built");
  kv::desktest::DeskWorld world;
  const fs::path demo = world.root() / "demo";
  QProcess p;
  p.start(QString::fromStdString(tool.string()),
          {QString::fromStdString(demo.string()), QStringLiteral("--seed"), QStringLiteral("7")});
  QVERIFY(p.waitForFinished(120000));
  QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
  world.SetAlias(demo);
  const int overdue = OverdueCount(demo);
  QVERIFY2(overdue > 4, "the demo data should hold overdue loans for more than one page");

  QByteArray out_env = qgetenv("KV_REPORT_OUT");
  const fs::path out = out_env.isEmpty() ? world.root() : fs::path(out_env.toStdString());
  fs::create_directories(out);
  const bool on_screen = QGuiApplication::platformName() == QLatin1String("xcb");

  kv::core::TDataModule1 dm;
  QVERIFY(dm.Create(demo).ok());
  TestDialogs dialogs;
  struct Run {
    kv::desk::OverduePrint what;
    const char* pdf;
    const char* picture;
  };
  for (const Run& run :
       {Run{kv::desk::OverduePrint::kReminders, "demo-reminders.pdf", "preview-reminders"},
        Run{kv::desk::OverduePrint::kList, "demo-overdue-list.pdf", "preview-overdue-list"}}) {
    const fs::path pdf = out / run.pdf;
    fs::remove(pdf);
    kv::report::SetPrintToFile(QString::fromStdString(pdf.string()));
    auto ran = OnPreview([&](kv::report::PreviewWindow* w) {
      QTest::qWait(on_screen ? 500 : 50);  // let the window manager place and paint it
      QVERIFY(w->FitMode());
      w->grab().save(QString::fromStdString((out / (std::string(run.picture) + ".png")).string()));
      if (on_screen) {
        QProcess::execute(
            QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"),
             QString::fromStdString((out / (std::string(run.picture) + "-screen.png")).string())});
      }
      w->PrintClick();
      QVERIFY(w->outcome().sent);
    });
    kv::desk::PrintOverdue(dm, nullptr, run.what);
    QVERIFY(*ran);
    QVERIFY(fs::exists(pdf));
    const QString text = kv::test::PdfText(pdf);
    if (run.what == kv::desk::OverduePrint::kReminders) {
      QCOMPARE(text.count(QStringLiteral("延滞者督促状")), overdue);
      QCOMPARE(static_cast<int>(kv::test::PdfPageSizes(pdf).size()), (overdue + 3) / 4);
    } else {
      QVERIFY(text.contains(QStringLiteral("延滞者一覧")));
      QVERIFY(text.contains(QStringLiteral("page 1")));
    }
  }
  kv::report::SetPrintToFile(QString());
  QVERIFY2(dialogs.boxes.empty(), qPrintable(dialogs.Texts().join('\n')));
}

// The class chart of a school of six grades of ten classes: the window fits the screen the
// schools have, and the year's bars printed on A4, through the print dialog's PDF choice
// on a PC without a printer, carry every class name.
void ReportDemoTest::ClassGraphOfSixtyClasses() {
  const fs::path tool = kv::test::BinDir() / "kv-demodata";
  if (!fs::exists(tool)) QSKIP("kv-demodata is not built");
  kv::desktest::DeskWorld world;
  const fs::path demo = world.root() / "sixty";
  QProcess p;
  p.start(QString::fromStdString(tool.string()),
          {QString::fromStdString(demo.string()), "--books", "3000", "--readers", "3000",
           "--loans", "30000", "--seed", "2024", "--today", "2024/11/15"});
  QVERIFY(p.waitForFinished(120000));
  QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
  world.SetAlias(demo);

  kv::desk::TClassForm classes(demo, kv::Date{2024, 11, 15});
  QStringList names;
  for (const auto& row : classes.rows()) {
    if (row.code < 71) names << row.name;
  }
  QCOMPARE(names.size(), 60);

  kv::desk::TGraphForm graph(classes);
  graph.Button("Button10")->click();  // 年間総計: a bar for each class
  QCOMPARE(static_cast<int>(graph.ChartLook().points.size()), 60);
  // Within a 1280x1024 screen, its frame included.
  QVERIFY2(graph.minimumSizeHint().width() <= 1240, qPrintable(QString::number(graph.minimumSizeHint().width())));
  graph.show();
  QVERIFY(QTest::qWaitForWindowExposed(&graph));
  QVERIFY(graph.width() <= 1240 && graph.height() <= 960);
  for (const char* name : {"Button13", "Button14", "BitBtn2", "BitBtn1"}) {
    const QPushButton* b = graph.Button(name);
    QVERIFY2(graph.rect().contains(QRect(b->mapTo(&graph, QPoint(0, 0)), b->size())), name);
  }
  QByteArray out_env = qgetenv("KV_REPORT_OUT");
  const fs::path out = out_env.isEmpty() ? world.root() : fs::path(out_env.toStdString());
  fs::create_directories(out);
  graph.grab().save(QString::fromStdString((out / "graph-sixty.png").string()));

  if (!QPrinterInfo::availablePrinters().isEmpty()) QSKIP("this PC has a printer");
  // The real print dialog: it offers its PDF file, which is chosen.
  const fs::path pdf = out / "graph-sixty.pdf";
  fs::remove(pdf);
  bool offered = false;
  QTimer::singleShot(0, this, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
      if (box->objectName() == QLatin1String("printers")) {
        offered = box->currentText().contains(QStringLiteral("PDF"));
      }
    }
    if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"))) {
      file->setText(QString::fromStdString(pdf.string()));
    }
    dialog->accept();
  });
  graph.BitBtn2Click();
  QVERIFY(offered);
  QVERIFY(fs::exists(pdf));
  const QString text = kv::test::Squeeze(kv::test::PdfText(pdf));
  QStringList missing;
  for (const QString& name : names) {
    if (!text.contains(kv::test::Squeeze(name))) missing << name;
  }
  QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ')));
  QVERIFY(!text.contains(QStringLiteral("…")));
}

QTEST_MAIN(ReportDemoTest)
#include "report_demo_test.moc"
