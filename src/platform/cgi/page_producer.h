// Page producer: a page template whose tags are replaced through a callback.
//
// A tag is "<#" followed by its name (letters, digits, "_"), optional parameters and ">":
//   <#ToshoMes>          <#NDC1>          <#Field name=書名 width="12 em">
// A parameter is name=value, the value bare (up to the next blank or ">") or in double
// quotes. Text that does not form a tag ("<#" without a name, no closing ">") is copied
// as it is. The replacement is not scanned again, so a stored text that looks like a tag
// stays text.
//
// The callback returns HTML: it escapes what it inserts (html.h). Tag names reach it as
// written in the template; match them with EqualsIgnoreCase (request.h), as the pages'
// tags are compared without regard to case.
//
// Thread-compatible.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::cgi {

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
  // The value of the parameter `name` (ASCII case ignored), empty when absent.
  std::string Param(std::string_view name) const;
};

using TagHandler = std::function<std::string(const Tag& tag)>;

// The template with every tag replaced by what `handler` returns for it.
std::string ProducePage(std::string_view page_template, const TagHandler& handler);

}  // namespace kv::cgi
