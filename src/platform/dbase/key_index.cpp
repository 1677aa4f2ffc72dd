#include "platform/dbase/key_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "platform/dbase/blanks.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries of the last Reset in one sorted array, and the changes since in two small sets
// (inserted entries; entries of the array erased), folded into the array once they grow:
// a table of a few hundred thousand records is indexed by one sort, without a tree node per
// record, and a write costs a look in a small set. Keys that are all null or whole numbers
// (record, reader and book numbers, dates) are kept as 64-bit integers beside their record
// numbers, a sixth of the room of the keys themselves, and sort several times faster.
class MemoryKeyIndex : public KeyIndex {
 public:
  void Reset(std::vector<Entry> entries) override {
    added_.clear();
    gone_.clear();
    wide_.clear();
    nums_.clear();
    numeric_ = TakeWholeNumbers(entries);
    if (!numeric_) {
      nums_.clear();
      std::sort(entries.begin(), entries.end(), Less);
      entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
      wide_ = std::move(entries);
    }
  }
  Status Build(uint32_t count, const KeyOf& key_of) override {
    // Whole numbers straight into nums_; at the first key of another kind, every entry as
    // it is.
    std::vector<Num> nums;
    nums.reserve(count);
    Key k;
    for (uint32_t recno = 1; recno <= count; ++recno) {
      KV_RETURN_IF_ERROR(key_of(recno, &k));
      int64_t v;
      if (!WholeNumber(k, &v)) {
        std::vector<Entry> entries;
        entries.reserve(count);
        for (const Num& n : nums) entries.push_back(EntryOf(n));
        entries.emplace_back(std::move(k), recno);
        for (++recno; recno <= count; ++recno) {
          KV_RETURN_IF_ERROR(key_of(recno, &k));
          entries.emplace_back(std::move(k), recno);
        }
        Reset(std::move(entries));
        return Status::OK();
      }
      nums.push_back({v, recno});
    }
    added_.clear();
    gone_.clear();
    wide_.clear();
    nums_ = std::move(nums);
    SortNums();
    numeric_ = true;
    return Status::OK();
  }
  void Insert(const Key& key, uint32_t recno) override {
    Entry e(key, recno);
    if (gone_.erase(e) > 0 || InBase(e)) return;
    added_.insert(std::move(e));
    MaybeFold();
  }
  void Erase(const Key& key, uint32_t recno) override {
    Entry e(key, recno);
    if (added_.erase(e) > 0) return;
    if (InBase(e)) gone_.insert(std::move(e));
    MaybeFold();
  }
  void Range(const Key* lo, const Key* hi, std::vector<uint32_t>* out) const override {
    out->clear();
    if (lo && hi && *hi < *lo) return;
    const Entry first(lo ? *lo : Key(), 0);
    const Entry last(hi ? *hi : Key(), std::numeric_limits<uint32_t>::max());
    const size_t b_begin = lo ? Bound(first, /*upper=*/false) : 0;
    const size_t b_end = hi ? Bound(last, /*upper=*/true) : BaseSize();
    auto a = lo ? added_.lower_bound(first) : added_.begin();
    const auto a_end = hi ? added_.upper_bound(last) : added_.end();
    // Both runs are in order and hold no entry in common: merged as they come.
    for (size_t b = b_begin; b < b_end; ++b) {
      if (added_.empty() && gone_.empty()) {
        out->push_back(BaseRecno(b));
        continue;
      }
      const Entry cur = BaseEntry(b);
      while (a != a_end && Less(*a, cur)) out->push_back((a++)->second);
      if (gone_.empty() || gone_.count(cur) == 0) out->push_back(cur.second);
    }
    for (; a != a_end; ++a) out->push_back(a->second);
  }

 private:
  struct Num {
    int64_t key;  // the number; INT64_MIN for the null key, which sorts first as it does
    uint32_t recno;
  };

  static bool Less(const Entry& a, const Entry& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
  }
  // The key as a Num's key: false for a key of another kind than null or a whole number.
  static bool WholeNumber(const Key& k, int64_t* v) {
    constexpr long double kLimit = 9.2e18L;
    *v = std::numeric_limits<int64_t>::min();
    if (k.kind == Key::Kind::kNull) return true;
    if (k.kind != Key::Kind::kNumber || !(k.number > -kLimit && k.number < kLimit)) return false;
    *v = static_cast<int64_t>(k.number);
    return static_cast<long double>(*v) == k.number;
  }
  static Entry EntryOf(const Num& n) {
    return Entry(n.key == std::numeric_limits<int64_t>::min()
                     ? Key::Null()
                     : Key::Number(static_cast<long double>(n.key)),
                 n.recno);
  }
  void SortNums() {
    std::sort(nums_.begin(), nums_.end(), [](const Num& a, const Num& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    nums_.erase(std::unique(nums_.begin(), nums_.end(),
                            [](const Num& a, const Num& b) {
                              return a.key == b.key && a.recno == b.recno;
                            }),
                nums_.end());
  }
  // Fills nums_ from entries whose keys are all null or whole numbers, sorted and rid of
  // repeats. False when a key is of another kind (nums_ is then to be cleared).
  bool TakeWholeNumbers(const std::vector<Entry>& entries) {
    nums_.reserve(entries.size());
    for (const Entry& e : entries) {
      int64_t v;
      if (!WholeNumber(e.first, &v)) return false;
      nums_.push_back({v, e.second});
    }
    SortNums();
    return true;
  }

  size_t BaseSize() const { return numeric_ ? nums_.size() : wide_.size(); }
  uint32_t BaseRecno(size_t i) const { return numeric_ ? nums_[i].recno : wide_[i].second; }
  Entry BaseEntry(size_t i) const { return numeric_ ? EntryOf(nums_[i]) : wide_[i]; }
  // The first base entry not before `e` (upper: the first after it).
  size_t Bound(const Entry& e, bool upper) const {
    size_t lo = 0, hi = BaseSize();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const Entry m = BaseEntry(mid);
      if (upper ? !Less(e, m) : Less(m, e)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  bool InBase(const Entry& e) const {
    const size_t i = Bound(e, /*upper=*/false);
    return i < BaseSize() && !Less(e, BaseEntry(i));
  }
  void MaybeFold() {
    if (added_.size() + gone_.size() <= std::max<size_t>(4096, BaseSize() / 16)) return;
    std::vector<Entry> all;
    all.reserve(BaseSize() + added_.size());
    for (size_t i = 0; i < BaseSize(); ++i) {
      Entry e = BaseEntry(i);
      if (gone_.count(e) == 0) all.push_back(std::move(e));
    }
    all.insert(all.end(), added_.begin(), added_.end());
    Reset(std::move(all));
  }

  bool numeric_ = false;
  std::vector<Num> nums_;   // numeric_
  std::vector<Entry> wide_;  // otherwise
  std::set<Entry> added_;
  std::set<Entry> gone_;
};

}  // namespace

Status KeyIndex::Build(uint32_t count, const KeyOf& key_of) {
  std::vector<Entry> entries;
  entries.reserve(count);
  Key k;
  for (uint32_t recno = 1; recno <= count; ++recno) {
    KV_RETURN_IF_ERROR(key_of(recno, &k));
    entries.emplace_back(std::move(k), recno);
  }
  Reset(std::move(entries));
  return Status::OK();
}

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
