/*
 * Points the library's four tables at a data folder, taken from the alias store or given directly.
 * All four table files are checked before any table is touched, so a missing one leaves every
 * table as it was.
 */
#include "maint/Datamodule_Unit.h"

#include <system_error>

#include "platform/config/alias_store.h"
#include "platform/dbase/table_file.h"
#include "shared/core/tables.h"

namespace kv::maint {

namespace fs = std::filesystem;

TDataModule_KV* DataModule_KV = nullptr;

TDataModule_KV::TDataModule_KV() {
  TableZosho.set_name("TableZosho");
  TableRiyosha.set_name("TableRiyosha");
  TableKashidashi.set_name("TableKashidashi");
  TableYoyaku.set_name("TableYoyaku");
}

Status TDataModule_KV::Create() {
  fs::path folder;
  KV_RETURN_IF_ERROR(kv::config::DataFolder(&folder));
  return Create(folder);
}

Status TDataModule_KV::Create(const fs::path& folder) {
  // Cleared first, so a failed call leaves data_folder() empty even after an earlier success.
  folder_.clear();
  const std::pair<data::TableDataset*, const char*> tables[] = {
      {&TableZosho, kv::tables::kZosho},
      {&TableRiyosha, kv::tables::kRiyosha},
      {&TableKashidashi, kv::tables::kKashidashi},
      {&TableYoyaku, kv::tables::kYoyaku},
  };
  for (const auto& [table, name] : tables) {
    fs::path found;
    // Only whether the file exists matters here; the path it fills in is not used.
    if (!dbase::FindTableFile(folder, std::string(name) + ".dbf", &found)) {
      return Status::NotFound("データフォルダ「" + folder.string() + "」に" + name +
                              ".dbf がありません。");
    }
  }
  for (const auto& [table, name] : tables) {
    table->SetDatabaseFolder(folder);
    table->SetTableName(name);
  }
  folder_ = folder;
  return Status::OK();
}

}  // namespace kv::maint
