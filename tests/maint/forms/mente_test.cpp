// The maintenance window as the technician uses it: the year range, the deletion behind the
// password, the rebuild that stops at a table in use, the backup folder and the backup.
#include "maint/mente.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "../maint_test_util.h"
#include "maint/Datamodule_Unit.h"
#include "maint/maint_ops.h"
#include "platform/dbase/mdx_index.h"
#include "platform/config/ini_file.h"
#include "platform/ui/japanese.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/messageF.h"
#include "temp_dir.h"

Q_DECLARE_METATYPE(kv::Date)

using kv::maint::TDataModule_KV;
using kv::maint::TF_Mente;
using kv::mainttest::Loan;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// A data folder with loans, its data module and the window on it, today fixed.
struct World {
  kv::test::TempDir dir;
  fs::path folder = dir / "data";
  TDataModule_KV dm;
  std::unique_ptr<TF_Mente> form;
  kv::forms::TMessageForm message;
  int password_asked = 0;
  bool password_ok = true;

  explicit World(const std::vector<Loan>& loans, kv::Date today = {2025, 2, 10}) {
    kv::mainttest::MakeFolder(folder);
    kv::mainttest::AddLoans(folder, loans);
    if (!dm.Create(folder).ok()) qFatal("data module");
    kv::forms::MessageForm = &message;
    MakeForm(today);
  }
  ~World() { kv::forms::MessageForm = nullptr; }
  void MakeForm(kv::Date today) {
    form.reset();
    // FormCreate runs in the constructor with the real today; run it again with ours.
    form = std::make_unique<TF_Mente>(&dm);
    form->SetToday(today);
    form->SetClock([] {
      std::tm t{};
      t.tm_year = 2025 - 1900;
      t.tm_mon = 2;
      t.tm_mday = 31;
      t.tm_hour = 17;
      t.tm_min = 5;
      t.tm_sec = 9;
      return t;
    });
    form->SetPasswordCheck([this] {
      ++password_asked;
      return password_ok;
    });
    form->FormCreate();
  }
};

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ExpectNoProblems(const ScriptedDialogs& d) {
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Runs the rebuild as the button does, saving each message box it shows beside the test
// binaries (`prefix`1.png, ...) for a look, and answering it with `answer`(box, shot).
// Gives how many boxes it saw.
int RebuildSavingBoxes(TF_Mente* form, const std::string& prefix,
                       const std::function<void(QMessageBox*, int)>& answer) {
  int shots = 0;
  QTimer timer;
  timer.setInterval(100);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    const fs::path out =
        kv::test::BinDir().parent_path() / (prefix + std::to_string(++shots) + ".png");
    box->grab().save(QString::fromStdString(out.string()));
    answer(box, shots);
  });
  timer.start();
  form->Button1Click();
  timer.stop();
  return shots;
}

}  // namespace

class MenteTest : public QObject {
  Q_OBJECT

 private slots:
  void yearRange_data() {
    QTest::addColumn<kv::Date>("today");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::newRow("February: the year before last is the latest") << kv::Date{2025, 2, 10} << 2023 << 2019 << 2023;
    QTest::newRow("April: the year just ended") << kv::Date{2025, 4, 2} << 2024 << 2019 << 2024;
  }
  void yearRange() {
    QFETCH(kv::Date, today);
    QFETCH(int, value);
    QFETCH(int, min);
    QFETCH(int, max);
    World w({{true, {2019, 6, 1}}}, today);
    QCOMPARE(w.form->Edit1()->value(), value);
    QCOMPARE(w.form->UpDown1()->minimum(), min);
    QCOMPARE(w.form->UpDown1()->maximum(), max);
    QVERIFY(w.form->Button3()->isEnabled());
    QVERIFY(!w.form->Edit1()->TypingAllowed());
  }

  void deletionDisabledWithoutLoans() {
    World w(std::vector<Loan>{});
    QVERIFY(!w.form->Button3()->isEnabled());
    ScriptedDialogs d;
    w.form->Button3Click();
    QCOMPARE(w.password_asked, 0);
    ExpectNoProblems(d);
  }

  void deletionAsksPasswordThenQuestion() {
    World w({{true, {2019, 6, 1}, false, 1}, {false, {2019, 6, 1}, false, 2},
             {true, {2024, 6, 1}, false, 3}});
    {
      // A wrong password: nothing asked further, nothing deleted.
      ScriptedDialogs d;
      w.password_ok = false;
      w.form->Button3Click();
      QCOMPARE(w.password_asked, 1);
      QCOMPARE(kv::mainttest::LiveBooks(w.folder, "貸出返却").size(), size_t{3});
      ExpectNoProblems(d);
    }
    {
      // No at the question.
      ScriptedDialogs d;
      w.password_ok = true;
      d.AnswerMessageBox(kv::ui::kNo);
      w.form->Button3Click();
      QCOMPARE(kv::mainttest::LiveBooks(w.folder, "貸出返却").size(), size_t{3});
      QCOMPARE(d.shown().front().caption, QStringLiteral("貸出返却情報の整理"));
      QCOMPARE(d.shown().front().default_button, int(kv::ui::kNo));
      QVERIFY(d.shown().front().text.startsWith(QStringLiteral("2023年度以前の返却済みの資料について")));
      ExpectNoProblems(d);
    }
    {
      ScriptedDialogs d;
      d.AnswerMessageBox(kv::ui::kYes);
      w.form->Button3Click();
      QCOMPARE(kv::mainttest::LiveBooks(w.folder, "貸出返却"), (std::vector<int64_t>{2, 3}));
      QCOMPARE(d.Messages().last(), QStringLiteral("2023年度以前の返却済みの貸出データを1件削除しました。"));
      QVERIFY(w.message.isHidden());
      ExpectNoProblems(d);
    }
  }

  void rebuildStopsAtTheTableInUse() {
    World w({{true, {2019, 6, 1}, true, 1}, {true, {2019, 6, 1}, false, 2}});
    // Deleted records in every table, so that a pack shows in the file size.
    auto add_deleted = [&](const char* name) {
      auto t = kv::mainttest::OpenTable(w.folder, name);
      std::vector<kv::Value> v(t->fields().size());
      uint32_t r = 0;
      QVERIFY(t->Append(v, &r).ok());
      QVERIFY(t->Delete(r).ok());
    };
    add_deleted("利用者");
    add_deleted("貸出予約");
    auto records = [&](const char* name) {
      return kv::mainttest::OpenTable(w.folder, name, kv::dbase::OpenMode::kReadOnly)->RecordCount();
    };
    // Another program has 貸出予約 open.
    auto desk = kv::mainttest::OpenTable(w.folder, "貸出予約");
    ScriptedDialogs d;
    d.AnswerMessageBox(kv::ui::kYes);
    w.form->Button1Click();
    QCOMPARE(w.password_asked, 1);
    QCOMPARE(records("利用者"), 0u);
    QCOMPARE(records("貸出返却"), 1u);
    QCOMPARE(records("貸出予約"), 1u);  // not packed
    QCOMPARE(d.shown().size(), size_t{2});
    QCOMPARE(d.shown()[0].caption, QStringLiteral("データの再構築"));
    QCOMPARE(d.shown()[1].caption, QStringLiteral("圧縮エラー"));
    const QString& error = d.shown()[1].text;
    QVERIFY2(error.startsWith(QStringLiteral("予約データを圧縮できませんでした")), qPrintable(error));
    // What was done before the stop is told too.
    QVERIFY2(error.contains(QStringLiteral("利用者データ：残したレコード 0件、削除したレコード 1件")),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("貸出返却データ：残したレコード 1件、削除したレコード 1件")),
             qPrintable(error));
    QVERIFY(w.message.isHidden());
    ExpectNoProblems(d);
  }

  // The rebuild asks under its own caption and ends with what it did, table by table.
  void rebuildEndsWithWhatItDid() {
    std::vector<Loan> loans;
    for (int i = 1; i <= 1205; ++i) loans.push_back({true, {2019, 6, 1}, i % 5 == 0, i});
    World w(loans);
    ScriptedDialogs d;
    d.AnswerMessageBox(kv::ui::kYes);
    w.form->Button1Click();
    QCOMPARE(d.shown().size(), size_t{2});
    QCOMPARE(d.shown()[0].caption, QStringLiteral("データの再構築"));
    QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kQuestion);
    QCOMPARE(d.shown()[1].caption, QStringLiteral("データの再構築"));
    QCOMPARE(d.shown()[1].icon, kv::ui::Icon::kInformation);
    QCOMPARE(d.shown()[1].text,
             QStringLiteral("データの再構築が終わりました。\r"
                            "\r利用者データ：残したレコード 0件、削除したレコード 0件"
                            "\r貸出返却データ：残したレコード 964件、削除したレコード 241件"
                            "\r予約データ：残したレコード 0件、削除したレコード 0件"
                            "\r図書データ：残したレコード 0件、削除したレコード 0件"));
    QVERIFY(w.message.isHidden());
    ExpectNoProblems(d);
  }

  // What opening tells: 利用者 cut short (its header promises two readers more than the file
  // holds) and 貸出返却 with the index of an older state. The rebuild asks before it makes
  // 利用者 the records it holds, does nothing when told no, and mends both when told yes.
  void rebuildRepairsACutShortTableAfterAsking() {
    World w({{true, {2019, 6, 1}, false, 1}, {true, {2019, 6, 1}, false, 2}});
    {
      auto readers = kv::mainttest::OpenTable(w.folder, "利用者");
      std::vector<kv::Value> v(readers->fields().size());
      for (int i = 1; i <= 3; ++i) {
        v[0] = kv::Value::Integer(800000 + i);
        QVERIFY(readers->Append(v).ok());
      }
    }
    const fs::path riyosha = kv::mainttest::TablePath(w.folder, "利用者");
    std::string bytes = ReadBytes(riyosha);
    bytes[4] = 5;  // the header's count
    WriteBytes(riyosha, bytes);
    const fs::path mdx = w.folder / "貸出返却.MDX";
    const std::string older = ReadBytes(mdx);
    kv::mainttest::AddLoans(w.folder, {{true, {2019, 7, 1}, false, 3}});
    WriteBytes(mdx, older);

    const auto states = kv::maint::LibraryTableStates(w.folder);
    QCOMPARE(states.size(), size_t{4});
    QCOMPARE(states[0].table, std::string("利用者"));
    QVERIFY(states[0].cut_short);
    QCOMPARE(states[0].promised, 5u);
    QCOMPARE(states[0].present, 3u);
    QVERIFY(!states[1].cut_short);
    QVERIFY(states[1].problem.find("索引ファイルは表より古い") != std::string::npos);

    const std::string riyosha_before = ReadBytes(riyosha);
    {
      ScriptedDialogs d;
      d.AnswerMessageBox(kv::ui::kYes);
      d.AnswerMessageBox(kv::ui::kNo);
      w.form->Button1Click();
      QCOMPARE(d.shown().size(), size_t{2});
      const auto& asked = d.shown()[1];
      QCOMPARE(asked.caption, QStringLiteral("データの再構築"));
      QCOMPARE(asked.icon, kv::ui::Icon::kWarning);
      QVERIFY2(asked.text.contains(QStringLiteral("利用者データ（利用者.dbf）は途中で切れています")) &&
                   asked.text.contains(QStringLiteral("見出しでは 5件ですが、ファイルにあるのは 3件です")) &&
                   asked.text.contains(QStringLiteral("ファイルにある 3件で修復しますか？")),
               qPrintable(asked.text));
      QVERIFY(ReadBytes(riyosha) == riyosha_before);
      QVERIFY(ReadBytes(mdx) == older);
      ExpectNoProblems(d);
    }
    {
      ScriptedDialogs d;
      d.AnswerMessageBox(kv::ui::kYes);
      d.AnswerMessageBox(kv::ui::kYes);
      w.form->Button1Click();
      QCOMPARE(d.shown().size(), size_t{3});
      const QString& report = d.shown()[2].text;
      QVERIFY2(report.contains(QStringLiteral(
                   "利用者データ：残したレコード 3件、削除したレコード 0件（途中で切れていたため、"
                   "見出しの 5件をファイルにあるレコードに合わせました）")),
               qPrintable(report));
      QVERIFY2(report.contains(QStringLiteral("貸出返却データ：残したレコード 3件、削除したレコード 0件"
                                              "（古い状態の索引を作り直しました）")),
               qPrintable(report));
      ExpectNoProblems(d);
    }
    for (const auto& s : kv::maint::LibraryTableStates(w.folder)) {
      QVERIFY2(s.problem.empty(), s.problem.c_str());
    }
    auto loans = kv::mainttest::OpenTable(w.folder, "貸出返却");
    kv::dbase::MdxCheckReport check;
    QVERIFY(loans->CheckIndex(&check).ok());
    QCOMPARE(kv::mainttest::OpenTable(w.folder, "利用者")->RecordCount(), 3u);
  }

  // 図書.MDX is gone while the header of 図書.dbf says it has one: what opening tells names
  // it, and the rebuild makes it anew.
  void rebuildMakesAMissingIndex() {
    World w({});
    const fs::path books = kv::mainttest::TablePath(w.folder, "図書");
    QVERIFY(fs::remove(kv::dbase::ProductionIndex::PathFor(books)));
    const auto states = kv::maint::LibraryTableStates(w.folder);
    QCOMPARE(states.size(), size_t{4});
    QCOMPARE(states[3].table, std::string("図書"));
    QVERIFY2(states[3].problem.find("表「図書.dbf」の索引ファイル「図書.MDX」が見つかりません") !=
                 std::string::npos,
             states[3].problem.c_str());
    QVERIFY(kv::maint::TableProblemsText(states).find("図書.MDX") != std::string::npos);
    ScriptedDialogs d;
    d.AnswerMessageBox(kv::ui::kYes);
    w.form->Button1Click();
    QCOMPARE(d.shown().size(), size_t{2});
    QVERIFY2(d.shown()[1].text.contains(QStringLiteral(
                 "図書データ：残したレコード 0件、削除したレコード 0件（索引ファイルを新しく作りました）")),
             qPrintable(d.shown()[1].text));
    ExpectNoProblems(d);
    for (const auto& s : kv::maint::LibraryTableStates(w.folder)) {
      QVERIFY2(s.problem.empty(), s.problem.c_str());
    }
    QVERIFY(kv::mainttest::OpenTable(w.folder, "図書")->has_index());
  }

  // The question about a table cut short as a real message box, saved for a look.
  void repairQuestionScreenshot() {
    World w(std::vector<Loan>{{true, {2019, 6, 1}}});
    const fs::path loans = kv::mainttest::TablePath(w.folder, "貸出返却");
    std::string bytes = ReadBytes(loans);
    bytes[4] = 120;
    WriteBytes(loans, bytes);
    kv::ui::SetUpJapanese(*qApp);
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Yes to the rebuild, the default (no) to the repair.
    const int shots =
        RebuildSavingBoxes(w.form.get(), "maint-repair-", [](QMessageBox* box, int shot) {
          (shot == 1 ? box->button(QMessageBox::Yes) : box->defaultButton())->click();
        });
    QCOMPARE(shots, 2);
    QVERIFY(ReadBytes(loans) == bytes);
  }

  void rebuildNeedsPasswordAndYes() {
    World w({{true, {2019, 6, 1}, true, 1}});
    ScriptedDialogs d;
    w.password_ok = false;
    w.form->Button1Click();
    w.password_ok = true;
    d.AnswerMessageBox(kv::ui::kNo);
    w.form->Button1Click();
    QCOMPARE(kv::mainttest::OpenTable(w.folder, "貸出返却", kv::dbase::OpenMode::kReadOnly)->RecordCount(),
             1u);
    ExpectNoProblems(d);
  }

  void backupFolderChoiceIsStored() {
    World w(std::vector<Loan>{});
    ScriptedDialogs d;
    const QString chosen = QString::fromStdString((w.dir / "bk").string());
    d.AnswerSelectFolder(chosen);
    w.form->Button4Click();
    QCOMPARE(w.form->Edit2()->text(), chosen);
    kv::config::IniFile ini(w.folder / kv::settings::kIniFileBaseName);
    QCOMPARE(QString::fromStdString(ini.ReadString(kv::settings::kSecKihon,
                                                   kv::settings::kKeyBackupFolder, "")),
             chosen);
    ExpectNoProblems(d);
  }

  void backupGoesIntoTheDatedFolder() {
    World w(std::vector<Loan>{{true, {2019, 6, 1}}});
    const fs::path bk = w.dir / "bk";
    w.form->Edit2()->setText(QString::fromStdString(bk.string()));  // typed, no separator
    ScriptedDialogs d;
    d.AnswerMessageBox(kv::ui::kYes);
    w.form->Button2Click();
    QVERIFY(fs::is_regular_file(bk / "20250331170509" / "貸出返却.dbf"));
    QCOMPARE(d.Messages().last(), QStringLiteral("バックアップが完了しました。"));
    ExpectNoProblems(d);
  }

  // A link in the data folder is copied as a link, and the librarian is told that what it
  // points to is not in the backup.
  void backupTellsOfLinks() {
    World w(std::vector<Loan>{});
    fs::create_directories(w.dir / "photos");
    fs::create_directory_symlink(w.dir / "photos", w.folder / "写真");
    const fs::path bk = w.dir / "bk";
    w.form->Edit2()->setText(QString::fromStdString(bk.string()));
    ScriptedDialogs d;
    d.AnswerMessageBox(kv::ui::kYes);
    w.form->Button2Click();
    QVERIFY(fs::is_symlink(bk / "20250331170509" / "写真"));
    QCOMPARE(d.Messages().last(),
             QStringLiteral("バックアップが完了しました。\r\r次のリンクはリンクのままコピーしました"
                            "（リンク先の内容はバックアップに含まれていません）：\r　写真"));
    ExpectNoProblems(d);
  }

  void backupInsideTheDataFolderIsRefused() {
    World w(std::vector<Loan>{});
    w.form->Edit2()->setText(QString::fromStdString((w.folder / "bk").string()));
    ScriptedDialogs d;
    w.form->Button2Click();
    QCOMPARE(d.shown().size(), size_t{1});
    QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kError);
    QVERIFY(!fs::exists(w.folder / "bk"));
    ExpectNoProblems(d);
  }

  // The window as the technician sees it, saved beside the programs for a look.
  void screenshot() {
    World w(std::vector<Loan>{{true, {2019, 6, 1}}});
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const fs::path out = kv::test::BinDir().parent_path() / "maint-window.png";
    QVERIFY(w.form->grab().save(QString::fromStdString(out.string())));
    w.message.Label1()->setText(QStringLiteral("図書データを圧縮中"));
    w.message.ShowAndPaint();
    const fs::path busy = kv::test::BinDir().parent_path() / "maint-progress.png";
    QVERIFY(w.message.grab().save(QString::fromStdString(busy.string())));
    w.message.hide();
  }

  // The rebuild's question and its closing report as real message boxes, saved for a look.
  void rebuildBoxesScreenshot() {
    std::vector<Loan> loans;
    for (int i = 1; i <= 1205; ++i) loans.push_back({true, {2019, 6, 1}, i % 5 == 0, i});
    World w(loans);
    kv::ui::SetUpJapanese(*qApp);  // as the program does: the boxes' buttons in Japanese
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const int shots = RebuildSavingBoxes(
        w.form.get(), "maint-rebuild-", [](QMessageBox* box, int) { box->defaultButton()->click(); });
    QCOMPARE(shots, 2);
    QCOMPARE(kv::mainttest::OpenTable(w.folder, "貸出返却", kv::dbase::OpenMode::kReadOnly)->RecordCount(),
             964u);
  }

  void withoutDataFolderOnlyClosing() {
    TDataModule_KV dm;  // never found its folder
    ScriptedDialogs d;
    TF_Mente form(&dm);
    QVERIFY(!form.Button1()->isEnabled());
    QVERIFY(!form.Button3()->isEnabled());
    QVERIFY(!form.Button2()->isEnabled());
    QVERIFY(form.BitBtn1()->isEnabled());
    ExpectNoProblems(d);
  }
};

QTEST_MAIN(MenteTest)
#include "mente_test.moc"
