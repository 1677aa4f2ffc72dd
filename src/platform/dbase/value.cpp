/*
 * Turns a Value into a double or display text by switching on its kind, so each branch reads only
 * the alternative it matches.
 */
#include "platform/dbase/value.h"

#include <cmath>
#include <cstdio>

namespace kv {

double Value::AsDouble() const {
  switch (kind()) {
    case Kind::kInteger: return static_cast<double>(integer());
    case Kind::kReal: return real();
    default: return 0;
  }
}

std::string Value::ToString() const {
  switch (kind()) {
    case Kind::kNull: return "";
    case Kind::kText: return text();
    case Kind::kInteger: return std::to_string(integer());
    case Kind::kReal: {
      double v = real();
      // A whole real below 1e15 prints as an integer (3.0 gives "3"); any other real uses up to 15
      // significant digits.
      if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        return std::to_string(static_cast<int64_t>(v));
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v);
      return buf;
    }
    case Kind::kDate: return date().Slash();
    case Kind::kLogical: return logical() ? "True" : "False";
  }
  return "";
}

}  // namespace kv
