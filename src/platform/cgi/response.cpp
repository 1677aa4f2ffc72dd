/*
 * Turns a Response into the bytes a CGI program writes. WriteResponse encodes the UTF-8 content to
 * CP932 through EncodeHtmlCp932, then writes the status from StatusText, the headers with a
 * Content-Length of the encoded bytes, and the body. EncodeHtmlCp932 tries the whole text at once.
 * Only when that fails does it walk the text character by character with NextChar, writing a
 * numeric reference for each character CP932 lacks. ErrorResponse builds its fixed pages through
 * SimplePage.
 */
#include "platform/cgi/response.h"

#include <cstdio>

#include "platform/cgi/html.h"
#include "platform/text/cp932.h"

namespace kv::cgi {
namespace {

// Length of the UTF-8 sequence starting with `b` and its code point, or 0 when malformed.
size_t NextChar(std::string_view s, size_t i, char32_t* cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t v;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    v = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    // For "é" as C3 A9, v starts at 3, then (3 << 6) | 0x29 gives 0xE9.
    v = (v << 6) | (t & 0x3F);
  }
  *cp = v;
  return n;
}

void AppendReference(char32_t cp, std::string* out) {
  // The largest value NextChar can return, 0x13FFFF from an F4 lead, takes six hex digits, so
  // "&#x", the digits, ";" and the terminator fit in 16 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(cp));
  *out += buf;
}

}  // namespace

std::string StatusText(int status) {
  switch (status) {
    case 200:
      return "200 OK";
    case 400:
      return "400 Bad Request";
    case 404:
      return "404 Not Found";
    case 405:
      return "405 Method Not Allowed";
    case 500:
      return "500 Internal Server Error";
    case 503:
      return "503 Service Unavailable";
    default:
      // For example, 418 gives "418 Error".
      return std::to_string(status) + " Error";
  }
}

std::string SimplePage(std::string_view title, std::string_view body) {
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n"
      "<meta HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n<title>";
  // The title is escaped, but the body is inserted as given, so callers pass markup.
  page += HtmlEscape(title);
  page += "</title>\n</head>\n<body>\n";
  page += body;
  page += "\n</body>\n</html>\n";
  return page;
}

Response ErrorResponse(int status, std::string log) {
  Response r;
  r.status = status;
  r.log = std::move(log);
  const char* message;
  switch (status) {
    case 400:
      message = "要求を読み取れませんでした。検索画面からもう一度お試しください。";
      break;
    case 404:
      message = "このページはありません。";
      break;
    case 405:
      message = "この方法ではこのページを開けません。";
      break;
    case 503:
      message = "ただいま蔵書目録を修復中のため、検索できません。しばらくしてからもう一度お試しください。";
      break;
    // Every status not listed, 500 among them, gets this general message; the log text never
    // reaches the page.
    default:
      message = "処理できませんでした。しばらくしてからもう一度お試しください。";
  }
  r.content = SimplePage("エラー", std::string("<H1>エラー</H1>\n<p>") + message + "</p>");
  return r;
}

std::string EncodeHtmlCp932(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Fast path: the whole text converts (the usual case).
  if (text::EncodeCp932(utf8, &out)) return out;
  // The slow path starts from an empty buffer, whatever the failed whole-text call left in out.
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    size_t n = NextChar(utf8, i, &cp);
    // A malformed byte gives one U+FFFD reference and the walk moves on by one byte, so the next
    // valid character is found again.
    if (n == 0) {
      AppendReference(0xFFFD, &out);
      ++i;
      continue;
    }
    std::string enc;
    // Each character is encoded alone, so one without a CP932 code costs only its own reference;
    // U+1F600, for example, becomes "&#x1F600;".
    if (text::EncodeCp932(utf8.substr(i, n), &enc)) {
      out += enc;
    } else {
      AppendReference(cp, &out);
    }
    i += n;
  }
  return out;
}

void WriteResponse(const Response& response, std::ostream& out) {
  // Encoded before the headers because Content-Length must count CP932 bytes, not UTF-8 ones: a
  // kanji takes two bytes in CP932 against three in UTF-8.
  const std::string body = EncodeHtmlCp932(response.content);
  out << "Status: " << StatusText(response.status) << "\r\n";
  out << "Content-Type: " << response.content_type << "\r\n";
  out << "Content-Length: " << body.size() << "\r\n";
  for (const auto& [name, value] : response.headers) out << name << ": " << value << "\r\n";
  // The blank line ends the headers; the server sends what follows as the body.
  out << "\r\n";
  out << body;
  out.flush();
}

}  // namespace kv::cgi
