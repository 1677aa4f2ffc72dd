// Date: a calendar date as the programs handle it (tables, settings, SQL texts).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct Date {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const Date&) const = default;
  bool valid() const;
  // "yyyy-mm-dd" (the form the SQL layer uses).
  std::string Iso() const;
  // "yyyy/mm/dd" (the short date format of the desk programs).
  std::string Slash() const;
  // Days since 1970-01-01 (for arithmetic); and back.
  int64_t ToDays() const;
  static Date FromDays(int64_t days);
  // Parses "yyyy-mm-dd", "yyyy/mm/dd" and "yyyy/m/d"; nullopt when it is not a real date.
  static std::optional<Date> Parse(std::string_view text);
  static Date Today();
};

}  // namespace kv
