// Reader maintenance: the renewal's transitions (every reader, the last one included,
// whatever filter is left on TableRiyosha), its question and the second renewal of a
// school year, the count in the status bar, refused reader numbers in the grid, and a kill.
#include <QAbstractItemDelegate>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QHeaderView>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "back_office_helpers.h"
#include "circulation_helpers.h"
#include "desk_helpers.h"
#include "desk/riyosya.h"
#include "desk/riyosya_data.h"
#include "grid_gestures.h"
#include "platform/dbase/table.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"

using kv::circtest::I;
using kv::circtest::Library;
using kv::circtest::Records;
using kv::circtest::Snapshot;
using kv::circtest::T;
using kv::desktest::Row;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;
namespace riyosha = kv::desk::riyosha;

namespace {

Row Reader(int64_t n, std::optional<int> code, const std::string& hrno, const std::string& old = "") {
  Row r{{"利用者番号", I(n)}, {"HRNO", T(hrno)}, {"氏名", T("氏名" + std::to_string(n))},
        {"旧HRNO", T(old)}};
  if (code) r["所属"] = I(*code);
  return r;
}

std::map<int64_t, Row> Readers(const fs::path& folder) {
  std::map<int64_t, Row> out;
  for (Row& r : Records(folder / "利用者.dbf")) out[r["利用者番号"].integer()] = r;
  return out;
}

}  // namespace

class RiyoshaTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void Renewal_data();
  void Renewal();
  void FilterLeftOnTheTable();
  void CancelChangesNothing();
  void SecondRenewalInAYear();
  void GridRefusesNumbers_data();
  void GridRefusesNumbers();
  void NumberTakenBeforeTheWrite_data();
  void NumberTakenBeforeTheWrite();
  void YearOfAKilledRenewal_data();
  void YearOfAKilledRenewal();
  void NavigatorEditsPostsAndCancels();
  void GridActsOnTheHighlightedReader_data();
  void GridActsOnTheHighlightedReader();
  void GridStaysOnARowThatCannotBeLeft();
  void InputModesOfTheColumns();
  void KillLeavesBeforeOrAfter();
  void LastColumnShowsWholeAtFirstSize();

 private:
  std::unique_ptr<Library> lib_;
};

void RiyoshaTest::init() {
  lib_ = std::make_unique<Library>();
  kv::desktest::AppendRows(lib_->Table("利用者"),
                           {Reader(800001, 21, "2103", "1101"), Reader(800002, 71, "05"),
                            Reader(800003, std::nullopt, "7"), Reader(800004, 72, ""),
                            Reader(800005, 99, "3"), Reader(800006, 70, "9"),
                            Reader(800007, 10, "12")});
  lib_->Open();
}

void RiyoshaTest::cleanup() { lib_.reset(); }

void RiyoshaTest::Renewal_data() {
  QTest::addColumn<qlonglong>("reader");
  QTest::addColumn<int>("code");  // -1: blank
  QTest::addColumn<QString>("old");
  QTest::newRow("pupil of 21") << 800001LL << 99 << "2103";
  QTest::newRow("staff keep 71") << 800002LL << 71 << "05";
  QTest::newRow("blank class becomes 99") << 800003LL << 99 << "7";
  QTest::newRow("former pupil, empty HRNO") << 800004LL << 72 << "";
  QTest::newRow("already 99") << 800005LL << 99 << "3";
  QTest::newRow("code 70 is below 71") << 800006LL << 99 << "9";
  QTest::newRow("the last record") << 800007LL << 99 << "12";
}

void RiyoshaTest::Renewal() {
  QFETCH(qlonglong, reader);
  QFETCH(int, code);
  QFETCH(QString, old);
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  d.AnswerMessageBox(kv::ui::kOk);
  f.N2Click();
  QCOMPARE(d.shown()[0].default_button, int(kv::ui::kOk));
  QCOMPARE(f.StatusPanel(1)->text(), QStringLiteral("7件処理済み"));
  kv::desktest::SaveShot(&f, QStringLiteral("riyosya"));
  QVERIFY(d.Messages().last().contains("2024年度の年度更新が終わりました"));
  Row r = Readers(lib_->folder())[reader];
  QCOMPARE(r["所属"], code < 0 ? kv::Value() : I(code));
  QCOMPARE(r["HRNO"], T(""));
  QCOMPARE(r["旧HRNO"], T(old.toStdString()));
  QVERIFY(f.DBGrid1()->isEnabled());
  QCOMPARE(riyosha::LastRenewalYear(lib_->Ini()), 2024);
  QVERIFY(d.Problems().isEmpty());
}

void RiyoshaTest::FilterLeftOnTheTable() {
  kv::data::Dataset& t = lib_->dm().TableRiyosha;
  QVERIFY(t.SetFilter("所属 = 21").ok());
  QVERIFY(t.SetFiltered(true).ok());
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  d.AnswerMessageBox(kv::ui::kOk);
  f.N2Click();
  for (const auto& [n, r] : Readers(lib_->folder())) QCOMPARE(r.at("HRNO"), T(""));
  QCOMPARE(QString::fromStdString(t.Filter()), QStringLiteral("所属 = 21"));
  QCOMPARE(t.RecordCount(), 0);  // nobody is in 21 any more
}

void RiyoshaTest::CancelChangesNothing() {
  const auto before = Snapshot(lib_->folder());
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  d.AnswerMessageBox(kv::ui::kCancel);
  f.N2Click();
  QVERIFY(Snapshot(lib_->folder()) == before);
  QVERIFY(d.Problems().isEmpty());
}

void RiyoshaTest::SecondRenewalInAYear() {
  QVERIFY(riyosha::SaveRenewalYear(lib_->Ini(), 2024).ok());
  const auto before = Snapshot(lib_->folder());
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  d.AnswerMessageBox(kv::ui::kOk);
  d.AnswerMessageBox(kv::ui::kNo);
  f.N2Click();
  QVERIFY(Snapshot(lib_->folder()) == before);
  QVERIFY(d.Messages()[1].startsWith("2024年度の年度更新はすでに行われています"));
  QCOMPARE(d.shown()[1].default_button, int(kv::ui::kNo));
  // Last year's renewal does not warn.
  QVERIFY(riyosha::SaveRenewalYear(lib_->Ini(), 2023).ok());
  d.AnswerMessageBox(kv::ui::kOk);
  f.N2Click();
  QCOMPARE(Readers(lib_->folder())[800001]["旧HRNO"], T("2103"));
  QVERIFY(d.Problems().isEmpty());
}

void RiyoshaTest::GridRefusesNumbers_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("taken");
  QTest::newRow("another reader's") << "800003" << false;
  QTest::newRow("a book's number") << "12" << false;
  QTest::newRow("free") << "800100" << true;
  QTest::newRow("its own, unchanged") << "800001" << true;
  QTest::newRow("the first reader number") << "first" << true;
  QTest::newRow("one below it") << "below" << false;
}

void RiyoshaTest::GridRefusesNumbers() {
  QFETCH(QString, typed);
  QFETCH(bool, taken);
  const int first = kv::settings::RiyoshaNOStart();
  if (typed == "first") typed = QString::number(first);
  if (typed == "below") typed = QString::number(first - 1);
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  QAbstractItemModel* m = f.DBGrid1()->model();
  const bool ok = m->setData(m->index(0, 0), typed, Qt::EditRole);
  QCOMPARE(ok, taken);
  f.DBNavigator1Click(kv::desk::TRiyoshaForm::NavButton::kPost);
  QCOMPARE(d.Messages().isEmpty(), taken);
  const auto readers = Readers(lib_->folder());
  QCOMPARE(readers.count(taken ? typed.toLongLong() : 800001LL), size_t(1));
  if (!taken) QCOMPARE(readers.size(), size_t(7));
}

// A number free when typed that another desk gives a reader before the row is written:
// the write looks again under the table's lock and refuses it, however the row is written.
void RiyoshaTest::NumberTakenBeforeTheWrite_data() {
  QTest::addColumn<bool>("added");  // a new reader's row, else 800002's number changed
  QTest::addColumn<QString>("write");
  QTest::newRow("new reader, the navigator's post") << true << "post";
  QTest::newRow("new reader, leaving the row") << true << "leave";
  QTest::newRow("new reader, closing the window") << true << "close";
  QTest::newRow("number changed, the navigator's post") << false << "post";
  QTest::newRow("number changed, leaving the row") << false << "leave";
}

void RiyoshaTest::NumberTakenBeforeTheWrite() {
  using Nav = kv::desk::TRiyoshaForm::NavButton;
  QFETCH(bool, added);
  QFETCH(QString, write);
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QTableView* grid = f.DBGrid1();
  QAbstractItemModel* m = grid->model();
  // A row of the grid is current before the new one is added.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(m->index(0, 3)).center());
  if (added) QTest::mouseClick(f.NavigatorButton(Nav::kInsert), Qt::LeftButton);
  // The new row comes last; 800002 is the second.
  const QModelIndex cell = m->index(added ? m->rowCount() - 1 : 1, 0);
  QVERIFY(cell.isValid());
  grid->setCurrentIndex(cell);
  grid->edit(cell);
  QWidget* editor = grid->indexWidget(cell);
  QVERIFY(editor != nullptr);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "800100");
  QTest::keyClick(editor, Qt::Key_Return);
  QTRY_COMPARE(m->data(cell).toString(), QStringLiteral("800100"));
  QVERIFY2(d.Messages().isEmpty(), qPrintable(d.Messages().join('\n')));

  // Another desk, meanwhile.
  kv::desktest::AppendRows(lib_->Table("利用者"), {Reader(800100, 31, "3101")});

  if (write == "post") {
    QTest::mouseClick(f.NavigatorButton(Nav::kPost), Qt::LeftButton);
  } else if (write == "leave") {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(m->index(0, 3)).center());
  } else {
    QTest::mouseClick(f.BitBtn1(), Qt::LeftButton);
    QVERIFY(f.isVisible());
  }
  QVERIFY(!d.Messages().isEmpty());
  for (const QString& told : d.Messages()) {
    QCOMPARE(told, QStringLiteral("利用者番号 800100 はほかの利用者が使っています"));
  }
  QCOMPARE(lib_->dm().TableRiyosha.state(),
           added ? kv::data::DatasetState::kInsert : kv::data::DatasetState::kEdit);
  const std::vector<Row> readers = Records(lib_->Table("利用者"));
  QCOMPARE(readers.size(), size_t(8));
  QCOMPARE(readers[1].at("利用者番号"), I(800002));
  QCOMPARE(readers.back().at("HRNO"), T("3101"));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// A marker whose renewal died after its commit gets its year written; one whose batch was
// undone is dropped; readers edited since count as renewed (a year too many only asks
// once more). The marker is made by a renewal whose ini file cannot be written.
void RiyoshaTest::YearOfAKilledRenewal_data() {
  QTest::addColumn<QString>("state");
  QTest::addColumn<int>("year");
  QTest::newRow("committed") << "after" << 2024;
  QTest::newRow("undone") << "before" << 2023;
  QTest::newRow("edited since") << "edited" << 2024;
}

void RiyoshaTest::YearOfAKilledRenewal() {
  QFETCH(QString, state);
  QFETCH(int, year);
  QVERIFY(riyosha::SaveRenewalYear(lib_->Ini(), 2023).ok());
  const fs::path base = lib_->folder().parent_path() / "base";
  kv::backtest::CopyFolder(lib_->folder(), base);
  int count = 0;
  kv::Status saved;
  // A folder in place of the ini file: the readers are renewed, the year cannot be written.
  const fs::path blocked = lib_->folder().parent_path() / "blocked.ini";
  fs::create_directories(blocked);
  QVERIFY(riyosha::RenewForYear(lib_->Table("利用者"), blocked, 2024, &count, &saved).ok());
  QCOMPARE(count, 7);
  QVERIFY(!saved.ok());
  fs::path marker;
  for (const auto& e : fs::directory_iterator(lib_->folder())) {
    if (e.path().filename().string().starts_with(".kiravel-renewal.")) marker = e.path();
  }
  QVERIFY(!marker.empty());

  fs::path folder = lib_->folder();
  if (state == "before") {
    // The same marker beside the readers as they were: the batch never landed.
    fs::copy_file(marker, base / marker.filename());
    folder = base;
  } else if (state == "edited") {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(lib_->Table("利用者"), {}, &t).ok());
    QVERIFY(t->Update(1, {{t->FieldIndex("HRNO"), T("3301")}}).ok());
  }
  const auto readers = Readers(folder);
  QVERIFY(riyosha::FinishRenewalYear(folder / "利用者.dbf", folder / "Kiravel.ini").ok());
  QCOMPARE(riyosha::LastRenewalYear(folder / "Kiravel.ini"), year);
  QVERIFY(Readers(folder) == readers);
  for (const auto& e : fs::directory_iterator(folder)) {
    QVERIFY2(!e.path().filename().string().starts_with(".kiravel-renewal."),
             qPrintable(QString::fromStdString(e.path().string())));
  }
}

void RiyoshaTest::NavigatorEditsPostsAndCancels() {
  using Nav = kv::desk::TRiyoshaForm::NavButton;
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  for (Nav b : {Nav::kEdit, Nav::kPost, Nav::kCancel}) {
    QVERIFY(!f.NavigatorButton(b)->toolTip().isEmpty());
  }
  QAbstractItemModel* m = f.DBGrid1()->model();
  const auto before = Readers(lib_->folder());

  // An edit stays in the row until it is posted; cancel puts the row back.
  QVERIFY(m->setData(m->index(1, 3), QStringLiteral("書き換え"), Qt::EditRole));
  QVERIFY(Readers(lib_->folder()) == before);
  f.DBNavigator1Click(Nav::kCancel);
  QCOMPARE(m->data(m->index(1, 3)).toString(), QStringLiteral("氏名800002"));
  QVERIFY(Readers(lib_->folder()) == before);
  f.DBNavigator1Click(Nav::kEdit);
  QVERIFY(m->setData(m->index(1, 3), QStringLiteral("書き換え"), Qt::EditRole));
  f.DBNavigator1Click(Nav::kPost);
  QCOMPARE(Readers(lib_->folder())[800002]["氏名"].ToString(), std::string("書き換え"));

  // Insert: a blank last row, filled in the grid; without a number it is not written.
  const int rows = m->rowCount();
  f.DBNavigator1Click(Nav::kInsert);
  QCOMPARE(m->rowCount(), rows + 1);
  QVERIFY(m->setData(m->index(rows, 3), QStringLiteral("新入生"), Qt::EditRole));
  f.DBNavigator1Click(Nav::kPost);
  QCOMPARE(d.Messages().back(), QStringLiteral("利用者番号を入力してください"));
  QCOMPARE(Readers(lib_->folder()).size(), before.size());
  QVERIFY(!m->setData(m->index(rows, 0), QStringLiteral("800003"), Qt::EditRole));  // taken
  QVERIFY(m->setData(m->index(rows, 0), QStringLiteral("800100"), Qt::EditRole));
  f.DBNavigator1Click(Nav::kPost);
  QCOMPARE(m->rowCount(), rows + 1);
  const auto after = Readers(lib_->folder());
  QCOMPARE(after.size(), before.size() + 1);
  QCOMPARE(after.at(800100).at("氏名").ToString(), std::string("新入生"));

  // An insert called off leaves nothing.
  f.DBNavigator1Click(Nav::kInsert);
  f.DBNavigator1Click(Nav::kCancel);
  QCOMPARE(m->rowCount(), rows + 1);
  QCOMPARE(Readers(lib_->folder()).size(), before.size() + 1);
  f.resize(760, 420);
  kv::desktest::SaveShot(&f, QStringLiteral("riyosya_navigator"));

  // Leaving a new row without a number is refused as its post is.
  const qsizetype messages = d.Messages().size();
  f.DBNavigator1Click(Nav::kInsert);
  QVERIFY(!m->setData(m->index(2, 3), QStringLiteral("移る"), Qt::EditRole));
  QCOMPARE(d.Messages().size(), messages + 1);
  QCOMPARE(d.Messages().back(), QStringLiteral("利用者番号を入力してください"));
  f.DBNavigator1Click(Nav::kCancel);
  QCOMPARE(Readers(lib_->folder()).size(), before.size() + 1);

  // Closing writes a row left in edit; a new row without a number keeps the window open.
  QVERIFY(m->setData(m->index(2, 3), QStringLiteral("閉じる前"), Qt::EditRole));
  f.reject();
  QCOMPARE(Readers(lib_->folder())[800003]["氏名"].ToString(), std::string("閉じる前"));
  QCOMPARE(lib_->dm().TableRiyosha.state(), kv::data::DatasetState::kBrowse);
  f.DBNavigator1Click(Nav::kInsert);
  f.BitBtn1()->click();
  QCOMPARE(d.Messages().back(), QStringLiteral("利用者番号を入力してください"));
  QCOMPARE(lib_->dm().TableRiyosha.state(), kv::data::DatasetState::kInsert);
  QCOMPARE(f.result(), int(QDialog::Rejected));  // from the close before: not closed again
  f.DBNavigator1Click(Nav::kCancel);
  f.BitBtn1()->click();
  QCOMPARE(f.result(), int(QDialog::Accepted));
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// The row the librarian reaches in the grid (by mouse, arrows, PageDown, or a click that
// posts the row left) is the one the navigator deletes and the one typing edits.
void RiyoshaTest::GridActsOnTheHighlightedReader_data() {
  // PageDown on seven rows reaches the last; the others go to a row in the middle.
  kv::test::AddMoveAndActionRows<qlonglong>("reader", [](kv::test::GridMove::Kind kind) {
    return kind == kv::test::GridMove::kPageDown          ? 800007
           : kind == kv::test::GridMove::kClickAfterAPost ? 800006
                                                          : 800004;
  });
}

void RiyoshaTest::GridActsOnTheHighlightedReader() {
  using Nav = kv::desk::TRiyoshaForm::NavButton;
  QFETCH(int, move);
  QFETCH(QString, action);
  QFETCH(qlonglong, reader);
  const auto kind = static_cast<kv::test::GridMove::Kind>(move);
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  QVERIFY(kv::test::ShowActive(&f));
  QTableView* grid = f.DBGrid1();
  const auto before = Readers(lib_->folder());
  const int row = static_cast<int>(reader - 800001);
  // After a post: 800003's HRNO changed, then Enter, then the click.
  kv::test::MoveCurrentCell(grid, kind, row, 3, {2, 2, QStringLiteral("8")});
  auto expected = before;
  if (kind == kv::test::GridMove::kClickAfterAPost) expected[800003]["HRNO"] = T("8");
  if (action == "delete") {
    d.AnswerMessageBox(kv::ui::kOk);
    QTest::mouseClick(f.NavigatorButton(Nav::kDelete), Qt::LeftButton);
    QCOMPARE(d.Messages().back(), QStringLiteral("利用者番号 %1 の利用者を削除しますか").arg(reader));
    expected.erase(reader);
    kv::desktest::SaveShot(&f, QStringLiteral("riyosya_after_delete"));
  } else {
    kv::test::TypeIntoCurrentCell(grid, QStringLiteral("Z"));
    QTest::mouseClick(f.NavigatorButton(Nav::kPost), Qt::LeftButton);
    expected[reader]["氏名"] = T("Z");
  }
  QVERIFY(Readers(lib_->folder()) == expected);
  QCOMPARE(grid->currentIndex().row(), lib_->dm().TableRiyosha.CurrentRow());
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// A click away from a new row without a number is refused: the grid comes back to that
// row, which is still the one typing fills in.
void RiyoshaTest::GridStaysOnARowThatCannotBeLeft() {
  using Nav = kv::desk::TRiyoshaForm::NavButton;
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  QVERIFY(kv::test::ShowActive(&f));
  QTableView* grid = f.DBGrid1();
  const auto before = Readers(lib_->folder());
  QTest::mouseClick(f.NavigatorButton(Nav::kInsert), Qt::LeftButton);
  const int added = grid->model()->rowCount() - 1;  // the new row, last
  QCOMPARE(added, 7);
  kv::test::ClickCell(grid, added, 3);
  kv::test::TypeIntoCurrentCell(grid, QStringLiteral("Shin"));
  kv::test::ClickCell(grid, 3, 3);
  QCOMPARE(d.Messages().back(), QStringLiteral("利用者番号を入力してください"));
  QCoreApplication::processEvents();
  QCOMPARE(grid->currentIndex().row(), added);
  QCOMPARE(grid->selectionModel()->selectedIndexes(), QModelIndexList{grid->currentIndex()});
  QCOMPARE(lib_->dm().TableRiyosha.state(), kv::data::DatasetState::kInsert);
  kv::test::ClickCell(grid, added, 0);
  kv::test::TypeIntoCurrentCell(grid, QStringLiteral("800100"));
  QTest::mouseClick(f.NavigatorButton(Nav::kPost), Qt::LeftButton);
  auto after = Readers(lib_->folder());
  QCOMPARE(after.at(800100).at("氏名"), T("Shin"));
  after.erase(800100);
  QVERIFY(after == before);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void RiyoshaTest::InputModesOfTheColumns() {
  kv::desk::TRiyoshaForm f(lib_->Links());
  QTableView* grid = f.DBGrid1();
  const struct {
    int column;
    bool input_method;
    bool digits_only;
  } cases[] = {{0, false, true}, {1, false, true}, {2, false, false}, {3, true, false}, {4, true, false}};
  for (const auto& c : cases) {
    const QModelIndex index = grid->model()->index(0, c.column);
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> editor(grid->itemDelegate()->createEditor(grid->viewport(), option, index));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->testAttribute(Qt::WA_InputMethodEnabled), c.input_method);
    QCOMPARE(bool(editor->inputMethodHints() & Qt::ImhDigitsOnly), c.digits_only);
  }
}

// The renewal with its year, killed at random moments: opened again as the desk opens it,
// the folder holds the readers before with the year before, or after with the new year.
void RiyoshaTest::KillLeavesBeforeOrAfter() {
  std::vector<Row> more;
  for (int i = 0; i < 3000; ++i) more.push_back(Reader(801000 + i, 11 + i % 50, "1", "0"));
  kv::desktest::AppendRows(lib_->Table("利用者"), more);
  QVERIFY(riyosha::SaveRenewalYear(lib_->Ini(), 2023).ok());
  const fs::path root = lib_->folder().parent_path();
  const fs::path base = root / "base";
  kv::backtest::CopyFolder(lib_->folder(), base);
  const std::vector<Row> before = Records(base / "利用者.dbf");

  // The state after, and how long a whole renewal takes in a process of its own.
  const fs::path done = root / "done";
  kv::backtest::CopyFolder(base, done);
  const int64_t took = kv::backtest::WholeRunUs([&] {
    int c = 0;
    kv::Status s;
    return riyosha::RenewForYear(done / "利用者.dbf", done / "Kiravel.ini", 2024, &c, &s).ok() &&
           s.ok();
  });
  QVERIFY(took >= 0);
  QCOMPARE(riyosha::LastRenewalYear(done / "Kiravel.ini"), 2024);
  const std::vector<Row> after = Records(done / "利用者.dbf");
  QVERIFY(after != before);

  kv::backtest::KillAtRandomMoments(
      "renewal", base, 24, {took},
      [&](const kv::backtest::Kill& k) {
        int c = 0;
        kv::Status s;
        riyosha::RenewForYear(k.folder / "利用者.dbf", k.folder / "Kiravel.ini", 2024, &c, &s);
      },
      [&](const kv::backtest::Kill& k, bool* was_before) {
        // As the desk does before it reads the year.
        QVERIFY2(riyosha::FinishRenewalYear(k.folder / "利用者.dbf", k.folder / "Kiravel.ini").ok(),
                 qPrintable(k.where));
        for (const auto& e : fs::directory_iterator(k.folder)) {
          QVERIFY2(!e.path().filename().string().starts_with(".Kiravel.ini.tmp."),
                   qPrintable(k.where + " left " +
                              QString::fromStdString(e.path().filename().string())));
        }
        const QString unsound =
            kv::backtest::UnsoundTable(k.folder, {"図書", "貸出返却", "利用者", "貸出予約"});
        QVERIFY2(unsound.isEmpty(), qPrintable(k.where + " " + unsound));
        const std::vector<Row> now = Records(k.folder / "利用者.dbf");
        const int year = riyosha::LastRenewalYear(k.folder / "Kiravel.ini");
        QVERIFY2((now == before && year == 2023) || (now == after && year == 2024),
                 qPrintable(k.where));
        *was_before = now == before;
      });
}

void RiyoshaTest::LastColumnShowsWholeAtFirstSize() {
  // A class list long enough for the grid's scroll bar.
  std::vector<Row> more;
  for (int i = 0; i < 60; ++i) more.push_back(Reader(800100 + i, 31, std::to_string(3101 + i)));
  kv::desktest::AppendRows(lib_->Table("利用者"), more);
  lib_->Open();
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  const auto* grid = f.findChild<QTableView*>(QStringLiteral("DBGrid1"));
  QVERIFY(grid->verticalScrollBar()->isVisible());
  const QHeaderView* header = grid->horizontalHeader();
  const int last = header->count() - 1;
  QCOMPARE(header->model()->headerData(last, Qt::Horizontal).toString(), QStringLiteral("旧HRNO"));
  QVERIFY(header->sectionViewportPosition(last) + header->sectionSize(last) <= grid->viewport()->width());
  QVERIFY(d.Problems().isEmpty());
}

QTEST_MAIN(RiyoshaTest)
#include "riyosya_test.moc"
