// EntryApp as a program: it starts on a PC with no data folder, alias or settings file,
// finds the template beside itself, and keeps running until its form is closed. Also
// draws the form with a table open, in both views (saved as pictures when
// KV_SCREENSHOT_DIR names a folder, for a look under Xvfb).
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include "../shared/forms/entry_helpers.h"
#include "platform/config/alias_store.h"
#include "platform/config/config_dir.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/forms/EditSerch.h"
#include "shared/forms/Input.h"
#include "shared/forms/messageF.h"
#include "temp_dir.h"

using kv::test::MakeBook;
namespace fs = std::filesystem;

class EntryStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void StartsWithoutADataFolder();
  void TheFormAsEntryAppShowsIt();
};

void EntryStartupTest::StartsWithoutADataFolder() {
  const fs::path bin = kv::test::BinDir();
  QVERIFY(fs::exists(bin / "EntryApp"));
  QVERIFY2(fs::exists(bin / "Tmodel.dbf"), "the template is made beside the programs");
  kv::test::TempDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KIRAVEL_CONFIG_DIR", QString::fromStdString(config.path().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString((bin / "EntryApp").string()), {});
  QVERIFY(p.waitForStarted(10000));
  // Still running after a while: nothing at start-up asked for a data folder or failed.
  QVERIFY(!p.waitForFinished(2000));
  QCOMPARE(p.state(), QProcess::Running);
  p.terminate();
  QVERIFY(p.waitForFinished(10000));
  QVERIFY(!fs::exists(config.path() / kv::config::kAliasFileName));
}

void EntryStartupTest::TheFormAsEntryAppShowsIt() {
  kv::test::TempDir dir;
  kv::ui::ScriptedDialogs dialogs;
  const fs::path file = dir.path() / "新着図書.dbf";
  std::vector<kv::test::Book> books = {
      MakeBook(1201, "吾輩は猫である", "夏目漱石", "岩波書店", "913", "ナ"),
      MakeBook(1202, "銀河鉄道の夜", "宮沢賢治", "新潮社", "913", "ミ"),
      MakeBook(1203, "日本の歴史 1", "井上光貞", "中央公論新社", "210", "イ"),
      MakeBook(1204, "はじめての天体観測", "星野一郎", "誠文堂新光社", "442", "ホ"),
      MakeBook(-1, "パンの図鑑", "", "", "596", "パ")};
  books[0].emplace_back("書名ｶﾅ", kv::Value::Text("ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ"));
  books[0].emplace_back("登録日", kv::Value::FromDate({2024, 4, 8}));
  books[0].emplace_back("出版年", kv::Value::Text("1990"));
  books[0].emplace_back("頁（ｐ）", kv::Value::Text("482"));
  books[0].emplace_back("大きさ", kv::Value::Text("15"));
  books[0].emplace_back("価格（円）", kv::Value::Integer(880));
  books[0].emplace_back("ISBN", kv::Value::Text("4003101014"));
  books[0].emplace_back("巻冊記号", kv::Value::Text("1"));
  kv::test::MakeZoshoFile(file, books, false);

  kv::forms::TInputForm input;
  kv::forms::TEditSerchForm serch(&input, &input);
  kv::forms::TMessageForm message;
  input.resize(1100, 720);
  input.show();
  QVERIFY(QTest::qWaitForWindowExposed(&input));
  dialogs.AnswerOpenFile(QString::fromStdString(file.string()));
  input.Open1Click();
  input.SpinEdit1()->setValue(1205);
  input.DBGrid1()->selectRow(1);
  QCoreApplication::processEvents();
  QCOMPARE(input.GridModel()->rowCount(), 5);

  const QImage grid = input.grab().toImage();
  input.N5Click();
  input.DBGrid1()->selectRow(0);
  input.NavFirst();
  QCoreApplication::processEvents();
  const QImage record = input.grab().toImage();
  QVERIFY(!grid.isNull() && !record.isNull());
  QVERIFY(grid != record);
  if (const char* out = std::getenv("KV_SCREENSHOT_DIR")) {
    QVERIFY(grid.save(QString::fromLocal8Bit(out) + "/entry-grid.png"));
    QVERIFY(record.save(QString::fromLocal8Bit(out) + "/entry-record.png"));
    // Leaves the window up for a whole-screen capture when asked to.
    if (const char* wait = std::getenv("KV_SCREENSHOT_WAIT_MS")) QTest::qWait(std::atoi(wait));
  }
  QVERIFY(dialogs.Problems().isEmpty());
}

QTEST_MAIN(EntryStartupTest)
#include "startup_test.moc"
