#include "platform/cgi/html.h"

#include <array>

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
  AppendHtmlEscaped(utf8, &out);
  return out;
}

void AppendHtmlEscaped(std::string_view utf8, std::string* out) {
  // A table of the five bytes that need a reference: a result list is a megabyte of text,
  // nearly all of which goes through as it is.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = true;
    t[0xEF] = true;  // may start a stored byte that CP932 cannot decode
    return t;
  }();
  size_t plain = 0;  // start of the run of bytes that go as they are
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (!kSpecial[c]) continue;
    if (c == 0xEF) {
      // Shown as the geta mark, as every other screen shows it, rather than sent as the
      // byte itself, which the browser would take with the character that follows.
      // A run of such bytes is shown whole, so that a pair of them is one mark.
      size_t end = i;
      while (end < utf8.size() && text::HasKeptBytes(utf8.substr(end, 3))) end += 3;
      if (end == i) continue;
      out->append(utf8.data() + plain, i - plain);
      out->append(text::ShownText(utf8.substr(i, end - i)));
      i = end - 1;
      plain = end;
      continue;
    }
    out->append(utf8.data() + plain, i - plain);
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&quot;");
        break;
      default:
        out->append("&#39;");
    }
    plain = i + 1;
  }
  out->append(utf8.data() + plain, utf8.size() - plain);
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
