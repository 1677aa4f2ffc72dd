// The library's statistics: holdings by class of book, one school year's loans by class
// of book and by the readers' classes and months, and the whole loan history per reader
// and per title; and TokeiCsv, the file the statistics windows export.
//
// The counts read the table files of the data folder directly, one pass each, rather than
// through SQL: a count touches every loan of the history, and a pass over the records
// costs a fraction of a statement joining two tables record by record. What they count is
// what these statements give (tests compare them on the same tables):
//   holdings  select 分類記号, 登録日 from 図書
//   bunya     select 登録番号 from 貸出返却 where 貸出日 >= :startday and 貸出日 < :nextday,
//             with 分類記号 of the book looked up in 図書
//   classes   select 所属, 貸出日 from 貸出返却, 利用者 where 貸出返却.利用者番号 =
//             利用者.利用者番号 and 貸出日 in the year — each loan once, under the first
//             利用者 record of its reader (a reader entered twice counts once)
//   readers   select 利用者番号, count(*) from 貸出返却 group by 利用者番号 order by 2 desc, 1
//   titles    select 登録番号, count(*) from 貸出返却 group by 登録番号 order by 2 desc, 1
// A look-up takes the first live record with that number, as the data module's look-up
// fields do; a reader or book that is not there gives empty values.
//
// Every loan record counts, returned or not; a renewal is a loan of its own. Deleted
// records are not counted. A school year Y is 1 April Y up to, not including, 1 April Y+1.
//
// Thread-compatible: the functions keep nothing between calls.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/data/dataset.h"
#include "platform/dbase/value.h"

namespace kv::stats {

// Classes of books: NDC main classes 0-9 and 10 for everything else.
inline constexpr int kClassCount = 11;
inline constexpr int kOtherClass = 10;

// The class of a book from its 分類記号 as stored: the value of its first character when
// that is a half-width digit, else 10 (empty, a letter, a blank, a full-width character).
int BunruiIndex(std::string_view bunrui_kigo);

// The column of a calendar month (1-12) in a school year's table: April 1 ... March 12.
int MonthColumn(int month);

// The first day of school year `year` and the first day of the next.
Date YearStart(int year);
Date YearNext(int year);

// Per cent of `count` in `total`, rounded half up; 0 when total is 0.
int Share(int64_t count, int64_t total);

// A progress callback: called now and then with (done, of); may be empty.
using Progress = std::function<void(int64_t done, int64_t of)>;

// --- Holdings ---------------------------------------------------------------------------

struct Holdings {
  std::array<int64_t, kClassCount> count{};
  std::array<int64_t, kClassCount> this_year{};  // 登録日 in school year `year`
  std::array<int64_t, kClassCount> last_year{};  // 登録日 in school year `year` - 1
  int64_t total = 0, total_this_year = 0, total_last_year = 0;
};
// Every book of 図書 (withdrawn and missing ones included) by class; `year` is the
// present school year.
Status CountHoldings(const std::filesystem::path& folder, int year, Holdings* out);

// --- Loans of a school year by class of book ----------------------------------------------

struct BunyaCount {
  std::array<int64_t, kClassCount> count{};
  // Every loan of the year, those whose book has no 分類記号 (or is gone) included.
  int64_t loans = 0;
};
Status CountBunya(const std::filesystem::path& folder, int year, BunyaCount* out);

// The school year of the earliest 貸出日; nullopt when no loan has a date.
Status EarliestLoanYear(const std::filesystem::path& folder, std::optional<int>* year);

// --- Loans of a school year by the readers' classes and months ----------------------------

struct ClassMonths {
  // Loans per class code and month column (index 0 = April ... 11 = March), for every code
  // readers have, whatever it is.
  std::map<int, std::array<int64_t, 12>> by_code;
  // Loans of readers whose 所属 is blank.
  std::array<int64_t, 12> no_code{};
  // Loans counted (readers found in 利用者).
  int64_t loans = 0;
};
Status CountClassMonths(const std::filesystem::path& folder, int year, ClassMonths* out,
                        const Progress& progress = {});

// --- The whole history per reader and per title --------------------------------------------

struct ReaderTotal {
  std::optional<int64_t> reader;  // 利用者番号 (nullopt: loans without a reader number)
  int64_t count = 0;
  std::optional<int> shozoku;     // 所属 of the reader (nullopt: blank or no reader)
  std::string hrno, name;         // HRNO, 氏名
};
// Most loans first, equal counts by reader number.
Status CountPerReader(const std::filesystem::path& folder, std::vector<ReaderTotal>* out);

struct TitleTotal {
  std::optional<int64_t> book;  // 登録番号
  int64_t count = 0;
  std::string bunrui_kigo, title, author, series;  // 分類記号, 書名, 著者名, 叢書名
};
// Most loans first, equal counts by registration number.
Status CountPerTitle(const std::filesystem::path& folder, std::vector<TitleTotal>* out);

// --- What the engine says of the tables counted ----------------------------------------------

// What the engine reports of the tables `names` of `folder` as they open now (dbase::Table::
// problem: a table cut short, whose lost end no count sees; an index of an older state), in
// the order given, paragraphs apart; empty when nothing. A table that does not open is left
// out: a count over it fails and says why.
std::string TablesProblem(const std::filesystem::path& folder,
                          std::initializer_list<const char*> names);

// --- A dataset over counted rows ------------------------------------------------------------

// The rows of a count as a read-only dataset, so that the list windows filter them with
// filter texts, show them in grids and print them with the report layer like any query.
class RowsDataset : public data::Dataset {
 public:
  struct Column {
    std::string name;
    char type = 'C';  // 'C' text, 'N' number
    int size = 20;
  };
  RowsDataset(std::vector<Column> columns, std::vector<std::vector<Value>> rows);
  ~RowsDataset() override;

 protected:
  Status DoOpen(std::vector<SourceColumn>* columns) override;
  void DoClose() override {}
  Status DoCandidates(std::vector<uint32_t>* ids) override;
  bool DoCandidatesAreLive() const override { return true; }
  Status DoRead(uint32_t id, Row* row) override;
  Value DoDecode(const Row& row, int col) const override;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Value>> rows_;
};

// The per-reader count as a dataset: 利用者番号, syozoku (class code as text), HRNO, 氏名,
// COUNT___. The texts are moved into the dataset: pass the rows with std::move when they are
// not needed after.
std::unique_ptr<RowsDataset> ReaderTotalsDataset(std::vector<ReaderTotal> rows);
// The per-title count as a dataset: 登録番号, 分類記号, 書名, 著者名, 叢書名, 冊数. The texts
// are moved in, as above.
std::unique_ptr<RowsDataset> TitleTotalsDataset(std::vector<TitleTotal> rows);

// --- TokeiCsv ----------------------------------------------------------------------------

// One cell as the file holds it: in double quotes, with inner quotes doubled, when it
// holds a half-width blank, a control character, a double quote or a comma; else as is.
std::string TokeiCsvCell(std::string_view utf8);
// The whole file in UTF-8: the title line, then one line per row, cells joined by commas,
// every line ended by CR LF.
std::string TokeiCsvText(std::string_view title, const std::vector<std::vector<std::string>>& rows);
// Writes the file in CP932, replacing an existing one whole or not at all. A text without
// a CP932 code is an InvalidArgument status, and nothing is written.
Status WriteTokeiCsv(const std::filesystem::path& file, std::string_view title,
                     const std::vector<std::vector<std::string>>& rows);

}  // namespace kv::stats
