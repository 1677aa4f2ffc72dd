// kv_bench_back: our side of the back-office measures — the desk's bulk changes, each run
// on a fresh copy of the tables it writes (the copy and the set-up are not timed).
//
//   kv_bench_back <measure> <folder> [options of kv_bench] --work DIR
//
// Measures (kv_bench_sqlite.cpp does the same on the imported copy, in one transaction):
//   stock_close  a check started (on loan, shelved apart and withdrawn books noted) and
//                95% of the books scanned; timed: the closing (missing books marked, their
//                reasons extended, found books' reasons cleared), in one batch
//   merge        a catalogue file of 10,000 records, half of them books of the collection
//                (updated), half new (appended), merged in one batch
//   renewal      the school-year renewal of every reader, in one batch
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "desk/merge_data.h"
#include "desk/riyosya_data.h"
#include "desk/tenken_data.h"
#include "platform/base/date.h"
#include "platform/dbase/table.h"
#include "platform/sql/database.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using kv::Value;
using namespace kv::bench;

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

// Copies the files of tables `names` (with their index files) into the work folder, on the
// disk before the measure starts (a commit's sync then pays for the measure's writes only).
fs::path CopyTables(const fs::path& folder, const Work& w, std::initializer_list<const char*> names) {
  if (w.work_dir.empty()) Die(w.measure + " needs --work DIR");
  fs::path work = w.work_dir;
  fs::remove_all(work);
  fs::create_directories(work);
  for (const auto& e : fs::directory_iterator(folder)) {
    for (const char* n : names) {
      if (e.path().stem().string() == n) {
        fs::copy_file(e.path(), work / e.path().filename(), fs::copy_options::overwrite_existing);
        SyncFile((work / e.path().filename()).string());
      }
    }
  }
  return work;
}

void StockClose(const fs::path& folder, const Work& w) {
  const fs::path work = CopyTables(folder, w, {kv::tables::kZosho, kv::tables::kKashidashi});
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(work, &db), "open");
  Check(kv::desk::tenken::StartCheck(db.get()), "start");
  {
    std::unique_ptr<kv::sql::Statement> ins;
    Check(db->Prepare("insert into 点検 values (?1)", &ins), "prepare");
    kv::sql::Transaction tx(db.get());
    Check(tx.Begin(), "begin");
    for (int64_t k : Keys(static_cast<int>(w.books * 95 / 100), 1, w.books, 5)) {
      ins->Reset();
      Check(ins->Bind(1, Value::Integer(k)), "bind");
      Check(ins->Exec(), "scan");
    }
    Check(tx.Commit(), "commit");
  }
  db.reset();
  double t0 = Start();
  kv::desk::tenken::CloseResult r;
  Check(kv::desk::tenken::CloseCheck(work, kv::Date{w.year + 1, 3, 20}, &r), "close");
  Report(NowMs() - t0, r.missing);
}

// The file of the merge: every even record a book of the collection with a new title,
// every odd one a new book after the last number.
fs::path MakeMergeFile(const fs::path& work, const fs::path& zosho, const Work& w) {
  std::unique_ptr<kv::dbase::Table> books;
  Check(kv::dbase::Table::Open(zosho, {kv::dbase::OpenMode::kReadOnly}, &books), "books");
  std::vector<kv::dbase::FieldDef> fields = kv::tables::ZoshoFields();
  for (auto& f : fields) f.indexed = f.unique = false;
  const fs::path file = work / "entry.dbf";
  Check(kv::dbase::Table::Create(file, fields, {0x13, true}), "create");
  std::unique_ptr<kv::dbase::Table> out;
  Check(kv::dbase::Table::Open(file, {}, &out), "entry");
  const std::vector<int64_t> keys = Keys(5000, 1, w.books, 6);
  kv::dbase::Record rec;
  std::vector<Value> v(fields.size());
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint32_t> hits;
    if (i % 2 == 0) Check(books->Seek(1, Value::Integer(keys[i / 2]), &hits), "seek");
    if (!hits.empty()) {
      Check(books->Read(hits.front(), &rec), "read");
      for (size_t f = 0; f < fields.size(); ++f) v[f] = rec.Get(static_cast<int>(f));
      v[4] = Value::Text("併合した書名 " + std::to_string(i));
    } else {
      for (auto& x : v) x = Value();
      v[0] = Value::FromDate(kv::Date{w.year + 1, 4, 1});
      v[1] = Value::Integer(w.books + 1 + i / 2);
      v[4] = Value::Text("新しい本 " + std::to_string(i));
      v[5] = Value::Text("ｱﾀﾗｼｲﾎﾝ");
      v[16] = Value::Text("913");
    }
    Check(out->Append(v), "append");
  }
  out.reset();
  SyncFile(file.string());
  return file;
}

void Merge(const fs::path& folder, const Work& w) {
  const fs::path work = CopyTables(folder, w, {kv::tables::kZosho});
  const fs::path file = MakeMergeFile(work, work / "図書.dbf", w);
  double t0 = Start();
  kv::desk::merge::Result r;
  Check(kv::desk::merge::Run(file, work / "図書.dbf", 800000, &r), "merge");
  Report(NowMs() - t0, r.updated + r.appended);
}

void Renewal(const fs::path& folder, const Work& w) {
  const fs::path work = CopyTables(folder, w, {kv::tables::kRiyosha});
  // As the peer opens its database before its clock: the table open, and the time zone
  // read (the desk has shown today's date long before).
  std::unique_ptr<kv::dbase::Table> t;
  Check(kv::dbase::Table::Open(work / "利用者.dbf", {}, &t), "open");
  (void)kv::Date::Today();
  double t0 = Start();
  int count = 0;
  Check(kv::desk::riyosha::Renew(t.get(), &count), "renewal");
  Report(NowMs() - t0, count);
}

}  // namespace

int main(int argc, char** argv) {
  Work w;
  fs::path target = ParseWork(argc, argv, &w);
  if (w.measure == "stock_close")
    StockClose(target, w);
  else if (w.measure == "merge")
    Merge(target, w);
  else if (w.measure == "renewal")
    Renewal(target, w);
  else
    Die("unknown measure " + w.measure);
  return 0;
}
