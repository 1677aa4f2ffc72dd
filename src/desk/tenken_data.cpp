#include "desk/tenken_data.h"

#include <cstdio>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "platform/dbase/table.h"
#include "platform/dbase/table_file.h"
#include "platform/dbase/value.h"
#include "platform/sql/database.h"
#include "platform/text/cp932.h"
#include "shared/core/queries.h"
#include "shared/core/tables.h"

namespace kv::desk::tenken {

namespace fs = std::filesystem;

namespace {

constexpr char kMissingWord[] = "不明";
// Registration numbers have at most 9 digits; anything longer is not one.
constexpr int64_t kLargestNumber = 999999999;

fs::path TenkenFile(const fs::path& folder) {
  return dbase::TableFileIn(folder, std::string(kv::tables::kTenken) + ".dbf");
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Parses [blanks][sign]digits from the start of `s`; *end gets the position after the
// digits. Nothing when there is no digit or the number is too long.
std::optional<int64_t> LeadingNumber(std::string_view s, size_t* end) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t first_digit = i;
  int64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + (s[i] - '0');
    if (n > kLargestNumber) return std::nullopt;
    ++i;
  }
  if (i == first_digit) return std::nullopt;
  *end = i;
  return negative ? -n : n;
}

// A numeric field's value as a whole number; nothing for a blank one.
std::optional<int64_t> WholeNumber(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  if (v.kind() == Value::Kind::kReal) return static_cast<int64_t>(v.real() + (v.real() < 0 ? -0.5 : 0.5));
  return std::nullopt;
}

bool IsTrue(const Value& v) { return v.kind() == Value::Kind::kLogical && v.logical(); }

Status FieldOf(const dbase::Table& t, const char* name, int* index) {
  *index = t.FieldIndex(name);
  if (*index < 0) {
    return Status::NotFound(t.path().filename().string() + "に" + name + "がありません");
  }
  return Status::OK();
}

Value Decode(const dbase::Table& t, std::string_view raw, int field) {
  const dbase::FieldDef& f = t.fields()[field];
  Value v;
  if (raw.size() < f.offset + f.length) return v;
  if (!dbase::Table::DecodeField(f, raw.substr(f.offset, f.length), &v).ok()) return Value();
  return v;
}

// Every number of a table's numeric field, blanks left out.
Status CollectNumbers(const fs::path& file, const char* field, const char* open_only_unless_true,
                      std::unordered_set<int64_t>* out) {
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(file, {dbase::OpenMode::kReadOnly}, &t));
  int number = -1, flag = -1;
  KV_RETURN_IF_ERROR(FieldOf(*t, field, &number));
  if (open_only_unless_true != nullptr) KV_RETURN_IF_ERROR(FieldOf(*t, open_only_unless_true, &flag));
  const uint32_t n = t->RecordCount();
  for (uint32_t r = 1; r <= n; ++r) {
    std::string_view raw = t->RawRecord(r);
    if (raw.empty()) return Status::IOError(file.filename().string() + "を読めません");
    if (raw[0] == '*') continue;
    if (flag >= 0 && IsTrue(Decode(*t, raw, flag))) continue;
    if (auto v = WholeNumber(Decode(*t, raw, number))) out->insert(*v);
  }
  return Status::OK();
}

}  // namespace

bool ExistTenken(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(TenkenFile(folder), ec);
}

std::optional<int64_t> ParseScanned(std::string_view text) {
  size_t end = 0;
  std::optional<int64_t> n = LeadingNumber(text, &end);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

std::optional<int64_t> ParseListLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t end = 0;
  std::optional<int64_t> n = LeadingNumber(line, &end);
  if (!n || end != line.size() || *n <= 0) return std::nullopt;
  return n;
}

std::string NextReason(std::string_view reason, int year) {
  char yy[8];
  std::snprintf(yy, sizeof yy, "%02d", ((year % 100) + 100) % 100);
  const size_t p = reason.find(kMissingWord);  // UTF-8: a match is always whole characters
  if (p == std::string_view::npos) return std::string(yy) + kMissingWord;
  const std::string_view before = reason.substr(0, p);
  if (before.size() >= 2 && before.substr(before.size() - 2) == yy &&
      (before.size() == 2 || !(before[before.size() - 3] >= '0' && before[before.size() - 3] <= '9'))) {
    return std::string(reason);
  }
  if (kv::text::Cp932Width(reason) >= 18) return std::string(reason);
  std::string out(before);
  if (!before.empty()) out += ',';
  out += yy;
  out += reason.substr(p);
  return out;
}

Keeper::Keeper() = default;
Keeper::~Keeper() = default;

void Keeper::Hold(const fs::path& folder) {
  table_.reset();
  if (!ExistTenken(folder)) return;
  dbase::OpenOptions options;
  options.lock_retries = 3;
  // A keeper that cannot open the table only loses the guard, not the check.
  if (!dbase::Table::Open(TenkenFile(folder), options, &table_).ok()) table_.reset();
}

void Keeper::Release() { table_.reset(); }

Status CheckNobodyScanning(const fs::path& folder) {
  if (!ExistTenken(folder)) return Status::OK();
  dbase::OpenOptions options;
  options.mode = dbase::OpenMode::kExclusive;
  options.lock_retries = 3;
  std::unique_ptr<dbase::Table> t;
  Status st = dbase::Table::Open(TenkenFile(folder), options, &t);
  if (st.IsLocked()) {
    return Status::Locked(
        "ほかのコンピュータで蔵書点検の入力中です。\n"
        "そちらの点検画面を閉じてから、新規点検を始めてください");
  }
  // Any other trouble (a broken file) does not keep a new check from replacing it.
  return Status::OK();
}

Status StartCheck(kv::sql::Database* db) {
  kv::sql::Transaction tx(db);
  KV_RETURN_IF_ERROR(tx.Begin());
  if (db->TableExists(kv::tables::kTenken)) KV_RETURN_IF_ERROR(db->Exec(kv::queries::TenkenDrop()));
  KV_RETURN_IF_ERROR(db->Exec(kv::queries::TenkenCreate()));
  KV_RETURN_IF_ERROR(db->Exec(kv::queries::TenkenAddOnLoan()));
  KV_RETURN_IF_ERROR(db->Exec(kv::queries::TenkenAddShelvedApartOrWithdrawn()));
  KV_RETURN_IF_ERROR(db->Exec(kv::queries::TenkenResetMissing()));
  return tx.Commit();
}

Status AddNumber(kv::sql::Database* db, int64_t number) {
  if (!ExistTenken(db->folder())) return Status::NotFound(kNoCheckMessage);
  return db->Exec(kv::queries::TenkenAddNumber(), {Value::Integer(number)});
}

Status LoadList(kv::sql::Database* db, const fs::path& file, int* added, int* skipped) {
  *added = *skipped = 0;
  if (!ExistTenken(db->folder())) return Status::NotFound(kNoCheckMessage);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::IOError(file.filename().string() + "を開けません");
  std::unique_ptr<kv::sql::Statement> insert;
  KV_RETURN_IF_ERROR(db->Prepare(kv::queries::TenkenAddNumber(), &insert));
  kv::sql::Transaction tx(db);
  KV_RETURN_IF_ERROR(tx.Begin());
  std::string line;
  int a = 0, s = 0;
  while (std::getline(in, line)) {
    std::optional<int64_t> n = ParseListLine(line);
    if (!n) {
      ++s;
      continue;
    }
    insert->Reset();
    KV_RETURN_IF_ERROR(insert->Bind(1, Value::Integer(*n)));
    KV_RETURN_IF_ERROR(insert->Exec());
    ++a;
  }
  if (in.bad()) return Status::IOError(file.filename().string() + "を読めません");
  KV_RETURN_IF_ERROR(tx.Commit());
  *added = a;
  *skipped = s;
  return Status::OK();
}

Status CloseCheck(const fs::path& folder, Date today, CloseResult* result,
                  const std::function<void(uint32_t, uint32_t)>& progress) {
  *result = CloseResult{};
  if (!ExistTenken(folder)) return Status::NotFound(kNoCheckMessage);

  // Present: every number found, and every book out on loan now.
  std::unordered_set<int64_t> present;
  KV_RETURN_IF_ERROR(CollectNumbers(TenkenFile(folder), "登録番号", nullptr, &present));
  KV_RETURN_IF_ERROR(CollectNumbers(folder / (std::string(kv::tables::kKashidashi) + ".dbf"),
                                    "登録番号", "返却済", &present));

  std::unique_ptr<dbase::Table> books;
  KV_RETURN_IF_ERROR(dbase::Table::Open(folder / (std::string(kv::tables::kZosho) + ".dbf"),
                                        dbase::OpenOptions{}, &books));
  int f_number, f_apart, f_missing, f_reason, f_withdrawn;
  KV_RETURN_IF_ERROR(FieldOf(*books, "登録番号", &f_number));
  KV_RETURN_IF_ERROR(FieldOf(*books, "別置記号", &f_apart));
  KV_RETURN_IF_ERROR(FieldOf(*books, "不明図書", &f_missing));
  KV_RETURN_IF_ERROR(FieldOf(*books, "除籍理由", &f_reason));
  KV_RETURN_IF_ERROR(FieldOf(*books, "除籍フラグ", &f_withdrawn));

  dbase::BatchGuard batch(books.get());
  KV_RETURN_IF_ERROR(batch.Begin());
  CloseResult r;
  const uint32_t n = books->RecordCount();
  std::vector<std::pair<int, Value>> changes;
  for (uint32_t recno = 1; recno <= n; ++recno) {
    if (progress && recno % 4096 == 0) progress(recno, n);
    std::string_view raw = books->RawRecord(recno);
    if (raw.empty()) return Status::IOError(books->path().filename().string() + "を読めません");
    if (raw[0] == '*') continue;
    const std::optional<int64_t> number = WholeNumber(Decode(*books, raw, f_number));
    const Value apart = Decode(*books, raw, f_apart);
    const bool withdrawn = IsTrue(Decode(*books, raw, f_withdrawn));
    const bool was_missing = IsTrue(Decode(*books, raw, f_missing));
    const bool shelved_apart = apart.kind() == Value::Kind::kText && !apart.text().empty();
    const bool is_present =
        (number && present.count(*number) != 0) || shelved_apart || withdrawn;
    const Value reason_value = Decode(*books, raw, f_reason);
    const std::string reason =
        reason_value.kind() == Value::Kind::kText ? reason_value.text() : std::string();
    changes.clear();
    if (is_present) {
      ++r.found;
      if (was_missing) changes.emplace_back(f_missing, Value::Logical(false));
      // A book found that is not withdrawn loses its reason and flag (a blank flag is
      // already not true: nothing to write for it).
      if (!withdrawn && !reason.empty()) changes.emplace_back(f_reason, Value::Text(""));
    } else {
      ++r.missing;
      if (!was_missing) changes.emplace_back(f_missing, Value::Logical(true));
      std::string next = NextReason(reason, today.year);
      if (next != reason) {
        changes.emplace_back(f_reason, Value::Text(std::move(next)));
        ++r.reasons;
      }
    }
    if (!changes.empty()) KV_RETURN_IF_ERROR(books->Update(recno, changes));
  }
  KV_RETURN_IF_ERROR(batch.Commit());
  if (progress) progress(n, n);
  *result = r;
  return Status::OK();
}

}  // namespace kv::desk::tenken
