// Escaping for HTML pages and their links.
//
// Every text that comes from a table or a request goes through HtmlEscape before it joins
// a page, so a title holding "<script>" shows as text. Numbers and texts put into a link's
// address go through UrlEncode.
//
// Thread-safe: no state.
#pragma once

#include <string>
#include <string_view>

namespace kv::cgi {

// `utf8` with & < > " ' written as character references, fit for element content and for
// attribute values in either quote.
std::string HtmlEscape(std::string_view utf8);
// HtmlEscape(utf8) appended to *out.
void AppendHtmlEscaped(std::string_view utf8, std::string* out);

// `utf8` percent-encoded for a query value in a Shift_JIS page: the text in CP932, every
// byte but A-Z a-z 0-9 - . _ ~ written as %hh (a blank too). A character without a CP932
// code is written as its UTF-8 bytes, percent-encoded.
std::string UrlEncode(std::string_view utf8);

}  // namespace kv::cgi
