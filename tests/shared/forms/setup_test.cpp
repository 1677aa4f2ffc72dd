// The settings form on a settings file: what it shows, what OK writes and in which order,
// that a save without changes leaves the file as it was, the password rules, the input
// checks and the numbering controls.
#include "shared/forms/setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <tuple>

#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/password.h"
#include "shared/core/settings.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::forms::TSetupForm;
using kv::ui::ScriptedDialogs;

namespace {

using Entry = std::tuple<std::string, std::string, std::string>;  // section, key, value

// The entries of an INI text in file order.
std::vector<Entry> Entries(const std::string& text) {
  // Splits on '\n' and keeps the entries in the order they appear in the file, duplicates
  // included, so a test can compare write order entry by entry. Lines before any header get an
  // empty section name. For example, "[A]\r\nk=v=w\r\n" gives one entry: (A, k, v=w).
  std::vector<Entry> out;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Splitting on '\n' leaves the '\r' of a CRLF line in place. Dropping it keeps it out of keys,
    // values and section names.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // For a last line with no newline, end is text.size(), so pos moves past the end and the loop
    // stops.
    pos = end + 1;
    // Lines starting with ';' are comments, so the first line of FullFile yields no entry.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The name is the text between '[' and the first ']'. For example, "[番号設定]" gives 番号設定.
      section = line.substr(1, line.find(']') - 1);
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      // The split is at the first '=', so a value that contains '=' stays whole. A line with no
      // '=' that does not open a section is dropped.
      out.emplace_back(section, line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return out;
}

// Returns the year kv::settings::Nendo gives for today, plus add, as decimal text. Expected
// default dates are built from it, so they follow the day the test runs rather than a fixed year.
std::string NendoText(int add) {
  return std::to_string(kv::settings::Nendo(kv::Date::Today()) + add);
}

// What OK writes from the defaults, in order.
std::vector<Entry> DefaultSave() {
  // OkWritesTheKeysInOrder compares this list position by position against a save from an empty
  // form. Any change in the order of the form's writes therefore fails that test. The list holds
  // 91 entries: 13 here, 10 class names, 5 numbering and label keys, 60 empty class keys and 3
  // named ones.
  std::vector<Entry> e = {
      {"基本設定", "学校名", "○○高等学校"},
      {"基本設定", "アドレス", "鈴鳴県○○市 X-X-X ℡0XXX-XX-XXXX"},
      {"利用証", "時間1", "月曜日～金曜日　8：30～4：55"},
      {"利用証", "時間2", "土曜日　　　　　8：30～12：10"},
      {"利用証", "Mes1", "通常２週間、本は5冊、CD等は2組まで本を借りられます。"},
      {"利用証", "Mes21", "利用者カードは、○○高校在学時のみ有効です。"},
      {"利用証", "Mes22", ""},
      {"利用証", "Mes23", ""},
      {"利用証", "カラー", "65535"},
      {"貸出期間", "通常", "14"},
      {"貸出期間", "夏", NendoText(0) + "/9/5"},
      {"貸出期間", "冬", NendoText(1) + "/1/10"},
      {"Webキラベル", "メッセージ", "図書館の資料検索ができます。"},
  };
  const char* ndc[] = {"総記", "哲学", "歴史", "社会科学", "自然科学",
                       "技術", "産業", "芸術", "言語",     "文学"};
  // Keys 0 to 9 of 分類表示 take the ten names in array order.
  for (int i = 0; i < 10; ++i) e.emplace_back("分類表示", std::to_string(i), ndc[i]);
  e.emplace_back("番号設定", "桁", "6");
  e.emplace_back("番号設定", "利用者番号", "800000");
  e.emplace_back("番号設定", "標準", "True");
  e.emplace_back("番号設定", "詰め文字", "False");
  e.emplace_back("ラベル", "分類ラベル", "2");
  // Class keys 11 to 70 are written empty by default; only 71, 72 and 73 carry names.
  for (int k = 11; k <= 70; ++k) e.emplace_back("所属名", std::to_string(k), "");
  e.emplace_back("所属名", "71", "職員");
  e.emplace_back("所属名", "72", "OB");
  e.emplace_back("所属名", "73", "その他");
  return e;
}

// A file as a school would have it after a few years: every key the form writes, values
// in their canonical form, sections in another order than a first save makes, a comment,
// keys the form does not write, closed days, and a hashed password.
std::string FullFile(const std::string& pass) {
  // pass is pasted in as it stands, so callers choose what Pass holds: clear text such as
  // "Secret", or a hash from MustHash.
  std::string s =
      "; Kiravel settings\r\n"
      "[番号設定]\r\n桁=7\r\n利用者番号=7000000\r\n標準=False\r\n詰め文字=True\r\n"
      "[基本設定]\r\n学校名=鈴鳴県立北高等学校\r\nアドレス=鈴鳴市北町1-2-3 ℡0123-45-6789\r\n"
      "Pass=" +
      pass +
      "\r\nバックアップフォルダ=/srv/backup\r\n"
      "[利用証]\r\n時間1=平日　8：15～17：00\r\n時間2=土曜日　閉館\r\nMes1=２週間で5冊まで\r\n"
      "Mes21=在学中のみ有効\r\nMes22=職員用\r\nMes23=一般用\r\nカラー=13434828\r\n"
      "[貸出期間]\r\n通常=10\r\n夏=2024/9/2\r\n冬=2025/1/8\r\n特別日=2024/07/01\r\n"
      "特別返却日=2024/07/20\r\n"
      "[休館日]\r\n0=2099/12/29\r\n"
      "[Webキラベル]\r\nメッセージ=北高の本を探せます。\r\n"
      "[分類表示]\r\n0=総記\r\n1=哲学\r\n2=歴史\r\n3=社会\r\n4=自然\r\n5=技術\r\n6=産業\r\n"
      "7=芸術\r\n8=言語\r\n9=文学\r\n"
      "[ラベル]\r\n分類ラベル=1\r\n"
      "[所属名]\r\n";
  for (int k = 11; k <= 70; ++k) {
    // A key gets a name when its last digit is not zero and its tens digit is at most 3, and key
    // 20 also gets one. So 11 to 19, 20, and 21 to 39 minus 30 are named, and 30 and 40 to 70 stay
    // empty.
    const bool named = (k % 10 != 0 && k / 10 <= 3) || k == 20;
    // A multiple of ten belongs to the ten below it. For 20: grade 1, class 10, so "1年10組". For
    // 35: grade 3, class 5.
    const int grade = k % 10 == 0 ? k / 10 - 1 : k / 10;
    s += std::to_string(k) + "=" +
         (named ? std::to_string(grade) + "年" + std::to_string(k % 10 == 0 ? 10 : k % 10) + "組"
                : "") +
         "\r\n";
  }
  s += "71=職員\r\n72=OB\r\n73=その他\r\n";
  return s;
}

// Stops the whole run through qFatal when Hash reports failure, rather than handing an empty
// string to a test.
std::string MustHash(const std::string& plain) {
  std::string h;
  if (!kv::password::Hash(plain, &h).ok()) qFatal("hash failed");
  return h;
}

template <typename T>
T* Find(QWidget* form, const char* name) {
  // A missing control stops the run with its name, instead of giving a test a null pointer.
  T* w = form->findChild<T*>(name);
  if (!w) qFatal("no control %s", name);
  return w;
}

// Joins the recorded problems one per line, for QVERIFY2 failure messages.
QString Problems(const ScriptedDialogs& d) { return d.Problems().join('\n'); }

// Points kToshoAlias at folder with a PATH= parameter. It uses Modify when the alias already
// exists and Add otherwise, and returns whether that call succeeded. Forms built without a path
// find their settings file through this alias.
bool PointToshoAt(const std::filesystem::path& folder) {
  kv::config::AliasStore aliases;
  const std::vector<std::string> params = {"PATH=" + folder.string()};
  if (aliases.Exists(kv::config::kToshoAlias)) {
    return aliases.Modify(kv::config::kToshoAlias, params).ok();
  }
  return aliases.Add(kv::config::kToshoAlias, params).ok();
}

}  // namespace

class SetupTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void ControlsAsDesigned();
  void DefaultsWithoutFileThroughTheAlias();
  void OkWritesTheKeysInOrder();
  void ValuesRead();
  void AFileNamedInCapitalsIsReadAndSavedInPlace();
  void SaveWithoutChangesIsByteIdentical_data();
  void SaveWithoutChangesIsByteIdentical();
  void EditsAreSavedAsTyped();
  void Password_data();
  void Password();
  void PasswordEditsAreEmptiedAfterASave();
  void LengthWarnings_data();
  void LengthWarnings();
  void NumberingScheme();
  void ColourBox();
  void RefusedWriteStopsTheSave();
  void ClosedDaysEditorFromTheButton();
  void Screenshot();

 private:
  // dir_ owns the temporary folder for one test function or data row. ini_ is the settings file's
  // path inside it, which init does not create.
  std::unique_ptr<kv::test::TempDir> dir_;
  std::filesystem::path ini_;
};

// Runs before each test function and each data row, so every case starts with an empty folder and
// no settings file.
void SetupTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  ini_ = dir_->path() / "Kiravel.ini";
}

void SetupTest::cleanup() { dir_.reset(); }

void SetupTest::ControlsAsDesigned() {
  // Each test builds ScriptedDialogs before the form, so that d.shown(), d.Messages() and
  // d.Problems() can report what the form raised.
  ScriptedDialogs d;
  TSetupForm f(ini_);
  QCOMPARE(f.objectName(), QString("SetupForm"));
  QCOMPARE(f.windowTitle(), QString("初期設定"));
  QCOMPARE(f.property("helpContext").toInt(), 44);
  auto* pages = Find<QTabWidget>(&f, "PageControl1");
  QCOMPARE(pages->count(), 4);
  QCOMPARE(pages->currentIndex(), 0);
  const char* tabs[][2] = {{"TabSheet1", "基本設定"},
                           {"TabSheet2", "表示設定"},
                           {"TabSheet3", "利用者証設定"},
                           {"TabSheet4", "キラベルのサポート"}};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(pages->widget(i)->objectName(), QString(tabs[i][0]));
    QCOMPARE(pages->tabText(i), QString(tabs[i][1]));
  }
  // Only presence is checked here. QVERIFY2 prints the name of the first missing edit.
  for (const char* name :
       {"EditSchool", "EditPass1", "EditPass2", "EditTerm", "EditSummer", "EditWinter", "EditWeb",
        "EditTime1", "EditTime2", "EditMes1", "EditMes21", "EditMes22", "EditMes23", "Edit_color",
        "EditAdress", "Edit_NDC0", "Edit_NDC9"}) {
    QVERIFY2(f.findChild<QLineEdit*>(name), name);
  }
  const char* captions[][2] = {{"Button1", "休館日設定"},
                               {"Button2", "レーザープリンタに適した色に戻す"},
                               {"Button3", "メーリングリストに加わる"},
                               {"Button4", "メーリングリストのトップページに行く"},
                               {"CheckBox1", "標準設定を使用"},
                               {"CheckBox2", "登録番号の表示に詰め文字をする"},
                               {"Kihara1", "キハラ60533"},
                               {"Kihara2", "キハラ60663"},
                               {"BitBtn2", "キャンセル"}};
  // Looked up as QAbstractButton, so push buttons, check boxes and radio buttons are all found by
  // one call.
  for (auto& [name, caption] : captions) {
    QCOMPARE(Find<QAbstractButton>(&f, name)->text(), QString(caption));
  }
  QCOMPARE(Find<QLineEdit>(&f, "EditPass1")->echoMode(), QLineEdit::Password);
  QCOMPARE(Find<QLineEdit>(&f, "EditPass2")->echoMode(), QLineEdit::Password);
  QVERIFY(Find<QLineEdit>(&f, "Edit_color")->isReadOnly());
  QCOMPARE(Find<QLineEdit>(&f, "Edit_color")->focusPolicy(), Qt::NoFocus);
  QVERIFY(Find<QPlainTextEdit>(&f, "RichEdit1")->isReadOnly());
  // The digit count ranges from 6 to 9. The first number's maximum of 999999999 has nine digits,
  // matching the top of that range.
  QCOMPARE(f.SpinEdit1()->minimum(), 6);
  QCOMPARE(f.SpinEdit1()->maximum(), 9);
  auto* first_no = Find<kv::ui::SpinEdit>(&f, "Edit_TourokuNO");
  QCOMPARE(first_no->minimum(), 1);
  QCOMPARE(first_no->maximum(), 999999999);

  // The class grid: header, 63 rows, codes 11..19, 10, ..., 61..69, 60, 71, 72, 73.
  auto* grid = Find<QTableWidget>(&f, "StringGrid1");
  QCOMPARE(grid->columnCount(), 2);
  QCOMPARE(grid->rowCount(), 63);
  QCOMPARE(grid->horizontalHeaderItem(0)->text(), QString("所属コード"));
  QCOMPARE(grid->horizontalHeaderItem(1)->text(), QString("表示所属名"));
  // Pairs of 1-based row and expected code. Within each ten the multiple of ten comes last: rows 1
  // to 9 hold 11 to 19, row 10 holds 10, and rows 61 to 63 hold 71 to 73. The grid index is row -
  // 1.
  const int rows[][2] = {{1, 11},  {9, 19},  {10, 10}, {11, 21}, {20, 20},
                         {59, 69}, {60, 60}, {61, 71}, {62, 72}, {63, 73}};
  for (auto [row, code] : rows) QCOMPARE(grid->item(row - 1, 0)->text(), QString::number(code));
  // The code column is read-only and the name column is editable.
  QVERIFY(!(grid->item(0, 0)->flags() & Qt::ItemIsEditable));
  QVERIFY(grid->item(0, 1)->flags() & Qt::ItemIsEditable);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(Problems(d)));
  QVERIFY(d.shown().empty());
}

void SetupTest::DefaultsWithoutFileThroughTheAlias() {
  // The form below gets no path, so it must reach the temporary folder through the alias alone.
  QVERIFY(PointToshoAt(dir_->path()));
  ScriptedDialogs d;
  TSetupForm f;
  QCOMPARE(f.IniFile().path(), ini_);
  QCOMPARE(Find<QLineEdit>(&f, "EditSchool")->text(), QString("○○高等学校"));
  QCOMPARE(Find<QLineEdit>(&f, "EditTerm")->text(), QString("14"));
  QCOMPARE(Find<QLineEdit>(&f, "EditSummer")->text(),
           QString::fromStdString(NendoText(0) + "/9/5"));
  QCOMPARE(Find<QLineEdit>(&f, "EditWinter")->text(),
           QString::fromStdString(NendoText(1) + "/1/10"));
  QCOMPARE(Find<QLineEdit>(&f, "Edit_NDC3")->text(), QString("社会科学"));
  QCOMPARE(Find<QLineEdit>(&f, "EditMes22")->text(), QString());
  QVERIFY(Find<QLineEdit>(&f, "EditPass1")->text().isEmpty());
  QVERIFY(Find<QLineEdit>(&f, "EditPass2")->text().isEmpty());
  // 65535 is 0x00FFFF. Read in blue-green-red order, as ColourBox shows, that is red 0xFF, green
  // 0xFF and blue 0: the yellow the box is painted.
  QCOMPARE(f.ColorValue(), 65535);
  QCOMPARE(Find<QLineEdit>(&f, "Edit_color")->palette().color(QPalette::Base), QColor(Qt::yellow));
  QVERIFY(Find<QCheckBox>(&f, "CheckBox1")->isChecked());
  QVERIFY(!Find<QCheckBox>(&f, "CheckBox2")->isChecked());
  QCOMPARE(f.SpinEdit1()->value(), 6);
  // With the standard scheme checked, both numbering controls are disabled and show 6 and 800000.
  QVERIFY(!f.SpinEdit1()->isEnabled());
  auto* first_no = Find<kv::ui::SpinEdit>(&f, "Edit_TourokuNO");
  QCOMPARE(first_no->value(), 800000);
  QVERIFY(!first_no->isEnabled());
  QVERIFY(f.Kihara2()->isChecked());
  auto* grid = Find<QTableWidget>(&f, "StringGrid1");
  QCOMPARE(grid->item(0, 1)->text(), QString());
  // Index 60 is row 61, which holds code 71.
  QCOMPARE(grid->item(60, 1)->text(), QString("職員"));
  QCOMPARE(grid->item(62, 1)->text(), QString("その他"));
  QVERIFY(!std::filesystem::exists(ini_));  // reading creates nothing
  QVERIFY(d.shown().empty());
}

void SetupTest::OkWritesTheKeysInOrder() {
  ScriptedDialogs d;
  TSetupForm f(ini_);
  // BitBtn1Click returns true when the save went through, and the dialog is then accepted.
  QVERIFY(f.BitBtn1Click());
  QCOMPARE(f.result(), int(QDialog::Accepted));
  // The file is read back through CP932. Entries, in file order, must match DefaultSave one for
  // one.
  const std::vector<Entry> got = Entries(kv::test::ReadCp932(ini_));
  const std::vector<Entry> want = DefaultSave();
  QCOMPARE(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    QVERIFY2(got[i] == want[i], qPrintable(QString::fromStdString(
                                    std::get<0>(got[i]) + "/" + std::get<1>(got[i]) + "=" +
                                    std::get<2>(got[i]) + " wanted " + std::get<0>(want[i]) + "/" +
                                    std::get<1>(want[i]) + "=" + std::get<2>(want[i]))));
  }
  QVERIFY(d.shown().empty());
}

void SetupTest::ValuesRead() {
  kv::test::WriteCp932(ini_, FullFile("Secret"));
  ScriptedDialogs d;
  TSetupForm f(ini_);
  QCOMPARE(Find<QLineEdit>(&f, "EditSchool")->text(), QString("鈴鳴県立北高等学校"));
  QCOMPARE(Find<QLineEdit>(&f, "EditTime2")->text(), QString("土曜日　閉館"));
  QCOMPARE(Find<QLineEdit>(&f, "EditSummer")->text(), QString("2024/9/2"));
  QCOMPARE(Find<QLineEdit>(&f, "EditWeb")->text(), QString("北高の本を探せます。"));
  QCOMPARE(Find<QLineEdit>(&f, "Edit_NDC3")->text(), QString("社会"));
  QCOMPARE(f.ColorValue(), 13434828);
  QVERIFY(!Find<QCheckBox>(&f, "CheckBox1")->isChecked());
  QVERIFY(Find<QCheckBox>(&f, "CheckBox2")->isChecked());
  // 標準=False with 桁=7 leaves the digit spin enabled and showing 7.
  QCOMPARE(f.SpinEdit1()->value(), 7);
  QVERIFY(f.SpinEdit1()->isEnabled());
  QCOMPARE(Find<kv::ui::SpinEdit>(&f, "Edit_TourokuNO")->value(), 7000000);
  // 分類ラベル=1 in FullFile selects the first label choice. The default save writes 2 for the second.
  QVERIFY(f.Kihara1()->isChecked());
  auto* grid = Find<QTableWidget>(&f, "StringGrid1");
  QCOMPARE(grid->item(0, 1)->text(), QString("1年1組"));
  // Index 9 is row 10, code 20. FullFile gives that key 1年10組.
  QCOMPARE(grid->item(9, 1)->text(), QString("1年10組"));  // key 20 = class 10
  QCOMPARE(grid->item(10, 1)->text(), QString("2年1組"));
  // The stored password is never shown.
  QVERIFY(Find<QLineEdit>(&f, "EditPass1")->text().isEmpty());
  QVERIFY(Find<QLineEdit>(&f, "EditPass2")->text().isEmpty());
  QVERIFY(d.shown().empty());
}

// KIRAVEL.INI, as Windows programs often name it, is the school's settings file: the form
// finds it through the alias, shows its values and saves into it, not into a new file.
void SetupTest::AFileNamedInCapitalsIsReadAndSavedInPlace() {
  const std::filesystem::path capitals = dir_->path() / "KIRAVEL.INI";
  kv::test::WriteCp932(capitals, FullFile("Secret"));
  QVERIFY(PointToshoAt(dir_->path()));
  // The settings module already reads the capitalised file through the alias before any form
  // exists.
  QCOMPARE(kv::settings::SchoolName(), std::string("鈴鳴県立北高等学校"));
  ScriptedDialogs d;
  TSetupForm f;
  QCOMPARE(Find<QLineEdit>(&f, "EditSchool")->text(), QString("鈴鳴県立北高等学校"));
  QCOMPARE(f.SpinEdit1()->value(), 7);
  Find<QLineEdit>(&f, "EditTerm")->setText("21");
  QVERIFY(f.BitBtn1Click());
  QCOMPARE(kv::config::IniFile(capitals).ReadString("貸出期間", "通常", ""), std::string("21"));
  QCOMPARE(kv::config::IniFile(capitals).ReadString("基本設定", "学校名", ""),
           std::string("鈴鳴県立北高等学校"));
  // A single entry in the folder shows the save went into KIRAVEL.INI and created no lower-case
  // file beside it.
  QStringList files = QDir(QString::fromStdString(dir_->path().string())).entryList(QDir::Files);
  QCOMPARE(files, QStringList{"KIRAVEL.INI"});
  QVERIFY(d.shown().empty());
}

void SetupTest::SaveWithoutChangesIsByteIdentical_data() {
  QTest::addColumn<bool>("full_file");
  QTest::newRow("a school's file") << true;
  QTest::newRow("a file the form wrote") << false;
}

void SetupTest::SaveWithoutChangesIsByteIdentical() {
  QFETCH(bool, full_file);
  if (full_file) {
    // Pass holds a hash here. A clear-text Pass would be replaced by a hash on save, as the
    // Password rows show, and the bytes would then differ.
    kv::test::WriteCp932(ini_, FullFile(MustHash("Secret")));
  } else {
    // The second row starts from a file the form itself wrote from its defaults. Its dialogs
    // object lives only for that first save.
    ScriptedDialogs d;
    TSetupForm first(ini_);
    QVERIFY(first.BitBtn1Click());
  }
  const std::string before = kv::test::ReadBytes(ini_);
  ScriptedDialogs d;
  TSetupForm f(ini_);
  QVERIFY(f.BitBtn1Click());
  // The raw bytes are compared, so the comment line, section order, CRLF endings, closed days and
  // keys the form does not write must all survive unchanged.
  QVERIFY(kv::test::ReadBytes(ini_) == before);
  QVERIFY(d.shown().empty());
}

void SetupTest::EditsAreSavedAsTyped() {
  ScriptedDialogs d;
  TSetupForm f(ini_);
  // Full-width text in the loan-period field passes without a dialog, as d.shown() confirms below.
  Find<QLineEdit>(&f, "EditTerm")->setText("２週");  // no check: stored as typed
  Find<QLineEdit>(&f, "EditWinter")->setText("1/10");
  Find<QLineEdit>(&f, "Edit_NDC9")->setText("物語");
  Find<QLineEdit>(&f, "EditMes23")->setText("一般の方も利用できます");
  f.Kihara1()->setChecked(true);
  Find<QCheckBox>(&f, "CheckBox2")->setChecked(true);
  auto* grid = Find<QTableWidget>(&f, "StringGrid1");
  grid->item(9, 1)->setText("1年10組");   // row 10: class 10, key 20
  grid->item(59, 1)->setText("6年10組");  // row 60: class 60, key 70
  grid->item(61, 1)->setText("卒業生");   // row 62 is not saved: 72 stays OB
  QVERIFY(f.BitBtn1Click());
  kv::config::IniFile ini(ini_);
  QCOMPARE(ini.ReadString("貸出期間", "通常", ""), std::string("２週"));
  QCOMPARE(ini.ReadString("貸出期間", "冬", ""), std::string("1/10"));
  QCOMPARE(ini.ReadString("分類表示", "9", ""), std::string("物語"));
  QCOMPARE(ini.ReadString("利用証", "Mes23", ""), std::string("一般の方も利用できます"));
  QCOMPARE(ini.ReadString("ラベル", "分類ラベル", ""), std::string("1"));
  QCOMPARE(ini.ReadString("番号設定", "詰め文字", ""), std::string("True"));
  // Code 20 sits at grid index 9 and code 70 at index 59, following the row layout checked in
  // ControlsAsDesigned.
  QCOMPARE(ini.ReadString("所属名", "20", ""), std::string("1年10組"));
  QCOMPARE(ini.ReadString("所属名", "70", ""), std::string("6年10組"));
  QCOMPARE(ini.ReadString("所属名", "72", ""), std::string("OB"));
  QVERIFY(d.shown().empty());
}

// stored: what Pass holds before ("-" for no key); old/new: the two edits. After OK, Pass
// admits `admits` (and, when a hash was stored and nothing changed, is byte-identical).
void SetupTest::Password_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("old_pw");
  QTest::addColumn<QString>("new_pw");
  QTest::addColumn<QString>("admits");  // "-": no Pass key written
  QTest::addColumn<bool>("refused");
  // Traced over the rows: with nothing stored, the old edit must be empty for a new password to be
  // set. With a hash stored, the old text must match exactly, case included. An empty new password
  // changes nothing and raises no message, whatever the old edit holds. A clear-text value is kept
  // but written back hashed.
  QTest::newRow("none stored, old empty") << "-"
                                          << ""
                                          << "Kiravel"
                                          << "Kiravel" << false;
  QTest::newRow("none stored, old typed") << "-"
                                          << "x"
                                          << "Kiravel"
                                          << "-" << true;
  QTest::newRow("none stored, no new") << "-"
                                       << "x"
                                       << ""
                                       << "-" << false;
  QTest::newRow("hash, right old") << "hash:Old1"
                                   << "Old1"
                                   << "New2"
                                   << "New2" << false;
  QTest::newRow("hash, wrong case") << "hash:Old1"
                                    << "old1"
                                    << "New2"
                                    << "Old1" << true;
  QTest::newRow("hash, no new") << "hash:Old1"
                                << "wrong"
                                << ""
                                << "Old1" << false;
  QTest::newRow("clear, right old") << "Secret"
                                    << "Secret"
                                    << "New2"
                                    << "New2" << false;
  QTest::newRow("clear, no new: taken over") << "Secret"
                                             << ""
                                             << ""
                                             << "Secret" << false;
  QTest::newRow("clear, wrong old: taken over") << "Secret"
                                                << "secret"
                                                << "New2"
                                                << "Secret" << true;
  QTest::newRow("Japanese") << "hash:図書委員"
                            << "図書委員"
                            << "司書ｶﾅ"
                            << "司書ｶﾅ" << false;
}

void SetupTest::Password() {
  QFETCH(QString, stored);
  QFETCH(QString, old_pw);
  QFETCH(QString, new_pw);
  QFETCH(QString, admits);
  QFETCH(bool, refused);
  std::string initial = "[基本設定]\r\n学校名=北高\r\n";
  // A "hash:" prefix stores the hash of the rest. Any other value except "-" is written in clear,
  // and "-" writes no Pass key at all.
  if (stored.startsWith("hash:")) {
    initial += "Pass=" + MustHash(stored.mid(5).toStdString()) + "\r\n";
  } else if (stored != "-") {
    initial += "Pass=" + stored.toStdString() + "\r\n";
  }
  kv::test::WriteCp932(ini_, initial);
  // The raw stored value is kept to check that an unchanged hash is written back byte for byte.
  const std::string pass_before = kv::config::IniFile(ini_).ReadString("基本設定", "Pass", "");

  ScriptedDialogs d;
  TSetupForm f(ini_);
  Find<QLineEdit>(&f, "EditPass1")->setText(old_pw);
  Find<QLineEdit>(&f, "EditPass2")->setText(new_pw);
  // A refused password does not stop the save. The school name is still written and the dialog
  // accepted.
  QVERIFY(f.BitBtn1Click());  // the rest is saved either way
  QCOMPARE(f.result(), int(QDialog::Accepted));

  kv::config::IniFile ini(ini_);
  QCOMPARE(ini.ReadString("基本設定", "学校名", ""), std::string("北高"));
  QCOMPARE(ini.ValueExists("基本設定", "Pass"), admits != "-");
  const std::string pass = ini.ReadString("基本設定", "Pass", "");
  if (admits != "-") {
    // Whatever Pass admits, the file holds a hash and never contains the clear text.
    QVERIFY2(kv::password::IsHash(pass), pass.c_str());  // never in the clear
    QVERIFY(kv::password::Verify(pass, admits.toStdString()));
    QVERIFY(pass.find(admits.toStdString()) == std::string::npos);
    // When the new password was refused, the stored hash must not admit it.
    if (!new_pw.isEmpty() && new_pw != admits) {
      QVERIFY(!kv::password::Verify(pass, new_pw.toStdString()));
    }
    // When the stored hash still admits the same password, the same stored string is kept rather
    // than a new hash of that password.
    if (stored.startsWith("hash:") && admits == stored.mid(5)) QCOMPARE(pass, pass_before);
  }
  if (refused) {
    // A refusal raises exactly this one message.
    QCOMPARE(d.Messages(), QStringList{"パスワードは変更されませんでした。"});
  } else {
    QVERIFY(d.Messages().isEmpty());
  }
  QVERIFY2(d.Problems().isEmpty(), qPrintable(Problems(d)));
}

void SetupTest::PasswordEditsAreEmptiedAfterASave() {
  ScriptedDialogs d;
  TSetupForm f(ini_);
  Find<QLineEdit>(&f, "EditPass1")->setText("");
  Find<QLineEdit>(&f, "EditPass2")->setText("First");
  QVERIFY(f.BitBtn1Click());
  QVERIFY(Find<QLineEdit>(&f, "EditPass1")->text().isEmpty());
  QVERIFY(Find<QLineEdit>(&f, "EditPass2")->text().isEmpty());
  // A later OK, for a loan period, leaves the password alone and says nothing of it.
  Find<QLineEdit>(&f, "EditTerm")->setText("14");
  QVERIFY(f.BitBtn1Click());
  QVERIFY(d.Messages().isEmpty());
  kv::config::IniFile ini(ini_);
  QVERIFY(kv::password::Verify(ini.ReadString("基本設定", "Pass", ""), "First"));
  QCOMPARE(ini.ReadString("貸出期間", "通常", ""), std::string("14"));
}

void SetupTest::LengthWarnings_data() {
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("at_limit");  // longest text without a warning
  QTest::addColumn<QString>("message");
  // Limits are in CP932 bytes. Full-width characters count two and ASCII or half-width kana count
  // one, so 11 学 and 22 'a' both fill 22 bytes, and 58 ｶ fill the same 58 bytes as 29 本.
  QTest::newRow("school 22 bytes") << "EditSchool" << QString(11, QChar(0x5B66))  // 学 x 11
                                   << "学校名は全角で11文字までです";
  QTest::newRow("school half-width")
      << "EditSchool" << QString(22, 'a') << "学校名は全角で11文字までです";
  QTest::newRow("Mes1 58 bytes") << "EditMes1" << QString(29, QChar(0x672C))
                                 << "全角で29文字までです";
  QTest::newRow("Mes21") << "EditMes21" << QString(29, QChar(0x672C)) << "全角で29文字までです";
  QTest::newRow("Mes22") << "EditMes22" << QString(58, QChar(0xFF76))  // ｶ: one byte each
                         << "全角で29文字までです";
  QTest::newRow("Mes23") << "EditMes23" << QString(29, QChar(0x672C)) << "全角で29文字までです";
  QTest::newRow("address 60 bytes")
      << "EditAdress" << QString(30, QChar(0x753A)) << "全角で30文字までです";
}

void SetupTest::LengthWarnings() {
  QFETCH(QString, edit);
  QFETCH(QString, at_limit);
  QFETCH(QString, message);
  ScriptedDialogs d;
  TSetupForm f(ini_);
  // The row holds the control's object name. It is converted to a char* for findChild.
  auto* e = Find<QLineEdit>(&f, edit.toUtf8().constData());
  e->setText(at_limit);
  QVERIFY(d.Messages().isEmpty());
  // Moves the cursor to the end without selecting, so the next insert appends rather than
  // replaces.
  e->end(false);
  // 'x' is one byte, so the school row reaches 23 bytes, one past its 22.
  e->insert("x");  // one more character typed: one warning
  QCOMPARE(d.Messages(), QStringList{message});
  e->insert("y");  // and one per further change
  QCOMPARE(d.Messages().size(), 2);
  QCOMPARE(e->text(), at_limit + "xy");  // the text stays as typed ...
  QVERIFY(f.BitBtn1Click());             // ... and is saved in full
  // EditSchool and EditAdress save under 基本設定. The Mes edits save under 利用証, with the key being
  // the name minus its four-letter "Edit" prefix.
  const char* key = edit == "EditSchool" ? "学校名" : edit == "EditAdress" ? "アドレス" : nullptr;
  const char* section = key ? "基本設定" : "利用証";
  const std::string k = key ? key : edit.mid(4).toStdString();  // EditMes1 -> Mes1
  QCOMPARE(QString::fromStdString(kv::config::IniFile(ini_).ReadString(section, k, "")),
           at_limit + "xy");
  QVERIFY(d.Problems().isEmpty());
}

void SetupTest::NumberingScheme() {
  ScriptedDialogs d;
  TSetupForm f(ini_);
  auto* standard = Find<QCheckBox>(&f, "CheckBox1");
  auto* digits = f.SpinEdit1();
  auto* first_no = Find<kv::ui::SpinEdit>(&f, "Edit_TourokuNO");

  // The scheme starts checked, so this click turns it off.
  standard->click();  // off: both enabled, values kept
  QVERIFY(digits->isEnabled() && first_no->isEnabled());
  QCOMPARE(digits->value(), 6);
  QCOMPARE(first_no->value(), 800000);

  // The digit count changes by the arrows only.
  digits->setFocus();
  // Typed digits leave the value at 6; only the step calls below change it.
  QTest::keyClicks(digits, "9");
  QCOMPARE(digits->value(), 6);
  // Two steps take 6 to 8. In this trace the first number follows the digit count: 800000 (six
  // digits) becomes 80000000 (eight), with MaxLength 8.
  digits->stepUp();
  digits->stepUp();
  QCOMPARE(digits->value(), 8);
  QCOMPARE(first_no->value(), 80000000);
  QCOMPARE(first_no->MaxLength(), 8);

  // Typing a longer number than the digits is refused; emptying the field gives 2.
  first_no->setFocus();
  first_no->selectAll();
  // Nine digits are typed against MaxLength 8, so the ninth is dropped.
  QTest::keyClicks(first_no, "123456789");
  QCOMPARE(first_no->text(), QString("12345678"));
  first_no->selectAll();
  QTest::keyClick(first_no, Qt::Key_Backspace);
  QCOMPARE(first_no->text(), QString("2"));
  QCOMPARE(first_no->value(), 2);

  // 50000000 has eight digits, within the current limit.
  first_no->setValue(50000000);
  QVERIFY(f.BitBtn1Click());
  kv::config::IniFile ini(ini_);
  QCOMPARE(ini.ReadString("番号設定", "桁", ""), std::string("8"));
  QCOMPARE(ini.ReadString("番号設定", "利用者番号", ""), std::string("50000000"));
  QCOMPARE(ini.ReadString("番号設定", "標準", ""), std::string("False"));

  // Back to the standard scheme: 6 and 800000, disabled, and saved so.
  standard->click();
  QCOMPARE(digits->value(), 6);
  QCOMPARE(first_no->value(), 800000);
  QVERIFY(!digits->isEnabled() && !first_no->isEnabled());
  QVERIFY(f.BitBtn1Click());
  QCOMPARE(ini.ReadString("番号設定", "桁", ""), std::string("6"));
  QCOMPARE(ini.ReadString("番号設定", "利用者番号", ""), std::string("800000"));
  QCOMPARE(ini.ReadString("番号設定", "標準", ""), std::string("True"));
  QVERIFY(d.shown().empty());
}

void SetupTest::ColourBox() {
  ScriptedDialogs d;
  TSetupForm f(ini_);
  auto* box = Find<QLineEdit>(&f, "Edit_color");
  // A nullopt answer makes the next colour dialog report a cancel. A click on the read-only box
  // opens that dialog.
  d.AnswerChooseColor(std::nullopt);
  QTest::mouseClick(box, Qt::LeftButton);
  QCOMPARE(f.ColorValue(), 65535);  // cancelled: unchanged
  d.AnswerChooseColor(QColor(0x10, 0x20, 0x30));
  QTest::mouseClick(box, Qt::LeftButton);
  // The chosen colour is kept with red in the low byte: (0x10, 0x20, 0x30) becomes 0x302010.
  QCOMPARE(f.ColorValue(), 0x302010);  // stored blue-green-red
  QCOMPARE(box->palette().color(QPalette::Base), QColor(0x10, 0x20, 0x30));
  QVERIFY(f.BitBtn1Click());
  QCOMPARE(kv::config::IniFile(ini_).ReadInteger("利用証", "カラー", 0), 0x302010);
  // Button2 returns the colour to the 65535 default.
  Find<QPushButton>(&f, "Button2")->click();
  QCOMPARE(f.ColorValue(), 65535);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(Problems(d)));
}

void SetupTest::RefusedWriteStopsTheSave() {
  // A folder where the file should be: every write is refused.
  std::filesystem::create_directory(ini_);
  ScriptedDialogs d;
  TSetupForm f(ini_);
  Find<QLineEdit>(&f, "EditPass2")->setText("Typed");
  // A failed write returns false and leaves the dialog not accepted.
  QVERIFY(!f.BitBtn1Click());
  QVERIFY(f.result() != QDialog::Accepted);
  // The form stays open with what was typed.
  QCOMPARE(Find<QLineEdit>(&f, "EditPass2")->text(), QString("Typed"));
  QCOMPARE(d.shown().size(), size_t(1));  // one error, the save stopped at the first write
  QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kError);
  QVERIFY(!d.shown()[0].text.isEmpty());
  QVERIFY(std::filesystem::is_directory(ini_));
}

void SetupTest::ClosedDaysEditorFromTheButton() {
  ScriptedDialogs d;
  // A stored closed day that is no date: the editor does not open, the error shows.
  kv::test::WriteCp932(ini_, "[休館日]\r\n0=2099/02/30\r\n");
  TSetupForm f(ini_);
  Find<QPushButton>(&f, "Button1")->click();
  QCOMPARE(d.shown().size(), size_t(1));
  QVERIFY(d.shown()[0].text.contains("2099/02/30"));

  // A good file: the editor opens modally on the form's settings object; "設定" writes.
  kv::test::WriteCp932(ini_, "[休館日]\r\n0=2099/12/29\r\n");
  bool opened = false;
  // A zero-delay timer fires once the modal editor's own event loop is running, since click()
  // below blocks until that editor closes. The lambda checks the editor, presses its button and
  // closes it.
  QTimer::singleShot(0, this, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The editor must be the form's child and carry the name F_KyuKanbi.
    opened = modal->objectName() == "F_KyuKanbi" && modal->parentWidget() == &f;
    if (auto* set = modal->findChild<QPushButton*>("Button2")) set->click();
    if (modal->isVisible()) modal->close();  // never leave a modal open
  });
  Find<QPushButton>(&f, "Button1")->click();
  QVERIFY(opened);
  // The value is read through the form's own settings object, the one the editor worked on.
  QCOMPARE(f.IniFile().ReadString("休館日", "0", ""), std::string("2099/12/29"));
}

void SetupTest::Screenshot() {
  // A full file with a hashed password gives every page realistic content.
  kv::test::WriteCp932(ini_, FullFile(MustHash("Secret")));
  ScriptedDialogs d;
  TSetupForm f(ini_);
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  auto* pages = Find<QTabWidget>(&f, "PageControl1");
  const std::filesystem::path out = kv::test::BinDir().parent_path();
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    // Page 1 saves as settings-form.png, and pages 2 to 4 as settings-form-2.png to
    // settings-form-4.png, in the parent of BinDir().
    const QString name = i == 0 ? "settings-form.png" : QString("settings-form-%1.png").arg(i + 1);
    QVERIFY(f.grab().save(QString::fromStdString((out / name.toStdString()).string())));
  }
  f.hide();
}

// QTEST_MAIN creates the QApplication that the widgets need and runs every private slot in order.
QTEST_MAIN(SetupTest)
#include "setup_test.moc"
