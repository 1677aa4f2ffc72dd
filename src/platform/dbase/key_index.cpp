#include "platform/dbase/key_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "platform/dbase/blanks.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class MemoryKeyIndex : public KeyIndex {
 public:
  void Reset(std::vector<Entry> entries) override {
    std::sort(entries.begin(), entries.end());
    set_ = std::set<Entry>(entries.begin(), entries.end());  // linear for sorted input
  }
  void Insert(const Key& key, uint32_t recno) override { set_.emplace(key, recno); }
  void Erase(const Key& key, uint32_t recno) override { set_.erase(Entry(key, recno)); }
  void Range(const Key* lo, const Key* hi, std::vector<uint32_t>* out) const override {
    out->clear();
    auto it = lo ? set_.lower_bound(Entry(*lo, 0)) : set_.begin();
    auto end = hi ? set_.upper_bound(Entry(*hi, std::numeric_limits<uint32_t>::max())) : set_.end();
    if (lo && hi && *hi < *lo) return;
    for (; it != end; ++it) out->push_back(it->second);
  }

 private:
  std::set<Entry> set_;
};

}  // namespace

Key KeyFromRaw(const FieldDef& field, std::string_view raw) {
  switch (field.type) {
    case 'N':
    case 'F': {
      std::string_view t = TrimBlanks(raw);
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      if (t.empty()) return Key::Null();
      // Whole numbers exactly (N(18,0) and beyond would lose digits through a double).
      int64_t i;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
      if (ec == std::errc() && p == t.data() + t.size()) {
        return Key::Number(static_cast<long double>(i));
      }
      // Decimals as a double, the same value a Real read from the field or searched for has.
      double d;
      auto [p2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (ec2 == std::errc() && p2 == t.data() + t.size() && std::isfinite(d)) {
        return Key::Number(d);
      }
      return Key::Null();
    }
    case 'D': {
      std::string_view t = TrimBlanks(raw);
      if (t.size() != 8 || !AllDigits(t) || t == "00000000") return Key::Null();
      Date d{(t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0'),
             (t[4] - '0') * 10 + (t[5] - '0'), (t[6] - '0') * 10 + (t[7] - '0')};
      if (!d.valid()) return Key::Null();
      return Key::Number(d.year * 10000 + d.month * 100 + d.day);
    }
    case 'L': {
      char c = raw.empty() ? ' ' : raw[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return Key::Number(1);
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return Key::Number(0);
      return Key::Null();
    }
    default:
      return Key::Text(TrimRightBlanks(raw));
  }
}

Status KeyFromValue(const FieldDef& field, const Value& value, Key* out, bool* matchable) {
  *matchable = true;
  auto mismatch = [&](const char* want) {
    return Status::InvalidArgument("フィールド「" + field.name + "」は" + want +
                                   "で検索してください");
  };
  switch (field.type) {
    case 'N':
    case 'F':
      if (value.is_null()) {
        *out = Key::Null();
      } else if (value.kind() == Value::Kind::kInteger) {
        *out = Key::Number(static_cast<long double>(value.integer()));
      } else if (value.kind() == Value::Kind::kReal && std::isfinite(value.real())) {
        *out = Key::Number(value.real());
      } else {
        return mismatch("数値");
      }
      return Status::OK();
    case 'D':
      if (value.is_null()) {
        *out = Key::Null();
      } else if (value.kind() == Value::Kind::kDate) {
        Date d = value.date();
        *out = Key::Number(d.year * 10000 + d.month * 100 + d.day);
      } else {
        return mismatch("日付");
      }
      return Status::OK();
    case 'L':
      if (value.is_null()) {
        *out = Key::Null();
      } else if (value.kind() == Value::Kind::kLogical) {
        *out = Key::Number(value.logical() ? 1 : 0);
      } else {
        return mismatch("論理値");
      }
      return Status::OK();
    default: {
      // A character field is never null: a blank one holds the empty text.
      if (value.is_null()) {
        *out = Key::Text("");
        return Status::OK();
      }
      if (value.kind() != Value::Kind::kText) return mismatch("文字列");
      std::string cp932;
      if (!text::EncodeCp932(value.text(), &cp932)) {
        *out = Key::Text("");
        *matchable = false;
        return Status::OK();
      }
      *out = Key::Text(TrimRightBlanks(cp932));
      return Status::OK();
    }
  }
}

std::unique_ptr<KeyIndex> NewMemoryKeyIndex() { return std::make_unique<MemoryKeyIndex>(); }

}  // namespace kv::dbase
