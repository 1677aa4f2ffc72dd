// The desk program's start-up: the data folder check with its two folder dialogs, the forms
// it makes, and the one-copy-per-session lock, also against the real program.
#include <signal.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QtTest>
#include <string>
#include <vector>

#include "desk/InputDlg.h"
#include "desk/MainForm.h"
#include "desk/desk_startup.h"
#include "desk/single_instance.h"
#include "desk_helpers.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"
#include "shared/forms/Anime.h"
#include "shared/forms/Wait.h"
#include "shared/forms/messageF.h"
#include "shared/forms/setup.h"

using kv::desk::DeskStartup;
using kv::desktest::DeskWorld;
using kv::ui::ScriptedDialogs;
using Outcome = DeskStartup::Outcome;
namespace fs = std::filesystem;

// Registers Outcome with Qt's metatype system so that it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The first prompt is both the caption of the first folder dialog and a message shown before it;
// the data rows expect it in both lists.
const QString kFirstPrompt = QStringLiteral(
    "データがある場所が設定されていないので、設定してください。\n"
    "通常はキラベルをインストールしたフォルダの下にあるDATAフォルダです。");
const QString kSecondPrompt = QStringLiteral("データがある場所が違うので、設定してください");
const QString kWrongFolderMessage =
    QStringLiteral("データのある場所が違うようです。「キラベル」を終了します");
const QString kRunningMessage = QStringLiteral("キラベル(Kiravel)はすでに起動しています");

// Captions of the folder dialogs only, in the order they were shown, leaving messages out.
QStringList FolderPrompts(const ScriptedDialogs& d) {
  QStringList prompts;
  for (const auto& s : d.shown()) {
    if (s.kind == ScriptedDialogs::Kind::kSelectFolder) prompts << s.caption;
  }
  return prompts;
}

// Whether some process holds the lock on `file` (we could not take it).
bool LockHeldElsewhere(const fs::path& file) {
  // Kept local to this function; only the kHeldElsewhere result counts as held, so any other
  // result reads as free.
  kv::desk::InstanceLock probe;
  return probe.Acquire(file) == kv::desk::InstanceLock::Result::kHeldElsewhere;
}

// Starts the desk as the first copy on the folder `world`'s alias names: the menu comes up
// after one warning, which tells `what` and where to mend it.
void ExpectStartWarnsOnce(const DeskWorld& world, const QString& what) {
  // The startup lives only in the inner block, so its forms are gone before the recorded dialogs
  // are read.
  ScriptedDialogs d;
  {
    DeskStartup startup({world.lock_file()});
    QCOMPARE(startup.Run(), Outcome::kRunning);
    QVERIFY(startup.main_form()->isVisible());
  }
  // With the alias set to a complete folder, no folder dialog appears; the single dialog must be
  // the warning itself.
  QCOMPARE(d.shown().size(), size_t{1});
  const auto& told = d.shown().front();
  QCOMPARE(told.icon, kv::ui::Icon::kWarning);
  QCOMPARE(told.caption, QStringLiteral("キラベル（Kiravel）"));
  // The warning must name the fault and point to KVMaint's 「データの再構築」, and the failing text is
  // printed when it does not.
  QVERIFY2(told.text.contains(what) &&
               told.text.contains(QStringLiteral("KVMaint の「データの再構築」")),
           qPrintable(told.text));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void DataFolderCheck_data();
  void DataFolderCheck();
  void TablesAreCheckedInOrder_data();
  void TablesAreCheckedInOrder();
  void RunningCreatesTheFormsAndShowsTheMenu();
  void TablesCutShortOrWithAnOldIndexAreTold();
  void AMissingIndexIsTold();
  void SecondStartInOneSessionIsRefused();
  void RunningProgramBlocksAndKilledProgramDoesNot();
};

// Folder names in the rows: "data" (all four tables), "empty" (none), "partial" (all but
// 利用者.dbf); "" for a cancelled dialog.
void StartupTest::DataFolderCheck_data() {
  QTest::addColumn<QString>("alias");        // folder the alias points at; "-" none
  QTest::addColumn<QStringList>("answers");  // folder dialog answers, in order
  QTest::addColumn<Outcome>("outcome");
  QTest::addColumn<QString>("alias_after");  // "-" none
  QTest::addColumn<QStringList>("prompts");
  QTest::addColumn<QStringList>("messages");  // the first-run instruction comes as a message

  // No alias: the first prompt is shown as a message and then as the folder dialog's caption.
  // Cancelling ends with kCancelled and stores no alias.
  QTest::newRow("no alias, cancelled") << "-" << QStringList{""} << Outcome::kCancelled << "-"
                                       << QStringList{kFirstPrompt} << QStringList{kFirstPrompt};
  QTest::newRow("no alias, data folder chosen")
      << "-" << QStringList{"data"} << Outcome::kRunning << "data" << QStringList{kFirstPrompt}
      << QStringList{kFirstPrompt};
  QTest::newRow("no alias, wrong folder, then the right one")
      << "-" << QStringList{"empty", "data"} << Outcome::kRunning << "data"
      << QStringList{kFirstPrompt, kSecondPrompt} << QStringList{kFirstPrompt};
  // Each chosen folder is stored as the alias even when it fails the check. After "empty" and then
  // "partial", the start ends with kWrongFolder and the alias is left on "partial".
  QTest::newRow("no alias, wrong folder twice")
      << "-" << QStringList{"empty", "partial"} << Outcome::kWrongFolder << "partial"
      << QStringList{kFirstPrompt, kSecondPrompt}
      << QStringList{kFirstPrompt, kWrongFolderMessage};
  // Here the alias keeps "empty" from the first answer, because the cancelled second dialog stores
  // nothing.
  QTest::newRow("no alias, wrong folder, second dialog cancelled")
      << "-" << QStringList{"empty", ""} << Outcome::kCancelled << "empty"
      << QStringList{kFirstPrompt, kSecondPrompt} << QStringList{kFirstPrompt};
  QTest::newRow("alias fine: no dialog")
      << "data" << QStringList{} << Outcome::kRunning << "data" << QStringList{} << QStringList{};
  QTest::newRow("alias to a folder without one table, corrected")
      << "partial" << QStringList{"data"} << Outcome::kRunning << "data"
      << QStringList{kSecondPrompt} << QStringList{};
  QTest::newRow("alias to a folder without one table, not corrected")
      << "partial" << QStringList{"empty"} << Outcome::kWrongFolder << "empty"
      << QStringList{kSecondPrompt} << QStringList{kWrongFolderMessage};
  // A folder that no longer exists leads straight to the second prompt. Cancelling leaves the
  // stale alias in place and shows no message.
  QTest::newRow("alias to a folder that is gone")
      << "gone" << QStringList{""} << Outcome::kCancelled << "gone" << QStringList{kSecondPrompt}
      << QStringList{};
}

// Builds three folders under one root, points the alias as the row says and queues the folder
// answers in order. It then checks the outcome, the dialogs shown and the alias left behind.
void StartupTest::DataFolderCheck() {
  QFETCH(QString, alias);
  QFETCH(QStringList, answers);
  QFETCH(Outcome, outcome);
  QFETCH(QString, alias_after);
  QFETCH(QStringList, prompts);
  QFETCH(QStringList, messages);

  DeskWorld world;
  world.MakeDataFolder("data");
  world.MakeDataFolder("partial", "利用者.dbf");
  fs::create_directories(world.root() / "empty");
  auto folder = [&](const QString& name) { return world.root() / name.toStdString(); };
  if (alias != "-") world.SetAlias(folder(alias));

  ScriptedDialogs d;
  for (const QString& a : answers) {
    // An empty answer becomes a null QString, which the scripted dialog returns as a cancelled
    // folder choice.
    d.AnswerSelectFolder(a.isEmpty() ? QString() : QString::fromStdString(folder(a).string()));
  }

  {
    DeskStartup startup({world.lock_file()});
    QCOMPARE(startup.Run(), outcome);
    QCOMPARE(startup.main_form() != nullptr, outcome == Outcome::kRunning);
    // The data folder is only read when the start succeeded, because the other outcomes make no
    // main form.
    if (outcome == Outcome::kRunning) QCOMPARE(startup.data_folder(), folder(alias_after));
  }

  QCOMPARE(FolderPrompts(d), prompts);
  QCOMPARE(d.Messages(), messages);
  // The wrong-folder message must be a 確認 box with only an OK button and no icon.
  for (const auto& s : d.shown()) {
    if (s.text == kWrongFolderMessage) {
      QCOMPARE(s.caption, QStringLiteral("確認"));
      QCOMPARE(s.buttons, int(kv::ui::kOk));
      QCOMPARE(s.icon, kv::ui::Icon::kNone);
    }
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
  // A row's "-" means no alias, which the world reports as an empty path.
  QCOMPARE(world.AliasFolder(), alias_after == "-" ? fs::path() : folder(alias_after));
}

// Removes the listed tables from a complete folder and expects the first missing one in the
// checking order. The last row shows that 貸出予約.dbf is checked before 利用者.dbf.
void StartupTest::TablesAreCheckedInOrder_data() {
  QTest::addColumn<QStringList>("missing");
  QTest::addColumn<QString>("first");
  QTest::newRow("none") << QStringList{} << "";
  QTest::newRow("図書") << QStringList{"図書.dbf"} << "図書.dbf";
  QTest::newRow("貸出予約") << QStringList{"貸出予約.dbf"} << "貸出予約.dbf";
  QTest::newRow("貸出返却") << QStringList{"貸出返却.dbf"} << "貸出返却.dbf";
  QTest::newRow("利用者") << QStringList{"利用者.dbf"} << "利用者.dbf";
  QTest::newRow("two: the earlier in order")
      << QStringList{"利用者.dbf", "貸出予約.dbf"} << "貸出予約.dbf";
}

void StartupTest::TablesAreCheckedInOrder() {
  QFETCH(QStringList, missing);
  QFETCH(QString, first);
  DeskWorld world;
  const fs::path folder = world.MakeDataFolder("data");
  for (const QString& m : missing) fs::remove(folder / m.toStdString());
  const char* got = kv::desk::FirstMissingTable(folder);
  // FirstMissingTable returns null when all tables are present, and that compares as the empty
  // string.
  QCOMPARE(QString::fromUtf8(got ? got : ""), first);
}

// While the startup lives, the global form and data-module pointers are set and the menu is
// visible. Once it is destroyed, each global is null again.
void StartupTest::RunningCreatesTheFormsAndShowsTheMenu() {
  DeskWorld world;
  world.SetAlias(world.MakeDataFolder("data"));
  ScriptedDialogs d;
  {
    DeskStartup startup({world.lock_file()});
    QCOMPARE(startup.Run(), Outcome::kRunning);
    QVERIFY(startup.main_form()->isVisible());
    QCOMPARE(kv::desk::MainForm, startup.main_form());
    QVERIFY(kv::desk::DataModule1 != nullptr);
    QVERIFY(kv::forms::SetupForm != nullptr);
    QVERIFY(kv::forms::WaitForm != nullptr);
    QVERIFY(kv::forms::AnimeForm != nullptr);
    QVERIFY(kv::forms::MessageForm != nullptr);
    QVERIFY(kv::desk::F_InputDlg != nullptr);
    QVERIFY(!kv::forms::SetupForm->isVisible());
    QCOMPARE(kv::ui::ApplicationTitle(), QStringLiteral("キラベル（Kiravel）"));
    // No display name: the window system would add it to every caption a second time.
    QCOMPARE(QApplication::applicationDisplayName(), QApplication::applicationName());
    QCOMPARE(startup.main_form()->Label1()->text(), QStringLiteral("試験小学校図書館業務メニュー"));
  }
  // Nothing reaches a freed form through its global.
  QVERIFY(kv::desk::MainForm == nullptr);
  QVERIFY(kv::forms::SetupForm == nullptr);
  QVERIFY(kv::desk::DataModule1 == nullptr);
  QVERIFY(kv::desk::F_InputDlg == nullptr);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// The desk starts on a folder whose 図書 is cut short: the librarian is told what the header
// promises and what the file holds, and the menu comes up all the same.
void StartupTest::TablesCutShortOrWithAnOldIndexAreTold() {
  DeskWorld world;
  const fs::path folder = world.MakeDataFolder("data");
  world.SetAlias(folder);
  const fs::path books = folder / "図書.dbf";
  QFile file(QString::fromStdString(books.string()));
  QVERIFY(file.open(QIODevice::ReadWrite));
  // In a dBASE header, bytes 4 to 7 hold the record count as a little-endian 32-bit number.
  QVERIFY(file.seek(4));
  QByteArray count = file.read(4);
  // The top byte is widened to uint32_t before shifting by 24, so a high bit cannot land in the
  // sign bit of an int.
  const uint32_t was = static_cast<uint8_t>(count[0]) | static_cast<uint8_t>(count[1]) << 8 |
                       static_cast<uint8_t>(count[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(count[3])) << 24;
  // The header now promises two more records than the file holds. With 5 records, for example, the
  // warning must say 7 in the header and 5 in the file.
  const uint32_t now = was + 2;
  for (int i = 0; i < 4; ++i) count[i] = static_cast<char>((now >> (8 * i)) & 0xFF);
  QVERIFY(file.seek(4));
  QCOMPARE(file.write(count), qint64{4});
  file.close();
  ExpectStartWarnsOnce(world, QStringLiteral("表「図書.dbf」は途中で切れています（見出しでは%1件"
                                             "ですが、ファイルにあるのは%2件です）")
                                  .arg(now)
                                  .arg(was));
}

// 図書.MDX is gone while the header of 図書.dbf says it has one: told at the start, as an
// index of an older state is, and the menu comes up all the same.
void StartupTest::AMissingIndexIsTold() {
  DeskWorld world;
  const fs::path folder = world.MakeDataFolder("data");
  world.SetAlias(folder);
  // Checking the removal makes sure the index existed, so the warning cannot come from a folder
  // that never had one.
  QVERIFY(fs::remove(folder / "図書.MDX"));
  ExpectStartWarnsOnce(world, QStringLiteral("表「図書.dbf」の索引ファイル「図書.MDX」が見つかりません"));
}

// A second start on the same lock is refused with one plain message and makes no form. Once the
// first copy is destroyed, a third start runs normally.
void StartupTest::SecondStartInOneSessionIsRefused() {
  DeskWorld world;
  world.SetAlias(world.MakeDataFolder("data"));
  ScriptedDialogs d;
  // Held through a unique_ptr so it can be destroyed partway through the test with reset.
  auto first = std::make_unique<DeskStartup>(DeskStartup::Options{world.lock_file()});
  QCOMPARE(first->Run(), Outcome::kRunning);
  {
    DeskStartup second({world.lock_file()});
    QCOMPARE(second.Run(), Outcome::kAlreadyRunning);
    QVERIFY(second.main_form() == nullptr);
  }
  QCOMPARE(d.Messages(), QStringList{kRunningMessage});
  QCOMPARE(d.shown().front().kind, ScriptedDialogs::Kind::kMessage);
  // The running copy is not touched.
  QVERIFY(first->main_form()->isVisible());
  first.reset();
  DeskStartup third({world.lock_file()});
  QCOMPARE(third.Run(), Outcome::kRunning);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Starts the real DeskApp offscreen on this world's config and runtime folders and waits until it
// holds the lock. It checks that an in-process start is refused, then kills the program and
// expects the next start to succeed.
void StartupTest::RunningProgramBlocksAndKilledProgramDoesNot() {
  DeskWorld world;
  world.SetAlias(world.MakeDataFolder("data"));

  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KIRAVEL_CONFIG_DIR", QString::fromStdString(world.config_dir().string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(world.runtime_dir().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  app.setProcessEnvironment(env);
  app.start(QString::fromStdString((kv::test::BinDir() / "DeskApp").string()), {});
  QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
  // Polls for up to 20 seconds; it only ends once the child holds the lock at world.lock_file().
  QTRY_VERIFY_WITH_TIMEOUT(LockHeldElsewhere(world.lock_file()), 20000);

  ScriptedDialogs d;
  {
    DeskStartup second({world.lock_file()});
    QCOMPARE(second.Run(), Outcome::kAlreadyRunning);
  }
  QCOMPARE(d.Messages(), QStringList{kRunningMessage});
  QCOMPARE(app.state(), QProcess::Running);

  // A copy that dies without cleaning up leaves no trace that blocks the next start.
  ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
  QVERIFY(app.waitForFinished(10000));
  // After SIGKILL the lock file is still there, so what blocks a start is the held lock and not
  // the file's existence.
  QVERIFY(fs::exists(world.lock_file()));
  // Forgets the earlier refusal so the check below sees only the dialogs of the next start.
  d.ClearShown();
  {
    DeskStartup next({world.lock_file()});
    QCOMPARE(next.Run(), Outcome::kRunning);
  }
  QVERIFY(d.Messages().isEmpty());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Creates the application object and runs the private slots in declaration order.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
