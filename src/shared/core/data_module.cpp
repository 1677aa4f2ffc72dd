/*
 * Sets up the data module's datasets and opens them. The four table datasets are bound to the data
 * folder and given their index, declared fields, look-ups into the reader and book tables, and
 * filters. The nine query datasets get SQL text and fields on one sql::Database opened on that
 * folder. Create must run before any dataset is used: it opens the database and sets everything up
 * once, then opens the tables on every call. The destructor closes the queries first, then the
 * datasets with look-ups before their targets.
 */
#include "shared/core/data_module.h"

#include <string>
#include <vector>

#include "shared/core/queries.h"
#include "shared/core/tables.h"

namespace kv::core {
namespace {

using data::LookupFieldDef;

void Declare(data::Dataset& ds, const std::vector<std::string>& fields) {
  for (const auto& f : fields) ds.DeclareField(f);
}

// A look-up of `result` (width in bytes for text) by `key` into `target`'s field of the
// same name.
LookupFieldDef By(const char* name, const char* key, data::Dataset* target, const char* result,
                  int width = 20, bool as_text = false) {
  // Width defaults to 20 bytes, and the result is not shown as text. For example, By("書名", "登録番号",
  // books, "書名", 100) gives a field 書名 holding the book's 書名 cut to 100 bytes.
  return LookupFieldDef::ByKey(name, key, target, result, width, as_text);
}

// The reader look-ups of the loan views: class code (a number), name, homeroom number.
void ReaderLookups(data::Dataset& ds, data::Dataset* readers) {
  // Circulation reads 氏名 and 所属 itself from TableRiyosha, so these look-ups only serve the
  // dataset's views.
  ds.AddLookupField(By("所属", "利用者番号", readers, "所属"));
  ds.AddLookupField(By("氏名", "利用者番号", readers, "氏名"));
  ds.AddLookupField(By("HRNO", "利用者番号", readers, "HRNO"));
}

// The book look-ups of the loan views, titles cut to what the layouts print.
void BookLookups(data::Dataset& ds, data::Dataset* books) {
  // 100 and 33, with the default 20 for 著者名, are the widths circulation.cpp cuts to (kTitleWidth,
  // kSeriesWidth, kAuthorWidth); change them together.
  ds.AddLookupField(By("書名", "登録番号", books, "書名", 100));
  ds.AddLookupField(By("叢書名", "登録番号", books, "叢書名", 33));
  ds.AddLookupField(By("出版者", "登録番号", books, "出版者", 30));
  ds.AddLookupField(By("著者名", "登録番号", books, "著者名"));
  ds.AddLookupField(By("分類記号", "登録番号", books, "分類記号"));
  ds.AddLookupField(By("図書記号", "登録番号", books, "図書記号"));
  ds.AddLookupField(By("巻冊記号", "登録番号", books, "巻冊記号"));
}

}  // namespace

TDataModule1::TDataModule1() {
  TableZosho.set_name("TableZosho");
  TableKashidashi.set_name("TableKashidashi");
  TableRiyosha.set_name("TableRiyosha");
  TableYoyaku.set_name("TableYoyaku");
  QueryBunya.set_name("QueryBunya");
  QueryTotalTosho.set_name("QueryTotalTosho");
  QueryZoshoBunya.set_name("QueryZoshoBunya");
  QueryZosho.set_name("QueryZosho");
  QueryTokusoku.set_name("QueryTokusoku");
  QueryKashidasiYear.set_name("QueryKashidasiYear");
  QueryRireki.set_name("QueryRireki");
  QueryClassBar.set_name("QueryClassBar");
  QueryTotalKojin.set_name("QueryTotalKojin");
}

TDataModule1::~TDataModule1() {
  for (data::Dataset* q :
       {&QueryBunya, &QueryTotalTosho, &QueryZoshoBunya, &QueryZosho, &QueryTokusoku,
        &QueryKashidasiYear, &QueryRireki, &QueryClassBar, &QueryTotalKojin}) {
    q->Close();
  }
  TableYoyaku.Close();
  TableKashidashi.Close();
  TableRiyosha.Close();
  TableZosho.Close();
}

void TDataModule1::SetUpComponents() {
  for (data::TableDataset* t : {&TableZosho, &TableKashidashi, &TableRiyosha, &TableYoyaku}) {
    t->SetDatabaseFolder(folder_);
  }

  TableZosho.SetTableName(std::string(tables::kZosho) + ".dbf");
  TableZosho.SetIndexName("登録番号");

  TableKashidashi.SetTableName(std::string(tables::kKashidashi) + ".dbf");
  // Gives the order Circulation::FindOpenLoanRaw reproduces: loans listed by reader number, equal
  // numbers in record order.
  TableKashidashi.SetIndexName("利用者番号");
  Declare(TableKashidashi, {"貸出日", "返却予定日", "返却日", "利用者番号", "登録番号", "返却済"});
  ReaderLookups(TableKashidashi, &TableRiyosha);
  BookLookups(TableKashidashi, &TableZosho);
  // Set before open: these texts are known to parse, so the statuses cannot fail here.
  TableKashidashi.SetFilterOptions({.case_insensitive = false, .no_partial_compare = true});
  // Keeps only open loans in view: Circulation::CloseThrough locates a book's loan in this
  // filtered list and never changes the filter.
  TableKashidashi.SetFilter("返却済 <> True");
  TableKashidashi.SetFiltered(true);

  TableRiyosha.SetTableName(std::string(tables::kRiyosha) + ".dbf");
  TableRiyosha.SetIndexName("利用者番号");
  TableRiyosha.DeclareField("利用者番号");
  TableRiyosha.DeclareField("所属");
  TableRiyosha.DeclareField("HRNO", 4);
  TableRiyosha.DeclareField("氏名");
  TableRiyosha.DeclareField("ふりがな");
  TableRiyosha.DeclareField("旧HRNO", 4);
  // Only the options are set here; no filter text is set for readers in this file.
  TableRiyosha.SetFilterOptions({.case_insensitive = true, .no_partial_compare = false});

  TableYoyaku.SetTableName(std::string(tables::kYoyaku) + ".dbf");
  Declare(TableYoyaku, {"予約日", "登録番号", "利用者番号", "返却日", "印刷必要", "処理済"});
  TableYoyaku.AddLookupField(By("氏名", "利用者番号", &TableRiyosha, "氏名"));
  TableYoyaku.AddLookupField(By("所属", "利用者番号", &TableRiyosha, "所属", 20, true));
  TableYoyaku.AddLookupField(By("HRNO", "利用者番号", &TableRiyosha, "HRNO"));
  TableYoyaku.AddLookupField(By("著者名", "登録番号", &TableZosho, "著者名", 100));
  TableYoyaku.AddLookupField(By("書名", "登録番号", &TableZosho, "書名", 100));
  TableYoyaku.AddLookupField(By("出版者", "登録番号", &TableZosho, "出版者"));
  // Hides reservations marked 処理済. Circulation::HasReservation and FlagReservation see only what
  // this filter leaves.
  TableYoyaku.SetFilter("処理済 <> True");
  TableYoyaku.SetFiltered(true);

  for (data::QueryDataset* q :
       {&QueryBunya, &QueryTotalTosho, &QueryZoshoBunya, &QueryZosho, &QueryTokusoku,
        &QueryKashidasiYear, &QueryRireki, &QueryClassBar, &QueryTotalKojin}) {
    // Queries borrow the database; db_ is opened in Create before this runs and stays owned by the
    // module.
    q->SetDatabase(db_.get());
  }

  QueryBunya.SetSQLText(queries::QueryBunya());
  QueryBunya.DeclareField("登録番号");
  QueryBunya.AddLookupField(By("分類記号", "登録番号", &TableZosho, "分類記号"));

  QueryTotalTosho.SetSQLText(queries::QueryTotalTosho());
  Declare(QueryTotalTosho, {"登録番号", "冊数"});
  QueryTotalTosho.AddLookupField(By("分類記号", "登録番号", &TableZosho, "分類記号"));
  QueryTotalTosho.AddLookupField(By("書名", "登録番号", &TableZosho, "書名", 255));
  QueryTotalTosho.AddLookupField(By("著者名", "登録番号", &TableZosho, "著者名", 255));
  QueryTotalTosho.AddLookupField(By("叢書名", "登録番号", &TableZosho, "叢書名", 255));
  // Leaves out books with no loans in the tally.
  QueryTotalTosho.SetFilter("冊数>=1");
  QueryTotalTosho.SetFiltered(true);

  QueryZoshoBunya.SetSQLText(queries::QueryZoshoBunya());
  Declare(QueryZoshoBunya, {"分類記号", "登録日"});

  // Its users replace the text; every column of the result is a field.
  QueryZosho.SetSQLText(queries::QueryZosho());

  QueryTokusoku.SetSQLText(queries::QueryTokusoku());
  Declare(QueryTokusoku, {"返却予定日", "利用者番号", "登録番号", "返却済", "利用者登録"});
  ReaderLookups(QueryTokusoku, &TableRiyosha);
  BookLookups(QueryTokusoku, &TableZosho);
  QueryTokusoku.SetFiltered(true);

  QueryKashidasiYear.SetSQLText(queries::QueryKashidasiYear());
  QueryKashidasiYear.DeclareField("最小");

  QueryRireki.SetSQLText(queries::QueryRireki());
  Declare(QueryRireki, {"利用者番号", "氏名", "貸出日", "登録番号"});
  QueryRireki.DeclareField("書名", 254);
  QueryRireki.SetFiltered(true);

  QueryClassBar.SetSQLText(queries::QueryClassBar());
  Declare(QueryClassBar, {"利用者番号", "所属", "HRNO", "氏名", "ふりがな", "旧HRNO"});

  QueryTotalKojin.SetSQLText(queries::QueryTotalKojin());
  Declare(QueryTotalKojin, {"利用者番号", "COUNT___"});
  // Named syozoku so it does not clash with the dataset's own fields, and shown under the label
  // 所属.
  LookupFieldDef syozoku = By("syozoku", "利用者番号", &TableRiyosha, "所属", 20, true);
  syozoku.display_label = "所属";
  QueryTotalKojin.AddLookupField(syozoku);
  QueryTotalKojin.AddLookupField(By("HRNO", "利用者番号", &TableRiyosha, "HRNO"));
  QueryTotalKojin.AddLookupField(By("氏名", "利用者番号", &TableRiyosha, "氏名"));
  QueryTotalKojin.SetFiltered(true);
}

Status TDataModule1::Create(const std::filesystem::path& data_folder) {
  // Only the first call takes the folder. Create(A) followed by Create(B) reopens A's tables and
  // ignores B.
  if (!set_up_) {
    folder_ = data_folder;
    // On failure set_up_ stays false, so a later Create tries the open and setup again.
    KV_RETURN_IF_ERROR(sql::Database::Open(folder_, &db_));
    SetUpComponents();
    set_up_ = true;
  }
  return DataModuleCreate();
}

void TDataModule1::ShareTablesWith(sql::Database* db) {
  for (data::TableDataset* t : {&TableZosho, &TableRiyosha, &TableKashidashi, &TableYoyaku}) {
    // Tables not yet open, or without a shared table, are passed over.
    if (t->Active() && t->shared_table()) db->ShareTable(t->shared_table());
  }
}

Status TDataModule1::DataModuleCreate() {
  for (data::TableDataset* t : {&TableZosho, &TableRiyosha, &TableKashidashi, &TableYoyaku}) {
    // Zosho and Riyosha, the look-up targets, open before Kashidashi and Yoyaku. The first failure
    // returns at once, leaving the tables before it open.
    KV_RETURN_IF_ERROR(t->Open());
  }
  return Status::OK();
}

}  // namespace kv::core
