// kv_bench_stat_windows: the statistics windows as the librarian meets them — from a press
// of the menu button to the window drawn with its counts — on a data folder.
//
//   kv_bench_stat_windows <folder> [--runs N]
//
// Prints one line per window (the median of the runs, the first run included):
//   stat_window_<name> ours_ms=<median> first_ms=<first run>
// for zosho (蔵書数), bunya (分野別), class (クラス別), graph (グラフ作成 on the class
// window), kojin (個人別) and title (書名別).
//
// The program runs offscreen unless QT_QPA_PLATFORM says otherwise, and makes the alias
// Tosho in a configuration folder of its own (never the user's).
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "desk/Class.h"
#include "desk/Graph.h"
#include "desk/Kojin.h"
#include "desk/TotalBooks.h"
#include "desk/TotalBunya.h"
#include "desk/ZoshoBunrui.h"
#include "platform/config/alias_store.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::bench;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: kv_bench_stat_windows <folder> [--runs N]");
  const fs::path folder = fs::absolute(argv[1]);
  int runs = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      Die(std::string("unknown option ") + argv[i]);
    }
  }
  if (!fs::exists(folder / "貸出返却.dbf")) Die("no 貸出返却.dbf in " + folder.string());

  char config_template[] = "/tmp/kv_bench_stat.XXXXXX";
  if (mkdtemp(config_template) == nullptr) Die("no temporary folder");
  const fs::path config = config_template;
  setenv("KIRAVEL_CONFIG_DIR", config.c_str(), 1);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!kv::config::AliasStore().Add(kv::config::kToshoAlias, {"PATH=" + folder.string()}).ok()) {
    Die("alias");
  }
  QApplication app(argc, argv);
  // The bench folder's "today": its last loans lie in school year 2024.
  const kv::Date today{2024, 11, 15};

  // Makes the window as its button does, shows it and lets it draw.
  auto time = [&](const char* name, const std::function<void(std::unique_ptr<QWidget>*)>& open) {
    std::vector<double> ms;
    double first = 0;
    for (int r = 0; r < runs; ++r) {
      const double t0 = NowMs();
      std::unique_ptr<QWidget> w;
      open(&w);
      w->show();
      QApplication::processEvents();
      ms.push_back(NowMs() - t0);
      if (r == 0) first = ms.back();
    }
    std::printf("stat_window_%s ours_ms=%.1f first_ms=%.1f\n", name, Median(ms), first);
  };
  time("zosho", [&](auto* w) { *w = std::make_unique<kv::desk::TZoshoBunruiForm>(folder, today); });
  time("bunya", [&](auto* w) { *w = std::make_unique<kv::desk::TTotalBunyaForm>(folder, today); });
  time("class", [&](auto* w) { *w = std::make_unique<kv::desk::TClassForm>(folder, today); });
  kv::desk::TClassForm classes(folder, today);
  time("graph", [&](auto* w) { *w = std::make_unique<kv::desk::TGraphForm>(classes); });
  time("kojin", [&](auto* w) { *w = std::make_unique<kv::desk::TKOJINForm>(folder); });
  time("title", [&](auto* w) { *w = std::make_unique<kv::desk::TTotalBooksForm>(folder); });
  fs::remove_all(config);
  return 0;
}
