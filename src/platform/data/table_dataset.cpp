#include "platform/data/table_dataset.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/dbase/key_index.h"
#include "platform/dbase/table_file.h"

namespace kv::data {

TableDataset::TableDataset() = default;

TableDataset::~TableDataset() { Close(); }

void TableDataset::SetDatabaseFolder(std::filesystem::path folder) { folder_ = std::move(folder); }

void TableDataset::SetTableName(std::string name) { table_name_ = std::move(name); }

std::filesystem::path TableDataset::TablePath() const {
  std::filesystem::path p(table_name_);
  if (!p.has_extension()) p += ".dbf";
  // As the folder names it: 図書.DBF for 図書.dbf.
  if (p.is_absolute() || folder_.empty()) return dbase::ExistingTableFile(p);
  return dbase::ExistingTableFile(folder_ / p);
}

Status TableDataset::SetIndexName(std::string field) {
  if (!Active()) {
    index_name_ = std::move(field);
    return Status::OK();
  }
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  int col = -1;
  if (!field.empty()) {
    col = table_->FieldIndex(field);
    if (col < 0) {
      return Status::NotFound("索引「" + field + "」がありません（" + table_->path().string() +
                              "）");
    }
  }
  index_name_ = std::move(field);
  order_col_ = col;
  range_active_ = false;
  Invalidate();
  return Status::OK();
}

Status TableDataset::FindKey(const kv::Value& key) {
  if (Active() && order_col_ < 0) {
    return Status::InvalidArgument("索引が指定されていないのでキーで検索できません（" + name() +
                                   "）");
  }
  return SeekAndMove(order_col_, key);
}

Status TableDataset::SetRange(const kv::Value& lo, const kv::Value& hi) {
  if (!Active()) return Status::InvalidArgument("データが開かれていません（" + name() + "）");
  if (order_col_ < 0) {
    return Status::InvalidArgument("索引が指定されていないので範囲を指定できません（" + name() +
                                   "）");
  }
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  kv::Value l, h;
  KV_RETURN_IF_ERROR(ConvertForColumn(order_col_, lo, &l));
  KV_RETURN_IF_ERROR(ConvertForColumn(order_col_, hi, &h));
  range_lo_ = std::move(l);
  range_hi_ = std::move(h);
  range_active_ = true;
  Invalidate(/*to_first=*/true);
  return Status::OK();
}

Status TableDataset::CancelRange() {
  if (!range_active_) return Status::OK();
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  range_active_ = false;
  Invalidate();
  return Status::OK();
}

Status TableDataset::DoOpen(std::vector<SourceColumn>* columns) {
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(TablePath(), open_options_, &t));
  int col = -1;
  if (!index_name_.empty()) {
    col = t->FieldIndex(index_name_);
    if (col < 0) {
      return Status::NotFound("索引「" + index_name_ + "」がありません（" + t->path().string() +
                              "）");
    }
  }
  columns->clear();
  for (const dbase::FieldDef& f : t->fields()) {
    columns->push_back(SourceColumn{f.name, f.type, f.length, f.decimals});
  }
  table_ = std::move(t);
  order_col_ = col;
  range_active_ = false;
  RememberSignature();
  return Status::OK();
}

void TableDataset::DoClose() {
  table_.reset();
  order_col_ = -1;
  range_active_ = false;
}

void TableDataset::SetRecordList(std::vector<uint32_t> recnos) {
  list_ = std::move(recnos);
  listed_ = true;
  if (Active()) Invalidate(/*to_first=*/true);
}

void TableDataset::ClearRecordList() {
  if (!listed_) return;
  list_.clear();
  listed_ = false;
  if (Active()) Invalidate(/*to_first=*/true);
}

Status TableDataset::DoCandidates(std::vector<uint32_t>* ids) {
  ids->clear();
  if (listed_) {
    const uint32_t n = table_->RecordCount();
    for (uint32_t r : list_) {
      if (r >= 1 && r <= n) ids->push_back(r);
    }
    return Status::OK();
  }
  if (range_active_) return table_->SeekRange(order_col_, range_lo_, range_hi_, ids);
  if (order_col_ >= 0) return table_->KeyOrder(order_col_, ids);
  uint32_t n = table_->RecordCount();
  ids->reserve(n);
  for (uint32_t r = 1; r <= n; ++r) ids->push_back(r);
  return Status::OK();
}

bool TableDataset::DoCandidatesAreLive() const { return listed_ || order_col_ >= 0; }

// In key order the records come scattered over the file; in record order they are read
// straight through it.
bool TableDataset::DoScanCandidates(std::vector<uint32_t>* ids) {
  ids->clear();
  if (listed_ || range_active_ || order_col_ < 0) return false;
  if (!table_->Refresh().ok()) return false;
  const uint32_t n = table_->RecordCount();
  ids->reserve(n);
  for (uint32_t r = 1; r <= n; ++r) ids->push_back(r);
  return true;
}

// The order of the table's key order (Table::KeyOrder): by the key of the order field,
// equal keys in record order.
Status TableDataset::DoPutInOrder(std::vector<uint32_t>* ids) {
  const dbase::FieldDef& f = table_->fields()[order_col_];
  std::vector<std::pair<dbase::Key, uint32_t>> keyed;
  keyed.reserve(ids->size());
  for (uint32_t id : *ids) {
    const std::string_view raw = table_->RawRecord(id);
    keyed.emplace_back(raw.size() >= f.offset + f.length
                           ? dbase::KeyFromRaw(f, raw.substr(f.offset, f.length))
                           : dbase::Key::Null(),
                       id);
  }
  std::sort(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) (*ids)[i] = keyed[i].second;
  return Status::OK();
}

Status TableDataset::DoRead(uint32_t id, Row* row) {
  std::string_view raw = table_->RawRecord(id);
  if (raw.empty()) {
    dbase::Record rec;
    KV_RETURN_IF_ERROR(table_->Read(id, &rec));  // gives the engine's message
    raw = rec.bytes();
    row->bytes.assign(raw.data(), raw.size());
  } else {
    row->bytes.assign(raw.data(), raw.size());
  }
  row->live = !row->bytes.empty() && row->bytes[0] != '*';
  return Status::OK();
}

// The engine's view of the record lasts until the table's next non-const call, and nothing
// between two peeks makes one.
Status TableDataset::DoPeek(uint32_t id, Row* row) {
  const std::string_view raw = table_->RawRecord(id);
  if (raw.empty()) return DoRead(id, row);
  row->view = raw;
  row->live = raw[0] != '*';
  return Status::OK();
}

bool TableDataset::DoStoredText(const Row& row, int col, std::string_view* bytes) const {
  return StoredTextOf(table_->fields(), row, col, bytes);
}

kv::Value TableDataset::DoDecode(const Row& row, int col) const {
  const dbase::FieldDef& f = table_->fields()[col];
  const std::string_view bytes = row.data();
  if (f.offset + f.length > bytes.size()) return kv::Value();
  kv::Value v;
  if (!dbase::Table::DecodeField(f, bytes.substr(f.offset, f.length), &v)
           .ok()) {
    return kv::Value();
  }
  return v;
}

Status TableDataset::DoSeek(int col, const kv::Value& key, std::vector<uint32_t>* ids,
                            bool* usable) {
  ids->clear();
  // The engine keeps a key index of any field once asked (built by one pass, then kept up
  // to date), so a field searched once is searched fast from then on.
  char type = table_->fields()[col].type;
  *usable = !listed_ && (type == 'C' || type == 'N' || type == 'F' || type == 'D');
  if (!*usable) return Status::OK();
  return table_->Seek(col, key, ids);
}

TableDataset::FileSignature TableDataset::ReadSignature() const {
  FileSignature s;
  std::error_code ec;
  std::filesystem::path p = table_ ? table_->path() : TablePath();
  s.mtime = std::filesystem::last_write_time(p, ec);
  s.size = std::filesystem::file_size(p, ec);
  if (ec) s.size = 0;
  return s;
}

Status TableDataset::DoResync(bool force, bool* changed) {
  *changed = false;
  FileSignature now = ReadSignature();
  if (!force && now == signature_) return Status::OK();
  KV_RETURN_IF_ERROR(table_->Refresh());
  signature_ = now;
  *changed = true;
  return Status::OK();
}

bool TableDataset::DoCanModify() const {
  return table_ && !read_only_ && table_->mode() != dbase::OpenMode::kReadOnly;
}

Status TableDataset::DoCheckValue(int col, const kv::Value& value) const {
  std::string bytes;
  return dbase::Table::EncodeField(table_->fields()[col], value, &bytes);
}

// Compared as the bytes the value would be stored as, so that a text differing only in
// trailing blanks, or a number written with other digits of the same value, counts as
// unchanged, as it would be on the disk.
bool TableDataset::DoSameValue(const Row& row, int col, const kv::Value& value) const {
  const dbase::FieldDef& f = table_->fields()[col];
  const std::string_view data = row.data();
  if (f.offset + f.length > data.size()) return false;
  std::string bytes;
  if (!dbase::Table::EncodeField(f, value, &bytes).ok()) return false;
  return bytes == data.substr(f.offset, f.length);
}

Status TableDataset::DoLock(uint32_t id) { return table_->LockRecord(id); }

Status TableDataset::DoUnlock(uint32_t id) { return table_->UnlockRecord(id); }

void TableDataset::SetUniqueField(std::string field,
                                  std::function<std::string(const kv::Value&)> refusal) {
  unique_field_ = std::move(field);
  unique_refusal_ = std::move(refusal);
}

Status TableDataset::WriteKeepingUnique(const kv::Value& key, uint32_t own_id,
                                        const std::function<Status()>& write) {
  const bool blank = key.is_null() || (key.kind() == kv::Value::Kind::kText &&
                                       key.text().find_first_not_of(' ') == std::string::npos);
  const int field = unique_field_.empty() ? -1 : table_->FieldIndex(unique_field_);
  if (blank || field < 0) return write();
  // A batch holds the table lock from its first write to its end: taking and letting go
  // of it here would end the batch's hold.
  const bool lock = !table_->in_batch();
  if (lock) KV_RETURN_IF_ERROR(table_->LockTable());
  // Seek looks for other programs' writes first; none can come while the lock is held.
  std::vector<uint32_t> holders;
  Status st = table_->Seek(field, key, &holders);
  const bool taken =
      st.ok() && std::any_of(holders.begin(), holders.end(), [&](uint32_t r) { return r != own_id; });
  if (taken) {
    st = Status::InvalidArgument(unique_refusal_ ? unique_refusal_(key)
                                                 : unique_field_ + " " + key.ToString() +
                                                       " はほかのレコードにあります");
  }
  if (st.ok()) st = write();
  // The write stands whatever the unlock says (a post that failed would be tried again).
  if (lock) table_->UnlockTable();
  return st;
}

// After each own write the file's new size and time are taken as seen, so that the next
// First does not scan again for a change this dataset made itself.
Status TableDataset::DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes) {
  const int col = unique_field_.empty() ? -1 : SourceColumnIndex(unique_field_);
  const kv::Value* key = nullptr;
  for (const auto& [c, value] : changes) {
    if (c == col) key = &value;
  }
  auto write = [&] { return table_->Update(id, changes); };
  KV_RETURN_IF_ERROR(key != nullptr ? WriteKeepingUnique(*key, id, write) : write());
  RememberSignature();
  return Status::OK();
}

Status TableDataset::DoAppend(const std::vector<kv::Value>& values, uint32_t* id) {
  const int col = unique_field_.empty() ? -1 : SourceColumnIndex(unique_field_);
  auto write = [&] { return table_->Append(values, id); };
  KV_RETURN_IF_ERROR(col >= 0 && static_cast<size_t>(col) < values.size()
                         ? WriteKeepingUnique(values[col], 0, write)
                         : write());
  RememberSignature();
  return Status::OK();
}

Status TableDataset::DoDelete(uint32_t id) {
  KV_RETURN_IF_ERROR(table_->Delete(id));
  RememberSignature();
  return Status::OK();
}

}  // namespace kv::data
