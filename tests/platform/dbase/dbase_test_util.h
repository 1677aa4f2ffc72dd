// Small helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbase/journal.h"
#include "platform/dbase/mdx_index.h"
#include "platform/dbase/swap.h"
#include "platform/dbase/table.h"
#include "status_assert.h"

namespace kv::dbase::testutil {

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command, returning its standard output; *status gets the exit code.
inline std::string Run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline FieldDef F(const char* name, char type, int length, int decimals = 0) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  return f;
}

// A field with a tag of the production index when `indexed` (a unique tag when `unique`).
inline FieldDef Field(const char* name, char type, int length, bool indexed = false,
                      bool unique = false) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.indexed = indexed;
  f.unique = unique;
  return f;
}

// Makes this process end (status 7) when ReplaceFiles reaches its step `step`.
inline int die_at_swap_step = -1;
inline void DieAtSwapStep(int step) {
  die_at_swap_step = step;
  SetSwapStepHookForTest([](int reached) {
    if (reached == die_at_swap_step) ::_exit(7);
  });
}

// Runs `work` in a child that dies at ReplaceFiles' step `step` (never, if it does not get
// there); returns whether it died there.
inline bool DieDuring(int step, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieAtSwapStep(step);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// Copies `table` and its production index into the folder `base` (made), for PutBack.
inline void KeepAside(const std::filesystem::path& table, const std::filesystem::path& base) {
  std::filesystem::create_directory(base);
  std::filesystem::copy(table, base);
  std::filesystem::copy(ProductionIndex::PathFor(table), base);
}

// Puts `table` and its production index back as KeepAside kept them in `base`, with no
// journal left of an earlier try.
inline void PutBack(const std::filesystem::path& table, const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  fs::remove_all(Journal::FolderFor(table));
  fs::copy(base / table.filename(), table, fs::copy_options::overwrite_existing);
  fs::copy(base / ProductionIndex::PathFor(table).filename(), ProductionIndex::PathFor(table),
           fs::copy_options::overwrite_existing);
}

// One field of every type the engine writes.
inline std::vector<FieldDef> SampleFields() {
  return {F("名前", 'C', 20), F("番号", 'N', 9), F("価格", 'N', 10, 2),
          F("率", 'F', 8, 3), F("日付", 'D', 8), F("可否", 'L', 1)};
}

// Files of `dir` other than the ones named (temporary files left behind show up here).
inline std::vector<std::string> OtherFiles(const std::filesystem::path& dir,
                                           const std::vector<std::string>& known) {
  std::vector<std::string> other;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    bool is_known = false;
    for (const auto& k : known) is_known = is_known || n == k;
    if (!is_known) other.push_back(n);
  }
  return other;
}

// Opens a table as the programs do; a failure fails the test and gives null.
inline std::unique_ptr<Table> OpenTable(const std::filesystem::path& p,
                                        OpenMode mode = OpenMode::kShared) {
  std::unique_ptr<Table> t;
  OpenOptions o;
  o.mode = mode;
  Status s = Table::Open(p, o, &t);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return t;
}

}  // namespace kv::dbase::testutil
