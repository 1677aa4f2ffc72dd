// Circulation: what the counter reads and writes for a lend, a renewal and a return, on the
// data module's tables, without any window. The circulation desk window (TKashidashiForm)
// asks its questions and shows its messages around these calls; the lend benchmark and the
// tests call them directly.
//
//   Circulation c(*DataModule1, SetupForm->IniFile(), [] { return Date::Today(); });
//   ReaderState reader;
//   c.LookUpReader(800001, &reader);              // name, class, open loans, overdue ones
//   std::optional<OpenLoan> out;
//   c.FindOpenLoan(123, &out);                    // is the book out, and to whom?
//   LendResult r;
//   c.Lend(800001, 123, out, &r);                 // closes `out` (if any), appends the loan
//
// Why the loans are read through the table and not through TableKashidashi's filter: with
// a few hundred thousand loans, each change of that dataset's filter scans the whole file
// (a quarter of a second), and a reader look-up would need three. The table's index on
// 利用者番号 gives a reader's loans at once, and the 登録番号 key index a book's. The
// dataset is still the one that writes (Edit/Append/Post), so that it stays current for the
// other views of it, and its filter is never touched: nothing is left to put back.
//
// Guarantees of the writes:
//   - The due date (DayOfHenkyaku) and the new record's values are checked before anything
//     is written: a bad setting writes nothing and the Status names the setting.
//   - Closing a book's open loan and appending the new one (renewal, lend after a return)
//     happen under the table lock of 貸出返却, after the book's loan was looked at again
//     under that lock. Two desks (two processes) lending the same book at the same moment
//     thus leave one open loan: the second finds the first one's loan and reports a change
//     instead of writing. The close and the append are one batch of the table: a failure of
//     either, or a desk killed between them, leaves the old loan open and no new one.
//
// Not thread-safe: the user-interface thread that owns the data module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/ini_file.h"
#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::dbase {
class BatchGuard;
}

namespace kv::core {

class TDataModule1;

// --- Numbers typed or scanned at the counter ---

// The text of a number field as a number: ASCII digits only (a scanner types nothing
// else), at most `max_digits` of them (taken within 1..18), leading zeros allowed (labels
// carry zero-padded numbers). Nothing is cut: a longer text is refused, so a longer
// number never turns into another one. InvalidArgument with a Japanese message for an empty
// text, a text that is not all digits, or too many digits; *number is set only on success.
Status ParseCounterNumber(std::string_view text, int max_digits, int64_t* number);

// --- What the counter reads ---

struct OverdueLoan {
  Date due;           // 返却予定日, before today
  std::string title;  // 書名 of the book (cut to 100 bytes, as the loans' look-up shows it)
};

struct ReaderState {
  bool found = false;          // the reader number is in 利用者
  std::string name;            // 氏名
  std::optional<int> shozoku;  // 所属 (null when blank)
  std::string shozoku_name;    // ShozokuName(所属); empty without a class
  int open_loans = 0;          // the reader's loans whose 返却済 is not true
  // The open loans due before today, in the table's order (loans of one reader in record
  // order).
  std::vector<OverdueLoan> overdue;
};

// An open loan as the counter shows it: the loan, and the look-ups of its book and reader
// (empty when the book or the reader is not in the catalogue or the reader table).
struct OpenLoan {
  uint32_t recno = 0;  // record of 貸出返却
  int64_t reader = 0;
  int64_t book = 0;
  Date lent;                          // 貸出日
  std::optional<Date> due;            // 返却予定日
  std::string title;                  // 書名, cut to 100 bytes
  std::string series;                 // 叢書名, cut to 33 bytes
  std::string author;                 // 著者名, cut to 20 bytes
  std::string reader_name;            // 氏名
  std::optional<int> reader_shozoku;  // 所属

  bool SameLoan(const OpenLoan& o) const { return recno == o.recno && reader == o.reader; }
};

struct LendResult {
  // The book's open loan was not the one the caller saw (another desk lent or returned it
  // meanwhile): nothing was written; look at the book again and decide anew.
  bool changed = false;
  Date due;                      // 返却予定日 of the new loan
  std::string title;             // 書名 of the book (empty when not catalogued), cut to 100 bytes
  bool closed_previous = false;  // an open loan of the book was closed first
};

// Builds what the first look-up of a book's loan and the first lend of a process would
// otherwise build while the librarian waits: the loans dataset's list of open loans
// (PrepareOpenLoans) and the key index of 貸出返却 by 登録番号 (PrepareBookLoanIndex); our
// own lends keep both current, a change by another program makes them again at the next
// look-up. Each is one pass through the loans (some tens of milliseconds for 300,000): the
// desk runs them one at a time once its main menu is up, so that neither keeps the window
// from answering for long; nothing depends on them having run.
Status PrepareCounter(TDataModule1& data_module);
Status PrepareOpenLoans(TDataModule1& data_module);
Status PrepareBookLoanIndex(TDataModule1& data_module);

class Circulation {
 public:
  // Gives today's date; tests set a fixed day.
  using Clock = std::function<Date()>;

  // Does not take ownership. REQUIRES: the data module was created (its tables open), and
  // it and `ini` (the settings file, TSetupForm::IniFile) outlive this object.
  Circulation(TDataModule1& data_module, const config::IniFile& ini, Clock today);

  Date Today() const { return today_(); }
  // DayOfHenkyaku for today (see due_date.h), with its note on a setting passed over.
  Status DueDate(Date* due, std::string* stale = nullptr) const;

  // The reader `reader`: *out->found is false (and the status ok) when 利用者 has no such
  // reader. Other statuses are read errors.
  Status LookUpReader(int64_t reader, ReaderState* out);
  // The number of the reader's open loans.
  Status CountOpenLoans(int64_t reader, int* count);
  // The open loan of `book` (nullopt when the book is not out). When a book has more than
  // one (tables from before the lock), the first in reader-number order, as the loans
  // dataset lists them.
  Status FindOpenLoan(int64_t book, std::optional<OpenLoan>* loan);

  // Lends `book` to `reader`. `seen` is the book's open loan as the caller found it (and,
  // for a loan to another reader, as the librarian agreed to end it), nullopt when it was
  // not out. Under the table lock the book is looked at again: when its open loan is no
  // longer `seen`, out->changed is set and nothing is written. Otherwise `seen` is closed
  // (返却済 true, 返却日 today) and the new loan appended (貸出日 today, 返却予定日 the due
  // date, 利用者番号, 登録番号, 返却済 false), both or neither.
  // Errors: the due-date rule's (a bad setting, named), InvalidArgument for a number that
  // does not fit the table, Locked when another desk keeps the table locked, write errors.
  Status Lend(int64_t reader, int64_t book, const std::optional<OpenLoan>& seen, LendResult* out);

  // Closes the open loan of `book` (a return, or a renewal refused for a reservation):
  // *closed gets the loan as it was, or nullopt when the book was not out.
  Status Return(int64_t book, std::optional<OpenLoan>* closed);

  // A return of a reserved book (or a renewal refused for its reservation): the first
  // reservation marked as due for its notice (FlagReservation) and the open loan closed
  // (Return), both or neither, under the locks of both tables. *flagged false when there was
  // no reservation any more, *closed nullopt when the book was not out; the other half is
  // done all the same.
  Status ReturnReserved(int64_t book, bool* flagged, std::optional<OpenLoan>* closed);

  // Reserves `book` for `reader` (予約日 today) unless that reservation exists already
  // (*already true, nothing written); the look and the append under the table's lock.
  Status Reserve(int64_t book, int64_t reader, bool* already);

  // Whether 貸出予約 holds a reservation of `book` (the first one in entry order, among
  // those the reservation dataset shows).
  Status HasReservation(int64_t book, bool* found);
  // Marks that first reservation as due for its notice: 印刷必要 true, 返却日 today.
  // *found false (nothing written) when there is none.
  Status FlagReservation(int64_t book, bool* found);

 private:
  struct LoanFields;
  Status Fields(LoanFields* f) const;
  // The open loan of `book` read from the table (no look-ups filled).
  Status FindOpenLoanRaw(int64_t book, std::optional<OpenLoan>* loan);
  void FillLookUps(OpenLoan* loan);
  // Puts the loans dataset on `loan`'s record and closes it there (返却済, 返却日).
  Status CloseThrough(const OpenLoan& loan, Date today);
  // Closes the open loan of `book`, if it has one, under the loan table's lock the caller
  // holds.
  Status CloseOpenLoan(int64_t book, std::optional<OpenLoan>* closed);
  // Rolls back a re-lend that failed with `failed` and shows the loans as they are again.
  Status Undone(const Status& failed, dbase::BatchGuard& batch, int64_t book);

  TDataModule1& dm_;
  const config::IniFile& ini_;
  Clock today_;
};

}  // namespace kv::core
