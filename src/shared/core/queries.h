// The program's SQL statements, in SQLite's dialect, run through kv::sql::Database.
//
// Each statement keeps the meaning and the result column names that forms rely on
// (`COUNT___`, `冊数`, `最小`). Throughout:
// - a logical field that is empty is not true: "not true" is written `IS NOT 1`;
// - `利用者番号` and `登録番号` are qualified where two joined tables both have them;
// - dates are bound parameters (kv::Value dates, bound as 'yyyy-mm-dd');
// - text a user typed is always a bound parameter, never statement text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dbase/value.h"

namespace kv::queries {

// A statement with the values of its parameters: params[i] binds ?(i + 1).
struct BoundSql {
  std::string sql;
  std::vector<Value> params;
};

// --- The data module's queries --------------------------------------------------------

// Loans of a date range: 登録番号. Parameters :startday (first day) and :nextday (the day
// after the last); a school year is 1 April to the next 1 April.
const char* QueryBunya();
// Loans per book: 登録番号, 冊数 (integer), most loans first (ties by number).
const char* QueryTotalTosho();
// Class number and registration date of every book: 分類記号, 登録日.
const char* QueryZoshoBunya();
// The whole collection, every field of 図書.
const char* QueryZosho();
// Open loans with their readers: 登録番号, 返却予定日, 返却済, 所属, 利用者番号, 利用者登録
// (the reader's number as 利用者 holds it: Null when the reader is missing, whose loans
// come first with a Null 所属), in order of class and reader.
const char* QueryTokusoku();
// The earliest loan date: one row, 最小 ('yyyy-mm-dd' text, or Null without loans).
const char* QueryKashidasiYear();
// Loan history of the reader :riyosha (a number): 所属, 利用者番号, 氏名, 貸出日, 登録番号,
// 書名, in order of the day lent. Loans whose reader is missing are left out; a loan of a
// book missing from the catalogue (the counter lends such numbers) is kept with a Null 書名.
const char* QueryRireki();
// Readers with a class (所属 set and not 99), in order of class, HRNO and reading.
const char* QueryClassBar();
// Loans per reader: 利用者番号, COUNT___ (integer), most loans first (ties by number).
const char* QueryTotalKojin();

// --- Per-class loan statistics ---------------------------------------------------------

// Loans of a date range with their reader's present class: 所属, 貸出日. Parameters
// :startday and :nextday as QueryBunya. Loans of readers no longer in 利用者 are left out.
const char* QueryClassLoans();

// --- Stock check (work table 点検) ------------------------------------------------------

// Every book found again: 不明図書 false for the whole collection.
const char* TenkenResetMissing();
const char* TenkenDrop();
const char* TenkenCreate();
// The numbers of the books on loan, and of those shelved apart or withdrawn.
const char* TenkenOnLoan();
const char* TenkenShelvedApartOrWithdrawn();
// Books on loan count as present.
const char* TenkenAddOnLoan();
// Books shelved apart or withdrawn count as present.
const char* TenkenAddShelvedApartOrWithdrawn();
// One scanned number: parameter ?1.
const char* TenkenAddNumber();
// Closing: every book not in 点検 is missing...
const char* TenkenMarkMissing();
// ...and every book found that is not withdrawn loses its reason and withdrawal flag.
const char* TenkenClearFound();

// --- Maintenance -------------------------------------------------------------------------

// Deletes the returned loans lent before parameter :before.
const char* DeleteOldLoans();
// The :before of DeleteOldLoans for "school year `year` and earlier": 1 April of year + 1.
Date OldLoansCutoff(int year);

// --- Catalogue search ---------------------------------------------------------------------

// What a reader entered, taken as typed (no trimming, no case folding).
struct CatalogueSearch {
  std::string title1 = "", title2 = "", title3 = "";        // title words
  std::string author = "";                                  // author
  std::string keyword1 = "", keyword2 = "", keyword3 = "";  // keywords
  // Desk: the classification box's text (its first character is used; a text beginning
  // with a blank means all classes). Web: the `bunrui` field ("10" means all classes).
  std::string bunrui = "";
};

enum class SearchKind {
  kDesk,  // the catalogue search form: class line when the first character is not a blank
  kWeb,   // the web search: class line unless bunrui is "10"
};

// The catalogue search statement over 図書, one condition per line, joined with AND: the
// title line always (with an empty title1 it matches every record), then the lines of the
// other entries that are not empty, and the class line; the hits in the order of 書名ｶﾅ.
// Each entered text is a bound parameter of the form '%text%' ('text%' for the class), so
// '%' and '_' a reader types keep their wildcard meaning while quotes and the like are only
// data. Where a text is sought in a reading (書名ｶﾅ, 著者名ｶﾅ, 叢書名ｶﾅ), which the catalogue
// keeps in half-width katakana, it is also sought as henkan::ToHalfWidthKana makes it (a
// parameter of its own, next after the text's, when that differs from the text): so
// "どう", "ドウ", "とﾞう" all find "ﾄﾞｳ". The other fields are sought as typed only.
// The desk's caller checks the class box (a blank or a class digit 0-9) before.
BoundSql BuildCatalogueSearch(const CatalogueSearch& input, SearchKind kind);

// One condition of the catalogue search: `field` LIKE params[param].
struct LikeTerm {
  const char* field;
  int param;
};

// The catalogue search statement with what it asks, for a search that runs without SQL
// (catalogue_search.h): a record is a hit when, for every entry of `where`, one of its
// terms holds; hits are ordered by 書名ｶﾅ.
struct CatalogueQuery {
  BoundSql sql;
  std::vector<std::vector<LikeTerm>> where;
};
CatalogueQuery BuildCatalogueQuery(const CatalogueSearch& input, SearchKind kind);

// `s` with every half-width blank and every full-width blank (U+3000) removed.
std::string NoSp(std::string_view s);

}  // namespace kv::queries
