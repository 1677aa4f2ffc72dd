// UniqueNumberDataset: the entry form's own table (TableEdit), a table dataset that refuses
// to give a second live record the registration number of another.
//
// A catalogue table file made by 新規作成 carries a production index whose unique tag on
// 登録番号 makes the engine refuse such a write itself, atomically. Table files without that
// index (made by 別のテーブルに保存, by other tools, or older ones) get the same refusal
// here: before an append, or an update that sets the number, the table is searched for
// another live record with it. That search and the write are two steps, so two programs
// writing the same number into the same index-less file at the very same moment can still
// both succeed; a file with the index has no such gap.
//
// Not thread-safe, like every dataset.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/data/table_dataset.h"

namespace kv::forms {

class UniqueNumberDataset : public kv::data::TableDataset {
 public:
  // `key_field`: the field whose values must differ (the registration number).
  explicit UniqueNumberDataset(std::string key_field = "登録番号");

  // How many live records hold `key` in the key field (0 when the table is closed, has no
  // such field, or the key is null).
  int KeyHolders(const kv::Value& key);

 protected:
  Status DoAppend(const std::vector<kv::Value>& values, uint32_t* id) override;
  Status DoUpdate(uint32_t id, const std::vector<std::pair<int, kv::Value>>& changes) override;

 private:
  // OK when the key field may take `key` on record `own_recno`; the refusal otherwise.
  Status CheckFree(const kv::Value& key, uint32_t own_recno);

  std::string key_field_;
};

}  // namespace kv::forms
