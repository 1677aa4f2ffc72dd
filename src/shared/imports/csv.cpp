#include "shared/imports/csv.h"

#include <algorithm>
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

namespace {

// Plans the lines of one file, one at a time (PlanCsv's contract). Everything a line needs
// besides the plan (its items, its converted values) lives in members reused from line to
// line, so that a long file allocates next to nothing per line.
class CsvPlanner {
 public:
  CsvPlanner(dbase::Table* table, std::string file, const CsvOptions& options,
             ImportPlan* plan)
      : table_(table),
        fields_(table->fields()),
        file_(std::move(file)),
        options_(options),
        plan_(plan),
        unique_(table, UniqueCheck::UniqueFields(*table, UniqueNames(options))) {}

  // InvalidArgument when pupil mode or new readers lack what they need.
  Status Start() {
    // What the engine does not refuse itself is checked again when the plan is written.
    plan_->unique_fields.clear();
    for (int f : UniqueCheck::UniqueFields(*table_, UniqueNames(options_))) {
      if (!fields_[f].unique) plan_->unique_fields.push_back(f);
    }
    if (options_.new_readers) {
      reader_field_ = table_->FieldIndex("利用者番号");
      if (reader_field_ < 0) {
        return Status::InvalidArgument("このテーブルには利用者番号の項目がありません");
      }
      if (static_cast<size_t>(reader_field_) >= options_.pairing.size() ||
          options_.pairing[reader_field_] < 0) {
        return Status::InvalidArgument("利用者番号に対応するCSVデータの項目を選んでいません");
      }
    }
    if (options_.pupils) {
      if (options_.old_hr_column < 0) {
        return Status::InvalidArgument("旧HRNO.に対応するCSVデータの項目を選んでいません");
      }
      old_hr_field_ = table_->FieldIndex("旧HRNO");
      if (old_hr_field_ < 0) {
        return Status::InvalidArgument("このテーブルには旧HRNOの項目がありません");
      }
    }
    return Status::OK();
  }

  // Room for about `rows` rows of `bytes` bytes of values (a hint only).
  void Reserve(size_t rows, size_t bytes) {
    plan_->Reserve(rows, bytes);
    unique_.Reserve(rows);
  }

  // Plans one line: a row, a problem, or nothing (a blank line). Fails only when the table
  // cannot be searched.
  Status Take(const Line& line);

 private:
  // One value of the line at hand: a text field's text (a view into items_, cut to the
  // field), or any other field's converted value.
  struct Cell {
    int field = 0;
    bool is_text = false;
    std::string_view text;
    kv::Value value;
  };

  static std::vector<std::string> UniqueNames(const CsvOptions& options) {
    std::vector<std::string> names = options.unique_names;
    if (options.new_readers) names.push_back("利用者番号");
    return names;
  }

  void Problem(int line, std::string message) {
    plan_->summary.problems.push_back({file_, line, std::move(message)});
    ++plan_->summary.skipped;
  }
  void Notice(int line, std::string message) {
    plan_->summary.problems.push_back({file_, line, std::move(message), true});
  }
  // Why the new reader's number cannot be taken; empty when it can.
  std::string ReaderNumberProblem(size_t used) const;

  dbase::Table* table_;
  const std::vector<dbase::FieldDef>& fields_;
  const std::string file_;
  const CsvOptions& options_;
  ImportPlan* plan_;
  UniqueCheck unique_;
  int old_hr_field_ = -1;
  int reader_field_ = -1;
  std::set<uint32_t> changed_;      // readers an earlier line of the file already changes
  std::vector<std::string> items_;  // the items of the line at hand (the first `count`)
  std::vector<Cell> cells_;
  std::vector<std::pair<int, kv::Value>> watched_;  // the cells UniqueCheck keeps unique
  std::string date_text_;
};

Status CsvPlanner::Take(const Line& line) {
  if (options_.skip_first_line && line.number == 1) return Status::OK();
  if (!line.readable) {
    Problem(line.number, "文字コードが読めない行です");
    return Status::OK();
  }
  if (TrimControls(line.text).empty()) return Status::OK();  // a blank line makes no record
  const size_t count = SeparateInto(line.text, &items_);

  size_t used = 0;  // cells_ in use; the rest are left over from longer lines
  int cuts = 0;
  for (size_t f = 0; f < fields_.size() && f < options_.pairing.size(); ++f) {
    const int c = options_.pairing[f];
    if (c < 0 || static_cast<size_t>(c) >= count) continue;
    if (options_.pupils && f == 0) continue;
    if (used == cells_.size()) cells_.emplace_back();
    Cell& cell = cells_[used++];
    cell.field = static_cast<int>(f);
    const dbase::FieldDef& def = fields_[f];
    bool cut = false;
    if (def.type == 'C') {
      // A text goes into the plan straight from the item (as ConvertText would make it).
      cell.is_text = true;
      cell.text = FitToWidth(items_[c], def.length, &cut);
    } else {
      cell.is_text = false;
      // A date may come as 2005.04.01; only a date field reads the dots as slashes.
      if (def.type == 'D') {
        date_text_ = items_[c];
        std::replace(date_text_.begin(), date_text_.end(), '.', '/');
      }
      Status bad = ConvertText(def, def.type == 'D' ? date_text_ : items_[c], &cell.value, &cut);
      if (!bad.ok()) {
        Problem(line.number, bad.message());
        return Status::OK();
      }
    }
    if (cut) ++cuts;
  }

  uint32_t recno = 0;
  if (options_.pupils) {
    const size_t col = static_cast<size_t>(options_.old_hr_column);
    const std::string old_hr = col < count ? std::string(TrimControls(items_[col])) : "";
    if (old_hr.empty()) {
      Problem(line.number, "旧HRNOの値がありません");
      return Status::OK();
    }
    std::vector<uint32_t> hits;
    KV_RETURN_IF_ERROR(table_->Seek(old_hr_field_, kv::Value::Text(old_hr), &hits));
    if (hits.empty()) {
      Notice(line.number, "旧HRNO「" + old_hr + "」の利用者が見つからないので読み飛ばしました");
      return Status::OK();
    }
    if (hits.size() > 1) {
      Problem(line.number, "旧HRNO「" + old_hr + "」の利用者が" + std::to_string(hits.size()) +
                               "人います");
      return Status::OK();
    }
    if (!changed_.insert(hits[0]).second) {
      Problem(line.number, "旧HRNO「" + old_hr + "」の利用者は前の行でも変更されています");
      return Status::OK();
    }
    recno = hits[0];
  }

  if (options_.new_readers) {
    if (std::string why = ReaderNumberProblem(used); !why.empty()) {
      Problem(line.number, why);
      return Status::OK();
    }
  }

  watched_.clear();
  for (size_t i = 0; i < used; ++i) {
    const Cell& cell = cells_[i];
    if (!unique_.Watches(cell.field)) continue;
    watched_.emplace_back(cell.field,
                          cell.is_text ? kv::Value::Text(std::string(cell.text)) : cell.value);
  }
  Status bad = unique_.Admit(watched_, recno);
  if (!bad.ok()) {
    if (recno != 0) changed_.erase(recno);
    Problem(line.number, bad.message());
    return Status::OK();
  }
  // Only the values set are kept; an append fills in the empty fields when written.
  plan_->BeginRow();
  for (size_t i = 0; i < used; ++i) {
    const Cell& cell = cells_[i];
    if (cell.is_text) {
      plan_->AddText(cell.field, cell.text);
    } else {
      plan_->AddValue(cell.field, cell.value);
    }
  }
  plan_->EndRow(file_, line.number, recno);
  plan_->summary.cut += cuts;
  return Status::OK();
}

std::string CsvPlanner::ReaderNumberProblem(size_t used) const {
  for (size_t i = 0; i < used; ++i) {
    const Cell& cell = cells_[i];
    if (cell.field != reader_field_) continue;
    int64_t number = 0;
    if (cell.is_text) {
      const std::string_view t = TrimControls(cell.text);
      if (t.empty()) break;
      if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          t.size() > 18) {
        return "利用者番号「" + std::string(t) + "」が数字ではありません";
      }
      number = std::stoll(std::string(t));
    } else if (cell.value.kind() == kv::Value::Kind::kInteger) {
      number = cell.value.integer();
    } else if (cell.value.kind() == kv::Value::Kind::kReal) {
      number = static_cast<int64_t>(cell.value.real());
    } else {
      break;  // empty
    }
    if (number < options_.first_reader_number) {
      return "利用者番号 " + std::to_string(number) + " は図書の登録番号の範囲です（利用者番号は" +
             std::to_string(options_.first_reader_number) + "以上）";
    }
    return {};
  }
  return "利用者番号がありません";
}

}  // namespace

Status PlanCsv(dbase::Table* table, const Lines& lines, const std::string& file,
               const CsvOptions& options, ImportPlan* plan) {
  CsvPlanner planner(table, file, options, plan);
  KV_RETURN_IF_ERROR(planner.Start());
  size_t bytes = 0;
  for (const Line& line : lines) bytes += line.text.size();
  planner.Reserve(lines.size(), bytes * 2);
  for (const Line& line : lines) KV_RETURN_IF_ERROR(planner.Take(line));
  return Status::OK();
}

Status PlanCsvFile(dbase::Table* table, const std::filesystem::path& path,
                   const CsvOptions& options, ImportPlan* plan) {
  CsvPlanner planner(table, path.filename().string(), options, plan);
  KV_RETURN_IF_ERROR(planner.Start());
  // Room for the plan by the size of the file: a guess on the generous side (a record
  // takes a line of a few dozen bytes at least), capped. Room never used is never touched,
  // so it costs no memory, while growing by steps would copy what is there each time.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec) {
    constexpr uintmax_t kCap = 64u << 20;
    planner.Reserve(static_cast<size_t>(std::min<uintmax_t>(size / 16, kCap / sizeof(PlannedRow))),
                    static_cast<size_t>(std::min<uintmax_t>(size * 2, kCap)));
  }
  Status failed;
  Status read = ForEachCp932Line(path, [&](const Line& line) {
    failed = planner.Take(line);
    return failed.ok();
  });
  if (!read.ok()) {
    *plan = ImportPlan();
    return read;
  }
  return failed;
}

}  // namespace kv::imports
