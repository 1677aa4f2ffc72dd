// The main menu: which functions it offers, its caption, the takeover of the old settings
// file, the cataloguing program, the web link, the settings form and help.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include "desk/MainForm.h"
#include "desk/menu_functions.h"
#include "desk_helpers.h"
#include "platform/config/config_dir.h"
#include "platform/ui/help.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/setup.h"

using kv::desk::TMainForm;
using kv::desktest::AnswerNextModal;
using kv::desktest::AnswerPassword;
using kv::desktest::DeskWorld;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// The exact text the form must show when only the old settings file exists; it is compared whole,
// so any change to its wording or line break fails the takeover tests.
const QString kTakeoverQuestion = QStringLiteral(
    "以前のバージョンの設定ファイルがあります\nこのコンピュータの設定をすべてのコンピュータの"
    "設定として引き継ぎますか");

// Reads the file in binary mode so that the \r\n line ends survive the comparison; a missing file
// yields an empty string rather than an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Overwrites in binary mode. The temporary stream is flushed and closed at the end of the
// statement, so a read or process start right after it sees the full content.
void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

// Takes the addresses the main form opens instead of the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every address handed to the slot, in the order it came, so a test can check both count and
  // value.
  QList<QUrl> urls;
 public slots:
  // QDesktopServices calls this slot by the name given to setUrlHandler, so the name must stay
  // "open".
  void open(const QUrl& url) { urls << url; }
};

// The processes that are children of this one and have ended without being reaped.
QStringList ZombieChildren() {
  // Linux only: it scans /proc and matches each process whose parent id is this test's pid and
  // whose state starts with Z.
  QStringList zombies;
  const std::string self = std::to_string(getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries of /proc are processes; entries such as self or cpuinfo are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the listing and this open leaves state and ppid empty, so it
    // simply does not match.
    std::ifstream status(e.path() / "status");
    std::string line, state, ppid;
    while (std::getline(status, line)) {
      // The values keep the spaces and tabs that follow the key, which trim strips before
      // comparing. A status line "State:\tZ (zombie)" gives "Z (zombie)".
      if (line.rfind("State:", 0) == 0) state = line.substr(6);
      if (line.rfind("PPid:", 0) == 0) ppid = line.substr(5);
    }
    const auto trim = [](std::string t) {
      t.erase(0, t.find_first_not_of(" \t"));
      return t;
    };
    if (trim(ppid) == self && trim(state).rfind("Z", 0) == 0) {
      zombies << QString::fromStdString(name);
    }
  }
  return zombies;
}

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void MenuOffersOnlyWhatThisBuildHas();
  void CaptionAndTitle();
  void IniVersionUp_data();
  void IniVersionUp();
  void IniVersionUpAsksAgainAfterNo();
  void EntryApp();
  void WebLinkIsBehindThePassword();
  void LinkChangesColourUnderTheMouse();
  void SettingsFormAfterThePassword();
  void HelpShowsTheContents();
  void PrintChoice_data();
  void PrintChoice();
  void CloseEndsTheProgram();

 private:
  // Rebuilt in init and dropped in cleanup, so each test starts with a fresh world and data
  // folder.
  std::unique_ptr<DeskWorld> world_;
  fs::path folder_;
};

void MainFormTest::init() {
  world_ = std::make_unique<DeskWorld>();
  folder_ = world_->MakeDataFolder("data");
  // The settings tests expect Kiravel.ini inside this folder, so it must be the folder the form
  // resolves.
  world_->SetAlias(folder_);
}

void MainFormTest::cleanup() { world_.reset(); }

void MainFormTest::MenuOffersOnlyWhatThisBuildHas() {
  // Made before the form, so any dialog the constructor shows is scripted and recorded.
  ScriptedDialogs d;
  TMainForm form;
  std::set<QString> listed;
  for (const kv::desk::MenuFunction& f : kv::desk::kMenuFunctions) {
    QPushButton* b = form.Button(f.button);
    QVERIFY2(b != nullptr, f.button);
    // A false second from insert means the table names the same button twice.
    QVERIFY2(listed.insert(QString::fromLatin1(f.button)).second, f.button);
    QVERIFY2(b->isEnabled() == f.available, f.button);
    QVERIFY2(!b->text().isEmpty() && !b->toolTip().isEmpty(), f.button);
    // Qt counts toolTipDuration in milliseconds, so every tip stays up for seven seconds.
    QCOMPARE(b->toolTipDuration(), 7000);
  }
  // Every button of the menu is in the table, except the two that always work.
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    // BitBtn1 closes the program and BitBtn2 opens help; both are outside the function table and
    // must always be enabled.
    if (b->objectName() == "BitBtn1" || b->objectName() == "BitBtn2") {
      QVERIFY(b->isEnabled());
      continue;
    }
    QVERIFY2(listed.count(b->objectName()) == 1, qPrintable(b->objectName()));
  }
  // The table must list exactly 25 distinct buttons.
  QCOMPARE(listed.size(), size_t(25));
  QVERIFY(!kv::desk::MenuFunctionAvailable("Button2"));
}

void MainFormTest::CaptionAndTitle() {
  ScriptedDialogs d;
  TMainForm form;
  // The trailing space is part of the expected title.
  QCOMPARE(form.windowTitle(), QStringLiteral("キラベル（Kiravel）Version 3.6.1.0 "));
  QCOMPARE(form.Label1()->text(), QStringLiteral("試験小学校図書館業務メニュー"));
  QCOMPARE(form.Label3()->text(), QStringLiteral("キラベル(Kiravel)のホームページへ"));
  QVERIFY(d.shown().empty());
}

void MainFormTest::IniVersionUp_data() {
  QTest::addColumn<bool>("old_exists");
  QTest::addColumn<bool>("new_exists");
  QTest::addColumn<int>("answer");  // 0: no question expected
  QTest::addColumn<bool>("copied");

  // The question comes only when the old file exists and the new one does not; a yes copies the
  // old file byte for byte, while a no leaves no new file.
  QTest::newRow("old only, yes") << true << false << int(kv::ui::kYes) << true;
  QTest::newRow("old only, no") << true << false << int(kv::ui::kNo) << false;
  QTest::newRow("both: never asked") << true << true << 0 << false;
  QTest::newRow("neither: never asked") << false << false << 0 << false;
  QTest::newRow("new only: never asked") << false << true << 0 << false;
}

void MainFormTest::IniVersionUp() {
  QFETCH(bool, old_exists);
  QFETCH(bool, new_exists);
  QFETCH(int, answer);
  QFETCH(bool, copied);
  // The old file is looked for in the system's Windows folder, the new one in the data folder.
  const fs::path old_file = kv::config::WindowsDir() / "wimdow.ini";
  const fs::path new_file = folder_ / "Kiravel.ini";
  const std::string old_content = "[基本設定]\r\n学校名=旧設定の学校\r\n";
  if (old_exists) WriteFile(old_file, old_content);
  // Kept so the both-files row can prove the existing settings were left untouched.
  const std::string new_before = new_exists ? ReadFile(new_file) : std::string();
  if (!new_exists) fs::remove(new_file);

  ScriptedDialogs d;
  // Queued before construction because the takeover question is asked while the form is being
  // built.
  if (answer != 0) d.AnswerMessageBox(answer);
  TMainForm form;

  if (answer != 0) {
    QCOMPARE(d.Messages(), QStringList{kTakeoverQuestion});
    QCOMPARE(d.shown()[0].caption, QStringLiteral("設定ファイルのバージョンアップ"));
    QCOMPARE(d.shown()[0].buttons, int(kv::ui::kYes | kv::ui::kNo));
    QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kQuestion);
  } else {
    QVERIFY(d.shown().empty());
  }
  if (copied) {
    QCOMPARE(ReadFile(new_file), old_content);
  } else if (new_exists) {
    QCOMPARE(ReadFile(new_file), new_before);
  } else {
    QVERIFY(!fs::exists(new_file));
  }
  // A takeover copies the file and never moves or edits the old one.
  if (old_exists) QCOMPARE(ReadFile(old_file), old_content);
  // Nothing left over beside the settings file.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    // No second .ini and no hidden file may be left behind, such as a temporary copy from the
    // takeover.
    QVERIFY2(entry.path().extension() != ".ini" || entry.path() == new_file, entry.path().c_str());
    QVERIFY2(entry.path().filename().string()[0] != '.', entry.path().c_str());
  }
  // Problems lists scripted answers that went unused or dialogs that had no answer queued.
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void MainFormTest::IniVersionUpAsksAgainAfterNo() {
  const fs::path old_file = kv::config::WindowsDir() / "wimdow.ini";
  const fs::path new_file = folder_ / "Kiravel.ini";
  WriteFile(old_file, "[基本設定]\r\n学校名=旧設定の学校\r\n");
  fs::remove(new_file);
  ScriptedDialogs d;
  d.AnswerMessageBox(kv::ui::kNo);
  { TMainForm first_start; }
  // After a no, the next start must ask again, because nothing was written.
  QVERIFY(!fs::exists(new_file));
  d.AnswerMessageBox(kv::ui::kYes);
  {
    TMainForm second_start;
    QVERIFY(fs::exists(new_file));
  }
  { TMainForm third_start; }
  // Only two questions: by the third start the new file exists, so it is not asked.
  QCOMPARE(d.Messages(), (QStringList{kTakeoverQuestion, kTakeoverQuestion}));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void MainFormTest::EntryApp() {
  ScriptedDialogs d;
  TMainForm form;
  const fs::path programs = world_->root() / "programs";
  fs::create_directories(programs);
  // An empty folder, so the first accepted click finds no program to start.
  form.SetProgramFolder(QString::fromStdString(programs.string()));

  // A wrong password: the returned flag becomes true once the scripted password dialog has been
  // shown and answered.
  auto refused = AnswerPassword(QStringLiteral("x"));
  form.Button25Click();
  QVERIFY(*refused);
  QCOMPARE(d.Messages(), QStringList{QStringLiteral("パスワードが違います")});
  d.ClearShown();

  // Not there: told.
  auto answered = AnswerPassword(QString());
  form.Button25Click();
  QVERIFY(*answered);
  QCOMPARE(d.Messages(),
           QStringList{QStringLiteral("プログラムを起動できませんでした。\nキラベルと同じフォルダに"
                                      "EntryAppがあるか確かめてください")});
  QCOMPARE(d.shown()[0].kind, ScriptedDialogs::Kind::kMessage);
  d.ClearShown();

  // There: started without arguments, and the menu does not wait for it.
  const fs::path marker = world_->root() / "started";
  WriteFile(programs / kv::desk::kEntryAppName,
            "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
  // owner_all includes the execute bit the shell script needs.
  fs::permissions(programs / kv::desk::kEntryAppName, fs::perms::owner_all);
  answered = AnswerPassword(QString());
  form.Button25Click();
  QVERIFY(*answered);
  // Polled because the program runs apart from the menu and may finish after the click returns.
  QTRY_VERIFY(fs::exists(marker) && ReadFile(marker) == "0\n");
  QVERIFY(d.shown().empty());
  // Detached: once it has ended, nothing of it is left as a child of the desk (a zombie
  // until the desk exits).
  QTRY_VERIFY2(ZombieChildren().isEmpty(), qPrintable(ZombieChildren().join(' ')));
}

void MainFormTest::WebLinkIsBehindThePassword() {
  ScriptedDialogs d;
  UrlCatcher catcher;
  // Routes every https address the form opens to the catcher instead of a browser, until it is
  // unset below.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  TMainForm form;
  // nullopt stands for a cancelled password dialog, after which no address may be opened.
  auto cancelled = AnswerPassword(std::nullopt);
  QTest::mouseClick(form.Label3(), Qt::LeftButton);
  QVERIFY(*cancelled);
  QVERIFY(catcher.urls.isEmpty());

  auto answered = AnswerPassword(QString());
  QTest::mouseClick(form.Label3(), Qt::LeftButton);
  QVERIFY(*answered);
  QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QString::fromLatin1(kv::desk::kHomePageUrl))});
  QDesktopServices::unsetUrlHandler("https");
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void MainFormTest::LinkChangesColourUnderTheMouse() {
  ScriptedDialogs d;
  TMainForm form;
  QCOMPARE(form.LinkColor(), TMainForm::kLinkColor);
  // Position (6, 6) lies inside the label, so the move counts as hovering the link.
  QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), form.Label3()->mapToGlobal(QPointF(6, 6)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form.Label3(), &move);
  QCOMPARE(form.LinkColor(), TMainForm::kLinkHoverColor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form.Label3(), &leave);
  QCOMPARE(form.LinkColor(), TMainForm::kLinkColor);
  // Leaving another control leaves the colour alone.
  QApplication::sendEvent(form.Label3(), &move);
  // Only a leave from Label3 resets the colour; a leave from any other control must not.
  form.CMMouseLeave(form.Label1());
  QCOMPARE(form.LinkColor(), TMainForm::kLinkHoverColor);
}

void MainFormTest::SettingsFormAfterThePassword() {
  ScriptedDialogs d;
  TMainForm form;
  kv::forms::TSetupForm setup(folder_ / "Kiravel.ini");
  // The form reaches the settings dialog through this global; it is cleared at the end so it does
  // not stay pointing at a stack object after the test.
  kv::forms::SetupForm = &setup;

  QSignalSpy finished(&setup, &QDialog::finished);
  auto refused = AnswerPassword(std::nullopt);
  form.Button23Click();
  QVERIFY(*refused);
  QCOMPARE(finished.count(), 0);

  auto answered = AnswerPassword(QString());
  auto shown =
      AnswerNextModal<kv::forms::TSetupForm>([](kv::forms::TSetupForm* f) { f->reject(); });
  form.Button23Click();
  QVERIFY(*answered);
  QVERIFY(*shown);
  QCOMPARE(finished.count(), 1);
  // The instance of the start-up stays for the whole run.
  QCOMPARE(kv::forms::SetupForm, &setup);
  kv::forms::SetupForm = nullptr;
}

void MainFormTest::HelpShowsTheContents() {
  ScriptedDialogs d;
  TMainForm form;
  form.show();
  QTest::mouseClick(form.Button("BitBtn2"), Qt::LeftButton);
  QVERIFY(kv::ui::HelpViewer() != nullptr);
  QCOMPARE(kv::ui::HelpViewer()->property("helpContext").toInt(), TMainForm::kHelpContext);
  kv::ui::HelpViewer()->close();
  // The form must be active again after the viewer closes, or the F1 key press would not reach it.
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_F1);
  QVERIFY(kv::ui::HelpViewer() != nullptr);
  QVERIFY(kv::ui::HelpViewer()->isVisible());
  kv::ui::HelpViewer()->close();
}

void MainFormTest::PrintChoice_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("kihara");
  QTest::addColumn<QString>("key_field");
  QTest::addColumn<int>("per_sheet");
  QTest::addColumn<int>("kind");

  // kind equals the button's number; for spine labels the sheet type changes the labels per sheet,
  // 40 on the キハラ sheet and 48 on the other.
  QTest::newRow("reader cards") << "Button13" << false << "利用者番号" << 5 << 13;
  QTest::newRow("spine labels, キハラ60663") << "Button14" << true << "登録番号" << 40 << 14;
  QTest::newRow("spine labels, other sheet") << "Button14" << false << "登録番号" << 48 << 14;
  QTest::newRow("barcode labels") << "Button15" << false << "登録番号" << 24 << 15;
  QTest::newRow("register") << "Button8" << true << "登録番号" << 25 << 8;
}

void MainFormTest::PrintChoice() {
  QFETCH(QString, button);
  QFETCH(bool, kihara);
  QFETCH(QString, key_field);
  QFETCH(int, per_sheet);
  QFETCH(int, kind);
  ScriptedDialogs d;
  TMainForm form;
  kv::forms::TSetupForm setup(folder_ / "Kiravel.ini");
  kv::forms::SetupForm = &setup;
  // The control counts as it stands, saved or not.
  (kihara ? setup.Kihara2() : setup.Kihara1())->setChecked(true);
  // One handler serves all the print buttons and picks the layout from the button passed as
  // sender.
  form.Button14Click(form.Button(button.toLatin1().constData()));
  QCOMPARE(form.PrintKeyField(), key_field);
  QCOMPARE(form.PrintPerSheet(), per_sheet);
  QCOMPARE(form.PrintKind(), kind);
  kv::forms::SetupForm = nullptr;
}

void MainFormTest::CloseEndsTheProgram() {
  ScriptedDialogs d;
  TMainForm form;
  form.show();
  QSignalSpy closed(&form, &TMainForm::Closed);
  QTest::mouseClick(form.Button("BitBtn1"), Qt::LeftButton);
  QCOMPARE(closed.count(), 1);
  QVERIFY(!form.isVisible());
  QVERIFY(d.shown().empty());
}

// QTEST_MAIN supplies the QApplication and main; the moc include is needed because both Q_OBJECT
// classes are declared in this .cpp.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
