// Writers killed at random moments (SIGKILL) while they append, change keys, delete, recall
// and run statements over many rows: the next opener finds every tag in step with its table,
// every acknowledged write there, every statement whole or absent, no 登録番号 twice. The
// writing and the checking are sql_kill_writer (kill_writer.cpp); KV_KILLS sets the number
// of kills (a few dozen by default, so that the test stays short).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Tool() { return (kv::test::BinDir() / "sql_kill_writer").string(); }

pid_t Spawn(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs the check on `logs`; its report goes into *out.
int RunCheck(const fs::path& folder, const std::vector<std::string>& logs, std::string* out) {
  std::string cmd = Tool() + " check '" + folder.string() + "'";
  for (const std::string& l : logs) cmd += " '" + l + "'";
  out->clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out->append(buf.data(), n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Kills() {
  const char* env = std::getenv("KV_KILLS");
  return env ? std::atoi(env) : 30;
}

TEST(KillTest, KilledWriterLeavesTablesInStep) {
  kv::test::TempDir dir;
  const fs::path folder = dir / "data";
  ASSERT_EQ(Wait(Spawn({Tool(), "init", folder.string()})), 0);
  std::mt19937_64 rng(20240413);
  std::vector<std::string> logs;
  const int kills = Kills();
  for (int i = 0; i < kills; ++i) {
    const std::string log = (dir / ("writer" + std::to_string(i) + ".log")).string();
    logs.push_back(log);
    pid_t pid = Spawn({Tool(), "run", folder.string(), log, std::to_string(rng()),
                       std::to_string(1000000LL * (i + 1))});
    // Past the start-up, then anywhere in the writes.
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 200000));
    ::kill(pid, SIGKILL);
    Wait(pid);
    std::string report;
    // The newest writer in full; the older ones at the end (their records stay untouched).
    ASSERT_EQ(RunCheck(folder, {"--partial", log}, &report), 0)
        << "after kill " << i << ":\n" << report;
  }
  std::string report;
  EXPECT_EQ(RunCheck(folder, logs, &report), 0) << report;
  std::printf("%s", report.c_str());
}

TEST(KillTest, TwoWritersKeepTheirWritesWhileAThirdIsKilled) {
  kv::test::TempDir dir;
  const fs::path folder = dir / "data";
  ASSERT_EQ(Wait(Spawn({Tool(), "init", folder.string()})), 0);
  std::mt19937_64 rng(7);
  std::vector<std::string> logs;
  std::vector<pid_t> steady;
  for (int w = 0; w < 2; ++w) {
    logs.push_back((dir / ("steady" + std::to_string(w) + ".log")).string());
    steady.push_back(Spawn({Tool(), "run", folder.string(), logs.back(), std::to_string(rng()),
                            std::to_string(1000000000LL * (w + 1)), "400"}));
  }
  const int kills = std::max(5, Kills() / 3);
  for (int i = 0; i < kills; ++i) {
    logs.push_back((dir / ("killed" + std::to_string(i) + ".log")).string());
    pid_t pid = Spawn({Tool(), "run", folder.string(), logs.back(), std::to_string(rng()),
                       std::to_string(1000000LL * (i + 1))});
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 80000));
    ::kill(pid, SIGKILL);
    Wait(pid);
  }
  for (pid_t pid : steady) {
    int status = Wait(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a steady writer failed";
  }
  std::string report;
  EXPECT_EQ(RunCheck(folder, logs, &report), 0) << report;
}

}  // namespace
