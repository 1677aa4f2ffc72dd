/*
 * Tests DayOfHenkyaku, which works out a due date from the loan day and a Kiravel.ini read through
 * config::IniFile. Each case writes the ini file in CP932 or removes it, calls the function, and
 * checks the date, that it is never before today, and the note naming any setting that was passed
 * over. The cases cover the normal period, the 夏 and 冬 dates, a one-day override, and the list of
 * closed days that push the date forward. The error cases check for InvalidArgument, a message
 * naming the setting, and an output date left untouched.
 */
#include "shared/core/due_date.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

class DueDateTest : public ::testing::Test {
 protected:
  fs::path IniPath() const { return tmp_ / "Kiravel.ini"; }
  // Kiravel.ini from UTF-8 lines, in CP932 as the programs write it.
  void GivenIni(const std::string& utf8) {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before DayOfHenkyaku reads it.
    std::ofstream(IniPath(), std::ios::binary) << text::ToCp932(utf8);
  }

  test::TempDir tmp_;
};

Date D(int y, int m, int d) { return Date{y, m, d}; }

TEST_F(DueDateTest, RuleByDateAndSettings) {
  struct Case {
    const char* name;
    Date today;
    const char* ini;  // whole file, UTF-8
    Date due;
    const char* stale = nullptr;  // the setting the note names, when one was passed over
  };
  // For example, with no file the period is 14 days: 2024/10/01 + 14 = 2024/10/15. With closed
  // days 10/14, 10/15 and key 3 at 10/16, the list stops at the missing key 2, so 10/15 moves on
  // to 10/16 and stays there.
  const Case cases[] = {
      {"no file: 14 days", D(2024, 10, 1), nullptr, D(2024, 10, 15)},
      {"normal period", D(2024, 10, 1), "[貸出期間]\n通常=7\n", D(2024, 10, 8)},
      {"crosses the year", D(2024, 11, 25), "[貸出期間]\n通常=14\n", D(2024, 12, 9)},
      {"leap day", D(2024, 2, 20), "[貸出期間]\n通常=9\n", D(2024, 2, 29)},
      {"period 0: today", D(2024, 10, 1), "[貸出期間]\n通常=0\n", D(2024, 10, 1)},
      {"hexadecimal period, as the integer reader takes it", D(2024, 10, 1),
       "[貸出期間]\n通常=$E\n", D(2024, 10, 15)},
      {"two closed days in a row", D(2024, 10, 1), "[休館日]\n0=2024/10/15\n1=2024/10/16\n",
       D(2024, 10, 17)},
      {"closed days are texts: 2024/10/5 never matches 2024/10/05", D(2024, 9, 21),
       "[休館日]\n0=2024/10/5\n", D(2024, 10, 5)},
      {"the list ends at the first missing key", D(2024, 10, 1),
       "[休館日]\n0=2024/10/14\n1=2024/10/15\n3=2024/10/16\n", D(2024, 10, 16)},
      {"the list ends at the first empty key", D(2024, 10, 1),
       "[休館日]\n0=2024/10/14\n1=\n2=2024/10/15\n", D(2024, 10, 15)},
      {"a closed day before today is dropped", D(2024, 9, 6),
       "[貸出期間]\n通常=0\n[休館日]\n0=2024/09/05\n1=2024/09/07\n", D(2024, 9, 6)},
      {"a closed day equal to today counts", D(2024, 10, 1),
       "[貸出期間]\n通常=0\n[休館日]\n0=2024/10/01\n", D(2024, 10, 2)},
      {"weekends stay unless listed (2024/10/19 is a Saturday)", D(2024, 10, 5),
       "[貸出期間]\n通常=14\n", D(2024, 10, 19)},
      {"July: 夏 whatever the day", D(2024, 7, 20), "[貸出期間]\n夏=2024/9/5\n", D(2024, 9, 5)},
      {"August without 夏: the 2001 fallback is past, the normal period", D(2024, 8, 31), "",
       D(2024, 9, 14), "「夏」"},
      {"夏 not a date: the past fallback, the normal period", D(2024, 7, 1),
       "[貸出期間]\n夏=9月5日\n", D(2024, 7, 15), "「夏」"},
      {"夏 of last year: the normal period", D(2024, 8, 1), "[貸出期間]\n夏=2023/9/5\n",
       D(2024, 8, 15), "2023/09/05"},
      {"夏 equal to today is not past", D(2024, 8, 1), "[貸出期間]\n夏=2024/8/1\n",
       D(2024, 8, 1)},
      {"December: 冬", D(2024, 12, 3), "[貸出期間]\n冬=2025/1/10\n", D(2025, 1, 10)},
      {"December without 冬: the normal period", D(2024, 12, 3), "", D(2024, 12, 17), "「冬」"},
      {"冬 of last winter: the normal period, past closed days", D(2024, 12, 20),
       "[貸出期間]\n冬=2024/1/10\n[休館日]\n0=2025/01/03\n", D(2025, 1, 4), "「冬」"},
      {"冬 moved past a closed day", D(2024, 12, 3),
       "[貸出期間]\n冬=2025/1/10\n[休館日]\n0=2025/01/10\n", D(2025, 1, 11)},
      {"November is a normal month", D(2024, 11, 1), "[貸出期間]\n冬=2025/1/10\n", D(2024, 11, 15)},
      {"override of today", D(2024, 10, 1),
       "[貸出期間]\n特別日=2024/10/01\n特別返却日=2024/10/20\n", D(2024, 10, 20)},
      {"override wins over July", D(2024, 7, 10),
       "[貸出期間]\n夏=2024/9/5\n特別日=2024/07/10\n特別返却日=2024/07/24\n", D(2024, 7, 24)},
      {"override wins over December", D(2024, 12, 10),
       "[貸出期間]\n冬=2025/1/10\n特別日=2024/12/10\n特別返却日=2024/12/20\n", D(2024, 12, 20)},
      {"yesterday's override lapsed", D(2024, 10, 2),
       "[貸出期間]\n特別日=2024/10/01\n特別返却日=2024/10/20\n", D(2024, 10, 16)},
      {"override without 特別返却日: the past fallback, the normal period", D(2024, 10, 1),
       "[貸出期間]\n特別日=2024/10/01\n", D(2024, 10, 15), "「特別返却日」"},
      {"override before today: the normal period, not the summer date", D(2024, 7, 10),
       "[貸出期間]\n夏=2024/9/5\n特別日=2024/07/10\n特別返却日=2024/07/09\n", D(2024, 7, 24),
       "「特別返却日」"},
      {"override moved past a closed day", D(2024, 10, 1),
       "[貸出期間]\n特別日=2024/10/01\n特別返却日=2024/10/20\n[休館日]\n0=2024/10/20\n",
       D(2024, 10, 21)},
      {"a bad 通常 does not matter in July", D(2024, 7, 1),
       "[貸出期間]\n通常=abc\n夏=2024/9/5\n", D(2024, 9, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so that a case without an ini really has none, not the file the
    // previous case wrote.
    fs::remove(IniPath());
    if (c.ini != nullptr) GivenIni(c.ini);
    Date due;
    // Starting from a non-empty note checks that the function clears it when no setting is passed
    // over.
    std::string stale = "left over";
    Status st = DayOfHenkyaku(config::IniFile(IniPath()), c.today, &due, &stale);
    ASSERT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(due, c.due) << due.Slash();
    // This holds in every case, including period 0 and a 夏 date equal to today.
    EXPECT_GE(due, c.today) << "never overdue on the day of the loan";
    if (c.stale == nullptr) {
      EXPECT_EQ(stale, "");
    } else {
      EXPECT_NE(stale.find(c.stale), std::string::npos) << stale;
    }
  }
}

TEST_F(DueDateTest, PastHolidayDateWithABadPeriodIsAnError) {
  // The stale 冬 is passed over for the normal period, which cannot be read: an error that
  // names 通常, never the stale date.
  GivenIni("[貸出期間]\n通常=abc\n冬=2001/1/10\n");
  // A date that no rule would give, so any write on failure would show.
  Date due{1999, 1, 1};
  Status st = DayOfHenkyaku(config::IniFile(IniPath()), D(2024, 12, 3), &due);
  ASSERT_TRUE(st.IsInvalidArgument()) << st.ToString();
  EXPECT_NE(st.message().find("「通常」"), std::string::npos) << st.message();
  // On error the output date is left as it was.
  EXPECT_EQ(due, D(1999, 1, 1));
}

TEST_F(DueDateTest, BadSettingsAreErrorsThatNameTheSetting) {
  struct Case {
    const char* name;
    const char* ini;
    const char* named;  // a part of the message: the setting and its value
  };
  // Each message must quote the bad value or name the setting; 2147483647 is itself a whole
  // number, and it fails because adding it carries the date past the year 9999.
  const Case cases[] = {
      {"通常 not a number", "[貸出期間]\n通常=２週間\n", "「通常」"},
      {"通常 with a decimal point", "[貸出期間]\n通常=14.5\n", "14.5"},
      {"通常 present but empty", "[貸出期間]\n通常=\n", "「通常」"},
      {"通常 negative", "[貸出期間]\n通常=-3\n", "-3"},
      {"通常 beyond the year 9999", "[貸出期間]\n通常=2147483647\n", "2147483647"},
      {"a closed day not a date", "[休館日]\n0=2024/10/15\n1=10月16日\n", "10月16日"},
      {"a closed day that does not exist", "[休館日]\n0=2023/02/29\n", "2023/02/29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file, so nothing from the previous case is left behind.
    GivenIni(c.ini);
    Date due{1999, 1, 1};
    // The loan day is the same in every case; only the ini differs.
    Status st = DayOfHenkyaku(config::IniFile(IniPath()), D(2024, 10, 1), &due);
    ASSERT_TRUE(st.IsInvalidArgument()) << st.ToString();
    EXPECT_NE(st.message().find(c.named), std::string::npos) << st.message();
    EXPECT_EQ(due, D(1999, 1, 1)) << "no date on failure";
  }
}

}  // namespace
}  // namespace kv::core
