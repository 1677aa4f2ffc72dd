// kv_bench_import: our side of the import_csv measure — a CSV file of books appended to a
// catalogue table file with its production index, as the CSV dialog does it: the file
// read and checked line by line (split, converted, registration numbers kept unique), then
// written as one batch. The peer is the sqlite3 shell's own ".import --csv" into a table of
// the same columns with a unique index on 登録番号 (scripts/bench).
//
//   kv_bench_import make <csv> --count N   writes N lines of books (CP932), no header
//   kv_bench_import ours <csv> --work DIR  creates DIR/図書.dbf with its index (not timed)
//                                          and imports the file (timed)
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"
#include "shared/imports/csv.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::bench;

void Check(const kv::Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

// The columns of the file, and the 図書 field each goes into.
//   登録番号, 書名, 著者名, 出版者, 出版年, 価格（円）, 分類記号, 登録日
constexpr int kPairs[][2] = {{0, 1}, {1, 4}, {2, 2}, {3, 10}, {4, 11}, {5, 13}, {6, 16}, {7, 0}};

void Make(const fs::path& csv, int count) {
  const char* titles[] = {"図書館のひみつ", "ソフトウェア表現論", "ポケット図鑑", "日本の歴史",
                          "宇宙の「なぜ」", "料理の基本"};
  const char* authors[] = {"山田太郎", "鈴木花子", "佐藤一郎", "能登ソ表"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[512];
    std::snprintf(line, sizeof line, "%d,\"%s %d\",%s,\"出版社,%d\",%d,%d,%d.%d,%d.%02d.%02d\r\n",
                  i + 1, titles[i % 6], i, authors[i % 4], i % 50, 1990 + i % 30,
                  500 + (i % 40) * 50, 100 + i % 900, i % 10, 2000 + i % 24, 1 + i % 12,
                  1 + i % 28);
    text += line;
  }
  std::string bytes;
  if (!kv::text::EncodeCp932(text, &bytes)) Die("encode");
  std::ofstream(csv, std::ios::binary) << bytes;
}

void Ours(const fs::path& csv, const fs::path& work) {
  fs::create_directories(work);
  const fs::path path = work / "図書.dbf";
  const auto layout = kv::tables::ZoshoFields();
  kv::dbase::CreateOptions create;
  create.overwrite = true;
  Check(kv::dbase::Table::Create(path, layout, create), "create");
  std::unique_ptr<kv::dbase::Table> t;
  {
    kv::dbase::OpenOptions ex;
    ex.mode = kv::dbase::OpenMode::kExclusive;
    Check(kv::dbase::Table::Open(path, ex, &t), "open");
    Check(t->RebuildIndex(&layout), "index");
    t.reset();
  }
  Check(kv::dbase::Table::Open(path, {}, &t), "open");

  // KV_PHASES=1: each phase's time, page faults and system time on stderr.
  const bool phases = std::getenv("KV_PHASES") != nullptr;
  auto usage = [] {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u;
  };
  auto sys_ms = [](const struct rusage& u) {
    return u.ru_stime.tv_sec * 1000.0 + u.ru_stime.tv_usec / 1000.0;
  };
  struct rusage u0 {}, u2 {};
  double t0 = Start();
  if (phases) u0 = usage();
  kv::imports::CsvOptions options;
  options.pairing.assign(t->fields().size(), -1);
  for (const auto& p : kPairs) options.pairing[p[1]] = p[0];
  kv::imports::ImportPlan plan;
  // The file is read as the plan goes: reading and checking are one phase.
  Check(kv::imports::PlanCsvFile(t.get(), csv, options, &plan), "plan");
  if (!plan.summary.problems.empty()) Die(kv::imports::ProblemList(plan.summary.problems));
  const double t2 = NowMs();
  if (phases) u2 = usage();
  Check(kv::imports::WritePlan(t.get(), &plan), "write");
  if (phases) {
    const struct rusage u3 = usage();
    std::fprintf(stderr, "read+plan %.1f write %.1f faults %ld %ld sys %.1f %.1f\n", t2 - t0,
                 NowMs() - t2, u2.ru_minflt - u0.ru_minflt, u3.ru_minflt - u2.ru_minflt,
                 sys_ms(u2) - sys_ms(u0), sys_ms(u3) - sys_ms(u2));
  }
  Report(NowMs() - t0, plan.summary.imported);
}

}  // namespace

int main(int argc, char** argv) {
  Work w;
  const std::string target = ParseWork(argc, argv, &w);
  if (w.measure == "make") {
    Make(target, w.count);
  } else if (w.measure == "ours") {
    if (w.work_dir.empty()) Die("ours needs --work DIR");
    Ours(target, w.work_dir);
  } else {
    Die("unknown measure " + w.measure);
  }
  return 0;
}
