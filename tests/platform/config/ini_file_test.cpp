#include "platform/config/ini_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Sjis(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(text::EncodeCp932(utf8, &out)) << utf8;
  return out;
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "config").c_str(), 1); }
  fs::path File() const { return tmp_ / "Kiravel.ini"; }
  // Writes the file from UTF-8 text, encoded to CP932 as the old program left it.
  void Given(std::string_view utf8) { WriteBytes(File(), Sjis(utf8)); }

  test::TempDir tmp_;
};

TEST_F(IniFileTest, ReadStringFollowsProfileRules) {
  Given(
      "; a comment = not a key\r\n"
      "loose=before any section\r\n"
      "[基本設定]\r\n"
      "学校名=鈴鳴高校\r\n"
      "空=\r\n"
      "  Spaced  =  padded value  \r\n"
      "Quoted=\"quoted\"\r\n"
      "Half=\"only one\r\n"
      "no equals sign here\r\n"
      "[Case]\r\n"
      "MixedKey=v1\r\n"
      "[ア]\r\n"  // 83 41: second byte 'A'
      "k=katakana a\r\n"
      "[ヂ]\r\n"  // 83 61: second byte 'a'
      "k=katakana di\r\n"
      "[馨]\r\n"  // 8A 5D: second byte ']'
      "キー=kaoru\r\n"
      "[①髙～ｱｲｳ]\r\n"
      "①髙～ｱｲｳ=①髙～ｱｲｳ\r\n"
      "[dup]\r\n"
      "a=first\r\n"
      "[DUP]\r\n"
      "a=second\r\n"
      "b=from the second block\n"  // LF only
      "[last]\r\n"
      "eof=no line end");
  IniFile ini(File());
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"基本設定", "学校名", "鈴鳴高校"},
      {"基本設定", "無い", "DEFAULT"},          // missing key
      {"無いセクション", "学校名", "DEFAULT"},  // missing section
      {"基本設定", "空", ""},                   // present but empty: not the default
      {"基本設定", "spaced", "padded value"},   // blanks around key and value dropped
      {"基本設定", "Quoted", "quoted"},         // one pair of quotes dropped
      {"基本設定", "Half", "\"only one"},       // unmatched quote kept
      {"基本設定", "no equals sign here", "DEFAULT"},
      {"基本設定", "; a comment ", "DEFAULT"},
      {"", "loose", "DEFAULT"},    // lines before any section belong to none
      {"CASE", "mixedkey", "v1"},  // ASCII case does not matter
      {"ア", "k", "katakana a"},   // ...but a second byte is not a letter
      {"ヂ", "k", "katakana di"},
      {"馨", "キー", "kaoru"},  // ']' as a second byte does not end the name
      {"①髙～ｱｲｳ", "①髙～ｱｲｳ", "①髙～ｱｲｳ"},
      {"dup", "a", "first"},                  // first occurrence wins
      {"Dup", "b", "from the second block"},  // later blocks belong to the section
      {"last", "eof", "no line end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEFAULT"), c.expected)
        << "[" << c.section << "] " << c.key;
  }
  EXPECT_TRUE(ini.ValueExists("基本設定", "空"));
  EXPECT_FALSE(ini.ValueExists("基本設定", "無い"));
}

TEST_F(IniFileTest, MissingFileGivesEveryDefault) {
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("s", "k", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("s", "k", 42), 42);
  EXPECT_TRUE(ini.ReadBool("s", "k", true));
  EXPECT_FALSE(ini.ReadBool("s", "k", false));
  EXPECT_EQ(ini.ReadDate("s", "k", Date{2001, 9, 5}), (Date{2001, 9, 5}));
  EXPECT_TRUE(ini.ReadSection("s").empty());
  EXPECT_FALSE(ini.SectionExists("s"));
  std::optional<std::string> v;
  EXPECT_TRUE(ini.Lookup("s", "k", &v).ok());
  EXPECT_FALSE(v.has_value());
  EXPECT_FALSE(fs::exists(File()));  // reading creates nothing
}

TEST_F(IniFileTest, ReadIntegerBoolAndDate) {
  struct Case {
    const char* value;  // nullptr: key missing
    int integer;        // default -7
    bool boolean;       // default true
    Date date;          // default 2001/9/5
  };
  const Date d0{2001, 9, 5};
  const Case cases[] = {
      {nullptr, -7, true, d0},
      {"", -7, false, d0},  // present but empty: not a number, not "True", not a date
      {"123", 123, false, d0},
      {"-45", -45, false, d0},
      {"+7", 7, false, d0},
      {" 42 ", 42, false, d0},  // blanks around a value never count
      {"$FF", 255, false, d0},
      {"0x1f", 31, false, d0},
      {"0X10", 16, false, d0},
      {"-$10", -16, false, d0},
      {"$FFFFFFFF", -1, false, d0},  // 32-bit pattern
      {"$100000000", -7, false, d0},
      {"2147483647", INT_MAX, false, d0},
      {"2147483648", -7, false, d0},
      {"-2147483648", INT_MIN, false, d0},
      {"12a", -7, false, d0},
      {"1.5", -7, false, d0},
      {"$", -7, false, d0},
      {"0x", -7, false, d0},
      {"$G1", -7, false, d0},
      {"１２", -7, false, d0},  // full-width digits are not a number
      {"True", -7, true, d0},
      {"true", -7, false, d0},
      {"TRUE", -7, false, d0},
      {"1", 1, false, d0},
      {"False", -7, false, d0},
      {"2024/09/05", -7, false, Date{2024, 9, 5}},
      {"2024/9/5", -7, false, Date{2024, 9, 5}},
      {"2025/1/10", -7, false, Date{2025, 1, 10}},
      {"2024/2/29", -7, false, Date{2024, 2, 29}},
      {"2023/2/29", -7, false, d0},  // no such day
      {"2024-09-05", -7, false, d0},
      {"24/9/5", -7, false, d0},
      {"2024/09/05 10:00", -7, false, d0},
      {"2024/009/05", -7, false, d0},
      {"2024/13/1", -7, false, d0},
  };
  std::string file = "[s]\r\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].value) file += "k" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  }
  Given(file);
  IniFile ini(File());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string key = "k" + std::to_string(i);
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    EXPECT_EQ(ini.ReadInteger("s", key, -7), c.integer);
    EXPECT_EQ(ini.ReadBool("s", key, true), c.boolean);
    EXPECT_EQ(ini.ReadDate("s", key, d0), c.date);
  }
}

TEST_F(IniFileTest, LongValuesAreSeenCutAt2047BytesOnACharacterBoundary) {
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {std::string(2047, 'a'), std::string(2047, 'a')},
      {std::string(3000, 'b'), std::string(2047, 'b')},
      // A double-byte character would straddle the limit: it is dropped whole.
      {std::string(2046, 'c') + "漢", std::string(2046, 'c')},
      {std::string(2045, 'd') + "漢x", std::string(2045, 'd') + "漢"},
      {std::string(2046, 'e') + "ｱｲ", std::string(2046, 'e') + "ｱ"},  // half-width: 1 byte
  };
  std::string file = "[s]\r\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    file += "k" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  }
  Given(file);
  IniFile ini(File());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ini.ReadString("s", "k" + std::to_string(i), ""), cases[i].expected) << i;
  }
}

TEST_F(IniFileTest, JapaneseNamesAndValuesAreStoredInCp932) {
  IniFile ini(File());
  ASSERT_TRUE(ini.WriteString("①髙～ｱｲｳ", "髙①", "～ｶﾀｶﾅ①\\").ok());
  ASSERT_TRUE(ini.WriteInteger("番号設定", "桁", 8).ok());
  ASSERT_TRUE(ini.WriteBool("番号設定", "標準", false).ok());
  ASSERT_TRUE(ini.WriteDate("貸出期間", "特別日", Date{2024, 9, 5}).ok());
  EXPECT_EQ(ReadBytes(File()), Sjis("[①髙～ｱｲｳ]\r\n髙①=～ｶﾀｶﾅ①\\\r\n"
                                    "[番号設定]\r\n桁=8\r\n標準=False\r\n"
                                    "[貸出期間]\r\n特別日=2024/09/05\r\n"));
  EXPECT_EQ(ini.ReadString("①髙～ｱｲｳ", "髙①", ""), "～ｶﾀｶﾅ①\\");
  EXPECT_EQ(ini.ReadInteger("番号設定", "桁", 6), 8);
  EXPECT_FALSE(ini.ReadBool("番号設定", "標準", true));
  EXPECT_EQ(ini.ReadDate("貸出期間", "特別日", Date{}), (Date{2024, 9, 5}));
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLineAndKeepTheRestByteIdentical) {
  // LF line ends, a comment, an unknown line, a blank separator, no final line end.
  const std::string before = Sjis(
      "; 設定\n"
      "[基本設定]\n"
      "学校名 = 旧校名\n"
      "garbage line\n"
      "\n"
      "[利用証]\n"
      "Mes1=x");
  WriteBytes(File(), before);
  IniFile ini(File());
  ASSERT_TRUE(ini.WriteString("基本設定", "学校名", "新校名").ok());
  ASSERT_TRUE(ini.WriteString("基本設定", "アドレス", "住所").ok());  // new key, old section
  ASSERT_TRUE(ini.WriteString("利用証", "Mes21", "y").ok());          // after a last line
  ASSERT_TRUE(ini.WriteString("新セクション", "k", "v").ok());
  EXPECT_EQ(ReadBytes(File()), Sjis("; 設定\n"
                                    "[基本設定]\n"
                                    "学校名=新校名\n"
                                    "garbage line\n"
                                    "アドレス=住所\r\n"
                                    "\n"
                                    "[利用証]\n"
                                    "Mes1=x\r\n"
                                    "Mes21=y\r\n"
                                    "[新セクション]\r\n"
                                    "k=v\r\n"));
}

TEST_F(IniFileTest, AWriteThatChangesNothingLeavesTheFileUntouched) {
  const std::string before = Sjis(
      "[基本設定]\n"
      "学校名 = \"鈴鳴高校\"  \n"
      "[番号設定]\r\n"
      "桁=6\r\n"
      "標準=True\r\n"
      "[空]");
  WriteBytes(File(), before);
  struct stat st_before {};
  ASSERT_EQ(stat(File().c_str(), &st_before), 0);
  IniFile ini(File());
  // Each of these writes the value the key already reads as.
  ASSERT_TRUE(ini.WriteString("基本設定", "学校名", "鈴鳴高校").ok());
  ASSERT_TRUE(ini.WriteInteger("番号設定", "桁", 6).ok());
  ASSERT_TRUE(ini.WriteBool("番号設定", "標準", true).ok());
  ASSERT_TRUE(ini.DeleteKey("番号設定", "無い").ok());
  ASSERT_TRUE(ini.EraseSection("無いセクション").ok());
  EXPECT_EQ(ReadBytes(File()), before);
  struct stat st_after {};
  ASSERT_EQ(stat(File().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // not even replaced

  // Deleting from or erasing in a missing file creates nothing.
  IniFile none(tmp_ / "none.ini");
  EXPECT_TRUE(none.DeleteKey("s", "k").ok());
  EXPECT_TRUE(none.EraseSection("s").ok());
  EXPECT_FALSE(fs::exists(tmp_ / "none.ini"));
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
  Given(
      "[休館日]\r\n"
      "0=2024/05/03\r\n"
      "; kept with its section\r\n"
      "1=2024/05/04\r\n"
      "[貸出期間]\r\n"
      "特別日=2024/09/01\r\n"
      "通常=14\r\n"
      "[休館日]\r\n"
      "2=2024/05/05\r\n"
      "[貸出期間]\r\n"
      "特別日=again\r\n");
  IniFile ini(File());
  EXPECT_EQ(ini.ReadSection("休館日"), (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_TRUE(ini.EraseSection("休館日").ok());
  ASSERT_TRUE(ini.DeleteKey("貸出期間", "特別日").ok());
  EXPECT_EQ(ReadBytes(File()), Sjis("[貸出期間]\r\n通常=14\r\n[貸出期間]\r\n"));
  EXPECT_FALSE(ini.SectionExists("休館日"));
  EXPECT_TRUE(ini.SectionExists("貸出期間"));
  EXPECT_EQ(ini.ReadString("貸出期間", "特別日", "def"), "def");

  // The closed-days editor's pattern: erase, then write the keys anew.
  ASSERT_TRUE(ini.WriteDate("休館日", "0", Date{2025, 1, 2}).ok());
  ASSERT_TRUE(ini.WriteDate("休館日", "1", Date{2025, 1, 3}).ok());
  EXPECT_EQ(ini.ReadSection("休館日"), (std::vector<std::string>{"0", "1"}));
}

TEST_F(IniFileTest, ReplaceSectionWritesTheWholeListAtOnce) {
  Given(
      "[休館日]\r\n"
      "0=2024/05/03\r\n"
      "1=2024/05/04\r\n"
      "[貸出期間]\r\n"
      "通常=14\r\n");
  IniFile ini(File());
  ASSERT_TRUE(ini.ReplaceSection("休館日", {{"0", "2025/01/02"}}).ok());
  EXPECT_EQ(ReadBytes(File()),
            Sjis("[貸出期間]\r\n通常=14\r\n[休館日]\r\n0=2025/01/02\r\n"));
  // A value that cannot be written refuses the whole list: the old one stays.
  const std::string before = ReadBytes(File());
  EXPECT_FALSE(ini.ReplaceSection("休館日", {{"0", "2025/02/01"}, {"1", "\xF0\x9F\x98\x80"}}).ok());
  EXPECT_EQ(ReadBytes(File()), before);
}

TEST_F(IniFileTest, ReadSectionListsKeysOnceInFileOrder) {
  Given(
      "[所属名]\r\n13=c\r\n11=a\r\n; x=comment\r\n12=b\r\n[other]\r\nz=1\r\n[所属名]\r\n"
      "11=again\r\nK=d\r\n");
  IniFile ini(File());
  EXPECT_EQ(ini.ReadSection("所属名"), (std::vector<std::string>{"13", "11", "12", "K"}));
}

TEST_F(IniFileTest, NamesAndValuesThatCannotStandInTheFileAreRefused) {
  IniFile ini(File());
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"s", "k", "two\r\nlines"},
      {"s", "k", "line\nfeed"},
      {"s", "k", std::string("nul\0byte", 8)},
      {"s", "k=1", "v"},
      {"s", ";k", "v"},
      {"s", "[k]", "v"},
      {"s", "  ", "v"},
      {"s]", "k", "v"},
      {"", "k", "v"},
      {"s", "k", "¦"},  // no CP932 code
      {"s", "k", "😀"},
      {"s", "ключ", "v"},  // Cyrillic: has CP932 codes, so this one is fine
  };
  for (const Case& c : cases) {
    Status s = ini.WriteString(c.section, c.key, c.value);
    if (c.key == "ключ") {
      EXPECT_TRUE(s.ok()) << s.ToString();
      continue;
    }
    EXPECT_TRUE(s.IsInvalidArgument()) << c.section << "/" << c.key << ": " << s.ToString();
    EXPECT_NE(s.message().find(File().string()), std::string::npos) << s.message();
  }
  EXPECT_EQ(ReadBytes(File()), Sjis("[s]\r\nключ=v\r\n"));
}

TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
  IniFile a(File()), b(File());
  EXPECT_EQ(b.ReadString("基本設定", "学校名", "def"), "def");
  ASSERT_TRUE(a.WriteString("基本設定", "学校名", "一").ok());
  EXPECT_EQ(b.ReadString("基本設定", "学校名", "def"), "一");
  Given("[基本設定]\r\n学校名=他のPC\r\n");  // another program rewrites the file
  EXPECT_EQ(b.ReadString("基本設定", "学校名", "def"), "他のPC");
  ASSERT_TRUE(b.WriteString("基本設定", "Pass", "p").ok());
  EXPECT_EQ(a.ReadString("基本設定", "学校名", "def"), "他のPC");
}

// Windows programs write the settings file in capitals; it is the same file to them, and
// a folder on this side keeps the name as written. Reads find it, and writes go back into
// it rather than to a second file beside it.
TEST_F(IniFileTest, TheFileIsFoundWhateverTheCaseOfItsName) {
  struct Case {
    const char* what;
    std::vector<std::string> on_disk;  // files, each holding 学校名 = its own name
    std::string read;                  // the file read and written
  } cases[] = {
      {"capitals", {"KIRAVEL.INI"}, "KIRAVEL.INI"},
      {"small letters", {"kiravel.ini"}, "kiravel.ini"},
      {"capitals extension", {"Kiravel.INI"}, "Kiravel.INI"},
      {"the exact name first", {"KIRAVEL.INI", "Kiravel.ini"}, "Kiravel.ini"},
      {"else the first in name order", {"kiravel.ini", "KIRAVEL.INI"}, "KIRAVEL.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp_ / c.what;
    fs::create_directories(dir);
    for (const auto& name : c.on_disk) {
      WriteBytes(dir / name, Sjis("[基本設定]\r\n学校名=" + name + "\r\n"));
    }
    IniFile ini(dir / "Kiravel.ini");
    EXPECT_EQ(ini.ActualPath(), dir / c.read);
    EXPECT_EQ(ini.ReadString("基本設定", "学校名", "default"), c.read);
    EXPECT_TRUE(ini.SectionExists("基本設定"));
    ASSERT_TRUE(ini.WriteInteger("基本設定", "貸出期間", 21).ok());
    EXPECT_EQ(ReadBytes(dir / c.read),
              Sjis("[基本設定]\r\n学校名=" + c.read + "\r\n貸出期間=21\r\n"));
    std::vector<std::string> want = c.on_disk;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FolderEntries(dir), want);  // no second file
  }
  // With none there, the first write makes the file by the name given.
  IniFile none(tmp_ / "Kiravel.ini");
  EXPECT_EQ(none.ActualPath(), tmp_ / "Kiravel.ini");
  ASSERT_TRUE(none.WriteInteger("基本設定", "貸出期間", 21).ok());
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "Kiravel.ini"));
}

TEST_F(IniFileTest, UndecodableValueGivesDefaultAndLookupTells) {
  WriteBytes(File(), "[s]\r\nbad=\x85\x40\r\ngood=ok\r\n");  // 85 40 has no character
  IniFile ini(File());
  EXPECT_EQ(ini.ReadString("s", "bad", "def"), "def");
  EXPECT_EQ(ini.ReadString("s", "good", "def"), "ok");
  std::optional<std::string> v;
  EXPECT_TRUE(ini.Lookup("s", "bad", &v).IsCorruption());
}

TEST_F(IniFileTest, WriteIntoMissingFolderFails) {
  IniFile ini(tmp_ / "no-such-folder" / "Kiravel.ini");
  Status s = ini.WriteString("s", "k", "v");
  EXPECT_TRUE(s.IsIOError()) << s.ToString();
  EXPECT_FALSE(fs::exists(tmp_ / "no-such-folder"));
}

// Runs `fn` in a child process as an unprivileged user when we are root (root writes into
// read-only folders regardless), else in this process. Returns fn's result.
int RunUnprivileged(const std::function<int()>& fn) {
  if (geteuid() != 0) return fn();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

TEST_F(IniFileTest, RefusedWriteReturnsIOErrorAndLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    mode_t folder_mode, file_mode;
  } cases[] = {
      {"read-only folder", 0555, 0666},
      {"read-only file", 0777, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tmp_ / "data";
    fs::create_directories(dir);
    fs::path file = dir / "Kiravel.ini";
    const std::string before = Sjis("[基本設定]\r\n学校名=元の名前\r\n");
    chmod(dir.c_str(), 0755);
    WriteBytes(file, before);
    chmod(tmp_.path().c_str(), 0755);
    chmod(file.c_str(), c.file_mode);
    chmod(dir.c_str(), c.folder_mode);
    int rc = RunUnprivileged([&] {
      Status s = IniFile(file).WriteString("基本設定", "学校名", "新しい名前");
      if (!s.IsIOError()) return 1;
      if (s.message().find(file.string()) == std::string::npos) return 2;
      return 0;
    });
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"Kiravel.ini"}));
    fs::remove_all(dir);
  }
}

TEST_F(IniFileTest, WriteFailingHalfwayLeavesNoTraceAndTheOldFile) {
  const std::string before = Sjis("[利用証]\r\nMes1=元\r\n");
  WriteBytes(File(), before);
  // A file-size limit makes the temporary file's write fail part way, as a full disk would.
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = IniFile(File()).WriteString("利用証", "Mes1", std::string(10000, 'x'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(s.IsIOError()) << s.ToString();
  EXPECT_EQ(ReadBytes(File()), before);
  EXPECT_EQ(FolderEntries(tmp_.path()), (std::vector<std::string>{"Kiravel.ini"}));
}

TEST_F(IniFileTest, WriteKeepsPermissionsAndFollowsALink) {
  Given("[s]\r\nk=1\r\n");
  chmod(File().c_str(), 0640);
  fs::create_symlink(File(), tmp_ / "link.ini");
  ASSERT_TRUE(IniFile(tmp_ / "link.ini").WriteString("s", "k", "2").ok());
  EXPECT_TRUE(fs::is_symlink(tmp_ / "link.ini"));
  EXPECT_EQ(ReadBytes(File()), "[s]\r\nk=2\r\n");
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace kv::config
