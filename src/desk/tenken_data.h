// The stock check's work on the data folder, apart from its window (Tenken.h): the work
// table 点検 of the registration numbers found, the start of a check, the numbers scanned or
// read from a list, and the closing that marks the books not found as missing.
//
// A check is in progress while 点検.dbf exists in the data folder; its rows stay from one
// opening of the window to the next, and another desk may go on scanning into it. The
// numbers are written as bound values, never as statement text.
//
// The closing walks 図書 once through a table object of its own, in one batch: it changes
// every book or none, and leaves the shared datasets of the data module (and their filters)
// alone.
//
// Not thread-safe; the user-interface thread runs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"
#include "platform/base/status.h"

namespace kv::sql {
class Database;
}
namespace kv::dbase {
class Table;
}

namespace kv::desk::tenken {

// Whether a check is in progress: 点検.dbf is in `folder`.
bool ExistTenken(const std::filesystem::path& folder);

// A number as the scanner or the librarian types it: leading blanks, an optional sign, then
// the digits up to the first other character (what follows is ignored). Nothing for a text
// without digits, a number of 0 or below, or one too long to be a registration number.
std::optional<int64_t> ParseScanned(std::string_view text);
// A line of a list file: the whole line must be a whole number above 0 (leading blanks
// and a sign allowed, nothing after the digits; the line ending, CR included, is not part
// of the line). Nothing otherwise.
std::optional<int64_t> ParseListLine(std::string_view line);

// The withdrawal reason of a book found missing when the check is closed in `year`:
//   no "不明" in it           -> yy不明 (any other text is replaced)
//   its years end with yy     -> unchanged (closing twice in a year adds nothing)
//   shorter than 18 bytes     -> ",yy" put in front of "不明" (23不明 -> 23,24不明)
//   18 bytes or more          -> unchanged (the 20-byte field would overflow)
// "不明" is looked for as characters; widths count CP932 bytes.
std::string NextReason(std::string_view reason, int year);

// Keeps 点検.dbf open shared while a window scans into it, so that no other desk can drop
// it meanwhile (a new check first needs it for itself alone: TakeOver).
class Keeper {
 public:
  Keeper();
  ~Keeper();
  // Opens 点検.dbf of `folder` when it exists; nothing to do otherwise.
  void Hold(const std::filesystem::path& folder);
  void Release();

 private:
  std::unique_ptr<kv::dbase::Table> table_;
};

// Locked (with a message for the librarian) when another program holds 点検.dbf open, as a
// desk that is scanning does; ok when nobody does or there is no such table.
Status CheckNobodyScanning(const std::filesystem::path& folder);

// A new check, as one unit: 点検 made anew with the books on loan and those shelved apart
// or withdrawn, and 不明図書 false for every book; a failure (another desk holding a book,
// a full disk) leaves the check that was open and 図書 as they were. The new 点検 is
// built beside the old one and swapped into place, which a killed process's next opener
// finishes or undoes; what 図書 still owes then is finished by FinishStart.
// 図書 is written through the connection's shared table when it has one
// (sql::Database::ShareTable), else through a table of its own. `locked`, when given, is
// called once 図書's table lock is held, before the first write to it.
Status StartCheck(kv::sql::Database* db, const std::function<void()>& locked = {});
// Finishes the start of a check that a killed process left after its swap: 不明図書 false
// for every book (through `books` when given). Nothing to do (one look at the folder)
// otherwise. StartCheck and CloseCheck call it first.
Status FinishStart(const std::filesystem::path& folder, kv::dbase::Table* books = nullptr);
// One number found. NotFound ("新規作成してください") while no check exists.
Status AddNumber(kv::sql::Database* db, int64_t number);
// Every number of a list file, in one transaction; lines that are not numbers are skipped.
Status LoadList(kv::sql::Database* db, const std::filesystem::path& file, int* added,
                int* skipped);

struct CloseResult {
  int missing = 0;       // books marked missing now
  int found = 0;         // books present
  int reasons = 0;       // withdrawal reasons written
};

// Closes the check on `today`: a book is present when its number was found, when it is on
// loan, shelved apart (別置記号) or withdrawn at this moment; every other book is marked
// missing (不明図書 true) and its reason extended (NextReason); a present book is not
// missing, and loses its reason and withdrawal flag unless it is withdrawn. One batch on
// 図書: all of it or nothing. NotFound ("新規作成してください") while no check exists.
// `progress`, when given, hears the records done out of the total now and then. 図書 is
// read and written through `books` when given (the desk's own open table), else through a
// table of its own.
Status CloseCheck(const std::filesystem::path& folder, Date today, CloseResult* result,
                  const std::function<void(uint32_t, uint32_t)>& progress = {},
                  kv::dbase::Table* books = nullptr);

// The message of a scan, a list or a closing without a check.
inline constexpr char kNoCheckMessage[] = "新規作成してください";

}  // namespace kv::desk::tenken
