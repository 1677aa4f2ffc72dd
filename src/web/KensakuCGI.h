// TWebModule1: the web catalogue search, one request per process.
//
// Three actions:
//   (default)  no search field given: the search page; otherwise the result list, ordered
//              by title reading, each registration number a link to its detail page
//   /list      not available: a plain page with status 404 (a fresh process has no list to
//              show)
//   /Detail    GET ?NO=<number>: the book with its loan state, or "指定された番号は無効です"
//
// The module only reads: 図書 and 貸出返却 in the data folder of the alias Tosho, and
// Kiravel.ini there (Webキラベル メッセージ, 分類表示, 番号設定). Every text a request brings is a
// bound parameter of the statement; every stored text is HTML-escaped on the page. A
// failure answers the generic error page; what failed goes to the error log only.
//
// A title word, author or keyword is sought in the reading fields (書名ｶﾅ, 著者名ｶﾅ, 叢書名ｶﾅ)
// also as half-width katakana (henkan.h), the form those readings are stored in, so a
// reader who types hiragana on the page's kana keys finds the book.
//
// Not thread-safe; a process has one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cgi/application.h"
#include "platform/cgi/page_producer.h"
#include "platform/cgi/table_producer.h"
#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "shared/core/catalogue_search.h"
#include "shared/core/queries.h"

namespace kv::web {

class TWebModule1 {
 public:
  TWebModule1();
  ~TWebModule1();
  TWebModule1(const TWebModule1&) = delete;
  TWebModule1& operator=(const TWebModule1&) = delete;

  // Registers the three actions on `app`.
  void Register(cgi::Application* app);

  void WebModule1WebActionItem1Action(const cgi::Request& request, cgi::Response* response);
  void WebModule1alListAction(const cgi::Request& request, cgi::Response* response);
  void WebModule1WebActionItem2Action(const cgi::Request& request, cgi::Response* response);

  // Kiravel.ini in the data folder of the alias Tosho.
  static Status IniFileName(std::filesystem::path* path);
  // 番号設定 詰め文字 is exactly "True" (default "False").
  static bool TumeMoji();
  // 6 when 番号設定 標準 (default "True") is exactly "True", else 桁 (default 6).
  static int Keta();

 private:
  // The search page with its tags filled from Kiravel.ini.
  std::string SearchPage();
  // Opens table `name` of the data folder read-only.
  static Status OpenTable(const char* name, std::unique_ptr<dbase::Table>* table);
  // The first open loan (返却済 not true) of book `number` in the loan table: *found, and
  // its 返却予定日 in *due.
  static Status FindOpenLoan(const Value& number, bool* found, Value* due);
  // The list's texts of the hits: from the digest the search ran on, else read from the
  // records of 図書 into *rows. *cell gives the text of a hit's column.
  static Status ListRows(const queries::CatalogueHits& hits,
                         std::vector<std::vector<std::string>>* rows, cgi::CellText* cell);
};

}  // namespace kv::web
