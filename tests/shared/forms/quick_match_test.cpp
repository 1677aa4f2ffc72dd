// The quick search's pass over every record (MatchTextField) against the judgement of one
// record through the data set, on titles written byte for byte: characters CP932 has two
// codes for, trail bytes that look like ASCII, padding, and bytes that are not CP932.
#include "shared/forms/quick_match.h"

#include <QtTest>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entry_helpers.h"
#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "temp_dir.h"

using kv::forms::MatchTextField;
using kv::forms::QuickMatch;
using kv::test::MakeBook;
namespace fs = std::filesystem;

namespace {

// Record number and the bytes of its 書名, written as they stand (padded with `pad`).
struct RawTitle {
  uint32_t recno;
  std::string bytes;
  char pad = ' ';
};

// The titles, in record order. Record 11 is deleted.
const RawTitle kTitles[] = {
    {1, "\x83\x70\x83\x93\x82\xC6\x83\x58\x81\x5B\x83\x76"},  // パンとスープ
    {2, "\x87\x54\x93\xFC\x96\xE5"},                          // Ⅰ入門, NEC's code for Ⅰ
    {3, "\xFA\x4A\x93\xFC\x96\xE5"},                          // Ⅰ入門, IBM's code for Ⅰ
    {4, "\x81\xE0\x82\xCC\x98\x62"},                          // ≒の話, JIS code
    {5, "\x87\x90\x82\xCC\x98\x62"},                          // ≒の話, NEC's code
    {6, "\x83\x5C\x83\x74\x83\x67"},                          // ソフト: trail byte '\'
    {7, "ab\x82"},                                            // a lead byte with no trail
    {8, "\xCA\xDF\xDD"},                                      // ﾊﾟﾝ (half-width)
    {9, ""},                                                  // blank
    {10, "\x83\x70\x83\x93", '\0'},                           // パン, padded with NULs
    {11, "\x83\x70\x83\x93\x82\xCC\x8E\xA8"},                 // パンの耳 (deleted)
    {12, "\x85\x40X"},                                        // a pair of no character
};

// Writes the titles into `file` (made with as many records) over what 書名 held.
void WriteTitles(const fs::path& file) {
  uint32_t header = 0, length = 0, offset = 0, width = 0;
  {
    std::unique_ptr<kv::dbase::Table> t;
    kv::dbase::OpenOptions o;
    o.mode = kv::dbase::OpenMode::kReadOnly;
    QVERIFY(kv::dbase::Table::Open(file, o, &t).ok());
    const int f = t->FieldIndex("書名");
    header = t->header().header_length;
    length = t->header().record_length;
    offset = t->fields()[f].offset;
    width = t->fields()[f].length;
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const RawTitle& title : kTitles) {
    std::string field = title.bytes;
    field.resize(width, title.pad);
    out.seekp(header + std::streamoff(title.recno - 1) * length + offset);
    out.write(field.data(), std::streamsize(field.size()));
  }
  QVERIFY(out.good());
}

}  // namespace

class QuickMatchTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void MatchesAsOneRecordIsJudged_data();
  void MatchesAsOneRecordIsJudged();
  void EveryRecordOfALargeFile();
  void OnlyCharacterFields();

 private:
  // Every record's judgement through the data set (the field read as the form reads it).
  void JudgedOneByOne(const fs::path& file, const std::string& text, std::vector<bool>* out);

  std::unique_ptr<kv::test::TempDir> dir_;
  fs::path file_;
};

void QuickMatchTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  file_ = *dir_ / "q.dbf";
  std::vector<kv::test::Book> books;
  for (const RawTitle& t : kTitles) books.push_back(MakeBook(t.recno, "x"));
  kv::test::MakeZoshoFile(file_, books, false);
  WriteTitles(file_);
  std::unique_ptr<kv::dbase::Table> t;
  QVERIFY(kv::dbase::Table::Open(file_, {}, &t).ok());
  QVERIFY(t->Delete(11).ok());
}

void QuickMatchTest::cleanup() { dir_.reset(); }

void QuickMatchTest::JudgedOneByOne(const fs::path& file, const std::string& text,
                                    std::vector<bool>* out) {
  kv::data::TableDataset ds;
  ds.SetTableName(file.string());
  ds.SetReadOnly(true);
  out->assign(1, false);
  QVERIFY(ds.Open().ok());
  // Deleted records are not shown: the filter callback meets only the live ones, which
  // is where the two must agree.
  ds.SetOnFilterRecord([&](kv::data::Dataset& d) {
    const uint32_t id = d.FilterRecordId();
    if (out->size() <= id) out->resize(id + 1, false);
    (*out)[id] = kv::forms::QuickValueMatches(d.FieldByName("書名").AsValue(), text);
    return true;
  });
  QVERIFY(ds.SetFiltered(true).ok());
  QVERIFY(ds.RecordCount() > 0);
}

void QuickMatchTest::MatchesAsOneRecordIsJudged_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QList<int>>("found");  // live records only
  QTest::newRow("kana") << "パン" << QList<int>{1, 10};
  QTest::newRow("kana, one character") << "ン" << QList<int>{1, 10};
  QTest::newRow("kanji") << "入門" << QList<int>{2, 3};
  QTest::newRow("Ⅰ under either of its codes") << "Ⅰ入" << QList<int>{2, 3};
  QTest::newRow("≒ under either of its codes") << "≒" << QList<int>{4, 5};
  QTest::newRow("a trail byte is no character") << "\\" << QList<int>{};
  QTest::newRow("the character it ends") << "ソ" << QList<int>{6};
  QTest::newRow("'p' is not in パ") << "p" << QList<int>{};
  QTest::newRow("full-width is not half-width") << "パ" << QList<int>{1, 10};
  QTest::newRow("half-width") << "ﾊﾟ" << QList<int>{8};
  QTest::newRow("trailing blanks are not part of a title") << "パン " << QList<int>{};
  QTest::newRow("nor trailing NULs") << QString::fromUtf8("ン\0", 4) << QList<int>{};
  QTest::newRow("bytes that are not CP932 show as geta") << "〓" << QList<int>{7, 12};
  QTest::newRow("before a lone lead byte") << "ab" << QList<int>{7};
  QTest::newRow("the trail byte of a pair of no character is no letter") << "@X" << QList<int>{};
  QTest::newRow("geta, then what follows it") << "〓X" << QList<int>{12};
  QTest::newRow("a kept byte typed is never shown") << "\uF782" << QList<int>{};
  QTest::newRow("an empty text finds nothing") << "" << QList<int>{};
}

void QuickMatchTest::MatchesAsOneRecordIsJudged() {
  QFETCH(QString, text);
  QFETCH(QList<int>, found);
  const std::string utf8 = text.toStdString();
  std::vector<bool> one;
  JudgedOneByOne(file_, utf8, &one);
  if (QTest::currentTestFailed()) return;
  std::unique_ptr<kv::dbase::Table> t;
  QVERIFY(kv::dbase::Table::Open(file_, {}, &t).ok());
  const int field = t->FieldIndex("書名");
  for (unsigned threads : {1u, 3u, 0u}) {
    const std::vector<QuickMatch> all = MatchTextField(*t, field, utf8, threads);
    QCOMPARE(all.size(), std::size(kTitles) + 1);
    QList<int> live;
    for (uint32_t r = 1; r < all.size(); ++r) {
      QVERIFY(all[r] != QuickMatch::kUnread);
      if (r == 11) {  // deleted: never found, though its title holds パン
        QVERIFY(all[r] == QuickMatch::kNo);
        continue;
      }
      QVERIFY2((all[r] == QuickMatch::kYes) == (r < one.size() && one[r]),
               qPrintable(QString("record %1").arg(r)));
      if (all[r] == QuickMatch::kYes) live.append(int(r));
    }
    QCOMPARE(live, found);
  }
}

void QuickMatchTest::EveryRecordOfALargeFile() {
  // Enough records for every thread to take several runs of them, and a count that does not
  // divide evenly: each record is judged, by one thread, as it would be alone.
  const fs::path big = *dir_ / "big.dbf";
  std::vector<kv::test::Book> books;
  const char* titles[] = {"パンとスープ", "スープ", "", "ひみつのパン", "パ ン"};
  for (int i = 0; i < 5003; ++i) books.push_back(MakeBook(i + 1, titles[(i * 7) % 5]));
  kv::test::MakeZoshoFile(big, books, false);
  std::vector<bool> one;
  JudgedOneByOne(big, "パン", &one);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(one.size(), books.size() + 1);
  std::unique_ptr<kv::dbase::Table> t;
  QVERIFY(kv::dbase::Table::Open(big, {}, &t).ok());
  for (unsigned threads : {1u, 4u, 7u}) {
    const std::vector<QuickMatch> all = MatchTextField(*t, t->FieldIndex("書名"), "パン", threads);
    QCOMPARE(all.size(), books.size() + 1);
    int yes = 0;
    for (uint32_t r = 1; r < all.size(); ++r) {
      QVERIFY2((all[r] == QuickMatch::kYes) == one[r], qPrintable(QString::number(r)));
      yes += all[r] == QuickMatch::kYes;
    }
    QCOMPARE(yes, 2001);  // titles 0 and 3 of every five, from 5003 records
  }
}

void QuickMatchTest::OnlyCharacterFields() {
  // A number field is left to the one-record judgement, which reads it as the data set does.
  std::unique_ptr<kv::dbase::Table> t;
  QVERIFY(kv::dbase::Table::Open(file_, {}, &t).ok());
  const std::vector<QuickMatch> all = MatchTextField(*t, t->FieldIndex("登録番号"), "1", 2);
  QCOMPARE(all.size(), std::size(kTitles) + 1);
  for (uint32_t r = 1; r < all.size(); ++r) QVERIFY(all[r] == QuickMatch::kUnread);
}

QTEST_MAIN(QuickMatchTest)
#include "quick_match_test.moc"
