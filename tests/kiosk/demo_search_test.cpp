// Searches of the reader search program on a generated demo folder: each finds exactly the
// books that a plain reading of 図書.dbf says it should, in the order of their readings.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kiosk/kiosk_startup.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/henkan.h"
#include "shared/core/queries.h"
#include "shared/forms/BookResult.h"
#include "shared/forms/BookSearch.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using kv::forms::TBookSearchForm;

namespace {

// A direct copy of one 図書.dbf record's text fields, read from the file itself so the expected
// results never pass through the program's own search code.
struct Book {
  int number = 0;
  // Holds only the fields that were not null in the record.
  std::map<std::string, std::string> text;  // field -> text
  // A missing field yields a shared empty string, and Has never matches an empty field against a
  // non-empty word.
  const std::string& operator[](const std::string& f) const {
    static const std::string kEmpty;
    auto it = text.find(f);
    return it == text.end() ? kEmpty : it->second;
  }
};

bool Has(const std::string& field, const std::string& word) {
  // An empty word matches nothing, so an empty entry is handled by Matches skipping that test
  // rather than by matching every book.
  return !word.empty() && field.find(word) != std::string::npos;
}

// A reading field holds the word as typed or in its half-width form.
bool HasReading(const std::string& field, const std::string& word) {
  // Also tries the word after ToHalfWidthKana, so a typed reading can match one stored in
  // half-width form.
  return Has(field, word) || Has(field, kv::henkan::ToHalfWidthKana(word));
}

// What the search should find, worked out book by book from the entries.
struct Entries {
  std::string title, author, keyword;
  // A space means no class was chosen; otherwise the single digit the class must start with.
  char klass = ' ';
};

// Every non-empty entry must hold, and each holds when any one of its fields contains the word.
bool Matches(const Book& b, const Entries& e) {
  if (!e.title.empty() &&
      !(Has(b["書名"], e.title) || HasReading(b["書名ｶﾅ"], e.title) || Has(b["叢書名"], e.title) ||
        HasReading(b["叢書名ｶﾅ"], e.title) || Has(b["注記"], e.title))) {
    return false;
  }
  // The author is tried both as typed and as NoSp returns it; the keyword test below does the
  // same.
  const std::string an = kv::queries::NoSp(e.author);
  if (!e.author.empty() && !(Has(b["著者名"], e.author) || Has(b["著者名"], an) ||
                             HasReading(b["著者名ｶﾅ"], e.author))) {
    return false;
  }
  const std::string& k = e.keyword;
  if (!k.empty() && !(Has(b["件名"], k) || Has(b["内容紹介"], k) || Has(b["著者名"], k) ||
                      Has(b["著者名"], kv::queries::NoSp(k)) || HasReading(b["著者名ｶﾅ"], k) ||
                      Has(b["書名"], k) || HasReading(b["書名ｶﾅ"], k) || Has(b["叢書名"], k) ||
                      HasReading(b["叢書名ｶﾅ"], k) || Has(b["注記"], k))) {
    return false;
  }
  // Compares only the first byte of 分類記号, so class "4" accepts 442; a book without 分類記号 fails any
  // class.
  if (e.klass != ' ' && (b["分類記号"].empty() || b["分類記号"][0] != e.klass)) return false;
  return true;
}

}  // namespace

// One demo folder and one started program serve every data row; each row drives the same search
// form.
class DemoSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void SearchesFindTheRightBooksInReadingOrder_data();
  void SearchesFindTheRightBooksInReadingOrder();

 private:
  // Owns the demo data and the test's config folder; held by pointer so cleanup can remove it
  // after the program is gone.
  std::unique_ptr<kv::test::TempDir> dir_;
  QByteArray old_config_;
  std::vector<Book> books_;
  std::unique_ptr<kv::kiosk::KioskStartup> startup_;
};

void DemoSearchTest::initTestCase() {
  dir_ = std::make_unique<kv::test::TempDir>();
  const fs::path data = dir_->path() / "demo";
  const fs::path config = dir_->path() / "config";
  fs::create_directories(config);
  old_config_ = qgetenv("KIRAVEL_CONFIG_DIR");
  // Set before the generator runs with --set-alias, so the alias lands in the test's own config
  // folder, where KioskStartup later finds it.
  qputenv("KIRAVEL_CONFIG_DIR", QByteArray::fromStdString(config.string()));

  QProcess gen;
  gen.start(QString::fromStdString((kv::test::BinDir() / "kv-demodata").string()),
            {QString::fromStdString(data.string()), "--books", "3000", "--readers", "200",
             "--loans", "6000", "--today", "2025/02/10", "--set-alias"});
  // Generating 3000 books and 6000 loans may take a while, hence the two-minute limit; its error
  // output becomes the failure text.
  QVERIFY(gen.waitForFinished(120000));
  QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());

  std::unique_ptr<kv::dbase::Table> t;
  kv::Status st = kv::dbase::Table::Open(data / "図書.dbf", {}, &t);
  QVERIFY2(st.ok(), st.ToString().c_str());
  const std::vector<std::string> fields = {"書名",   "書名ｶﾅ",   "叢書名", "叢書名ｶﾅ", "注記",
                                           "著者名", "著者名ｶﾅ", "件名",   "内容紹介", "分類記号"};
  // Records are numbered from 1 through RecordCount inclusive; deleted ones are skipped as the
  // search would not find them.
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    kv::dbase::Record rec;
    QVERIFY(t->Read(r, &rec).ok());
    if (rec.deleted()) continue;
    Book b;
    kv::Value v;
    QVERIFY(rec.Get(t->FieldIndex("登録番号"), &v).ok());
    b.number = static_cast<int>(v.AsDouble());
    for (const std::string& f : fields) {
      QVERIFY(rec.Get(t->FieldIndex(f), &v).ok());
      if (!v.is_null()) b.text[f] = v.ToString();
    }
    books_.push_back(std::move(b));
  }
  // All 3000 generated books must be live, matching --books 3000.
  QVERIFY(books_.size() == 3000);

  startup_ = std::make_unique<kv::kiosk::KioskStartup>();
  startup_->Run();
}

void DemoSearchTest::cleanupTestCase() {
  // The program goes first, then the environment is restored, then the folder it used is removed.
  startup_.reset();
  qputenv("KIRAVEL_CONFIG_DIR", old_config_);
  dir_.reset();
}

void DemoSearchTest::SearchesFindTheRightBooksInReadingOrder_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("author");
  QTest::addColumn<QString>("keyword");
  QTest::addColumn<QString>("klass");
  QTest::newRow("hiragana title word") << "ひみつ"
                                       << ""
                                       << ""
                                       << "";
  QTest::newRow("katakana title word") << "ネコ"
                                       << ""
                                       << ""
                                       << "";
  QTest::newRow("kanji title word") << "猫"
                                    << ""
                                    << ""
                                    << "";
  QTest::newRow("title word in a class") << "ぼうけん"
                                         << ""
                                         << ""
                                         << "9";
  QTest::newRow("voicing mark as a key") << "と゛うふ゛つ"
                                         << ""
                                         << ""
                                         << "";
  QTest::newRow("author family name") << ""
                                      << "山"
                                      << ""
                                      << "";
  QTest::newRow("keyword") << ""
                           << ""
                           << "うちゅう"
                           << "";
  QTest::newRow("class only") << ""
                              << ""
                              << ""
                              << "4";
}

void DemoSearchTest::SearchesFindTheRightBooksInReadingOrder() {
  QFETCH(QString, title);
  QFETCH(QString, author);
  QFETCH(QString, keyword);
  QFETCH(QString, klass);
  TBookSearchForm* f = startup_->search_form();
  f->SpeedButton2()->click();
  f->TitleEdit()->setText(title);
  f->AuthorEdit()->setText(author);
  f->KeyWordEdit()->setText(keyword);
  // Class digit n sits at combo index n + 1, e.g. "9" selects index 10.
  if (!klass.isEmpty()) f->GruopComboBox()->setCurrentIndex(klass.toInt() + 1);

  Entries e{title.toStdString(), author.toStdString(), keyword.toStdString(),
            klass.isEmpty() ? ' ' : klass.toLatin1()[0]};
  std::vector<const Book*> want;
  for (const Book& b : books_) {
    if (Matches(b, e)) want.push_back(&b);
  }
  // A case that finds nothing or finds every book could not show that the search filters
  // correctly.
  QVERIFY2(!want.empty() && want.size() < books_.size(), "the case must find some books");

  kv::ui::ScriptedDialogs dialogs;
  QString count;
  // The result form is modal and the click blocks in its event loop, so this timer, started before
  // the click, reads the count and rejects the form to let the click return.
  QTimer poll;
  poll.setInterval(5);
  connect(&poll, &QTimer::timeout, [&] {
    auto* r = qobject_cast<kv::forms::TBookResultForm*>(QApplication::activeModalWidget());
    if (r == nullptr || !r->isVisible()) return;
    count = r->YukoKenSu()->text();
    poll.stop();
    r->reject();
  });
  poll.start();
  f->BitBtn2()->click();
  // A message box here would mean the search failed or found nothing.
  QVERIFY2(dialogs.shown().empty(), qPrintable(dialogs.Messages().join('\n')));
  QCOMPARE(count, QString::number(want.size()));

  // The same books...
  kv::data::Dataset& q = *f->BookSearchDS();
  const int number_col = q.FieldByName("登録番号").index();
  const int reading_col = q.FieldByName("書名ｶﾅ").index();
  std::vector<int> got_numbers, want_numbers;
  std::vector<std::string> got_readings;
  for (int row = 0; row < q.RecordCount(); ++row) {
    got_numbers.push_back(static_cast<int>(q.ValueAt(row, number_col).AsDouble()));
    const kv::Value reading = q.ValueAt(row, reading_col);
    // A null reading counts as an empty string, which sorts first under CompareCp932.
    got_readings.push_back(reading.is_null() ? std::string() : reading.ToString());
  }
  for (const Book* b : want) want_numbers.push_back(b->number);
  // Sorting both number lists compares them as sets; their order is checked separately through the
  // readings.
  std::vector<int> sorted = got_numbers;
  std::sort(sorted.begin(), sorted.end());
  std::sort(want_numbers.begin(), want_numbers.end());
  QVERIFY(sorted == want_numbers);
  // ...in the order of their readings, as the tables sort text (CP932 bytes).
  QVERIFY(std::is_sorted(
      got_readings.begin(), got_readings.end(),
      [](const std::string& a, const std::string& b) { return kv::text::CompareCp932(a, b) < 0; }));
}

QTEST_MAIN(DemoSearchTest)
#include "demo_search_test.moc"
