/*
 * Tests the settings read from Kiravel.ini in the data folder that the alias Tosho names, inside
 * the configuration folder given by KIRAVEL_CONFIG_DIR. The fixture points that variable into its
 * own temporary folder, registers the alias and writes the file in CP932. The routines fall back
 * to built-in defaults when the alias, file or key is missing, read the file again on every call,
 * and map class codes to keys of the 所属名 section.
 */
#include "shared/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/config/alias_store.h"
#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// A configuration folder with the alias Tosho on a data folder, both inside the test's own
// temporary folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overwrites any earlier value, so the alias store and every routine under test use this
    // folder rather than the user's configuration.
    setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "config").c_str(), 1);
    fs::create_directories(Data());
    ASSERT_TRUE(config::AliasStore().Add("Tosho", {"PATH=" + Data().string()}).ok());
  }
  fs::path Data() const { return tmp_ / "data"; }
  // Kiravel.ini from UTF-8 text, in CP932 as the programs write it.
  void GivenIni(std::string_view utf8) {
    // Binary mode keeps the CRLF line ends of the cases byte for byte.
    std::ofstream(Data() / "Kiravel.ini", std::ios::binary) << text::ToCp932(utf8);
  }
  void NoIni() { fs::remove(Data() / "Kiravel.ini"); }

  test::TempDir tmp_;
};

TEST_F(SettingsTest, IniFileNameIsInTheAliasFolder) {
  fs::path path;
  ASSERT_TRUE(IniFileName(&path).ok());
  EXPECT_EQ(path, Data() / "Kiravel.ini");
  // A folder given with a final slash gives the same file.
  ASSERT_TRUE(config::AliasStore().Modify("Tosho", {"PATH=" + Data().string() + "/"}).ok());
  ASSERT_TRUE(IniFileName(&path).ok());
  // Both sides are normalized because a path built from a folder with a trailing slash may keep
  // the extra separator.
  EXPECT_EQ(fs::weakly_canonical(path), fs::weakly_canonical(Data() / "Kiravel.ini"));
}

TEST_F(SettingsTest, WithoutTheAliasIniFileNameTellsAndTheRoutinesGiveDefaults) {
  GivenIni("[基本設定]\r\n学校名=鈴鳴高校\r\n");
  // The file still exists in the data folder, so the defaults below show it is not reached without
  // the alias.
  setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "empty-config").c_str(), 1);
  fs::path path = "/left/over";
  Status s = IniFileName(&path);
  EXPECT_TRUE(s.IsNotFound());
  EXPECT_NE(s.message().find("Tosho"), std::string::npos) << s.message();
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(SchoolName(), "○○高等学校");
  EXPECT_EQ(Keta(), 6);
}

TEST_F(SettingsTest, NumberingScheme) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    int keta;
    int riyosha_start;
    bool tume_moji;
  } cases[] = {
      {"no file", nullptr, 6, 800000, false},
      {"no section", "[基本設定]\r\n学校名=x\r\n", 6, 800000, false},
      {"standard wins over stored numbers",
       "[番号設定]\r\n標準=True\r\n桁=8\r\n利用者番号=80000000\r\n", 6, 800000, false},
      {"empty 標準 is not standard, 桁 missing", "[番号設定]\r\n標準=\r\n", 6, 800000, false},
      {"empty 標準 is not standard, 桁 read", "[番号設定]\r\n標準=\r\n桁=7\r\n", 7, 800000, false},
      {"lower-case true is not standard",
       "[番号設定]\r\n標準=true\r\n桁=8\r\n利用者番号=80000000\r\n", 8, 80000000, false},
      {"not numbers", "[番号設定]\r\n標準=False\r\n桁=abc\r\n利用者番号=８０\r\n", 6, 800000,
       false},
      {"no range check", "[番号設定]\r\n標準=False\r\n桁=12\r\n利用者番号=5\r\n", 12, 5, false},
      {"hexadecimal", "[番号設定]\r\n標準=False\r\n桁=$8\r\n利用者番号=0x10\r\n", 8, 16, false},
      {"zero fill on", "[番号設定]\r\n詰め文字=True\r\n", 6, 800000, true},
      {"TRUE in capitals leaves numbers unpadded", "[番号設定]\r\n詰め文字=TRUE\r\n", 6, 800000,
       false},
  };
  // Each case rewrites or removes the file and relies on the routines reading it afresh. Only
  // exactly True counts for 標準 and 詰め文字, numbers may be hexadecimal ($8 gives 8, 0x10 gives 16),
  // and an unreadable value falls back to the default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ini) {
      GivenIni(c.ini);
    } else {
      NoIni();
    }
    EXPECT_EQ(Keta(), c.keta);
    EXPECT_EQ(RiyoshaNOStart(), c.riyosha_start);
    EXPECT_EQ(TumeMoji(), c.tume_moji);
  }
}

TEST_F(SettingsTest, ShozokuNameReadsTheKeyOfTheCode) {
  // Every key 10..80 holds its own number, so the key read shows in the result.
  std::string ini = "[所属名]\r\n";
  // Because each key holds k and its own number, a result names the key consulted: code 10 gives
  // k20, so codes 10 to 60 in tens read the key ten higher, while 70, 74 and up, 99 and codes
  // below 10 read none.
  for (int k = 10; k <= 80; ++k) ini += std::to_string(k) + "=k" + std::to_string(k) + "\r\n";
  ini += "99=k99\r\n";
  GivenIni(ini);
  struct Case {
    int code;
    const char* expected;
  } cases[] = {
      {11, "k11"}, {19, "k19"}, {10, "k20"}, {20, "k30"}, {60, "k70"},
      {65, "k65"}, {71, "k71"}, {73, "k73"}, {70, ""},    {99, ""},
      {74, ""},    {80, ""},    {9, ""},     {0, ""},     {-10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShozokuName(c.code), c.expected) << c.code;
}

TEST_F(SettingsTest, ShozokuKeyAndKeyToShozokuAreInverseOnTheGrid) {
  struct Case {
    int code;
    std::optional<int> key;
  } cases[] = {
      {11, 11}, {19, 19}, {10, 20}, {20, 30}, {50, 60}, {60, 70}, {61, 61}, {71, 71},
      {72, 72}, {73, 73}, {70, {}}, {99, {}}, {74, {}}, {0, {}},  {5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShozokuKey(c.code), c.key) << c.code;

  struct KeyCase {
    int16_t key, code;
  } key_cases[] = {{20, 10}, {30, 20}, {70, 60}, {21, 21}, {10, 10}, {71, 71}, {80, 80}};
  for (const KeyCase& c : key_cases) EXPECT_EQ(KeyToShozoku(c.key), c.code) << c.key;

  // Every grid key 11..73 maps to a code whose name is stored under that same key.
  for (int key = 11; key <= 73; ++key) {
    // Key 70 maps to code 60, whose key is 70 again, so the round trip also holds for the shifted
    // tens.
    int code = KeyToShozoku(static_cast<int16_t>(key));
    EXPECT_EQ(ShozokuKey(code), key) << key;
  }
}

TEST_F(SettingsTest, ShozokuCountCountsNamedKeys11To73) {
  NoIni();
  EXPECT_EQ(ShozokuCount(), 0);
  GivenIni(
      "[所属名]\r\n10=out of range\r\n11=1組\r\n12=\r\n20=1年10組\r\n70=\r\n"
      "71=職員\r\n72=OB\r\n73=その他\r\n74=out of range\r\n");
  // Counts keys 11, 20, 71, 72 and 73: 12 and 70 are empty, and 10 and 74 lie outside 11 to 73.
  EXPECT_EQ(ShozokuCount(), 5);
}

TEST_F(SettingsTest, BunruiHyojiAndSchoolName) {
  NoIni();
  EXPECT_EQ(SchoolName(), "○○高等学校");
  struct Case {
    int n;
    const char* expected;
  } defaults[] = {{0, "総記"}, {3, "社会科学"}, {9, "文学"}, {10, ""}, {-1, ""}};
  // Without a file the classes 0 to 9 have built-in names and any other number gives an empty
  // string.
  for (const Case& c : defaults) EXPECT_EQ(BunruiHyoji(c.n), c.expected) << c.n;

  GivenIni("[基本設定]\r\n学校名=鈴鳴高校\r\n[分類表示]\r\n4=算数や理科に関する本\r\n5=\r\n");
  EXPECT_EQ(SchoolName(), "鈴鳴高校");
  EXPECT_EQ(BunruiHyoji(4), "算数や理科に関する本");
  EXPECT_EQ(BunruiHyoji(5), "");  // present but empty
  // A key missing from 分類表示 falls back to its built-in name, while a key present but empty stays
  // empty.
  EXPECT_EQ(BunruiHyoji(6), "産業");
}

TEST_F(SettingsTest, EveryCallReadsTheFileAgain) {
  GivenIni("[基本設定]\r\n学校名=一\r\n");
  EXPECT_EQ(SchoolName(), "一");
  GivenIni("[基本設定]\r\n学校名=二\r\n");  // saved meanwhile by another PC
  EXPECT_EQ(SchoolName(), "二");
}

TEST_F(SettingsTest, Nendo) {
  struct Case {
    Date date;
    int year;
  } cases[] = {
      {{2025, 3, 31}, 2024},
      {{2025, 4, 1}, 2025},
      {{2025, 1, 1}, 2024},
      {{2024, 12, 31}, 2024},
  };
  // The school year starts on 1 April, so January to March belong to the year before: 31 March
  // 2025 gives 2024.
  for (const Case& c : cases) EXPECT_EQ(Nendo(c.date), c.year) << c.date.Slash();
}

TEST_F(SettingsTest, BangoHyoji) {
  struct Case {
    int64_t n;
    bool tume;
    int keta;
    const char* expected;
  } cases[] = {
      {12, true, 6, "000012"}, {1234567, true, 6, "1234567"},  // never cut
      {12, false, 6, "12"},    {1, true, 9, "000000001"},     {0, true, 6, "000000"},
      {7, true, 0, "7"},       {800000, true, 6, "800000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BangoHyoji(c.n, c.tume, c.keta), c.expected) << c.n << " " << c.keta;
  }
  // A width of a million still gives 64 characters, so padding is capped.
  EXPECT_EQ(BangoHyoji(5, true, 1000000).size(), 64u);

  // With 標準=False the stored 桁 of 8 applies; a missing 標準 counts as standard and gives 6 digits,
  // unlike an empty 標準 in NumberingScheme.
  GivenIni("[番号設定]\r\n詰め文字=True\r\n標準=False\r\n桁=8\r\n");
  EXPECT_EQ(BangoHyoji(12), "00000012");
  GivenIni("[番号設定]\r\n詰め文字=True\r\n桁=8\r\n");  // standard: 6 digits
  EXPECT_EQ(BangoHyoji(12), "000012");
  NoIni();
  // Without a file 詰め文字 is off, so the number is not padded.
  EXPECT_EQ(BangoHyoji(12), "12");
}

}  // namespace
}  // namespace kv::settings
