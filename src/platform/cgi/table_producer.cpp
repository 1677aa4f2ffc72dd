/*
 * Builds an HTML table as one string. The title row comes first as <th> cells, then the data rows
 * as <td> cells whose texts come from a CellText callback; the vector overload wraps its rows in
 * such a callback. Every cell goes through AppendCell, which escapes the text into a buffer reused
 * across cells. The CellFormatter may then replace that buffer before it is wrapped in its
 * element.
 */
#include "platform/cgi/table_producer.h"

#include "platform/cgi/html.h"

namespace kv::cgi {
namespace {

// `html` is the caller's buffer, used again for every cell.
void AppendCell(const char* element, size_t row, size_t column, std::string_view text,
                const CellFormatter& format, std::string* html, std::string* out) {
  // Cleared for each cell so no markup from an earlier cell stays behind; the formatter finds the
  // escaped text already in html.
  html->clear();
  AppendHtmlEscaped(text, html);
  if (format) format(row, column, text, html);
  *out += '<';
  *out += element;
  *out += '>';
  *out += *html;
  *out += "</";
  *out += element;
  *out += '>';
}

}  // namespace

std::string ProduceTable(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows,
                         const TableOptions& options, const CellFormatter& format) {
  return ProduceTable(
      titles, rows.size(),
      [&](size_t r, size_t c) -> std::string_view {
        // r stays below rows.size() because row_count is rows.size(); a row shorter than the
        // titles gives empty views for its missing columns.
        return c < rows[r].size() ? std::string_view(rows[r][c]) : std::string_view();
      },
      options, format);
}

std::string ProduceTable(const std::vector<std::string>& titles, size_t row_count,
                         const CellText& cell, const TableOptions& options,
                         const CellFormatter& format) {
  std::string out = "<table border=\"" + std::to_string(options.border) + "\"";
  if (!options.bgcolor.empty()) out += " bgcolor=\"" + HtmlEscape(options.bgcolor) + "\"";
  if (options.centered) out += " align=\"center\"";
  out += ">\n";
  if (!options.caption.empty()) out += "<caption>" + HtmlEscape(options.caption) + "</caption>\n";
  std::string html;
  out += "<tr>";
  // The titles pass row 0 to the formatter, so data row r is numbered r + 1 there.
  for (size_t c = 0; c < titles.size(); ++c) AppendCell("th", 0, c, titles[c], format, &html, &out);
  out += "</tr>\n";
  size_t shown = row_count;
  // With 50 rows and max_rows 20, 20 rows are shown; max_rows 0 keeps all 50.
  if (options.max_rows != 0 && shown > options.max_rows) shown = options.max_rows;
  // A rough guess of 16 bytes per row plus 32 per cell, only to cut down reallocations.
  out.reserve(out.size() + shown * (16 + titles.size() * 32));
  for (size_t r = 0; r < shown; ++r) {
    out += "<tr>";
    // Columns follow titles.size(), so texts beyond the last title are never asked for.
    for (size_t c = 0; c < titles.size(); ++c) {
      AppendCell("td", r + 1, c, cell(r, c), format, &html, &out);
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

}  // namespace kv::cgi
