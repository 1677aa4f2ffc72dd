// kv_bench_run: runs one command as the benchmarks see it from outside — wall time of the
// whole process (start-up included), its peak resident memory, and a time limit.
//
//   kv_bench_run [--timeout SECONDS] [--out FILE] [--err FILE] -- command args...
//
// Prints "wall_ms=<ms> cpu_ms=<user + system> peak_kb=<kB>
// status=ok|timeout|exit:<code>|signal:<n>". The
// command's output goes to FILE (default /dev/null). On timeout the command's process
// group, which kv_bench_run made for it, is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"

int main(int argc, char** argv) {
  double timeout_s = 600;
  std::string out = "/dev/null", err = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) kv::bench::Die("kv_bench_run: " + std::string(a) + " needs a value");
    if (a == "--timeout")
      timeout_s = std::atof(argv[++i]);
    else if (a == "--out")
      out = argv[++i];
    else if (a == "--err")
      err = argv[++i];
    else
      kv::bench::Die("kv_bench_run: unknown option " + std::string(a));
  }
  if (i >= argc) kv::bench::Die("usage: kv_bench_run [--timeout S] [--out F] [--err F] -- cmd ...");

  double start = kv::bench::NowMs();
  pid_t pid = fork();
  if (pid < 0) kv::bench::Die("kv_bench_run: fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) _exit(126);
    dup2(fo, 1);
    dup2(fe, 2);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that a kill never misses the group

  int status = 0;
  rusage ru{};
  bool timed_out = false;
  for (;;) {
    pid_t r = wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    if (!timed_out && kv::bench::NowMs() - start > timeout_s * 1000) {
      timed_out = true;
      kill(-pid, SIGKILL);
    }
    timespec ts{0, 200000};  // 0.2 ms
    nanosleep(&ts, nullptr);
  }
  double wall = kv::bench::NowMs() - start;

  std::string st = "ok";
  if (timed_out)
    st = "timeout";
  else if (WIFSIGNALED(status))
    st = "signal:" + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    st = "exit:" + std::to_string(WEXITSTATUS(status));
  double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
               (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  std::printf("wall_ms=%.3f cpu_ms=%.3f peak_kb=%ld status=%s\n", wall, cpu, ru.ru_maxrss,
              st.c_str());
  return 0;
}
