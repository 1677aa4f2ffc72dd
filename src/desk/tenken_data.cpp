#include "desk/tenken_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "platform/dbase/file.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/record_scan.h"
#include "platform/dbase/swap.h"
#include "platform/dbase/table.h"
#include "platform/dbase/table_file.h"
#include "platform/dbase/table_lock.h"
#include "platform/dbase/value.h"
#include "platform/sql/database.h"
#include "platform/sql/dbase_vtab.h"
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

// ---------------------------------------------------------------------------------------
// The start of a check
//
// One unit for the librarian: 点検 made anew and 不明図書 false for every book. 点検 is
// built beside the old one and put in its place by a file swap (dbase::ReplaceFiles), which
// the next opener finishes or undoes; 図書 changes in a batch. The two cannot be one write,
// so the swap carries a marker (kStartMarker) that says 図書's reset is still owed: 図書's
// batch is written first (every lock taken, so a conflict stops the start before anything
// is replaced), then the swap, then the batch's commit, then the marker goes. A process
// killed before the swap leaves the old check as it was; one killed after it leaves the new
// 点検 with the marker, and whoever starts or closes a check next (FinishStart) resets 図書
// again, which gives the same books the same value.

constexpr char kStartMarker[] = ".kiravel-check-start";

fs::path StartMarker(const fs::path& folder) { return folder / kStartMarker; }

// 不明図書 false for every live book where it is not so yet, in the batch the caller holds
// with the table lock taken (nobody changes a book between the look and the write). The
// books are found in one read through the table, then changed one by one: the journal keeps
// the one byte each changes, where a run over the whole table would first copy all of it.
Status ResetMissing(dbase::Table* books) {
  int f_missing = -1;
  KV_RETURN_IF_ERROR(FieldOf(*books, "不明図書", &f_missing));
  const dbase::FieldDef& field = books->fields()[f_missing];
  std::vector<uint32_t> owed;
  {
    dbase::RecordScan scan(*books);
    const uint32_t n = books->RecordCount();
    for (uint32_t r = 1; r <= n; ++r) {
      const std::string_view rec = scan.At(r);
      if (rec.empty()) {
        return scan.status().ok()
                   ? Status::IOError(books->path().filename().string() + "を読めません")
                   : scan.status();
      }
      if (rec[0] == '*' || rec.substr(field.offset, field.length) == "F") continue;
      owed.push_back(r);
    }
  }
  const std::vector<std::pair<int, Value>> change = {{f_missing, Value::Logical(false)}};
  for (uint32_t r : owed) KV_RETURN_IF_ERROR(books->Update(r, change));
  return Status::OK();
}

Status SyncPath(const fs::path& p, bool folder) {
  const int fd = ::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    if (folder) return Status::OK();
    return Status::IOError(p.filename().string() + "を開けません: " + std::strerror(errno));
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && !folder) {
    return Status::IOError(p.filename().string() + "をディスクに書けません: " + std::strerror(err));
  }
  return Status::OK();
}

// A new file beside `final` in its folder, for the swap: "~<final>.<random>.new".
fs::path BesideName(const fs::path& final) {
  std::random_device rd;
  std::mt19937_64 rng((uint64_t{rd()} << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%012llx.new",
                static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  return final.parent_path() / ("~" + final.filename().string() + suffix);
}

// The numbers the start notes as present, read through SQL as the statements of the check
// read them: books on loan, then books shelved apart or withdrawn.
Status StartNumbers(kv::sql::Database* db, std::vector<Value>* out) {
  for (const char* sql :
       {kv::queries::TenkenOnLoan(), kv::queries::TenkenShelvedApartOrWithdrawn()}) {
    std::unique_ptr<kv::sql::Statement> st;
    KV_RETURN_IF_ERROR(db->Prepare(sql, &st));
    bool row = true;
    for (;;) {
      KV_RETURN_IF_ERROR(st->Step(&row));
      if (!row) break;
      out->push_back(st->column(0));
    }
  }
  return Status::OK();
}

// The new 点検 at `path`, with `numbers`, on the disk.
Status BuildTenken(const fs::path& path, const std::vector<Value>& numbers) {
  dbase::FieldDef f;
  KV_RETURN_IF_ERROR(kv::sql::ParseColumnDefinition("登録番号 DECIMAL", &f));
  KV_RETURN_IF_ERROR(dbase::Table::Create(path, {f}));
  {
    std::unique_ptr<dbase::Table> t;
    KV_RETURN_IF_ERROR(dbase::Table::Open(path, dbase::OpenOptions{}, &t));
    dbase::BatchGuard batch(t.get());
    KV_RETURN_IF_ERROR(batch.Begin());
    for (const Value& n : numbers) KV_RETURN_IF_ERROR(t->Append({n}));
    KV_RETURN_IF_ERROR(batch.Commit());
  }
  return SyncPath(path, false);
}

// What starts killed before their swap left: their new tables (with the temporary file a
// new table is made in), their markers, and the journals of those new tables in the journal
// folder. Called under 図書's table lock, which every start holds while it builds them:
// nothing of the kind belongs to a start still running, whatever its age.
void ClearLeftovers(const fs::path& folder) {
  const std::string table_prefix = "~" + TenkenFile(folder).filename().string() + ".";
  const std::string marker_prefix = std::string("~") + kStartMarker + ".";
  auto ours = [&](const std::string& name) {
    for (const std::string& prefix : {table_prefix, "~" + table_prefix, marker_prefix}) {
      if (name.starts_with(prefix) && name.find(".new", prefix.size()) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  std::vector<fs::path> found;
  for (const fs::path& dir : {folder, dbase::Journal::FolderFor(TenkenFile(folder))}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (ours(it->path().filename().string())) found.push_back(it->path());
    }
  }
  for (const fs::path& p : found) {
    bool removed = false;
    dbase::io::RemoveIfLeftBehind(p, 0, &removed);
  }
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

Status FinishStart(const fs::path& folder, dbase::Table* books) {
  // The marker comes with the new 点検: a swap a killed start left is finished (or undone)
  // before the marker is looked for.
  KV_RETURN_IF_ERROR(dbase::FinishDeadSwaps(TenkenFile(folder)));
  std::error_code ec;
  if (!fs::exists(StartMarker(folder), ec)) return Status::OK();
  std::unique_ptr<dbase::Table> own;
  if (books == nullptr) {
    KV_RETURN_IF_ERROR(dbase::Table::Open(folder / (std::string(kv::tables::kZosho) + ".dbf"),
                                          dbase::OpenOptions{}, &own));
    books = own.get();
  }
  dbase::TableLock lock(books);
  KV_RETURN_IF_ERROR(lock.Take());
  dbase::BatchGuard batch(books);
  KV_RETURN_IF_ERROR(batch.Begin());
  KV_RETURN_IF_ERROR(ResetMissing(books));
  KV_RETURN_IF_ERROR(batch.Commit());
  fs::remove(StartMarker(folder), ec);
  return SyncPath(folder, true);
}

namespace {

// *books when the caller has 図書 open already, else 図書 of `folder` opened into *own.
Status BooksOf(const fs::path& folder, dbase::Table** books, std::unique_ptr<dbase::Table>* own) {
  if (*books != nullptr) return Status::OK();
  KV_RETURN_IF_ERROR(dbase::Table::Open(folder / (std::string(kv::tables::kZosho) + ".dbf"),
                                        dbase::OpenOptions{}, own));
  *books = own->get();
  return Status::OK();
}

}  // namespace

Status StartCheck(kv::sql::Database* db, const std::function<void()>& locked) {
  const fs::path folder = db->folder();
  // The connection's 図書 when it shares one (the desk's data module's): the same file is
  // not opened, and read, a second time.
  dbase::Table* books = db->SharedTable(kv::tables::kZosho);
  std::unique_ptr<dbase::Table> own;
  KV_RETURN_IF_ERROR(BooksOf(folder, &books, &own));
  KV_RETURN_IF_ERROR(FinishStart(folder, books));
  std::vector<Value> numbers;
  KV_RETURN_IF_ERROR(StartNumbers(db, &numbers));

  // First: a book another desk holds stops the start before anything is replaced.
  dbase::TableLock lock(books);
  KV_RETURN_IF_ERROR(lock.Take());
  // A start we waited for may have died after naming its swap: the swap is finished now,
  // else it would put that start's 点検 in place of ours at the next opening. Our batch
  // resets 図書 anyway, which is what the marker it brings asks for.
  KV_RETURN_IF_ERROR(dbase::FinishDeadSwaps(TenkenFile(folder)));
  ClearLeftovers(folder);
  if (locked) locked();
  dbase::BatchGuard batch(books);
  KV_RETURN_IF_ERROR(batch.Begin());
  KV_RETURN_IF_ERROR(ResetMissing(books));

  const fs::path final_table = TenkenFile(folder);
  const fs::path new_table = BesideName(final_table);
  const fs::path new_marker = BesideName(StartMarker(folder));
  auto drop_new = [&] {
    std::error_code ec;
    fs::remove(new_table, ec);
    fs::remove(new_marker, ec);
  };
  Status st = BuildTenken(new_table, numbers);
  if (st.ok()) {
    std::ofstream(new_marker, std::ios::binary).put('\n');
    st = SyncPath(new_marker, false);
  }
  // An index of an old 点検 would be taken for the new one's.
  fs::path old_index = final_table;
  old_index.replace_extension(".MDX");
  std::error_code ec;
  if (st.ok() && fs::exists(old_index, ec)) {
    if (!fs::remove(old_index, ec)) st = Status::IOError("点検の索引を削除できません: " + ec.message());
  }
  bool committed = false;
  if (st.ok()) {
    st = dbase::ReplaceFiles({{new_table, final_table}, {new_marker, StartMarker(folder)}},
                             &committed);
  }
  if (!committed) {
    drop_new();
    return st;  // the batch guard puts 図書 back; the old 点検 is as it was
  }
  // The new check is sure from here on (now, or at the next opening of 点検, when its
  // marker comes with it): 図書's reset is made final even if the swap said otherwise.
  KV_RETURN_IF_ERROR(batch.Commit());
  KV_RETURN_IF_ERROR(st);
  fs::remove(StartMarker(folder), ec);
  return SyncPath(folder, true);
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
                  const std::function<void(uint32_t, uint32_t)>& progress, dbase::Table* books) {
  *result = CloseResult{};
  if (!ExistTenken(folder)) return Status::NotFound(kNoCheckMessage);
  std::unique_ptr<dbase::Table> own;
  KV_RETURN_IF_ERROR(BooksOf(folder, &books, &own));
  // A start killed half-way still owes 図書 its reset, which would undo this closing later.
  KV_RETURN_IF_ERROR(FinishStart(folder, books));

  // Present: every number found, and every book out on loan now.
  std::unordered_set<int64_t> present;
  KV_RETURN_IF_ERROR(CollectNumbers(TenkenFile(folder), "登録番号", nullptr, &present));
  KV_RETURN_IF_ERROR(CollectNumbers(folder / (std::string(kv::tables::kKashidashi) + ".dbf"),
                                    "登録番号", "返却済", &present));

  int f_number, f_apart, f_missing, f_reason, f_withdrawn;
  KV_RETURN_IF_ERROR(FieldOf(*books, "登録番号", &f_number));
  KV_RETURN_IF_ERROR(FieldOf(*books, "別置記号", &f_apart));
  KV_RETURN_IF_ERROR(FieldOf(*books, "不明図書", &f_missing));
  KV_RETURN_IF_ERROR(FieldOf(*books, "除籍理由", &f_reason));
  KV_RETURN_IF_ERROR(FieldOf(*books, "除籍フラグ", &f_withdrawn));

  dbase::BatchGuard batch(books);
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
