// Reader maintenance: the renewal's transitions (every reader, the last one included,
// whatever filter is left on TableRiyosha), its question and the second renewal of a
// school year, the count in the status bar, refused reader numbers in the grid, and a kill.
#include <QLabel>
#include <QTableView>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include "back_office_helpers.h"
#include "circulation_helpers.h"
#include "desk_helpers.h"
#include "desk/riyosya.h"
#include "desk/riyosya_data.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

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
}

void RiyoshaTest::GridRefusesNumbers() {
  QFETCH(QString, typed);
  QFETCH(bool, taken);
  ScriptedDialogs d;
  kv::desk::TRiyoshaForm f(lib_->Links());
  QAbstractItemModel* m = f.DBGrid1()->model();
  const bool ok = m->setData(m->index(0, 0), typed, Qt::EditRole);
  QCOMPARE(ok, taken);
  QCOMPARE(d.Messages().isEmpty(), taken);
  const auto readers = Readers(lib_->folder());
  QCOMPARE(readers.count(taken ? typed.toLongLong() : 800001LL), size_t(1));
  if (!taken) QCOMPARE(readers.size(), size_t(7));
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
