// Temporary files of settings writes killed half-way are removed by the next write; those of
// live writers, and young ones, are left alone.
#include "platform/config/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "status_assert.h"
#include "temp_dir.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p, std::chrono::seconds age) {
  std::ofstream(p) << "[途中]\n";
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(AtomicFile, StaleTemporaryFilesOfDeadWritersGo) {
  kv::test::TempDir dir;
  const fs::path ini = dir / "Kiravel.ini";
  const fs::path dead = dir / ".Kiravel.ini.tmp.4242.0";
  const fs::path young = dir / ".Kiravel.ini.tmp.4243.0";
  const fs::path live = dir / ".Kiravel.ini.tmp.4244.0";
  const fs::path other = dir / ".other.ini.tmp.4245.0";
  Touch(dead, std::chrono::seconds(120));
  Touch(young, std::chrono::seconds(0));
  Touch(live, std::chrono::seconds(120));
  Touch(other, std::chrono::seconds(120));
  // A writer still at work holds the lock on its temporary file.
  int fd = ::open(live.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

  KV_ASSERT_OK(WriteFileAtomically(ini, "[Setup]\r\nA=1\r\n"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));  // another file's
  ::close(fd);
}

}  // namespace
}  // namespace kv::config
