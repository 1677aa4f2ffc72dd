// kv_bench_maint: our side of the maintenance measures — the work of KVMaint on a data
// folder, through the same routines (maint/maint_ops.h).
//
//   kv_bench_maint prepare-pack <folder> <out>   copies the four tables (and indexes) of
//                                                <folder> to <out> and deletes every tenth
//                                                record of each: the folder both sides of
//                                                `pack` start from
//   kv_bench_maint first-year <folder>           the school year of the earliest loan
//   kv_bench_maint pack <folder> --work DIR      copies <folder> (a prepared one) to DIR,
//                                                then packs the four tables in the rebuild's
//                                                order, each with its index written anew;
//                                                rows = live records after
//   kv_bench_maint backup <folder> --work DIR    the backup of <folder> into DIR, every file
//                                                read back and checked; rows = files copied
//   kv_bench_maint purge_loans <folder> --year Y --work DIR
//                                                copies 貸出返却 to DIR, then deletes its
//                                                returned loans of school year Y and before
//                                                in one batch; rows = loans deleted
// Only the work after the copies is timed.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench_util.h"
#include "maint/maint_ops.h"
#include "platform/dbase/table.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using kv::dbase::OpenMode;
using kv::dbase::Table;
using namespace kv::bench;

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

const char* kTables[] = {kv::tables::kRiyosha, kv::tables::kKashidashi, kv::tables::kYoyaku,
                         kv::tables::kZosho};

// Copies table `name` with its index, when it has one, on the disk before a measure starts.
void CopyTable(const fs::path& from, const fs::path& to, const std::string& name) {
  fs::create_directories(to);
  for (const char* ext : {".dbf", ".MDX"}) {
    const fs::path f = from / (name + ext);
    if (!fs::exists(f)) continue;
    fs::copy_file(f, to / (name + ext), fs::copy_options::overwrite_existing);
    SyncFile((to / (name + ext)).string());
  }
}

void PreparePack(const fs::path& folder, const fs::path& out) {
  fs::remove_all(out);
  for (const char* name : kTables) {
    CopyTable(folder, out, name);
    std::unique_ptr<Table> t;
    Check(Table::Open(out / (std::string(name) + ".dbf"), {OpenMode::kExclusive}, &t), name);
    for (uint32_t r = 10; r <= t->RecordCount(); r += 10) Check(t->Delete(r), name);
  }
}

void FirstYear(const fs::path& folder) {
  kv::maint::YearRange range;
  Check(kv::maint::LoanYearRange(folder, kv::Date::Today(), &range), "year range");
  if (!range.has_loans) Die("no loans");
  std::printf("%d\n", range.min);
}

void Pack(const fs::path& folder, const Work& w) {
  if (w.work_dir.empty()) Die("pack needs --work DIR");
  const fs::path work = fs::path(w.work_dir) / "pack";
  fs::remove_all(work);
  for (const char* name : kTables) CopyTable(folder, work, name);
  double t0 = Start();
  for (const kv::maint::PackStep& step : kv::maint::RebuildOrder()) {
    Check(kv::maint::PackTableFile(work, step.table), step.table);
  }
  double ms = NowMs() - t0;
  int64_t live = 0;
  for (const char* name : kTables) {
    std::unique_ptr<Table> t;
    Check(Table::Open(work / (std::string(name) + ".dbf"), {OpenMode::kReadOnly}, &t), name);
    live += t->RecordCount();
  }
  Report(ms, live);
}

void Backup(const fs::path& folder, const Work& w) {
  if (w.work_dir.empty()) Die("backup needs --work DIR");
  const fs::path work = fs::path(w.work_dir) / "backup";
  fs::remove_all(work);
  int64_t files = 0;
  double t0 = Start();
  Check(kv::maint::Backup(folder, work, "20241115170509", [&files](const std::string&) { ++files; }),
        "backup");
  Report(NowMs() - t0, files);
}

void PurgeLoans(const fs::path& folder, const Work& w) {
  if (w.work_dir.empty()) Die("purge_loans needs --work DIR");
  const fs::path work = fs::path(w.work_dir) / "purge";
  fs::remove_all(work);
  CopyTable(folder, work, kv::tables::kKashidashi);
  int deleted = 0;
  double t0 = Start();
  Check(kv::maint::PurgeReturnedLoans(work, w.year, &deleted), "purge");
  Report(NowMs() - t0, deleted);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "prepare-pack") {
    PreparePack(argv[2], argv[3]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "first-year") {
    FirstYear(argv[2]);
    return 0;
  }
  Work w;
  std::string target = ParseWork(argc, argv, &w);
  if (w.measure == "pack")
    Pack(target, w);
  else if (w.measure == "backup")
    Backup(target, w);
  else if (w.measure == "purge_loans")
    PurgeLoans(target, w);
  else
    Die("unknown measure " + w.measure);
  return 0;
}
