#include "platform/cgi/table_producer.h"

#include "platform/cgi/html.h"

namespace kv::cgi {
namespace {

void AppendCell(const char* element, size_t row, size_t column, std::string_view text,
                const CellFormatter& format, std::string* out) {
  std::string html = HtmlEscape(text);
  if (format) format(row, column, text, &html);
  *out += '<';
  *out += element;
  *out += '>';
  *out += html;
  *out += "</";
  *out += element;
  *out += '>';
}

}  // namespace

std::string ProduceTable(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows,
                         const TableOptions& options, const CellFormatter& format) {
  std::string out = "<table border=\"" + std::to_string(options.border) + "\"";
  if (!options.bgcolor.empty()) out += " bgcolor=\"" + HtmlEscape(options.bgcolor) + "\"";
  if (options.centered) out += " align=\"center\"";
  out += ">\n";
  if (!options.caption.empty()) out += "<caption>" + HtmlEscape(options.caption) + "</caption>\n";
  out += "<tr>";
  for (size_t c = 0; c < titles.size(); ++c) AppendCell("th", 0, c, titles[c], format, &out);
  out += "</tr>\n";
  size_t shown = rows.size();
  if (options.max_rows != 0 && shown > options.max_rows) shown = options.max_rows;
  static const std::string kEmpty;
  for (size_t r = 0; r < shown; ++r) {
    const std::vector<std::string>& row = rows[r];
    out += "<tr>";
    for (size_t c = 0; c < titles.size(); ++c) {
      AppendCell("td", r + 1, c, c < row.size() ? row[c] : kEmpty, format, &out);
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

}  // namespace kv::cgi
