/*
 * Checks UserStore, a per-user INI store, and the functions that choose the configuration folder
 * from the environment. The fixture points KIRAVEL_CONFIG_DIR at a folder two levels inside a
 * fresh temporary directory. Every UserStore built in a test therefore resolves its file there,
 * and a test can see when the folder is first created. ScopedEnv sets or unsets one variable and
 * restores the earlier state when destroyed, so nested ScopedEnv objects unwind in reverse order.
 */
#include "platform/config/user_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary mode so the CRLF line endings reach the comparison unchanged.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one test and puts the old value back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // An empty old_ records that the variable was absent, so the destructor unsets it instead of
    // setting it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class UserStoreTest : public ::testing::Test {
 protected:
  fs::path ConfigFolder() const { return tmp_ / "nested" / "config"; }
  test::TempDir tmp_;
  // Declared after tmp_, so the temporary folder exists when ConfigFolder() is evaluated here, and
  // tmp_ is destroyed only after the variable is restored. setenv copies the value, so the
  // temporary path string may die at once.
  ScopedEnv env_{"KIRAVEL_CONFIG_DIR", ConfigFolder().c_str()};
};

TEST_F(UserStoreTest, LivesInTheConfigFolderCreatedByTheFirstWrite) {
  UserStore store;
  EXPECT_EQ(store.path(), ConfigFolder() / "user.ini");
  EXPECT_EQ(store.ReadInteger("登録番号", "Value", 1), 1);
  EXPECT_FALSE(fs::exists(ConfigFolder()));  // reading creates nothing
  ASSERT_TRUE(store.WriteInteger("登録番号", "Value", 1234).ok());
  // A second UserStore reads the value back from disk, which shows that the write reached the
  // file.
  EXPECT_EQ(UserStore().ReadInteger("登録番号", "Value", 1), 1234);
  EXPECT_EQ(ReadBytes(ConfigFolder() / "user.ini"), "[登録番号]\r\nValue=1234\r\n");
}

TEST_F(UserStoreTest, ReadingRules) {
  UserStore store;
  ASSERT_TRUE(store.WriteString("Input", "RerekiDir", "/home/司書/入力 ").ok());
  ASSERT_TRUE(store.WriteString("tsf", "RerekiDir", "").ok());
  ASSERT_TRUE(store.WriteString("q", "v", " \"quoted\" ").ok());
  ASSERT_TRUE(store.WriteString("ColumWidth", "0", "55").ok());
  ASSERT_TRUE(store.WriteString("ColumWidth", "1", "wide").ok());
  ASSERT_TRUE(store.WriteString("ColumWidth", "2", "$20").ok());
  struct Case {
    const char* section;
    const char* ident;
    const char* text;  // ReadString with default "def"
    int number;        // ReadInteger with default 40
  } cases[] = {
      {"Input", "RerekiDir", "/home/司書/入力 ", 40},  // kept exactly, trailing blank too
      {"input", "rerekidir", "/home/司書/入力 ", 40},  // names ignore ASCII case
      {"tsf", "RerekiDir", "", 40},                    // empty value is not the default
      {"q", "v", " \"quoted\" ", 40},                  // no quote removal
      {"ColumWidth", "0", "55", 55},
      {"ColumWidth", "1", "wide", 40},  // not a number: default
      {"ColumWidth", "2", "$20", 32},
      {"ColumWidth", "3", "def", 40},  // missing
      {"無い", "x", "def", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.ident);
    EXPECT_EQ(store.ReadString(c.section, c.ident, "def"), c.text);
    // "$20" is read as hexadecimal: 0x20 = 32.
    EXPECT_EQ(store.ReadInteger(c.section, c.ident, 40), c.number);
  }
}

TEST_F(UserStoreTest, DeleteKeyAndBadEntries) {
  UserStore store;
  ASSERT_TRUE(store.WriteInteger("登録番号", "Value", 5).ok());
  // The key is given as VALUE, so deletion matches names without regard to ASCII case.
  ASSERT_TRUE(store.DeleteKey("登録番号", "VALUE").ok());
  EXPECT_FALSE(store.ValueExists("登録番号", "Value"));
  EXPECT_EQ(store.ReadInteger("登録番号", "Value", 1), 1);
  EXPECT_TRUE(store.DeleteKey("登録番号", "Value").ok());  // already gone: fine
  // A line break in a value, ']' in a section name or '=' in a key would break the line structure
  // of the file, so each of these writes is refused.
  EXPECT_TRUE(store.WriteString("s", "k", "a\nb").IsInvalidArgument());
  EXPECT_TRUE(store.WriteString("s]", "k", "v").IsInvalidArgument());
  EXPECT_TRUE(store.WriteString("s", "k=", "v").IsInvalidArgument());
}

TEST_F(UserStoreTest, ConfigFolderComesFromTheEnvironment) {
  struct Case {
    const char* kiravel;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/a/kv", "/b/xdg", "/c/home", "/a/kv"},
      {"", "/b/xdg", "/c/home", "/b/xdg/Kiravel"},  // empty counts as unset
      {nullptr, "/b/xdg", "/c/home", "/b/xdg/Kiravel"},
      {nullptr, "rel/xdg", "/c/home", "/c/home/.config/Kiravel"},  // relative: ignored
      {nullptr, nullptr, "/c/home", "/c/home/.config/Kiravel"},
  };
  for (const Case& c : cases) {
    // This overrides the fixture's KIRAVEL_CONFIG_DIR for one case only; k puts it back when it is
    // destroyed at the end of the iteration.
    ScopedEnv k("KIRAVEL_CONFIG_DIR", c.kiravel);
    ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(ConfigDir(), fs::path(c.expected));
    EXPECT_EQ(HomeDir(), fs::path("/c/home"));
  }
}

TEST_F(UserStoreTest, WindowsFolderIsMadeInsideTheConfigFolder) {
  // Unlike reading, asking for this folder creates it on disk.
  fs::path dir = WindowsDir();
  EXPECT_EQ(dir, ConfigFolder() / "windows");
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace kv::config
