#include "shared/core/statistics.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/config/atomic_file.h"
#include "platform/dbase/record_scan.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"

namespace kv::stats {

namespace fs = std::filesystem;
using dbase::FieldDef;
using dbase::Table;

int BunruiIndex(std::string_view bunrui_kigo) {
  if (bunrui_kigo.empty()) return kOtherClass;
  const char c = bunrui_kigo.front();
  return c >= '0' && c <= '9' ? c - '0' : kOtherClass;
}

int MonthColumn(int month) {
  const int column = (month + 9) % 12;
  return column == 0 ? 12 : column;
}

Date YearStart(int year) { return Date{year, 4, 1}; }
Date YearNext(int year) { return Date{year + 1, 4, 1}; }

int Share(int64_t count, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(static_cast<double>(count) / static_cast<double>(total) * 100.0 + 0.5);
}

namespace {

// One table file of the folder, read without locks: a count is a snapshot, and other PCs
// go on lending while it runs.
struct Source {
  std::unique_ptr<Table> table;

  Status Open(const fs::path& folder, const char* name) {
    dbase::OpenOptions options;
    options.mode = dbase::OpenMode::kReadOnly;
    return Table::Open(folder / (std::string(name) + ".dbf"), options, &table);
  }
  // The field's definition; NotFound naming table and field when it is missing.
  Status Field(const char* name, const FieldDef** out) const {
    const int i = table->FieldIndex(name);
    if (i < 0) {
      return Status::NotFound(table->path().filename().string() + " にフィールド " + name +
                              " がありません");
    }
    *out = &table->fields()[i];
    return Status::OK();
  }
};

std::string_view Bytes(std::string_view record, const FieldDef& f) {
  if (record.size() < f.offset + f.length) return {};
  return record.substr(f.offset, f.length);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// A number field as an integer; nullopt when blank. A value with a fraction or in a form the
// fast path does not take goes through the engine's decoder.
std::optional<int64_t> Number(std::string_view raw, const FieldDef& f) {
  const std::string_view t = TrimBlanks(raw);
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc() && p == t.data() + t.size()) return v;
  Value value;
  if (!Table::DecodeField(f, raw, &value).ok() || !value.is_number()) return std::nullopt;
  return static_cast<int64_t>(value.AsDouble());
}

// A text field decoded to UTF-8 without its trailing blanks, cut to `width` CP932 bytes at
// a character boundary (0: whole); bytes CP932 cannot decode shown as geta marks, as every
// list shows them.
std::string Text(std::string_view raw, size_t width = 0) {
  std::string_view t = raw;
  // Wide fields are mostly padding: skip it eight blanks at a time.
  static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (t.size() >= 8 && std::memcmp(t.data() + t.size() - 8, kBlanks, 8) == 0) {
    t.remove_suffix(8);
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  if (width > 0 && t.size() > width) t = text::CutCp932(t, width);
  std::string out;
  text::AppendShownStoredText(t, &out);
  return out;
}

// Whether a date field's bytes ("yyyymmdd") lie in [lo, hi) given in the same form.
bool DateIn(std::string_view raw, std::string_view lo, std::string_view hi) {
  if (raw.size() != 8 || raw[0] == ' ') return false;
  return raw >= lo && raw < hi;
}

std::string DateKey(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

// Hands every live record of `t` to `take(recno, record)` in order, read in runs: a count
// goes through whole tables, and a run costs one read where the file's mapping costs a
// page fault every few records. A record that cannot be read ends the scan with its status.
template <typename Take>
Status ForEachLive(const Table& t, Take&& take) {
  dbase::RecordScan scan(t);
  const uint32_t n = t.RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = scan.At(r);
    if (rec.empty()) return scan.status();
    if (rec[0] == '*') continue;
    take(r, rec);
  }
  return Status::OK();
}

// Loans per number: (number, count) in ascending order of number.
using Tally = std::vector<std::pair<int64_t, int64_t>>;

// Tallies `numbers`. Registration and reader numbers mostly lie close together: then they
// are counted in a flat table over their range, which leaves them in order; numbers spread
// wide are sorted instead.
Tally TallyNumbers(std::vector<int64_t> numbers) {
  Tally out;
  if (numbers.empty()) return out;
  const auto [lo_it, hi_it] = std::minmax_element(numbers.begin(), numbers.end());
  const int64_t lo = *lo_it, hi = *hi_it;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  if (span < 4 * numbers.size() + 65536) {
    std::vector<uint32_t> counts(span + 1);
    for (int64_t v : numbers) ++counts[static_cast<uint64_t>(v - lo)];
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] > 0) out.emplace_back(lo + static_cast<int64_t>(i), counts[i]);
    }
    return out;
  }
  std::sort(numbers.begin(), numbers.end());
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[i]) ++j;
    out.emplace_back(numbers[i], static_cast<int64_t>(j - i));
    i = j;
  }
  return out;
}

// The place of each number sought in a list of them, handed out once: a look-up takes the
// first live record of a number and passes over the later ones. A flat table over the
// numbers' range when that is dense enough, else a hash map.
class Places {
 public:
  // `numbers` ascending, without repeats; place i is numbers[i].
  explicit Places(const std::vector<int64_t>& numbers) : left_(numbers.size()) {
    if (numbers.empty()) return;
    lo_ = numbers.front();
    const uint64_t span = static_cast<uint64_t>(numbers.back()) - static_cast<uint64_t>(lo_);
    if (span < 4 * numbers.size() + 65536) {
      flat_.assign(span + 1, -1);
      for (size_t i = 0; i < numbers.size(); ++i) {
        flat_[static_cast<uint64_t>(numbers[i] - lo_)] = static_cast<int64_t>(i);
      }
      dense_ = true;
    } else {
      map_.reserve(numbers.size());
      for (size_t i = 0; i < numbers.size(); ++i) map_.emplace(numbers[i], i);
    }
  }
  // The place of `number` the first time it is asked for; -1 when it is not sought or was
  // handed out before.
  int64_t Take(int64_t number) {
    int64_t place = -1;
    if (dense_) {
      if (number < lo_) return -1;
      const uint64_t i = static_cast<uint64_t>(number) - static_cast<uint64_t>(lo_);
      if (i >= flat_.size()) return -1;
      place = std::exchange(flat_[i], -1);
    } else {
      const auto it = map_.find(number);
      if (it == map_.end()) return -1;
      place = static_cast<int64_t>(it->second);
      map_.erase(it);
    }
    if (place >= 0) --left_;
    return place;
  }
  // Whether every place was handed out.
  bool done() const { return left_ == 0; }

 private:
  bool dense_ = false;
  int64_t lo_ = 0;
  std::vector<int64_t> flat_;
  std::unordered_map<int64_t, size_t> map_;
  size_t left_;
};

// Reads the first live record of each of `numbers` (ascending, without repeats) from table
// `source`, keyed by `key_field`, and hands it to `take(i, record)`, i its place in
// `numbers`. Few numbers are sought through the index, many by one pass over the file,
// which then costs less than as many index walks.
template <typename Take>
Status ForEachByNumber(Source& source, const FieldDef& key_field,
                       const std::vector<int64_t>& numbers, Take&& take) {
  Table& t = *source.table;
  const uint32_t n = t.RecordCount();
  if (numbers.empty()) return Status::OK();
  const int key_index = t.FieldIndex(key_field.name);
  if (numbers.size() * 8 < n && key_field.indexed) {
    std::vector<uint32_t> recnos;
    for (size_t i = 0; i < numbers.size(); ++i) {
      recnos.clear();
      KV_RETURN_IF_ERROR(t.Seek(key_index, Value::Integer(numbers[i]), &recnos));
      for (uint32_t r : recnos) {
        const std::string_view rec = t.RawRecord(r);
        if (rec.empty() || rec[0] == '*') continue;
        take(i, rec);
        break;
      }
    }
    return Status::OK();
  }
  Places places(numbers);
  dbase::RecordScan scan(t);
  // Stops once every number was found: the rest of the file holds only later records.
  for (uint32_t r = 1; r <= n && !places.done(); ++r) {
    const std::string_view rec = scan.At(r);
    if (rec.empty()) return scan.status();
    if (rec[0] == '*') continue;
    const std::optional<int64_t> number = Number(Bytes(rec, key_field), key_field);
    if (!number) continue;
    const int64_t place = places.Take(*number);
    if (place >= 0) take(static_cast<size_t>(place), rec);
  }
  return Status::OK();
}

}  // namespace

Status CountHoldings(const fs::path& folder, int year, Holdings* out) {
  *out = Holdings{};
  Source books;
  KV_RETURN_IF_ERROR(books.Open(folder, tables::kZosho));
  const FieldDef *kigo = nullptr, *day = nullptr;
  KV_RETURN_IF_ERROR(books.Field("分類記号", &kigo));
  KV_RETURN_IF_ERROR(books.Field("登録日", &day));
  const std::string this_lo = DateKey(YearStart(year)), this_hi = DateKey(YearNext(year));
  const std::string last_lo = DateKey(YearStart(year - 1));
  KV_RETURN_IF_ERROR(ForEachLive(*books.table, [&](uint32_t, std::string_view rec) {
    const int c = BunruiIndex(Bytes(rec, *kigo));
    ++out->count[c];
    const std::string_view d = Bytes(rec, *day);
    if (DateIn(d, this_lo, this_hi)) {
      ++out->this_year[c];
    } else if (DateIn(d, last_lo, this_lo)) {
      ++out->last_year[c];
    }
  }));
  for (int c = 0; c < kClassCount; ++c) {
    out->total += out->count[c];
    out->total_this_year += out->this_year[c];
    out->total_last_year += out->last_year[c];
  }
  return Status::OK();
}

Status CountBunya(const fs::path& folder, int year, BunyaCount* out) {
  *out = BunyaCount{};
  Source loans, books;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  KV_RETURN_IF_ERROR(books.Open(folder, tables::kZosho));
  const FieldDef *day = nullptr, *book = nullptr, *book_key = nullptr, *kigo = nullptr;
  KV_RETURN_IF_ERROR(loans.Field("貸出日", &day));
  KV_RETURN_IF_ERROR(loans.Field("登録番号", &book));
  KV_RETURN_IF_ERROR(books.Field("登録番号", &book_key));
  KV_RETURN_IF_ERROR(books.Field("分類記号", &kigo));

  const std::string lo = DateKey(YearStart(year)), hi = DateKey(YearNext(year));
  // Loans per book first: a book lent often is looked up once.
  std::vector<int64_t> lent;
  KV_RETURN_IF_ERROR(ForEachLive(*loans.table, [&](uint32_t, std::string_view rec) {
    if (!DateIn(Bytes(rec, *day), lo, hi)) return;
    ++out->loans;
    // A loan without a book number looks up nothing: it counts in no class.
    if (const std::optional<int64_t> b = Number(Bytes(rec, *book), *book)) lent.push_back(*b);
  }));
  const Tally per_book = TallyNumbers(std::move(lent));
  std::vector<int64_t> numbers;
  numbers.reserve(per_book.size());
  for (const auto& [b, c] : per_book) numbers.push_back(b);
  return ForEachByNumber(books, *book_key, numbers, [&](size_t i, std::string_view rec) {
    // The look-up shows the text without its trailing blanks: an empty one is no class.
    std::string_view k = Bytes(rec, *kigo);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    if (k.empty()) return;
    out->count[BunruiIndex(k)] += per_book[i].second;
  });
}

Status EarliestLoanYear(const fs::path& folder, std::optional<int>* year) {
  year->reset();
  Source loans;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  const FieldDef* day = nullptr;
  KV_RETURN_IF_ERROR(loans.Field("貸出日", &day));
  std::string min;
  KV_RETURN_IF_ERROR(ForEachLive(*loans.table, [&](uint32_t, std::string_view rec) {
    const std::string_view d = Bytes(rec, *day);
    if (d.size() != 8 || d[0] == ' ') return;
    if (min.empty() || d < min) min.assign(d);
  }));
  if (min.empty()) return Status::OK();
  Value v;
  KV_RETURN_IF_ERROR(Table::DecodeField(*day, min, &v));
  if (v.is_null()) return Status::OK();
  const Date d = v.date();
  *year = d.month >= 4 ? d.year : d.year - 1;
  return Status::OK();
}

Status CountClassMonths(const fs::path& folder, int year, ClassMonths* out,
                        const Progress& progress) {
  *out = ClassMonths{};
  Source loans, readers;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  KV_RETURN_IF_ERROR(readers.Open(folder, tables::kRiyosha));
  const FieldDef *day = nullptr, *reader = nullptr, *reader_key = nullptr, *shozoku = nullptr;
  KV_RETURN_IF_ERROR(loans.Field("貸出日", &day));
  KV_RETURN_IF_ERROR(loans.Field("利用者番号", &reader));
  KV_RETURN_IF_ERROR(readers.Field("利用者番号", &reader_key));
  KV_RETURN_IF_ERROR(readers.Field("所属", &shozoku));

  // The class of each reader: the first record of a number, so that a reader entered twice
  // counts each loan once. A blank 所属 is kept as "no code".
  constexpr int kNoCode = -1;
  std::unordered_map<int64_t, int> class_of;
  KV_RETURN_IF_ERROR(ForEachLive(*readers.table, [&](uint32_t, std::string_view rec) {
    const std::optional<int64_t> number = Number(Bytes(rec, *reader_key), *reader_key);
    if (!number) return;
    const std::optional<int64_t> code = Number(Bytes(rec, *shozoku), *shozoku);
    class_of.emplace(*number, code ? static_cast<int>(*code) : kNoCode);
  }));

  const std::string lo = DateKey(YearStart(year)), hi = DateKey(YearNext(year));
  const uint32_t n = loans.table->RecordCount();
  const uint32_t step = std::max<uint32_t>(1, n / 100);
  KV_RETURN_IF_ERROR(ForEachLive(*loans.table, [&](uint32_t r, std::string_view rec) {
    if (progress && r % step == 0) progress(r, n);
    const std::string_view d = Bytes(rec, *day);
    if (!DateIn(d, lo, hi)) return;
    const std::optional<int64_t> number = Number(Bytes(rec, *reader), *reader);
    if (!number) return;
    const auto it = class_of.find(*number);
    if (it == class_of.end()) return;
    const int month = (d[4] - '0') * 10 + (d[5] - '0');
    if (month < 1 || month > 12) return;
    const int column = MonthColumn(month) - 1;
    if (it->second == kNoCode) {
      ++out->no_code[column];
    } else {
      ++out->by_code[it->second][column];
    }
    ++out->loans;
  }));
  if (progress) progress(n, n);
  return Status::OK();
}

namespace {

// Loans per number of field `field` of 貸出返却, most first, equal counts by number; loans
// without a number make one group of their own, first among its equals (as SQL orders
// NULL); `numbers` are the groups' numbers, ascending.
struct Groups {
  std::vector<std::pair<std::optional<int64_t>, int64_t>> rows;
  std::vector<int64_t> numbers;
  std::vector<size_t> row_of;  // the row of numbers[i]
};
Status GroupLoans(Source& loans, const char* field, Groups* out) {
  const FieldDef* f = nullptr;
  KV_RETURN_IF_ERROR(loans.Field(field, &f));
  std::vector<int64_t> all;
  all.reserve(loans.table->RecordCount());
  int64_t blank = 0;
  KV_RETURN_IF_ERROR(ForEachLive(*loans.table, [&](uint32_t, std::string_view rec) {
    if (const std::optional<int64_t> v = Number(Bytes(rec, *f), *f)) {
      all.push_back(*v);
    } else {
      ++blank;
    }
  }));
  const Tally tally = TallyNumbers(std::move(all));
  // Most first by a counting pass over the counts: it keeps the tally's order of numbers
  // among equal counts, with the blank group ahead of them.
  int64_t most = blank;
  for (const auto& [k, c] : tally) most = std::max(most, c);
  std::vector<size_t> first(static_cast<size_t>(most) + 2, 0);  // first row of count most - i
  if (blank > 0) ++first[static_cast<size_t>(most - blank) + 1];
  for (const auto& [k, c] : tally) ++first[static_cast<size_t>(most - c) + 1];
  for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  out->rows.assign(tally.size() + (blank > 0 ? 1 : 0), {});
  out->numbers.clear();
  out->numbers.reserve(tally.size());
  out->row_of.clear();
  out->row_of.reserve(tally.size());
  if (blank > 0) out->rows[first[static_cast<size_t>(most - blank)]++] = {std::nullopt, blank};
  for (const auto& [k, c] : tally) {
    const size_t row = first[static_cast<size_t>(most - c)]++;
    out->rows[row] = {k, c};
    out->numbers.push_back(k);
    out->row_of.push_back(row);
  }
  return Status::OK();
}

}  // namespace

Status CountPerReader(const fs::path& folder, std::vector<ReaderTotal>* out) {
  out->clear();
  Source loans, readers;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  KV_RETURN_IF_ERROR(readers.Open(folder, tables::kRiyosha));
  const FieldDef *key = nullptr, *shozoku = nullptr, *hrno = nullptr, *name = nullptr;
  KV_RETURN_IF_ERROR(readers.Field("利用者番号", &key));
  KV_RETURN_IF_ERROR(readers.Field("所属", &shozoku));
  KV_RETURN_IF_ERROR(readers.Field("HRNO", &hrno));
  KV_RETURN_IF_ERROR(readers.Field("氏名", &name));
  Groups groups;
  KV_RETURN_IF_ERROR(GroupLoans(loans, "利用者番号", &groups));
  out->resize(groups.rows.size());
  for (size_t i = 0; i < groups.rows.size(); ++i) {
    (*out)[i].reader = groups.rows[i].first;
    (*out)[i].count = groups.rows[i].second;
  }
  return ForEachByNumber(readers, *key, groups.numbers, [&](size_t i, std::string_view rec) {
    ReaderTotal& t = (*out)[groups.row_of[i]];
    if (const std::optional<int64_t> c = Number(Bytes(rec, *shozoku), *shozoku)) {
      t.shozoku = static_cast<int>(*c);
    }
    t.hrno = Text(Bytes(rec, *hrno), 4);
    t.name = Text(Bytes(rec, *name), 20);
  });
}

Status CountPerTitle(const fs::path& folder, std::vector<TitleTotal>* out) {
  out->clear();
  Source loans, books;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  KV_RETURN_IF_ERROR(books.Open(folder, tables::kZosho));
  const FieldDef *key = nullptr, *kigo = nullptr, *title = nullptr, *author = nullptr,
                 *series = nullptr;
  KV_RETURN_IF_ERROR(books.Field("登録番号", &key));
  KV_RETURN_IF_ERROR(books.Field("分類記号", &kigo));
  KV_RETURN_IF_ERROR(books.Field("書名", &title));
  KV_RETURN_IF_ERROR(books.Field("著者名", &author));
  KV_RETURN_IF_ERROR(books.Field("叢書名", &series));
  Groups groups;
  KV_RETURN_IF_ERROR(GroupLoans(loans, "登録番号", &groups));
  out->resize(groups.rows.size());
  for (size_t i = 0; i < groups.rows.size(); ++i) {
    (*out)[i].book = groups.rows[i].first;
    (*out)[i].count = groups.rows[i].second;
  }
  return ForEachByNumber(books, *key, groups.numbers, [&](size_t i, std::string_view rec) {
    TitleTotal& t = (*out)[groups.row_of[i]];
    t.bunrui_kigo = Text(Bytes(rec, *kigo));
    t.title = Text(Bytes(rec, *title), 255);
    t.author = Text(Bytes(rec, *author), 255);
    t.series = Text(Bytes(rec, *series), 255);
  });
}

// --- RowsDataset ---

RowsDataset::RowsDataset(std::vector<Column> columns, std::vector<std::vector<Value>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

RowsDataset::~RowsDataset() { Close(); }

std::string TablesProblem(const fs::path& folder, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) {
    Source source;
    if (!source.Open(folder, name).ok()) continue;
    const std::string problem = source.table->problem();
    if (problem.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += problem;
  }
  return out;
}

Status RowsDataset::DoOpen(std::vector<SourceColumn>* columns) {
  columns->clear();
  for (const Column& c : columns_) {
    columns->push_back({c.name, c.type, c.size, 0});
  }
  return Status::OK();
}

Status RowsDataset::DoCandidates(std::vector<uint32_t>* ids) {
  ids->resize(rows_.size());
  for (uint32_t i = 0; i < ids->size(); ++i) (*ids)[i] = i;
  return Status::OK();
}

Status RowsDataset::DoRead(uint32_t id, Row* row) {
  if (id >= rows_.size()) return Status::NotFound("行がありません");
  row->id = id;
  row->live = true;
  return Status::OK();
}

Value RowsDataset::DoDecode(const Row& row, int col) const {
  if (row.id >= rows_.size() || col < 0 || col >= static_cast<int>(rows_[row.id].size())) {
    return Value::Null();
  }
  return rows_[row.id][col];
}

namespace {

Value OptInt(const std::optional<int64_t>& v) {
  return v ? Value::Integer(*v) : Value::Null();
}

}  // namespace

std::unique_ptr<RowsDataset> ReaderTotalsDataset(std::vector<ReaderTotal> rows) {
  std::vector<RowsDataset::Column> columns = {{"利用者番号", 'N', 10},
                                              {"syozoku", 'C', 20},
                                              {"HRNO", 'C', 4},
                                              {"氏名", 'C', 20},
                                              {"COUNT___", 'N', 10}};
  std::vector<std::vector<Value>> values;
  values.reserve(rows.size());
  for (ReaderTotal& r : rows) {
    values.push_back({OptInt(r.reader),
                      r.shozoku ? Value::Text(std::to_string(*r.shozoku)) : Value::Null(),
                      r.hrno.empty() ? Value::Null() : Value::Text(std::move(r.hrno)),
                      r.name.empty() ? Value::Null() : Value::Text(std::move(r.name)),
                      Value::Integer(r.count)});
  }
  return std::make_unique<RowsDataset>(std::move(columns), std::move(values));
}

std::unique_ptr<RowsDataset> TitleTotalsDataset(std::vector<TitleTotal> rows) {
  std::vector<RowsDataset::Column> columns = {{"登録番号", 'N', 10}, {"分類記号", 'C', 7},
                                              {"書名", 'C', 255},    {"著者名", 'C', 255},
                                              {"叢書名", 'C', 255},  {"冊数", 'N', 10}};
  auto text = [](std::string& s) { return s.empty() ? Value::Null() : Value::Text(std::move(s)); };
  std::vector<std::vector<Value>> values;
  values.reserve(rows.size());
  for (TitleTotal& r : rows) {
    values.push_back({OptInt(r.book), text(r.bunrui_kigo), text(r.title), text(r.author),
                      text(r.series), Value::Integer(r.count)});
  }
  return std::make_unique<RowsDataset>(std::move(columns), std::move(values));
}

// --- TokeiCsv ---

std::string TokeiCsvCell(std::string_view utf8) {
  bool quote = false;
  for (unsigned char c : utf8) {
    if (c == ' ' || c < 0x20 || c == 0x7F || c == '"' || c == ',') {
      quote = true;
      break;
    }
  }
  if (!quote) return std::string(utf8);
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string TokeiCsvText(std::string_view title, const std::vector<std::vector<std::string>>& rows) {
  std::string out = TokeiCsvCell(title);
  out += "\r\n";
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      out += TokeiCsvCell(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

Status WriteTokeiCsv(const fs::path& file, std::string_view title,
                     const std::vector<std::vector<std::string>>& rows) {
  const std::string utf8 = TokeiCsvText(title, rows);
  std::string bytes;
  const text::ConvResult r = text::EncodeCp932(utf8, &bytes);
  if (!r) {
    return Status::InvalidArgument("シフトJISで書けない文字があるため、ファイルに出力できません: " +
                                   r.message);
  }
  return config::WriteFileAtomically(file, bytes);
}

}  // namespace kv::stats
