// Temporary files of settings writes killed half-way are removed by the next write; those of
// live writers are left alone.
#include "platform/config/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "status_assert.h"
#include "temp_dir.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p, std::chrono::seconds age, const char* text = "[途中]\n") {
  std::ofstream(p) << text;
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// What a killed writer left goes, however recent, at the next write of the file or when a
// work that writes it asks first (a renewal killed as it wrote the year, run again at once).
TEST(AtomicFile, TemporaryFilesOfDeadWritersGo) {
  struct Case {
    const char* name;
    int age_seconds;
    const char* text;
    bool live;  // its writer holds its lock
    bool goes;
  };
  const Case cases[] = {
      {".Kiravel.ini.tmp.4242.0", 120, "[途中]\n", false, true},
      {".Kiravel.ini.tmp.4243.0", 0, "[途中]\n", false, true},   // killed a moment ago
      {".Kiravel.ini.tmp.4246.0", 0, "", false, true},            // killed as it made it
      {".Kiravel.ini.tmp.4247.0", 120, "", false, true},
      {".Kiravel.ini.tmp.4244.0", 120, "[途中]\n", true, false},  // a writer at work
      {".other.ini.tmp.4245.0", 120, "[途中]\n", false, false},   // another file's
  };
  for (bool by_write : {true, false}) {
    SCOPED_TRACE(by_write ? "the next write" : "asked first");
    kv::test::TempDir dir;
    const fs::path ini = dir / "Kiravel.ini";
    std::vector<int> held;
    for (const Case& c : cases) {
      Touch(dir / c.name, std::chrono::seconds(c.age_seconds), c.text);
      if (!c.live) continue;
      int fd = ::open((dir / c.name).c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
      held.push_back(fd);
    }
    if (by_write) {
      KV_ASSERT_OK(WriteFileAtomically(ini, "[Setup]\r\nA=1\r\n"));
    } else {
      RemoveDeadTemps(ini);
    }
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.goes) << c.name;
    for (int fd : held) ::close(fd);
  }
}

}  // namespace
}  // namespace kv::config
