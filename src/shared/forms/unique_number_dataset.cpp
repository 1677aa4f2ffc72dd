/*
 * Keeps one field unique by checking each append and each update that sets it, then handing the
 * write to TableDataset. CheckFree and KeyHolders both look the value up with the table's Seek on
 * the key column. A closed table, a missing field or a null key counts as no clash.
 */
#include "shared/forms/unique_number_dataset.h"

namespace kv::forms {

UniqueNumberDataset::UniqueNumberDataset(std::string key_field)
    : key_field_(std::move(key_field)) {}

int UniqueNumberDataset::KeyHolders(const kv::Value& key) {
  kv::dbase::Table* t = table();
  if (t == nullptr || key.is_null()) return 0;
  const int col = t->FieldIndex(key_field_);
  if (col < 0) return 0;
  std::vector<uint32_t> recnos;
  // A failed search counts as zero holders here, whereas CheckFree passes the failure on and so
  // stops the write.
  if (!t->Seek(col, key, &recnos).ok()) return 0;
  return static_cast<int>(recnos.size());
}

Status UniqueNumberDataset::CheckFree(const kv::Value& key, uint32_t own_recno) {
  kv::dbase::Table* t = table();
  if (t == nullptr || key.is_null()) return Status::OK();
  const int col = t->FieldIndex(key_field_);
  // A unique index tag makes the engine refuse the write itself, under its index lock.
  if (col < 0 || t->fields()[col].unique) return Status::OK();
  std::vector<uint32_t> recnos;
  KV_RETURN_IF_ERROR(t->Seek(col, key, &recnos));
  for (uint32_t r : recnos) {
    // Skipping own_recno lets an update keep its own number; appends pass 0.
    if (r == own_recno) continue;
    return Status::InvalidArgument("「" + key_field_ + "」が " + key.ToString() +
                                   " の資料は既にあります（" + std::to_string(r) +
                                   "件目）。同じ「" + key_field_ + "」は登録できません");
  }
  return Status::OK();
}

Status UniqueNumberDataset::DoAppend(const std::vector<kv::Value>& values, uint32_t* id) {
  const int col = SourceColumnIndex(key_field_);
  // A key column outside the values given leaves the append unchecked.
  if (col >= 0 && col < static_cast<int>(values.size())) {
    KV_RETURN_IF_ERROR(CheckFree(values[col], 0));
  }
  return TableDataset::DoAppend(values, id);
}

Status UniqueNumberDataset::DoUpdate(uint32_t id,
                                     const std::vector<std::pair<int, kv::Value>>& changes) {
  const int col = SourceColumnIndex(key_field_);
  for (const auto& [c, value] : changes) {
    // Only a change to the key column triggers a search; other updates go straight through.
    if (c == col) KV_RETURN_IF_ERROR(CheckFree(value, id));
  }
  return TableDataset::DoUpdate(id, changes);
}

}  // namespace kv::forms
