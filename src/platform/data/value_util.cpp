/*
 * Makes the values a form hands over fit a column's dBASE type, and orders and compares keys and
 * names. ConvertToColumnType trims text input. For number fields it tries a whole number before a
 * decimal, and every refusal goes through Bad, so the message names the text and the field.
 * CompareKeys, FoldCase and NameEquals stand alone and share no state.
 */
#include "platform/data/value_util.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/text/cp932.h"

namespace kv::data {
namespace {

// Removes ASCII blanks from both ends first, then full-width spaces, which arrive as the three
// UTF-8 bytes E3 80 80.
std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // The full-width space (U+3000) is what an IME leaves behind most often.
  while (s.size() >= 3 && s.substr(s.size() - 3) == "\xE3\x80\x80") s.remove_suffix(3);
  while (s.size() >= 3 && s.substr(0, 3) == "\xE3\x80\x80") s.remove_prefix(3);
  return s;
}

// std::from_chars rejects a leading '+', so it is dropped here. The whole text must be used, so
// "12a" fails. An overflowing "99999999999999999999" also fails here and is then read by ParseReal
// as 1e20.
bool ParseInteger(std::string_view s, int64_t* out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A leading '+' is dropped here too. The result must use every character and be finite, so "1e999"
// is refused.
bool ParseReal(std::string_view s, double* out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // Plain decimal notation only: no "inf", "nan" or hexadecimal from a librarian's text.
  for (char c : s) {
    // Only digits, '.', '-', 'e' and 'E' pass this filter.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E')) return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(*out);
}

// With no decimals, a whole double becomes an Integer, so 12.0 gives Integer 12 while 12.5 stays
// Real. The 9.2e18 bound keeps the cast inside int64_t.
kv::Value Number(double d, int decimals) {
  if (decimals == 0 && d == std::floor(d) && std::fabs(d) < 9.2e18) {
    return kv::Value::Integer(static_cast<int64_t>(d));
  }
  return kv::Value::Real(d);
}

// Only ASCII letters change; bytes of multibyte characters are left as they are.
std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

Status Bad(std::string_view what, std::string_view text, std::string_view field) {
  return Status::InvalidArgument("「" + std::string(text) + "」は正しい" + std::string(what) +
                                 "ではありません（項目「" + std::string(field) + "」）");
}

}  // namespace

Status ConvertToColumnType(char type, int decimals, std::string_view field_name, const kv::Value& v,
                           kv::Value* out) {
  using K = kv::Value::Kind;
  // A null value stays null for every column type.
  if (v.is_null()) {
    *out = kv::Value();
    return Status::OK();
  }
  switch (type) {
    case 'N':
    case 'F':
      switch (v.kind()) {
        case K::kInteger:
          *out = decimals == 0 ? v : kv::Value::Real(static_cast<double>(v.integer()));
          return Status::OK();
        case K::kReal:
          *out = Number(v.real(), decimals);
          return Status::OK();
        case K::kText: {
          std::string_view t = Trim(v.text());
          if (t.empty()) {
            *out = kv::Value();
            return Status::OK();
          }
          int64_t i = 0;
          // Whole numbers are tried first, so "800001" stays an exact int64_t instead of passing
          // through a double.
          if (ParseInteger(t, &i)) {
            *out = decimals == 0 ? kv::Value::Integer(i) : kv::Value::Real(static_cast<double>(i));
            return Status::OK();
          }
          double d = 0;
          if (ParseReal(t, &d)) {
            *out = Number(d, decimals);
            return Status::OK();
          }
          return Bad("数値", v.text(), field_name);
        }
        default:
          return Bad("数値", v.ToString(), field_name);
      }
    case 'D':
      switch (v.kind()) {
        case K::kDate:
          // A date value that is not valid is refused, not stored.
          if (!v.date().valid()) return Bad("日付", v.date().Slash(), field_name);
          *out = v;
          return Status::OK();
        case K::kText: {
          std::string_view t = Trim(v.text());
          if (t.empty()) {
            *out = kv::Value();
            return Status::OK();
          }
          auto d = kv::Date::Parse(t);
          if (!d) return Bad("日付", v.text(), field_name);
          *out = kv::Value::FromDate(*d);
          return Status::OK();
        }
        default:
          return Bad("日付", v.ToString(), field_name);
      }
    case 'L':
      switch (v.kind()) {
        case K::kLogical:
          *out = v;
          return Status::OK();
        // Any integer other than zero is true.
        case K::kInteger:
          *out = kv::Value::Logical(v.integer() != 0);
          return Status::OK();
        case K::kText: {
          // The text is trimmed and then upper-cased, so " yes " becomes "YES" and gives true.
          std::string u = Upper(Trim(v.text()));
          if (u.empty()) {
            *out = kv::Value();
          } else if (u == "T" || u == "TRUE" || u == "Y" || u == "YES") {
            *out = kv::Value::Logical(true);
          } else if (u == "F" || u == "FALSE" || u == "N" || u == "NO") {
            *out = kv::Value::Logical(false);
          } else {
            return Bad("論理値（True または False）", v.text(), field_name);
          }
          return Status::OK();
        }
        default:
          return Bad("論理値（True または False）", v.ToString(), field_name);
      }
    case 'C':
    default:
      *out = v.kind() == K::kText ? v : kv::Value::Text(v.ToString());
      return Status::OK();
  }
}

int CompareKeys(const kv::Value& a, const kv::Value& b) {
  using K = kv::Value::Kind;
  // A null sorts before any non-null value. Both null gives 0; a null a against a non-null b gives
  // 0 - 1 = -1.
  if (a.is_null() || b.is_null()) return (a.is_null() ? 0 : 1) - (b.is_null() ? 0 : 1);
  if (a.is_number() && b.is_number()) {
    // Two Integers are compared exactly, because doubles lose precision above 2^53.
    if (a.kind() == K::kInteger && b.kind() == K::kInteger) {
      return a.integer() < b.integer() ? -1 : a.integer() > b.integer() ? 1 : 0;
    }
    double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Mixed non-numeric kinds are ordered by their enumerator order.
  if (a.kind() != b.kind()) return static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  switch (a.kind()) {
    case K::kText: {
      int c = kv::text::CompareCp932(a.text(), b.text());
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case K::kDate:
      return a.date() < b.date() ? -1 : b.date() < a.date() ? 1 : 0;
    case K::kLogical:
      return static_cast<int>(a.logical()) - static_cast<int>(b.logical());
    // Values of any other kind compare as equal.
    default:
      return 0;
  }
}

std::string FoldCase(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    // Both the ASCII and the full-width branch lower-case letters. For full-width, the first byte
    // must be EF and a second byte of BC follows; subtracting 0x20 from the third byte turns EF BC
    // A1 (Ａ) into EF BD 81 (ａ).
    if (c >= 'A' && c <= 'Z') {
      r[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xEF && i + 2 < r.size() && static_cast<unsigned char>(r[i + 1]) == 0xBC) {
      // Ａ..Ｚ are U+FF21..U+FF3A (EF BC A1..BA); ａ..ｚ are U+FF41..U+FF5A (EF BD 81..9A).
      unsigned char c2 = static_cast<unsigned char>(r[i + 2]);
      if (c2 >= 0xA1 && c2 <= 0xBA) {
        r[i + 1] = static_cast<char>(0xBD);
        r[i + 2] = static_cast<char>(c2 - 0x20);
      }
      // The two following bytes are skipped even when the third byte is not a capital.
      i += 2;
    }
  }
  return r;
}

// Strings of different byte length are never equal. Only ASCII case is ignored, so full-width
// letters must match exactly, unlike in FoldCase.
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv::data
