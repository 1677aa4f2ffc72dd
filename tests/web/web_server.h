// The end-to-end harness of the web search: a small data folder, a configuration folder
// whose alias Tosho points at it, and lighttpd on 127.0.0.1 running WebSearch as
// websearch.cgi, all in one temporary folder. Requests go through curl.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::webtest {

// Empty when `program` is on the PATH (or under /usr/sbin), else a reason to skip.
std::string MissingTool(const std::string& program);

// One book: the fields the tests care about; the others stay blank.
struct Book {
  int number;
  std::string title, title_kana;
  std::string author, author_kana;
  std::string bunrui_kigou;  // 分類記号
  std::string series;
  std::string publisher, year;
};
struct Loan {
  int number;
  Date due;
  bool returned;
};

// Writes 図書.dbf and 貸出返却.dbf into `folder`.
Status WriteTables(const std::filesystem::path& folder, const std::vector<Book>& books,
                   const std::vector<Loan>& loans);

// An alias store in `config_dir` with Tosho on `data`.
Status WriteAlias(const std::filesystem::path& config_dir, const std::filesystem::path& data);

struct HttpAnswer {
  int status = 0;    // 0 when curl failed
  std::string type;  // Content-Type
  std::string body;  // as sent (CP932)
  std::string Utf8() const;
};

class WebServer {
 public:
  // Sites: URL prefix ("/" or "/broken/") -> the KIRAVEL_CONFIG_DIR its CGI sees.
  // Each prefix gets a websearch.cgi linked to the built WebSearch.
  explicit WebServer(std::filesystem::path root) : root_(std::move(root)) {}
  ~WebServer();

  void AddSite(const std::string& prefix, const std::filesystem::path& config_dir);
  // Writes the configuration and starts lighttpd; false (with *error) when it does not
  // answer within a few seconds.
  bool Start(std::string* error);

  int port() const { return port_; }
  std::string Url(const std::string& path_and_query) const;
  // GET through curl. `path_and_query` is sent as given (already percent-encoded).
  HttpAnswer Get(const std::string& path_and_query) const;
  std::string ErrorLog() const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::filesystem::path> sites_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The query encoding of a Shift_JIS form: `utf8` in CP932, percent-encoded.
std::string FormEncode(const std::string& utf8);

}  // namespace kv::webtest
