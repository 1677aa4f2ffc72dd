#include "shared/core/circulation.h"

#include <algorithm>
#include <utility>

#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "platform/dbase/table_lock.h"
#include "platform/text/cp932.h"
#include "shared/core/data_module.h"
#include "shared/core/due_date.h"
#include "shared/core/settings.h"

namespace kv::core {
namespace {

// Widths of the loans' look-up fields (data module): what every loan view shows.
constexpr size_t kTitleWidth = 100;
constexpr size_t kSeriesWidth = 33;
constexpr size_t kAuthorWidth = 20;
constexpr int kMaxDigits = 18;  // what a 64-bit number holds whole

std::string Cut(const Value& v, size_t width) {
  if (v.is_null()) return {};
  return std::string(text::CutUtf8ToCp932Width(v.ToString(), width));
}

std::optional<int> SmallInt(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<int>(v.kind() == Value::Kind::kInteger ? v.integer() : v.real());
}

bool IsTrue(const Value& v) { return v.kind() == Value::Kind::kLogical && v.logical(); }

// Holds the table lock of one table for one check-and-write, telling a lock another desk
// holds in the counter's words. Where an action locks both 貸出返却 and 貸出予約, 貸出返却
// is always taken first, so two desks never wait on each other.
class TableLock {
 public:
  explicit TableLock(dbase::Table* t, const char* what = "貸出返却") : lock_(t), what_(what) {}
  Status Take() {
    Status st = lock_.Take();
    if (st.IsLocked()) {
      return Status::Locked(std::string("他の端末が") + what_ +
                            "の記録を書き込み中です。少し待ってからもう一度読み取ってください。");
    }
    return st;
  }

 private:
  dbase::TableLock lock_;
  const char* what_;
};

}  // namespace

Status ParseCounterNumber(std::string_view text, int max_digits, int64_t* number) {
  const int limit = std::clamp(max_digits, 1, kMaxDigits);
  const std::string shown(text);
  if (text.empty()) return Status::InvalidArgument("番号が入力されていません。");
  for (char c : text) {
    if (c < '0' || c > '9') {
      return Status::InvalidArgument("「" + shown +
                                     "」は番号として読めません。数字だけで入力してください。");
    }
  }
  if (static_cast<int>(text.size()) > limit) {
    return Status::InvalidArgument("「" + shown + "」は" + std::to_string(text.size()) +
                                   "桁あります。番号は" + std::to_string(limit) +
                                   "桁までです。ラベルやカードを確かめて読み取り直してください。");
  }
  int64_t n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  *number = n;
  return Status::OK();
}

struct Circulation::LoanFields {
  dbase::Table* table = nullptr;
  int done = -1, lent = -1, due = -1, returned = -1, reader = -1, book = -1;
};

Circulation::Circulation(TDataModule1& data_module, const config::IniFile& ini, Clock today)
    : dm_(data_module), ini_(ini), today_(std::move(today)) {}

Status PrepareCounter(TDataModule1& dm) {
  KV_RETURN_IF_ERROR(PrepareOpenLoans(dm));
  return PrepareBookLoanIndex(dm);
}

Status PrepareOpenLoans(TDataModule1& dm) {
  data::TableDataset& loans = dm.TableKashidashi;
  if (!loans.Active() || loans.table() == nullptr) return Status::OK();
  return loans.First();
}

Status PrepareBookLoanIndex(TDataModule1& dm) {
  data::TableDataset& loans = dm.TableKashidashi;
  if (!loans.Active() || loans.table() == nullptr) return Status::OK();
  const int book = loans.table()->FieldIndex("登録番号");
  if (book < 0) return Status::OK();
  std::vector<uint32_t> recnos;
  return loans.table()->Seek(book, Value::Integer(0), &recnos);
}

Status Circulation::DueDate(Date* due, std::string* stale) const {
  return DayOfHenkyaku(ini_, Today(), due, stale);
}

Status Circulation::Fields(LoanFields* f) const {
  f->table = dm_.TableKashidashi.table();
  if (f->table == nullptr) return Status::NotFound("貸出返却の表が開かれていません。");
  const dbase::Table& t = *f->table;
  f->done = t.FieldIndex("返却済");
  f->lent = t.FieldIndex("貸出日");
  f->due = t.FieldIndex("返却予定日");
  f->returned = t.FieldIndex("返却日");
  f->reader = t.FieldIndex("利用者番号");
  f->book = t.FieldIndex("登録番号");
  for (int i : {f->done, f->lent, f->due, f->returned, f->reader, f->book}) {
    if (i < 0) return Status::Corruption("貸出返却の表に必要な項目がありません。");
  }
  return Status::OK();
}

Status Circulation::LookUpReader(int64_t reader, ReaderState* out) {
  *out = ReaderState();
  std::vector<Value> v;
  Status st = dm_.TableRiyosha.Lookup("利用者番号", {Value::Integer(reader)}, "氏名;所属", &v);
  if (st.IsNotFound()) return Status::OK();
  KV_RETURN_IF_ERROR(st);
  out->found = true;
  out->name = v[0].ToString();
  out->shozoku = SmallInt(v[1]);
  if (out->shozoku) out->shozoku_name = settings::ShozokuName(*out->shozoku);

  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  std::vector<uint32_t> recnos;
  KV_RETURN_IF_ERROR(f.table->Seek(f.reader, Value::Integer(reader), &recnos));
  const Date today = Today();
  for (uint32_t recno : recnos) {
    dbase::Record rec;
    KV_RETURN_IF_ERROR(f.table->Read(recno, &rec));
    Value done, due, book;
    KV_RETURN_IF_ERROR(rec.Get(f.done, &done));
    if (IsTrue(done)) continue;
    ++out->open_loans;
    KV_RETURN_IF_ERROR(rec.Get(f.due, &due));
    if (due.kind() != Value::Kind::kDate || !(due.date() < today)) continue;
    KV_RETURN_IF_ERROR(rec.Get(f.book, &book));
    std::vector<Value> title;
    st = dm_.TableZosho.Lookup("登録番号", {book}, "書名", &title);
    if (!st.ok() && !st.IsNotFound()) return st;
    out->overdue.push_back(
        {due.date(), title.empty() ? std::string() : Cut(title[0], kTitleWidth)});
  }
  return Status::OK();
}

Status Circulation::CountOpenLoans(int64_t reader, int* count) {
  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  std::vector<uint32_t> recnos;
  KV_RETURN_IF_ERROR(f.table->Seek(f.reader, Value::Integer(reader), &recnos));
  int n = 0;
  for (uint32_t recno : recnos) {
    dbase::Record rec;
    KV_RETURN_IF_ERROR(f.table->Read(recno, &rec));
    Value done;
    KV_RETURN_IF_ERROR(rec.Get(f.done, &done));
    if (!IsTrue(done)) ++n;
  }
  *count = n;
  return Status::OK();
}

Status Circulation::FindOpenLoanRaw(int64_t book, std::optional<OpenLoan>* loan) {
  loan->reset();
  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  std::vector<uint32_t> recnos;
  KV_RETURN_IF_ERROR(f.table->Seek(f.book, Value::Integer(book), &recnos));
  for (uint32_t recno : recnos) {
    dbase::Record rec;
    KV_RETURN_IF_ERROR(f.table->Read(recno, &rec));
    Value done, reader, lent, due;
    KV_RETURN_IF_ERROR(rec.Get(f.done, &done));
    if (IsTrue(done)) continue;
    KV_RETURN_IF_ERROR(rec.Get(f.reader, &reader));
    KV_RETURN_IF_ERROR(rec.Get(f.lent, &lent));
    KV_RETURN_IF_ERROR(rec.Get(f.due, &due));
    OpenLoan l;
    l.recno = recno;
    l.book = book;
    l.reader = reader.is_number() ? static_cast<int64_t>(reader.AsDouble()) : 0;
    if (lent.kind() == Value::Kind::kDate) l.lent = lent.date();
    if (due.kind() == Value::Kind::kDate) l.due = due.date();
    // The loans dataset lists by reader number, equal numbers in record order; the records
    // come in record order, so only a smaller reader number takes the place.
    if (!*loan || l.reader < (*loan)->reader) *loan = l;
  }
  return Status::OK();
}

void Circulation::FillLookUps(OpenLoan* loan) {
  std::vector<Value> v;
  if (dm_.TableZosho.Lookup("登録番号", {Value::Integer(loan->book)}, "書名;叢書名;著者名", &v)
          .ok()) {
    loan->title = Cut(v[0], kTitleWidth);
    loan->series = Cut(v[1], kSeriesWidth);
    loan->author = Cut(v[2], kAuthorWidth);
  }
  if (dm_.TableRiyosha.Lookup("利用者番号", {Value::Integer(loan->reader)}, "氏名;所属", &v).ok()) {
    loan->reader_name = v[0].ToString();
    loan->reader_shozoku = SmallInt(v[1]);
  }
}

Status Circulation::FindOpenLoan(int64_t book, std::optional<OpenLoan>* loan) {
  KV_RETURN_IF_ERROR(FindOpenLoanRaw(book, loan));
  if (*loan) FillLookUps(&**loan);
  return Status::OK();
}

Status Circulation::CloseThrough(const OpenLoan& loan, Date today) {
  data::TableDataset& loans = dm_.TableKashidashi;
  auto on_it = [&]() {
    return loans.Locate("登録番号", {Value::Integer(loan.book)}).ok() &&
           loans.FieldByName("利用者番号").AsInteger() == loan.reader &&
           loans.FieldByName("貸出日").AsDate() == loan.lent &&
           !loans.FieldByName("返却済").AsBoolean();
  };
  // The dataset's list of open loans may lag behind the file (another desk's close within
  // the same tick of the file clock): read it again once before giving up.
  if (!on_it()) {
    KV_RETURN_IF_ERROR(loans.Refresh());
    if (!on_it()) {
      return Status::NotFound("登録番号 " + std::to_string(loan.book) +
                              " の貸出記録を確かめられませんでした。もう一度読み取ってください。");
    }
  }
  KV_RETURN_IF_ERROR(loans.Edit());
  Status st = loans.FieldByName("返却済").SetAsBoolean(true);
  if (st.ok()) st = loans.FieldByName("返却日").SetAsDate(today);
  if (st.ok()) st = loans.Post();
  if (!st.ok()) loans.Cancel();
  return st;
}

Status Circulation::Undone(const Status& failed, dbase::BatchGuard& batch, int64_t book) {
  Status undo = batch.Rollback();
  // The dataset saw the close; let it see the loan open again.
  Status shown = dm_.TableKashidashi.Refresh();
  if (!undo.ok()) {
    return Status::IOError(failed.message() + "\n返却の取り消しもできませんでした（登録番号 " +
                           std::to_string(book) + "）: " + undo.message());
  }
  return shown.ok() ? failed : Status::IOError(failed.message() + "\n" + shown.message());
}

Status Circulation::Lend(int64_t reader, int64_t book, const std::optional<OpenLoan>& seen,
                         LendResult* out) {
  *out = LendResult();
  // Everything that can be found wrong without writing, before the first write.
  Date due;
  KV_RETURN_IF_ERROR(DueDate(&due));
  const Date today = Today();
  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  {
    std::string bytes;
    if (!dbase::Table::EncodeField(f.table->fields()[f.reader], Value::Integer(reader), &bytes)
             .ok()) {
      return Status::InvalidArgument("利用者番号 " + std::to_string(reader) +
                                     " は貸出返却の表に入る桁数を越えています。");
    }
    if (!dbase::Table::EncodeField(f.table->fields()[f.book], Value::Integer(book), &bytes).ok()) {
      return Status::InvalidArgument("登録番号 " + std::to_string(book) +
                                     " は貸出返却の表に入る桁数を越えています。");
    }
  }

  data::TableDataset& loans = dm_.TableKashidashi;
  TableLock lock(f.table);
  KV_RETURN_IF_ERROR(lock.Take());
  // Catch up with other desks' writes before this one, so that the dataset's own append
  // below does not hide them from its views.
  KV_RETURN_IF_ERROR(loans.First());

  std::optional<OpenLoan> now;
  KV_RETURN_IF_ERROR(FindOpenLoanRaw(book, &now));
  if (now.has_value() != seen.has_value() || (now && !now->SameLoan(*seen))) {
    out->changed = true;
    return Status::OK();
  }

  // A plain lend is one append, whole or absent by itself. A re-lend closes one loan and
  // appends another: one batch, so that a desk killed between the two leaves the book out
  // as before, never returned without its new loan.
  dbase::BatchGuard batch(f.table);
  if (now) {
    KV_RETURN_IF_ERROR(batch.Begin());
    Status st = CloseThrough(*now, today);
    if (!st.ok()) return Undone(st, batch, book);
    out->closed_previous = true;
  }

  Status st = loans.Append();
  if (st.ok()) st = loans.FieldByName("貸出日").SetAsDate(today);
  if (st.ok()) st = loans.FieldByName("返却予定日").SetAsDate(due);
  if (st.ok()) st = loans.FieldByName("利用者番号").SetAsInteger(reader);
  if (st.ok()) st = loans.FieldByName("登録番号").SetAsInteger(book);
  if (st.ok()) st = loans.FieldByName("返却済").SetAsBoolean(false);
  if (st.ok()) st = loans.Post();
  if (!st.ok()) {
    loans.Cancel();
    out->closed_previous = false;
    return now ? Undone(st, batch, book) : st;
  }
  if (now) {
    st = batch.Commit();
    if (!st.ok()) {
      out->closed_previous = false;
      return Undone(st, batch, book);
    }
    // Both writes went through `loans` under the lock taken above: no other desk's write
    // is in the file's new state.
    loans.TakeCommittedBatchAsSeen();
  }

  out->due = due;
  std::vector<Value> title;
  if (dm_.TableZosho.Lookup("登録番号", {Value::Integer(book)}, "書名", &title).ok()) {
    out->title = Cut(title[0], kTitleWidth);
  }
  return Status::OK();
}

Status Circulation::Return(int64_t book, std::optional<OpenLoan>* closed) {
  closed->reset();
  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  TableLock lock(f.table);
  KV_RETURN_IF_ERROR(lock.Take());
  return CloseOpenLoan(book, closed);
}

Status Circulation::CloseOpenLoan(int64_t book, std::optional<OpenLoan>* closed) {
  std::optional<OpenLoan> now;
  KV_RETURN_IF_ERROR(FindOpenLoanRaw(book, &now));
  if (!now) return Status::OK();
  FillLookUps(&*now);
  KV_RETURN_IF_ERROR(CloseThrough(*now, Today()));
  *closed = std::move(now);
  return Status::OK();
}

Status Circulation::ReturnReserved(int64_t book, bool* flagged, std::optional<OpenLoan>* closed) {
  *flagged = false;
  closed->reset();
  LoanFields f;
  KV_RETURN_IF_ERROR(Fields(&f));
  dbase::Table* reservations = dm_.TableYoyaku.table();
  if (reservations == nullptr) return Status::NotFound("貸出予約の表が開かれていません。");
  TableLock loan_lock(f.table);
  KV_RETURN_IF_ERROR(loan_lock.Take());
  TableLock reservation_lock(reservations, "貸出予約");
  KV_RETURN_IF_ERROR(reservation_lock.Take());
  // The flag and the close land together: a desk stopped at any moment leaves the book out
  // with its reservation waiting, or back with its notice due, never one without the other.
  dbase::BatchGuard loan_batch(f.table), reservation_batch(reservations);
  KV_RETURN_IF_ERROR(loan_batch.Begin());
  KV_RETURN_IF_ERROR(reservation_batch.Begin());
  Status st = FlagReservation(book, flagged);
  if (st.ok()) st = CloseOpenLoan(book, closed);
  if (st.ok()) st = dbase::BatchGuard::CommitTogether({&loan_batch, &reservation_batch});
  if (!st.ok()) {
    loan_batch.Rollback();
    reservation_batch.Rollback();
    *flagged = false;
    closed->reset();
    // The datasets saw the writes that were put back.
    dm_.TableKashidashi.Refresh();
    dm_.TableYoyaku.Refresh();
    return st;
  }
  // Every write went through the two datasets under the locks taken above.
  dm_.TableKashidashi.TakeCommittedBatchAsSeen();
  dm_.TableYoyaku.TakeCommittedBatchAsSeen();
  return Status::OK();
}

Status Circulation::Reserve(int64_t book, int64_t reader, bool* already) {
  *already = false;
  data::TableDataset& yoyaku = dm_.TableYoyaku;
  dbase::Table* table = yoyaku.table();
  if (table == nullptr) return Status::NotFound("貸出予約の表が開かれていません。");
  // The look for the same reservation and the append under one lock: two desks taking the
  // same reservation at once leave one.
  TableLock lock(table, "貸出予約");
  KV_RETURN_IF_ERROR(lock.Take());
  KV_RETURN_IF_ERROR(yoyaku.First());  // see what other desks appended
  Status st = yoyaku.Locate("登録番号;利用者番号", {Value::Integer(book), Value::Integer(reader)});
  if (st.ok()) {
    *already = true;
    return Status::OK();
  }
  if (!st.IsNotFound()) return st;
  st = yoyaku.Append();
  if (st.ok()) st = yoyaku.FieldByName("予約日").SetAsDate(Today());
  if (st.ok()) st = yoyaku.FieldByName("登録番号").SetAsInteger(book);
  if (st.ok()) st = yoyaku.FieldByName("利用者番号").SetAsInteger(reader);
  if (st.ok()) st = yoyaku.Post();
  if (!st.ok()) yoyaku.Cancel();
  return st;
}

Status Circulation::HasReservation(int64_t book, bool* found) {
  *found = false;
  Status st = dm_.TableYoyaku.Locate("登録番号", {Value::Integer(book)});
  if (st.IsNotFound()) return Status::OK();
  KV_RETURN_IF_ERROR(st);
  *found = true;
  return Status::OK();
}

Status Circulation::FlagReservation(int64_t book, bool* found) {
  data::TableDataset& yoyaku = dm_.TableYoyaku;
  KV_RETURN_IF_ERROR(HasReservation(book, found));
  if (!*found) return Status::OK();
  KV_RETURN_IF_ERROR(yoyaku.Edit());
  Status st = yoyaku.FieldByName("印刷必要").SetAsBoolean(true);
  if (st.ok()) st = yoyaku.FieldByName("返却日").SetAsDate(Today());
  if (st.ok()) st = yoyaku.Post();
  if (!st.ok()) yoyaku.Cancel();
  return st;
}

}  // namespace kv::core
