#include "platform/data/query_dataset.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/data/value_util.h"
#include "platform/dbase/record_scan.h"
#include "platform/dbase/table_file.h"
#include "platform/text/cp932.h"

namespace kv::data {
namespace {

// The hidden last column of a live result: the record number of the row.
constexpr char kRecnoColumn[] = "kv_recno__";

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipBlanks(std::string_view s, size_t* i) {
  while (*i < s.size() && IsBlank(s[*i])) ++*i;
}

// Reads the keyword `word` (any case) at *i, followed by something that is not a name.
bool Keyword(std::string_view s, size_t* i, std::string_view word) {
  if (s.size() - *i < word.size()) return false;
  if (!NameEquals(s.substr(*i, word.size()), word)) return false;
  size_t end = *i + word.size();
  if (end < s.size() && IsNameByte(static_cast<unsigned char>(s[end]))) return false;
  *i = end;
  return true;
}

// For `select * from <table> [where ...] [order by ...]`: the table name and the offset of
// "from". Anything else (joins, column lists, aggregates, aliases) is not a live result.
bool SingleTableSelect(std::string_view s, std::string* table, size_t* from_at) {
  size_t i = 0;
  SkipBlanks(s, &i);
  if (!Keyword(s, &i, "select")) return false;
  SkipBlanks(s, &i);
  if (i >= s.size() || s[i] != '*') return false;
  ++i;
  SkipBlanks(s, &i);
  *from_at = i;
  if (!Keyword(s, &i, "from")) return false;
  SkipBlanks(s, &i);
  size_t start = i;
  if (i < s.size() && (s[i] == '"' || s[i] == '[')) {
    char close = s[i] == '"' ? '"' : ']';
    size_t end = s.find(close, i + 1);
    if (end == std::string_view::npos) return false;
    *table = std::string(s.substr(i + 1, end - i - 1));
    i = end + 1;
  } else {
    while (i < s.size() && IsNameByte(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
    *table = std::string(s.substr(start, i - start));
  }
  SkipBlanks(s, &i);
  if (i >= s.size() || s[i] == ';') return true;
  size_t j = i;
  return Keyword(s, &j, "where") || Keyword(s, &j, "order");
}

char TypeOfValue(const kv::Value& v) {
  switch (v.kind()) {
    case kv::Value::Kind::kInteger:
      return 'N';
    case kv::Value::Kind::kReal:
      return 'F';
    case kv::Value::Kind::kDate:
      return 'D';
    case kv::Value::Kind::kLogical:
      return 'L';
    default:
      return 'C';
  }
}

}  // namespace

QueryDataset::QueryDataset() = default;

QueryDataset::~QueryDataset() { Close(); }

// --- The statement ---

void QueryDataset::SetSQL(std::vector<std::string> lines) {
  Close();
  lines_ = std::move(lines);
  ParseParams();
}

void QueryDataset::SetSQLText(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  SetSQL(std::move(lines));
}

void QueryDataset::ClearSQL() { SetSQL(std::vector<std::string>{}); }

void QueryDataset::AddSQL(std::string line) {
  Close();
  lines_.push_back(std::move(line));
  ParseParams();
}

std::string QueryDataset::SQLText() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines_[i];
  }
  return text;
}

void QueryDataset::ParseParams() {
  std::string text = SQLText();
  std::vector<std::unique_ptr<QueryParam>> found;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c != ':' || (i > 0 && text[i - 1] == ':')) continue;
    size_t j = i + 1;
    while (j < text.size() && IsNameByte(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i + 1) continue;
    std::string name = text.substr(i + 1, j - i - 1);
    bool dup = std::any_of(found.begin(), found.end(),
                           [&](const auto& p) { return NameEquals(p->name_, name); });
    if (!dup) {
      auto p = std::make_unique<QueryParam>();
      p->name_ = name;
      // A parameter that stays keeps its value.
      if (QueryParam* old = FindParam(name)) p->value_ = old->value_;
      found.push_back(std::move(p));
    }
    i = j - 1;
  }
  params_ = std::move(found);
  bad_param_.clear();
}

QueryParam* QueryDataset::FindParam(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  for (auto& p : params_) {
    if (NameEquals(p->name_, name)) return p.get();
  }
  return nullptr;
}

QueryParam& QueryDataset::ParamByName(std::string_view name) {
  if (QueryParam* p = FindParam(name)) return *p;
  bad_param_ = std::string(name);
  missing_param_.name_ = std::string(name);
  return missing_param_;
}

// --- Running ---

Status QueryDataset::Prepare(const std::string& text, std::unique_ptr<sql::Statement>* out) {
  if (db_ == nullptr) {
    return Status::InvalidArgument("データベースが指定されていません（" + name() + "）");
  }
  if (!bad_param_.empty()) {
    return Status::NotFound("パラメータ「" + bad_param_ + "」がありません（" + name() + "）");
  }
  KV_RETURN_IF_ERROR(db_->Prepare(text, out));
  for (const auto& p : params_) KV_RETURN_IF_ERROR((*out)->Bind(p->name_, p->value_));
  return Status::OK();
}

Status QueryDataset::ExecSQL() {
  rows_affected_ = 0;
  std::unique_ptr<sql::Statement> stmt;
  KV_RETURN_IF_ERROR(Prepare(SQLText(), &stmt));
  Status st = stmt->Exec();
  rows_affected_ = stmt->changes();
  return st;
}

Status QueryDataset::RunQuery() {
  std::string text = SQLText();
  std::string table;
  size_t from_at = 0;
  const bool single = SingleTableSelect(text, &table, &from_at);
  bool live = request_live_ && single;
  bool from_table = rows_from_table_ && single;
  if (from_table) {
    // Only the record numbers: the rows are read from the table as they are visited.
    text = "select rowid AS " + std::string(kRecnoColumn) + " " + text.substr(from_at);
  } else if (live) {
    // The record number rides along as the last column; putting it last keeps column
    // numbers in "order by 2" meaning what they meant.
    text = text.substr(0, from_at) + ", rowid AS " + kRecnoColumn + " " + text.substr(from_at);
  }
  std::unique_ptr<sql::Statement> stmt;
  KV_RETURN_IF_ERROR(Prepare(text, &stmt));
  std::vector<std::string> names = stmt->column_names();
  if (live || from_table) names.pop_back();
  std::vector<std::vector<kv::Value>> rows;
  std::vector<uint32_t> recnos;
  bool has_row = false;
  while (true) {
    KV_RETURN_IF_ERROR(stmt->Step(&has_row));
    if (!has_row) break;
    std::vector<kv::Value> r = stmt->row();
    if (live || from_table) {
      recnos.push_back(static_cast<uint32_t>(r.back().is_number() ? r.back().integer() : 0));
      r.pop_back();
    }
    if (!from_table) rows.push_back(std::move(r));
  }
  std::unique_ptr<dbase::Table> target;
  if (live || from_table) {
    // The file as the SQL layer found it: the name with .dbf, in any ASCII letter case.
    const std::filesystem::path path = dbase::TableFileIn(db_->folder(), table + ".dbf");
    dbase::OpenOptions options;
    KV_RETURN_IF_ERROR(dbase::Table::Open(path, options, &target));
    if (from_table) {
      names.clear();
      for (const dbase::FieldDef& f : target->fields()) names.push_back(f.name);
    } else if (target->fields().size() != names.size()) {
      target.reset();  // not the same layout
    }
  }
  names_ = std::move(names);
  rows_ = std::move(rows);
  deleted_.assign(from_table ? recnos.size() : rows_.size(), false);
  recnos_ = std::move(recnos);
  from_table_ = from_table;
  row_table_.reset();
  live_table_.reset();
  if (from_table && !live) {
    row_table_ = std::move(target);
  } else {
    live_table_ = std::move(target);
  }
  return Status::OK();
}

Status QueryDataset::DoOpen(std::vector<SourceColumn>* columns) {
  KV_RETURN_IF_ERROR(RunQuery());
  columns->clear();
  for (size_t c = 0; c < names_.size(); ++c) {
    SourceColumn col;
    col.name = names_[c];
    if (const dbase::Table* t = SourceTable()) {
      const dbase::FieldDef& f = t->fields()[c];
      col.type = f.type;
      col.size = f.length;
      col.decimals = f.decimals;
    } else {
      col.type = 'C';
      for (const auto& r : rows_) {
        if (!r[c].is_null()) {
          col.type = TypeOfValue(r[c]);
          break;
        }
      }
      switch (col.type) {
        case 'N':
          col.size = 10;
          break;
        case 'F':
          col.size = 20;
          col.decimals = 4;
          break;
        case 'D':
          col.size = 8;
          break;
        case 'L':
          col.size = 1;
          break;
        default: {
          size_t w = 1;
          for (const auto& r : rows_) {
            if (r[c].kind() == kv::Value::Kind::kText) {
              w = std::max(w, kv::text::Cp932Width(r[c].text()));
            }
          }
          col.size = static_cast<int>(std::min<size_t>(w, 254));
        }
      }
    }
    columns->push_back(std::move(col));
  }
  return Status::OK();
}

void QueryDataset::DoClose() {
  runs_.reset();
  ahead_count_ = ahead_last_ = 0;
  names_.clear();
  rows_.clear();
  deleted_.clear();
  recnos_.clear();
  live_table_.reset();
  row_table_.reset();
  from_table_ = false;
}

Status QueryDataset::DoCandidates(std::vector<uint32_t>* ids) {
  ids->clear();
  for (size_t i = 0; i < RowCount(); ++i) {
    if (!deleted_[i]) ids->push_back(static_cast<uint32_t>(i));
  }
  return Status::OK();
}

Status QueryDataset::DoRead(uint32_t id, Row* row) {
  if (id >= RowCount()) return Status::NotFound("行がありません（" + name() + "）");
  row->live = !deleted_[id];
  if (from_table_) {
    // Copied once, from the engine's own view of the record; a record it cannot give is
    // read again for the engine's message.
    const std::string_view raw = SourceTable()->RawRecord(recnos_[id]);
    if (raw.empty()) {
      dbase::Record rec;
      KV_RETURN_IF_ERROR(SourceTable()->Read(recnos_[id], &rec));
      row->bytes.assign(rec.bytes().data(), rec.bytes().size());
    } else {
      row->bytes.assign(raw.data(), raw.size());
    }
    row->live = row->live && !row->bytes.empty() && row->bytes[0] != '*';
  }
  return Status::OK();
}

// The walk's rows show the run read ahead in place, and only the walk's: another read (a
// grid's, a search's) never moves the run under the cursor's row.
Status QueryDataset::DoReadCurrent(uint32_t id, Row* row) {
  if (!read_ahead_ || !from_table_ || id >= RowCount()) return DoRead(id, row);
  const std::string_view raw = AheadRecord(id);
  if (raw.empty()) return DoRead(id, row);
  row->view = raw;
  row->live = !deleted_[id] && raw[0] != '*';
  return Status::OK();
}

bool QueryDataset::DoStoredText(const Row& row, int col, std::string_view* bytes) const {
  if (!from_table_) return false;
  return StoredTextOf(SourceTable()->fields(), row, col, bytes);
}

void QueryDataset::DoSetReadAhead(bool on) {
  read_ahead_ = on;
  runs_.reset();
  runs_tried_ = false;
  ahead_bytes_ = 0;
  ahead_.clear();
  ahead_.shrink_to_fit();
  ahead_data_ = nullptr;
  ahead_first_ = ahead_count_ = ahead_last_ = 0;
}

namespace {

// A quarter of a megabyte: stays in the processor's cache while its records are copied.
constexpr size_t kRunBytes = size_t{256} << 10;
// What a walk reads for itself before the rest of it is read by a helper thread: a short
// walk (a few pages of a preview) is not worth one.
std::atomic<uint64_t> helper_after_bytes{uint64_t{2} << 20};
// How sparse the rows may lie in the records the helper reads (records per row, at most).
constexpr uint64_t kHelperSpread = 2;

}  // namespace

void SetReadAheadHelperAfterBytesForTest(uint64_t bytes) { helper_after_bytes.store(bytes); }

// A record that follows the one asked for before starts a run of them, read at once; one out
// of order is left to the usual read. A long walk in order has the runs after the first few
// read by a helper thread (dbase::RecordRuns) while it works through them.
std::string_view QueryDataset::AheadRecord(uint32_t id) {
  const dbase::Table* t = SourceTable();
  const size_t len = t != nullptr ? t->header().record_length : 0;
  if (len == 0) return {};
  const uint32_t recno = recnos_[id];
  const uint32_t last = ahead_last_;
  ahead_last_ = recno;
  if (recno >= ahead_first_ && recno - ahead_first_ < ahead_count_) {
    return std::string_view(ahead_data_ + size_t{recno - ahead_first_} * len, len);
  }
  ahead_count_ = 0;
  if (recno != last + 1 && !runs_) return {};
  // Only for a result of its own table: a live one's table may hold writes back in a batch,
  // which the helper's reads of the file would not see.
  if (!runs_ && !runs_tried_ && !live_table_ && !t->in_batch() &&
      ahead_bytes_ >= helper_after_bytes.load()) {
    runs_tried_ = true;
    // The rows ahead whose records follow in order, and the records they span.
    size_t end = id + 1;
    while (end < RowCount() && recnos_[end] > recnos_[end - 1]) ++end;
    const uint32_t stretch_last = recnos_[end - 1];
    const uint64_t span = uint64_t{stretch_last} - recno + 1;
    if (end - id > 1 && span <= (end - id) * kHelperSpread) {
      runs_ = std::make_unique<dbase::RecordRuns>(*t, recno, stretch_last, 1, kRunBytes);
      if (!runs_->ok()) runs_.reset();
    }
  }
  if (runs_) {
    uint32_t at = 0, n = 0;
    std::string_view bytes;
    while (runs_->Next(&at, &n, &bytes)) {
      if (recno < at) break;          // the walk went back: the helper is given up
      if (recno - at >= n) continue;  // no row in this run
      if (bytes.size() == size_t{n} * len) {
        ahead_data_ = bytes.data();
      } else {
        // Not read by the helper (yet, or whole): read here.
        if (!t->ReadRecords(at, n, &ahead_).ok()) break;
        ahead_data_ = ahead_.data();
        n = static_cast<uint32_t>(ahead_.size() / len);
      }
      ahead_first_ = at;
      ahead_count_ = n;
      if (recno - at >= n) break;
      return std::string_view(ahead_data_ + size_t{recno - at} * len, len);
    }
    runs_.reset();
    ahead_count_ = 0;
    if (recno != last + 1) return {};
  }
  const auto n = static_cast<uint32_t>(std::max<size_t>(1, kRunBytes / len));
  if (!t->ReadRecords(recno, n, &ahead_).ok()) return {};
  ahead_bytes_ += ahead_.size();
  ahead_data_ = ahead_.data();
  ahead_first_ = recno;
  ahead_count_ = static_cast<uint32_t>(ahead_.size() / len);
  if (ahead_count_ == 0) return {};
  return std::string_view(ahead_data_, len);
}

Status QueryDataset::DoPeek(uint32_t id, Row* row) {
  if (!from_table_ || id >= RowCount()) return DoRead(id, row);
  const std::string_view raw = SourceTable()->RawRecord(recnos_[id]);
  if (raw.empty()) return DoRead(id, row);
  row->view = raw;
  row->live = !deleted_[id] && raw[0] != '*';
  return Status::OK();
}

kv::Value QueryDataset::DoDecode(const Row& row, int col) const {
  if (from_table_) {
    const std::vector<dbase::FieldDef>& fields = SourceTable()->fields();
    if (col < 0 || col >= static_cast<int>(fields.size())) return kv::Value();
    const dbase::FieldDef& f = fields[col];
    const std::string_view bytes = row.data();
    if (f.offset + f.length > bytes.size()) return kv::Value();
    kv::Value v;
    if (!dbase::Table::DecodeField(f, bytes.substr(f.offset, f.length), &v)
             .ok()) {
      return kv::Value();
    }
    return v;
  }
  if (row.id >= rows_.size() || col < 0 || col >= static_cast<int>(rows_[row.id].size())) {
    return kv::Value();
  }
  return rows_[row.id][col];
}

Status QueryDataset::DoResync(bool force, bool* changed) {
  *changed = false;
  if (!force) return Status::OK();
  KV_RETURN_IF_ERROR(RunQuery());
  *changed = true;
  return Status::OK();
}

Status QueryDataset::DoCheckValue(int col, const kv::Value& value) const {
  if (!live_table_) return Status::OK();
  std::string bytes;
  return dbase::Table::EncodeField(live_table_->fields()[col], value, &bytes);
}

Status QueryDataset::DoLock(uint32_t id) { return live_table_->LockRecord(recnos_[id]); }

Status QueryDataset::DoUnlock(uint32_t id) { return live_table_->UnlockRecord(recnos_[id]); }

Status QueryDataset::ReloadRow(uint32_t id) {
  dbase::Record rec;
  KV_RETURN_IF_ERROR(live_table_->Read(recnos_[id], &rec));
  std::vector<kv::Value>& r = rows_[id];
  r.resize(live_table_->fields().size());
  for (size_t c = 0; c < r.size(); ++c) r[c] = rec.Get(static_cast<int>(c));
  return Status::OK();
}

Status QueryDataset::DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes) {
  KV_RETURN_IF_ERROR(live_table_->Update(recnos_[id], changes));
  return from_table_ ? Status::OK() : ReloadRow(id);
}

Status QueryDataset::DoAppend(const std::vector<kv::Value>& values, uint32_t* id) {
  uint32_t recno = 0;
  KV_RETURN_IF_ERROR(live_table_->Append(values, &recno));
  if (!from_table_) rows_.emplace_back();
  deleted_.push_back(false);
  recnos_.push_back(recno);
  *id = static_cast<uint32_t>(deleted_.size() - 1);
  return from_table_ ? Status::OK() : ReloadRow(*id);
}

Status QueryDataset::DoDelete(uint32_t id) {
  KV_RETURN_IF_ERROR(live_table_->Delete(recnos_[id]));
  deleted_[id] = true;
  return Status::OK();
}

}  // namespace kv::data
