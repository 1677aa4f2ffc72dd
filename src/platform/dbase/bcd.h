// Numeric keys of dBASE IV .MDX indexes: 12-byte packed decimals.
//
//   byte 0     0x34 + exponent: the number is 0.d1d2d3... x 10^exponent
//   byte 1     (count of significant digits << 2) | 0x01, plus 0x80 for a negative number
//   bytes 2-11 the significant digits, two per byte, high nibble first; leading and trailing
//              zeros are not stored, unused nibbles are 0
// Zero is 34 01 00..00. 1 is 35 05 10 00..; 10 is 36 05 10 00..; 13 is 36 09 13 00..
// (measured on real files). At most 20 significant digits fit; more are cut (not rounded),
// which no N field of dBASE IV can hold anyway.
//
// Keys are made from the decimal text of the field, never through a double, so that the
// key of "1234567890123456" is exact.
#pragma once

#include <string>
#include <string_view>

namespace kv::dbase::bcd {

constexpr int kSize = 12;
constexpr int kMaxDigits = 20;

// Encodes a number written in decimal ("  -12.50", "1e3" is not accepted; blanks around
// are; an all-blank text is 0, as dBASE indexes a blank N field). Returns false, leaving
// *key untouched, when the text is not a number.
bool FromText(std::string_view text, std::string* key);

// Encodes a double through its shortest exact decimal form. Non-finite values give false.
bool FromDouble(double v, std::string* key);

// The number of a key as plain decimal text ("-12.5", "0", "1234567890"). A key that is not
// a well-formed BCD gives "?".
std::string ToText(std::string_view key);
double ToDouble(std::string_view key);

// Numeric order of two keys: <0, 0, >0. Zero compares equal to zero whatever its exponent.
int Compare(std::string_view a, std::string_view b);

}  // namespace kv::dbase::bcd
