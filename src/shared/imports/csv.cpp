#include "shared/imports/csv.h"

#include <set>

namespace kv::imports {

namespace {

// The items of `line` into the first entries of *items, whose strings are reused from line
// to line so that a long file does not allocate every item of every line anew; returns how
// many there are (entries past them are left over from longer lines).
size_t SeparateInto(std::string_view line, std::vector<std::string>* items) {
  size_t used = 0;
  auto next = [&]() -> std::string& {
    if (used == items->size()) items->emplace_back();
    std::string& item = (*items)[used++];
    item.clear();
    return item;
  };
  size_t i = 0;
  while (true) {
    std::string& item = next();
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const size_t quote = line.find('"', i);
        if (quote == std::string_view::npos) {
          item.append(line.substr(i));
          i = line.size();
          break;
        }
        item.append(line.substr(i, quote - i));
        if (quote + 1 < line.size() && line[quote + 1] == '"') {
          item += '"';
          i = quote + 2;
          continue;
        }
        i = quote + 1;
        closed = true;
        break;
      }
      if (!closed) break;
    }
    const size_t comma = line.find(',', i);
    if (comma == std::string_view::npos) {
      item.append(line.substr(i));
      break;
    }
    item.append(line.substr(i, comma - i));
    i = comma + 1;
  }
  return used;
}

}  // namespace

std::vector<std::string> CsvSeparate(std::string_view line) {
  std::vector<std::string> items;
  items.resize(SeparateInto(line, &items));
  return items;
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
  std::vector<std::string> items;  // the items of the line at hand (the first `count`)
  std::string date_text;
  plan->rows.reserve(plan->rows.size() + lines.size());
  size_t paired = 0;
  for (size_t f = 0; f < fields.size() && f < options.pairing.size(); ++f) {
    if (options.pairing[f] >= 0) ++paired;
  }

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
    const size_t count = SeparateInto(line.text, &items);

    std::vector<std::pair<int, kv::Value>> set;
    set.reserve(paired);
    Status bad;
    int cuts = 0;
    for (size_t f = 0; f < fields.size() && f < options.pairing.size() && bad.ok(); ++f) {
      const int c = options.pairing[f];
      if (c < 0 || static_cast<size_t>(c) >= count) continue;
      if (options.pupils && f == 0) continue;
      // A date may come as 2005.04.01; only a date field reads the dots as slashes.
      if (fields[f].type == 'D') date_text = ReplaceAll(items[c], ".", "/");
      const std::string& text = fields[f].type == 'D' ? date_text : items[c];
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
      const std::string old_hr = col < count ? std::string(TrimControls(items[col])) : "";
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
    }
    bad = unique.Admit(set, row.recno);
    if (!bad.ok()) {
      if (row.recno != 0) changed.erase(row.recno);
      problem(bad.message());
      continue;
    }
    // Only the values set are kept; an append fills in the empty fields when written.
    row.changes = std::move(set);
    plan->summary.cut += cuts;
    plan->rows.push_back(std::move(row));
  }
  return Status::OK();
}

}  // namespace kv::imports
