// kv_bench: our side of the benchmark — one measure per run over a data folder, through
// the engine and the SQL layer as the programs use them.
//
//   kv_bench <measure> <folder> [--word W] [--count N] [--books N] [--readers N]
//            [--year Y] [--work DIR]
//   kv_bench keys books|readers [--count N] [--books N] [--readers N]
//
// Measures (the peers do the same work: scripts/bench, kv_bench_sqlite.cpp):
//   open         open the four tables, as the desk program's data module does
//   like_search  the web search statement for one title word, ordered by reading, every
//                column of every row read
//   lookup       N books by registration number through the table's index, whole record
//                decoded (the first look-up builds the index if the table has none)
//   open_loans   for N readers, the count of their open loans (key search by reader
//                number, then the 返却済 test per record, as the circulation desk counts)
//   class_year   one school year's loans per class: loans joined with readers, grouped by
//                class
//   stat_class   the per-class statistics of one school year: loans by the reader's class
//                and month (kv::stats::CountClassMonths)
//   stat_kojin   loans per reader over the whole history, with the reader's class, HRNO and
//                name (CountPerReader)
//   stat_title   loans per book over the whole history, with the book's class number, title,
//                author and series (CountPerTitle)
//   stat_bunya   one school year's loans by class of book (CountBunya)
//   append       N loans appended one by one to a copy of 貸出返却, each under the
//                engine's append lock and written to the file before the next
//   bulk_update  "Update 図書 Set 不明図書 = False" (the stock check's close) through the SQL
//                layer on a copy of 図書, as one all-or-nothing statement
//   damage       not a measure: cuts the last character of one title holding the word in 図書
//                of the folder in half, as an old program does, so that like_search can be
//                run on a folder with one text CP932 cannot decode (like_search_damaged)
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/dbase/table.h"
#include "platform/sql/database.h"
#include "platform/text/cp932.h"
#include "shared/core/queries.h"
#include "shared/core/statistics.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using kv::Value;
using kv::dbase::OpenMode;
using kv::dbase::Table;
using namespace kv::bench;

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

fs::path TablePath(const fs::path& folder, const char* name) {
  return folder / (std::string(name) + ".dbf");
}

std::unique_ptr<Table> OpenTable(const fs::path& folder, const char* name) {
  std::unique_ptr<Table> t;
  Check(Table::Open(TablePath(folder, name), {OpenMode::kShared}, &t), name);
  return t;
}

int FieldOf(const Table& t, const char* name) {
  int f = t.FieldIndex(name);
  if (f < 0) Die(std::string("no field ") + name);
  return f;
}

void Open(const fs::path& folder) {
  double t0 = Start();
  int64_t records = 0;
  std::vector<std::unique_ptr<Table>> tables;
  for (const char* name :
       {kv::tables::kZosho, kv::tables::kRiyosha, kv::tables::kKashidashi, kv::tables::kYoyaku}) {
    tables.push_back(OpenTable(folder, name));
    records += tables.back()->RecordCount();
  }
  double ms = NowMs() - t0;
  (void)records;
  Report(ms, static_cast<int64_t>(tables.size()));
}

// Steps through a statement, reading every column of every row; returns the rows.
// `counts` (optional) gets the second column of each row as a number.
int64_t Drain(kv::sql::Statement& st, std::vector<int64_t>* counts = nullptr) {
  int64_t rows = 0;
  for (;;) {
    bool has_row = false;
    Check(st.Step(&has_row), "step");
    if (!has_row) break;
    std::vector<Value> row = st.row();
    if (counts && row.size() > 1) counts->push_back(static_cast<int64_t>(row[1].AsDouble()));
    ++rows;
  }
  return rows;
}

void LikeSearch(const fs::path& folder, const Work& w) {
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(folder, &db), "open database");
  double t0 = Start();
  kv::queries::CatalogueSearch search;
  search.title1 = w.word;
  search.bunrui = "10";  // all classes
  kv::queries::BoundSql q =
      kv::queries::BuildCatalogueSearch(search, kv::queries::SearchKind::kWeb);
  const std::string& sql = q.sql;
  const std::vector<Value>& params = q.params;
  std::unique_ptr<kv::sql::Statement> st;
  Check(db->Prepare(sql, &st), "prepare " + sql);
  Check(st->BindAll(params), "bind");
  int64_t rows = Drain(*st);
  Report(NowMs() - t0, rows);
}

// The first title of 図書 that holds the search word (else the middle record's) loses the
// second byte of its last character, or gets a lone lead byte when it ends in ASCII: the
// search must still find it by the word.
void Damage(const fs::path& folder, const Work& w) {
  const fs::path file = TablePath(folder, kv::tables::kZosho);
  std::unique_ptr<Table> t;
  Check(Table::Open(file, {OpenMode::kReadOnly}, &t), "open 図書");
  const int f = FieldOf(*t, "書名");
  const kv::dbase::FieldDef& def = t->fields()[f];
  uint32_t recno = t->RecordCount() / 2 + 1;
  kv::dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    Check(t->Read(r, &rec), "read");
    Value title;
    if (!rec.deleted() && rec.Get(f, &title).ok() && title.kind() == Value::Kind::kText &&
        title.text().find(w.word) != std::string::npos) {
      recno = r;
      break;
    }
  }
  Check(t->Read(recno, &rec), "read");
  const std::string raw(rec.Raw(f));
  const size_t n = raw.find_last_not_of(' ') + 1;  // 0 for a blank title
  size_t last = 0, i = 0;
  while (i < n) {
    last = i;
    i += kv::text::Cp932CharLen(std::string_view(raw).substr(i));
  }
  // A two-byte last character loses its second byte; otherwise a lone lead byte follows.
  const bool two = n > 0 && i - last == 2;
  const size_t at = two ? last + 1 : std::min(n, raw.size() - 1);
  const char byte = two ? ' ' : '\x82';
  const uint64_t pos = t->header().header_length +
                       uint64_t{recno - 1} * t->header().record_length + def.offset + at;
  t.reset();
  std::FILE* out = std::fopen(file.c_str(), "r+b");
  if (out == nullptr || std::fseek(out, static_cast<long>(pos), SEEK_SET) != 0 ||
      std::fputc(byte, out) == EOF ||
      std::fclose(out) != 0) {
    Die("cannot damage " + file.string());
  }
}

void Lookup(const fs::path& folder, const Work& w) {
  auto t = OpenTable(folder, kv::tables::kZosho);
  int key = FieldOf(*t, "登録番号");
  std::vector<int64_t> keys = BookKeys(w);
  double t0 = Start(), first = 0;
  int64_t found = 0;
  std::vector<uint32_t> recnos;
  kv::dbase::Record rec;
  Value v;
  for (int64_t k : keys) {
    Check(t->Seek(key, Value::Integer(k), &recnos), "seek");
    if (!recnos.empty()) {
      Check(t->Read(recnos.front(), &rec), "read");
      for (size_t f = 0; f < t->fields().size(); ++f)
        Check(rec.Get(static_cast<int>(f), &v), "decode");
      ++found;
    }
    if (first == 0) first = NowMs() - t0;
  }
  double ms = NowMs() - t0;
  std::printf("first_ms=%.3f ", first);
  Report(ms, found);
}

void OpenLoans(const fs::path& folder, const Work& w) {
  auto t = OpenTable(folder, kv::tables::kKashidashi);
  int key = FieldOf(*t, "利用者番号");
  int returned = FieldOf(*t, "返却済");
  std::vector<int64_t> keys = ReaderKeys(w);
  double t0 = Start(), first = 0;
  int64_t open = 0;
  std::vector<uint32_t> recnos;
  kv::dbase::Record rec;
  Value v;
  for (int64_t k : keys) {
    Check(t->Seek(key, Value::Integer(k), &recnos), "seek");
    for (uint32_t r : recnos) {
      Check(t->Read(r, &rec), "read");
      Check(rec.Get(returned, &v), "decode");
      // Open while not true: false and empty both count.
      if (!(v.kind() == Value::Kind::kLogical && v.logical())) ++open;
    }
    if (first == 0) first = NowMs() - t0;
  }
  double ms = NowMs() - t0;
  std::printf("first_ms=%.3f ", first);
  Report(ms, open);
}

void ClassYear(const fs::path& folder, const Work& w) {
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(folder, &db), "open database");
  double t0 = Start();
  std::unique_ptr<kv::sql::Statement> st;
  Check(db->Prepare("select 利用者.所属, count(*) from 貸出返却, 利用者 "
                    "where 貸出返却.利用者番号 = 利用者.利用者番号 "
                    "and 貸出日 >= ?1 and 貸出日 < ?2 group by 利用者.所属",
                    &st),
        "prepare");
  Check(st->BindAll({Value::FromDate(*kv::Date::Parse(YearStart(w.year))),
                     Value::FromDate(*kv::Date::Parse(YearEnd(w.year)))}),
        "bind");
  std::vector<int64_t> counts;
  Drain(*st, &counts);
  int64_t loans = 0;
  for (int64_t c : counts) loans += c;
  Report(NowMs() - t0, loans);
}

void Append(const fs::path& folder, const Work& w) {
  if (w.work_dir.empty()) Die("append needs --work DIR");
  fs::path work = w.work_dir;
  fs::create_directories(work);
  // A fresh copy, so that the folder of the other measures stays as generated.
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string stem = e.path().stem().string();
    if (stem == kv::tables::kKashidashi) {
      fs::copy_file(e.path(), work / e.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  auto t = OpenTable(work, kv::tables::kKashidashi);
  std::vector<int64_t> readers = Keys(w.count, 800001, 800000 + w.readers, 3, true);
  std::vector<int64_t> books = Keys(w.count, 1, w.books, 4, true);
  size_t n = std::min(readers.size(), books.size());
  kv::Date day{w.year + 1, 4, 10}, due{w.year + 1, 4, 24};
  std::vector<Value> v(t->fields().size());
  double t0 = Start();
  for (size_t i = 0; i < n; ++i) {
    v[0] = Value::Logical(false);
    v[1] = Value::FromDate(day);
    v[2] = Value::FromDate(due);
    v[3] = Value::Null();
    v[4] = Value::Integer(readers[i]);
    v[5] = Value::Integer(books[i]);
    Check(t->Append(v), "append");
  }
  Report(NowMs() - t0, static_cast<int64_t>(n));
}

void BulkUpdate(const fs::path& folder, const Work& w) {
  if (w.work_dir.empty()) Die("bulk_update needs --work DIR");
  fs::path work = w.work_dir;
  fs::create_directories(work);
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().stem().string() == kv::tables::kZosho) {
      fs::copy_file(e.path(), work / e.path().filename(), fs::copy_options::overwrite_existing);
      SyncFile((work / e.path().filename()).string());
    }
  }
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(work, &db), "open database");
  double t0 = Start();
  int changes = 0;
  Check(db->Exec("Update 図書 Set 不明図書 = False", {}, &changes), "update");
  Report(NowMs() - t0, changes);
}

// The statistics windows' counts, as the windows make them.
void Statistic(const fs::path& folder, const Work& w) {
  double t0 = Start();
  int64_t rows = 0;
  if (w.measure == "stat_class") {
    kv::stats::ClassMonths m;
    Check(kv::stats::CountClassMonths(folder, w.year, &m), "count");
    rows = m.loans;
  } else if (w.measure == "stat_kojin") {
    std::vector<kv::stats::ReaderTotal> r;
    Check(kv::stats::CountPerReader(folder, &r), "count");
    rows = static_cast<int64_t>(r.size());
  } else if (w.measure == "stat_title") {
    std::vector<kv::stats::TitleTotal> t;
    Check(kv::stats::CountPerTitle(folder, &t), "count");
    rows = static_cast<int64_t>(t.size());
  } else {
    kv::stats::BunyaCount b;
    Check(kv::stats::CountBunya(folder, w.year, &b), "count");
    rows = b.loans;
  }
  Report(NowMs() - t0, rows);
}

void PrintKeys(const std::string& kind, const Work& w) {
  std::vector<int64_t> keys = kind == "books" ? BookKeys(w) : ReaderKeys(w);
  for (size_t i = 0; i < keys.size(); ++i)
    std::printf("%s%lld", i ? "," : "", static_cast<long long>(keys[i]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Work w;
  fs::path target = ParseWork(argc, argv, &w);
  if (w.measure == "keys")
    PrintKeys(target.string(), w);
  else if (w.measure == "open")
    Open(target);
  else if (w.measure == "like_search")
    LikeSearch(target, w);
  else if (w.measure == "damage")
    Damage(target, w);
  else if (w.measure == "lookup")
    Lookup(target, w);
  else if (w.measure == "open_loans")
    OpenLoans(target, w);
  else if (w.measure == "class_year")
    ClassYear(target, w);
  else if (w.measure == "append")
    Append(target, w);
  else if (w.measure == "bulk_update")
    BulkUpdate(target, w);
  else if (w.measure.starts_with("stat_"))
    Statistic(target, w);
  else
    Die("unknown measure " + w.measure);
  return 0;
}
