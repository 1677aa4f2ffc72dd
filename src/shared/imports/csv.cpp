#include "shared/imports/csv.h"

#include <set>

namespace kv::imports {

std::vector<std::string> CsvSeparate(std::string_view line) {
  std::vector<std::string> items;
  size_t i = 0;
  while (true) {
    std::string item;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        item += line[i++];
      }
      if (!closed) {
        items.push_back(std::move(item));
        return items;
      }
    }
    size_t comma = line.find(',', i);
    if (comma == std::string_view::npos) {
      item.append(line.substr(i));
      items.push_back(std::move(item));
      return items;
    }
    item.append(line.substr(i, comma - i));
    items.push_back(std::move(item));
    i = comma + 1;
  }
}

Status PlanCsv(dbase::Table* table, const std::vector<Line>& lines, const std::string& file,
               const CsvOptions& options, ImportPlan* plan) {
  const auto& fields = table->fields();
  int old_hr_field = -1;
  if (options.pupils) {
    if (options.old_hr_column < 0) {
      return Status::InvalidArgument("旧HRNO.に対応するCSVデータの項目を選んでいません");
    }
    old_hr_field = table->FieldIndex("旧HRNO");
    if (old_hr_field < 0) {
      return Status::InvalidArgument("このテーブルには旧HRNOの項目がありません");
    }
  }
  UniqueCheck unique(table, UniqueCheck::UniqueFields(*table, options.unique_names));
  std::set<uint32_t> changed;  // readers an earlier line of the file already changes

  for (const Line& line : lines) {
    if (options.skip_first_line && line.number == 1) continue;
    auto problem = [&](std::string message) {
      plan->summary.problems.push_back({file, line.number, std::move(message)});
      ++plan->summary.skipped;
    };
    if (!line.readable) {
      problem("文字コードが読めない行です");
      continue;
    }
    if (TrimControls(line.text).empty()) continue;  // a blank line makes no record
    const std::vector<std::string> items = CsvSeparate(line.text);

    std::vector<std::pair<int, kv::Value>> set;
    Status bad;
    int cuts = 0;
    for (size_t f = 0; f < fields.size() && f < options.pairing.size() && bad.ok(); ++f) {
      const int c = options.pairing[f];
      if (c < 0 || static_cast<size_t>(c) >= items.size()) continue;
      if (options.pupils && f == 0) continue;
      // A date may come as 2005.04.01; only a date field reads the dots as slashes.
      const std::string text =
          fields[f].type == 'D' ? ReplaceAll(items[c], ".", "/") : items[c];
      kv::Value v;
      bool cut = false;
      bad = ConvertText(fields[f], text, &v, &cut);
      if (cut) ++cuts;
      if (bad.ok()) set.emplace_back(static_cast<int>(f), std::move(v));
    }
    if (!bad.ok()) {
      problem(bad.message());
      continue;
    }

    PlannedRow row;
    row.file = file;
    row.line = line.number;
    if (options.pupils) {
      const size_t col = static_cast<size_t>(options.old_hr_column);
      const std::string old_hr = col < items.size() ? std::string(TrimControls(items[col])) : "";
      if (old_hr.empty()) {
        problem("旧HRNOの値がありません");
        continue;
      }
      std::vector<uint32_t> hits;
      KV_RETURN_IF_ERROR(table->Seek(old_hr_field, kv::Value::Text(old_hr), &hits));
      if (hits.empty()) {
        problem("旧HRNO「" + old_hr + "」の利用者が見つかりません");
        continue;
      }
      if (hits.size() > 1) {
        problem("旧HRNO「" + old_hr + "」の利用者が" + std::to_string(hits.size()) +
                "人います");
        continue;
      }
      if (!changed.insert(hits[0]).second) {
        problem("旧HRNO「" + old_hr + "」の利用者は前の行でも変更されています");
        continue;
      }
      row.recno = hits[0];
      row.changes = set;
    } else {
      // Only the values set are kept; the write fills in the empty fields.
      row.changes = set;
    }
    bad = unique.Check(set, row.recno);
    if (!bad.ok()) {
      if (row.recno != 0) changed.erase(row.recno);
      problem(bad.message());
      continue;
    }
    unique.Take(set);
    plan->summary.cut += cuts;
    plan->rows.push_back(std::move(row));
  }
  return Status::OK();
}

}  // namespace kv::imports
