// Field values <-> field bytes (Table::EncodeField, Table::DecodeField).
//
// Nothing is ever cut or rounded on the way into a field: a text longer than the field, a
// number with more digits or more decimals than it holds, are refused with a message naming
// the field. The only slack is the binary noise of doubles (0.1 + 0.2 into N(5,2) is 0.30,
// not a refusal): a Real is accepted when printing it with the field's decimals changes it
// by no more than a few units in its last binary place.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dbase/blanks.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

std::string Field(const FieldDef& f) { return "フィールド「" + f.name + "」"; }

bool IsWritableType(char t) { return t == 'C' || t == 'N' || t == 'F' || t == 'D' || t == 'L'; }

// Whether `a` and `b` differ by at most a few units in the last place of the larger.
bool NearlyEqual(double a, double b) {
  double m = std::max(std::fabs(a), std::fabs(b));
  double ulp = std::nextafter(m, INFINITY) - m;
  return std::fabs(a - b) <= 4 * ulp;
}

std::string KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kText:
      return "文字列";
    case Value::Kind::kInteger:
    case Value::Kind::kReal:
      return "数値";
    case Value::Kind::kDate:
      return "日付";
    case Value::Kind::kLogical:
      return "論理値";
    case Value::Kind::kNull:
      return "空";
  }
  return "";
}

Status Mismatch(const FieldDef& f, const Value& v, const char* want) {
  return Status::InvalidArgument(Field(f) + "には" + want + "を入れてください（" + KindName(v) +
                                 "「" + v.ToString() + "」は入りません）");
}

// The number as the field stores it, without the padding.
Status NumberText(const FieldDef& f, const Value& v, std::string* out) {
  const int dec = f.decimals;
  if (v.kind() == Value::Kind::kInteger) {
    *out = std::to_string(v.integer());
    if (dec > 0) *out += "." + std::string(static_cast<size_t>(dec), '0');
    return Status::OK();
  }
  if (v.kind() != Value::Kind::kReal) return Mismatch(f, v, "数値");
  double r = v.real();
  if (!std::isfinite(r)) {
    return Status::InvalidArgument(Field(f) + "に入れる数値が正しくありません");
  }
  if (r == 0) r = 0;  // no "-0"
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", dec, r);
  double back = std::strtod(buf, nullptr);
  if (back != r && !NearlyEqual(back, r)) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.15g", r);
    if (dec == 0) {
      return Status::InvalidArgument(Field(f) + "は整数だけを入れられます（" + shown +
                                     "は小数を含みます）");
    }
    return Status::InvalidArgument(Field(f) + "は小数" + std::to_string(dec) + "桁までです（" +
                                   shown + "は入りません）");
  }
  *out = buf;
  if (*out == "-0" || out->rfind("-0.", 0) == 0) {
    // A tiny negative that prints as zero.
    if (std::strtod(out->c_str(), nullptr) == 0) out->erase(0, 1);
  }
  return Status::OK();
}

}  // namespace

Status Table::EncodeField(const FieldDef& f, const Value& v, std::string* out) {
  const size_t width = f.length;
  if (v.is_null()) {
    // Null is blank in every type; for types we do not write this leaves the field empty.
    out->append(width, ' ');
    return Status::OK();
  }
  if (!IsWritableType(f.type)) {
    return Status::NotSupported(Field(f) + "は型「" + std::string(1, f.type) +
                                "」なので書き込めません（C, N, F, D, L の型だけを書き込めます）");
  }
  switch (f.type) {
    case 'C': {
      if (v.kind() != Value::Kind::kText) return Mismatch(f, v, "文字列");
      // Straight into *out; taken back when it does not fit.
      const size_t start = out->size();
      text::ConvResult conv = text::EncodeCp932(v.text(), out);
      const size_t n = out->size() - start;
      if (!conv || n > width) {
        out->resize(start);
        if (!conv) return Status::InvalidArgument(Field(f) + ": " + conv.message);
        return Status::InvalidArgument(Field(f) + "は" + std::to_string(width) +
                                       "バイトまでです（入力は" + std::to_string(n) +
                                       "バイトあります）");
      }
      out->append(width - n, ' ');
      return Status::OK();
    }
    case 'N':
    case 'F': {
      std::string t;
      KV_RETURN_IF_ERROR(NumberText(f, v, &t));
      if (t.size() > width) {
        return Status::InvalidArgument(Field(f) + "は" + std::to_string(width) + "桁までです（" +
                                       v.ToString() + "は入りません）");
      }
      out->append(width - t.size(), ' ');
      out->append(t);
      return Status::OK();
    }
    case 'D': {
      if (v.kind() != Value::Kind::kDate) return Mismatch(f, v, "日付");
      Date d = v.date();
      if (!d.valid() || width != 8) {
        return Status::InvalidArgument(Field(f) + "に入れる日付が正しくありません");
      }
      const int digits[] = {d.year / 1000 % 10, d.year / 100 % 10, d.year / 10 % 10,
                            d.year % 10,        d.month / 10,        d.month % 10,
                            d.day / 10,         d.day % 10};
      for (int x : digits) out->push_back(static_cast<char>('0' + x));
      return Status::OK();
    }
    case 'L': {
      if (v.kind() != Value::Kind::kLogical) return Mismatch(f, v, "論理値");
      out->push_back(v.logical() ? 'T' : 'F');
      out->append(width - 1, ' ');
      return Status::OK();
    }
  }
  return Status::NotSupported(Field(f) + "には書き込めません");
}

Status Table::DecodeField(const FieldDef& f, std::string_view raw, Value* out) {
  auto bad = [&](const std::string& why) {
    return Status::Corruption(Field(f) + "の値が読めません: " + why);
  };
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string_view t = TrimBlanks(raw);
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      // Stars: GDAL (shapelib) writes them for a null number, dBASE for one that did not
      // fit. Either way there is no value to give.
      if (t.empty() || t.find_first_not_of('*') == std::string_view::npos) {
        *out = Value::Null();
        return Status::OK();
      }
      const char* b = t.data();
      const char* e = t.data() + t.size();
      if (f.type == 'N' && f.decimals == 0) {
        int64_t i;
        auto [p, ec] = std::from_chars(b, e, i);
        if (ec == std::errc() && p == e) {
          *out = Value::Integer(i);
          return Status::OK();
        }
        // Past int64 (N(19,0), N(20,0)) or written with a point by another program.
      }
      double d;
      auto [p, ec] = std::from_chars(b, e, d);
      if (ec != std::errc() || p != e || !std::isfinite(d)) {
        return bad("「" + std::string(t) + "」は数値ではありません");
      }
      *out = Value::Real(d);
      return Status::OK();
    }
    case 'D': {
      std::string_view t = TrimBlanks(raw);
      if (t.empty() || t == "00000000") {
        *out = Value::Null();
        return Status::OK();
      }
      bool digits = t.size() == 8 &&
                    std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
      Date d;
      if (digits) {
        d = Date{(t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0'),
                 (t[4] - '0') * 10 + (t[5] - '0'), (t[6] - '0') * 10 + (t[7] - '0')};
      }
      if (!digits || !d.valid()) {
        std::string shown;
        text::DecodeCp932(t, &shown);
        return bad("「" + shown + "」は日付ではありません");
      }
      *out = Value::FromDate(d);
      return Status::OK();
    }
    case 'L': {
      char c = raw.empty() ? ' ' : raw[0];
      switch (c) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          *out = Value::Logical(true);
          return Status::OK();
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          *out = Value::Logical(false);
          return Status::OK();
        case ' ':
        case '?':
        case '\0':
          *out = Value::Null();
          return Status::OK();
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
      return bad(std::string("論理値の文字(") + hex + ")ではありません");
    }
    default: {
      // C, and the types we only read (M, ...), as their text; bytes that are not CP932
      // are kept in it, so that the text is written back as it came.
      std::string s;
      text::DecodeStoredText(TrimRightBlanks(raw), &s);
      *out = Value::Text(std::move(s));
      return Status::OK();
    }
  }
}

}  // namespace kv::dbase
