#include "platform/cgi/html.h"

#include "platform/text/cp932.h"

namespace kv::cgi {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void PercentEncode(std::string_view bytes, std::string* out) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (Unreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view utf8) {
  std::string cp932;
  std::string out;
  if (text::EncodeCp932(utf8, &cp932)) {
    PercentEncode(cp932, &out);
  } else {
    PercentEncode(utf8, &out);
  }
  return out;
}

}  // namespace kv::cgi
