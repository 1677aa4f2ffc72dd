// The reservation notices: the layout (two notices a page, the hold deadline), and the
// print run of the main menu, which deletes only the reservations whose notices were
// printed, and only after the librarian confirms.
#include <QtTest>

#include "desk/YoyakuRep.h"
#include "report_test_support.h"

using kv::report::BandType;
using kv::report::Document;
using namespace kv::reporttest;

namespace {

namespace keys = kv::settings;

// Books 1..4 and readers; reservations: three due (book back) and one still waiting.
void Fixture(ReportWorld& w) {
  w.Setting(keys::kSecShozokuMei, "31", "3年1組");
  w.Books({Book(1, "こまったさんのスパゲティ"), Book(2, "エルマーのぼうけん"), Book(3, "モモ"),
           Book(4, "はてしない物語")});
  w.Readers({Reader(800001, 31, "田中　一郎"), Reader(800002, 31, "中村　二郎"),
             Reader(800003, 31, "山本　三子")});
  const kv::Date back{2024, 6, 10};
  auto due = [&](int64_t book, int64_t reader) -> Row {
    return {{"予約日", Value::FromDate({2024, 5, 20})},
            {"登録番号", Value::Integer(book)},
            {"利用者番号", Value::Integer(reader)},
            {"返却日", Value::FromDate(back)},
            {"印刷必要", Value::Logical(true)}};
  };
  w.Reservations({due(1, 800001),
                  due(2, 800002),
                  {{"予約日", Value::FromDate({2024, 5, 21})},
                   {"登録番号", Value::Integer(4)},
                   {"利用者番号", Value::Integer(800003)}},
                  due(3, 800003)});
}

// (book, reader) of the reservations left in the table, in entry order.
std::vector<std::pair<int64_t, int64_t>> Left(kv::core::TDataModule1& dm) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto& y = dm.TableYoyaku;
  for (y.First(); !y.Eof(); y.Next()) {
    out.emplace_back(y.FieldByName("登録番号").AsInteger(),
                     y.FieldByName("利用者番号").AsInteger());
  }
  return out;
}

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

}  // namespace

class YoyakuRepTest : public QObject {
  Q_OBJECT

 private slots:
  void NoticeLayout();
  void NothingDue();
  void PrintRun_data();
  void PrintRun();
  void NoticeFlaggedWhilePreviewOpenStays();
  void PrintedReservationsGoAllOrNone();
};

void YoyakuRepTest::NoticeLayout() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  QVERIFY(dm.TableYoyaku.SetFilter("印刷必要 = True").ok());
  kv::desk::TReportYoyaku notices(dm);
  auto& rep = notices.QuickRep1();
  QCOMPARE(rep.title, QStringLiteral("予約本返却通知"));
  rep.clock = [] { return QDateTime(QDate(2024, 6, 28), QTime(10, 0)); };
  Document doc;
  const fs::path pdf = w.root() / "notices.pdf";
  QVERIFY(rep.ExportPdf(pdf, &doc).ok());
  QVERIFY(dm.TableYoyaku.SetFilter("処理済 <> True").ok());
  // Three notices, two a page: 140 x 190 bands one under the other.
  QCOMPARE(doc.pages.size(), size_t{2});
  QCOMPARE(rep.CellsPerPage(), 2);
  const auto cells = doc.pages[0].BandsOfType(BandType::kDetail);
  QCOMPARE(cells.size(), size_t{2});
  QCOMPARE(cells[0]->rect, QRectF(10, 8, 190, 140));
  QCOMPARE(cells[1]->rect, QRectF(10, 148, 190, 140));
  const auto sizes = kv::test::PdfPageSizes(pdf);
  QCOMPARE(sizes.size(), size_t{2});
  QVERIFY(std::abs(sizes[0].width() - 210) < 0.5 && std::abs(sizes[0].height() - 297) < 0.5);
  const auto& p = doc.pages[0];
  // The hold deadline, the day of printing + 7, on both slips.
  QCOMPARE(TextsOf(p, "QRExprLim")[0], QStringLiteral("2024/07/05"));
  QCOMPARE(TextsOf(p, "QRExprLim2")[0], QStringLiteral("2024/07/05"));
  QCOMPARE(TextsOf(p, "QRExpr2")[0], QStringLiteral("2024/07/05"));
  // The class hook names the class and fills both title boxes.
  QCOMPARE(TextsOf(p, "QRExpr3")[0], QStringLiteral("3年1組"));
  QCOMPARE(TextsOf(p, "QRMemo2"), (QStringList{"こまったさんのスパゲティ", "エルマーのぼうけん"}));
  QCOMPARE(TextsOf(p, "QRMemo3"), (QStringList{"こまったさんのスパゲティ", "エルマーのぼうけん"}));
  // Reader's slip left, staff slip right; the yellow box behind the heading.
  QVERIFY(p.ItemsNamed("QRLabel1")[0]->rect.right() < 10 + 110);
  QVERIFY(p.ItemsNamed("QRLabel6")[0]->rect.left() >= 10 + 110);
  QCOMPARE(p.ItemsNamed("QRShape1")[0]->fill, QColor(Qt::yellow));
  const QString text = kv::test::Squeeze(kv::test::PdfText(pdf));
  for (const char* t : {"あなたの予約した資料が返却されました！", "保管期限2024/07/05",
                        "田中一郎さん", "あなたが予約された下記の資料が返却されました。", "予約本",
                        "予約者", "3年1組", "《図書委員への注意》", "出版社1発行",
                        "予約日2024/05/20", "モモ", "通知のための処理を自動的に実行します。"}) {
    QVERIFY2(text.contains(QString::fromUtf8(t)), t);
  }
  QVERIFY(!text.contains(QStringLiteral("はてしない物語")));  // not back yet
}

void YoyakuRepTest::NothingDue() {
  ReportWorld w;
  w.Reservations({{{"予約日", Value::FromDate({2024, 5, 21})},
                   {"登録番号", Value::Integer(4)},
                   {"利用者番号", Value::Integer(800003)}}});
  auto& dm = w.dm();
  TestDialogs dialogs;
  kv::desk::PrintReservationNotices(dm, nullptr);
  QCOMPARE(dialogs.Texts(), QStringList{"印刷の必要はありません"});
  QCOMPARE(dialogs.boxes[0].caption, QStringLiteral("確認"));
  QVERIFY(dialogs.boxes[0].icon == kv::ui::Icon::kInformation);
  QCOMPARE(dialogs.print_dialogs, 0);
  QCOMPARE(dm.TableYoyaku.Filter(), std::string("処理済 <> True"));
}

void YoyakuRepTest::PrintRun_data() {
  QTest::addColumn<bool>("print");     // print from the preview at all
  QTest::addColumn<int>("last_page");  // pages 1..last_page printed (0: all)
  QTest::addColumn<int>("answer");     // to "...正常に印刷されましたか。"
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<Pairs>("left");
  const Pairs all = {{1, 800001}, {2, 800002}, {4, 800003}, {3, 800003}};
  QTest::newRow("printed and confirmed: the three go")
      << true << 0 << int(kv::ui::kYes) << QStringList{"予約通知全3件は正常に印刷されましたか。"}
      << Pairs{{4, 800003}};
  QTest::newRow("printed, not confirmed: all stay")
      << true << 0 << int(kv::ui::kNo)
      << QStringList{"予約通知全3件は正常に印刷されましたか。", "印刷をやり直してください"} << all;
  QTest::newRow("preview closed without printing: no question, all stay")
      << false << 0 << 0
      << QStringList{"予約通知は印刷されませんでした。\r予約は削除せずに残してあります。"} << all;
  QTest::newRow("only page 1 printed: its two go, the third stays")
      << true << 1 << int(kv::ui::kYes)
      << QStringList{"予約通知全2件は正常に印刷されましたか。",
                     "印刷されなかった予約通知1件は削除せずに残してあります。"}
      << Pairs{{4, 800003}, {3, 800003}};
}

void YoyakuRepTest::PrintRun() {
  QFETCH(bool, print);
  QFETCH(int, last_page);
  QFETCH(int, answer);
  QFETCH(QStringList, texts);
  QFETCH(Pairs, left);
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  const fs::path pdf = w.PrintToFile("printed.pdf");
  TestDialogs dialogs;
  if (answer != 0) dialogs.answers.push_back(answer);
  if (last_page > 0) dialogs.pages = std::make_pair(1, last_page);
  auto ran = print ? PrintFromPreview() : OnPreview([](kv::report::PreviewWindow*) {});
  kv::desk::PrintReservationNotices(dm, nullptr);
  QVERIFY(*ran);
  QCOMPARE(dialogs.Texts(), texts);
  if (answer != 0) {
    QVERIFY(dialogs.boxes[0].buttons == (kv::ui::kYes | kv::ui::kNo));
    QVERIFY(dialogs.boxes[0].icon == kv::ui::Icon::kQuestion);
  }
  if (answer == kv::ui::kNo) {
    QVERIFY(dialogs.boxes[1].buttons == kv::ui::kYes);
    QVERIFY(dialogs.boxes[1].icon == kv::ui::Icon::kError);
  }
  // The standing filter is back, and the table holds what it should.
  QCOMPARE(dm.TableYoyaku.Filter(), std::string("処理済 <> True"));
  QVERIFY(dm.TableYoyaku.Filtered());
  QCOMPARE(Left(dm), left);
  if (print) {
    QCOMPARE(kv::test::PdfPageSizes(pdf).size(), size_t(last_page > 0 ? last_page : 2));
  }
}

void YoyakuRepTest::NoticeFlaggedWhilePreviewOpenStays() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  w.PrintToFile("printed.pdf");
  TestDialogs dialogs;
  dialogs.answers.push_back(kv::ui::kYes);
  // While the preview is up, the desk flags the waiting reservation of book 4.
  auto ran = OnPreview([&](kv::report::PreviewWindow* win) {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(w.table(kv::tables::kYoyaku), {}, &t).ok());
    QVERIFY(t->Update(3, {{4, Value::Logical(true)}}).ok());
    t.reset();
    win->PrintClick();
  });
  kv::desk::PrintReservationNotices(dm, nullptr);
  QVERIFY(*ran);
  QCOMPARE(dialogs.Texts()[0], QStringLiteral("予約通知全3件は正常に印刷されましたか。"));
  QVERIFY(dm.TableYoyaku.Refresh().ok());
  QCOMPARE(Left(dm), (Pairs{{4, 800003}}));
  QVERIFY(dm.TableYoyaku.FieldByName("印刷必要").AsBoolean());  // its notice comes next time
}

void YoyakuRepTest::PrintedReservationsGoAllOrNone() {
  ReportWorld w;
  Fixture(w);
  auto& dm = w.dm();
  // Another desk holds the reservation of book 2 (the second printed) for an edit: its
  // deletion cannot go through.
  std::unique_ptr<kv::dbase::Table> other;
  QVERIFY(kv::dbase::Table::Open(w.table(kv::tables::kYoyaku), {}, &other).ok());
  QVERIFY(other->LockRecord(2).ok());
  const Pairs before = Left(dm);
  const kv::Status st = kv::desk::DeletePrinted(
      dm.TableYoyaku, {{1, 800001}, {2, 800002}, {3, 800003}});
  QVERIFY(!st.ok());
  QCOMPARE(Left(dm), before);
  other.reset();
  QVERIFY(dm.TableYoyaku.Refresh().ok());
  QCOMPARE(Left(dm), before);
  // Once the other desk lets go, they all go together.
  QVERIFY(kv::desk::DeletePrinted(dm.TableYoyaku, {{1, 800001}, {2, 800002}, {3, 800003}}).ok());
  QCOMPARE(Left(dm), (Pairs{{4, 800003}}));
}

QTEST_MAIN(YoyakuRepTest)
#include "yoyaku_rep_test.moc"
