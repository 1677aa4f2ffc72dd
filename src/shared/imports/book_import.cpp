/*
 * Normalises the entries of imported catalogue records and turns good records into planned rows.
 * Adjust removes ";" and trims, then applies a rule chosen by field number; only fields 1 and 13
 * can be refused. PlanBooks passes every entry through Adjust and ConvertText, then one
 * UniqueCheck kept for the whole import admits the record or it is reported and skipped.
 */
#include "shared/imports/book_import.h"

#include <cctype>

#include "platform/text/cp932.h"

namespace kv::imports {
namespace {

// The full-width characters the normalisation looks for, taken from their CP932 codes so
// that they are exactly what a decoded file holds.
struct Zen {
  std::string slash = kv::text::ToUtf8("\x81\x5E");     // ／
  std::string parallel = kv::text::ToUtf8("\x81\x61");  // ∥
  std::string minus = kv::text::ToUtf8("\x81\x7C");     // －
  std::string comma = kv::text::ToUtf8("\x81\x43");     // ，
  std::string dot = kv::text::ToUtf8("\x81\x45");       // ・
  std::string half_dot = kv::text::ToUtf8("\xA5");      // ･
  std::string yen = kv::text::ToUtf8("\x89\x7E");       // 円
};
// Built once on first call and shared by every later call.
const Zen& Z() {
  static const Zen z;
  return z;
}

std::string Remove(std::string_view s, std::string_view what) { return ReplaceAll(s, what, ""); }

// Empty is not all digits, so FirstYear needs four real digits; Adjust checks emptiness itself so
// an empty number passes.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Optional sign, digits, optional decimal part.
bool IsNumber(std::string_view s) {
  // Trace: "1200" and "12." pass; "-" and "." fail since no digit was read; "1.2.3" fails because
  // i stops before the end.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  return digits > 0 && i == s.size();
}

std::string FirstYear(std::string_view s) {
  // The leftmost four-digit window wins: "c2005" yields 2005 from offset 1; with no such window
  // the first four bytes are kept.
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (AllDigits(s.substr(i, 4))) return std::string(s.substr(i, 4));
  }
  std::string head(s);
  CutToWidth(&head, 4);
  return head;
}

}  // namespace

Status Adjust(int field, std::string_view value, std::string* out) {
  const Zen& z = Z();
  // ";" goes before trimming, so any blanks it leaves at either end are trimmed too.
  std::string v = Remove(value, ";");
  v = std::string(TrimControls(v));
  switch (field) {
    case 1:
      // An empty number is allowed; otherwise digits are checked first, so "12a" is refused as not
      // numeric even though it is short.
      if (!v.empty() && !AllDigits(v)) {
        return Status::InvalidArgument("登録番号「" + v + "」が数字ではありません");
      }
      if (v.size() > 9) {
        return Status::InvalidArgument("登録番号「" + v + "」が9桁を超えています");
      }
      break;
    case 2:
      // The full-width slash turns blank before the parallel sign becomes one, or the new slashes
      // would be blanked too.
      v = Remove(v, ".");
      v = ReplaceAll(v, z.slash, " ");
      v = ReplaceAll(v, z.parallel, z.slash);
      break;
    case 3:
      v = ReplaceAll(v, z.comma, " ");
      v = Remove(v, z.slash);
      v = ZenToHanUtf8(v);
      break;
    case 4:
      v = Remove(v, "/");
      break;
    case 5:
    case 9:
      v = Remove(v, ".");
      v = ZenToHanUtf8(v);
      v = Remove(v, "/");
      break;
    case 10:
      v = ReplaceAll(v, ",", " ");
      break;
    case 11:
      // Digits are made half-width first because AllDigits only accepts ASCII digits.
      v = FirstYear(ZenToHanUtf8(v));
      break;
    case 13: {
      // A currency sign only when there is one; thousands separators and the yen mark go.
      std::string p = ZenToHanUtf8(v);
      // Trace "1,200円": the yen mark and comma go, leaving "1200", which IsNumber accepts; an
      // empty price passes.
      if (p.rfind("\\", 0) == 0) p.erase(0, 1);
      p = Remove(p, z.yen);
      p = Remove(p, ",");
      p = std::string(TrimControls(p));
      if (!p.empty() && !IsNumber(p)) {
        return Status::InvalidArgument("価格「" + v + "」が読めません");
      }
      v = p;
      break;
    }
    case 16:
      CutToWidth(&v, 5);
      break;
    case 17:
      CutToWidth(&v, 2);
      break;
    case 18:
    case 40:
      v = ZenToHanUtf8(v);
      break;
    case 21:
      v = Remove(ZenToHanUtf8(v), "p");
      break;
    case 24: {
      v = ZenToHanUtf8(v);
      size_t cm = v.find("cm");
      // A value without "cm" is emptied: "21cm" gives "21", "A5" gives "".
      v = cm == std::string::npos ? std::string() : v.substr(0, cm);
      break;
    }
    case 31:
      v = Remove(v, ":");
      break;
    case 33:
      v = ReplaceAll(v, "-", " ");
      v = ReplaceAll(v, z.minus, " ");
      v = Remove(v, "/");
      v = ReplaceAll(v, z.dot, z.half_dot);
      v = ReplaceAll(v, z.comma, " ");
      break;
    default:
      break;
  }
  *out = std::move(v);
  return Status::OK();
}

std::string RecordName(const BookRecord& record) {
  const std::string number(TrimControls(record[1]));
  if (!number.empty()) return "登録番号 " + number;
  std::string title(TrimControls(record[4]));
  if (title.empty()) return {};
  // CharCount counts characters, so a title over 20 is cut to 20 characters plus an ellipsis.
  if (CharCount(title) > 20) title = std::string(CharSubstr(title, 0, 20)) + "…";
  return "書名「" + title + "」";
}

Status PlanBooks(dbase::Table* table, const std::vector<SourceRecord>& records, ImportPlan* plan) {
  const auto& fields = table->fields();
  if (fields.size() != static_cast<size_t>(kBookFields)) {
    return Status::InvalidArgument("開いているテーブルは図書のデータファイルではありません（項目が" +
                                   std::to_string(kBookFields) + "個ではありません）");
  }
  // One check for the whole import, so a number repeated within it is refused as well as one
  // already in the table.
  UniqueCheck unique(table, UniqueCheck::UniqueFields(*table, {"登録番号"}));
  std::vector<std::pair<int, kv::Value>> values;  // one record's, every field
  for (const SourceRecord& src : records) {
    values.assign(fields.size(), {});
    Status bad;
    int cuts = 0;
    int bad_field = -1;
    for (int i = 0; i < kBookFields && bad.ok(); ++i) {
      std::string text;
      // bad_field follows the loop so a report lands on the failing entry's line; the loop
      // condition also stops after a failed ConvertText.
      bad_field = i;
      bad = Adjust(i, src.record[i], &text);
      if (!bad.ok()) break;
      bool cut = false;
      values[i].first = i;
      bad = ConvertText(fields[i], text, &values[i].second, &cut);
      if (cut) ++cuts;
    }
    if (bad.ok()) {
      // A uniqueness refusal is reported at the registration number's line.
      bad_field = 1;  // the only field kept unique
      bad = unique.Admit(values, 0);
    }
    if (!bad.ok()) {
      auto at = src.field_lines.find(bad_field);
      const int line = at != src.field_lines.end() ? at->second : src.line;
      const std::string name = src.name.empty() ? RecordName(src.record) : src.name;
      plan->summary.problems.push_back(
          {src.file, line, name.empty() ? bad.message() : name + " の図書: " + bad.message()});
      ++plan->summary.skipped;
      continue;
    }
    plan->summary.cut += cuts;
    plan->AddRow(src.file, src.line, 0, values);
  }
  return Status::OK();
}

}  // namespace kv::imports
