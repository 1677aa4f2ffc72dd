// Request: one CGI request as the web server hands it over, in the process environment.
//
// Our pages declare Shift_JIS, so browsers send the fields of their forms percent-encoded
// in CP932. Parsing undoes the percent-encoding ("+" is a blank) and decodes the bytes to
// UTF-8, so the program compares them with table text like any other text. A query that
// cannot be read — a "%" not followed by two hex digits, or bytes that are not CP932 — is
// refused as a whole: a half-read request could search for something the reader never
// typed.
//
// Only the query string is read; a request body is not (the search form sends GET).
//
// Thread-compatible: a Request is a plain value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::cgi {

struct Field {
  std::string name;   // UTF-8
  std::string value;  // UTF-8
};

class Request {
 public:
  std::string method;         // REQUEST_METHOD, as given ("GET")
  std::string path_info;      // PATH_INFO ("/Detail"), empty for the program's own address
  std::string query_string;   // QUERY_STRING, undecoded
  std::string script_name;    // SCRIPT_NAME ("/websearch.cgi"), for links back to us
  std::vector<Field> fields;  // the query's fields in order

  // The value of the first field whose name equals `name` without regard to ASCII letter
  // case (a form may send "TITLE1" or "title1"); nullopt when there is none.
  std::optional<std::string> Find(std::string_view name) const;
  // As Find, the empty text when there is none.
  std::string Get(std::string_view name) const;
};

// Reads an environment variable; null when unset. The default reads the process's.
using EnvReader = std::function<const char*(const char* name)>;

// Fills *out from the CGI variables. On failure returns false and *error says why (for
// the server's error log; it may quote the request, never show it to the visitor).
bool ParseRequest(const EnvReader& env, Request* out, std::string* error);

// Splits a query string at "&" and decodes names and values as above. Pieces without "="
// are names with an empty value; empty pieces are skipped.
bool ParseQuery(std::string_view query, std::vector<Field>* fields, std::string* error);

// Undoes percent-encoding: "+" gives a blank, "%hh" the byte hh. False at a "%" without
// two hex digits after it. The result is bytes, as sent.
bool UrlDecode(std::string_view in, std::string* out);

// ASCII letters compared without case; other bytes exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kv::cgi
