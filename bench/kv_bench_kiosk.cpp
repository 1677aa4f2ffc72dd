// kv_bench_kiosk: the reader search as a reader meets it — from a press of the search
// button to the result form showing the first hit with its loan note — on a data folder.
//
//   kv_bench_kiosk <folder> [--word W] [--runs N]
//   kv_bench_kiosk <folder> --after-change DIR [--word W] [--runs N]
//
// Prints
//   kiosk_search ours_ms=<median of the runs>
//   kiosk_search_parts rows=<hits> sql_ms=... query_ms=... loans_ms=... first_ms=... runs=N
// where the parts are the same steps timed apart (medians): find_ms the search on the
// catalogue's digest (FindBooks, the digest kept in the process as the form's is); list_ms
// the hits' dataset opened and counted, as the form does; loans_ms the first hit's open
// loan looked up, as the result form does; sql_ms the same statement stepped through every
// row by the SQL layer instead (what a search costs where no digest can be made);
// first_ms the first run of the whole (cold: the digest made or read, tables attached).
//
// With --after-change, on a copy of the folder's 図書 in DIR (the other tables linked), the
// kiosk as KioskApp starts it (its digest kept ready, kiosk_startup.h), one search to start
// with, then N times: a record of 図書 changed by another program (a Table of its own), the
// kiosk left at its event loop for 6 s (a reader comes to it a little later), and the
// search timed as above; the warm searches come before, once the copy has stood still as
// long. Prints
//   kiosk_search_after_change ours_ms=<median> kiosk_search_ms=<median of warm searches>
//     ratio_kiosk_search=<warm/after change> rows=<hits> runs=N
//
// The program runs offscreen unless QT_QPA_PLATFORM says otherwise, and makes the alias
// Tosho in a configuration folder of its own (never the user's).
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table.h"
#include "platform/data/table_dataset.h"
#include "platform/sql/database.h"
#include "shared/core/catalogue_search.h"
#include "shared/core/queries.h"
#include "shared/forms/Anime.h"
#include "shared/forms/BookResult.h"
#include "shared/forms/BookSearch.h"
#include "kiosk/kiosk_startup.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using namespace kv::bench;

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

kv::queries::CatalogueQuery Query(const std::string& word) {
  kv::queries::CatalogueSearch in;
  in.title1 = word;
  in.bunrui = " ";
  return kv::queries::BuildCatalogueQuery(in, kv::queries::SearchKind::kDesk);
}

kv::queries::BoundSql Statement(const std::string& word) { return Query(word).sql; }

// The search button pressed on `form` for `word`, until the result form is up with its first
// book; *rows gets the hits.
double TimedSearch(kv::forms::TBookSearchForm& form, const std::string& word, int64_t* rows) {
  form.TitleEdit()->setText(QString::fromStdString(word));
  double t0 = 0, t1 = 0;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* result = qobject_cast<kv::forms::TBookResultForm*>(QApplication::activeModalWidget());
    if (result == nullptr || !result->isVisible()) return;
    t1 = NowMs();
    *rows = result->YukoKenSu()->text().toLongLong();
    poll.stop();
    result->reject();
  });
  poll.start();
  t0 = NowMs();
  form.BitBtn2()->click();
  if (t1 == 0) Die("no result form: the word finds nothing?");
  return t1 - t0;
}

// See --after-change above.
int AfterChange(const fs::path& from, const fs::path& dir, const std::string& word, int runs) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("図書.", 0) == 0) {
      fs::copy_file(entry.path(), dir / name, ec);
    } else {
      fs::create_symlink(fs::absolute(entry.path()), dir / name, ec);
    }
    if (ec) Die("copy " + name + ": " + ec.message());
  }
  Check(kv::config::AliasStore().Add(kv::config::kToshoAlias, {"PATH=" + dir.string()}), "alias");
  kv::kiosk::KioskStartup startup;
  startup.Run();
  kv::forms::TBookSearchForm& form = *startup.search_form();
  // The kiosk left at its event loop for `ms`.
  auto stand = [](double ms) {
    const double t0 = NowMs();
    while (NowMs() - t0 < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      usleep(5000);
    }
  };
  stand(6000);  // the copy is a change too
  int64_t rows = 0;
  (void)TimedSearch(form, word, &rows);  // the digest made or read
  std::vector<double> warm, after;
  for (int r = 0; r < runs; ++r) warm.push_back(TimedSearch(form, word, &rows));
  for (int r = 0; r < runs; ++r) {
    {
      std::unique_ptr<kv::dbase::Table> t;
      Check(kv::dbase::Table::Open(dir / "図書.dbf", {}, &t), "open 図書");
      const int note = t->FieldIndex("注記");
      if (note < 0) Die("no 注記");
      Check(t->Update(1 + r, {{note, kv::Value::Text("bench " + std::to_string(r))}}), "change");
    }
    stand(6000);
    after.push_back(TimedSearch(form, word, &rows));
  }
  const double a = Median(after), w = Median(warm);
  std::printf("kiosk_search_after_change ours_ms=%.1f kiosk_search_ms=%.1f ratio_kiosk_search=%.2f "
              "rows=%lld runs=%d\n",
              a, w, a > 0 ? w / a : 0.0, static_cast<long long>(rows), runs);
  fs::remove_all(dir, ec);
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: kv_bench_kiosk <folder> [--word W] [--runs N]");
  const fs::path folder = fs::absolute(argv[1]);
  std::string word = "ひみつ";
  int runs = 7;
  fs::path after_change;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--after-change") {
      after_change = fs::absolute(argv[i + 1]);
    } else if (k == "--word") {
      word = argv[i + 1];
    } else if (k == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      Die("unknown option " + k);
    }
  }
  if (!fs::exists(folder / "図書.dbf")) Die("no 図書.dbf in " + folder.string());

  char config_template[] = "/tmp/kv_bench_kiosk.XXXXXX";
  if (mkdtemp(config_template) == nullptr) Die("no temporary folder");
  const fs::path config = config_template;
  setenv("KIRAVEL_CONFIG_DIR", config.c_str(), 1);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!after_change.empty()) {
    QApplication app(argc, argv);
    const int rc = AfterChange(folder, after_change, word, runs);
    fs::remove_all(config);
    return rc;
  }
  Check(kv::config::AliasStore().Add(kv::config::kToshoAlias, {"PATH=" + folder.string()}),
        "alias");

  QApplication app(argc, argv);
  kv::forms::TBookSearchForm form;
  kv::forms::BookSearchForm = &form;
  kv::forms::TAnimeForm anime(&form);
  kv::forms::AnimeForm = &anime;
  form.show();
  QApplication::processEvents();

  // The whole: the button pressed, until the result form is up with its first book.
  std::vector<double> whole;
  int64_t rows = 0;
  double first = 0;
  for (int r = 0; r < runs + 1; ++r) {
    const double ms = TimedSearch(form, word, &rows);
    if (r == 0) {
      first = ms;  // cold, left out of the median
    } else {
      whole.push_back(ms);
    }
  }

  // The parts, timed apart.
  const kv::queries::BoundSql q = Statement(word);
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(folder, &db), "database");
  std::vector<double> find_ms, list_ms, sql_ms, loans_ms;
  std::string first_number;
  const kv::queries::CatalogueQuery cq = Query(word);
  for (int r = 0; r < runs; ++r) {
    double t0 = NowMs();
    kv::queries::CatalogueHits hits;
    Check(kv::queries::FindBooks(folder, cq, &hits), "find");
    find_ms.push_back(NowMs() - t0);

    t0 = NowMs();
    kv::data::TableDataset books;
    books.SetDatabaseFolder(folder);
    books.SetTableName("図書");
    books.SetReadOnly(true);
    books.SetRecordList(hits.recnos);
    Check(books.Open(), "books");
    (void)books.RecordCount();
    first_number = books.FieldByName("登録番号").AsString();
    list_ms.push_back(NowMs() - t0);

    t0 = NowMs();
    std::unique_ptr<kv::sql::Statement> st;
    Check(db->Prepare(q.sql, &st), "prepare");
    Check(st->BindAll(q.params), "bind");
    bool has_row = true;
    while (true) {
      Check(st->Step(&has_row), "step");
      if (!has_row) break;
    }
    sql_ms.push_back(NowMs() - t0);

    t0 = NowMs();
    std::unique_ptr<kv::sql::Statement> loan;
    Check(db->Prepare("select 返却予定日 from 貸出返却\n"
                      "where 登録番号 = ?1 and 返却済 is not 1\n"
                      "limit 1",
                      &loan),
          "loans");
    Check(loan->Bind(1, kv::Value::Integer(std::stoll(first_number))), "bind");
    Check(loan->Step(&has_row), "loan");
    loans_ms.push_back(NowMs() - t0);
  }

  std::printf("kiosk_search ours_ms=%.1f\n", Median(whole));
  std::printf(
      "kiosk_search_parts rows=%lld find_ms=%.1f list_ms=%.1f loans_ms=%.1f sql_ms=%.1f "
      "first_ms=%.1f runs=%d\n",
      static_cast<long long>(rows), Median(find_ms), Median(list_ms), Median(loans_ms),
      Median(sql_ms), first, runs);
  kv::forms::AnimeForm = nullptr;
  kv::forms::BookSearchForm = nullptr;
  fs::remove_all(config);
  return 0;
}
