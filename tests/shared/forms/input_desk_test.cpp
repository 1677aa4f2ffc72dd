// The entry form in the desk program's use, on the live 図書 of a data folder: the embedded
// set-up, the jump to a number, the selection file in key order, the query filter with its
// release, the register print hook, and the modal run of 資料ﾃﾞｰﾀ編集.
#include <QAction>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include "entry_helpers.h"
#include "platform/config/config_dir.h"
#include "platform/config/user_store.h"
#include "platform/ui/date_edit.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/data_module.h"
#include "shared/forms/CrFilter.h"
#include "shared/forms/EditSerch.h"
#include "shared/forms/Input.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::forms::TF_CrFilter;
using kv::forms::TInputForm;
using kv::test::MakeBook;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// Runs the queued events once, so that the grid model and the views show what a preceding call did
// to the data set; the tests call it before they read row counts or the focus.
void Pump() { QCoreApplication::processEvents(); }

// Finds the grid column bound to `field` by a linear search over the model's column list. It
// returns -1 when no column has that field name.
int Column(TInputForm& f, const char* field) {
  const auto& cols = f.GridModel()->columns();
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    if (cols[i].field == field) return i;
  }
  return -1;
}

}  // namespace

// Each slot starts from what init() builds: a temporary folder with a data folder of four books, a
// fresh ScriptedDialogs and a data module opened on that folder.
class InputDeskTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void EmbeddedSetUp();
  void GoToNumber_data();
  void GoToNumber();
  void SelectionFileInKeyOrder();
  void QueryFilterAndRelease();
  void QueryFilterInputs_data();
  void QueryFilterInputs();
  void SecondSearchFindingNothing();
  void CloseReleasesTheFilterEvenWhenItStaysOpen();
  void EditCollectionRunsTwice();
  void WidthsAtShow();
  void BrowsingWritesNothing_data();
  void BrowsingWritesNothing();
  void OpensOnScreen();

 private:
  std::unique_ptr<TInputForm> NewForm();
  // The 図書 table file inside the data folder; the tests read it back to see what reached the disk.
  fs::path Zosho() const { return dir_->path() / "data" / "図書.dbf"; }

  // Owns the temporary folder; the data folder and any output files live under it.
  std::unique_ptr<kv::test::TempDir> dir_;
  // Supplies the scripted answers the forms get from their dialogs, and records every dialog they
  // show.
  std::unique_ptr<ScriptedDialogs> dialogs_;
  // The data module under test, opened on the data folder; its TableZosho and QueryZosho are the
  // data sets the form switches between.
  std::unique_ptr<kv::core::TDataModule1> dm_;
};

void InputDeskTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  // Clears the user store, so that numbers and column widths left by an earlier slot cannot leak
  // into this one.
  kv::test::ClearConfig();
  dialogs_ = std::make_unique<ScriptedDialogs>();
  // Entered out of order: the data module keeps 図書 in registration-number order.
  kv::test::MakeDataFolder(dir_->path() / "data",
                           {MakeBook(9, "パンの歴史", "山田", "出版社", "383", "ヤ"),
                            MakeBook(5, "スープの本", "佐藤"), MakeBook(2, "パン作り", "鈴木"),
                            MakeBook(7, "100%の話")});
  // The data module is built only after the data folder exists; Create reports failure through its
  // status, which the QVERIFY checks.
  dm_ = std::make_unique<kv::core::TDataModule1>();
  QVERIFY(dm_->Create(dir_->path() / "data").ok());
}

void InputDeskTest::cleanup() {
  // Fails the slot if the scripted dialogs recorded any problem during it, with all of them joined
  // into the failure message.
  QVERIFY2(dialogs_->Problems().isEmpty(), qPrintable(dialogs_->Problems().join("; ")));
  // Releases in the reverse of init's order: the data module goes before the temporary folder that
  // holds its files.
  dm_.reset();
  dialogs_.reset();
  dir_.reset();
}

std::unique_ptr<TInputForm> InputDeskTest::NewForm() {
  // The size is fixed before set-up and show, so the column-width rules that depend on the grid
  // width see the same grid in every slot.
  auto f = std::make_unique<TInputForm>();
  f->resize(1000, 700);
  f->SetUpEmbedded(dm_.get());
  // Lets the grid fill from TableZosho before the caller looks at rows or selections.
  Pump();
  return f;
}

void InputDeskTest::EmbeddedSetUp() {
  // Written before the form exists, because the form reads its next number from the store while it
  // is set up.
  kv::config::UserStore().WriteInteger("登録番号", "Value", 321);
  auto f = NewForm();
  f->show();
  QVERIFY(QTest::qWaitForWindowActive(f.get()));
  QCOMPARE(f->CurrentMenu(), TInputForm::Menu::kMainMenu);
  QCOMPARE(f->DataSet(), &dm_->TableZosho);
  QVERIFY(f->Panel3()->isHidden());
  QCOMPARE(f->windowTitle(), QString("キラベルデータ入力"));
  QCOMPARE(f->StatusPanel(0)->text(),
           QString("F1:ヘルプ　F2:編集モード　F3:新規　F5:画面切替　"
                   "SHIFT+上下,CTRL+クリック:選択 CTRL+DEL：削除"));
  // The 4 rows are the four books from init(); 41 is the full set of grid columns.
  QCOMPARE(f->GridModel()->rowCount(), 4);
  QCOMPARE(f->GridModel()->columnCount(), 41);

  // Only MainMenu: none of the stand-alone commands; 一覧印刷 waits for the register print.
  QVERIFY(!f->MenuInput()->isVisible());
  // These actions stay disabled in embedded use; the loop names the failing action in the message.
  for (const char* name : {"New1", "Open1", "SaveAs1", "N3", "N8", "Exit1", "N5", "N15", "Copy1",
                           "N9"}) {
    QVERIFY2(!f->MenuItem(name)->isEnabled(), name);
  }
  for (const char* name : {"N6", "N7", "GoTo1", "N11", "N12", "N14", "Copy3"}) {
    QVERIFY2(f->MenuItem(name)->isEnabled(), name);
  }
  // N13 is disabled until SetRegisterPrint gives it a hook; even an empty hook is enough to enable
  // it.
  QVERIFY(!f->MenuItem("N13")->isEnabled());
  f->SetRegisterPrint([](const QString&) {});
  QVERIFY(f->MenuItem("N13")->isEnabled());

  // F5 works through MainMenu; F4 does nothing here.
  QTest::keyClick(f.get(), Qt::Key_F5);
  // The first F5 goes to TabSheet2, and the second F5 brings the form back to the grid page before
  // F4 is sent to the grid.
  QCOMPARE(f->PageControl1()->currentWidget(), f->TabSheet2());
  QTest::keyClick(f.get(), Qt::Key_F5);
  QTest::keyClick(f->DBGrid1(), Qt::Key_F4);
  Pump();
  // Neither the grid nor the file gained a record from F4: both still hold the four books.
  QCOMPARE(f->GridModel()->rowCount(), 4);
  QCOMPARE(kv::test::ReadTexts(Zosho(), "書名").size(), size_t(4));

  // The next number is read and written back unchanged.
  QCOMPARE(f->SpinEdit1()->value(), 321);
  QVERIFY(f->close());
  // Closing writes the number back, and it is still 321 because nothing in this slot used it.
  QCOMPARE(kv::config::UserStore().ReadInteger("登録番号", "Value", 0), 321);
}

void InputDeskTest::GoToNumber_data() {
  // An invalid QVariant stands for a cancelled input query, because the test turns it into
  // std::nullopt.
  QTest::addColumn<QVariant>("answer");  // invalid: cancelled
  // Every row starts on number 5, so 5 afterwards means the current record did not move.
  QTest::addColumn<int>("number");       // current number afterwards
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("caption");
  QTest::newRow("found") << QVariant("7") << 7 << QString() << QString();
  // No book has number 8 (the books are 2, 5, 7 and 9), so the record stays on 5 and a 確認 message
  // is shown.
  QTest::newRow("missing") << QVariant("8") << 5 << "その登録番号の資料はありません" << "確認";
  QTest::newRow("not a number") << QVariant("七") << 5 << "正しい番号を入力してください"
                                << "エラー";
  QTest::newRow("cancelled") << QVariant() << 5 << QString() << QString();
}

void InputDeskTest::GoToNumber() {
  QFETCH(QVariant, answer);
  QFETCH(int, number);
  QFETCH(QString, message);
  QFETCH(QString, caption);
  auto f = NewForm();
  // Puts the current record on 5 first, so that a failed or cancelled jump can be told apart from
  // a move.
  QVERIFY(dm_->TableZosho.Locate("登録番号", {kv::Value::Integer(5)}).ok());
  dialogs_->AnswerInputQuery(answer.isValid() ? std::optional<QString>(answer.toString())
                                              : std::nullopt);
  f->MenuItem("GoTo1")->trigger();
  QCOMPARE(dm_->TableZosho.FieldByName("登録番号").AsInteger(), number);
  // The first recorded dialog is always the input query; when a message follows, it is the last
  // one recorded.
  QCOMPARE(dialogs_->shown()[0].text, QString("登録番号を入力してください"));
  QCOMPARE(dialogs_->shown()[0].caption, QString("検索"));
  if (message.isEmpty()) {
    QCOMPARE(dialogs_->Messages().size(), 0);
  } else {
    QCOMPARE(dialogs_->Messages(), QStringList{message});
    QCOMPARE(dialogs_->shown().back().caption, caption);
  }
}

void InputDeskTest::SelectionFileInKeyOrder() {
  auto f = NewForm();
  // Rows in number order 2, 5, 7, 9; clicked as 5, 2, 9.
  QItemSelectionModel* sel = f->DBGrid1()->selectionModel();
  sel->clearSelection();
  for (int row : {1, 0, 3}) {
    sel->select(f->GridModel()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  dialogs_->AnswerSaveFile(QString::fromStdString((dir_->path() / "x.tsf").string()));
  f->MenuItem("N7")->trigger();
  // The file lists the numbers in key order, not in click order, each one ending with CR LF.
  QCOMPARE(kv::test::ReadBytes(dir_->path() / "x.tsf"), std::string("2\r\n5\r\n9\r\n"));
}

void InputDeskTest::QueryFilterAndRelease() {
  QStringList printed;
  auto f = NewForm();
  f->SetRegisterPrint([&](const QString& title) { printed << title; });

  // 一覧印刷 needs the query filter.
  f->MenuItem("N13")->trigger();
  QCOMPARE(dialogs_->Messages(), QStringList{"絞込みしてください"});
  QVERIFY(printed.isEmpty());
  dialogs_->ClearShown();

  {
    TF_CrFilter dialog(f.get(), dm_.get(), f.get());
    QCOMPARE(kv::forms::F_CrFilter, &dialog);
    QCOMPARE(dialog.ComboBox5()->currentText(), QString("かつ"));
    QCOMPARE(dialog.koumoku1()->currentIndex(), -1);
    dialog.koumoku1()->setCurrentText("書名");
    dialog.atai1()->setText("パン");
    dialog.Button1Click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The typed value reaches the SQL only as the parameter :atai1, never as text spliced into the
    // statement.
    QCOMPARE(dialog.MemoSQL()->toPlainText(),
             QString("select * from 図書\nwhere (書名 like :atai1)"));
  }
  QCOMPARE(kv::forms::F_CrFilter, nullptr);
  QCOMPARE(dialogs_->Messages(), QStringList{"2件該当しました"});
  QCOMPARE(f->DataSet(), &dm_->QueryZosho);
  QVERIFY(f->CrFilterOn());
  QVERIFY(dm_->QueryZosho.IsLive());
  Pump();
  QCOMPARE(f->GridModel()->rowCount(), 2);

  // The result is edited in place: the change reaches 図書.
  kv::forms::InputGridModel* m = f->GridModel();
  const int title = Column(*f, "書名");
  f->DBGrid1()->setCurrentIndex(m->index(0, title));
  QVERIFY(m->setData(m->index(0, title), QString("パンの歴史 改訂版")));
  f->DBGrid1()->setCurrentIndex(m->index(1, title));
  QCOMPARE(kv::test::ReadTexts(Zosho(), "書名")[0], std::string("パンの歴史 改訂版"));

  // A number another record has is refused by 図書's index, with a message.
  dialogs_->ClearShown();
  const int number = Column(*f, "登録番号");
  QVERIFY(m->setData(m->index(1, number), QString("9")));
  f->DBGrid1()->setCurrentIndex(m->index(0, number));
  QCOMPARE(dialogs_->Messages().size(), 1);
  QVERIFY(dialogs_->Messages()[0].contains("登録番号"));
  // Cancels the refused edit, so the file keeps its physical order of numbers 9, 5, 2, 7 from
  // init().
  f->NavCancel();
  QCOMPARE(kv::test::ReadTexts(Zosho(), "登録番号"),
           (std::vector<std::string>{"9", "5", "2", "7"}));

  // 一覧印刷 hands the title to the register print; a cancelled title is empty.
  dialogs_->ClearShown();
  // Two runs of the command: one answered with a title, one cancelled; the hook receives "" for
  // the cancelled one.
  dialogs_->AnswerInputQuery(QString("パンの台帳"));
  f->MenuItem("N13")->trigger();
  dialogs_->AnswerInputQuery(std::nullopt);
  f->MenuItem("N13")->trigger();
  QCOMPARE(printed, (QStringList{"パンの台帳", ""}));
  QCOMPARE(dialogs_->shown()[0].caption, QString("印刷台帳のタイトルの入力"));
  QCOMPARE(dialogs_->shown()[0].text, QString("印刷したい台帳のタイトルをつけてください"));

  // 解除: back to the whole table, the query reset.
  f->MenuItem("N12")->trigger();
  QCOMPARE(f->DataSet(), &dm_->TableZosho);
  QVERIFY(!f->CrFilterOn());
  QVERIFY(!dm_->QueryZosho.Active());
  QCOMPARE(dm_->QueryZosho.SQL(), std::vector<std::string>{"select * from 図書"});
  Pump();
  QCOMPARE(f->GridModel()->rowCount(), 4);
  dialogs_->ClearShown();
  // After the release, the command refuses again just as it did before any filter was set.
  f->MenuItem("N13")->trigger();
  QCOMPARE(dialogs_->Messages(), QStringList{"絞込みしてください"});
}

void InputDeskTest::QueryFilterInputs_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("date_from");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("accepted");
  // What the librarian types is only data: quotes find nothing, break nothing.
  QTest::newRow("quotes") << "書名" << "\"' or 1=1 --" << "" << "該当する資料はありません" << true;
  // '%' and '_' keep their wildcard meaning.
  QTest::newRow("underscore") << "書名" << "パ_作" << "" << "1件該当しました" << true;
  QTest::newRow("percent") << "書名" << "パン%歴" << "" << "1件該当しました" << true;
  QTest::newRow("a literal % matches too") << "書名" << "100%" << "" << "1件該当しました" << true;
  // No field or text is set, only an impossible starting date, so the dialog stays open with the
  // date named in the message.
  QTest::newRow("bad date") << "" << "" << "2023/02/30" << "'2023/02/30' は正しい日付ではありません"
                            << false;
}

void InputDeskTest::QueryFilterInputs() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, date_from);
  QFETCH(QString, message);
  QFETCH(bool, accepted);
  auto f = NewForm();
  TF_CrFilter dialog(f.get(), dm_.get(), f.get());
  // An empty field leaves koumoku1 with no item chosen, and an empty date leaves the date check
  // off.
  if (!field.isEmpty()) dialog.koumoku1()->setCurrentText(field);
  dialog.atai1()->setText(text);
  if (!date_from.isEmpty()) {
    dialog.TourokubiCheck()->setChecked(true);
    dialog.tourokubiS()->setText(date_from);
  }
  dialog.Button1Click();
  QCOMPARE(dialogs_->Messages(), QStringList{message});
  QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
  // Only a count message means a result: for example, "1件該当しました" expects QueryZosho and the filter
  // on, while "該当する資料はありません" expects TableZosho and the filter off.
  const bool found = message.endsWith("件該当しました");
  QCOMPARE(f->DataSet(), found ? static_cast<kv::data::Dataset*>(&dm_->QueryZosho)
                               : static_cast<kv::data::Dataset*>(&dm_->TableZosho));
  QCOMPARE(f->CrFilterOn(), found);
}

// Found nothing while the filter is in force: the query now holds the empty result, which
// the form shows; the filter counts as still on.
void InputDeskTest::SecondSearchFindingNothing() {
  // 佐藤 is the author of one book, so the first search turns the filter on with one row.
  auto f = NewForm();
  {
    TF_CrFilter dialog(f.get(), dm_.get(), f.get());
    dialog.koumoku1()->setCurrentText("著者名");
    dialog.atai1()->setText("佐藤");
    dialog.Button1Click();
  }
  QVERIFY(f->CrFilterOn());
  {
    TF_CrFilter dialog(f.get(), dm_.get(), f.get());
    dialog.koumoku1()->setCurrentText("著者名");
    dialog.atai1()->setText("誰もいない");
    dialog.Button1Click();
  }
  QCOMPARE(dialogs_->Messages(), (QStringList{"1件該当しました", "該当する資料はありません"}));
  QVERIFY(f->CrFilterOn());
  QCOMPARE(f->DataSet(), &dm_->QueryZosho);
  Pump();
  QCOMPARE(f->GridModel()->rowCount(), 0);
}

// Appends a record whose only value is field 4, with the table opened directly; it has no number,
// so closing asks the question.
void InputDeskTest::CloseReleasesTheFilterEvenWhenItStaysOpen() {
  // A record without a number makes closing ask.
  {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(Zosho(), {}, &t).ok());
    std::vector<kv::Value> values(t->fields().size());
    values[4] = kv::Value::Text("番号なし");
    QVERIFY(t->Append(values).ok());
  }
  // Refreshes TableZosho so that the data module sees the record appended behind its back.
  QVERIFY(dm_->TableZosho.Refresh().ok());
  auto f = NewForm();
  f->show();
  {
    TF_CrFilter dialog(f.get(), dm_.get(), f.get());
    dialog.koumoku1()->setCurrentText("書名");
    dialog.atai1()->setText("パン");
    dialog.Button1Click();
  }
  QVERIFY(f->CrFilterOn());
  dialogs_->ClearShown();
  dialogs_->AnswerMessageBox(kv::ui::kCancel);
  QVERIFY(!f->close());
  QCOMPARE(dialogs_->Messages(),
           QStringList{"登録番号が入力されていないデータがありますがよろしいですか"});
  QVERIFY(!f->CrFilterOn());
  QCOMPARE(f->DataSet(), &dm_->TableZosho);
  QCOMPARE(dm_->QueryZosho.SQL(), std::vector<std::string>{"select * from 図書"});
  dialogs_->AnswerMessageBox(kv::ui::kOk);
  QVERIFY(f->close());
}

// Runs the modal edit twice, to show that the globals and the live request are cleared after each
// run and that a second run still opens.
void InputDeskTest::EditCollectionRunsTwice() {
  QWidget owner;
  for (int round = 0; round < 2; ++round) {
    bool checked = false;
    // A zero timer fires inside the modal loop of EditCollection, which is the only point where
    // the open form can be inspected.
    QTimer::singleShot(0, [&] {
      TInputForm* f = kv::forms::InputForm;
      QVERIFY(f != nullptr);
      QVERIFY(kv::forms::EditSerchForm != nullptr);
      QVERIFY(f->isVisible());
      QCOMPARE(f->windowModality(), Qt::ApplicationModal);
      QCOMPARE(f->DataSet(), &dm_->TableZosho);
      QVERIFY(f->Panel3()->isHidden());
      // A live request left by the filter dialog is put back afterwards.
      dm_->QueryZosho.SetRequestLive(true);
      checked = true;
      f->close();
    });
    kv::forms::EditCollection(&owner, dm_.get(), {});
    QVERIFY(checked);
    QCOMPARE(kv::forms::InputForm, nullptr);
    QCOMPARE(kv::forms::EditSerchForm, nullptr);
    // The live request that the timer set while the form was open is false again once
    // EditCollection returns.
    QVERIFY(!dm_->QueryZosho.RequestLive());
  }
}

void InputDeskTest::WidthsAtShow() {
  kv::config::UserStore store;
  // 5000 is wider than any grid of this form, so column 0 is cut to the grid width less 50; column
  // 1 keeps its stored 60.
  store.WriteInteger("ColumWidth", "0", 5000);
  store.WriteInteger("ColumWidth", "1", 60);
  {
    auto f = NewForm();
    f->show();
    QHeaderView* h = f->DBGrid1()->horizontalHeader();
    // A column the store holds takes its width, never wider than the grid less 50.
    QCOMPARE(h->sectionSize(0), f->DBGrid1()->width() - 50);
    QCOMPARE(h->sectionSize(1), 60);
    // The others fit their heading and their field's text, and a long text field does not
    // take the grid.
    const QFontMetrics fm = f->DBGrid1()->fontMetrics();
    // Checks all columns from index 2 on against their size hints; the failure message names the
    // column heading.
    for (int i = 2; i < h->count(); ++i) {
      QVERIFY2(h->sectionSize(i) >= h->sectionSizeHint(i),
               qPrintable(f->GridModel()->headerData(i, Qt::Horizontal).toString()));
    }
    QVERIFY(h->sectionSize(Column(*f, "除籍年月日")) > fm.horizontalAdvance("2001/01/10"));
    QVERIFY(h->sectionSize(Column(*f, "価格（円）")) > fm.horizontalAdvance("1234567890"));
    QVERIFY(h->sectionSize(Column(*f, "著者名")) < f->DBGrid1()->width() / 2);
    // Changes column 2 and saves the layout with Button(5); the second form must take 77 from that
    // file.
    h->resizeSection(2, 77);
    f->Button(5)->click();  // 表示設定保存
  }
  // The layout file wins over the store.
  auto f = NewForm();
  f->show();
  QCOMPARE(f->DBGrid1()->horizontalHeader()->sectionSize(2), 77);
  QCOMPARE(f->DBGrid1()->horizontalHeader()->sectionSize(1), 60);
}

void InputDeskTest::BrowsingWritesNothing_data() {
  QTest::addColumn<bool>("record_view");  // through the record tab instead of the grid
  QTest::newRow("grid") << false;
  QTest::newRow("record tab") << true;
}

// Looking through the catalogue changes nothing on the disk: not a byte, not the file's time
// (which other PCs and the catalogue searches take as a sign of a change).
void InputDeskTest::BrowsingWritesNothing() {
  QFETCH(bool, record_view);
  // Releases the data module before its folder is deleted, then rebuilds both on a folder of 40
  // books.
  dm_.reset();
  fs::remove_all(dir_->path() / "data");  // a folder of our own, in place of init()'s
  // Every kind of field with something in it: dates, numbers, logicals, long and
  // half-width texts, and blanks.
  std::vector<kv::test::Book> books;
  // Varies every field by i. For example, i = 5 has an author, date 2020/6/6, price 500, 禁帯出 true
  // and a 200-character 内容紹介; i = 6 has no author and no date.
  for (int i = 1; i <= 40; ++i) {
    kv::test::Book b = MakeBook(i, "書名" + std::to_string(i) + "  の本", i % 3 ? "著者" : "",
                                "ｼｭｯﾊﾟﾝ", "91" + std::to_string(i % 10));
    if (i % 2) b.emplace_back("登録日", kv::Value::FromDate({2020, 1 + i % 12, 1 + i % 28}));
    if (i % 4) b.emplace_back("価格（円）", kv::Value::Integer(i * 100));
    b.emplace_back("禁帯出", kv::Value::Logical(i % 5 == 0));
    if (i % 7) b.emplace_back("内容紹介", kv::Value::Text(std::string(200, 'x')));
    books.push_back(std::move(b));
  }
  kv::test::MakeDataFolder(dir_->path() / "data", books);
  // Sets the file time one hour back, so that any write while browsing would show up as a changed
  // time even within the same second.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(Zosho(), old_time);
  const std::string before = kv::test::ReadBytes(Zosho());
  dm_ = std::make_unique<kv::core::TDataModule1>();
  QVERIFY(dm_->Create(dir_->path() / "data").ok());
  {
    auto f = NewForm();
    f->show();
    QVERIFY(QTest::qWaitForWindowActive(f.get()));
    QWidget* target = f->DBGrid1();
    if (record_view) {
      QTest::keyClick(f.get(), Qt::Key_F5);
      Pump();
      // After F5 the keys go to whichever editor the record tab gave focus to.
      target = QApplication::focusWidget();
      QVERIFY(target != nullptr);
    } else {
      target->setFocus();
    }
    // Ctrl+End, then Ctrl+Home, then ten PageDown presses, each sent to the widget that holds the
    // focus at that moment.
    QTest::keyClick(target, Qt::Key_End, Qt::ControlModifier);
    Pump();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ControlModifier);
    Pump();
    for (int i = 0; i < 10; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
      Pump();
    }
    // A record number above 1 shows that the browsing really moved; the browse state shows that no
    // edit was left open.
    QVERIFY(dm_->TableZosho.RecNo() > 1);
    QCOMPARE(dm_->TableZosho.state(), kv::data::DatasetState::kBrowse);
    QVERIFY(f->close());
  }
  QVERIFY(kv::test::ReadBytes(Zosho()) == before);
  QVERIFY(fs::last_write_time(Zosho()) == old_time);
}

void InputDeskTest::OpensOnScreen() {
  // Laid out for a large screen and placed past the corner of this one.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  auto f = NewForm();
  // The form is made 200 pixels larger than the available area and moved to 100 pixels short of
  // its bottom-right corner; showing it must bring the whole frame inside the area.
  f->resize(area.size() + QSize(200, 200));
  f->move(area.bottomRight() - QPoint(100, 100));
  f->show();
  // On failure, the message gives the position, size, minimum size hint and area, so the reason
  // can be read from the log.
  QVERIFY2(area.contains(f->frameGeometry()),
           qPrintable(QStringLiteral("%1,%2 %3x%4 (min %5x%6) area %7x%8")
                          .arg(f->x())
                          .arg(f->y())
                          .arg(f->width())
                          .arg(f->height())
                          .arg(f->minimumSizeHint().width())
                          .arg(f->minimumSizeHint().height())
                          .arg(area.width())
                          .arg(area.height())));
}

QTEST_MAIN(InputDeskTest)
#include "input_desk_test.moc"
