// Helpers shared by the benchmark programs (header-only: every .cpp of this folder is a
// program of its own).
//
// Each program does one measure per process run, so that the peak memory the system
// reports for the process (ru_maxrss) belongs to that measure alone. It prints one line:
//   ms=<wall time of the measured work> cpu_ms=<its CPU time> rows=<result size, to check
//   the peers did the same work> peak_kb=<peak resident memory of the whole process>
// and exits 0, or prints a message on stderr and exits 1.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kv::bench {

inline double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// CPU time of the process (user and system), which a busy machine does not inflate as it
// does the wall time.
inline double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double& CpuStart() {
  static double start = 0;
  return start;
}

// Starts the clocks of the measured work; returns the wall clock.
inline double Start() {
  CpuStart() = CpuMs();
  return NowMs();
}

inline long PeakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Puts a copied file on the disk before a measure starts, so that a measure that syncs
// its changes pays for them alone, not for the copy.
inline void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

inline void Report(double ms, int64_t rows) {
  std::printf("ms=%.3f cpu_ms=%.3f rows=%lld peak_kb=%ld\n", ms, CpuMs() - CpuStart(),
              static_cast<long long>(rows), PeakKb());
}

[[noreturn]] inline void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The keys every peer looks up: the same list in every program and in scripts/bench
// (which gets it from `kv_bench keys ...`). No key twice, so that a peer that takes them
// in one statement (IN (...)) does the same work as one that looks them up one by one
// (unless `repeat` allows it: the appends).
inline std::vector<int64_t> Keys(int count, int64_t first, int64_t last, uint64_t salt,
                                 bool repeat = false) {
  std::vector<int64_t> keys;
  std::unordered_set<int64_t> seen;
  if (!repeat && count > last - first + 1) count = static_cast<int>(last - first + 1);
  uint64_t s = 0x2545F4914F6CDD1Dull ^ salt;
  while (static_cast<int>(keys.size()) < count) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    int64_t k = first + static_cast<int64_t>(z % static_cast<uint64_t>(last - first + 1));
    if (repeat || seen.insert(k).second) keys.push_back(k);
  }
  return keys;
}

// The work every peer does, with its parameters. Numbers and dates are those of the
// generated bench folder (scripts/bench passes them).
struct Work {
  std::string measure;
  std::string word = "ひみつ";  // like_search: one title word
  int count = 1000;             // lookup, open_loans: keys; append: records
  int64_t books = 100000;       // lookup keys are 1..books
  int64_t readers = 3000;       // open_loans keys are 800001..800000+readers
  int year = 2023;              // class_year: the school year
  std::string work_dir;         // append: where the copy to append to goes
};

// Parses "<measure> <target> [--word W] [--count N] [--books N] [--readers N] [--year Y]
// [--work DIR]"; the target (folder or database file) is returned.
inline std::string ParseWork(int argc, char** argv, Work* w) {
  if (argc < 3) Die("usage: <measure> <target> [--word W] [--count N] [--books N] ...");
  w->measure = argv[1];
  std::string target = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string_view k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--word")
      w->word = v;
    else if (k == "--count")
      w->count = std::atoi(v);
    else if (k == "--books")
      w->books = std::atoll(v);
    else if (k == "--readers")
      w->readers = std::atoll(v);
    else if (k == "--year")
      w->year = std::atoi(v);
    else if (k == "--work")
      w->work_dir = v;
    else
      Die("unknown option " + std::string(k));
  }
  return target;
}

inline std::vector<int64_t> BookKeys(const Work& w) { return Keys(w.count, 1, w.books, 1); }
inline std::vector<int64_t> ReaderKeys(const Work& w) {
  return Keys(w.count, 800001, 800000 + w.readers, 2);
}

// The school year [start, next) as ISO dates.
inline std::string YearStart(int year) { return std::to_string(year) + "-04-01"; }
inline std::string YearEnd(int year) { return std::to_string(year + 1) + "-04-01"; }

}  // namespace kv::bench
