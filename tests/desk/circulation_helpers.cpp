/*
 * Builds a small library in a test folder and reads back what the circulation windows wrote. A
 * test constructs Library, which makes the tables through DeskWorld, points the alias at them and
 * writes base settings. The test then appends rows, calls Open, and passes Links to the windows.
 * The links are closures over Library's public fields, so a test can change today, password_ok or
 * inputs at any time and later read password_asked and asked. Snapshot, Records and LoansOf read
 * the files directly, not through the data module.
 */
#include "circulation_helpers.h"

#include <fstream>
#include <sstream>

#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "shared/core/data_module.h"

namespace kv::circtest {

// world_ is declared before folder_ and dm_, so its environment is in place before the folder is
// made.
Library::Library(const std::vector<Setting>& settings) {
  folder_ = world_.MakeDataFolder("data");
  world_.SetAlias(folder_);
  Set("貸出期間", "通常", "14");
  Set("所属名", "21", "2年1組");
  Set("所属名", "22", "2年2組");
  // Caller settings are written after the defaults, so one with the same section and key replaces
  // a default.
  for (const auto& [section, key, value] : settings) Set(section, key, value);
}

// Closes the data module first, while world_'s folder and environment still stand.
Library::~Library() { dm_.reset(); }

void Library::Set(const std::string& section, const std::string& key, const std::string& value) {
  const kv::Status st = kv::config::IniFile(Ini()).WriteString(section, key, value);
  // Any failed write aborts the whole test run.
  if (!st.ok()) qFatal("ini %s", st.ToString().c_str());
}

void Library::Open() {
  // Calling Open again builds a new module; the old one is destroyed by this assignment.
  dm_ = std::make_unique<kv::core::TDataModule1>();
  const kv::Status st = dm_->Create(folder_);
  if (!st.ok()) qFatal("data module: %s", st.ToString().c_str());
}

kv::desk::DeskLinks Library::Links() {
  kv::desk::DeskLinks links;
  // Null unless Open was called first.
  links.data_module = dm_.get();
  links.ini_file = Ini();
  // Each of these lambdas holds `this`, so the Library must outlive the links. Because today is
  // read at each call, a later change still takes effect.
  links.today = [this] { return today; };
  links.pword_check = [this] {
    ++password_asked;
    return password_ok;
  };
  links.input_dlg = [this](const QString& caption, const QString& prompt, const QString& def,
                           int help) {
    // Every call is recorded, including those answered with the default.
    asked.push_back({caption, prompt, help});
    if (inputs.empty()) return def;
    QString answer = inputs.front();
    inputs.pop_front();
    // An empty queue or an empty entry both return the dialog's default text.
    return answer.isEmpty() ? def : answer;
  };
  return links;
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    // Only ".dbf" and ".MDX" files are taken, with the extension compared case for case.
    if (ext != ".dbf" && ext != ".MDX") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[entry.path().filename().string()] = s.str();
  }
  return out;
}

std::vector<Row> Records(const fs::path& table) {
  std::unique_ptr<kv::dbase::Table> t;
  // Opened read-only, so reading leaves the files as they are.
  const kv::Status st = kv::dbase::Table::Open(table, {kv::dbase::OpenMode::kReadOnly}, &t);
  if (!st.ok()) qFatal("read %s: %s", table.c_str(), st.ToString().c_str());
  std::vector<Row> out;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    kv::dbase::Record rec;
    // Records are numbered from 1. Deleted or unreadable ones are skipped without a message.
    if (!t->Read(r, &rec).ok() || rec.deleted()) continue;
    Row row;
    for (size_t f = 0; f < t->fields().size(); ++f) {
      row[t->fields()[f].name] = rec.Get(static_cast<int>(f));
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Row> LoansOf(const fs::path& folder, int64_t book) {
  std::vector<Row> out;
  for (Row& r : Records(folder / "貸出返却.dbf")) {
    if (r["登録番号"] == I(book)) out.push_back(std::move(r));
  }
  return out;
}

bool IsOpen(const Row& loan) {
  const kv::Value& v = loan.at("返却済");
  // A loan is open unless the field holds logical true, so an empty value counts as open. at()
  // throws when the row has no such field.
  return !(v.kind() == kv::Value::Kind::kLogical && v.logical());
}

kv::Value I(int64_t i) { return kv::Value::Integer(i); }
kv::Value T(const std::string& s) { return kv::Value::Text(s); }
kv::Value Dt(int y, int m, int d) { return kv::Value::FromDate(kv::Date{y, m, d}); }

Row Loan(int64_t reader, int64_t book, kv::Date lent, kv::Date due, bool returned) {
  Row r{{"利用者番号", I(reader)},
        {"登録番号", I(book)},
        {"貸出日", kv::Value::FromDate(lent)},
        {"返却予定日", kv::Value::FromDate(due)},
        {"返却済", kv::Value::Logical(returned)}};
  // A returned loan gets the due date as its return date.
  if (returned) r["返却日"] = kv::Value::FromDate(due);
  return r;
}

}  // namespace kv::circtest
