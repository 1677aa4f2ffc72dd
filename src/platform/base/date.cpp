/*
 * Checks, formats, parses and converts calendar dates to and from a count of days. ToDays and
 * FromDays move the start of the year to March, so that a leap day falls at the year's end, and
 * then count in 400-year eras of 146097 days. Parse reads its digit groups with Digits and accepts
 * a date only when valid() agrees with it. Today reads the local clock.
 */
#include "platform/base/date.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kv {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes the table with m - 1, so m must lie in 1..12. valid() tests the month range first, so
  // its && stops before a bad month gets here.
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}

// Reads 1..max digits at s[*i].
bool Digits(std::string_view s, size_t* i, int min, int max, int* out) {
  size_t start = *i;
  int v = 0;
  // Reading stops at `max` digits, at a non-digit or at the end; no sign is accepted. For
  // "2024/3/5" the month read takes "3" and stops at the '/'.
  while (*i < s.size() && *i - start < static_cast<size_t>(max) && s[*i] >= '0' && s[*i] <= '9') {
    v = v * 10 + (s[*i] - '0');
    ++*i;
  }
  // Fewer than `min` digits fails, and the caller then gives up on the whole text.
  if (*i - start < static_cast<size_t>(min)) return false;
  *out = v;
  return true;
}

}  // namespace

bool Date::valid() const {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

std::string Date::Iso() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::string Date::Slash() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, month, day);
  return buf;
}

// Civil-from-days and days-from-civil (proleptic Gregorian), after H. Hinnant's algorithms.
int64_t Date::ToDays() const {
  // January and February count as months 10 and 11 of the year before. Tracing 1970-01-01: y=1969,
  // era=4, yoe=369, mp=10, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date Date::FromDays(int64_t z) {
  z += 719468;
  // The offset gives floor division for negative day counts, so dates before the shifted origin
  // fall into the right era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // A result in January or February (m <= 2) belongs to the next calendar year, which undoes the
  // shift made in ToDays.
  return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

std::optional<Date> Date::Parse(std::string_view s) {
  size_t i = 0;
  Date d;
  if (!Digits(s, &i, 4, 4, &d.year)) return std::nullopt;
  if (i >= s.size() || (s[i] != '/' && s[i] != '-')) return std::nullopt;
  char sep = s[i++];
  if (!Digits(s, &i, 1, 2, &d.month)) return std::nullopt;
  // The second separator must match the first, so "2024-03/05" is refused.
  if (i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  if (!Digits(s, &i, 1, 2, &d.day)) return std::nullopt;
  // Trailing text is refused. A real-looking date such as "2023-02-29" is refused by valid().
  if (i != s.size() || !d.valid()) return std::nullopt;
  return d;
}

Date Date::Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace kv
