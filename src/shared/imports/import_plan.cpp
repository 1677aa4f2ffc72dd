#include "shared/imports/import_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "platform/data/value_util.h"

namespace kv::imports {

// The store holds each value as: field (2 bytes), kind (1 byte), then by kind: nothing
// (null), length (4 bytes) and the UTF-8 bytes (text), 8 bytes (integer, real), year, month
// and day (4 bytes each: date), 1 byte (logical). Native byte order: it never leaves the
// process.
namespace {

using Kind = kv::Value::Kind;

template <class T>
void Put(std::vector<char>* store, const T& v) {
  const char* p = reinterpret_cast<const char*>(&v);
  store->insert(store->end(), p, p + sizeof v);
}

template <class T>
T Take(const char** p) {
  T v;
  std::memcpy(&v, *p, sizeof v);
  *p += sizeof v;
  return v;
}

void PutHead(std::vector<char>* store, int field, Kind kind) {
  Put(store, static_cast<uint16_t>(field));
  Put(store, static_cast<uint8_t>(kind));
}

void PutText(std::vector<char>* store, std::string_view text) {
  Put(store, static_cast<uint32_t>(text.size()));
  store->insert(store->end(), text.begin(), text.end());
}

// The value at *p, which moves past it; `field` its field.
kv::Value TakeValue(const char** p, int* field) {
  *field = Take<uint16_t>(p);
  switch (static_cast<Kind>(Take<uint8_t>(p))) {
    case Kind::kNull:
      return kv::Value::Null();
    case Kind::kText: {
      const uint32_t n = Take<uint32_t>(p);
      std::string text(*p, n);
      *p += n;
      return kv::Value::Text(std::move(text));
    }
    case Kind::kInteger:
      return kv::Value::Integer(Take<int64_t>(p));
    case Kind::kReal:
      return kv::Value::Real(Take<double>(p));
    case Kind::kDate: {
      kv::Date d;
      d.year = Take<int32_t>(p);
      d.month = Take<int32_t>(p);
      d.day = Take<int32_t>(p);
      return kv::Value::FromDate(d);
    }
    case Kind::kLogical:
      return kv::Value::Logical(Take<uint8_t>(p) != 0);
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
  if (v.kind() == Kind::kText) {
    AddText(field, v.text());
    return;
  }
  PutHead(&store_, field, v.kind());
  switch (v.kind()) {
    case Kind::kNull:
    case Kind::kText:
      break;
    case Kind::kInteger:
      Put(&store_, static_cast<int64_t>(v.integer()));
      break;
    case Kind::kReal:
      Put(&store_, v.real());
      break;
    case Kind::kDate:
      Put(&store_, static_cast<int32_t>(v.date().year));
      Put(&store_, static_cast<int32_t>(v.date().month));
      Put(&store_, static_cast<int32_t>(v.date().day));
      break;
    case Kind::kLogical:
      Put(&store_, static_cast<uint8_t>(v.logical() ? 1 : 0));
      break;
  }
}

void ImportPlan::AddText(int field, std::string_view utf8) {
  PutHead(&store_, field, Kind::kText);
  PutText(&store_, utf8);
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
  std::string encoded;
  if (st.ok()) st = dbase::Table::EncodeField(field, v, &encoded);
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
  NumberSet taken_numbers;
  std::unordered_set<std::string> taken_texts;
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

Status UniqueCheck::Admit(const std::vector<std::pair<int, kv::Value>>& values,
                          uint32_t own_recno) {
  if (!loaded_) KV_RETURN_IF_ERROR(LoadKeys());
  // This row's watched values, taken once all are free.
  struct Key {
    Watch* watch;
    bool number;
    int64_t n;
    std::string text;
  };
  std::vector<Key> keys;
  for (const auto& [field, value] : values) {
    if (Empty(value)) continue;
    Watch* w = Find(field);
    if (w == nullptr) continue;
    Key k{w, false, 0, {}};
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
    keys.push_back(std::move(k));
  }
  for (Key& k : keys) {
    if (k.number) {
      k.watch->taken_numbers.Insert(k.n);
    } else {
      k.watch->taken_texts.insert(std::move(k.text));
    }
  }
  return Status::OK();
}

Status WritePlan(dbase::Table* table, ImportPlan* plan, const ProgressFn& progress) {
  plan->summary.imported = 0;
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
