#include "shared/core/statistics.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/config/atomic_file.h"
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
// a character boundary (0: whole); empty when it does not decode.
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
  if (!text::DecodeCp932(t, &out)) return {};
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

// Reads the first live record of each number of `wanted` from table `source` (keyed by
// `key_field`) and hands it to `take`. Few numbers are sought through the index, many by one
// pass over the file, which then costs less than as many index walks.
Status ForEachByNumber(Source& source, const FieldDef& key_field,
                       const std::unordered_set<int64_t>& wanted,
                       const std::function<void(int64_t, std::string_view)>& take) {
  Table& t = *source.table;
  const uint32_t n = t.RecordCount();
  const int key_index = t.FieldIndex(key_field.name);
  if (wanted.size() * 8 < n && key_field.indexed) {
    std::vector<uint32_t> recnos;
    for (int64_t number : wanted) {
      recnos.clear();
      KV_RETURN_IF_ERROR(t.Seek(key_index, Value::Integer(number), &recnos));
      for (uint32_t r : recnos) {
        const std::string_view rec = t.RawRecord(r);
        if (rec.empty() || rec[0] == '*') continue;
        take(number, rec);
        break;
      }
    }
    return Status::OK();
  }
  std::unordered_set<int64_t> seen;
  seen.reserve(wanted.size());
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = t.RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    const std::optional<int64_t> number = Number(Bytes(rec, key_field), key_field);
    if (!number || !wanted.contains(*number) || !seen.insert(*number).second) continue;
    take(*number, rec);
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
  const uint32_t n = books.table->RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = books.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    const int c = BunruiIndex(Bytes(rec, *kigo));
    ++out->count[c];
    const std::string_view d = Bytes(rec, *day);
    if (DateIn(d, this_lo, this_hi)) {
      ++out->this_year[c];
    } else if (DateIn(d, last_lo, this_lo)) {
      ++out->last_year[c];
    }
  }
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
  std::unordered_map<int64_t, int64_t> per_book;
  const uint32_t n = loans.table->RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = loans.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*' || !DateIn(Bytes(rec, *day), lo, hi)) continue;
    ++out->loans;
    // A loan without a book number looks up nothing: it counts in no class.
    if (const std::optional<int64_t> b = Number(Bytes(rec, *book), *book)) ++per_book[*b];
  }
  std::unordered_set<int64_t> wanted;
  wanted.reserve(per_book.size());
  for (const auto& [b, c] : per_book) wanted.insert(b);
  return ForEachByNumber(books, *book_key, wanted, [&](int64_t b, std::string_view rec) {
    // The look-up shows the text without its trailing blanks: an empty one is no class.
    std::string_view k = Bytes(rec, *kigo);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    if (k.empty()) return;
    out->count[BunruiIndex(k)] += per_book[b];
  });
}

Status EarliestLoanYear(const fs::path& folder, std::optional<int>* year) {
  year->reset();
  Source loans;
  KV_RETURN_IF_ERROR(loans.Open(folder, tables::kKashidashi));
  const FieldDef* day = nullptr;
  KV_RETURN_IF_ERROR(loans.Field("貸出日", &day));
  std::string min;
  const uint32_t n = loans.table->RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = loans.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    const std::string_view d = Bytes(rec, *day);
    if (d.size() != 8 || d[0] == ' ') continue;
    if (min.empty() || d < min) min.assign(d);
  }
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
  const uint32_t nr = readers.table->RecordCount();
  for (uint32_t r = 1; r <= nr; ++r) {
    const std::string_view rec = readers.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    const std::optional<int64_t> number = Number(Bytes(rec, *reader_key), *reader_key);
    if (!number) continue;
    const std::optional<int64_t> code = Number(Bytes(rec, *shozoku), *shozoku);
    class_of.emplace(*number, code ? static_cast<int>(*code) : kNoCode);
  }

  const std::string lo = DateKey(YearStart(year)), hi = DateKey(YearNext(year));
  const uint32_t n = loans.table->RecordCount();
  const uint32_t step = std::max<uint32_t>(1, n / 100);
  for (uint32_t r = 1; r <= n; ++r) {
    if (progress && r % step == 0) progress(r, n);
    const std::string_view rec = loans.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    const std::string_view d = Bytes(rec, *day);
    if (!DateIn(d, lo, hi)) continue;
    const std::optional<int64_t> number = Number(Bytes(rec, *reader), *reader);
    if (!number) continue;
    const auto it = class_of.find(*number);
    if (it == class_of.end()) continue;
    const int month = (d[4] - '0') * 10 + (d[5] - '0');
    if (month < 1 || month > 12) continue;
    const int column = MonthColumn(month) - 1;
    if (it->second == kNoCode) {
      ++out->no_code[column];
    } else {
      ++out->by_code[it->second][column];
    }
    ++out->loans;
  }
  if (progress) progress(n, n);
  return Status::OK();
}

namespace {

// Loans per number of field `field` of 貸出返却, most first, equal counts by number; loans
// without a number make one group of their own, sorted first among its equals (as SQL
// orders NULL).
Status GroupLoans(Source& loans, const char* field,
                  std::vector<std::pair<std::optional<int64_t>, int64_t>>* out) {
  const FieldDef* f = nullptr;
  KV_RETURN_IF_ERROR(loans.Field(field, &f));
  std::unordered_map<int64_t, int64_t> counts;
  int64_t blank = 0;
  const uint32_t n = loans.table->RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    const std::string_view rec = loans.table->RawRecord(r);
    if (rec.empty() || rec[0] == '*') continue;
    if (const std::optional<int64_t> v = Number(Bytes(rec, *f), *f)) {
      ++counts[*v];
    } else {
      ++blank;
    }
  }
  out->clear();
  out->reserve(counts.size() + 1);
  if (blank > 0) out->emplace_back(std::nullopt, blank);
  for (const auto& [k, c] : counts) out->emplace_back(k, c);
  std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;  // nullopt first
  });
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
  std::vector<std::pair<std::optional<int64_t>, int64_t>> groups;
  KV_RETURN_IF_ERROR(GroupLoans(loans, "利用者番号", &groups));

  std::unordered_set<int64_t> wanted;
  for (const auto& g : groups) {
    if (g.first) wanted.insert(*g.first);
  }
  std::unordered_map<int64_t, ReaderTotal> found;
  KV_RETURN_IF_ERROR(ForEachByNumber(readers, *key, wanted, [&](int64_t k, std::string_view rec) {
    ReaderTotal t;
    if (const std::optional<int64_t> c = Number(Bytes(rec, *shozoku), *shozoku)) {
      t.shozoku = static_cast<int>(*c);
    }
    t.hrno = Text(Bytes(rec, *hrno), 4);
    t.name = Text(Bytes(rec, *name), 20);
    found.emplace(k, std::move(t));
  }));
  out->reserve(groups.size());
  for (const auto& [k, c] : groups) {
    ReaderTotal t;
    if (k) {
      if (auto it = found.find(*k); it != found.end()) t = std::move(it->second);
    }
    t.reader = k;
    t.count = c;
    out->push_back(std::move(t));
  }
  return Status::OK();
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
  std::vector<std::pair<std::optional<int64_t>, int64_t>> groups;
  KV_RETURN_IF_ERROR(GroupLoans(loans, "登録番号", &groups));

  std::unordered_set<int64_t> wanted;
  for (const auto& g : groups) {
    if (g.first) wanted.insert(*g.first);
  }
  std::unordered_map<int64_t, TitleTotal> found;
  found.reserve(wanted.size());
  KV_RETURN_IF_ERROR(ForEachByNumber(books, *key, wanted, [&](int64_t k, std::string_view rec) {
    TitleTotal t;
    t.bunrui_kigo = Text(Bytes(rec, *kigo));
    t.title = Text(Bytes(rec, *title), 255);
    t.author = Text(Bytes(rec, *author), 255);
    t.series = Text(Bytes(rec, *series), 255);
    found.emplace(k, std::move(t));
  }));
  out->reserve(groups.size());
  for (const auto& [k, c] : groups) {
    TitleTotal t;
    if (k) {
      if (auto it = found.find(*k); it != found.end()) t = std::move(it->second);
    }
    t.book = k;
    t.count = c;
    out->push_back(std::move(t));
  }
  return Status::OK();
}

// --- RowsDataset ---

RowsDataset::RowsDataset(std::vector<Column> columns, std::vector<std::vector<Value>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

RowsDataset::~RowsDataset() { Close(); }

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

std::unique_ptr<RowsDataset> ReaderTotalsDataset(const std::vector<ReaderTotal>& rows) {
  std::vector<RowsDataset::Column> columns = {{"利用者番号", 'N', 10},
                                              {"syozoku", 'C', 20},
                                              {"HRNO", 'C', 4},
                                              {"氏名", 'C', 20},
                                              {"COUNT___", 'N', 10}};
  std::vector<std::vector<Value>> values;
  values.reserve(rows.size());
  for (const ReaderTotal& r : rows) {
    values.push_back({OptInt(r.reader),
                      r.shozoku ? Value::Text(std::to_string(*r.shozoku)) : Value::Null(),
                      r.hrno.empty() ? Value::Null() : Value::Text(r.hrno),
                      r.name.empty() ? Value::Null() : Value::Text(r.name),
                      Value::Integer(r.count)});
  }
  return std::make_unique<RowsDataset>(std::move(columns), std::move(values));
}

std::unique_ptr<RowsDataset> TitleTotalsDataset(const std::vector<TitleTotal>& rows) {
  std::vector<RowsDataset::Column> columns = {{"登録番号", 'N', 10}, {"分類記号", 'C', 7},
                                              {"書名", 'C', 255},    {"著者名", 'C', 255},
                                              {"叢書名", 'C', 255},  {"冊数", 'N', 10}};
  auto text = [](const std::string& s) { return s.empty() ? Value::Null() : Value::Text(s); };
  std::vector<std::vector<Value>> values;
  values.reserve(rows.size());
  for (const TitleTotal& r : rows) {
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
