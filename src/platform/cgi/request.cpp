/*
 * Turns the CGI environment into a Request. ParseRequest reads four variables through the
 * EnvReader, or through getenv when none is given. ParseQuery then splits the query string at "&"
 * and at the first "=". DecodePart takes each name and value through UrlDecode and then the CP932
 * decoder into UTF-8, and the first piece it cannot read stops parsing and fills *error. Find and
 * Get look fields up by name through EqualsIgnoreCase.
 */
#include "platform/cgi/request.h"

#include <cstdlib>

#include "platform/text/cp932.h"

namespace kv::cgi {
namespace {

// Gives the value 0–15 of one hex digit in either case and -1 for any other byte, so the caller
// can reject both digits with one sign test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers ASCII letters only; every other byte, CP932 lead bytes included, passes unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-decoding, then CP932 to UTF-8.
bool DecodePart(std::string_view part, std::string* out, std::string* error) {
  std::string bytes;
  if (!UrlDecode(part, &bytes)) {
    *error = "bad percent-encoding in \"" + std::string(part) + "\"";
    return false;
  }
  out->clear();
  text::ConvResult r = text::DecodeCp932(bytes, out);
  if (!r) {
    *error =
        "not CP932 at byte " + std::to_string(r.error_pos) + " of \"" + std::string(part) + "\"";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Request::Find(std::string_view name) const {
  // Scans in query order and returns the first match, so for "a=1&A=2" Find("a") gives "1" and the
  // later field is never seen.
  for (const Field& f : fields) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string Request::Get(std::string_view name) const {
  std::optional<std::string> v = Find(name);
  return v ? *v : std::string();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool UrlDecode(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // A "%" needs two more bytes: for "%4" (size 2) at i=0, i+2 is 2, not below the size, so the
      // input is refused rather than read past its end.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // For "%E3", hi is 14 and lo is 3, giving the byte 0xE3; i then skips both digits.
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

bool ParseQuery(std::string_view query, std::vector<Field>* fields, std::string* error) {
  fields->clear();
  size_t start = 0;
  // "<=" lets the piece after the last "&" be read; "a=1&" yields "a=1", then an empty piece at
  // start 4, which is skipped, and start 5 ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    Field f;
    // With no "=", eq is npos and substr takes the whole piece as the name, leaving the value
    // empty.
    if (!DecodePart(piece.substr(0, eq), &f.name, error)) return false;
    if (eq != std::string_view::npos && !DecodePart(piece.substr(eq + 1), &f.value, error)) {
      return false;
    }
    fields->push_back(std::move(f));
  }
  return true;
}

bool ParseRequest(const EnvReader& env, Request* out, std::string* error) {
  auto get = [&](const char* name) {
    // An unset variable reads as the empty text.
    const char* v = env ? env(name) : std::getenv(name);
    return std::string(v ? v : "");
  };
  *out = Request();
  out->method = get("REQUEST_METHOD");
  out->path_info = get("PATH_INFO");
  out->query_string = get("QUERY_STRING");
  out->script_name = get("SCRIPT_NAME");
  if (out->method.empty()) {
    *error = "REQUEST_METHOD is not set: not started by a web server";
    return false;
  }
  return ParseQuery(out->query_string, &out->fields, error);
}

}  // namespace kv::cgi
