/*
 * Builds and reads back the dBase-style table files that the entry form tests work on. MakeBook
 * collects named field values into a Book. MakeZoshoFile creates a table in the layout of
 * kv::tables::ZoshoFields and appends each Book, placing every value by the slot that FieldIndex
 * gives for its name. MakeDataFolder calls MakeZoshoFile for 図書.dbf and creates three empty tables
 * beside it. ReadColumn opens a file read-only and walks its records, skipping deleted ones, and
 * ReadTexts maps that column to strings. Check turns every failing Status into a
 * std::runtime_error, so a test stops at the first step that fails.
 */
#include "entry_helpers.h"

#include <stdexcept>
#include <system_error>

#include "platform/config/config_dir.h"
#include "platform/dbase/table.h"
#include "shared/core/tables.h"

namespace kv::test {
namespace {

// Helpers that return data have no error path of their own, so a failed Status becomes an
// exception carrying `what` and the status text.
void Check(const kv::Status& st, const std::string& what) {
  if (!st.ok()) throw std::runtime_error(what + ": " + st.ToString());
}

// Starts from the production field list. Without an index, the indexed and unique flags are
// cleared on every field, so Create gets a layout with neither flag set anywhere.
std::vector<kv::dbase::FieldDef> Layout(bool with_index) {
  std::vector<kv::dbase::FieldDef> fields = kv::tables::ZoshoFields();
  if (!with_index) {
    for (auto& f : fields) f.indexed = f.unique = false;
  }
  return fields;
}

}  // namespace

Book MakeBook(int64_t number, const std::string& title, const std::string& author,
              const std::string& publisher, const std::string& bunrui_kigou,
              const std::string& tosho_kigou) {
  Book b;
  // A negative number leaves 登録番号 out of the record, which is written blank. 0 is still stored.
  if (number >= 0) b.emplace_back("登録番号", kv::Value::Integer(number));
  if (!title.empty()) b.emplace_back("書名", kv::Value::Text(title));
  if (!author.empty()) b.emplace_back("著者名", kv::Value::Text(author));
  if (!publisher.empty()) b.emplace_back("出版者", kv::Value::Text(publisher));
  if (!bunrui_kigou.empty()) b.emplace_back("分類記号", kv::Value::Text(bunrui_kigou));
  if (!tosho_kigou.empty()) b.emplace_back("図書記号", kv::Value::Text(tosho_kigou));
  return b;
}

void MakeZoshoFile(const std::filesystem::path& file, const std::vector<Book>& books,
                   bool with_index) {
  kv::dbase::CreateOptions options;
  // overwrite lets a test rebuild the same path without deleting the file first.
  options.overwrite = true;
  const auto fields = Layout(with_index);
  Check(kv::dbase::Table::Create(file, fields, options), "create " + file.string());
  std::unique_ptr<kv::dbase::Table> t;
  // The table is opened again with default options because Create returns only a Status and no
  // handle.
  Check(kv::dbase::Table::Open(file, {}, &t), "open " + file.string());
  for (const Book& b : books) {
    // Each record starts as one default Value per field, so any field the Book does not name is
    // written blank. A name that the table does not know throws instead of being dropped.
    std::vector<kv::Value> values(fields.size());
    for (const auto& [name, value] : b) {
      const int i = t->FieldIndex(name);
      if (i < 0) throw std::runtime_error("no field " + name);
      values[i] = value;
    }
    Check(t->Append(values), "append");
  }
}

std::vector<kv::Value> ReadColumn(const std::filesystem::path& file, const std::string& name) {
  std::unique_ptr<kv::dbase::Table> t;
  kv::dbase::OpenOptions o;
  o.mode = kv::dbase::OpenMode::kReadOnly;
  Check(kv::dbase::Table::Open(file, o, &t), "open " + file.string());
  const int field = t->FieldIndex(name);
  if (field < 0) throw std::runtime_error("no field " + name);
  std::vector<kv::Value> out;
  // Record numbers start at 1 and run up to RecordCount inclusive. Deleted records keep their
  // number, which is why they are skipped below rather than not reached.
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    kv::dbase::Record rec;
    Check(t->Read(r, &rec), "read");
    if (rec.deleted()) continue;
    out.push_back(rec.Get(field));
  }
  return out;
}

std::vector<std::string> ReadTexts(const std::filesystem::path& file, const std::string& name) {
  std::vector<std::string> out;
  for (const kv::Value& v : ReadColumn(file, name)) out.push_back(v.ToString());
  return out;
}

void MakeDataFolder(const std::filesystem::path& folder, const std::vector<Book>& books) {
  std::filesystem::create_directories(folder);
  // Only 図書 gets rows and the index. The other three tables are created with default CreateOptions
  // and hold no records.
  MakeZoshoFile(folder / "図書.dbf", books, /*with_index=*/true);
  Check(kv::dbase::Table::Create(folder / "貸出返却.dbf", kv::tables::KashidashiFields()), "loans");
  Check(kv::dbase::Table::Create(folder / "利用者.dbf", kv::tables::RiyoshaFields()), "readers");
  Check(kv::dbase::Table::Create(folder / "貸出予約.dbf", kv::tables::YoyakuFields()), "reserv.");
}

void ClearConfig() {
  std::error_code ec;
  const std::filesystem::path dir = kv::config::ConfigDir();
  // Errors go into `ec` and are ignored. A missing folder ends the iteration at once instead of
  // throwing, and any entry that cannot be removed is simply left.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace kv::test
