// TDataModule_KV: the maintenance program's view of the data folder — the folder the alias
// Tosho names, and the four tables of the library by name. Nothing is held open: the
// rebuild opens each table exclusive for the moment of its pack, the deletion of loans and
// the backup open what they need and let it go.
//
// User-interface thread only.
#pragma once

#include <filesystem>

#include "platform/base/status.h"
#include "platform/data/table_dataset.h"

namespace kv::maint {

class TDataModule_KV {
 public:
  TDataModule_KV();
  TDataModule_KV(const TDataModule_KV&) = delete;
  TDataModule_KV& operator=(const TDataModule_KV&) = delete;

  // Finds the data folder through the alias Tosho and points the tables at it. NotFound
  // (with a message to show) when the alias is missing or its folder lacks a table.
  Status Create();
  // The same on `folder` (tests).
  Status Create(const std::filesystem::path& folder);

  // Empty until Create succeeded.
  const std::filesystem::path& data_folder() const { return folder_; }

  // The four tables, closed.
  data::TableDataset TableZosho;
  data::TableDataset TableRiyosha;
  data::TableDataset TableKashidashi;
  data::TableDataset TableYoyaku;

 private:
  std::filesystem::path folder_;
};

// The process-wide instance, set by the start-up.
extern TDataModule_KV* DataModule_KV;

}  // namespace kv::maint
