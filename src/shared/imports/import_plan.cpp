#include "shared/imports/import_plan.h"

#include "platform/data/value_util.h"

namespace kv::imports {

Status ConvertText(const dbase::FieldDef& field, const std::string& text, kv::Value* out,
                   bool* cut) {
  *cut = false;
  if (field.type == 'C') {
    std::string t = text;
    // No character takes more bytes in CP932 than in UTF-8: a text no longer than the
    // field in UTF-8 fits as it is.
    if (t.size() > field.length) *cut = CutToWidth(&t, field.length);
    *out = kv::Value::Text(std::move(t));
    return Status::OK();
  }
  kv::Value v;
  Status st = kv::data::ConvertToColumnType(field.type, field.decimals, field.name,
                                            kv::Value::Text(text), &v);
  std::string encoded;
  if (st.ok()) st = dbase::Table::EncodeField(field, v, &encoded);
  if (!st.ok()) {
    return Status::InvalidArgument("項目「" + field.name + "」に「" + text + "」は入りません");
  }
  *out = std::move(v);
  return Status::OK();
}

UniqueCheck::UniqueCheck(dbase::Table* table, std::vector<int> fields)
    : table_(table), fields_(std::move(fields)) {}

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

namespace {

std::string HeldKey(int field, const std::string& key) {
  return std::to_string(field) + "\t" + key;
}

}  // namespace

Status UniqueCheck::LoadKeys() {
  loaded_ = true;
  if (fields_.empty()) return Status::OK();
  KV_RETURN_IF_ERROR(table_->Refresh());
  const auto& defs = table_->fields();
  for (uint32_t r = 1; r <= table_->RecordCount(); ++r) {
    std::string_view raw = table_->RawRecord(r);
    if (raw.empty()) return Status::IOError(table_->path().filename().string() + "を読めません");
    if (raw[0] == '*') continue;
    for (int f : fields_) {
      kv::Value v;
      KV_RETURN_IF_ERROR(
          dbase::Table::DecodeField(defs[f], raw.substr(defs[f].offset, defs[f].length), &v));
      if (v.is_null() || (v.kind() == kv::Value::Kind::kText && v.text().empty())) continue;
      Holders& h = held_[HeldKey(f, v.ToString())];
      if (h.count++ == 0) h.first = r;
    }
  }
  return Status::OK();
}

Status UniqueCheck::Admit(const std::vector<std::pair<int, kv::Value>>& values,
                          uint32_t own_recno) {
  if (!loaded_) KV_RETURN_IF_ERROR(LoadKeys());
  std::vector<std::string> keys;  // of this row's watched values, taken once all are free
  for (const auto& [field, value] : values) {
    if (value.is_null() || (value.kind() == kv::Value::Kind::kText && value.text().empty())) {
      continue;
    }
    bool watched = false;
    for (int f : fields_) watched = watched || f == field;
    if (!watched) continue;
    const std::string key = value.ToString();
    std::string held = HeldKey(field, key);
    if (taken_.count(held) != 0) {
      return Status::InvalidArgument(table_->fields()[field].name + " " + key +
                                     " はこのファイルの前の行にもあります");
    }
    auto it = held_.find(held);
    if (it != held_.end() && (it->second.count > 1 || it->second.first != own_recno)) {
      return Status::InvalidArgument(table_->fields()[field].name + " " + key +
                                     " はすでに登録されています");
    }
    keys.push_back(std::move(held));
  }
  for (std::string& k : keys) taken_.insert(std::move(k));
  return Status::OK();
}

Status WritePlan(dbase::Table* table, ImportPlan* plan, const ProgressFn& progress) {
  plan->summary.imported = 0;
  dbase::BatchGuard batch(table);
  KV_RETURN_IF_ERROR(batch.Begin());
  int written = 0;
  std::vector<kv::Value> values;  // reused: one record's worth of values at a time
  for (const PlannedRow& row : plan->rows) {
    Status st;
    if (row.recno != 0) {
      st = table->Update(row.recno, row.changes);
    } else if (!row.values.empty()) {
      st = table->Append(row.values);
    } else {
      values.assign(table->fields().size(), kv::Value::Null());
      for (const auto& [f, v] : row.changes) values[f] = v;
      st = table->Append(values);
    }
    if (!st.ok()) {
      std::string msg = ProblemText({row.file, row.line, st.message()});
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
