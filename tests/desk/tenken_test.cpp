// The stock check: parsing what is scanned or listed, the reason texts, the start's
// snapshot, the closing over a small collection (with a NULL row in 点検 and books lent or
// shelved apart after the start), the window's questions, a second desk, and a kill.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QtTest>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "back_office_helpers.h"
#include "circulation_helpers.h"
#include "desk_helpers.h"
#include "desk/Tenken.h"
#include "desk/tenken_data.h"
#include "open_descriptors.h"
#include "platform/dbase/file.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/swap.h"
#include "platform/dbase/table.h"
#include "platform/sql/database.h"
#include "platform/text/cp932.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"

using kv::circtest::Dt;
using kv::circtest::I;
using kv::circtest::Library;
using kv::circtest::Loan;
using kv::circtest::Records;
using kv::circtest::Snapshot;
using kv::circtest::T;
using kv::desktest::Row;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;
namespace tenken = kv::desk::tenken;

namespace {

kv::Value L(bool b) { return kv::Value::Logical(b); }

Row Book(int64_t n, const std::string& reason = "", bool withdrawn = false,
         const std::string& apart = "") {
  Row r{{"登録番号", I(n)}, {"書名", T("本" + std::to_string(n))}};
  if (!reason.empty()) r["除籍理由"] = T(reason);
  if (withdrawn) r["除籍フラグ"] = L(true);
  if (!apart.empty()) r["別置記号"] = T(apart);
  return r;
}

std::map<int64_t, Row> Books(const fs::path& folder) {
  std::map<int64_t, Row> out;
  for (Row& r : Records(folder / "図書.dbf")) out[r["登録番号"].integer()] = r;
  return out;
}

bool Missing(const Row& r) {
  const kv::Value& v = r.at("不明図書");
  return v.kind() == kv::Value::Kind::kLogical && v.logical();
}

std::vector<int64_t> TenkenRows(const fs::path& folder) {
  std::vector<int64_t> out;
  for (Row& r : Records(folder / "点検.dbf")) {
    out.push_back(r["登録番号"].is_null() ? -1 : static_cast<int64_t>(r["登録番号"].AsDouble()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<kv::sql::Database> Db(const fs::path& folder) {
  std::unique_ptr<kv::sql::Database> db;
  if (!kv::sql::Database::Open(folder, &db).ok()) qFatal("db");
  return db;
}

// Whether every table of the folder opens as the desk opens it (which puts back what a
// killed writer left), holds the records its header counts, and has its tags in step.
bool FolderSound(const fs::path& folder, QString* problem) {
  {
    kv::core::TDataModule1 dm;
    if (kv::Status st = dm.Create(folder); !st.ok()) {
      *problem = QString::fromStdString(st.ToString());
      return false;
    }
  }
  for (const char* name : {"図書", "貸出返却", "利用者", "貸出予約", "点検"}) {
    std::unique_ptr<kv::dbase::Table> t;
    kv::Status st = kv::dbase::Table::Open(folder / (std::string(name) + ".dbf"), {}, &t);
    if (st.ok() && t->RecordCount() != t->header().record_count) {
      st = kv::Status::Corruption("the header counts more records than the file holds");
    }
    kv::dbase::MdxCheckReport report;
    if (st.ok() && t->has_index()) st = t->CheckIndex(&report);
    if (!st.ok()) {
      *problem = QString::fromUtf8(name) + ": " + QString::fromStdString(st.ToString());
      return false;
    }
  }
  return true;
}

}  // namespace

class TenkenTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void ParseScanned_data();
  void ParseScanned();
  void ParseListLine_data();
  void ParseListLine();
  void NextReason_data();
  void NextReason();
  void StartSnapshot();
  void Closing_data();
  void Closing();
  void ClosingTwiceAddsTheYearOnce();
  void FormWithoutCheck();
  void StepTitlesShowWhole();
  void FormScanListAndClose();
  void NewCheckAsksFirst();
  void NewCheckGoesThroughTheDesksTables();
  void SecondDeskCannotDropWhileScanning();
  void KillLeavesBeforeOrAfter();
  void StartLockedHalfWay();
  void StartKillLeavesBeforeOrAfter();
  void AStartWaitingForADyingStartKeepsItsOwnCheck();
  void StartKilledWhileBuildingLeavesNothingForTheNextStart_data();
  void StartKilledWhileBuildingLeavesNothingForTheNextStart();
  void KilledListLoadLeavesTheListWholeOrAbsent();

 private:
  std::unique_ptr<Library> lib_;
};

void TenkenTest::init() {
  lib_ = std::make_unique<Library>();
  kv::desktest::AppendRows(
      lib_->Table("図書"),
      {Book(1, "23不明"), Book(2), Book(3), Book(4), Book(5), Book(6, "汚損", true),
       Book(7, "23不明"), Book(8, "23,24不明"), Book(9, "19,20,21,22,23不明"), Book(10),
       Book(11, "汚損"), Book(12, "", false, "郷土"), Book(13)});
  // Book 3 is out when the check starts; book 13 was lent and has come back.
  kv::desktest::AppendRows(lib_->Table("貸出返却"),
                           {Loan(800001, 3, kv::Date{2024, 9, 1}, kv::Date{2024, 9, 15}),
                            Loan(800001, 13, kv::Date{2024, 8, 1}, kv::Date{2024, 8, 15}, true)});
  lib_->Open();
}

void TenkenTest::cleanup() { lib_.reset(); }

void TenkenTest::ParseScanned_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qlonglong>("number");  // 0: nothing recorded
  QTest::newRow("digits") << "123" << 123LL;
  QTest::newRow("blanks, then what follows ignored") << "  45abc" << 45LL;
  QTest::newRow("plus sign") << "+7" << 7LL;
  QTest::newRow("zero") << "0" << 0LL;
  QTest::newRow("negative") << "-3" << 0LL;
  QTest::newRow("no digits") << "abc" << 0LL;
  QTest::newRow("empty") << "" << 0LL;
  QTest::newRow("too long for a number") << "12345678901234567890" << 0LL;
  QTest::newRow("statement text is no number") << "1); drop table 図書; --" << 1LL;
}

void TenkenTest::ParseScanned() {
  QFETCH(QString, text);
  QFETCH(qlonglong, number);
  const auto n = tenken::ParseScanned(text.toStdString());
  QCOMPARE(n.value_or(0), int64_t(number));
}

void TenkenTest::ParseListLine_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<qlonglong>("number");
  QTest::newRow("digits") << "123" << 123LL;
  QTest::newRow("leading blanks") << "  12" << 12LL;
  QTest::newRow("CR of a Windows line end") << "12\r" << 12LL;
  QTest::newRow("trailing blank") << "12 " << 0LL;
  QTest::newRow("empty line") << "" << 0LL;
  QTest::newRow("letters after") << "12a" << 0LL;
  QTest::newRow("zero") << "0" << 0LL;
}

void TenkenTest::ParseListLine() {
  QFETCH(QString, line);
  QFETCH(qlonglong, number);
  QCOMPARE(tenken::ParseListLine(line.toStdString()).value_or(0), int64_t(number));
}

void TenkenTest::NextReason_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("next");
  // A kanji whose second byte is 0x95, then "K明": the bytes 95 4B 96 BE spell 不明 across
  // the characters, but no 不明 is there.
  const QString straddle =
      QString::fromStdString(kv::text::ToUtf8(std::string("\x8b\x95K\x96\xbe", 5)));
  QTest::newRow("empty") << "" << "24不明";
  QTest::newRow("another reason is replaced") << "汚損" << "24不明";
  QTest::newRow("one earlier year") << "23不明" << "23,24不明";
  QTest::newRow("already this year") << "24不明" << "24不明";
  QTest::newRow("history ends in this year") << "23,24不明" << "23,24不明";
  QTest::newRow("18 bytes stays") << "19,20,21,22,23不明" << "19,20,21,22,23不明";
  QTest::newRow("17 bytes grows") << "20,21,22,23不明" << "20,21,22,23,24不明";
  QTest::newRow("不明 alone") << "不明" << "24不明";
  QTest::newRow("不明 only across characters") << straddle << "24不明";
}

void TenkenTest::NextReason() {
  QFETCH(QString, reason);
  QFETCH(QString, next);
  QCOMPARE(QString::fromStdString(tenken::NextReason(reason.toStdString(), 2024)), next);
}

void TenkenTest::StartSnapshot() {
  // Book 2 is missing from an earlier check.
  auto db = Db(lib_->folder());
  QVERIFY(db->Exec("update 図書 set 不明図書 = true where 登録番号 = 2").ok());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  QVERIFY(tenken::ExistTenken(lib_->folder()));
  // On loan (3), withdrawn (6), shelved apart (12).
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{3, 6, 12}));
  for (const auto& [n, b] : Books(lib_->folder())) QVERIFY2(!Missing(b), qPrintable(QString::number(n)));
  // A second start begins again from the same snapshot.
  QVERIFY(tenken::AddNumber(db.get(), 1).ok());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{3, 6, 12}));
}

void TenkenTest::Closing_data() {
  QTest::addColumn<qlonglong>("book");
  QTest::addColumn<bool>("missing");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<bool>("withdrawn");
  QTest::newRow("found: earlier reason goes") << 1LL << false << "" << false;
  QTest::newRow("not found") << 2LL << true << "24不明" << false;
  QTest::newRow("on loan at the start") << 3LL << false << "" << false;
  QTest::newRow("lent after the start") << 4LL << false << "" << false;
  QTest::newRow("shelved apart after the start") << 5LL << false << "" << false;
  QTest::newRow("withdrawn: reason kept") << 6LL << false << "汚損" << true;
  QTest::newRow("missing again") << 7LL << true << "23,24不明" << false;
  QTest::newRow("year already there") << 8LL << true << "23,24不明" << false;
  QTest::newRow("full history") << 9LL << true << "19,20,21,22,23不明" << false;
  QTest::newRow("scanned twice") << 10LL << false << "" << false;
  QTest::newRow("other reason replaced") << 11LL << true << "24不明" << false;
  QTest::newRow("shelved apart at the start") << 12LL << false << "" << false;
  QTest::newRow("lent and returned, not found") << 13LL << true << "24不明" << false;
}

void TenkenTest::Closing() {
  QFETCH(qlonglong, book);
  QFETCH(bool, missing);
  QFETCH(QString, reason);
  QFETCH(bool, withdrawn);
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  for (int64_t n : {1, 10, 10}) QVERIFY(tenken::AddNumber(db.get(), n).ok());
  // A blank number in 点検 must not keep books from being marked missing.
  QVERIFY(db->Exec("insert into 点検 values (null)").ok());
  kv::desktest::AppendRows(lib_->Table("貸出返却"),
                           {Loan(800002, 4, kv::Date{2024, 9, 20}, kv::Date{2024, 10, 4})});
  QVERIFY(db->Exec("update 図書 set 別置記号 = '書庫' where 登録番号 = 5").ok());
  tenken::CloseResult r;
  QVERIFY(tenken::CloseCheck(lib_->folder(), kv::Date{2024, 10, 1}, &r).ok());
  Row b = Books(lib_->folder())[book];
  QCOMPARE(Missing(b), missing);
  QCOMPARE(QString::fromStdString(b["除籍理由"].ToString()), reason);
  QCOMPARE(b["除籍フラグ"].kind() == kv::Value::Kind::kLogical && b["除籍フラグ"].logical(), withdrawn);
}

void TenkenTest::ClosingTwiceAddsTheYearOnce() {
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  tenken::CloseResult r;
  QVERIFY(tenken::CloseCheck(lib_->folder(), kv::Date{2024, 10, 1}, &r).ok());
  QCOMPARE(r.missing, 10);
  const auto first = Records(lib_->Table("図書"));
  QVERIFY(tenken::CloseCheck(lib_->folder(), kv::Date{2024, 10, 2}, &r).ok());
  QVERIFY(Records(lib_->Table("図書")) == first);
  // Found after the first closing: no longer missing at the second.
  QVERIFY(tenken::AddNumber(db.get(), 2).ok());
  QVERIFY(tenken::CloseCheck(lib_->folder(), kv::Date{2024, 10, 3}, &r).ok());
  QVERIFY(!Missing(Books(lib_->folder())[2]));
  QCOMPARE(r.missing, 9);
}

void TenkenTest::FormWithoutCheck() {
  ScriptedDialogs d;
  kv::desk::TF_Tenken f(lib_->Links());
  f.Edit1()->setText("12");
  QTest::keyClick(f.Edit1(), Qt::Key_Return);
  QVERIFY(f.Edit1()->text().isEmpty());
  f.Button3()->click();
  d.AnswerMessageBox(kv::ui::kYes);
  f.Button2()->click();
  QCOMPARE(d.Messages(), (QStringList{"新規作成してください", "新規作成してください",
                                      d.Messages()[2], "新規作成してください"}));
  QVERIFY(!tenken::ExistTenken(lib_->folder()));
  QVERIFY(d.Problems().isEmpty());
}

void TenkenTest::StepTitlesShowWhole() {
  // The style gives a group's title the width of its text's ink and draws the text from
  // its left edge: the ink of a full-width digit set off to the right, as a font without
  // the digit has it, is cut to a dot.
  kv::desk::TF_Tenken f(lib_->Links());
  for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3"}) {
    const auto* group = f.findChild<QGroupBox*>(QString::fromLatin1(name));
    QVERIFY(group != nullptr);
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label =
        group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    const QRect ink = QFontMetrics(group->font()).boundingRect(group->title());
    QVERIFY2(ink.left() + ink.width() <= label.width(),
             qPrintable(QStringLiteral("%1: ink %2+%3, label %4")
                            .arg(group->title()).arg(ink.left()).arg(ink.width()).arg(label.width())));
  }
}

void TenkenTest::FormScanListAndClose() {
  const fs::path list = lib_->folder().parent_path() / "list.txt";
  std::ofstream(list) << "7\r\n8 \r\nabc\r\n\r\n 11\r\n";
  ScriptedDialogs d;
  kv::desk::TF_Tenken f(lib_->Links());
  f.Button1()->click();  // no earlier check: no question
  QVERIFY(tenken::ExistTenken(lib_->folder()));
  f.show();
  QApplication::setActiveWindow(&f);
  struct Scan {
    const char* typed;
    const char* told;  // what the line under the box then says
    bool refused;
  } scans[] = {
      {"  1abc", "記録しました: 1\n今回の入力 1冊", false},
      {"x", "「x」は登録番号ではありません（記録していません）", true},
      {"1234567890", "「1234567890」は登録番号ではありません（記録していません）", true},
      {"10", "記録しました: 10\n今回の入力 2冊", false},
  };
  for (const Scan& scan : scans) {
    f.Edit1()->setText(scan.typed);
    QTest::keyClick(f.Edit1(), Qt::Key_Return);
    QVERIFY(f.Edit1()->text().isEmpty());
    QCOMPARE(f.ScanLabel()->text(), QString::fromUtf8(scan.told));
    QCOMPARE(f.ScanLabel()->styleSheet().isEmpty(), !scan.refused);
    // The next scan goes into the box: no message box takes the focus.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Edit1()));
    if (scan.refused) kv::desktest::SaveShot(&f, QStringLiteral("tenken_refused"));
  }
  QVERIFY(d.Messages().isEmpty());
  d.AnswerOpenFile(QString::fromStdString(list.string()));
  f.Button3()->click();
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{1, 3, 6, 7, 10, 11, 12}));
  QVERIFY(d.Messages().last().startsWith("読み込みが終わりました"));
  kv::desktest::SaveShot(&f, QStringLiteral("tenken"));
  const auto before = Snapshot(lib_->folder());
  d.AnswerMessageBox(kv::ui::kNo);
  f.Button2()->click();
  QVERIFY(Snapshot(lib_->folder()) == before);
  QCOMPARE(d.shown().back().default_button, int(kv::ui::kNo));
  QCOMPARE(d.shown().back().caption, QStringLiteral("蔵書点検完了の確認"));
  d.AnswerMessageBox(kv::ui::kYes);
  f.Button2()->click();
  QVERIFY2(d.Messages().last().contains("不明の資料 6冊"), qPrintable(d.Messages().last()));
  QCOMPARE(lib_->dm().TableZosho.Filtered(), false);
  QVERIFY(d.Problems().isEmpty());
}

void TenkenTest::NewCheckAsksFirst() {
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  QVERIFY(tenken::AddNumber(db.get(), 2).ok());
  db.reset();
  ScriptedDialogs d;
  kv::desk::TF_Tenken f(lib_->Links());
  d.AnswerMessageBox(kv::ui::kNo);
  f.Button1()->click();
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{2, 3, 6, 12}));
  d.AnswerMessageBox(kv::ui::kYes);
  f.Button1()->click();
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{3, 6, 12}));
  QVERIFY(d.Problems().isEmpty());
}

// The window reads and writes 図書 through the desk's own table: the process holds the file
// once. The desk's 図書 shows the start's values after it, and books another desk added
// before it as well.
void TenkenTest::NewCheckGoesThroughTheDesksTables() {
  kv::data::TableDataset& books = lib_->dm().TableZosho;
  QCOMPARE(books.RecordCount(), 13);
  const int handles = kv::test::OpenDescriptors(lib_->Table("図書"));
  QVERIFY(handles >= 1);
  // Another desk marks book 2 missing and adds book 14.
  QVERIFY(Db(lib_->folder())->Exec("update 図書 set 不明図書 = true where 登録番号 = 2").ok());
  kv::desktest::AppendRows(lib_->Table("図書"), {Book(14)});

  ScriptedDialogs d;
  kv::desk::TF_Tenken f(lib_->Links());
  f.Button1()->click();
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{3, 6, 12}));
  QCOMPARE(kv::test::OpenDescriptors(lib_->Table("図書")), handles);
  QCOMPARE(books.RecordCount(), 14);
  QVERIFY(books.Locate("登録番号", {I(2)}).ok());
  QCOMPARE(books.FieldByName("不明図書").AsBoolean(), false);

  // This desk marks book 5 missing itself; nobody else writes before the next start.
  QVERIFY(books.Locate("登録番号", {I(5)}).ok());
  QVERIFY(books.Edit().ok());
  QVERIFY(books.FieldByName("不明図書").SetAsBoolean(true).ok());
  QVERIFY(books.Post().ok());
  d.AnswerMessageBox(kv::ui::kYes);
  f.Button1()->click();
  QCOMPARE(kv::test::OpenDescriptors(lib_->Table("図書")), handles);
  // The record in hand shows the start's value without a move.
  QCOMPARE(books.FieldByName("登録番号").AsInteger(), int64_t{5});
  QCOMPARE(books.FieldByName("不明図書").AsBoolean(), false);
  QCOMPARE(books.RecordCount(), 14);
  for (const auto& [n, b] : Books(lib_->folder())) QVERIFY2(!Missing(b), qPrintable(QString::number(n)));
  QVERIFY(d.Problems().isEmpty());
}

void TenkenTest::SecondDeskCannotDropWhileScanning() {
  ScriptedDialogs d;
  kv::desk::TF_Tenken scanning(lib_->Links());
  scanning.Button1()->click();
  scanning.Edit1()->setText("2");
  QTest::keyClick(scanning.Edit1(), Qt::Key_Return);
  // The other desk is another process: its own open of 点検 stands for it here.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(tenken::CheckNobodyScanning(lib_->folder()).IsLocked() ? 3 : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  QCOMPARE(WEXITSTATUS(status), 3);
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{2, 3, 6, 12}));
  QVERIFY(d.Problems().isEmpty());
}

// The closing killed at random moments: opened again as the desk opens it, every table is
// sound and 図書 is as before the closing or as after it.
void TenkenTest::KillLeavesBeforeOrAfter() {
  std::vector<Row> more;
  for (int i = 100; i < 3000; ++i) more.push_back(Book(i, i % 3 ? "" : "23不明"));
  kv::desktest::AppendRows(lib_->Table("図書"), more);
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  db.reset();
  const fs::path root = lib_->folder().parent_path();
  const fs::path base = root / "base";
  kv::backtest::CopyFolder(lib_->folder(), base);
  const std::vector<Row> before = Records(base / "図書.dbf");

  // The whole closing in a process of its own, as the kills below run it: what it leaves,
  // and how long it takes, so that the kills fall anywhere in it.
  const fs::path done = root / "done";
  kv::backtest::CopyFolder(base, done);
  const int64_t took = kv::backtest::WholeRunUs([&] {
    tenken::CloseResult r;
    return tenken::CloseCheck(done, kv::Date{2024, 10, 1}, &r).ok();
  });
  QVERIFY(took >= 0);
  const std::vector<Row> after = Records(done / "図書.dbf");
  QVERIFY(after != before);

  kv::backtest::KillAtRandomMoments(
      "closing", base, 16, {took},
      [&](const kv::backtest::Kill& k) {
        tenken::CloseResult rr;
        tenken::CloseCheck(k.folder, kv::Date{2024, 10, 1}, &rr);
      },
      [&](const kv::backtest::Kill& k, bool* was_before) {
        const QString unsound =
            kv::backtest::UnsoundTable(k.folder, {"図書", "貸出返却", "利用者", "貸出予約", "点検"});
        QVERIFY2(unsound.isEmpty(), qPrintable(k.where + " " + unsound));
        const std::vector<Row> now = Records(k.folder / "図書.dbf");
        QVERIFY2(now == before || now == after, qPrintable(k.where));
        *was_before = now == before;
      });
}

// Another desk holds a book that the start must write: the start fails before anything is
// replaced, says so, and the check that was open stays as it was.
void TenkenTest::StartLockedHalfWay() {
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  QVERIFY(tenken::AddNumber(db.get(), 1).ok());
  QVERIFY(db->Exec("update 図書 set 不明図書 = true where 登録番号 in (2, 9)").ok());
  const auto before = Snapshot(lib_->folder());
  std::unique_ptr<kv::dbase::Table> other;
  QVERIFY(kv::dbase::Table::Open(lib_->Table("図書"), {}, &other).ok());
  QVERIFY(other->LockRecord(9).ok());
  const kv::Status st = tenken::StartCheck(db.get());
  QVERIFY(st.IsLocked());
  QVERIFY(!st.message().empty());
  QVERIFY(Snapshot(lib_->folder()) == before);
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{1, 3, 6, 12}));
  // Once the other desk lets go, the start goes through.
  other.reset();
  QVERIFY(tenken::StartCheck(db.get()).ok());
  QCOMPARE(TenkenRows(lib_->folder()), (std::vector<int64_t>{3, 6, 12}));
  for (const auto& [n, b] : Books(lib_->folder())) QVERIFY(!Missing(b));
}

// The start killed at random moments: opened again as the desk opens it, the folder holds
// the old check with 図書 as it was, or the new check with every book not missing.
void TenkenTest::StartKillLeavesBeforeOrAfter() {
  std::vector<Row> more;
  for (int i = 100; i < 4000; ++i) more.push_back(Book(i, i % 3 ? "" : "23不明"));
  kv::desktest::AppendRows(lib_->Table("図書"), more);
  {
    auto db = Db(lib_->folder());
    QVERIFY(tenken::StartCheck(db.get()).ok());
    for (int n = 100; n < 400; ++n) QVERIFY(tenken::AddNumber(db.get(), n).ok());
    QVERIFY(db->Exec("update 図書 set 不明図書 = true where 登録番号 % 5 = 0").ok());
  }
  const fs::path root = lib_->folder().parent_path();
  const fs::path base = root / "base";
  kv::backtest::CopyFolder(lib_->folder(), base);
  const std::vector<Row> books_before = Records(base / "図書.dbf");
  const std::vector<int64_t> rows_before = TenkenRows(base);

  // Half of the starts go as the desk makes them: through the tables of a data module.
  auto start_check = [](const fs::path& folder, bool through_desk) {
    auto db = Db(folder);
    kv::core::TDataModule1 dm;
    if (through_desk) {
      if (!dm.Create(folder).ok()) ::_exit(9);
      dm.ShareTablesWith(db.get());
    }
    return tenken::StartCheck(db.get()).ok();
  };
  std::vector<Row> books_after;
  std::vector<int64_t> rows_after;
  std::vector<int64_t> took;
  for (bool through_desk : {false, true}) {
    const fs::path done = root / (through_desk ? "done-desk" : "done");
    kv::backtest::CopyFolder(base, done);
    took.push_back(kv::backtest::WholeRunUs([&] { return start_check(done, through_desk); }));
    QVERIFY(took.back() >= 0);
    if (!through_desk) {
      books_after = Records(done / "図書.dbf");
      rows_after = TenkenRows(done);
      QVERIFY(books_after != books_before && rows_after != rows_before);
    } else {
      QVERIFY(Records(done / "図書.dbf") == books_after);
      QVERIFY(TenkenRows(done) == rows_after);
    }
  }

  // Kill i runs way i % 2: the odd ones through the desk's tables.
  kv::backtest::KillAtRandomMoments(
      "start", base, 24, took,
      [&](const kv::backtest::Kill& k) { start_check(k.folder, k.way == 1); },
      [&](const kv::backtest::Kill& k, bool* was_before) {
        const QString where = k.where + (k.way == 1 ? " (desk's tables)" : "");
        // As the desk does before it starts or closes a check.
        QVERIFY2(tenken::FinishStart(k.folder).ok(), qPrintable(where));
        const QString unsound =
            kv::backtest::UnsoundTable(k.folder, {"図書", "貸出返却", "利用者", "貸出予約", "点検"});
        QVERIFY2(unsound.isEmpty(), qPrintable(where + " " + unsound));
        const std::vector<Row> books = Records(k.folder / "図書.dbf");
        const std::vector<int64_t> rows = TenkenRows(k.folder);
        *was_before = books == books_before && rows == rows_before;
        const bool was_after = books == books_after && rows == rows_after;
        QVERIFY2(*was_before || was_after, qPrintable(where));
      });
}

namespace {

const char* die_on_sync = nullptr;
void DieOnSync(const fs::path& synced) {
  const std::string name = synced.filename().string();
  if (name.find(".new") != std::string::npos && name.ends_with(die_on_sync)) ::_exit(7);
}

// The files of the folder that no start leaves when it ends: temporary names, and anything
// in the journal folder.
std::vector<std::string> StartLeftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const fs::path& dir : {folder, kv::dbase::Journal::FolderFor(folder / "点検.dbf")}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (dir != folder || name.starts_with("~") || name.starts_with(".kiravel-check-start")) {
        out.push_back(name);
      }
    }
  }
  return out;
}

}  // namespace

namespace {

int die_at_step = -1;
void DieAtStep(int step) {
  if (step == die_at_step) ::_exit(7);
}

}  // namespace

// Another desk's start waits for 図書's lock while the start holding it dies at a step of
// its swap: the waiting start's check is the one that stays, with nothing of the dead one
// left to replace it later.
void TenkenTest::AStartWaitingForADyingStartKeepsItsOwnCheck() {
  const fs::path folder = lib_->folder();
  // How long a start takes to reach 図書's lock: the dying start lets go of it well after.
  std::chrono::steady_clock::duration to_lock{};
  {
    auto db = Db(folder);
    const auto began = std::chrono::steady_clock::now();
    QVERIFY(tenken::StartCheck(db.get(), [&] { to_lock = std::chrono::steady_clock::now() - began; }).ok());
  }
  for (int step : {2, 3, 4}) {
    const QString where = QStringLiteral("step %1").arg(step);
    int ready[2], go[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(go) == 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto db = Db(folder);
      tenken::StartCheck(db.get(), [&] {
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
        die_at_step = step;
        kv::dbase::SetSwapStepHookForTest(&DieAtStep);
      });
      ::_exit(0);
    }
    char c = 0;
    QVERIFY(::read(ready[0], &c, 1) == 1);
    kv::Status started;
    std::thread other_desk([&] {
      auto db = Db(folder);
      started = tenken::StartCheck(db.get());
      if (started.ok()) started = tenken::AddNumber(db.get(), 5);
    });
    std::this_thread::sleep_for(to_lock * 3 + std::chrono::milliseconds(20));
    QVERIFY(::write(go[1], &c, 1) == 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    other_desk.join();
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 7, qPrintable(where));
    QVERIFY2(started.ok(), qPrintable(where + ": " + QString::fromStdString(started.ToString())));
    QVERIFY2(StartLeftovers(folder).empty(), qPrintable(where));
    QVERIFY2(tenken::FinishStart(folder).ok(), qPrintable(where));
    QCOMPARE(TenkenRows(folder), (std::vector<int64_t>{3, 5, 6, 12}));
  }
}

void TenkenTest::StartKilledWhileBuildingLeavesNothingForTheNextStart_data() {
  QTest::addColumn<QString>("synced");  // the end of the name of the file synced at the kill
  QTest::newRow("the new table in its temporary file") << ".tmp";
  QTest::newRow("the new table's numbers in their journal") << ".jnl";
}

// A start killed while it builds its new 点検 leaves files of its own; the next start
// removes every one of them, however recent.
void TenkenTest::StartKilledWhileBuildingLeavesNothingForTheNextStart() {
  QFETCH(QString, synced);
  const std::string suffix = synced.toStdString();
  const fs::path folder = lib_->folder();
  const pid_t pid = ::fork();
  if (pid == 0) {
    die_on_sync = suffix.c_str();
    kv::dbase::io::SetSyncHookForTest(&DieOnSync);
    auto db = Db(folder);
    tenken::StartCheck(db.get());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 7, "the start never synced such a file");
  QVERIFY(!StartLeftovers(folder).empty());
  {
    auto db = Db(folder);
    QVERIFY(tenken::StartCheck(db.get()).ok());
  }
  QCOMPARE(StartLeftovers(folder), std::vector<std::string>{});
  QCOMPARE(TenkenRows(folder), (std::vector<int64_t>{3, 6, 12}));
}

void TenkenTest::KilledListLoadLeavesTheListWholeOrAbsent() {
  auto db = Db(lib_->folder());
  QVERIFY(tenken::StartCheck(db.get()).ok());
  db.reset();
  const fs::path list = lib_->folder().parent_path() / "list.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (int n = 1000; n < 9000; ++n) out << n << "\r\n";
  }
  const std::vector<int64_t> before = TenkenRows(lib_->folder());
  // The whole load on a copy: what the folder holds after it, and how long it takes, so
  // that the kills below fall anywhere in it.
  const fs::path copy = lib_->folder().parent_path() / "after";
  kv::backtest::CopyFolder(lib_->folder(), copy);
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto copy_db = Db(copy);
    int added = 0, skipped = 0;
    QVERIFY(tenken::LoadList(copy_db.get(), list, &added, &skipped).ok());
    QCOMPARE(added, 8000);
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
  const std::vector<int64_t> after = TenkenRows(copy);

  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> when(0, took + took / 4);
  int stopped = 0;
  for (int round = 0; round < 15; ++round) {
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
      ::close(ready[0]);
      std::unique_ptr<kv::sql::Database> own;
      if (!kv::sql::Database::Open(lib_->folder(), &own).ok()) ::_exit(10);
      char b = 'r';
      if (::write(ready[1], &b, 1) != 1) ::_exit(11);
      int added = 0, skipped = 0;
      ::_exit(tenken::LoadList(own.get(), list, &added, &skipped).ok() ? 0 : 12);
    }
    ::close(ready[1]);
    char b;
    QCOMPARE(::read(ready[0], &b, 1), ssize_t(1));
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(when(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
    const QString where = QStringLiteral("seed %1, kill %2").arg(seed).arg(round);
    QString problem;
    QVERIFY2(FolderSound(lib_->folder(), &problem), qPrintable(where + ": " + problem));
    const std::vector<int64_t> now = TenkenRows(lib_->folder());
    QVERIFY2(now == before || now == after, qPrintable(where + QStringLiteral(": %1 rows").arg(now.size())));
    if (now == after) {
      // Loaded whole: start from the check's first rows again for the next kill.
      db = Db(lib_->folder());
      QVERIFY(tenken::StartCheck(db.get()).ok());
      db.reset();
    } else {
      ++stopped;
    }
  }
  QVERIFY2(stopped > 0, "every load ran to its end before its kill");
}

QTEST_MAIN(TenkenTest)
#include "tenken_test.moc"
