// Held writes against a plain model of the file: whatever mix of writes (inside, across,
// touching and past the end of earlier ones), reads through WriteBehind give the model's
// bytes, the file is untouched until Flush, and after Flush it holds the model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "dbase_test_util.h"
#include "platform/dbase/file.h"
#include "temp_dir.h"

namespace kv::dbase::io {
namespace {

using testutil::ReadBytes;
using testutil::WriteBytes;

TEST(WriteBehindTest, ReadsAndFlushAgreeWithAModel) {
  kv::test::TempDir dir;
  const auto path = dir / "f.bin";
  for (uint64_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE(seed);
    const bool through = seed % 2 == 0;  // bytes past the old end written at once
    std::mt19937_64 rng(seed);
    std::string model(static_cast<size_t>(rng() % 3000), '\0');
    for (char& c : model) c = static_cast<char>('a' + rng() % 26);
    WriteBytes(path, model);
    const std::string before = model;
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
      WriteBehind wb(fd, path);
      KV_ASSERT_OK(wb.Start(through));
      for (int op = 0; op < 60; ++op) {
        const uint64_t off = rng() % (model.size() + 200);
        const size_t n = 1 + rng() % (rng() % 4 == 0 ? 600 : 40);
        if (rng() % 3 != 0) {
          std::string data(n, static_cast<char>('A' + op % 26));
          KV_ASSERT_OK(wb.Write(off, data));
          if (model.size() < off + n) model.resize(off + n, '\0');
          model.replace(off, n, data);
        } else {
          std::string got(n, '?');
          size_t g = 0;
          KV_ASSERT_OK(wb.Read(off, got.data(), n, &g));
          const std::string want = off < model.size() ? model.substr(off, n) : std::string();
          ASSERT_EQ(got.substr(0, g), want);
        }
        ASSERT_EQ(wb.size(), model.size());
      }
      // Nothing reached the file but, written through, bytes past its old end.
      ASSERT_EQ(ReadBytes(path).substr(0, before.size()), before);
      if (!through) {
        ASSERT_EQ(ReadBytes(path).size(), before.size());
      }
      KV_ASSERT_OK(wb.Flush());
      EXPECT_EQ(ReadBytes(path), model);
      EXPECT_EQ(wb.held_bytes(), 0u);
      wb.Drop();
    }
    ::close(fd);
  }
}

// Flush joins extents a few bytes apart into spans with the file's bytes between them: the
// flags of a run of deleted records over more than one span, runs far apart, and a run that
// reaches past the file's end (zeros between, as a read gives them).
TEST(WriteBehindTest, FlushOfScatteredSmallWritesKeepsTheBytesBetween) {
  kv::test::TempDir dir;
  const auto path = dir / "f.bin";
  struct Case {
    const char* name;
    uint64_t first, step, count;
  };
  const Case cases[] = {
      {"flags of a run of records", 3, 65, 40000},
      {"far apart", 10, 9000, 300},
      {"across the end", 2'500'000, 700, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    std::string model(3'000'000, '\0');
    for (char& ch : model) ch = static_cast<char>('a' + rng() % 26);
    WriteBytes(path, model);
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
      WriteBehind wb(fd, path);
      KV_ASSERT_OK(wb.Start());
      for (uint64_t i = 0; i < c.count; ++i) {
        const uint64_t off = c.first + i * c.step;
        KV_ASSERT_OK(wb.Write(off, "*"));
        if (model.size() < off + 1) model.resize(off + 1, '\0');
        model[off] = '*';
      }
      KV_ASSERT_OK(wb.Flush());
      EXPECT_TRUE(ReadBytes(path) == model);
      wb.Drop();
    }
    ::close(fd);
  }
}

TEST(WriteBehindTest, DropLeavesTheFileAsItWas) {
  kv::test::TempDir dir;
  const auto path = dir / "f.bin";
  WriteBytes(path, "0123456789");
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  WriteBehind wb(fd, path);
  KV_ASSERT_OK(wb.Start());
  KV_ASSERT_OK(wb.Write(8, "abcdef"));
  EXPECT_TRUE(wb.Holds(9, 1));
  EXPECT_FALSE(wb.Holds(0, 8));
  wb.Drop();
  EXPECT_FALSE(wb.on());
  EXPECT_EQ(ReadBytes(path), "0123456789");
  ::close(fd);
}

}  // namespace
}  // namespace kv::dbase::io
