// The work of the maintenance program (KVMaint) on a data folder, apart from its window:
// the rebuild of the four tables, the deletion of old returned loans and the backup copy.
//
// Every operation here works while desks may be running on other PCs:
//  - a pack needs the table to itself (exclusive open) and is refused while another program
//    has it open for writing; each pack is written beside the table and renamed over it, so
//    a table is always either as before or as after;
//  - the deletion of loans is one batch of the loans table: it holds the table lock (no desk
//    writes meanwhile) and happens entirely or not at all;
//  - the backup holds every table file of the folder against writers while it copies, so
//    that the copy is one consistent state of the library, and lands under its dated name
//    only once every file of it has been copied and is on the disk.
//
// Messages are Japanese, ready for a message box. User-interface thread or any one thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/status.h"
#include "platform/dbase/table.h"

namespace kv::maint {

// --- Rebuild ---------------------------------------------------------------------------------

// One table of the rebuild: its name (file stem) and the label the progress window shows.
struct PackStep {
  const char* table;
  const char* label;
};
// 利用者, 貸出返却, 貸出予約, 図書 — readers first, the large catalogue last.
const std::vector<PackStep>& RebuildOrder();

// What a pack did to one table.
struct PackReport {
  uint32_t kept = 0;     // records in the packed table
  uint32_t removed = 0;  // deleted records that went
  bool index_made = false;  // the index file was missing and has been made
  uint32_t promised = 0;    // a table cut short: the count its header promised (else 0)
  bool index_lagged = false;  // its index belonged to an older state and was made anew
};

// Packs `folder`/`table`.dbf: opens it exclusive (Locked when another program has it open
// for writing; the message names the table), clears what a killed pack of it left
// (ClearPackLeftovers), removes its deleted records and writes its production index anew
// (which mends an index of an older state of the table). A table of the four whose index
// file is missing gets one, with the tags the library's layout gives it. A table cut short
// (dbase::Table::cut_short) is made the records it holds only with `repair_cut_short`, which
// the librarian has agreed to; without it nothing is done and the status says why. The table
// is closed again on every path. *report (optional) gets the counts.
Status PackTableFile(const std::filesystem::path& folder, const std::string& table,
                     PackReport* report = nullptr, const dbase::OpenOptions& options = {},
                     bool repair_cut_short = false);

// What opening one of the library's tables tells (dbase::Table::problem).
struct TableState {
  std::string table;    // file stem, as in RebuildOrder
  std::string problem;  // Japanese; empty when all is well
  bool cut_short = false;
  uint32_t promised = 0;  // the header's count of a table cut short
  uint32_t present = 0;   // the records its file holds
};
// The four tables of `folder` in RebuildOrder, each opened for reading as the programs open
// them. A table that cannot be opened at all is left out: the operation that needs it tells.
std::vector<TableState> LibraryTableStates(const std::filesystem::path& folder);
// The problems of LibraryTableStates as one text for a message box; empty when none.
std::string TableProblemsText(const std::vector<TableState>& states);

// --- Deletion of returned loans ---------------------------------------------------------------

// The school years whose returned loans may be deleted: from the school year of the
// earliest loan up to the one before `today`'s (the current year's loans are never offered).
// `has_loans` is false for a loans table without live records; `min > max` means the
// earliest loan belongs to the current school year, so nothing can be deleted.
struct YearRange {
  bool has_loans = false;
  int min = 0;
  int max = 0;
  bool empty() const { return !has_loans || min > max; }
};
Status LoanYearRange(const std::filesystem::path& folder, const Date& today, YearRange* range);

// The first day after school year `year`: 1 April of year + 1. Loans lent before it belong
// to school year `year` or earlier.
Date FirstDayAfterYear(int year);

// Deletes every returned loan (返却済 true) lent before FirstDayAfterYear(year), as one
// batch of 貸出返却: all of them or, on any failure, none. Open loans (返却済 false or
// empty) are never deleted. *deleted gets how many went (0 on failure).
Status PurgeReturnedLoans(const std::filesystem::path& folder, int year, int* deleted,
                          const dbase::OpenOptions& options = {});

// --- Backup ------------------------------------------------------------------------------------

// The dated folder name of a backup taken at `local`: YYYYMMDDhhmmss.
std::string BackupStamp(const std::tm& local);

// Refuses a backup folder the copy cannot go to: empty, not absolute, a file, or the data
// folder itself or a folder inside it (the copy would copy itself).
Status CheckBackupFolder(const std::filesystem::path& data_folder,
                         const std::filesystem::path& backup_folder);

// Called with each file's name (relative to the data folder) before it is copied.
using BackupProgress = std::function<void(const std::string& name)>;

// What a finished backup made, and what the librarian should know about it.
struct BackupResult {
  std::filesystem::path made;  // the dated folder
  // Symbolic links of the data folder, copied as links (relative to the data folder): the
  // copy points where the original pointed and does not hold what lies there.
  std::vector<std::string> links;
  // Entries that are neither file, folder nor link (a pipe, a device), left out.
  std::vector<std::string> skipped;
};

// Copies the whole of `data_folder` (subfolders too) into `backup_folder`/`stamp`:
//  1. checks the folders (CheckBackupFolder) and that `stamp` is not taken;
//  2. holds every table file of the folder (*.dbf) against writers, so the copy is one
//     state of the library (Locked, naming the table, when a desk holds a lock too long).
//     Only read locks and reads: a read-only data folder is backed up as well. Opening a
//     table puts back what a killed writer left half-done (or refuses it, where the folder
//     cannot be written), so the copy holds no half batch;
//  3. lists the folder only then, leaving out the engine's working files (the journal
//     folder, whose journals under these locks are the clean ones of running programs, and
//     the temporary files of a pack or copy), and copies the rest into `stamp`.partial
//     (a file that changes length meanwhile fails the backup); symbolic links are copied
//     as links;
//  4. syncs every file and folder of the copy, then renames `stamp`.partial to `stamp` —
//     only a complete, checked copy on the disk carries the name.
// A `.partial` folder of an earlier backup killed half-way is removed on the way (never one
// that another running backup holds). On failure the partial folder is removed and the
// status tells why, in Japanese (a full disk included).
Status Backup(const std::filesystem::path& data_folder, const std::filesystem::path& backup_folder,
              const std::string& stamp, const BackupProgress& progress = {},
              BackupResult* result = nullptr, const dbase::OpenOptions& options = {});

// Removes what a killed rebuild of `table` left in `folder`: the pack's temporary table and
// index files, when no program holds them and they have been left alone for a while.
// REQUIRES: the caller has the table open exclusive, so no pack of it runs elsewhere.
void ClearPackLeftovers(const std::filesystem::path& folder, const std::string& table);

}  // namespace kv::maint
