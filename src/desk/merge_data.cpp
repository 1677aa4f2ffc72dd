#include "desk/merge_data.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/dbase/table.h"
#include "platform/dbase/value.h"
#include "shared/core/tables.h"

namespace kv::desk::merge {

namespace fs = std::filesystem;
using dbase::FieldDef;
using dbase::Table;

namespace {

constexpr int kFieldCount = kv::tables::kZoshoFieldCount;
constexpr int kNumber = kv::tables::kTourokuBango;
constexpr int kMissing = 25;    // 不明図書
constexpr int kWithdrawn = 27;  // 除籍フラグ

// Kept on an update: the date of registration and the call number as the desk has them.
bool KeptOnUpdate(int pos) { return pos == 0 || (pos >= 16 && pos <= 18); }

bool Numeric(char t) { return t == 'N' || t == 'F'; }

// Whether every value of `from` fits `to`.
bool Compatible(const FieldDef& from, const FieldDef& to) {
  if (Numeric(from.type) && Numeric(to.type)) {
    // Whole digits must fit; decimals the target lacks would be refused value by value,
    // so a file with decimals where 図書 has none is refused here.
    const int from_whole = from.length - (from.decimals ? from.decimals + 1 : 0);
    const int to_whole = to.length - (to.decimals ? to.decimals + 1 : 0);
    return from_whole <= to_whole && from.decimals <= to.decimals;
  }
  if (from.type != to.type) return false;
  if (from.type == 'C') return from.length <= to.length;
  return from.type == 'D' || from.type == 'L';
}

std::string TypeText(const FieldDef& f) {
  std::string s(1, f.type);
  if (f.type == 'C' || Numeric(f.type)) {
    s += "(" + std::to_string(f.length);
    if (f.decimals) s += "," + std::to_string(f.decimals);
    s += ")";
  }
  return s;
}

bool IsTrue(const Value& v) { return v.kind() == Value::Kind::kLogical && v.logical(); }

// The registration number of a record, when it is a whole number.
std::optional<int64_t> WholeNumber(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  if (v.kind() == Value::Kind::kReal) {
    const double d = v.real();
    const auto i = static_cast<int64_t>(d);
    if (static_cast<double>(i) == d) return i;
  }
  return std::nullopt;
}

struct BookState {
  bool withdrawn = false;
  bool missing = false;
};

// A live record of the file, as the check found it.
struct Entry {
  uint32_t recno = 0;   // in the file
  int64_t key = 0;      // its 登録番号
  uint32_t target = 0;  // the book of 図書 with that number before the merge (0: none)
  BookState incoming;
};

// The state of book `recno` of 図書 (flags that cannot be read count as not set).
BookState StateOf(const Table& target, uint32_t recno) {
  const std::string_view raw = target.RawRecord(recno);
  if (raw.empty()) return {};
  auto flag = [&](int field) {
    const FieldDef& f = target.fields()[field];
    Value v;
    return Table::DecodeField(f, raw.substr(f.offset, f.length), &v).ok() && IsTrue(v);
  };
  return BookState{flag(kWithdrawn), flag(kMissing)};
}

// The checks shared by CheckFile and Run. Fills plan, and *entries (optional) with the
// file's live records in file order; `source` and `target` open.
Status Examine(Table& source, Table& target, int64_t first_reader, Plan* plan,
               std::vector<Entry>* entries = nullptr) {
  *plan = Plan{};
  if (entries) entries->clear();
  if (source.fields().size() != kFieldCount) {
    plan->problems.push_back("項目の数が" + std::to_string(source.fields().size()) +
                             "です（図書のデータは" + std::to_string(kFieldCount) + "項目）");
    return Status::OK();
  }
  if (target.fields().size() != kFieldCount) {
    return Status::Corruption(target.path().filename().string() + "の項目の数が違います");
  }
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldDef& from = source.fields()[i];
    const FieldDef& to = target.fields()[i];
    if (!Compatible(from, to)) {
      plan->problems.push_back(std::to_string(i + 1) + "番目の項目「" + from.name + "」" +
                               TypeText(from) + "は図書の「" + to.name + "」" + TypeText(to) +
                               "に入りません");
    }
  }
  if (!plan->problems.empty()) return Status::OK();

  // The file's numbers first, in one pass over the file.
  std::vector<Entry> good;
  dbase::Record rec;
  const uint32_t n = source.RecordCount();
  good.reserve(n);
  for (uint32_t r = 1; r <= n; ++r) {
    KV_RETURN_IF_ERROR(source.Read(r, &rec));
    if (rec.deleted()) continue;
    ++plan->records;
    Value number;
    Status st = rec.Get(kNumber, &number);
    const std::optional<int64_t> key = st.ok() ? WholeNumber(number) : std::nullopt;
    if (!key) {
      plan->problems.push_back(std::to_string(r) + "件目: 登録番号がありません");
      continue;
    }
    if (*key <= 0 || *key >= first_reader) {
      plan->problems.push_back(std::to_string(r) + "件目: 登録番号 " + std::to_string(*key) +
                               " は1から" + std::to_string(first_reader - 1) +
                               "までの番号ではありません");
      continue;
    }
    Value w, m;
    if (!rec.Get(kWithdrawn, &w).ok() || !rec.Get(kMissing, &m).ok()) {
      plan->problems.push_back(std::to_string(r) + "件目: 読めない項目があります");
      continue;
    }
    good.push_back(Entry{r, *key, 0, BookState{IsTrue(w), IsTrue(m)}});
  }

  // Then the books of those numbers, looked up in ascending order: each number once, and
  // the index and the table read front to back rather than all over for every record.
  std::vector<int64_t> keys;
  keys.reserve(good.size());
  for (const Entry& e : good) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  struct Found {
    uint32_t recno = 0;
    BookState state;
  };
  std::unordered_map<int64_t, Found> existing;
  existing.reserve(keys.size());
  std::vector<uint32_t> hits;
  KV_RETURN_IF_ERROR(target.BeginLookups());
  Status looked = Status::OK();
  for (int64_t key : keys) {
    looked = target.Seek(kNumber, Value::Integer(key), &hits);
    if (!looked.ok()) break;
    if (!hits.empty()) existing[key] = Found{hits.front(), StateOf(target, hits.front())};
  }
  target.EndLookups();
  KV_RETURN_IF_ERROR(looked);

  // Numbers the file itself appends, with the state their latest record gives them.
  std::unordered_map<int64_t, BookState> made;
  for (Entry& e : good) {
    std::optional<BookState> before;
    if (auto it = made.find(e.key); it != made.end()) {
      before = it->second;
    } else if (auto book = existing.find(e.key); book != existing.end()) {
      before = book->second.state;
    }
    if (auto book = existing.find(e.key); book != existing.end()) e.target = book->second.recno;
    if (before) {
      ++plan->updates;
      if (before->withdrawn != e.incoming.withdrawn || before->missing != e.incoming.missing) {
        ++plan->state_changes;
      }
    } else {
      ++plan->appends;
    }
    made[e.key] = e.incoming;
  }
  if (entries) *entries = std::move(good);
  return Status::OK();
}

Status OpenSource(const fs::path& source, std::unique_ptr<Table>* out) {
  return Table::Open(source, {dbase::OpenMode::kReadOnly}, out);
}

}  // namespace

Status CheckFile(const fs::path& source, const fs::path& zosho, int64_t first_reader, Plan* plan) {
  std::unique_ptr<Table> src, target;
  KV_RETURN_IF_ERROR(OpenSource(source, &src));
  KV_RETURN_IF_ERROR(Table::Open(zosho, {dbase::OpenMode::kReadOnly}, &target));
  return Examine(*src, *target, first_reader, plan);
}

std::string RefusalText(const Plan& plan, size_t max_lines) {
  std::string text = "このファイルは併合できません。";
  for (size_t i = 0; i < plan.problems.size() && i < max_lines; ++i) {
    text += "\n" + plan.problems[i];
  }
  if (plan.problems.size() > max_lines) {
    text += "\nほか" + std::to_string(plan.problems.size() - max_lines) + "件";
  }
  return text;
}

Status Run(const fs::path& source, const fs::path& zosho, int64_t first_reader, Result* result,
           const std::function<void(int, int)>& progress) {
  *result = Result{};
  std::unique_ptr<Table> src, target;
  KV_RETURN_IF_ERROR(OpenSource(source, &src));
  KV_RETURN_IF_ERROR(Table::Open(zosho, dbase::OpenOptions{}, &target));

  dbase::BatchGuard batch(target.get());
  KV_RETURN_IF_ERROR(batch.Begin());
  // Checked again under the batch's lock: the file or the collection may have changed
  // since the librarian was asked.
  Plan plan;
  std::vector<Entry> entries;
  KV_RETURN_IF_ERROR(Examine(*src, *target, first_reader, &plan, &entries));
  if (!plan.problems.empty()) return Status::InvalidArgument(RefusalText(plan));

  // Books of the collection first, in their order in the table (the writes then go front to
  // back through it; each book's own records keep the file's order), then the new books in
  // the file's order, so that they are numbered as the file lists them. The outcome is the
  // file's records applied one after the other: changes to different books do not meet.
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  for (const Entry& e : entries) {
    if (e.target != 0) order.push_back(&e);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->target < b->target; });
  for (const Entry& e : entries) {
    if (e.target == 0) order.push_back(&e);
  }

  Result r;
  dbase::Record rec;
  std::vector<Value> values(kFieldCount);
  std::vector<std::pair<int, Value>> changes;
  std::unordered_map<int64_t, uint32_t> appended;  // number -> record the merge made for it
  int done = 0;
  for (const Entry* e : order) {
    KV_RETURN_IF_ERROR(src->Read(e->recno, &rec));
    for (int i = 0; i < kFieldCount; ++i) KV_RETURN_IF_ERROR(rec.Get(i, &values[i]));
    values[kNumber] = Value::Integer(e->key);
    uint32_t book = e->target;
    if (book == 0) {
      if (auto it = appended.find(e->key); it != appended.end()) book = it->second;
    }
    if (book != 0) {
      changes.clear();
      for (int i = 1; i < kFieldCount; ++i) {
        if (!KeptOnUpdate(i)) changes.emplace_back(i, values[i]);
      }
      KV_RETURN_IF_ERROR(target->Update(book, changes));
      ++r.updated;
    } else {
      uint32_t made = 0;
      KV_RETURN_IF_ERROR(target->Append(values, &made));
      appended[e->key] = made;
      ++r.appended;
    }
    if (progress && (++done % 512) == 0) progress(done, plan.records);
  }
  KV_RETURN_IF_ERROR(batch.Commit());
  *result = r;
  return Status::OK();
}

}  // namespace kv::desk::merge
