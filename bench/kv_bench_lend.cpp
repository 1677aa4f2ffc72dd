// kv_bench_lend: one lend at the counter, as the circulation desk does it, on a generated
// data folder (kv-demodata <folder> --books 100000 --readers 3000 --loans 300000).
//
//   kv_bench_lend <folder> [--count N] [--work DIR]
//
// One lend is: the reader look-up (name, class, open loans, overdue ones with their titles),
// the look-up of the book's open loan, and the lend itself (due date from the settings, the
// table lock, the check again under it, the append). The loans and reservations tables are
// copied to a work folder first (the catalogue and the readers are linked, not copied), so
// the generated folder stays as it was. The first lend, which builds the key index of
// 登録番号 and the open-loan list, is not counted. Books that happen to be out are skipped.
//
// Prints `lend ours_ms=<median of N lends>`; details on stderr.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "shared/core/circulation.h"
#include "shared/core/data_module.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::bench;

void Check(const kv::Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

// The data folder to lend in: loans and reservations copied, the rest linked.
fs::path MakeWorkFolder(const fs::path& from, const fs::path& work) {
  const fs::path to = work / "lend-data";
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const char* name : {"貸出返却.dbf", "貸出返却.MDX", "貸出予約.dbf", "Kiravel.ini"}) {
    if (!fs::exists(from / name)) continue;
    fs::copy_file(from / name, to / name, ec);
    if (ec) Die("copy " + std::string(name) + ": " + ec.message());
  }
  for (const char* name : {"図書.dbf", "図書.MDX", "利用者.dbf", "利用者.MDX"}) {
    if (!fs::exists(from / name)) continue;
    fs::create_symlink(fs::absolute(from / name), to / name, ec);
    if (ec) Die("link " + std::string(name) + ": " + ec.message());
  }
  return to;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: kv_bench_lend <folder> [--count N] [--work DIR]");
  const fs::path folder = argv[1];
  int count = 300;
  fs::path work = fs::temp_directory_path() / ("kv_bench_lend." + std::to_string(getpid()));
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--count") {
      count = std::atoi(argv[i + 1]);
    } else if (k == "--work") {
      work = argv[i + 1];
    } else {
      Die("unknown option " + k);
    }
  }
  if (!fs::exists(folder / "貸出返却.dbf")) Die("no 貸出返却.dbf in " + folder.string());

  const fs::path data = MakeWorkFolder(folder, work);
  // The class names come through the alias, as in the desk program.
  setenv("KIRAVEL_CONFIG_DIR", (work / "config").c_str(), 1);
  Check(kv::config::AliasStore().Add("Tosho", {"PATH=" + data.string()}), "alias");

  {
    kv::core::TDataModule1 dm;
    Check(dm.Create(data), "open");
    kv::config::IniFile ini(data / "Kiravel.ini");
    kv::core::Circulation desk(dm, ini, [] { return kv::Date::Today(); });

    Work w;
    w.count = count + 1;
    const std::vector<int64_t> books = BookKeys(w);
    const std::vector<int64_t> readers = ReaderKeys(w);
    std::vector<double> times;
    std::vector<std::pair<int64_t, int64_t>> lent;  // (reader, book), for the renewals
    double first_ms = 0;
    int skipped = 0;
    int64_t open_loans_seen = 0;
    bool warmed_up = false;
    for (size_t i = 0; i < books.size(); ++i) {
      const double t0 = NowMs();
      kv::core::ReaderState reader;
      Check(desk.LookUpReader(readers[i], &reader), "reader");
      std::optional<kv::core::OpenLoan> out;
      Check(desk.FindOpenLoan(books[i], &out), "book");
      if (out) {
        ++skipped;
        continue;
      }
      kv::core::LendResult r;
      Check(desk.Lend(readers[i], books[i], out, &r), "lend");
      const double t1 = NowMs();
      if (r.changed) Die("the loan changed under a single desk");
      open_loans_seen += reader.open_loans;
      if (warmed_up) {
        times.push_back(t1 - t0);
      } else {
        first_ms = t1 - t0;
      }
      warmed_up = true;
      lent.emplace_back(readers[i], books[i]);
    }
    if (times.empty()) Die("no lend measured");
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p90 = times[times.size() * 9 / 10];
    std::printf("lend ours_ms=%.3f\n", median);
    std::fflush(stdout);
    // The same books renewed by their reader: the old loan closed and a new one appended
    // under one lock.
    std::vector<double> renewals;
    for (size_t i = 0; i < lent.size() && i < 100; ++i) {
      const double t0 = NowMs();
      kv::core::ReaderState reader;
      Check(desk.LookUpReader(lent[i].first, &reader), "reader");
      std::optional<kv::core::OpenLoan> out;
      Check(desk.FindOpenLoan(lent[i].second, &out), "book");
      if (!out) Die("a lent book is not out");
      kv::core::LendResult r;
      Check(desk.Lend(lent[i].first, lent[i].second, out, &r), "renewal");
      renewals.push_back(NowMs() - t0);
    }
    std::sort(renewals.begin(), renewals.end());
    std::fprintf(stderr,
                 "lends=%zu skipped(out)=%d first_ms=%.3f p90_ms=%.3f max_ms=%.3f "
                 "open_loans_seen=%lld renewal_median_ms=%.3f\n",
                 times.size(), skipped, first_ms, p90, times.back(),
                 static_cast<long long>(open_loans_seen),
                 renewals.empty() ? 0.0 : renewals[renewals.size() / 2]);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
