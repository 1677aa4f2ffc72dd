// The reader search program's start-up: the alias made when missing (or not), the search
// form as its one window, and closing that form ending the program.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "kiosk/kiosk_startup.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table.h"
#include "platform/ui/help.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/tables.h"
#include "shared/forms/Anime.h"
#include "shared/forms/BookResult.h"
#include "shared/forms/BookSearch.h"
#include "temp_dir.h"

using kv::kiosk::KioskStartup;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

const QString kPrompt = QStringLiteral("データがある場所が設定されていないので、設定してください");

// A configuration folder of the test's own and a data folder with an empty 図書 and
// 貸出返却.
class World {
 public:
  World() : old_(qgetenv("KIRAVEL_CONFIG_DIR")) {
    fs::create_directories(config());
    fs::create_directories(data());
    qputenv("KIRAVEL_CONFIG_DIR", QByteArray::fromStdString(config().string()));
    Check(kv::dbase::Table::Create(data() / "図書.dbf", kv::tables::ZoshoFields()));
    Check(kv::dbase::Table::Create(data() / "貸出返却.dbf", kv::tables::KashidashiFields()));
  }
  ~World() { qputenv("KIRAVEL_CONFIG_DIR", old_); }
  fs::path config() const { return dir_.path() / "config"; }
  fs::path data() const { return dir_.path() / "data"; }
  void SetAlias() { Check(kv::config::AliasStore().Add("Tosho", {"PATH=" + data().string()})); }
  std::vector<std::string> AliasLines() const {
    std::vector<std::string> lines;
    kv::config::AliasStore().Params("Tosho", &lines);
    return lines;
  }

 private:
  static void Check(const kv::Status& st) {
    if (!st.ok()) qFatal("fixture: %s", st.ToString().c_str());
  }
  kv::test::TempDir dir_;
  QByteArray old_;
};

// Runs the event loop until the application quits; false when it has not within `ms`.
bool QuitsWithin(int ms) {
  bool timed_out = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(ms);
  QCoreApplication::exec();
  return !timed_out;
}

}  // namespace

class KioskStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void WithTheAliasNoDialog();
  void MissingAliasIsMadeFromTheChosenFolder();
  void CancelledDialogStartsWithoutTheAlias();
  void ClosingTheSearchFormEndsTheProgram_data();
  void ClosingTheSearchFormEndsTheProgram();
  void TheProgramStartsAndRuns();
};

void KioskStartupTest::WithTheAliasNoDialog() {
  World w;
  w.SetAlias();
  ScriptedDialogs d;
  KioskStartup startup;
  startup.Run();
  QVERIFY(d.shown().empty());
  QCOMPARE(kv::ui::ApplicationTitle(), QString("図書館資料検索"));
  // No display name: the window system would add it to every caption a second time.
  QCOMPARE(QApplication::applicationDisplayName(), QApplication::applicationName());
  QVERIFY(startup.search_form() != nullptr);
  QCOMPARE(kv::forms::BookSearchForm, startup.search_form());
  QVERIFY(kv::forms::AnimeForm != nullptr);
  QVERIFY(!kv::forms::AnimeForm->isVisible());
  QVERIFY(startup.search_form()->isVisible());
  const QWidgetList windows = QApplication::topLevelWidgets();
  QCOMPARE(std::count_if(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }),
           1);
  // The Japanese short date format, whatever the system's language.
  QCOMPARE(kv::forms::TBookResultForm::ShortDateFormat(), QStringLiteral("yyyy/MM/dd"));
  kv::forms::TBookResultForm::SetShortDateFormat("yyyy/MM/dd");
}

void KioskStartupTest::MissingAliasIsMadeFromTheChosenFolder() {
  World w;
  ScriptedDialogs d;
  d.AnswerSelectFolder(QString::fromStdString(w.data().string()));
  {
    KioskStartup startup;
    startup.Run();
    // The instruction in a message first (a title bar cuts it short), then the dialog.
    QCOMPARE(d.shown().size(), size_t{2});
    QCOMPARE(d.shown()[0].text, kPrompt);
    QCOMPARE(d.shown()[1].caption, kPrompt);
    QVERIFY(startup.search_form()->isVisible());
  }
  // Kept for every program on the PC, with the dBASE driver.
  QCOMPARE(w.AliasLines(),
           (std::vector<std::string>{"PATH=" + w.data().string(), "DEFAULT DRIVER=DBASE"}));
  // The next start asks nothing.
  d.ClearShown();
  KioskStartup again;
  again.Run();
  QVERIFY(d.shown().empty());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KioskStartupTest::CancelledDialogStartsWithoutTheAlias() {
  World w;
  ScriptedDialogs d;
  d.AnswerSelectFolder(QString());
  KioskStartup startup;
  startup.Run();
  QVERIFY(startup.search_form()->isVisible());
  QVERIFY(w.AliasLines().empty());
  // A search then tells that the data cannot be found, and the program goes on.
  startup.search_form()->TitleEdit()->setText("ねこ");
  startup.search_form()->BitBtn2()->click();
  QCOMPARE(d.shown().size(), size_t{3});
  QCOMPARE(d.shown()[2].icon, kv::ui::Icon::kError);
  QVERIFY(startup.search_form()->isVisible());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void KioskStartupTest::ClosingTheSearchFormEndsTheProgram_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("close button") << "button";
  QTest::newRow("close box") << "box";
  QTest::newRow("close box, help viewer open") << "help";
}

void KioskStartupTest::ClosingTheSearchFormEndsTheProgram() {
  QFETCH(QString, how);
  World w;
  w.SetAlias();
  KioskStartup startup;
  startup.Run();
  kv::forms::TBookSearchForm* f = startup.search_form();
  if (how == "help") kv::ui::ShowHelp(kv::forms::TBookSearchForm::kHelpContext, f->windowTitle());
  QTimer::singleShot(0, f, [f, how] {
    if (how == "button") {
      f->BitBtn10()->click();
    } else {
      f->close();  // what the window's close box does
    }
  });
  QVERIFY(QuitsWithin(5000));
  if (kv::ui::HelpViewer() != nullptr) kv::ui::HelpViewer()->close();
}

void KioskStartupTest::TheProgramStartsAndRuns() {
  // The real program, on a folder: it comes up without asking and runs until stopped.
  World w;
  w.SetAlias();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KIRAVEL_CONFIG_DIR", QString::fromStdString(w.config().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString((kv::test::BinDir() / "KioskApp").string()), {});
  QVERIFY(p.waitForStarted(5000));
  QVERIFY(!p.waitForFinished(1500));  // still running: no dialog, no crash
  p.terminate();
  QVERIFY(p.waitForFinished(5000));
}

QTEST_MAIN(KioskStartupTest)
#include "startup_test.moc"
