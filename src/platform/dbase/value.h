// Value: one field value as the program sees it, independent of its dBASE encoding.
//
//   C (and raw M/other types) -> Text (UTF-8, trailing blanks removed)
//   N without decimals        -> Integer (exact up to 18 digits)
//   N with decimals, F        -> Real
//   D                         -> Date
//   L                         -> Logical
// A blank N, D or L field (and an L field holding '?') is Null: not 0, not an empty date,
// not false. A blank C field is the empty Text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/date.h"

namespace kv {

class Value {
 public:
  enum class Kind { kNull, kText, kInteger, kReal, kDate, kLogical };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Text(std::string utf8) { return Value(std::move(utf8)); }
  static Value Integer(int64_t v) { return Value(v); }
  static Value Real(double v) { return Value(v); }
  static Value FromDate(Date d) { return Value(d); }
  static Value Logical(bool b) { return Value(b); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_number() const { return kind() == Kind::kInteger || kind() == Kind::kReal; }

  // Accessors REQUIRE the matching kind.
  const std::string& text() const { return std::get<std::string>(v_); }
  int64_t integer() const { return std::get<int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  Date date() const { return std::get<Date>(v_); }
  bool logical() const { return std::get<bool>(v_); }

  // Integer or Real as a double; 0 for anything else.
  double AsDouble() const;
  // Display text: numbers in decimal (reals without needless zeros), dates yyyy/mm/dd,
  // logicals "True"/"False", null empty.
  std::string ToString() const;

  bool operator==(const Value& o) const = default;

 private:
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(int64_t v) : v_(v) {}
  explicit Value(double v) : v_(v) {}
  explicit Value(Date d) : v_(d) {}
  explicit Value(bool b) : v_(b) {}
  // ORDER Kind
  std::variant<std::monostate, std::string, int64_t, double, Date, bool> v_;
};

}  // namespace kv
