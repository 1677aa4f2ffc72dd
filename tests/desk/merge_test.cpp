// The merge of a catalogue file into 図書: which positions an update keeps, appends,
// repeated numbers, the refusals of a file that cannot be merged (nothing written), the
// window's question and summary, a filter left on TableZosho, and a kill in the middle.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "back_office_helpers.h"
#include "circulation_helpers.h"
#include "desk_helpers.h"
#include "desk/Merge.h"
#include "desk/MergeWait.h"
#include "desk/merge_data.h"
#include "platform/dbase/table.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/data_module.h"
#include "shared/core/tables.h"

using kv::circtest::Dt;
using kv::circtest::I;
using kv::circtest::Library;
using kv::circtest::Records;
using kv::circtest::Snapshot;
using kv::circtest::T;
using kv::desktest::Row;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;
namespace merge = kv::desk::merge;

namespace {

// A catalogue file of the 図書 layout (or `fields`), as the cataloguing program makes it.
fs::path MakeFile(const fs::path& path, const std::vector<Row>& rows,
                  std::vector<kv::dbase::FieldDef> fields = kv::tables::ZoshoFields()) {
  for (auto& f : fields) f.indexed = f.unique = false;
  const kv::Status st = kv::dbase::Table::Create(path, fields, {0x13, true});
  if (!st.ok()) qFatal("create %s", st.ToString().c_str());
  kv::desktest::AppendRows(path, rows);
  return path;
}

Row Book(int64_t n, const std::string& title) {
  return {{"登録番号", I(n)}, {"書名", T(title)}, {"登録日", Dt(2024, 4, 1)}};
}

// The book of number n in 図書 (an empty row when there is none; qFatal when twice).
Row BookOf(const fs::path& folder, int64_t n) {
  Row found;
  int count = 0;
  for (Row& r : Records(folder / "図書.dbf")) {
    if (r["登録番号"] == I(n)) {
      found = r;
      ++count;
    }
  }
  if (count > 1) qFatal("book %lld twice", static_cast<long long>(n));
  return found;
}

}  // namespace

class MergeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void UpdateKeepsDateAndCallNumber();
  void AppendsNewBooksInFileOrder();
  void SameNumberTwiceUpdatesTheFirst();
  void MergingTwiceIsMergingOnce();
  void MixedFileIsItsRecordsOneAfterTheOther();
  void Refusals_data();
  void Refusals();
  void FormAsksThenTells();
  void FormNoChangesNothing();
  void FilterOnSharedTableIsIgnoredAndKept();
  void KillLeavesBeforeOrAfter();

 private:
  void Fill();
  fs::path src(const char* name) { return lib_->folder().parent_path() / name; }
  std::unique_ptr<Library> lib_;
};

void MergeTest::init() {
  lib_ = std::make_unique<Library>();
  Fill();
  lib_->Open();
}

void MergeTest::cleanup() { lib_.reset(); }

void MergeTest::Fill() {
  Row corrected = Book(1, "旧い書名");
  corrected["登録日"] = Dt(2001, 5, 5);
  corrected["分類記号"] = T("913.6");
  corrected["図書記号"] = T("ナ");
  corrected["巻冊記号"] = T("1");
  corrected["注記"] = T("注記あり");
  corrected["除籍フラグ"] = kv::Value::Logical(false);
  kv::desktest::AppendRows(lib_->Table("図書"), {corrected, Book(2, "二")});
}

void MergeTest::UpdateKeepsDateAndCallNumber() {
  Row entry = Book(1, "新しい書名");
  entry["登録日"] = Dt(2024, 6, 1);
  entry["分類記号"] = T("000");
  entry["図書記号"] = T("ア");
  entry["巻冊記号"] = T("9");
  entry["注記"] = T("");  // an empty value is copied too
  entry["除籍フラグ"] = kv::Value::Logical(true);
  entry["除籍理由"] = T("汚損");
  entry["TRCDNO"] = T("X1");
  const fs::path file = MakeFile(src("entry.dbf"), {entry});
  merge::Result r;
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  QCOMPARE(r.updated, 1);
  QCOMPARE(r.appended, 0);
  Row b = BookOf(lib_->folder(), 1);
  QCOMPARE(b["登録日"], Dt(2001, 5, 5));
  QCOMPARE(b["分類記号"], T("913.6"));
  QCOMPARE(b["図書記号"], T("ナ"));
  QCOMPARE(b["巻冊記号"], T("1"));
  QCOMPARE(b["書名"], T("新しい書名"));
  QCOMPARE(b["注記"], T(""));
  QCOMPARE(b["除籍フラグ"], kv::Value::Logical(true));
  QCOMPARE(b["除籍理由"], T("汚損"));
  QCOMPARE(b["TRCDNO"], T("X1"));
}

void MergeTest::AppendsNewBooksInFileOrder() {
  Row a = Book(30, "三十");
  a["分類記号"] = T("210");
  const fs::path file = MakeFile(src("new.dbf"), {a, Book(20, "二十"), Book(25, "二十五")});
  merge::Result r;
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  QCOMPARE(r.appended, 3);
  const std::vector<Row> all = Records(lib_->Table("図書"));
  QCOMPARE(all.size(), size_t(5));
  QCOMPARE(all[2].at("登録番号"), I(30));
  QCOMPARE(all[3].at("登録番号"), I(20));
  QCOMPARE(all[4].at("登録番号"), I(25));
  QCOMPARE(all[2].at("登録日"), Dt(2024, 4, 1));  // a new book takes the file's date
  QCOMPARE(all[2].at("分類記号"), T("210"));
}

void MergeTest::SameNumberTwiceUpdatesTheFirst() {
  Row first = Book(40, "初め");
  first["分類記号"] = T("100");
  Row second = Book(40, "後");
  second["登録日"] = Dt(2024, 9, 9);
  second["分類記号"] = T("999");
  second["不明図書"] = kv::Value::Logical(true);
  const fs::path file = MakeFile(src("twice.dbf"), {first, second});
  merge::Plan plan;
  QVERIFY(merge::CheckFile(file, lib_->Table("図書"), 800000, &plan).ok());
  QCOMPARE(plan.appends, 1);
  QCOMPARE(plan.updates, 1);
  QCOMPARE(plan.state_changes, 1);
  merge::Result r;
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  Row b = BookOf(lib_->folder(), 40);
  QCOMPARE(b["書名"], T("後"));
  QCOMPARE(b["登録日"], Dt(2024, 4, 1));
  QCOMPARE(b["分類記号"], T("100"));
}

void MergeTest::MergingTwiceIsMergingOnce() {
  const fs::path file =
      MakeFile(src("twice2.dbf"), {Book(1, "改"), Book(50, "五十"), Book(50, "五十改")});
  merge::Result r;
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  const std::vector<Row> once = Records(lib_->Table("図書"));
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  QCOMPARE(r.appended, 0);
  QCOMPARE(r.updated, 3);
  QVERIFY(Records(lib_->Table("図書")) == once);
}

void MergeTest::MixedFileIsItsRecordsOneAfterTheOther() {
  // Books of the collection out of their order in the table, numbers repeated, a new book
  // between them and changed again later, state flags going both ways.
  Row two = Book(2, "二改");
  two["除籍フラグ"] = kv::Value::Logical(true);
  Row two_again = Book(2, "二再");
  Row fresh = Book(70, "七十");
  Row fresh_again = Book(70, "七十改");
  fresh_again["不明図書"] = kv::Value::Logical(true);
  const std::vector<Row> rows = {two, fresh, Book(1, "一改"), Book(65, "六十五"), fresh_again,
                                 two_again};
  const fs::path file = MakeFile(src("mixed.dbf"), rows);

  // The same collection merged one record at a time, in the file's order.
  const fs::path apart = lib_->folder().parent_path() / "apart";
  fs::create_directories(apart);
  for (const char* ext : {".dbf", ".MDX"}) {
    fs::copy_file(lib_->folder() / (std::string("図書") + ext), apart / (std::string("図書") + ext));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const fs::path one = MakeFile(src(("one" + std::to_string(i) + ".dbf").c_str()), {rows[i]});
    merge::Result r;
    QVERIFY(merge::Run(one, apart / "図書.dbf", 800000, &r).ok());
  }

  merge::Plan plan;
  QVERIFY(merge::CheckFile(file, lib_->Table("図書"), 800000, &plan).ok());
  QCOMPARE(plan.records, 6);
  QCOMPARE(plan.updates, 4);  // 2, 1, 70 again, 2 again
  QCOMPARE(plan.appends, 2);  // 70, 65
  QCOMPARE(plan.state_changes, 3);  // 2 withdrawn, 70 missing, 2 back on the shelf
  merge::Result r;
  QVERIFY(merge::Run(file, lib_->Table("図書"), 800000, &r).ok());
  QCOMPARE(r.updated, 4);
  QCOMPARE(r.appended, 2);
  const std::vector<Row> all = Records(lib_->Table("図書"));
  QVERIFY(all == Records(apart / "図書.dbf"));
  QCOMPARE(all.size(), size_t(4));
  QCOMPARE(all[2].at("登録番号"), I(70));  // new books numbered in the file's order
  QCOMPARE(all[3].at("登録番号"), I(65));
  QCOMPARE(all[1].at("書名"), T("二再"));
  QCOMPARE(all[2].at("書名"), T("七十改"));
}

void MergeTest::Refusals_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("named");
  // kind: 0 number blank, 1 zero, 2 negative, 3 reader range, 4 40 fields, 5 分類記号 too
  // wide, 6 登録日 as text, 7 登録番号 with decimals
  QTest::newRow("a record without 登録番号") << 0 << "2件目: 登録番号がありません";
  QTest::newRow("登録番号 0") << 1 << "2件目: 登録番号 0";
  QTest::newRow("a negative 登録番号") << 2 << "2件目: 登録番号 -5";
  QTest::newRow("a reader's number") << 3 << "2件目: 登録番号 800000";
  QTest::newRow("40 fields") << 4 << "項目の数が40です";
  QTest::newRow("分類記号 wider than 図書's") << 5 << "17番目の項目「分類記号」C(10)";
  QTest::newRow("登録日 as text") << 6 << "1番目の項目「登録日」C(8)";
  QTest::newRow("登録番号 with decimals") << 7 << "2番目の項目「登録番号」N(10,2)";
}

void MergeTest::Refusals() {
  QFETCH(int, kind);
  QFETCH(QString, named);
  std::vector<kv::dbase::FieldDef> fields = kv::tables::ZoshoFields();
  Row bad = Book(60, "悪");
  switch (kind) {
    case 0: bad.erase("登録番号"); break;
    case 1: bad["登録番号"] = I(0); break;
    case 2: bad["登録番号"] = I(-5); break;
    case 3: bad["登録番号"] = I(800000); break;
    case 4: fields.pop_back(); break;
    case 5: fields[16].length = 10; break;
    case 6: fields[0].type = 'C'; break;
    case 7: fields[1].decimals = 2; break;
  }
  Row good = Book(61, "良");
  if (kind == 6) good.erase("登録日"), bad.erase("登録日");
  const fs::path file = MakeFile(src("bad.dbf"), {good, bad}, fields);
  const auto before = Snapshot(lib_->folder());
  merge::Plan plan;
  QVERIFY(merge::CheckFile(file, lib_->Table("図書"), 800000, &plan).ok());
  QVERIFY(!plan.problems.empty());
  const QString text = QString::fromStdString(merge::RefusalText(plan));
  QVERIFY2(text.contains(named), qPrintable(text));
  merge::Result r;
  const kv::Status st = merge::Run(file, lib_->Table("図書"), 800000, &r);
  QVERIFY(st.IsInvalidArgument());
  QVERIFY(Snapshot(lib_->folder()) == before);

  // The window refuses it the same way, without asking.
  ScriptedDialogs d;
  kv::desk::TMergeForm f(lib_->Links());
  d.AnswerOpenFile(QString::fromStdString(file.string()));
  f.BitBtn1()->click();
  f.BitBtn5()->click();
  QCOMPARE(d.Messages().size(), 1);
  QVERIFY(d.Messages()[0].contains(named));
  QCOMPARE(d.shown()[1].caption, QStringLiteral("確認"));
  QVERIFY(d.Problems().isEmpty());
  QVERIFY(Snapshot(lib_->folder()) == before);
}

void MergeTest::FormAsksThenTells() {
  Row gone = Book(2, "二");
  gone["除籍フラグ"] = kv::Value::Logical(true);
  const fs::path file = MakeFile(src("form.dbf"), {gone, Book(1, "一"), Book(70, "七十")});
  ScriptedDialogs d;
  kv::desk::TMergeForm f(lib_->Links());
  d.AnswerOpenFile(QString());  // cancelled: Edit1 keeps what it had
  f.BitBtn1()->click();
  QVERIFY(f.Edit1()->text().isEmpty());
  d.AnswerOpenFile(QString::fromStdString(file.string()));
  f.BitBtn1()->click();
  QCOMPARE(f.Edit1()->text(), QString::fromStdString(file.string()));
  kv::desktest::SaveShot(&f, QStringLiteral("merge"));
  d.AnswerMessageBox(kv::ui::kYes);
  f.BitBtn5()->click();
  const QStringList m = d.Messages();
  QCOMPARE(m.size(), 2);
  QVERIFY2(m[0].contains("3件のデータ") && m[0].contains("更新 2件（うち除籍・不明の状態が変わるもの 1件）") &&
               m[0].contains("追加 1件"),
           qPrintable(m[0]));
  QCOMPARE(d.shown()[2].default_button, int(kv::ui::kNo));
  QVERIFY2(m[1].contains("更新 2件") && m[1].contains("追加 1件"), qPrintable(m[1]));
  QCOMPARE(f.result(), int(QDialog::Accepted));
  QVERIFY(f.findChildren<kv::desk::TMergeWaitForm*>().isEmpty());
  QVERIFY(lib_->dm().TableZosho.Locate("登録番号", {I(70)}).ok());
  QVERIFY(d.Problems().isEmpty());
}

void MergeTest::FormNoChangesNothing() {
  const fs::path file = MakeFile(src("no.dbf"), {Book(1, "一"), Book(80, "八十")});
  const auto before = Snapshot(lib_->folder());
  ScriptedDialogs d;
  kv::desk::TMergeForm f(lib_->Links());
  f.OpenDialog1CanClose(QString::fromStdString(file.string()));
  d.AnswerMessageBox(kv::ui::kNo);
  f.BitBtn5()->click();
  QVERIFY(Snapshot(lib_->folder()) == before);
  QVERIFY(d.Problems().isEmpty());
}

void MergeTest::FilterOnSharedTableIsIgnoredAndKept() {
  // Another window left TableZosho narrowed to book 2: book 1 must still be updated, not
  // appended a second time.
  kv::data::Dataset& zosho = lib_->dm().TableZosho;
  QVERIFY(zosho.SetFilter("登録番号 = 2").ok());
  QVERIFY(zosho.SetFiltered(true).ok());
  const fs::path file = MakeFile(src("filter.dbf"), {Book(1, "一改")});
  ScriptedDialogs d;
  kv::desk::TMergeForm f(lib_->Links());
  f.OpenDialog1CanClose(QString::fromStdString(file.string()));
  d.AnswerMessageBox(kv::ui::kYes);
  f.BitBtn5()->click();
  QCOMPARE(BookOf(lib_->folder(), 1)["書名"], T("一改"));
  QCOMPARE(Records(lib_->Table("図書")).size(), size_t(2));
  QCOMPARE(QString::fromStdString(zosho.Filter()), QStringLiteral("登録番号 = 2"));
  QVERIFY(zosho.Filtered());
  QCOMPARE(zosho.RecordCount(), 1);
}

// The merge killed at random moments across it: opened again as the desk opens it, every
// table is sound and 図書 is as before the merge or as after it.
void MergeTest::KillLeavesBeforeOrAfter() {
  std::vector<Row> rows;
  for (int i = 1; i <= 3000; ++i) rows.push_back(Book(i, "冊" + std::to_string(i)));
  const fs::path file = MakeFile(src("kill.dbf"), rows);
  const fs::path root = lib_->folder().parent_path();
  const fs::path base = root / "base";
  kv::backtest::CopyFolder(lib_->folder(), base);
  const std::vector<Row> before = Records(base / "図書.dbf");

  // The whole merge in a process of its own, as the kills below run it: what it leaves,
  // and how long it takes, so that the kills fall anywhere in it.
  const fs::path done = root / "done";
  kv::backtest::CopyFolder(base, done);
  const int64_t took = kv::backtest::WholeRunUs([&] {
    merge::Result r;
    return merge::Run(file, done / "図書.dbf", 800000, &r).ok();
  });
  QVERIFY(took >= 0);
  const std::vector<Row> after = Records(done / "図書.dbf");
  QVERIFY(after != before);

  kv::backtest::KillAtRandomMoments(
      "merge", base, 16, {took},
      [&](const kv::backtest::Kill& k) {
        merge::Result rr;
        merge::Run(file, k.folder / "図書.dbf", 800000, &rr);
      },
      [&](const kv::backtest::Kill& k, bool* was_before) {
        const QString unsound =
            kv::backtest::UnsoundTable(k.folder, {"図書", "貸出返却", "利用者", "貸出予約"});
        QVERIFY2(unsound.isEmpty(), qPrintable(k.where + " " + unsound));
        const std::vector<Row> now = Records(k.folder / "図書.dbf");
        QVERIFY2(now == before || now == after, qPrintable(k.where));
        *was_before = now == before;
      });
}

QTEST_MAIN(MergeTest)
#include "merge_test.moc"
