#include "platform/dbase/bcd.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kv::dbase::bcd {
namespace {

constexpr uint8_t kExponentBias = 0x34;
constexpr uint8_t kNegative = 0x80;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Bits 2 to 6 of byte 1. Five bits can count up to 31, so ToText refuses any count above
// kMaxDigits.
int DigitCount(uint8_t b1) { return (b1 >> 2) & 0x1F; }

void Encode(bool negative, std::string digits, int exponent, std::string* key) {
  size_t lead = digits.find_first_not_of('0');
  // An empty or all-zero digit string gives the zero key, which never carries the sign flag, so
  // "-0" encodes as plain 0.
  if (lead == std::string::npos) {
    key->assign(kSize, '\0');
    (*key)[0] = static_cast<char>(kExponentBias);
    (*key)[1] = 0x01;
    return;
  }
  // For "0.05" the digits are "005" and the exponent is 1; the two leading zeros make the exponent
  // -1 and leave "5", so byte 0 is 0x33.
  exponent -= static_cast<int>(lead);
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.size() > static_cast<size_t>(kMaxDigits)) digits.resize(kMaxDigits);
  std::string out(kSize, '\0');
  // For "12.50" the digits become "125" with exponent 2, giving the bytes 36 0D 12 50 00.., since
  // (3 << 2) | 1 is 0x0D.
  out[0] = static_cast<char>(kExponentBias + exponent);
  out[1] = static_cast<char>((digits.size() << 2) | 0x01 | (negative ? kNegative : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t nibble = static_cast<uint8_t>(digits[i] - '0');
    uint8_t& b = reinterpret_cast<uint8_t&>(out[2 + i / 2]);
    b |= (i % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
  }
  *key = std::move(out);
}

}  // namespace

bool FromText(std::string_view text, std::string* key) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  int exponent = 0;
  bool point = false, any = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      // Leading zeros before the point are counted here too; Encode takes them off again.
      if (!point) ++exponent;
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) {
    if (!s.empty() || negative) return false;  // "-", "." are not numbers; "" is a blank field
  }
  Encode(negative, std::move(digits), exponent, key);
  return true;
}

bool FromDouble(double v, std::string* key) {
  if (!std::isfinite(v)) return false;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  return FromText(std::string_view(buf, r.ptr - buf), key);
}

std::string ToText(std::string_view key) {
  if (key.size() != static_cast<size_t>(kSize)) return "?";
  uint8_t b1 = static_cast<uint8_t>(key[1]);
  int n = DigitCount(b1);
  if (n == 0) return "0";
  if (n > kMaxDigits) return "?";
  std::string digits;
  for (int i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(key[2 + i / 2]);
    int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    if (d > 9) return "?";
    digits.push_back(static_cast<char>('0' + d));
  }
  int exponent = static_cast<uint8_t>(key[0]) - kExponentBias;
  std::string out = (b1 & kNegative) ? "-" : "";
  // The exponent picks one of three layouts: "0." plus zeros when it is 0 or less, trailing zeros
  // when it is n or more, and otherwise a point inside the digits, as 36 0D 12 50 gives "12.5".
  if (exponent <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent), '0');
    out += digits;
  } else if (exponent >= n) {
    out += digits;
    out.append(static_cast<size_t>(exponent - n), '0');
  } else {
    out += digits.substr(0, exponent);
    out += '.';
    out += digits.substr(exponent);
  }
  return out;
}

double ToDouble(std::string_view key) {
  std::string t = ToText(key);
  // A malformed key reads as 0.
  if (t == "?") return 0;
  return std::strtod(t.c_str(), nullptr);
}

int Compare(std::string_view a, std::string_view b) {
  auto sign = [](std::string_view k) {
    // A key shorter than two bytes counts as zero.
    uint8_t b1 = k.size() > 1 ? static_cast<uint8_t>(k[1]) : 0x01;
    if (DigitCount(b1) == 0) return 0;
    return (b1 & kNegative) ? -1 : 1;
  };
  int sa = sign(a), sb = sign(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Normalized digits begin with a nonzero nibble, so a larger exponent byte means a larger
  // magnitude. With equal exponents the digit bytes decide, and zero nibbles put 0.125 (12 50)
  // below 0.13 (13 00).
  int c =
      static_cast<int>(static_cast<uint8_t>(a[0])) - static_cast<int>(static_cast<uint8_t>(b[0]));
  if (c == 0) {
    size_t n = std::min(a.size(), b.size());
    c = n > 2 ? std::memcmp(a.data() + 2, b.data() + 2, n - 2) : 0;
  }
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  // Between negatives the larger magnitude is the smaller number, so the order flips.
  return sa < 0 ? -c : c;
}

}  // namespace kv::dbase::bcd
