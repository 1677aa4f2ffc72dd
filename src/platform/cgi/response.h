// Response: what one CGI request answers, and its writing to the web server.
//
// Content is built as UTF-8 HTML and written in CP932, the page's declared charset. A
// character without a CP932 code is written as a numeric character reference (&#x...;),
// so it still shows and never breaks the page.
//
// An error answer shows a generic page: it says that something went wrong, never what —
// no path, statement or engine text reaches the visitor. The details go in `log`, which
// the application writes to standard error, the web server's error log.
//
// Thread-compatible.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::cgi {

inline constexpr char kHtmlShiftJis[] = "text/html; charset=Shift_JIS";

struct Response {
  int status = 200;
  std::string content_type = kHtmlShiftJis;
  std::vector<std::pair<std::string, std::string>> headers;  // more header lines
  std::string content;                                       // UTF-8
  std::string log;  // for the error log only; empty when all went well
};

// A small page of its own with the <meta> charset line, for answers that are no template:
// `body` is HTML put inside <body>.
std::string SimplePage(std::string_view title, std::string_view body);

// The generic page for an error status (400, 404, 405, 500, ...), with `log` kept for the
// error log. 503: the catalogue cannot be read whole now (a change left half-way that is
// being put back, files being replaced); the visitor is asked to come back later.
Response ErrorResponse(int status, std::string log);

// "200 OK", "404 Not Found", ... (the reason phrase of the statuses we use; "Error"
// for others).
std::string StatusText(int status);

// UTF-8 HTML in CP932, characters without a code as "&#x...;". Malformed UTF-8 bytes
// become U+FFFD's reference.
std::string EncodeHtmlCp932(std::string_view utf8);

// The CGI answer: Status, Content-Type, Content-Length, the extra headers, a blank line,
// the content in CP932.
void WriteResponse(const Response& response, std::ostream& out);

}  // namespace kv::cgi
