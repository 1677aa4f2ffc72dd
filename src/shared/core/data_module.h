// TDataModule1: the desk program's shared datasets over the library's four tables, and the
// queries behind its reports and statistics.
//
// The desk program makes one (DataModule1) right after its main form and keeps it for the
// whole run; its forms and report layouts use the components below by name. The tables
// stay open from creation on: forms move their cursors and narrow their filters, and put
// the standing filter back before they return (FilterGuard). The queries stay closed until
// a form opens them.
//
//   TDataModule1 dm;
//   Status st = dm.Create(data_folder);   // opens 図書, 利用者, 貸出返却, 貸出予約
//   dm.TableKashidashi.Locate("登録番号", {Value::Text(number)});
//
// Standing settings of the components:
//   TableZosho       図書, in 登録番号 order, all its fields
//   TableKashidashi  貸出返却, in 利用者番号 order, filter "返却済 <> True" on (only open
//                    loans), no partial compare; look-ups of the reader and the book
//   TableRiyosha     利用者, in 利用者番号 order, filters ignore letter case
//   TableYoyaku      貸出予約, in entry order, filter "処理済 <> True" on; look-ups
//   QueryTotalTosho  filter "冊数>=1" on; QueryTokusoku, QueryRireki, QueryTotalKojin:
//                    filtering on, the text set by their users
//
// The data sources of the form description (DSKashidashi, DSZosho, DSYoyaku) belong to the
// Qt shell, which puts its item models over these datasets.
//
// Not thread-safe: the desk program's user-interface thread owns it.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/data/query_dataset.h"
#include "platform/data/table_dataset.h"
#include "platform/base/status.h"
#include "platform/sql/database.h"

namespace kv::core {

class TDataModule1 {
 public:
  TDataModule1();
  // Closes the queries, then the tables that others look up into last.
  ~TDataModule1();
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // Sets every component up on the tables of `data_folder` and runs DataModuleCreate.
  // A table or index that cannot be opened (or a folder the SQL layer refuses) gives the
  // engine's status, naming the file; the start-up shows it and ends.
  Status Create(const std::filesystem::path& data_folder);

  // Opens TableZosho, TableRiyosha, TableKashidashi and TableYoyaku in this order: look-up
  // targets before the tables that look up into them. Opening an open table does nothing.
  Status DataModuleCreate();

  const std::filesystem::path& data_folder() const { return folder_; }
  // The SQL connection the queries run on (nullptr before Create).
  sql::Database* database() { return db_.get(); }
  // Lets a SQL connection of its own (a window's) read and write the four tables through
  // the open tables of this module, so that the process holds each file once
  // (sql::Database::ShareTable). Tables not open now are left to the connection.
  void ShareTablesWith(sql::Database* db);

 private:
  // Declared before the components: the queries run on it until they are gone.
  std::unique_ptr<sql::Database> db_;
  std::filesystem::path folder_;

 public:
  // Components, in the order of declaration of the form description.
  data::TableDataset TableZosho;
  data::TableDataset TableKashidashi;
  data::TableDataset TableRiyosha;
  data::TableDataset TableYoyaku;
  data::QueryDataset QueryBunya;
  data::QueryDataset QueryTotalTosho;
  data::QueryDataset QueryZoshoBunya;
  data::QueryDataset QueryZosho;
  data::QueryDataset QueryTokusoku;
  data::QueryDataset QueryKashidasiYear;
  data::QueryDataset QueryRireki;
  data::QueryDataset QueryClassBar;
  data::QueryDataset QueryTotalKojin;

 private:
  void SetUpComponents();
  bool set_up_ = false;
};

}  // namespace kv::core
