// Keys of one field and the index that orders the records by them.
//
// The Table asks this interface only; today it is an ordered set in memory, built from a scan
// of the file, and the production index (.MDX) will take its place behind the same calls.
// Keys hold every record, deleted or not: the deleted flag changes without the key, so the
// Table filters deleted records when it answers.
//
// Not thread-safe; owned by one Table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"

namespace kv::dbase {

// A key: numbers by value (dates as yyyymmdd, logicals as 0 and 1), text as its CP932 bytes
// without trailing blanks, compared byte by byte. A blank number, date or logical is the
// null key, which sorts before every other.
struct Key {
  enum class Kind : uint8_t { kNull, kNumber, kText };
  Kind kind = Kind::kNull;
  long double number = 0;  // exact for every 64-bit integer
  std::string text;

  static Key Null() { return Key(); }
  static Key Number(long double v) {
    Key k;
    k.kind = Kind::kNumber;
    k.number = v;
    return k;
  }
  static Key Text(std::string_view cp932) {
    Key k;
    k.kind = Kind::kText;
    k.text.assign(cp932);
    return k;
  }

  friend bool operator<(const Key& a, const Key& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == Kind::kNumber) return a.number < b.number;
    if (a.kind == Kind::kText) return a.text < b.text;  // std::string compares bytes unsigned
    return false;
  }
  friend bool operator==(const Key& a, const Key& b) { return !(a < b) && !(b < a); }
};

// The key of the field's stored bytes. Bytes that do not parse as their type give the null
// key (Read reports them as Corruption; the index does not refuse the whole table for them).
Key KeyFromRaw(const FieldDef& field, std::string_view raw);
// The key of a value that callers search for. InvalidArgument when the value's kind does not
// suit the field (text for a number field, ...). *matchable is false when no stored key can
// equal it (a text with a character CP932 lacks).
Status KeyFromValue(const FieldDef& field, const Value& value, Key* out, bool* matchable);

class KeyIndex {
 public:
  using Entry = std::pair<Key, uint32_t>;  // key, record number

  virtual ~KeyIndex() = default;
  // Replaces the whole content (entries in any order).
  virtual void Reset(std::vector<Entry> entries) = 0;
  // Replaces the whole content with one entry per record 1..count, `key` giving each
  // record's key; its first failure is returned, the content then as before. The same as
  // Reset with those entries, made without holding them all as Entry first.
  using KeyOf = std::function<Status(uint32_t recno, Key* key)>;
  virtual Status Build(uint32_t count, const KeyOf& key);
  virtual void Insert(const Key& key, uint32_t recno) = 0;
  virtual void Erase(const Key& key, uint32_t recno) = 0;
  // Record numbers whose key lies in [*lo, *hi] (nullptr: unbounded), in key order, equal
  // keys in record order.
  virtual void Range(const Key* lo, const Key* hi, std::vector<uint32_t>* out) const = 0;
};

std::unique_ptr<KeyIndex> NewMemoryKeyIndex();

}  // namespace kv::dbase
