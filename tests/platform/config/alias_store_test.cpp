/*
 * Tests AliasStore, which keeps named alias parameter lists in aliases.ini inside the folder named
 * by KIRAVEL_CONFIG_DIR, and DataFolder, which derives the data folder from a stored PATH line.
 * SetUp points that variable at a fresh temporary folder, so each test starts with no aliases.
 * Stores share state only through the file, which a second store checks.
 */
#include "platform/config/alias_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class AliasStoreTest : public ::testing::Test {
 protected:
  // Overwriting is enabled, and this runs before any store is built, so path() resolves inside
  // this test's folder.
  void SetUp() override { setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "config").c_str(), 1); }
  test::TempDir tmp_;
};

TEST_F(AliasStoreTest, AddedAliasIsSeenByEveryStoreWithPathFirst) {
  AliasStore store;
  EXPECT_EQ(store.path(), tmp_ / "config" / "aliases.ini");
  EXPECT_FALSE(store.Exists("Tosho"));
  // Add appends "DEFAULT DRIVER=DBASE" after the given lines, as the expected list shows.
  ASSERT_TRUE(store.Add("Tosho", {"PATH=/srv/図書 データ"}).ok());
  AliasStore other;  // another program
  EXPECT_TRUE(other.Exists("Tosho"));
  EXPECT_TRUE(other.Exists("TOSHO"));  // alias names ignore ASCII case
  Lines lines;
  ASSERT_TRUE(other.Params("tosho", &lines).ok());
  EXPECT_EQ(lines, (Lines{"PATH=/srv/図書 データ", "DEFAULT DRIVER=DBASE"}));
  fs::path folder;
  ASSERT_TRUE(DataFolder(&folder).ok());
  EXPECT_EQ(folder, fs::path("/srv/図書 データ"));
}

TEST_F(AliasStoreTest, ModifyReplacesGivenParamsAndKeepsTheRest) {
  AliasStore store;
  ASSERT_TRUE(store.Add("Tosho", {"PATH=/old"}).ok());
  ASSERT_TRUE(store.Add("Other", {"PATH=/x"}).ok());
  // Only the PATH line changes; the driver line and the other alias stay as they were.
  ASSERT_TRUE(store.Modify("Tosho", {"PATH=/new"}).ok());
  Lines lines;
  ASSERT_TRUE(store.Params("Tosho", &lines).ok());
  EXPECT_EQ(lines, (Lines{"PATH=/new", "DEFAULT DRIVER=DBASE"}));
  ASSERT_TRUE(store.Params("Other", &lines).ok());
  EXPECT_EQ(lines, (Lines{"PATH=/x", "DEFAULT DRIVER=DBASE"}));
  fs::path folder;
  ASSERT_TRUE(DataFolder(&folder).ok());
  EXPECT_EQ(folder, fs::path("/new"));
}

TEST_F(AliasStoreTest, Errors) {
  AliasStore store;
  Lines lines;
  fs::path folder = "/left";
  // The folder is preset so the test can show that DataFolder clears it on NotFound.
  Status s = DataFolder(&folder);
  EXPECT_TRUE(s.IsNotFound());
  EXPECT_FALSE(s.message().empty());
  EXPECT_TRUE(folder.empty());
  EXPECT_TRUE(store.Params("Tosho", &lines).IsNotFound());
  EXPECT_TRUE(store.Modify("Tosho", {"PATH=/x"}).IsNotFound());
  EXPECT_TRUE(store.Add("Tosho", {"no equals sign"}).IsInvalidArgument());
  // An embedded newline would start a new section line in the file, so Add refuses it.
  EXPECT_TRUE(store.Add("Tosho", {"PATH=/a\n[Evil]"}).IsInvalidArgument());
  EXPECT_FALSE(store.Exists("Tosho"));  // the refused adds left nothing
  ASSERT_TRUE(store.Add("Tosho", {"PATH=/a"}).ok());
  // Duplicate names are found regardless of case.
  EXPECT_TRUE(store.Add("tosho", {"PATH=/b"}).IsInvalidArgument());  // exists already
  ASSERT_TRUE(store.Params("Tosho", &lines).ok());
  EXPECT_EQ(lines.front(), "PATH=/a");
}

TEST_F(AliasStoreTest, DataFolderNeedsAPathAsFirstLine) {
  struct Case {
    Lines params;
    const char* expected;  // nullptr: NotFound
  } cases[] = {
      {{"PATH=/data"}, "/data"},
      {{"path=/data/"}, "/data/"},
      {{"PATH="}, nullptr},
      {{"DEFAULT DRIVER=DBASE", "PATH=/data"}, nullptr},
  };
  for (const Case& c : cases) {
    // Removing the file gives each case an empty store; otherwise the second Add of "Tosho" would
    // fail because the alias exists.
    fs::remove(tmp_ / "config" / "aliases.ini");
    ASSERT_TRUE(AliasStore().Add("Tosho", c.params).ok());
    fs::path folder;
    Status s = DataFolder(&folder);
    if (c.expected) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(folder, fs::path(c.expected));
    } else {
      // An empty value, or a PATH line that is not first, gives NotFound; the key itself matches
      // in any case.
      EXPECT_TRUE(s.IsNotFound()) << c.params.front();
    }
  }
}

}  // namespace
}  // namespace kv::config
