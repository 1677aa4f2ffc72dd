// Reader maintenance: the renewal's transitions (every reader, the last one included,
// whatever filter is left on TableRiyosha), its question and the second renewal of a
// school year, the count in the status bar, refused reader numbers in the grid, and a kill.
#include <QAbstractItemDelegate>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "back_office_helpers.h"
#include "circulation_helpers.h"
#include "desk_helpers.h"
#include "desk/riyosya.h"
#include "desk/riyosya_data.h"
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
  void NavigatorEditsPostsAndCancels();
  void InputModesOfTheColumns();
  void KillLeavesBeforeOrAfter();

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

void RiyoshaTest::KillLeavesBeforeOrAfter() {
  if (!kv::backtest::BatchRollbackWorks(lib_->Table("利用者"))) QSKIP("needs batch rollback");
  std::vector<Row> more;
  for (int i = 0; i < 3000; ++i) more.push_back(Reader(801000 + i, 11 + i % 50, "1"));
  kv::desktest::AppendRows(lib_->Table("利用者"), more);
  const std::vector<Row> before = Records(lib_->Table("利用者"));
  const fs::path copy = lib_->folder().parent_path() / "after";
  kv::backtest::CopyFolder(lib_->folder(), copy);
  int count = 0;
  QVERIFY(riyosha::Renew(copy / "利用者.dbf", &count).ok());
  const std::vector<Row> after = Records(copy / "利用者.dbf");
  // Once only: a renewal that ran to its end would be renewed again by a second round.
  kv::backtest::KillMidway(
      [&] {
        int c = 0;
        riyosha::Renew(lib_->Table("利用者"), &c);
      },
      20000);
  const std::vector<Row> now = Records(lib_->Table("利用者"));
  QVERIFY(now == before || now == after);
}

QTEST_MAIN(RiyoshaTest)
#include "riyosya_test.moc"
