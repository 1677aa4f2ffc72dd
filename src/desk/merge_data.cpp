#include "desk/merge_data.h"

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

// The checks shared by CheckFile and Run. Fills plan; `source` and `target` open.
Status Examine(Table& source, Table& target, int64_t first_reader, Plan* plan) {
  *plan = Plan{};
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

  // Numbers the file itself appends, with the state their latest record gives them.
  std::unordered_map<int64_t, BookState> made;
  dbase::Record rec;
  const uint32_t n = source.RecordCount();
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
    const BookState incoming{IsTrue(w), IsTrue(m)};
    std::optional<BookState> existing;
    if (auto it = made.find(*key); it != made.end()) {
      existing = it->second;
    } else {
      std::vector<uint32_t> hits;
      KV_RETURN_IF_ERROR(target.Seek(kNumber, Value::Integer(*key), &hits));
      if (!hits.empty()) {
        dbase::Record book;
        KV_RETURN_IF_ERROR(target.Read(hits.front(), &book));
        existing = BookState{IsTrue(book.Get(kWithdrawn)), IsTrue(book.Get(kMissing))};
      }
    }
    if (existing) {
      ++plan->updates;
      if (existing->withdrawn != incoming.withdrawn || existing->missing != incoming.missing) {
        ++plan->state_changes;
      }
    } else {
      ++plan->appends;
    }
    made[*key] = incoming;
  }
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
  KV_RETURN_IF_ERROR(Examine(*src, *target, first_reader, &plan));
  if (!plan.problems.empty()) return Status::InvalidArgument(RefusalText(plan));

  Result r;
  dbase::Record rec;
  std::vector<Value> values(kFieldCount);
  std::vector<std::pair<int, Value>> changes;
  std::vector<uint32_t> hits;
  const uint32_t n = src->RecordCount();
  int done = 0;
  for (uint32_t recno = 1; recno <= n; ++recno) {
    KV_RETURN_IF_ERROR(src->Read(recno, &rec));
    if (rec.deleted()) continue;
    for (int i = 0; i < kFieldCount; ++i) KV_RETURN_IF_ERROR(rec.Get(i, &values[i]));
    const int64_t key = *WholeNumber(values[kNumber]);
    values[kNumber] = Value::Integer(key);
    KV_RETURN_IF_ERROR(target->Seek(kNumber, values[kNumber], &hits));
    if (!hits.empty()) {
      changes.clear();
      for (int i = 1; i < kFieldCount; ++i) {
        if (!KeptOnUpdate(i)) changes.emplace_back(i, values[i]);
      }
      KV_RETURN_IF_ERROR(target->Update(hits.front(), changes));
      ++r.updated;
    } else {
      KV_RETURN_IF_ERROR(target->Append(values));
      ++r.appended;
    }
    if (progress && (++done % 512) == 0) progress(done, plan.records);
  }
  KV_RETURN_IF_ERROR(batch.Commit());
  *result = r;
  return Status::OK();
}

}  // namespace kv::desk::merge
