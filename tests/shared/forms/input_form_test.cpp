// The entry form in EntryApp's use, on catalogue table files of its own: the file commands,
// editing in the grid and the record view, the insert panel, the outputs of the selected
// rows, the saved state and the quick search.
#include "shared/forms/Input.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "entry_helpers.h"
#include "grid_gestures.h"
#include "platform/config/config_dir.h"
#include "platform/config/user_store.h"
#include "platform/data/dataset.h"
#include "platform/dbase/table.h"
#include "platform/ui/date_edit.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/forms/EditSerch.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::forms::TEditSerchForm;
using kv::forms::TInputForm;
using kv::test::Book;
using kv::test::MakeBook;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Lets the form's views catch up with the data set.
void Pump() { QCoreApplication::processEvents(); }

int Column(TInputForm& f, const char* field) {
  const auto& cols = f.GridModel()->columns();
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    if (cols[i].field == field) return i;
  }
  return -1;
}

QLineEdit* Line(TInputForm& f, const char* field) {
  return qobject_cast<QLineEdit*>(f.Editor(field));
}

// Types `text` into a record-view edit as the librarian would (the edit is marked changed).
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setModified(true);
}

// Makes `rows` the grid selection, added one by one in this order as Ctrl+click does.
void SelectRows(TInputForm& f, const std::vector<int>& rows) {
  QItemSelectionModel* sel = f.DBGrid1()->selectionModel();
  sel->clearSelection();
  for (int r : rows) {
    sel->select(f.GridModel()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace

class InputFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void TemplateNameRefused_data();
  void TemplateNameRefused();
  void NewCopiesTheTemplate();
  void NewRefusalsKeepTheTableInUse();
  void OpenRemembersTheFolder();
  void SaveAsCopiesAndGoesOnWithTheOriginal();
  void MissingNumberQuestion_data();
  void MissingNumberQuestion();
  void GridEditPostsWhenTheRowIsLeft();
  void GridInsertRow();
  void GridActsOnTheHighlightedRow_data();
  void GridActsOnTheHighlightedRow();
  void RecordViewEditsAndKeys();
  void RecordViewRefusesABadDate();
  void CalendarChangesOnlyWhatIsPicked_data();
  void CalendarChangesOnlyWhatIsPicked();
  void DatesAndNumbersInSeries();
  void F4AppendsNumberedRecords();
  void NumbersNeverGoBackwards();
  void DuplicateNumberRefused_data();
  void DuplicateNumberRefused();
  void CopyRecord();
  void SelectionFile();
  void ClipboardText_data();
  void ClipboardText();
  void BunruiFromMark();
  void ViewSwitchAndMenus();
  void GridLayoutFile();
  void QuickSearch();
  void QuickSearchTypeErrorOnce();
  void QuickSearchFollowsLaterChanges();
  void CloseStoresTheNextNumber();
  void PrintsTheFormImage();

 private:
  std::unique_ptr<TInputForm> NewForm();
  // Opens `file` in `f` through 開く.
  void Open(TInputForm& f, const fs::path& file);
  fs::path File(const std::string& name) const { return dir_->path() / name; }

  std::unique_ptr<kv::test::TempDir> dir_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
};

void InputFormTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  kv::test::ClearConfig();
  dialogs_ = std::make_unique<ScriptedDialogs>();
  fs::create_directories(File("prog"));
  kv::test::MakeZoshoFile(File("prog") / "Tmodel.dbf", {MakeBook(-1, "見本の書名")}, true);
}

void InputFormTest::cleanup() {
  QVERIFY2(dialogs_->Problems().isEmpty(), qPrintable(dialogs_->Problems().join("; ")));
  dialogs_.reset();
  dir_.reset();
}

std::unique_ptr<TInputForm> InputFormTest::NewForm() {
  auto f = std::make_unique<TInputForm>();
  f->SetProgramFolder(File("prog"));
  f->resize(1000, 700);
  return f;
}

void InputFormTest::Open(TInputForm& f, const fs::path& file) {
  dialogs_->AnswerOpenFile(Q(file));
  f.Open1Click();
  Pump();
  QVERIFY(f.TableEdit().Active());
}

void InputFormTest::TemplateNameRefused_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("the template") << "/work/Tmodel.dbf" << false;
  QTest::newRow("any case, any folder") << "/other/place/TMODEL.DBF" << false;
  QTest::newRow("a Windows path") << "C:\\Kiravel\\tmodel.dbf" << false;
  QTest::newRow("after a drive") << "A:tModel.Dbf" << false;
  QTest::newRow("a further character") << "/work/Tmodel1.dbf" << true;
  QTest::newRow("a prefix") << "/work/myTmodel.dbf" << true;
  QTest::newRow("only the folder so named") << "/Tmodel.dbf/data.dbf" << true;
}

void InputFormTest::TemplateNameRefused() {
  QFETCH(QString, path);
  QFETCH(bool, accepted);
  auto f = NewForm();
  QCOMPARE(f->HinagataCheck(path), accepted);
  if (accepted) {
    QVERIFY(dialogs_->shown().empty());
  } else {
    QCOMPARE(dialogs_->Messages(), QStringList{"そのファイルは雛形なので選択できません"});
    QCOMPARE(dialogs_->shown().back().caption, QString("確認"));
    QCOMPARE(dialogs_->shown().back().icon, kv::ui::Icon::kError);
  }
}

void InputFormTest::NewCopiesTheTemplate() {
  const fs::path target = File("entry.dbf");
  kv::test::MakeZoshoFile(target, {MakeBook(1, "古い1"), MakeBook(2, "古い2")}, false);
  auto f = NewForm();
  QCOMPARE(f->windowTitle(), QString("キラベルデータ入力"));
  dialogs_->AnswerSaveFile(Q(target));
  f->New1Click();
  Pump();
  // The file is replaced by the template: exactly its records.
  QCOMPARE(kv::test::ReadTexts(target, "書名"), std::vector<std::string>{"見本の書名"});
  QVERIFY(f->TableEdit().Active());
  QCOMPARE(f->windowTitle(), QString("図書館資料データ入力") + QChar(0x3000) + Q(target));
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet1());
  // The save dialog asked before replacing; no other message came.
  QCOMPARE(dialogs_->shown().size(), size_t(1));
  QCOMPARE(dialogs_->shown()[0].filter, QString("dBaseファイル|*.dbf"));
  // The new file carries the index that makes the engine refuse a duplicate number.
  QVERIFY(fs::exists(File("entry.MDX")));
}

void InputFormTest::NewRefusalsKeepTheTableInUse() {
  const fs::path in_use = File("in_use.dbf");
  kv::test::MakeZoshoFile(in_use, {MakeBook(7, "使用中")}, false);
  auto f = NewForm();
  Open(*f, in_use);
  dialogs_->ClearShown();

  // The template's own name is refused before anything is closed.
  dialogs_->AnswerSaveFile(Q(File("prog") / "tmodel.DBF"));
  f->New1Click();
  QCOMPARE(dialogs_->Messages(), QStringList{"そのファイルは雛形なので選択できません"});
  QVERIFY(f->TableEdit().Active());

  // Without the template the command fails with the engine's message and the table in
  // use comes back.
  fs::remove(File("prog") / "Tmodel.dbf");
  dialogs_->ClearShown();
  dialogs_->AnswerSaveFile(Q(File("new.dbf")));
  f->New1Click();
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(!fs::exists(File("new.dbf")));
  QVERIFY(f->TableEdit().Active());
  QCOMPARE(f->TableEdit().TablePath(), in_use);

  // Cancelling the dialog changes nothing.
  dialogs_->ClearShown();
  dialogs_->AnswerSaveFile(QString());
  f->New1Click();
  QVERIFY(f->TableEdit().Active());
}

void InputFormTest::OpenRemembersTheFolder() {
  fs::create_directories(File("data"));
  const fs::path file = File("data") / "books.dbf";
  kv::test::MakeZoshoFile(file, {MakeBook(1, std::string(200, 'x'))}, false);
  auto f = NewForm();
  f->show();
  QVERIFY(QTest::qWaitForWindowExposed(f.get()));
  Open(*f, file);
  QCOMPARE(f->DataSet()->RecordCount(), 1);
  kv::config::UserStore store;
  QCOMPARE(QString::fromStdString(store.ReadString("Input", "RerekiDir", "")), Q(File("data")));
  // No column is wider than the grid less 50 pixels.
  const int limit = f->DBGrid1()->width() - 50;
  for (int i = 0; i < f->GridModel()->columnCount(); ++i) {
    QVERIFY(f->DBGrid1()->horizontalHeader()->sectionSize(i) <= limit);
  }
  // A file that is not a table is the engine's error; the table stays closed.
  kv::test::WriteCp932(File("data") / "broken.dbf", "これは表ではない");
  dialogs_->ClearShown();
  dialogs_->AnswerOpenFile(Q(File("data") / "broken.dbf"));
  f->Open1Click();
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(!f->TableEdit().Active());
}

void InputFormTest::SaveAsCopiesAndGoesOnWithTheOriginal() {
  const fs::path original = File("a.dbf");
  kv::test::MakeZoshoFile(original, {MakeBook(1, "一"), MakeBook(2, "二"), MakeBook(3, "三")},
                          false);
  auto f = NewForm();
  f->SaveAs1Click();
  QCOMPARE(dialogs_->Messages(), QStringList{"データファイルを開いていません"});

  Open(*f, original);
  f->TableEdit().MoveTo(1);
  dialogs_->AnswerSaveFile(Q(File("b.dbf")));
  f->SaveAs1Click();
  QCOMPARE(kv::test::ReadTexts(File("b.dbf"), "書名"), (std::vector<std::string>{"一", "二", "三"}));
  QCOMPARE(f->TableEdit().TablePath(), original);
  QCOMPARE(f->TableEdit().CurrentRow(), 1);

  // A copy onto itself is refused; the table goes on.
  dialogs_->ClearShown();
  dialogs_->AnswerSaveFile(Q(original));
  f->SaveAs1Click();
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(f->TableEdit().Active());
  QCOMPARE(kv::test::ReadTexts(original, "書名").size(), size_t(3));
}

void InputFormTest::MissingNumberQuestion_data() {
  QTest::addColumn<QList<int>>("numbers");  // -1: blank
  QTest::addColumn<int>("answer");          // 0: no question expected
  QTest::addColumn<bool>("closes");
  QTest::newRow("all numbered") << QList<int>{1, 2} << 0 << true;
  QTest::newRow("0 is a number") << QList<int>{0, 2} << 0 << true;
  QTest::newRow("blank, OK") << QList<int>{1, -1} << int(kv::ui::kOk) << true;
  QTest::newRow("blank, Cancel") << QList<int>{-1, 2} << int(kv::ui::kCancel) << false;
}

void InputFormTest::MissingNumberQuestion() {
  QFETCH(QList<int>, numbers);
  QFETCH(int, answer);
  QFETCH(bool, closes);
  std::vector<Book> books;
  for (int n : numbers) books.push_back(MakeBook(n, "本"));
  kv::test::MakeZoshoFile(File("t.dbf"), books, false);
  auto f = NewForm();
  f->show();
  Open(*f, File("t.dbf"));
  f->TableEdit().MoveTo(1);
  dialogs_->ClearShown();

  if (answer != 0) dialogs_->AnswerMessageBox(answer);
  QCOMPARE(f->CheckTourokuNo(), closes);
  if (answer != 0) {
    QCOMPARE(dialogs_->Messages(),
             QStringList{"登録番号が入力されていないデータがありますがよろしいですか"});
    QCOMPARE(dialogs_->shown()[0].buttons, int(kv::ui::kOk | kv::ui::kCancel));
    QCOMPARE(dialogs_->shown()[0].icon, kv::ui::Icon::kWarning);
  } else {
    QVERIFY(dialogs_->shown().empty());
  }
  // The check goes back to the record that was current.
  QCOMPARE(f->TableEdit().CurrentRow(), 1);

  // The same question guards closing.
  if (answer != 0) dialogs_->AnswerMessageBox(answer);
  QCOMPARE(f->close(), closes);
  if (!closes) {
    // Cancel also stops a file command before its dialog.
    dialogs_->AnswerMessageBox(kv::ui::kCancel);
    f->Open1Click();
    QVERIFY(f->TableEdit().Active());
  }
}

void InputFormTest::GridEditPostsWhenTheRowIsLeft() {
  const fs::path file = File("g.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二"), MakeBook(3, "三")}, false);
  auto f = NewForm();
  Open(*f, file);
  kv::forms::InputGridModel* m = f->GridModel();
  const int title = Column(*f, "書名");
  f->DBGrid1()->setCurrentIndex(m->index(0, title));
  QVERIFY(m->setData(m->index(0, title), QString("いち")));
  QVERIFY(m->setData(m->index(0, Column(*f, "著者名")), QString("著者")));
  // Pending until the row is left: the grid shows it, the file does not have it yet.
  QCOMPARE(m->data(m->index(0, title)).toString(), QString("いち"));
  QCOMPARE(kv::test::ReadTexts(file, "書名")[0], std::string("一"));
  QCOMPARE(f->DataSet()->state(), kv::data::DatasetState::kEdit);

  f->DBGrid1()->setCurrentIndex(m->index(2, title));
  QCOMPARE(kv::test::ReadTexts(file, "書名"), (std::vector<std::string>{"いち", "二", "三"}));
  QCOMPARE(kv::test::ReadTexts(file, "著者名")[0], std::string("著者"));
  QCOMPARE(f->DataSet()->CurrentRow(), 2);

  // A value the field cannot take is refused at once and the cell keeps its value.
  QVERIFY(!m->setData(m->index(2, Column(*f, "登録日")), QString("2024/13/45")));
  QCOMPARE(dialogs_->Messages().size(), 1);
  QCOMPARE(kv::test::ReadTexts(file, "登録日")[2], std::string());
}

void InputFormTest::GridInsertRow() {
  const fs::path file = File("i.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二")}, false);
  auto f = NewForm();
  Open(*f, file);
  kv::forms::InputGridModel* m = f->GridModel();
  QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);

  // F3 appends an empty record, shown as an extra last row; leaving it untouched drops it.
  QTest::keyClick(f->DBGrid1(), Qt::Key_F3);
  Pump();
  QCOMPARE(m->rowCount(), 3);
  QCOMPARE(m->InsertRow(), 2);
  QCOMPARE(m->headerData(2, Qt::Vertical).toString(), QString("＊"));
  f->DBGrid1()->setCurrentIndex(m->index(0, 0));
  QCOMPARE(m->rowCount(), 2);
  QCOMPARE(kv::test::ReadTexts(file, "書名").size(), size_t(2));

  // Filled in, it is posted when the row is left.
  QTest::keyClick(f->DBGrid1(), Qt::Key_F3);
  Pump();
  QCOMPARE(f->DBGrid1()->currentIndex().row(), 2);
  QVERIFY(m->setData(m->index(2, Column(*f, "書名")), QString("三")));
  QCOMPARE(m->data(m->index(2, Column(*f, "書名"))).toString(), QString("三"));
  QCOMPARE(kv::test::ReadTexts(file, "書名").size(), size_t(2));
  f->DBGrid1()->setCurrentIndex(m->index(0, 0));
  QCOMPARE(kv::test::ReadTexts(file, "書名"), (std::vector<std::string>{"一", "二", "三"}));
  QCOMPARE(m->rowCount(), 3);
  QCOMPARE(m->InsertRow(), -1);
}

// The row reached in the grid by mouse or keys, also right after a post, is the record
// the navigator deletes and typing edits.
void InputFormTest::GridActsOnTheHighlightedRow_data() {
  // PageDown on five rows reaches the last.
  kv::test::AddMoveAndActionRows<int>("row", [](kv::test::GridMove::Kind kind) {
    return kind == kv::test::GridMove::kPageDown ? 4 : 3;
  });
}

void InputFormTest::GridActsOnTheHighlightedRow() {
  QFETCH(int, move);
  QFETCH(QString, action);
  QFETCH(int, row);
  const auto kind = static_cast<kv::test::GridMove::Kind>(move);
  const fs::path file = File("h.dbf");
  std::vector<std::string> expected = {"一", "二", "三", "四", "五"};
  std::vector<Book> books;
  for (int i = 0; i < 5; ++i) books.push_back(MakeBook(i + 1, expected[i]));
  kv::test::MakeZoshoFile(file, books, false);
  auto f = NewForm();
  QVERIFY(kv::test::ShowActive(f.get()));
  Open(*f, file);
  QTableView* grid = f->DBGrid1();
  const int title = Column(*f, "書名");
  // After a post: the second title changed, then Enter, then the click.
  kv::test::MoveCurrentCell(grid, kind, row, title, {1, title, QStringLiteral("B")});
  Pump();
  if (kind == kv::test::GridMove::kClickAfterAPost) expected[1] = "B";
  if (action == "delete") {
    dialogs_->AnswerMessageBox(kv::ui::kOk);
    QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("nbDelete")), Qt::LeftButton);
    expected.erase(expected.begin() + row);
  } else {
    kv::test::TypeIntoCurrentCell(grid, QStringLiteral("Z"));
    Pump();  // the navigator follows the edit state at the next turn
    QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("nbPost")), Qt::LeftButton);
    expected[row] = "Z";
  }
  Pump();
  QCOMPARE(kv::test::ReadTexts(file, "書名"), expected);
  QCOMPARE(grid->currentIndex().row(), f->DataSet()->CurrentRow());
}

void InputFormTest::RecordViewEditsAndKeys() {
  const fs::path file = File("r.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二")}, false);
  auto f = NewForm();
  f->show();
  QVERIFY(QTest::qWaitForWindowActive(f.get()));
  Open(*f, file);
  f->N5Click();
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet2());
  Pump();
  QLineEdit* title = Line(*f, "書名");
  QCOMPARE(title->text(), QString("一"));

  // What is typed goes to the record when the record is left with PgDn.
  Type(title, "いち");
  Type(Line(*f, "出版年"), "2001");
  QTest::keyClick(title, Qt::Key_PageDown);
  Pump();
  QCOMPARE(kv::test::ReadTexts(file, "書名"), (std::vector<std::string>{"いち", "二"}));
  QCOMPARE(kv::test::ReadTexts(file, "出版年")[0], std::string("2001"));
  QCOMPARE(title->text(), QString("二"));
  QTest::keyClick(title, Qt::Key_PageUp);
  Pump();
  QCOMPARE(title->text(), QString("いち"));

  // Enter and Down go to the next of the sixteen fields, Up back; after the last comes the
  // first. Enter never reaches the memo.
  const auto& stops = TInputForm::TabStopFields();
  title->setFocus();
  QTest::keyClick(title, Qt::Key_Return);
  QCOMPARE(QApplication::focusWidget(), f->Editor(stops[1]));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QCOMPARE(QApplication::focusWidget(), f->Editor(stops[0]));
  f->Editor(stops.back())->setFocus();
  QTest::keyClick(f->Editor(stops.back()), Qt::Key_Down);
  QCOMPARE(QApplication::focusWidget(), f->Editor(stops[0]));
  auto* memo = qobject_cast<QPlainTextEdit*>(f->Editor("内容紹介"));
  memo->setFocus();
  QTest::keyClicks(memo, "ab");
  QTest::keyClick(memo, Qt::Key_Return);
  QCOMPARE(memo->toPlainText(), QString("ab"));
  QCOMPARE(QApplication::focusWidget(), f->Editor(stops[0]));
  // Leaving the memo stored it in the record (posted with the next move).
  f->NavNext();
  QCOMPARE(kv::test::ReadTexts(file, "内容紹介")[0], std::string("ab"));

  // F3 starts a new record; typing into it and leaving it appends it.
  QTest::keyClick(title, Qt::Key_F3);
  Pump();
  QCOMPARE(title->text(), QString());
  Type(title, "三");
  f->NavFirst();
  QCOMPARE(kv::test::ReadTexts(file, "書名"), (std::vector<std::string>{"いち", "二", "三"}));
  QCOMPARE(f->StatusPanel(0)->text(),
           QString("F1:ヘルプ　F3:新規　F5:画面切替　PgUp:前　PgDn:次"));
}

void InputFormTest::RecordViewRefusesABadDate() {
  const fs::path file = File("d.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二")}, false);
  auto f = NewForm();
  Open(*f, file);
  auto* date = qobject_cast<kv::ui::DateEdit*>(f->Editor("登録日"));
  QVERIFY(date);
  date->setText("2023/02/30");
  date->setModified(true);
  f->NavNext();
  // Refused with a message; the record stays current, the text stays to be put right.
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(dialogs_->Messages()[0].contains("2023/02/30"));
  QCOMPARE(f->DataSet()->CurrentRow(), 0);
  QCOMPARE(date->text(), QString("2023/02/30"));
  date->setText("2023/02/28");
  date->setModified(true);
  f->NavNext();
  QCOMPARE(kv::test::ReadTexts(file, "登録日")[0], std::string("2023/02/28"));
  QCOMPARE(f->DataSet()->CurrentRow(), 1);
}

void InputFormTest::CalendarChangesOnlyWhatIsPicked_data() {
  QTest::addColumn<QString>("stored");  // 登録日 of the record, "" for none
  QTest::addColumn<int>("pick");        // days after the date shown; -1: closed, no pick
  QTest::addColumn<bool>("changes");
  QTest::newRow("closed without a pick") << "2024/04/08" << -1 << false;
  QTest::newRow("the date shown, clicked") << "2024/04/08" << 0 << false;
  QTest::newRow("another date") << "2024/04/08" << 1 << true;
  QTest::newRow("today into an empty field") << "" << 0 << true;
}

void InputFormTest::CalendarChangesOnlyWhatIsPicked() {
  QFETCH(QString, stored);
  QFETCH(int, pick);
  QFETCH(bool, changes);
  const fs::path file = File("c.dbf");
  Book book = MakeBook(1, "一");
  if (!stored.isEmpty()) {
    const QDate d = QDate::fromString(stored, "yyyy/MM/dd");
    book.emplace_back("登録日", kv::Value::FromDate({d.year(), d.month(), d.day()}));
  }
  kv::test::MakeZoshoFile(file, {book, MakeBook(2, "二")}, false);
  auto f = NewForm();
  f->show();
  Open(*f, file);
  auto* date = qobject_cast<kv::ui::DateEdit*>(f->Editor("登録日"));
  QVERIFY(date);
  date->ShowCalendar();
  auto* calendar = date->findChild<QCalendarWidget*>(QStringLiteral("DateEditCalendar"));
  QVERIFY(calendar && calendar->isVisible());
  const QDate shown = calendar->selectedDate();
  if (pick < 0) {
    calendar->close();
  } else {
    emit calendar->clicked(shown.addDays(pick));
  }
  Pump();
  QVERIFY(!calendar->isVisible());
  QCOMPARE(f->DataSet()->state() != kv::data::DatasetState::kBrowse, changes);
  f->NavNext();
  const std::string written = kv::test::ReadTexts(file, "登録日")[0];
  if (changes) {
    QCOMPARE(QString::fromStdString(written), shown.addDays(pick).toString("yyyy/MM/dd"));
  } else {
    QCOMPARE(QString::fromStdString(written), stored);
  }
}

void InputFormTest::DatesAndNumbersInSeries() {
  const fs::path file = File("s.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(-1, "一"), MakeBook(-1, "二"), MakeBook(-1, "三")},
                          false);
  auto f = NewForm();
  Open(*f, file);
  const std::string today = kv::Date::Today().Slash();
  for (int i = 0; i < 3; ++i) f->Button1Click();
  QCOMPARE(kv::test::ReadTexts(file, "登録日"), (std::vector<std::string>{today, today, today}));

  f->SpinEdit1()->setValue(100);
  f->NavFirst();
  for (int i = 0; i < 3; ++i) f->Button2Click();
  QCOMPARE(kv::test::ReadTexts(file, "登録番号"), (std::vector<std::string>{"100", "101", "102"}));
  QCOMPARE(f->SpinEdit1()->value(), 103);
  // On the last record the number stays there: a second press numbers it again.
  QCOMPARE(f->DataSet()->CurrentRow(), 2);
  f->Button2Click();
  QCOMPARE(kv::test::ReadTexts(file, "登録番号"), (std::vector<std::string>{"100", "101", "103"}));
  QCOMPARE(kv::config::UserStore().ReadInteger("登録番号", "Value", 0), 104);
}

void InputFormTest::F4AppendsNumberedRecords() {
  const fs::path file = File("f4.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一")}, false);
  auto f = NewForm();
  Open(*f, file);
  f->SpinEdit1()->setValue(50);
  QTest::keyClick(f->DBGrid1(), Qt::Key_F4);
  QTest::keyClick(f->DBGrid1(), Qt::Key_F4);
  Pump();
  QCOMPARE(kv::test::ReadTexts(file, "登録番号"), (std::vector<std::string>{"1", "50", "51"}));
  QCOMPARE(f->SpinEdit1()->value(), 52);
  // The posted record stays current.
  QCOMPARE(f->DataSet()->FieldByName("登録番号").AsInteger(), 51);
  QCOMPARE(f->DataSet()->state(), kv::data::DatasetState::kBrowse);
}

// Two forms handing out numbers at once (the desk program's and EntryApp's, or two
// EntryApp windows), each on its own file: neither hands out a number the other gave, and
// the one closing last does not put the counter back.
void InputFormTest::NumbersNeverGoBackwards() {
  kv::test::MakeZoshoFile(File("a.dbf"), {}, false);
  kv::test::MakeZoshoFile(File("b.dbf"), {}, false);
  kv::config::UserStore().WriteInteger("登録番号", "Value", 10);
  auto a = NewForm();
  auto b = NewForm();
  Open(*a, File("a.dbf"));
  Open(*b, File("b.dbf"));
  QCOMPARE(a->SpinEdit1()->value(), 10);
  QCOMPARE(b->SpinEdit1()->value(), 10);
  QTest::keyClick(a->DBGrid1(), Qt::Key_F4);
  QTest::keyClick(a->DBGrid1(), Qt::Key_F4);
  QTest::keyClick(b->DBGrid1(), Qt::Key_F4);
  QTest::keyClick(a->DBGrid1(), Qt::Key_F4);
  QCOMPARE(kv::test::ReadTexts(File("a.dbf"), "登録番号"),
           (std::vector<std::string>{"10", "11", "13"}));
  QCOMPARE(kv::test::ReadTexts(File("b.dbf"), "登録番号"), std::vector<std::string>{"12"});
  // b closes last, showing 13: the store keeps 14.
  QVERIFY(a->close());
  QVERIFY(b->close());
  QCOMPARE(kv::config::UserStore().ReadInteger("登録番号", "Value", 0), 14);

  // A number the librarian types is taken as the new start, lower too.
  auto c = NewForm();
  QCOMPARE(c->SpinEdit1()->value(), 14);
  c->SpinEdit1()->setValue(5);
  QCOMPARE(kv::config::UserStore().ReadInteger("登録番号", "Value", 0), 5);
}

void InputFormTest::DuplicateNumberRefused_data() {
  QTest::addColumn<bool>("with_index");
  QTest::newRow("file with the index") << true;
  QTest::newRow("file without an index") << false;
}

void InputFormTest::DuplicateNumberRefused() {
  QFETCH(bool, with_index);
  const fs::path file = File("dup.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二")}, with_index);
  auto f = NewForm();
  Open(*f, file);
  kv::forms::InputGridModel* m = f->GridModel();
  const int number = Column(*f, "登録番号");
  f->DBGrid1()->setCurrentIndex(m->index(1, number));
  QVERIFY(m->setData(m->index(1, number), QString("1")));
  f->DBGrid1()->setCurrentIndex(m->index(0, number));
  // Refused with a message naming the number; the record stays in edit, nothing written.
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY2(dialogs_->Messages()[0].contains("登録番号") && dialogs_->Messages()[0].contains("既に"),
           qPrintable(dialogs_->Messages()[0]));
  QCOMPARE(f->DataSet()->state(), kv::data::DatasetState::kEdit);
  QCOMPARE(f->DataSet()->CurrentRow(), 1);
  QCOMPARE(kv::test::ReadTexts(file, "登録番号"), (std::vector<std::string>{"1", "2"}));
  f->NavCancel();
  QCOMPARE(f->DataSet()->state(), kv::data::DatasetState::kBrowse);

  // A new record with a number in use is refused too, also from the record view.
  dialogs_->ClearShown();
  f->NavInsert();
  Type(Line(*f, "登録番号"), "2");
  f->NavPost();
  QCOMPARE(dialogs_->Messages().size(), 1);
  QCOMPARE(kv::test::ReadTexts(file, "登録番号").size(), size_t(2));
  f->NavCancel();

  // The insert panel never hands out a number the table holds.
  f->SpinEdit1()->setValue(1);
  QTest::keyClick(f->DBGrid1(), Qt::Key_F4);
  QCOMPARE(kv::test::ReadTexts(file, "登録番号"), (std::vector<std::string>{"1", "2", "3"}));
}

void InputFormTest::CopyRecord() {
  const fs::path file = File("c.dbf");
  Book b = MakeBook(5, "複写元", "著者", "出版社", "913", "ア");
  b.emplace_back("登録日", kv::Value::FromDate({2020, 4, 1}));
  b.emplace_back("禁帯出", kv::Value::Logical(true));
  b.emplace_back("価格（円）", kv::Value::Integer(1200));
  kv::test::MakeZoshoFile(file, {b}, false);
  auto f = NewForm();
  Open(*f, file);
  f->Button3Click();
  Pump();
  QCOMPARE(kv::test::ReadTexts(file, "書名"), (std::vector<std::string>{"複写元", "複写元"}));
  QCOMPARE(kv::test::ReadTexts(file, "図書記号")[1], std::string("ア"));
  QCOMPARE(kv::test::ReadTexts(file, "禁帯出")[1], std::string("True"));
  QCOMPARE(kv::test::ReadTexts(file, "価格（円）")[1], std::string("1200"));
  // Without 登録日 and 登録番号; the copy becomes current.
  QCOMPARE(kv::test::ReadTexts(file, "登録番号")[1], std::string());
  QCOMPARE(kv::test::ReadTexts(file, "登録日")[1], std::string());
  QCOMPARE(f->DataSet()->CurrentRow(), 1);
}

void InputFormTest::SelectionFile() {
  const fs::path file = File("sel.dbf");
  kv::test::MakeZoshoFile(
      file, {MakeBook(2, "二"), MakeBook(5, "五"), MakeBook(-1, "無番"), MakeBook(9, "九")}, false);
  auto f = NewForm();
  Open(*f, file);
  dialogs_->ClearShown();

  // Nothing selected: told, nothing written.
  f->DBGrid1()->selectionModel()->clearSelection();
  f->N3Click();
  QCOMPARE(dialogs_->Messages(), QStringList{"資料を選択してください"});

  // Clicked as 5, 2, 9 and the unnumbered one: written in the table's order.
  fs::create_directories(File("out"));
  SelectRows(*f, {1, 0, 3, 2});
  dialogs_->ClearShown();
  dialogs_->AnswerSaveFile(Q(File("out") / "sel"));
  f->N3Click();
  QCOMPARE(dialogs_->shown()[0].filter, QString("図書館資料選択ファイル|*.tsf"));
  QCOMPARE(dialogs_->shown()[0].proposed, QString("*.tsf"));
  QCOMPARE(kv::test::ReadBytes(File("out") / "sel.tsf"), std::string("2\r\n5\r\n\r\n9\r\n"));
  QCOMPARE(QString::fromStdString(kv::config::UserStore().ReadString("tsf", "RerekiDir", "")),
           Q(File("out")));
  // The current record is the one it was.
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet1());
}

void InputFormTest::ClipboardText_data() {
  QTest::addColumn<bool>("tab");
  QTest::addColumn<QString>("expected");
  // Bytes CP932 has no character for go out as the geta mark, as the grid shows them.
  QTest::newRow("TAB") << true
                       << "坊っちゃん\t夏目漱石\t新潮社\t913/ナ\r\n"
                          "無出版者\t著者\t\t210/ア\r\n"
                          "記号なし\t\t\t/\r\n"
                          "壊れた〓本\t著者〓\t\t/\r\n";
  QTest::newRow("blank") << false
                         << "坊っちゃん 夏目漱石 新潮社 913/ナ\r\n"
                            "無出版者 著者  210/ア\r\n"
                            "記号なし   /\r\n"
                            "壊れた〓本 著者〓  /\r\n";
}

void InputFormTest::ClipboardText() {
  QFETCH(bool, tab);
  QFETCH(QString, expected);
  const fs::path file = File("clip.dbf");
  kv::test::MakeZoshoFile(
      file,
      {MakeBook(1, "坊っちゃん", "夏目漱石", "新潮社", "913", "ナ"), MakeBook(2, "選ばれない"),
       MakeBook(3, "無出版者", "著者", "", "210", "ア"), MakeBook(4, "記号なし"),
       // The bytes 85 40 (a pair of no character) and a lead byte cut off.
       MakeBook(5, "壊れた\xEF\x9E\x85@本", "著者\xEF\x9E\x82")},
      false);
  auto f = NewForm();
  f->CopyClip(kv::forms::ClipSeparator::kTab);  // no table: nothing at all
  Open(*f, file);
  SelectRows(*f, {3, 0, 2, 4});
  QGuiApplication::clipboard()->clear();
  if (tab) {
    f->MenuItem("N15")->trigger();
  } else {
    f->MenuItem("Copy1")->trigger();
  }
  QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void InputFormTest::BunruiFromMark() {
  const fs::path file = File("b.dbf");
  Book kept = MakeBook(4, "付いている", "", "", "913");
  kept.emplace_back("分類", kv::Value::Integer(3));
  kv::test::MakeZoshoFile(file,
                          {MakeBook(1, "一", "", "", "913"), MakeBook(2, "記号なし"), kept,
                           MakeBook(5, "英字", "", "", "A12"), MakeBook(6, "後", "", "", "210")},
                          false);
  auto f = NewForm();
  Open(*f, file);
  f->N9Click();
  // The letter stops the command with the conversion error; records before it keep their
  // new 分類, the one after it is not reached.
  QCOMPARE(dialogs_->Messages().size(), 1);
  QCOMPARE(kv::test::ReadTexts(file, "分類"), (std::vector<std::string>{"9", "", "3", "", ""}));

  // Without the letter every record lacking 分類 gets it.
  dialogs_->ClearShown();
  f->DataSet()->MoveTo(3);
  f->DataSet()->Edit();
  f->DataSet()->FieldByName("分類記号").SetAsString("");
  f->DataSet()->Post();
  f->N9Click();
  QVERIFY(dialogs_->shown().empty());
  QCOMPARE(kv::test::ReadTexts(file, "分類"), (std::vector<std::string>{"9", "", "3", "", "2"}));
}

void InputFormTest::ViewSwitchAndMenus() {
  auto f = NewForm();
  f->show();
  QVERIFY(QTest::qWaitForWindowActive(f.get()));
  const QString grid_help =
      "F1:ヘルプ　F2:編集モード　F3:新規　F4:新規(番号付)　F5:画面切替　"
      "SHIFT+上下,CTRL+クリック:選択 CTRL+DEL：削除";
  QCOMPARE(f->StatusPanel(0)->text(), grid_help);
  // F5 works through MenuInput.
  QTest::keyClick(f.get(), Qt::Key_F5);
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet2());
  QTest::keyClick(f.get(), Qt::Key_F5);
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet1());
  QCOMPARE(f->StatusPanel(0)->text(), grid_help);

  // No item of the desk program's menu can be reached.
  QVERIFY(f->MenuInput()->isVisible());
  QVERIFY(!f->MainMenu()->isVisible());
  for (const char* name : {"N6", "N7", "GoTo1", "N11", "N12", "N13", "N14", "Copy3"}) {
    QVERIFY2(!f->MenuItem(name)->isEnabled(), name);
  }
  for (const char* name : {"New1", "Open1", "SaveAs1", "N3", "N8", "Exit1", "N5", "N15", "Copy1",
                           "N9", "TRCD1", "CSV2", "NDCOPECMARCShiftJIS1"}) {
    QVERIFY2(f->MenuItem(name)->isEnabled(), name);
  }
  QCOMPARE(f->MenuItem("N5")->shortcut(), QKeySequence(Qt::Key_F5));
}

void InputFormTest::GridLayoutFile() {
  const fs::path file = File("l.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一")}, false);
  const fs::path layout = TInputForm::LayoutFile();
  QCOMPARE(layout, kv::config::WindowsDir() / "Input.clm");
  {
    auto f = NewForm();
    f->show();
    Open(*f, file);
    f->DBGrid1()->horizontalHeader()->resizeSection(Column(*f, "書名"), 123);
    f->Button5Click();
    QVERIFY(fs::exists(layout));
  }
  {
    // A new form takes the columns from the file at once, before any table opens, and
    // keeps them across opening one.
    auto f = NewForm();
    f->show();
    QCOMPARE(f->GridModel()->columnCount(), 41);
    QVERIFY(f->GridModel()->HasFixedColumns());
    Open(*f, file);
    QCOMPARE(f->DBGrid1()->horizontalHeader()->sectionSize(Column(*f, "書名")), 123);
    // 表示設定リセット deletes it and says when it counts.
    f->N8Click();
    QCOMPARE(dialogs_->Messages(), QStringList{"一度ファイルを閉じてから有効となります"});
    QVERIFY(!fs::exists(layout));
    QCOMPARE(f->DBGrid1()->horizontalHeader()->sectionSize(Column(*f, "書名")), 123);
  }
}

void InputFormTest::QuickSearch() {
  const fs::path file = File("q.dbf");
  kv::test::MakeZoshoFile(file,
                          {MakeBook(1, "パン"), MakeBook(5, "apple pie"), MakeBook(7, "Python"),
                           MakeBook(8, ""), MakeBook(9, "パンとスープ")},
                          false);
  auto f = NewForm();
  TEditSerchForm q(f.get(), f.get());
  QCOMPARE(kv::forms::EditSerchForm, &q);
  f->show();

  // 絞込 with no table says so.
  f->Button4Click();
  QCOMPARE(dialogs_->Messages(), QStringList{"データファイルを開いていません"});
  QVERIFY(!q.isVisible());
  Open(*f, file);
  dialogs_->ClearShown();

  f->Button4Click();
  QVERIFY(q.isVisible());
  QCOMPARE(q.ComboBox1()->currentText(), QString("項目名"));
  q.Button1Click();  // 項目名: nothing happens
  QVERIFY(q.isVisible());

  struct Case {
    const char* field;
    const char* text;
    int count;  // 0: nothing found
  };
  // Characters, not bytes: "p" is not found inside "パ" (whose second byte is 'p').
  const Case cases[] = {{"書名", "p", 1}, {"書名", "パン", 2}, {"書名", "ン", 2},
                        {"書名", "", 0},  {"書名", "P", 1},    {"著者名", "a", 0}};
  for (const Case& c : cases) {
    dialogs_->ClearShown();
    q.ComboBox1()->setCurrentText(c.field);
    q.ComboBox1()->setCurrentIndex(q.ComboBox1()->findText(c.field));
    q.Edit1()->setText(c.text);
    f->Button4Click();
    q.Button1Click();
    if (c.count == 0) {
      QCOMPARE(dialogs_->Messages(), QStringList{"該当するものはありません"});
      QVERIFY(q.isVisible());
      QCOMPARE(f->DataSet()->RecordCount(), 5);
      QCOMPARE(f->Button(4)->text(), QString("絞込"));
      q.hide();
    } else {
      QVERIFY2(dialogs_->shown().empty(), c.text);
      QCOMPARE(f->DataSet()->RecordCount(), c.count);
      QVERIFY(!q.isVisible());
      QCOMPARE(f->Button(4)->text(), QString("絞込解除"));
      // 絞込解除 lifts it.
      f->Button4Click();
      QCOMPARE(f->DataSet()->RecordCount(), 5);
      QCOMPARE(f->Button(4)->text(), QString("絞込"));
    }
  }

  // The filter belongs to the table object: it stays on when the file is opened again.
  q.ComboBox1()->setCurrentIndex(q.ComboBox1()->findText("書名"));
  q.Edit1()->setText("パン");
  q.Button1Click();
  Open(*f, file);
  QCOMPARE(f->DataSet()->RecordCount(), 2);
  f->Button4Click();

  // 登録番号 jumps; a number no record has moves nothing; text is refused, the window stays.
  q.ComboBox1()->setCurrentIndex(q.ComboBox1()->findText("登録番号"));
  q.Edit1()->setText("7");
  f->Button4Click();
  q.Button1Click();
  QCOMPARE(f->DataSet()->FieldByName("登録番号").AsInteger(), 7);
  QVERIFY(!q.isVisible());
  q.Edit1()->setText("999");
  f->Button4Click();
  q.Button1Click();
  QCOMPARE(f->DataSet()->FieldByName("登録番号").AsInteger(), 7);
  dialogs_->ClearShown();
  q.Edit1()->setText("七");
  f->Button4Click();
  q.Button1Click();
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(q.isVisible());
}

void InputFormTest::QuickSearchTypeErrorOnce() {
  const fs::path file = File("t.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "一"), MakeBook(2, "二"), MakeBook(3, "三")}, false);
  auto f = NewForm();
  TEditSerchForm q(f.get(), f.get());
  Open(*f, file);
  dialogs_->ClearShown();
  // A text typed over the list leaves no item chosen: the field cannot be read.
  q.ComboBox1()->setCurrentIndex(-1);
  q.ComboBox1()->setEditText("書名");
  q.Edit1()->setText("一");
  q.Button1Click();
  // Told once, not once per record; every record passes.
  QCOMPARE(dialogs_->Messages(), QStringList{"入力データの型が違います。"});
  QCOMPARE(f->DataSet()->RecordCount(), 3);
  QCOMPARE(f->Button(4)->text(), QString("絞込解除"));
}

void InputFormTest::QuickSearchFollowsLaterChanges() {
  const fs::path file = File("later.dbf");
  kv::test::MakeZoshoFile(file, {MakeBook(1, "パン"), MakeBook(5, "apple pie"),
                                 MakeBook(9, "パンとスープ")},
                          false);
  auto f = NewForm();
  TEditSerchForm q(f.get(), f.get());
  Open(*f, file);
  dialogs_->ClearShown();
  q.ComboBox1()->setCurrentIndex(q.ComboBox1()->findText("書名"));
  q.Edit1()->setText("パン");
  q.Button1Click();
  QCOMPARE(f->DataSet()->RecordCount(), 2);
  // Another program renames one book found and adds one more; the filter, still on, judges
  // the file as it now is when the form reads it again.
  {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(file, {}, &t).ok());
    QVERIFY(t->Update(3, {{t->FieldIndex("書名"), kv::Value::Text("スープ")}}).ok());
    std::vector<kv::Value> values(t->fields().size());
    values[t->FieldIndex("登録番号")] = kv::Value::Integer(10);
    values[t->FieldIndex("書名")] = kv::Value::Text("パン屋");
    QVERIFY(t->Append(values).ok());
  }
  f->NavRefresh();
  QCOMPARE(f->DataSet()->RecordCount(), 2);
  QCOMPARE(f->DataSet()->FieldByName("登録番号").AsInteger(), 1);
  QVERIFY(f->DataSet()->Last().ok());
  QCOMPARE(f->DataSet()->FieldByName("登録番号").AsInteger(), 10);
}

void InputFormTest::CloseStoresTheNextNumber() {
  auto f = NewForm();
  f->show();
  f->SpinEdit1()->setValue(77);
  // Another form stored a lower number meanwhile (the librarian typed it there).
  kv::config::UserStore().WriteInteger("登録番号", "Value", 3);
  // With no table open the form closes without a question, keeping the larger number.
  QVERIFY(f->close());
  QVERIFY(dialogs_->shown().empty());
  QCOMPARE(kv::config::UserStore().ReadInteger("登録番号", "Value", 0), 77);
  auto g = NewForm();
  QCOMPARE(g->SpinEdit1()->value(), 77);
}

void InputFormTest::PrintsTheFormImage() {
  auto f = NewForm();
  f->show();
  // Cancelled: nothing.
  dialogs_->AnswerPrintSetup(false);
  f->Button6Click();
  QVERIFY(dialogs_->Messages().isEmpty());
  // The image goes onto a landscape page.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(Q(File("form.pdf")));
  QVERIFY(f->PrintFormImage(&printer));
  QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Landscape);
  QVERIFY(fs::file_size(File("form.pdf")) > 1000);
}

QTEST_MAIN(InputFormTest)
#include "input_form_test.moc"
