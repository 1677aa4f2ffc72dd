#include "shared/imports/import_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "platform/data/value_util.h"
#include "platform/dbase/table_lock.h"

namespace kv::imports {

// The store holds each value as a head — the field number times 8 plus the kind — then by
// kind: nothing (null), the length and the UTF-8 bytes (text), the number (integer), 8
// bytes (real), year, month and day (date), 1 byte (logical). Head, lengths and numbers
// are varints (7 bits a byte, low first; signed ones zigzagged), so that a usual row of
// short values takes little more than its texts. It never leaves the process.
namespace {

using Kind = kv::Value::Kind;

using Store = std::basic_string<char, std::char_traits<char>, HugeAllocator<char>>;

void PutVarint(Store* store, uint64_t v) {
  char buf[10];
  size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  store->append(buf, n);
}

void PutSigned(Store* store, int64_t v) {
  PutVarint(store, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

uint64_t TakeVarint(const char** p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*(*p)++);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

int64_t TakeSigned(const char** p) {
  const uint64_t u = TakeVarint(p);
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

void PutHead(Store* store, int field, Kind kind) {
  PutVarint(store, (static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(kind));
}

// The value at *p, which moves past it; `field` its field.
kv::Value TakeValue(const char** p, int* field) {
  const uint64_t head = TakeVarint(p);
  *field = static_cast<int>(head >> 3);
  switch (static_cast<Kind>(head & 7)) {
    case Kind::kNull:
      return kv::Value::Null();
    case Kind::kText: {
      const size_t n = TakeVarint(p);
      std::string text(*p, n);
      *p += n;
      return kv::Value::Text(std::move(text));
    }
    case Kind::kInteger:
      return kv::Value::Integer(TakeSigned(p));
    case Kind::kReal: {
      double d;
      std::memcpy(&d, *p, sizeof d);
      *p += sizeof d;
      return kv::Value::Real(d);
    }
    case Kind::kDate: {
      kv::Date d;
      d.year = static_cast<int>(TakeSigned(p));
      d.month = static_cast<int>(TakeSigned(p));
      d.day = static_cast<int>(TakeSigned(p));
      return kv::Value::FromDate(d);
    }
    case Kind::kLogical:
      return kv::Value::Logical(*(*p)++ != 0);
  }
  return kv::Value::Null();
}

}  // namespace

void ImportPlan::Reserve(size_t more_rows, size_t bytes) {
  rows.reserve(rows.size() + more_rows);
  store_.reserve(store_.size() + bytes);
}

void ImportPlan::AddRow(const std::string& file, int line, uint32_t recno,
                        const std::vector<std::pair<int, kv::Value>>& values) {
  BeginRow();
  for (const auto& [field, v] : values) AddValue(field, v);
  EndRow(file, line, recno);
}

void ImportPlan::BeginRow() { row_begin_ = store_.size(); }

void ImportPlan::AddValue(int field, const kv::Value& v) {
  PutHead(&store_, field, v.kind());
  switch (v.kind()) {
    case Kind::kNull:
      break;
    case Kind::kText:
      PutVarint(&store_, v.text().size());
      store_.append(v.text());
      break;
    case Kind::kInteger:
      PutSigned(&store_, v.integer());
      break;
    case Kind::kReal: {
      const double d = v.real();
      store_.append(reinterpret_cast<const char*>(&d), sizeof d);
      break;
    }
    case Kind::kDate:
      PutSigned(&store_, v.date().year);
      PutSigned(&store_, v.date().month);
      PutSigned(&store_, v.date().day);
      break;
    case Kind::kLogical:
      store_.push_back(v.logical() ? 1 : 0);
      break;
  }
}

void ImportPlan::AddText(int field, std::string_view utf8) {
  PutHead(&store_, field, Kind::kText);
  PutVarint(&store_, utf8.size());
  store_.append(utf8);
}

void ImportPlan::EndRow(const std::string& file, int line, uint32_t recno) {
  if (files_.empty() || files_.back() != file) files_.push_back(file);
  PlannedRow row;
  row.begin = row_begin_;
  row.size = static_cast<uint32_t>(store_.size() - row_begin_);
  row.file = static_cast<uint32_t>(files_.size() - 1);
  row.line = line;
  row.recno = recno;
  rows.push_back(row);
  row_begin_ = store_.size();
}

void ImportPlan::DropRow() { store_.resize(row_begin_); }

void ImportPlan::ReadRow(const PlannedRow& row,
                         std::vector<std::pair<int, kv::Value>>* values) const {
  values->clear();
  const char* p = store_.data() + row.begin;
  const char* end = p + row.size;
  while (p < end) {
    int field = 0;
    kv::Value v = TakeValue(&p, &field);
    values->emplace_back(field, std::move(v));
  }
}

std::vector<std::pair<int, kv::Value>> ImportPlan::Values(const PlannedRow& row) const {
  std::vector<std::pair<int, kv::Value>> values;
  ReadRow(row, &values);
  return values;
}

kv::Value ImportPlan::Get(const PlannedRow& row, int field) const {
  for (auto& [f, v] : Values(row)) {
    if (f == field) return std::move(v);
  }
  return kv::Value::Null();
}

namespace {

// Whether the table takes `v` in `field`, as Table::EncodeField decides it; a whole number
// and a date, the usual values of an import, without making their text on the way.
bool Fits(const dbase::FieldDef& field, const kv::Value& v) {
  if (v.is_null()) return true;  // blank in every type
  if (v.kind() == Kind::kInteger && (field.type == 'N' || field.type == 'F')) {
    // The text is the digits, a minus, and a point with `decimals` zeros.
    const int64_t i = v.integer();
    uint64_t m = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    size_t len = i < 0 ? 2 : 1;
    while (m >= 10) {
      m /= 10;
      ++len;
    }
    if (field.decimals > 0) len += static_cast<size_t>(field.decimals) + 1;
    return len <= field.length;
  }
  if (v.kind() == Kind::kDate && field.type == 'D') {
    return v.date().valid() && field.length == 8;
  }
  std::string encoded;
  return dbase::Table::EncodeField(field, v, &encoded).ok();
}

}  // namespace

Status ConvertText(const dbase::FieldDef& field, std::string_view text, kv::Value* out,
                   bool* cut) {
  *cut = false;
  if (field.type == 'C') {
    *out = kv::Value::Text(std::string(FitToWidth(text, field.length, cut)));
    return Status::OK();
  }
  kv::Value v;
  Status st = kv::data::ConvertToColumnType(field.type, field.decimals, field.name,
                                            kv::Value::Text(std::string(text)), &v);
  if (st.ok() && !Fits(field, v)) st = Status::InvalidArgument(field.name);
  if (!st.ok()) {
    return Status::InvalidArgument("項目「" + field.name + "」に「" + std::string(text) +
                                   "」は入りません");
  }
  *out = std::move(v);
  return Status::OK();
}

namespace {

// A set of whole numbers kept in one array (open addressing): a node and an allocation
// per number, as a node-based set makes them, would cost more than the check itself.
class NumberSet {
 public:
  bool Contains(int64_t n) const {
    if (n == kFree) return has_free_value_;
    if (slots_.empty()) return false;
    for (size_t i = Slot(n);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == n) return true;
      if (slots_[i] == kFree) return false;
    }
  }
  void Insert(int64_t n) {
    if (n == kFree) {
      has_free_value_ = true;
      return;
    }
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    size_t i = Slot(n);
    while (slots_[i] != kFree && slots_[i] != n) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i] == kFree) {
      slots_[i] = n;
      ++count_;
    }
  }

 private:
  static constexpr int64_t kFree = std::numeric_limits<int64_t>::min();
  size_t Slot(int64_t n) const {
    return static_cast<size_t>((static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow() {
    std::vector<int64_t> old = std::move(slots_);
    const size_t size = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(size, kFree);
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    count_ = 0;
    for (int64_t n : old) {
      if (n != kFree) Insert(n);
    }
  }

  std::vector<int64_t> slots_;  // a power of two of them, kFree where empty
  int shift_ = 64;
  size_t count_ = 0;
  bool has_free_value_ = false;  // kFree itself is in the set
};

// The whole numbers earlier rows took. They mostly come in ascending order (the
// registration numbers of a list): those go to the end of a sorted array, which touches
// only as much memory as they take, and the rest into a NumberSet.
class TakenNumbers {
 public:
  void Reserve(size_t n) { ascending_.reserve(n); }
  bool Contains(int64_t n) const {
    if (!ascending_.empty() && n <= ascending_.back() &&
        std::binary_search(ascending_.begin(), ascending_.end(), n)) {
      return true;
    }
    return others_.Contains(n);
  }
  // REQUIRES: !Contains(n).
  void Insert(int64_t n) {
    if (ascending_.empty() || n > ascending_.back()) {
      ascending_.push_back(n);
    } else {
      others_.Insert(n);
    }
  }

 private:
  std::vector<int64_t> ascending_;
  NumberSet others_;
};

// True when `text` is a whole number written as std::to_string writes it (the form a
// number's display text takes), and then *n is that number.
bool PlainInteger(std::string_view text, int64_t* n) {
  if (text.empty() || text.size() > 20) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  char buf[24];
  auto [out, ec2] = std::to_chars(buf, buf + sizeof buf, *n);
  return ec2 == std::errc() && std::string_view(buf, static_cast<size_t>(out - buf)) == text;
}

// A value as the check compares it: two values are the same when their display texts
// (Value::ToString) are. A whole number is kept as a number (true, *n set), anything else
// as its text (false, *text set) — unless that text is itself a plain whole number.
bool KeyOf(const kv::Value& v, int64_t* n, std::string* text) {
  switch (v.kind()) {
    case Kind::kInteger:
      *n = v.integer();
      return true;
    case Kind::kReal: {
      const double d = v.real();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        *n = static_cast<int64_t>(d);
        return true;
      }
      *text = v.ToString();
      break;
    }
    case Kind::kText:
      *text = v.text();
      break;
    default:
      *text = v.ToString();
      break;
  }
  return PlainInteger(*text, n);
}

bool Empty(const kv::Value& v) {
  return v.is_null() || (v.kind() == Kind::kText && v.text().empty());
}

}  // namespace

struct UniqueCheck::Watch {
  int field = 0;
  // Held by live records of the table: (number, record), sorted once loaded; and by text,
  // the first holder and how many hold it.
  std::vector<std::pair<int64_t, uint32_t>> held_numbers;
  struct Holders {
    uint32_t first = 0;
    int count = 0;
  };
  std::unordered_map<std::string, Holders> held_texts;
  // Taken by earlier rows of the import.
  TakenNumbers taken_numbers;
  std::unordered_set<std::string> taken_texts;
};

struct UniqueCheck::Key {
  Watch* watch = nullptr;
  bool number = false;
  int64_t n = 0;
  std::string text;
};

UniqueCheck::UniqueCheck(dbase::Table* table, std::vector<int> fields) : table_(table) {
  for (int f : fields) {
    if (Find(f) != nullptr) continue;
    watches_.push_back(std::make_unique<Watch>());
    watches_.back()->field = f;
  }
}

UniqueCheck::~UniqueCheck() = default;

std::vector<int> UniqueCheck::UniqueFields(const dbase::Table& table,
                                           const std::vector<std::string>& names) {
  std::vector<int> out;
  for (size_t i = 0; i < table.fields().size(); ++i) {
    bool named = false;
    for (const std::string& n : names) named = named || table.fields()[i].name == n;
    if (table.fields()[i].unique || named) out.push_back(static_cast<int>(i));
  }
  return out;
}

UniqueCheck::Watch* UniqueCheck::Find(int field) {
  for (auto& w : watches_) {
    if (w->field == field) return w.get();
  }
  return nullptr;
}

bool UniqueCheck::Watches(int field) const {
  for (const auto& w : watches_) {
    if (w->field == field) return true;
  }
  return false;
}

Status UniqueCheck::LoadKeys() {
  loaded_ = true;
  if (watches_.empty()) return Status::OK();
  KV_RETURN_IF_ERROR(table_->Refresh());
  const auto& defs = table_->fields();
  std::string text;
  for (uint32_t r = 1; r <= table_->RecordCount(); ++r) {
    std::string_view raw = table_->RawRecord(r);
    if (raw.empty()) return Status::IOError(table_->path().filename().string() + "を読めません");
    if (raw[0] == '*') continue;
    for (auto& w : watches_) {
      const dbase::FieldDef& def = defs[w->field];
      kv::Value v;
      KV_RETURN_IF_ERROR(
          dbase::Table::DecodeField(def, raw.substr(def.offset, def.length), &v));
      if (Empty(v)) continue;
      int64_t n = 0;
      if (KeyOf(v, &n, &text)) {
        w->held_numbers.emplace_back(n, r);
      } else {
        Watch::Holders& h = w->held_texts[text];
        if (h.count++ == 0) h.first = r;
      }
    }
  }
  for (auto& w : watches_) std::sort(w->held_numbers.begin(), w->held_numbers.end());
  return Status::OK();
}

void UniqueCheck::Reserve(size_t rows) {
  for (auto& w : watches_) w->taken_numbers.Reserve(rows);
}

Status UniqueCheck::Admit(const std::vector<std::pair<int, kv::Value>>& values,
                          uint32_t own_recno) {
  if (!loaded_) KV_RETURN_IF_ERROR(LoadKeys());
  // This row's watched values (the first `used` of keys_), taken once all are free.
  size_t used = 0;
  for (const auto& [field, value] : values) {
    if (Empty(value)) continue;
    Watch* w = Find(field);
    if (w == nullptr) continue;
    if (used == keys_.size()) keys_.emplace_back();
    Key& k = keys_[used];
    k.watch = w;
    k.number = KeyOf(value, &k.n, &k.text);
    bool earlier = false;
    bool held = false;
    if (k.number) {
      earlier = w->taken_numbers.Contains(k.n);
      auto [lo, hi] = std::equal_range(
          w->held_numbers.begin(), w->held_numbers.end(), std::make_pair(k.n, uint32_t{0}),
          [](const auto& a, const auto& b) { return a.first < b.first; });
      held = hi - lo > 1 || (hi - lo == 1 && lo->second != own_recno);
    } else {
      earlier = w->taken_texts.count(k.text) != 0;
      auto it = w->held_texts.find(k.text);
      held = it != w->held_texts.end() && (it->second.count > 1 || it->second.first != own_recno);
    }
    if (earlier) {
      return Status::InvalidArgument(table_->fields()[field].name + " " + value.ToString() +
                                     " はこのファイルの前の行にもあります");
    }
    if (held) {
      return Status::InvalidArgument(table_->fields()[field].name + " " + value.ToString() +
                                     " はすでに登録されています");
    }
    ++used;
  }
  for (size_t i = 0; i < used; ++i) {
    Key& k = keys_[i];
    if (k.number) {
      k.watch->taken_numbers.Insert(k.n);
    } else {
      k.watch->taken_texts.insert(k.text);
    }
  }
  return Status::OK();
}

namespace {

// The planner's check of the unique values once more, on the table as it is now.
// REQUIRES: the table lock is held.
Status CheckUniqueAgain(dbase::Table* table, const ImportPlan& plan) {
  UniqueCheck unique(table, plan.unique_fields);
  std::vector<std::pair<int, kv::Value>> values;
  std::vector<std::pair<int, kv::Value>> watched;
  for (const PlannedRow& row : plan.rows) {
    plan.ReadRow(row, &values);
    watched.clear();
    for (auto& [f, v] : values) {
      if (unique.Watches(f)) watched.emplace_back(f, std::move(v));
    }
    Status st = unique.Admit(watched, row.recno);
    if (st.IsInvalidArgument()) {
      return Status::InvalidArgument(ProblemText({plan.File(row), row.line, st.message()}));
    }
    KV_RETURN_IF_ERROR(st);
  }
  return Status::OK();
}

}  // namespace

Status WritePlan(dbase::Table* table, ImportPlan* plan, const ProgressFn& progress) {
  plan->summary.imported = 0;
  // Taken before the batch, the lock is the batch's too and held from the check to the
  // commit; declared first, it is let go after the batch has ended either way.
  dbase::TableLock lock(table);
  if (!plan->unique_fields.empty()) {
    KV_RETURN_IF_ERROR(lock.Take());
    KV_RETURN_IF_ERROR(CheckUniqueAgain(table, *plan));
  }
  dbase::BatchGuard batch(table);
  KV_RETURN_IF_ERROR(batch.Begin());
  int written = 0;
  // Reused from row to row: one row's values, and for an append the whole record, whose
  // fields the previous row set are emptied again before the next row's go in.
  std::vector<std::pair<int, kv::Value>> changes;
  std::vector<kv::Value> record(table->fields().size());
  std::vector<int> set;
  for (const PlannedRow& row : plan->rows) {
    plan->ReadRow(row, &changes);
    Status st;
    if (row.recno != 0) {
      st = table->Update(row.recno, changes);
    } else {
      for (int f : set) record[f] = kv::Value::Null();
      set.clear();
      for (auto& [f, v] : changes) {
        if (f < 0 || static_cast<size_t>(f) >= record.size()) continue;
        record[f] = std::move(v);
        set.push_back(f);
      }
      st = table->Append(record);
    }
    if (!st.ok()) {
      std::string msg = ProblemText({plan->File(row), row.line, st.message()});
      Status undone = batch.Rollback();
      if (!undone.ok()) {
        // Said plainly, so that nobody takes a partly written import for none at all.
        plan->summary.imported = written;
        msg += "\n" + undone.message() + "（" + std::to_string(written) +
               "件は書き込まれたままです）";
      }
      if (st.IsLocked()) return Status::Locked(msg);
      if (st.IsIOError()) return Status::IOError(msg);
      return Status::InvalidArgument(msg);
    }
    ++written;
    if (progress) progress(written);
  }
  KV_RETURN_IF_ERROR(batch.Commit());
  plan->summary.imported = written;
  return Status::OK();
}

}  // namespace kv::imports
