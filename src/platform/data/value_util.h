// Conversions and comparisons of field values shared by the datasets: the value a form
// hands over ("800001" typed in a number field) made into the field's type, key order, and
// the letter-case rule of searches.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::data {

// Converts `v` to the type of a column (dBASE letter `type`, `decimals` for N/F):
//   C (and unknown letters): any value as its display text; null stays null
//   N, F: numbers; text read as a whole number or a decimal (blanks around allowed);
//         with no decimals a whole value is an Integer, otherwise a Real
//   D:    a date, or text "yyyy/mm/dd", "yyyy/m/d", "yyyy-mm-dd"
//   L:    a logical, text T/True/Y/Yes or F/False/N/No (any case), a number (0 = false)
// An empty (or blank) text makes N, F, D and L null. A value that does not convert is
// InvalidArgument naming `field_name`.
Status ConvertToColumnType(char type, int decimals, std::string_view field_name, const kv::Value& v,
                           kv::Value* out);

// Order of two keys as an index orders them: null first, numbers by value, text in CP932
// byte order, dates, false before true. Different kinds order by kind.
int CompareKeys(const kv::Value& a, const kv::Value& b);

// `s` with ASCII and full-width Latin capital letters made small.
std::string FoldCase(std::string_view s);

// ASCII letters compared without case (field names).
bool NameEquals(std::string_view a, std::string_view b);

}  // namespace kv::data
