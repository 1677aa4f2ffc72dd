// The imports as the librarian runs them: the CSV dialog (lists, pairing, the pupil panel,
// the check before the write) and the entry form's 追加 menu (TRCD, NDL-OPAC, CSV).
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <functional>
#include <utility>

#include "entry_helpers.h"
#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/tables.h"
#include "shared/forms/CsvCnv.h"
#include "shared/forms/Input.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::forms::TCsvCnvForm;
using kv::forms::TInputForm;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// Path as a QString, the form in which dialog answers and file choices are given.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
// Fixture files live under the imports folder of the shared fixtures directory.
fs::path Fixture(const char* name) { return kv::test::FixturesDir() / "imports" / name; }

// The test's script, with something done while the next question (a box offering
// Cancel) waits for its answer: another desk writing meanwhile.
class MeanwhileDialogs final : public kv::ui::DialogService {
 public:
  // Takes over the dialog service on construction and hands it back to `script` on destruction. It
  // must therefore be created after the ScriptedDialogs it wraps and destroyed before it.
  MeanwhileDialogs(ScriptedDialogs* script, std::function<void()> meanwhile)
      : script_(script), meanwhile_(std::move(meanwhile)) {
    SetInstance(this);
  }
  ~MeanwhileDialogs() override { SetInstance(script_); }
  // True once the action has run, which happens at most once.
  bool done() const { return !meanwhile_; }

  int MessageBox(const QString& text, const QString& caption, int buttons, kv::ui::Icon icon,
                 int default_button) override {
    // Only the first box offering Cancel triggers the action. std::exchange empties meanwhile_
    // before the call, so the action cannot run a second time. The answer still comes from the
    // script, after the action has already changed the table.
    if ((buttons & kv::ui::kCancel) && meanwhile_) std::exchange(meanwhile_, {})();
    return script_->MessageBox(text, caption, buttons, icon, default_button);
  }
  // This and the remaining methods pass each call straight through to the script.
  void ShowMessage(const QString& text) override { script_->ShowMessage(text); }
  QString SelectFolder(const QString& caption, const QString& start_dir) override {
    return script_->SelectFolder(caption, start_dir);
  }
  QString OpenFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext) override {
    return script_->OpenFile(caption, dir, filter, default_ext);
  }
  QString SaveFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext, const QString& proposed_name,
                   bool ask_overwrite) override {
    return script_->SaveFile(caption, dir, filter, default_ext, proposed_name, ask_overwrite);
  }
  bool PrintSetup(QPrinter* printer) override { return script_->PrintSetup(printer); }
  bool InputQuery(const QString& caption, const QString& prompt, QString* value) override {
    return script_->InputQuery(caption, prompt, value);
  }
  bool ChooseColor(QColor* color) override { return script_->ChooseColor(color); }

 private:
  ScriptedDialogs* script_;
  std::function<void()> meanwhile_;
};

// Saves a picture of `w` when KV_SHOT_DIR names a folder (a run under Xvfb for a look).
void Shot(QWidget* w, const char* name) {
  // Without KV_SHOT_DIR nothing is shown, so normal runs stay windowless. The 200 ms wait gives
  // the widget time to paint before grab.
  const QByteArray dir = qgetenv("KV_SHOT_DIR");
  if (dir.isEmpty()) return;
  w->show();
  QTest::qWait(200);
  w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name));
}

// Adds a reader of class 21, 2101, to the reader table `path` as another program does;
// whether it went in.
bool AppendReader(const fs::path& path, int64_t number, const char* name) {
  // Opens the table with default options and appends six values in the table's field order.
  // Returns false if either the open or the append fails.
  std::unique_ptr<kv::dbase::Table> t;
  return kv::dbase::Table::Open(path, {}, &t).ok() &&
         t->Append({kv::Value::Integer(number), kv::Value::Integer(21), kv::Value::Text("2101"),
                    kv::Value::Text(name), kv::Value::Text(""), kv::Value::Text("")})
             .ok();
}

}  // namespace

class ImportsFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void ListsAndPairing();
  void ImportsBooksFromCsv();
  void BadLineCancelledLeavesTheTable();
  void PupilPanel();
  void EntryMenuImports();
  void TrcdBadLineCancelled();
  void AsksOnlyWhenSomethingIsLost();
  void NotOpacDataIsToldInABoxOfItsOwn();
  void NewPupilsNeedNumbersOfTheirOwn();
  void NewPupilNumberTakenWhileAsked();

 private:
  fs::path File(const std::string& name) const { return dir_->path() / name; }
  // A catalogue table file opened as a data set.
  void OpenBooks(kv::data::TableDataset* ds);

  std::unique_ptr<kv::test::TempDir> dir_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
};

// Each test starts with a new temporary folder, an emptied configuration folder and a fresh script
// answering every dialog.
void ImportsFormTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  kv::test::ClearConfig();
  dialogs_ = std::make_unique<ScriptedDialogs>();
}

void ImportsFormTest::cleanup() {
  // The script goes before the check, so that a failed check leaves the real service to
  // no later test.
  const QStringList problems = dialogs_->Problems();
  dialogs_.reset();
  dir_.reset();
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

// Recreates books.dbf empty, with the production index, on every call. The file is then opened as
// the data set that the CSV dialog writes to.
void ImportsFormTest::OpenBooks(kv::data::TableDataset* ds) {
  kv::test::MakeZoshoFile(File("books.dbf"), {}, true);
  ds->SetTableName(File("books.dbf").string());
  QVERIFY(ds->Open().ok());
}

// ListBox1 lists the table's 41 fields and ListBox2 the file's 5 columns. Button3Click pairs them
// by position, for example field 01 with column 01, and leaves fields past the last column
// unpaired, so field 05 shows an empty right side.
void ImportsFormTest::ListsAndPairing() {
  kv::data::TableDataset ds;
  OpenBooks(&ds);
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kRecords);
  // Constructing the form registers it as kv::forms::CsvCnvForm.
  QCOMPARE(kv::forms::CsvCnvForm, &f);
  // The pupil panel stays hidden in records mode.
  QVERIFY(!f.Panel1()->isVisibleTo(&f));
  QVERIFY(f.PrepareFile(Q(Fixture("books.csv"))));
  QCOMPARE(f.ListBox1()->count(), 41);
  // The name padded to 19 bytes, so that every "=" stands in one column.
  QCOMPARE(f.ListBox1()->item(0)->text(), QStringLiteral("00|登録日          =   |"));
  QCOMPARE(f.ListBox1()->item(40)->text(), QStringLiteral("40|TRCDNO          =   |"));
  QCOMPARE(f.ListBox2()->count(), 5);
  QCOMPARE(f.ListBox2()->item(0)->text(), QStringLiteral("00|登録番号"));
  QCOMPARE(f.ComboBox1()->count(), 5);

  f.Button3Click();
  QCOMPARE(f.ListBox1()->item(1)->text(), QStringLiteral("01|登録番号        = 01|書名"));
  QCOMPARE(f.ListBox1()->item(5)->text(), QStringLiteral("05|書名ｶﾅ          =   |"));
  QCOMPARE(f.Pairing()[4], 4);
  // Pairing a field with no column selected unpairs it; rows that are not there do nothing.
  f.ListBox1()->setCurrentRow(1);
  f.ListBox2()->setCurrentRow(-1);
  f.Button1Click();
  QCOMPARE(f.Pairing()[1], -1);
  f.ListBox2()->setCurrentRow(0);
  f.Button1Click();
  QCOMPARE(f.ListBox1()->item(1)->text(), QStringLiteral("01|登録番号        = 00|登録番号"));
  // Field 41 and column 5 each lie past the end of their list, so these calls change nothing.
  // Field 2 keeps the column 2 it got from Button3Click.
  f.ConnectData(41, 0);
  f.ConnectData(2, 5);
  QCOMPARE(f.Pairing()[2], 2);
  f.Button2Click();
  QCOMPARE(f.Pairing()[1], -1);
  // The second radio button puts the note about the missing 旧HRNO. column in the status bar and
  // opens no dialog.
  f.RadioButton2Click();
  QVERIFY(f.StatusPanel(1)->text().contains(QStringLiteral("旧HRNO.に対応する")));
  QVERIFY(dialogs_->shown().empty());
}

// Columns 0 to 4 are paired to fields 1, 4, 2, 0 and 13, with 登録番号 as the unique field. The run
// writes four records, accepts the dialog, sets the status text and shows exactly one summary
// message with the count.
void ImportsFormTest::ImportsBooksFromCsv() {
  kv::data::TableDataset ds;
  OpenBooks(&ds);
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kRecords);
  f.SetUniqueFields({"登録番号"});
  dialogs_->AnswerOpenFile(QString());  // LoadFile cancelled: the dialog never shows
  f.LoadFile();
  QVERIFY(f.FileName().isEmpty());
  QVERIFY(f.PrepareFile(Q(Fixture("books.csv"))));
  f.ConnectData(1, 0);
  f.ConnectData(4, 1);
  f.ConnectData(2, 2);
  f.ConnectData(0, 3);
  f.ConnectData(13, 4);
  f.CheckBox1()->setChecked(true);
  Shot(&f, "csvcnv.png");
  f.Button4Click();
  QCOMPARE(f.result(), int(QDialog::Accepted));
  QCOMPARE(f.StatusPanel(0)->text(), QStringLiteral("4件処理済み"));
  QCOMPARE(f.LastSummary().imported, 4);
  QCOMPARE(ds.RecordCount(), 4);  // the data set sees the new records
  QCOMPARE(kv::test::ReadTexts(File("books.dbf"), "書名"),
           (std::vector<std::string>{"ソフト,表現", "言う\"はい\"", "abcd", "閉じない,引用,符"}));
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(dialogs_->Messages()[0].contains(QStringLiteral("取り込んだ件数: 4件")));
}

void ImportsFormTest::BadLineCancelledLeavesTheTable() {
  kv::data::TableDataset ds;
  OpenBooks(&ds);
  kv::test::WriteCp932(File("bad.csv"), "1,本\r\nx,だめ\r\n3,本\r\n");
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kRecords);
  QVERIFY(f.PrepareFile(Q(File("bad.csv"))));
  f.ConnectData(1, 0);
  f.ConnectData(4, 1);
  dialogs_->AnswerMessageBox(kv::ui::kCancel);
  f.Button4Click();
  QVERIFY(dialogs_->Messages()[0].contains(QStringLiteral("bad.csv 2行目")));
  QVERIFY(dialogs_->Messages()[1].contains(QStringLiteral("何も書き込んでいません")));
  QCOMPARE(kv::test::ReadTexts(File("books.dbf"), "書名").size(), size_t(0));
  QVERIFY(f.result() != int(QDialog::Accepted));
  // Asked again, the good lines go in.
  dialogs_->AnswerMessageBox(kv::ui::kOk);
  f.Button4Click();
  QCOMPARE(kv::test::ReadTexts(File("books.dbf"), "書名").size(), size_t(2));
}

void ImportsFormTest::PupilPanel() {
  const fs::path path = File("readers.dbf");
  QVERIFY(kv::dbase::Table::Create(path, kv::tables::RiyoshaFields()).ok());
  {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(path, {}, &t).ok());
    QVERIFY(t->Append({kv::Value::Integer(800001), kv::Value::Integer(99), kv::Value::Text(""),
                       kv::Value::Text("太郎"), kv::Value::Text(""), kv::Value::Text("2103")})
                .ok());
  }
  kv::test::WriteCp932(File("p.csv"), "所属,HRNO,氏名,旧HRNO\r\n31,3101,太郎,2103\r\n31,3102,誰,9999\r\n");
  kv::data::TableDataset ds;
  ds.SetTableName(path.string());
  QVERIFY(ds.Open().ok());
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kReaders);
  QVERIFY(f.Panel1()->isVisibleTo(&f));
  QVERIFY(f.RadioButton1()->isChecked());
  QVERIFY(f.PrepareFile(Q(File("p.csv"))));
  f.CheckBox1()->setChecked(true);
  f.ConnectData(0, 1);  // 利用者番号 paired too: never taken from the file for pupils
  f.ConnectData(1, 0);
  f.ConnectData(2, 1);
  f.ConnectData(3, 2);
  Shot(&f, "csvcnv_readers.png");
  f.RadioButton2()->setChecked(true);
  f.Button4Click();
  // The first run stops at the 注意 box because no column has been chosen for 旧HRNO.
  QCOMPARE(dialogs_->shown().back().caption, QStringLiteral("注意"));
  QCOMPARE(dialogs_->Messages().back(), QStringLiteral("旧HRNO.に対応するCSVデータの項目を選んでいません"));
  f.ComboBox1()->setCurrentIndex(3);
  // The line matching nobody changes nothing: told in the summary, with no question.
  f.Button4Click();
  // This run also unpairs field 0 in this mode.
  QCOMPARE(f.Pairing()[0], -1);
  QCOMPARE(dialogs_->Messages().size(), 2);
  QVERIFY(dialogs_->Messages()[1].contains(QStringLiteral("取り込んだ件数: 1件")));
  QVERIFY(dialogs_->Messages()[1].contains(QStringLiteral("3行目")));
  QCOMPARE(kv::test::ReadTexts(path, "利用者番号"), (std::vector<std::string>{"800001"}));
  QCOMPARE(kv::test::ReadTexts(path, "HRNO"), (std::vector<std::string>{"3101"}));
  QCOMPARE(kv::test::ReadTexts(path, "所属"), (std::vector<std::string>{"31"}));
}

// The three import items are enabled before any table is open, and each click then only reports
// that no data file is open. After Open1Click, TRCD adds three records and two NDL-OPAC files add
// three more in one run. A cancelled CSV file choice adds nothing but does clear the count in the
// status bar.
void ImportsFormTest::EntryMenuImports() {
  kv::test::MakeZoshoFile(File("entry.dbf"), {}, true);
  TInputForm f;
  for (const char* item : {"TRCD1", "CSV2", "NDCOPECMARCShiftJIS1"}) {
    QVERIFY2(f.MenuItem(QString::fromLatin1(item))->isEnabled(), item);
  }
  // No table open: told, no file dialog.
  f.TRCD1Click();
  QCOMPARE(dialogs_->Messages().back(), QStringLiteral("データファイルを開いていません"));
  f.CSV2Click();
  f.NDCOPECMARCShiftJIS1Click();
  // One message per item, and no file dialog answer is used up.
  QCOMPARE(dialogs_->Messages().size(), 3);

  dialogs_->AnswerOpenFile(Q(File("entry.dbf")));
  f.Open1Click();
  QVERIFY(f.TableEdit().Active());
  dialogs_->AnswerOpenFile(Q(Fixture("trcd_three.txt")));
  f.TRCD1Click();
  QCOMPARE(f.StatusPanel(1)->text(), QStringLiteral("3件処理済"));
  QCOMPARE(f.TableEdit().RecordCount(), 3);

  // Two NDL-OPAC files at once; the second ends with lines after its last SYS line, which
  // were never a record: no question.
  dialogs_->AnswerOpenFiles({Q(Fixture("opac_a.txt")), Q(Fixture("opac_b.txt"))});
  f.NDCOPECMARCShiftJIS1Click();
  // The file dialog is the entry just before the last one shown, since the summary box follows it.
  QCOMPARE(dialogs_->shown()[dialogs_->shown().size() - 2].filter,
           QStringLiteral("NDL-OPACダウンロードデータ (*.dat)|*.dat"));
  QCOMPARE(f.TableEdit().RecordCount(), 6);
  // The last live record is the final book of the second file, so the files are read in the order
  // given.
  QCOMPARE(kv::test::ReadTexts(File("entry.dbf"), "書名").back(), std::string("三冊目"));
  QVERIFY(dialogs_->Messages().back().contains(QStringLiteral("取り込んだ件数: 3件")));

  // The CSV dialog on the form's table: cancelled at the file choice. The count of the
  // import before is gone from the status bar.
  QCOMPARE(f.StatusPanel(1)->text(), QStringLiteral("3件処理済"));
  dialogs_->AnswerOpenFile(QString());
  f.CSV2Click();
  QCOMPARE(f.TableEdit().RecordCount(), 6);
  QCOMPARE(f.StatusPanel(1)->text(), QString());
}

void ImportsFormTest::TrcdBadLineCancelled() {
  kv::test::MakeZoshoFile(File("entry.dbf"), {kv::test::MakeBook(5, "前からの本")}, true);
  TInputForm f;
  dialogs_->AnswerOpenFile(Q(File("entry.dbf")));
  f.Open1Click();
  dialogs_->AnswerOpenFile(Q(Fixture("trcd_bad.txt")));
  dialogs_->AnswerMessageBox(kv::ui::kCancel);
  f.TRCD1Click();
  QVERIFY(dialogs_->Messages()[0].contains(QStringLiteral("trcd_bad.txt 7行目")));
  QCOMPARE(kv::test::ReadTexts(File("entry.dbf"), "書名"),
           (std::vector<std::string>{"前からの本"}));
}

// Each case imports one small TRCD text into a new table of its own and expects exactly one
// record. OK and Cancel are offered only when a record is left out (00x12 in the second case) or a
// value is cut (the 130-character title). Text before the first record is passed over without a
// question.
void ImportsFormTest::AsksOnlyWhenSomethingIsLost() {
  std::string long_title;
  for (int i = 0; i < 130; ++i) long_title += "表";
  struct Case {
    const char* name;
    std::string text;
    bool asked;
    int stored;
  } cases[] = {
      {"text before the first record", "前書き\r\nH1\r\n990A01 00011\r\n", false, 1},
      {"a record left out", "H1\r\n990A01 00011\r\nH2\r\n990A01 00x12\r\n", true, 1},
      {"a value cut", "H1\r\n990A01 00011\r\n251A01 0130" + long_title + "\r\n", true, 1},
  };
  for (const Case& c : cases) {
    // Each case gets a table file named by its index in `cases`, so rows from an earlier case
    // never count.
    const fs::path table = File(std::string("gate_") + std::to_string(&c - cases) + ".dbf");
    kv::test::MakeZoshoFile(table, {}, true);
    kv::test::WriteCp932(File("gate.txt"), c.text);
    // A local script answers this case's dialogs, so its shown() and Messages() cover this case
    // alone.
    ScriptedDialogs d;
    TInputForm f;
    d.AnswerOpenFile(Q(table));
    f.Open1Click();
    d.AnswerOpenFile(Q(File("gate.txt")));
    if (c.asked) d.AnswerMessageBox(kv::ui::kOk);
    f.TRCD1Click();
    QCOMPARE(kv::test::ReadTexts(table, "登録番号").size(), size_t(c.stored));
    const auto& shown = d.shown();
    // A question is recognised by offering exactly OK together with Cancel.
    const bool asked = std::any_of(shown.begin(), shown.end(), [](const auto& s) {
      return s.buttons == (kv::ui::kOk | kv::ui::kCancel);
    });
    QVERIFY2(asked == c.asked, c.name);
    QVERIFY2(d.Messages().back().startsWith(QStringLiteral("取り込んだ件数: 1件")), c.name);
    QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join("; ")));
  }
}

// The file holds 101 identical lines that are not NDL-OPAC data. The only message shown is the one
// naming that file; no summary follows and no record is added.
void ImportsFormTest::NotOpacDataIsToldInABoxOfItsOwn() {
  kv::test::MakeZoshoFile(File("entry.dbf"), {}, true);
  std::string text;
  for (int i = 0; i < 101; ++i) text += "00001245   00 |a 長い行\r\n";
  const fs::path folder = dir_->path() / "ダウンロード";
  fs::create_directories(folder);
  kv::test::WriteCp932(folder / "notopac.dat", text);
  TInputForm f;
  dialogs_->AnswerOpenFile(Q(File("entry.dbf")));
  f.Open1Click();
  dialogs_->AnswerOpenFiles({Q(folder / "notopac.dat")});
  f.NDCOPECMARCShiftJIS1Click();
  const auto& shown = dialogs_->shown();
  // The first plain message, searched among every dialog shown, file choices included.
  auto own = std::find_if(shown.begin(), shown.end(), [](const auto& s) {
    return s.kind == ScriptedDialogs::Kind::kMessage;
  });
  QVERIFY(own != shown.end());
  QCOMPARE(own->text, Q(folder / "notopac.dat") + QStringLiteral("はNDL-OPECダウンロードデータではなさそうです"));
  QCOMPARE(dialogs_->Messages().size(), 1);  // nothing else to tell: no second box
  QCOMPARE(f.TableEdit().RecordCount(), 0);
}

void ImportsFormTest::NewPupilsNeedNumbersOfTheirOwn() {
  const fs::path path = File("readers.dbf");
  QVERIFY(kv::dbase::Table::Create(path, kv::tables::RiyoshaFields()).ok());
  QVERIFY(AppendReader(path, 800001, "太郎"));
  kv::test::WriteCp932(File("n.csv"), "900001,新一\r\n800001,太郎と同じ番号\r\n,番号なし\r\n");
  kv::data::TableDataset ds;
  ds.SetTableName(path.string());
  QVERIFY(ds.Open().ok());
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kReaders);
  QVERIFY(f.PrepareFile(Q(File("n.csv"))));
  f.ConnectData(3, 1);
  // No column for the number: refused before any line is read.
  f.Button4Click();
  QCOMPARE(dialogs_->Messages().back(), QStringLiteral("利用者番号に対応するCSVデータの項目を選んでいません"));
  f.ConnectData(0, 0);
  dialogs_->AnswerMessageBox(kv::ui::kCancel);
  f.Button4Click();
  // Messages()[0] is the refusal and [1] the listing shown before the question.
  const QString listed = dialogs_->Messages()[1];
  QVERIFY2(listed.contains(QStringLiteral("n.csv 2行目")) && listed.contains(QStringLiteral("n.csv 3行目")),
           qPrintable(listed));
  QCOMPARE(kv::test::ReadTexts(path, "利用者番号"), (std::vector<std::string>{"800001"}));
}

// A new pupil's number free when the file was checked, given to a reader by another desk
// while the librarian reads the question about the lines left out: the write checks again
// under the table's lock and refuses the whole file, writing nothing.
void ImportsFormTest::NewPupilNumberTakenWhileAsked() {
  const fs::path path = File("readers.dbf");
  QVERIFY(kv::dbase::Table::Create(path, kv::tables::RiyoshaFields()).ok());
  QVERIFY(AppendReader(path, 800001, "太郎"));
  kv::test::WriteCp932(File("n.csv"), "900001,新一\r\n900002,新二\r\n,番号なし\r\n");
  kv::data::TableDataset ds;
  ds.SetTableName(path.string());
  QVERIFY(ds.Open().ok());
  TCsvCnvForm f(nullptr, &ds, TCsvCnvForm::Mode::kReaders);
  QVERIFY(f.PrepareFile(Q(File("n.csv"))));
  f.ConnectData(0, 0);
  f.ConnectData(3, 1);
  MeanwhileDialogs meanwhile(dialogs_.get(),
                             [&] { QVERIFY(AppendReader(path, 900002, "別の端末")); });
  dialogs_->AnswerMessageBox(kv::ui::kOk);
  f.Button4Click();
  // done() shows that a box offering Cancel did appear and was answered OK from the script.
  QVERIFY(meanwhile.done());
  const QStringList told = dialogs_->Messages();
  QCOMPARE(told.size(), 2);
  QVERIFY2(told[1].contains(QStringLiteral("n.csv 2行目")) &&
               told[1].contains(QStringLiteral("利用者番号 900002 はすでに登録されています")) &&
               told[1].contains(QStringLiteral("テーブルは取り込み前のままです")),
           qPrintable(told[1]));
  // Only the other desk's reader joined 800001. The file's 900001 was not written either.
  QCOMPARE(kv::test::ReadTexts(path, "利用者番号"), (std::vector<std::string>{"800001", "900002"}));
  QCOMPARE(kv::test::ReadTexts(path, "氏名"), (std::vector<std::string>{"太郎", "別の端末"}));
}

QTEST_MAIN(ImportsFormTest)
#include "imports_form_test.moc"
