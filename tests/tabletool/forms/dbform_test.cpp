// The table utility's window as a technician uses it: opening, F3, the filter box, the
// selection file and the save-as, with the dialogs answered from a script.
#include "tabletool/TableToolMain.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <iterator>

#include "grid_gestures.h"
#include "platform/dbase/table.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/forms/CsvCnv.h"
#include "shared/forms/input_grid.h"
#include "temp_dir.h"

using kv::tabletool::TDBForm;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// Converts through std::string, which fromStdString reads as UTF-8.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A fixture step that fails ends the whole test program through qFatal, not just the one test.
void Must(const kv::Status& st) {
  if (!st.ok()) qFatal("fixture: %s", st.ToString().c_str());
}

// books.dbf: 登録番号 11..15 with titles; plain.dbf: a table without 登録番号.
struct World {
  // Members are built in declaration order, so dir exists before books and plain are formed from
  // it. They are destroyed in reverse, so the form and its table go before the folder is removed.
  kv::test::TempDir dir;
  fs::path books = dir / "books.dbf";
  fs::path plain = dir / "plain.dbf";
  std::unique_ptr<TDBForm> form;

  World() {
    Must(kv::dbase::Table::Create(books, {{"登録番号", 'N', 10, 0}, {"書名", 'C', 20, 0}}));
    std::unique_ptr<kv::dbase::Table> t;
    Must(kv::dbase::Table::Open(books, {}, &t));
    const char* titles[] = {"Alpha", "beta", "Gamma", "delta", "ALPHA2"};
    // Records get 登録番号 11 to 15. The titles mix upper and lower case, so the filter 書名 = 'alpha*'
    // matching Alpha and ALPHA2 (2 rows) shows that case is ignored.
    for (int i = 0; i < 5; ++i) {
      Must(t->Append({kv::Value::Integer(11 + i), kv::Value::Text(titles[i])}));
    }
    // Closes the fixture's handle before the form opens the same file.
    t.reset();
    // plain starts with no records; selectionFileRefusals appends one when it needs a selectable
    // row.
    Must(kv::dbase::Table::Create(plain, {{"名前", 'C', 10, 0}}));
    form = std::make_unique<TDBForm>();
    form->resize(800, 500);
  }
  // Counts through the form's dataset, so an active filter shows here, for example 2 rows for 登録番号
  // >= 14.
  int Rows() const { return form->TableEdit().RecordCount(); }
  // Clears the selection first, then selects whole rows in the order given, so a test can pick
  // rows out of record order.
  void Select(std::initializer_list<int> rows) {
    QItemSelectionModel* sel = form->DBGrid1()->selectionModel();
    sel->clearSelection();
    for (int r : rows) {
      sel->select(form->GridModel()->index(r, 0),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
};

// Binary mode keeps the \r\n line ends exactly as written.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The 書名 of the live records of `file`, in record order.
std::vector<std::string> Titles(const fs::path& file) {
  // Opens the file read-only on its own handle. Record numbers start at 1, and deleted records are
  // skipped, so a deletion shows as a missing title.
  std::unique_ptr<kv::dbase::Table> t;
  kv::dbase::OpenOptions o;
  o.mode = kv::dbase::OpenMode::kReadOnly;
  Must(kv::dbase::Table::Open(file, o, &t));
  std::vector<std::string> out;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    kv::dbase::Record rec;
    Must(t->Read(r, &rec));
    if (!rec.deleted()) out.push_back(rec.Get(t->FieldIndex("書名")).ToString());
  }
  return out;
}

// QVERIFY2 returns only from this helper on failure, so the calling test goes on to its end.
void ExpectNoProblems(const ScriptedDialogs& d) {
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

}  // namespace

class DBFormTest : public QObject {
  Q_OBJECT

 private slots:
  void openSetsTheCaption() {
    World w;
    ScriptedDialogs d;
    d.AnswerOpenFile(Q(w.books));
    w.form->Open1Click();
    // The caption is the program name, a full-width space, then the opened path.
    QCOMPARE(w.form->windowTitle(), QStringLiteral("TableTool　") + Q(w.books));
    QCOMPARE(w.Rows(), 5);
    QVERIFY(w.form->MenuItem(QStringLiteral("CSV2"))->isEnabled());
    ExpectNoProblems(d);
  }

  void openingSomethingElseLeavesNoTable() {
    World w;
    std::ofstream(w.dir / "junk.dbf") << "not a table";
    ScriptedDialogs d;
    // A file that is not a table fails to open, shows exactly one dialog and leaves the caption
    // bare.
    QVERIFY(!w.form->OpenTable(Q(w.dir / "junk.dbf")));
    QVERIFY(!w.form->TableEdit().Active());
    QCOMPARE(w.form->windowTitle(), QStringLiteral("TableTool"));
    QCOMPARE(d.shown().size(), size_t{1});
  }

  void f3AppendsOnlyWithATable() {
    World w;
    ScriptedDialogs d;
    // Without a table, F3 does nothing. With 5 records open, it starts an insert whose row index
    // is 5, just past the last record.
    QTest::keyClick(w.form->DBGrid1(), Qt::Key_F3);
    QVERIFY(!w.form->TableEdit().Active());
    QVERIFY(w.form->OpenTable(Q(w.books)));
    QTest::keyClick(w.form->DBGrid1(), Qt::Key_F3);
    QCOMPARE(w.form->TableEdit().state(), kv::data::DatasetState::kInsert);
    QCOMPARE(w.form->GridModel()->InsertRow(), 5);
    // Left empty, the new record is dropped rather than stored.
    QVERIFY(w.form->LeaveRecord());
    QCOMPARE(w.Rows(), 5);
    ExpectNoProblems(d);
  }

  void filterBox_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stays_on");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message");
    // Rows per case: 'alpha*' matches Alpha and ALPHA2, and >= 14 matches 14 and 15, so each
    // leaves 2. Every refused case unchecks the box and keeps all 5.
    QTest::newRow("letters without regard to case") << true << "書名 = 'alpha*'" << true << 2 << "";
    QTest::newRow("numbers") << true << "登録番号 >= 14" << true << 2 << "";
    QTest::newRow("a broken expression") << true << "書名 = 'alpha" << false << 5
                                         << "フィルターの式が間違っています";
    QTest::newRow("an unknown field") << true << "作者 = 'x'" << false << 5
                                      << "フィルターの式が間違っています";
    QTest::newRow("SQL is not the filter language") << true << "1=1; DROP TABLE books" << false << 5
                                                    << "フィルターの式が間違っています";
    QTest::newRow("no table open") << false << "登録番号 > 0" << false << 0
                                   << "データファイルを開いていません";
  }
  void filterBox() {
    QFETCH(bool, open);
    QFETCH(QString, text);
    QFETCH(bool, stays_on);
    QFETCH(int, rows);
    QFETCH(QString, message);
    World w;
    if (open) QVERIFY(w.form->OpenTable(Q(w.books)));
    ScriptedDialogs d;
    w.form->Edit1()->setText(text);
    // The box is switched on after the text is set, because the filter is taken from the text only
    // at that moment.
    w.form->CheckBox1()->setChecked(true);
    QCOMPARE(w.form->CheckBox1()->isChecked(), stays_on);
    QCOMPARE(w.form->TableEdit().Filtered(), stays_on);
    // Rows are compared only when a table is open.
    if (open) QCOMPARE(w.Rows(), rows);
    if (message.isEmpty()) {
      QVERIFY(d.shown().empty());
    } else {
      QCOMPARE(d.shown().size(), size_t{1});
      QVERIFY(d.shown()[0].text.startsWith(message));
      QCOMPARE(d.shown()[0].text.count(message), 1);  // said once, then where it went wrong
      QCOMPARE(d.shown()[0].caption, QStringLiteral("確認"));
    }
  }

  void filterChangesOnlyWhenSwitchedAgain() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    w.form->Edit1()->setText(QStringLiteral("登録番号 >= 14"));
    w.form->CheckBox1()->setChecked(true);
    // Editing the text alone leaves the >= 14 filter, so 2 rows remain. Off gives all 5, and on
    // again applies >= 12 to get 12..15, that is 4.
    w.form->Edit1()->setText(QStringLiteral("登録番号 >= 12"));
    QCOMPARE(w.Rows(), 2);
    w.form->CheckBox1()->setChecked(false);
    QCOMPARE(w.Rows(), 5);
    w.form->CheckBox1()->setChecked(true);
    QCOMPARE(w.Rows(), 4);
  }

  void selectionFileInRecordOrder() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    // Rows 4, 2 and 0 hold 15, 13 and 11. The file lists them by record order as 11, 13, 15, each
    // ended by \r\n, and .tsf is added to the chosen name.
    w.Select({4, 2, 0});  // picked in reverse
    ScriptedDialogs d;
    const fs::path out = w.dir / "sel";  // the extension is added
    d.AnswerSaveFile(Q(out));
    w.form->N3Click();
    QCOMPARE(ReadFile(w.dir / "sel.tsf"), std::string("11\r\n13\r\n15\r\n"));
    ExpectNoProblems(d);
  }

  void selectionFileRefusals() {
    World w;
    ScriptedDialogs d;
    // The three refusals give three messages. The missing table and the empty selection share one
    // text, and the table lacking 登録番号 gives a message naming that field.
    w.form->N3Click();  // no table
    QVERIFY(w.form->OpenTable(Q(w.books)));
    w.form->DBGrid1()->selectionModel()->clearSelection();
    w.form->N3Click();  // nothing selected
    {
      // The inner scope closes this handle before the form reopens plain.
      std::unique_ptr<kv::dbase::Table> t;
      Must(kv::dbase::Table::Open(w.plain, {}, &t));
      Must(t->Append({kv::Value::Text("x")}));
    }
    QVERIFY(w.form->OpenTable(Q(w.plain)));
    w.Select({0});
    w.form->N3Click();  // no 登録番号: no file dialog, no file
    const QStringList m = d.Messages();
    QCOMPARE(m.size(), 3);
    QCOMPARE(m[0], QStringLiteral("資料を選択してください"));
    QCOMPARE(m[1], QStringLiteral("資料を選択してください"));
    QVERIFY(m[2].contains(QStringLiteral("登録番号")));
    ExpectNoProblems(d);
  }

  void saveAsKeepsTheSourceOpenWithItsFilter() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    // With the filter on, save-as writes all 5 records to the copy. The form keeps books.dbf open,
    // the box checked and 2 rows shown.
    w.form->Edit1()->setText(QStringLiteral("登録番号 >= 14"));
    w.form->CheckBox1()->setChecked(true);
    ScriptedDialogs d;
    d.AnswerSaveFile(Q(w.dir / "copy.dbf"));
    w.form->SaveAs1Click();
    QVERIFY(fs::exists(w.dir / "copy.dbf"));
    QCOMPARE(w.form->TableEdit().TablePath(), w.books);
    QVERIFY(w.form->CheckBox1()->isChecked());
    QCOMPARE(w.Rows(), 2);
    // The copy holds every record, not only the filtered ones.
    std::unique_ptr<kv::dbase::Table> copy;
    // The braces set only the first OpenOptions member, the open mode.
    Must(kv::dbase::Table::Open(w.dir / "copy.dbf", {kv::dbase::OpenMode::kReadOnly}, &copy));
    QCOMPARE(copy->RecordCount(), 5u);
    ExpectNoProblems(d);
  }

  void saveAsOntoItselfIsRefused() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    const auto before = fs::file_size(w.books);
    ScriptedDialogs d;
    // ./books with no extension names books.dbf. The refusal shows one message, the table stays
    // active, and the unchanged size shows nothing was written.
    d.AnswerSaveFile(Q(w.dir / "." / "books"));  // the same file, another spelling
    w.form->SaveAs1Click();
    QCOMPARE(d.Messages().size(), 1);
    QVERIFY(d.Messages()[0].startsWith(QStringLiteral("開いているテーブルと同じファイル")));
    QVERIFY(w.form->TableEdit().Active());
    QCOMPARE(fs::file_size(w.books), before);
    ExpectNoProblems(d);
  }

  void saveAsWithoutTable() {
    World w;
    ScriptedDialogs d;
    w.form->SaveAs1Click();
    QCOMPARE(d.Messages(), QStringList{QStringLiteral("データファイルを開いていません")});
    ExpectNoProblems(d);
  }

  void csvImportAppendsToTheOpenTable() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    const fs::path csv = w.dir / "more.csv";
    std::ofstream(csv, std::ios::binary) << "16,Epsilon\r\n17,Zeta\r\n";
    ScriptedDialogs d;
    d.AnswerOpenFile(Q(csv));
    bool answered = false;
    // CSV2Click blocks in the converter's modal dialog. This timer fires inside that modal event
    // loop every 5 ms. The answered flag makes it act only once, and reject closes the dialog if
    // it is still up, so CSV2Click can return.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<kv::forms::TCsvCnvForm*>(QApplication::activeModalWidget());
      if (dlg == nullptr || answered) return;
      answered = true;
      dlg->Button3Click();  // columns in field order
      dlg->Button4Click();  // run
      if (dlg->isVisible()) dlg->reject();
    });
    poll.start(5);
    w.form->CSV2Click();
    poll.stop();
    QVERIFY(answered);
    // 5 records plus the 2 CSV lines make 7. Row 6, column 1 is the last line's 書名.
    QCOMPARE(w.Rows(), 7);
    QCOMPARE(QString::fromStdString(w.form->TableEdit().ValueAt(6, 1).ToString()), QStringLiteral("Zeta"));
    ExpectNoProblems(d);
  }

  // The row reached in the grid by mouse or keys, also right after a post, is the record
  // the navigator deletes and typing edits.
  void gridActsOnTheHighlightedRow_data() {
    // PageDown on five rows reaches the last.
    kv::test::AddMoveAndActionRows<int>("row", [](kv::test::GridMove::Kind kind) {
      // Row 4 is the last of the five. Every other move lands on row 3.
      return kind == kv::test::GridMove::kPageDown ? 4 : 3;
    });
  }
  void gridActsOnTheHighlightedRow() {
    QFETCH(int, move);
    QFETCH(QString, action);
    QFETCH(int, row);
    // The move column holds the enum as an int.
    const auto kind = static_cast<kv::test::GridMove::Kind>(move);
    World w;
    ScriptedDialogs d;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    QVERIFY(kv::test::ShowActive(w.form.get()));
    QTableView* grid = w.form->DBGrid1();
    std::vector<std::string> expected = {"Alpha", "beta", "Gamma", "delta", "ALPHA2"};
    // After a post: the second title changed, then Enter, then the click.
    kv::test::MoveCurrentCell(grid, kind, row, 1, {1, 1, QStringLiteral("B")});
    // Only the click-after-a-post move changes a title, the second one, before the action.
    if (kind == kv::test::GridMove::kClickAfterAPost) expected[1] = "B";
    if (action == "delete") {
      // The delete confirmation is answered with OK, and the expected titles lose the highlighted
      // row.
      d.AnswerMessageBox(kv::ui::kOk);
      QTest::mouseClick(w.form->NavButton(QStringLiteral("nbDelete")), Qt::LeftButton);
      expected.erase(expected.begin() + row);
    } else {
      // The typed Z replaces the highlighted row's 書名 once posted.
      kv::test::TypeIntoCurrentCell(grid, QStringLiteral("Z"));
      QTest::mouseClick(w.form->NavButton(QStringLiteral("nbPost")), Qt::LeftButton);
      expected[row] = "Z";
    }
    QCOMPARE(Titles(w.books), expected);
    // After the action, the grid's current row and the dataset's current row must still agree.
    QCOMPARE(grid->currentIndex().row(), w.form->TableEdit().CurrentRow());
    ExpectNoProblems(d);
  }

  // The window as the technician sees it, saved beside the programs for a look.
  void screenshot() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    // The filter text is typed but the box is not switched on.
    w.form->Edit1()->setText(QStringLiteral("書名 = 'alpha*'"));
    w.Select({1, 3});
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // The picture goes one folder above the built programs.
    const fs::path out = kv::test::BinDir().parent_path() / "tabletool-window.png";
    QVERIFY(w.form->grab().save(QString::fromStdString(out.string())));
  }

  void aRecordEditedByADeskIsNotOverwritten() {
    World w;
    QVERIFY(w.form->OpenTable(Q(w.books)));
    // A desk is editing record 1.
    std::unique_ptr<kv::dbase::Table> desk;
    kv::dbase::OpenOptions o;
    Must(kv::dbase::Table::Open(w.books, o, &desk));
    // Holds a lock on record 1 through a second handle, as a desk program would.
    Must(desk->LockRecord(1));
    ScriptedDialogs d;
    kv::dbase::OpenOptions quick;
    quick.lock_retries = 2;
    // Reopens with lock_retries set to 2, so the edit stops trying after two attempts.
    w.form->TableEdit().Close();
    w.form->TableEdit().SetOpenOptions(quick);
    QVERIFY(w.form->OpenTable(Q(w.books)));
    // Row 0 is record 1. The edit is refused, a dialog reports the lock, and the value stays
    // Alpha.
    QVERIFY(!w.form->GridModel()->setData(w.form->GridModel()->index(0, 1), QStringLiteral("changed")));
    QVERIFY(!d.shown().empty());  // the lock is told
    QCOMPARE(QString::fromStdString(w.form->TableEdit().ValueAt(0, 1).ToString()), QStringLiteral("Alpha"));
  }
};

// QTEST_MAIN supplies main with the application object the widgets need. The .moc include compiles
// Q_OBJECT for a class declared in this file.
QTEST_MAIN(DBFormTest)
#include "dbform_test.moc"
