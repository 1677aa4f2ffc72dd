// Blank padding of dBASE fields. Most of a catalogue record is padding (a 254-byte title
// holding 20), so trimming it is on the path of every scan.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kv::dbase {

// `s` without trailing blanks and NULs (some programs pad with NULs).
inline std::string_view TrimRightBlanks(std::string_view s) {
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + n - 8, 8);
    if (w != 0x2020202020202020ull) break;
    n -= 8;
  }
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

// `s` without leading and trailing blanks and NULs (numbers are right-aligned).
inline std::string_view TrimBlanks(std::string_view s) {
  s = TrimRightBlanks(s);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
  return s.substr(i);
}

}  // namespace kv::dbase
