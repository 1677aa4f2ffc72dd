// The demo data generator, run as the program users run (kv-demodata), checked through the
// engine: the folder it makes must open, keep the library's rules (one open loan per book,
// class codes and their names, readings in half-width katakana), and come out the same for
// the same seed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desk/riyosya_data.h"
#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/due_date.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"
#include "shared/imports/csv.h"
#include "temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using dbase::Record;
using dbase::Table;

constexpr char kToday[] = "2024/11/15";

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs a shell command line, its error output with its output.
RunResult RunCommand(const std::string& command) {
  std::string cmd = command + " 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

RunResult Demodata(const std::string& args) {
  return RunCommand((test::BinDir() / "kv-demodata").string() + " " + args);
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// All live records of a table, decoded; fails the test on any record that does not decode
// (a character cut in half, a number or date that does not parse).
std::vector<std::vector<Value>> ReadAll(const fs::path& file,
                                        std::vector<dbase::FieldDef>* fields) {
  std::unique_ptr<Table> t;
  Status st = Table::Open(file, {dbase::OpenMode::kReadOnly}, &t);
  EXPECT_TRUE(st.ok()) << st.ToString();
  std::vector<std::vector<Value>> rows;
  if (!t) return rows;
  if (fields) *fields = t->fields();
  for (uint32_t i = 1; i <= t->RecordCount(); ++i) {
    Record rec;
    st = t->Read(i, &rec);
    EXPECT_TRUE(st.ok()) << st.ToString();
    std::vector<Value> row(t->fields().size());
    for (size_t f = 0; f < row.size(); ++f) {
      st = rec.Get(static_cast<int>(f), &row[f]);
      EXPECT_TRUE(st.ok()) << file << " record " << i << ": " << st.ToString();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

fs::path TableFile(const fs::path& folder, const char* table) {
  return folder / (std::string(table) + ".dbf");
}

// Decodes UTF-8 into code points (the tests only see well-formed text from the engine).
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool IsHalfWidthReading(const std::string& s) {
  for (char32_t c : CodePoints(s)) {
    if (c != U' ' && (c < 0xFF66 || c > 0xFF9F)) return false;
  }
  return true;
}

bool IsHiraganaReading(const std::string& s) {
  for (char32_t c : CodePoints(s)) {
    if (c != U' ' && (c < 0x3041 || c > 0x3096) && c != 0x30FC) return false;
  }
  return true;
}

bool IsPupilClass(int64_t code) {
  return code >= 10 && code <= 69;  // 11-19, 10, 21-29, 20, ... 61-69, 60
}

int64_t Int(const Value& v) { return v.is_null() ? 0 : static_cast<int64_t>(v.AsDouble()); }
bool True(const Value& v) { return v.kind() == Value::Kind::kLogical && v.logical(); }

class DemodataTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KIRAVEL_CONFIG_DIR", (tmp_ / "config").c_str(), 1); }
  test::TempDir tmp_;
};

TEST_F(DemodataTest, SmallFolderKeepsTheLibrarysRules) {
  fs::path folder = tmp_ / "demo";
  RunResult r = Demodata(Quote(folder) + " --seed 7 --today " + kToday);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Date today = *Date::Parse(kToday);
  const Date first_loan_day{2022, 4, 1};  // three school years up to today

  // 図書: numbers 1..500 in order, class digit from the classification number, book mark
  // present, readings in half-width katakana.
  std::vector<dbase::FieldDef> zf;
  auto books = ReadAll(TableFile(folder, tables::kZosho), &zf);
  ASSERT_EQ(books.size(), 500u);
  ASSERT_EQ(zf.size(), static_cast<size_t>(tables::kZoshoFieldCount));
  std::set<int64_t> not_lendable;
  int withdrawn = 0, series = 0;
  for (size_t i = 0; i < books.size(); ++i) {
    const auto& b = books[i];
    SCOPED_TRACE("登録番号 " + std::to_string(i + 1));
    EXPECT_EQ(Int(b[tables::kTourokuBango]), static_cast<int64_t>(i + 1));
    ASSERT_EQ(b[tables::kTourokuBi].kind(), Value::Kind::kDate);
    EXPECT_LE(b[tables::kTourokuBi].date(), today);
    EXPECT_FALSE(b[tables::kShomei].text().empty());
    EXPECT_FALSE(b[tables::kChoshamei].text().empty());
    for (int f : {int{tables::kShomeiKana}, int{tables::kChoshameiKana}, 9 /* 叢書名ｶﾅ */}) {
      EXPECT_TRUE(IsHalfWidthReading(b[f].text())) << zf[f].name << ": " << b[f].text();
    }
    EXPECT_FALSE(b[tables::kShomeiKana].text().empty());
    const std::string& ndc = b[tables::kBunruiKigou].text();
    ASSERT_FALSE(ndc.empty());
    EXPECT_EQ(Int(b[tables::kBunrui]), ndc[0] - '0') << ndc;
    EXPECT_FALSE(b[17].text().empty());  // 図書記号
    series += !b[8].text().empty();
    bool out_of_use = True(b[25]) || True(b[27]) || True(b[32]);  // 不明, 除籍, 禁帯出
    if (True(b[27])) {
      ++withdrawn;
      EXPECT_EQ(b[28].kind(), Value::Kind::kDate);
      EXPECT_FALSE(b[26].text().empty());
    }
    if (out_of_use) not_lendable.insert(static_cast<int64_t>(i + 1));
  }
  EXPECT_GT(withdrawn, 0);
  EXPECT_GT(series, 0);

  // 利用者: numbers from 800001, class codes of the scheme, homeroom numbers of the class
  // code and 1..40 for pupils, readings in hiragana within 20 bytes.
  auto readers = ReadAll(TableFile(folder, tables::kRiyosha), nullptr);
  ASSERT_EQ(readers.size(), 120u);
  std::set<int64_t> reader_numbers, classes;
  std::map<int64_t, int> per_group;
  for (size_t i = 0; i < readers.size(); ++i) {
    const auto& r = readers[i];
    EXPECT_EQ(Int(r[0]), 800001 + static_cast<int64_t>(i));
    reader_numbers.insert(Int(r[0]));
    int64_t code = Int(r[1]);
    classes.insert(code);
    ++per_group[code >= 70 ? code : 0];
    EXPECT_TRUE(IsPupilClass(code) || code == 71 || code == 72 || code == 73) << code;
    if (IsPupilClass(code)) {
      int64_t hr = std::stoll(r[2].text());
      EXPECT_EQ(hr / 100, code) << r[2].text();
      EXPECT_GE(hr % 100, 1);
      EXPECT_LE(hr % 100, 40);
    }
    EXPECT_FALSE(r[3].text().empty());
    EXPECT_TRUE(IsHiraganaReading(r[4].text())) << r[4].text();
    EXPECT_LE(text::Cp932Width(r[4].text()), 20u);
  }
  EXPECT_GT(per_group[0], 100);  // mostly pupils
  EXPECT_GT(per_group[71], 0);
  EXPECT_GT(per_group[72], 0);
  EXPECT_GT(per_group[73], 0);

  // 貸出返却: in date order within the three school years, of known readers and lendable
  // books; at most one open loan per book; some open, some of them overdue.
  auto loans = ReadAll(TableFile(folder, tables::kKashidashi), nullptr);
  ASSERT_EQ(loans.size(), 2000u);
  std::map<int64_t, int> open_per_book;
  int open = 0, overdue = 0;
  Date previous{};
  for (const auto& l : loans) {
    Date lent = l[1].date();
    EXPECT_GE(lent, previous);
    previous = lent;
    EXPECT_GE(lent, first_loan_day);
    EXPECT_LE(lent, today);
    EXPECT_GT(l[2].date(), lent);
    EXPECT_TRUE(reader_numbers.count(Int(l[4])));
    int64_t book = Int(l[5]);
    EXPECT_TRUE(book >= 1 && book <= 500 && !not_lendable.count(book)) << book;
    if (True(l[0])) {
      ASSERT_EQ(l[3].kind(), Value::Kind::kDate);
      EXPECT_GE(l[3].date(), lent);
      EXPECT_LE(l[3].date(), today);
    } else {
      EXPECT_TRUE(l[3].is_null());
      ++open;
      overdue += l[2].date() < today;
      EXPECT_EQ(++open_per_book[book], 1) << "登録番号 " << book;
    }
  }
  EXPECT_GT(open, 0);
  EXPECT_GT(overdue, 0);
  EXPECT_LT(overdue, open);

  // 貸出予約: waiting reservations are for books that are out; flagged ones carry the
  // day the book came back.
  auto reservations = ReadAll(TableFile(folder, tables::kYoyaku), nullptr);
  ASSERT_FALSE(reservations.empty());
  int waiting = 0;
  for (const auto& y : reservations) {
    if (True(y[4])) {
      EXPECT_EQ(y[3].kind(), Value::Kind::kDate);
    } else {
      ++waiting;
      EXPECT_TRUE(y[3].is_null());
      EXPECT_TRUE(open_per_book.count(Int(y[1]))) << Int(y[1]);
    }
    EXPECT_TRUE(y[5].is_null());  // 処理済: no operation sets it
    EXPECT_TRUE(reader_numbers.count(Int(y[2])));
  }
  EXPECT_GT(waiting, 0);

  // Kiravel.ini: every class in use has its name under its key.
  config::IniFile ini(folder / "Kiravel.ini");
  EXPECT_FALSE(ini.ReadString("基本設定", "学校名", "").empty());
  for (int64_t code : classes) {
    int64_t key = code % 10 == 0 && code <= 60 ? code + 10 : code;
    EXPECT_FALSE(ini.ReadString("所属名", std::to_string(key), "").empty()) << code;
  }
  EXPECT_EQ(ini.ReadString("所属名", "71", ""), "職員");
}

TEST_F(DemodataTest, TenthClassIsNamedUnderItsCodePlusTen) {
  fs::path folder = tmp_ / "big-school";
  RunResult r = Demodata(Quote(folder) + " --books 20 --readers 2600 --loans 50 --today " + kToday);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  auto readers = ReadAll(TableFile(folder, tables::kRiyosha), nullptr);
  std::map<int64_t, int> per_class;
  for (const auto& row : readers) {
    int64_t code = Int(row[1]);
    if (IsPupilClass(code)) {
      // HRNO: the class code, then the number in the class.
      const int64_t hrno = std::stoll(row[2].text());
      EXPECT_EQ(hrno / 100, code) << row[2].text();
      EXPECT_LE(hrno % 100, 40) << row[2].text();
      ++per_class[code];
    }
  }
  EXPECT_EQ(per_class.size(), 60u);  // six grades of ten classes
  EXPECT_TRUE(per_class.count(10) && per_class.count(60));
  config::IniFile ini(folder / "Kiravel.ini");
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {{"11", "1年1組"},  {"19", "1年9組"}, {"20", "1年10組"}, {"21", "2年1組"},
               {"70", "6年10組"}, {"10", ""},       {"71", "職員"},    {"73", "その他"}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString("所属名", c.key, ""), c.name) << c.key;
}

// The April procedure on the demo folder: the renewal, then the new class lists (the
// 在校生 CSV, found by last year's HRNO) put every pupil who stays into their new class.
TEST_F(DemodataTest, RenewalThenPupilListFindsEveryPupil) {
  for (const char* size : {"", " --readers 2600"}) {
    SCOPED_TRACE(size[0] ? size : "the folder of make run");
    fs::path folder = tmp_ / (std::string("april") + (size[0] ? "-big" : ""));
    RunResult r = Demodata(Quote(folder) + size + " --today " + kToday);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path riyosha = TableFile(folder, tables::kRiyosha);

    // Each pupil by HRNO, which no two share.
    std::map<std::string, int64_t> pupil_of_hrno;
    for (const auto& row : ReadAll(riyosha, nullptr)) {
      if (!IsPupilClass(Int(row[1]))) continue;
      EXPECT_TRUE(pupil_of_hrno.emplace(row[2].text(), Int(row[0])).second)
          << "HRNO " << row[2].text() << " twice";
    }
    ASSERT_GT(pupil_of_hrno.size(), 100u);

    int renewed = 0;
    ASSERT_TRUE(desk::riyosha::Renew(riyosha, &renewed).ok());

    // Next year's lists: a class up, the same class letter, numbered anew; the sixth grade
    // has left.
    const fs::path csv = tmp_ / (folder.filename().string() + ".csv");
    std::map<int64_t, std::pair<int64_t, std::string>> expected;  // reader -> class, HRNO
    {
      std::ofstream out(csv, std::ios::binary);
      out << "shozoku,hrno,old\r\n";
      std::map<int64_t, int> numbers;
      for (const auto& [old_hrno, reader] : pupil_of_hrno) {
        const int64_t code = std::stoll(old_hrno) / 100;
        if (code / 10 == 6) continue;
        const int64_t next = code + 10;
        const std::string hrno = std::to_string(next * 100 + ++numbers[next]);
        expected[reader] = {next, hrno};
        out << next << "," << hrno << "," << old_hrno << "\r\n";
      }
    }
    imports::CsvOptions options;
    options.pairing = {-1, 0, 1};
    options.skip_first_line = true;
    options.pupils = true;
    options.old_hr_column = 2;
    imports::ImportPlan plan;
    {
      std::unique_ptr<Table> t;
      ASSERT_TRUE(Table::Open(riyosha, {dbase::OpenMode::kExclusive}, &t).ok());
      ASSERT_TRUE(imports::PlanCsvFile(t.get(), csv, options, &plan).ok());
      ASSERT_TRUE(plan.summary.problems.empty()) << imports::ProblemList(plan.summary.problems);
      ASSERT_TRUE(imports::WritePlan(t.get(), &plan).ok());
    }
    EXPECT_EQ(plan.summary.imported, static_cast<int>(expected.size()));
    for (const auto& row : ReadAll(riyosha, nullptr)) {
      auto it = expected.find(Int(row[0]));
      if (it == expected.end()) continue;
      EXPECT_EQ(Int(row[1]), it->second.first) << Int(row[0]);
      EXPECT_EQ(row[2].text(), it->second.second) << Int(row[0]);
      expected.erase(it);
    }
    EXPECT_TRUE(expected.empty());
  }
}

// A fresh demo folder lends as the settings form would have it set: a loan made on the day
// the folder is made is never due before that day, and a December or summer loan is due at
// the end of this school year's holiday, not on a date of 2001.
TEST_F(DemodataTest, FreshFolderGivesDueDatesAfterToday) {
  struct Case {
    const char* today;
    const char* due;
  } cases[] = {
      {"2025/12/10", "2026/01/10"},  // December: 冬 of this school year
      {"2025/12/28", "2026/01/10"},
      {"2026/07/20", "2026/09/05"},  // summer: 夏
      {"2026/03/02", "2026/03/16"},  // a normal month: 14 days
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    fs::path folder = tmp_ / (std::string("due-") + c.today).replace(8, 1, "-").replace(11, 1, "-");
    RunResult r =
        Demodata(Quote(folder) + " --books 20 --readers 30 --loans 10 --today " + c.today);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Date today = *Date::Parse(c.today);
    Date due;
    std::string stale;
    Status st = core::DayOfHenkyaku(config::IniFile(folder / "Kiravel.ini"), today, &due, &stale);
    ASSERT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(due.Slash(), c.due);
    EXPECT_GT(due, today);
    EXPECT_EQ(stale, "") << "the demo's own settings are up to date";
  }
}

// The settings that the settings form would write: the reader card shows the school's texts,
// not the placeholders; the catalogue stores pages and sizes as bare numbers.
TEST_F(DemodataTest, SettingsAndCatalogueAsTheFormsWriteThem) {
  fs::path folder = tmp_ / "demo";
  RunResult r = Demodata(Quote(folder) + " --books 50 --readers 30 --loans 10 --today " + kToday);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  config::IniFile ini(folder / "Kiravel.ini");
  namespace keys = settings;
  struct Case {
    const char* section;
    const char* key;
    const char* placeholder;  // what the card prints when the key is missing
  } cases[] = {{keys::kSecRiyosho, keys::kKeyTime1, keys::kCardTime1},
               {keys::kSecRiyosho, keys::kKeyTime2, keys::kCardTime2},
               {keys::kSecRiyosho, keys::kKeyMes1, keys::kCardMes1},
               {keys::kSecKihon, keys::kKeyAddress, keys::kCardAddress},
               {keys::kSecKashidashiKikan, keys::kKeyNatsu, "2001/9/5"},
               {keys::kSecKashidashiKikan, keys::kKeyFuyu, "2001/1/10"}};
  for (const auto& c : cases) {
    const std::string v = ini.ReadString(c.section, c.key, c.placeholder);
    EXPECT_NE(v, c.placeholder) << c.key;
    EXPECT_FALSE(v.empty()) << c.key;
  }
  EXPECT_EQ(ini.ReadString(keys::kSecKashidashiKikan, keys::kKeyFuyu, ""), "2025/1/10");

  std::vector<dbase::FieldDef> zf;
  auto books = ReadAll(TableFile(folder, tables::kZosho), &zf);
  ASSERT_FALSE(books.empty());
  for (const auto& b : books) {
    for (int f : {21, 24}) {  // 頁（ｐ）, 大きさ
      const std::string v = b[f].is_null() ? "" : b[f].ToString();
      EXPECT_EQ(v.find_first_not_of("0123456789"), std::string::npos) << zf[f].name << " " << v;
    }
  }
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of a folder, without the days of writing the engine stamps in the headers:
// bytes 1-3 of a table, bytes 1-3 (made) and 44-46 (updated) of a production index.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string bytes = Slurp(e.path());
    std::string ext = e.path().extension().string();
    if ((ext == ".dbf" || ext == ".MDX" || ext == ".mdx") && bytes.size() > 4) {
      bytes.replace(1, 3, "...");
    }
    if ((ext == ".MDX" || ext == ".mdx") && bytes.size() > 47) bytes.replace(44, 3, "...");
    files[e.path().filename().string()] = bytes;
  }
  return files;
}

TEST_F(DemodataTest, SameSeedGivesTheSameFolder) {
  const std::string opts = std::string(" --books 300 --readers 80 --loans 900 --today ") + kToday;
  ASSERT_EQ(Demodata(Quote(tmp_ / "a") + " --seed 42" + opts).exit_code, 0);
  ASSERT_EQ(Demodata(Quote(tmp_ / "b") + " --seed 42" + opts).exit_code, 0);
  ASSERT_EQ(Demodata(Quote(tmp_ / "c") + " --seed 43" + opts).exit_code, 0);
  auto a = FolderBytes(tmp_ / "a");
  auto b = FolderBytes(tmp_ / "b");
  auto c = FolderBytes(tmp_ / "c");
  for (const char* name :
       {"図書.dbf", "貸出返却.dbf", "利用者.dbf", "貸出予約.dbf", "Kiravel.ini"}) {
    EXPECT_TRUE(a.count(name)) << name;
  }
  EXPECT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    EXPECT_TRUE(b[name] == bytes) << name << " differs for the same seed";
  }
  EXPECT_NE(a["図書.dbf"], c["図書.dbf"]);
  EXPECT_NE(a["貸出返却.dbf"], c["貸出返却.dbf"]);
}

TEST_F(DemodataTest, ExistingDataIsKeptUnlessForced) {
  fs::path folder = tmp_ / "demo";
  const std::string opts = std::string(" --books 30 --readers 10 --loans 40 --today ") + kToday;
  ASSERT_EQ(Demodata(Quote(folder) + " --seed 1" + opts).exit_code, 0);
  std::string before = Slurp(TableFile(folder, tables::kZosho));

  RunResult refused = Demodata(Quote(folder) + " --seed 2" + opts);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  EXPECT_EQ(Slurp(TableFile(folder, tables::kZosho)), before);

  ASSERT_EQ(Demodata(Quote(folder) + " --seed 2 --force" + opts).exit_code, 0);
  EXPECT_NE(Slurp(TableFile(folder, tables::kZosho)), before);
  // Nothing of the work folder is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path())) entries += e.path() != tmp_ / "config";
  EXPECT_EQ(entries, 1);
}

TEST_F(DemodataTest, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  const char* cases[] = {
      "--books 10",         // no folder
      "{} --books ten",     // not a number
      "{} --books 800000",  // registration numbers would meet reader numbers
      "{} --readers -1",
      "{} --today 2024/02/30",  // no such day
      "{} --seed",              // value missing
      "{} --colour blue",       // unknown option
      "{} {}",                  // two folders
  };
  for (std::string args : cases) {
    for (size_t at; (at = args.find("{}")) != std::string::npos;) {
      args.replace(at, 2, Quote(tmp_ / "demo"));
    }
    RunResult r = Demodata(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.output.find("使い方"), std::string::npos) << args << "\n" << r.output;
    EXPECT_FALSE(fs::exists(tmp_ / "demo")) << args;
  }
}

TEST_F(DemodataTest, SetAliasPointsToshoAtTheFolderOnlyWhenItLeadsNowhere) {
  fs::path folder = tmp_ / "demo";
  const std::string opts = std::string(" --books 10 --readers 5 --loans 10 --today ") + kToday;
  ASSERT_EQ(Demodata(Quote(folder) + opts + " --set-alias").exit_code, 0);
  fs::path data;
  ASSERT_TRUE(config::DataFolder(&data).ok());
  EXPECT_EQ(data, folder);

  // A working alias of the user stays.
  fs::path other = tmp_ / "other";
  ASSERT_EQ(Demodata(Quote(other) + opts + " --set-alias").exit_code, 0);
  ASSERT_TRUE(config::DataFolder(&data).ok());
  EXPECT_EQ(data, folder);

  // One that leads to a folder without tables is repaired, here without new data.
  fs::remove_all(folder);
  RunResult r = Demodata(Quote(other) + " --only-alias");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_TRUE(config::DataFolder(&data).ok());
  EXPECT_EQ(data, other);
}

// A school's folder written by Windows programs often names its files in capitals
// (図書.DBF, KIRAVEL.INI). It is a data folder all the same: neither make run's alias step
// (scripts/run-demo, which calls kv-demodata) nor kv-demodata points the alias Tosho away
// from it, and nothing is written into it.
TEST_F(DemodataTest, AnAliasToAFolderOfTablesNamedInCapitalsIsLeftAlone) {
  const std::string opts = std::string(" --books 10 --readers 5 --loans 10 --today ") + kToday;
  const fs::path school = tmp_ / "school";
  ASSERT_EQ(Demodata(Quote(school) + opts).exit_code, 0);
  for (const auto& e : fs::directory_iterator(school)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(e.path(), school / name);
  }
  auto listing = [](const fs::path& dir) {
    std::map<std::string, uintmax_t> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files[e.path().filename().string()] = fs::file_size(e.path());
    }
    return files;
  };
  const auto before = listing(school);
  ASSERT_EQ(before.count(std::string(tables::kZosho) + ".DBF"), 1u);
  ASSERT_EQ(before.count("KIRAVEL.INI"), 1u);
  ASSERT_TRUE(config::AliasStore().Add(config::kToshoAlias, {"PATH=" + school.string()}).ok());

  // make run's own programs, with a desk program that only says it ran.
  const fs::path build = tmp_ / "build";
  fs::create_directories(build / "bin");
  fs::create_symlink(test::BinDir() / "kv-demodata", build / "bin" / "kv-demodata");
  std::ofstream(build / "bin" / "DeskApp") << "#!/bin/sh\necho DeskApp started\n";
  fs::permissions(build / "bin" / "DeskApp", fs::perms::owner_all);
  const fs::path demo = tmp_ / "demo";

  struct Case {
    const char* what;
    std::string command;
    int exit_code;
    const char* output;  // part of what it prints
  } cases[] = {
      {"make run",
       "KIRAVEL_DEMO_DIR=" + Quote(demo) + " DISPLAY=:99 " +
           Quote(test::SourceDir() / "scripts" / "run-demo") + " " + Quote(build),
       0, "DeskApp started"},
      {"kv-demodata --only-alias",
       (test::BinDir() / "kv-demodata").string() + " " + Quote(demo) + " --only-alias", 0,
       "そのままにします"},
      {"kv-demodata into the school's folder",
       (test::BinDir() / "kv-demodata").string() + " " + Quote(school) + opts, 1, "すでに"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunCommand(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    fs::path data;
    ASSERT_TRUE(config::DataFolder(&data).ok());
    EXPECT_EQ(data, school);
    EXPECT_FALSE(fs::exists(demo));
    EXPECT_EQ(listing(school), before);
    fs::remove_all(demo);  // each case on its own
  }
}

}  // namespace
}  // namespace kv
