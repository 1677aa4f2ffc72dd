// Table producer: rows of texts as an HTML table, a cell-format callback deciding what
// each cell shows.
//
// Row 0 is the title row (one <th> per column), rows 1.. the data rows. Every text is
// HTML-escaped before the callback sees it, so a callback that leaves a cell alone shows
// its text as text; a callback that builds markup (a link) escapes what it puts in.
//
// Thread-compatible.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::cgi {

struct TableOptions {
  std::string caption;  // plain text above the table; none when empty
  int border = 1;
  std::string bgcolor;  // "#FCFBE2"; none when empty
  bool centered = true;
  // Data rows shown at most; the rest are left out. 0 shows all.
  size_t max_rows = 0;
};

// `html` comes holding the escaped `text`; the callback may replace it.
using CellFormatter =
    std::function<void(size_t row, size_t column, std::string_view text, std::string* html)>;

// The table: titles, then the data rows (each as many texts as there are titles; missing
// texts are empty, extra ones ignored). `format` may be empty.
std::string ProduceTable(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows,
                         const TableOptions& options, const CellFormatter& format);

// The same with the data rows given by `cell`: the text of data row `row` (from 0) in
// column `column`, for `row_count` rows. The view need only last until the next call.
using CellText = std::function<std::string_view(size_t row, size_t column)>;
std::string ProduceTable(const std::vector<std::string>& titles, size_t row_count,
                         const CellText& cell, const TableOptions& options,
                         const CellFormatter& format);

}  // namespace kv::cgi
