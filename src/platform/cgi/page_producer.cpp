/*
 * Expands a page template. ProducePage copies the text up to each "<#", has ParseTag read the
 * tag's name and parameters, and puts the handler's text in the tag's place. Text at a "<#" that
 * does not parse is copied as it is, and the scan resumes two bytes later. The handler's output is
 * appended and never scanned again.
 */
#include "platform/cgi/page_producer.h"

#include "platform/cgi/request.h"

namespace kv::cgi {
namespace {

bool NameChar(unsigned char c) {
  // Bytes from 0x80 on let a tag or parameter name be written in Japanese.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses the tag that starts at t[pos] ("<#"). On success fills *tag and sets *end just
// past its ">"; false when the text there is no tag.
bool ParseTag(std::string_view t, size_t pos, Tag* tag, size_t* end) {
  // The caller guarantees that "<#" sits at pos, so the name starts two bytes on.
  size_t i = pos + 2;
  size_t name_start = i;
  while (i < t.size() && NameChar(static_cast<unsigned char>(t[i]))) ++i;
  // A blank right after "<#", as in "<# A>", means there is no tag.
  if (i == name_start) return false;
  tag->name.assign(t.substr(name_start, i - name_start));
  // Params are cleared because a Tag may be reused.
  tag->params.clear();
  while (true) {
    while (i < t.size() && Blank(t[i])) ++i;
    // Reaching the end before ">", as with "<#Name" at the end of the text, means there is no tag.
    if (i >= t.size()) return false;
    if (t[i] == '>') {
      *end = i + 1;
      return true;
    }
    size_t pstart = i;
    while (i < t.size() && NameChar(static_cast<unsigned char>(t[i]))) ++i;
    if (i == pstart) return false;
    std::string pname(t.substr(pstart, i - pstart));
    std::string pvalue;
    // A name without "=" gets an empty value, so Param cannot tell an empty value from an absent
    // one.
    if (i < t.size() && t[i] == '=') {
      ++i;
      if (i < t.size() && t[i] == '"') {
        // A quoted value may hold blanks and ">": width="12 em" gives "12 em". An unclosed quote
        // means there is no tag.
        size_t close = t.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        pvalue.assign(t.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        size_t vstart = i;
        while (i < t.size() && !Blank(t[i]) && t[i] != '>') ++i;
        pvalue.assign(t.substr(vstart, i - vstart));
      }
    }
    tag->params.emplace_back(std::move(pname), std::move(pvalue));
  }
}

}  // namespace

std::string Tag::Param(std::string_view pname) const {
  for (const auto& [n, v] : params) {
    // When a name appears twice, the first occurrence wins.
    if (EqualsIgnoreCase(n, pname)) return v;
  }
  return {};
}

std::string ProducePage(std::string_view page_template, const TagHandler& handler) {
  std::string out;
  out.reserve(page_template.size());
  size_t pos = 0;
  while (pos < page_template.size()) {
    size_t open = page_template.find("<#", pos);
    if (open == std::string_view::npos) {
      out.append(page_template.substr(pos));
      break;
    }
    out.append(page_template.substr(pos, open - pos));
    Tag tag;
    size_t end = 0;
    if (ParseTag(page_template, open, &tag, &end)) {
      out.append(handler(tag));
      pos = end;
    } else {
      out.append("<#");
      // Moving on by only two bytes lets a nested "<#" be tried: "<#<#A>" gives "<#" followed by
      // the replacement for A.
      pos = open + 2;
    }
  }
  return out;
}

}  // namespace kv::cgi
