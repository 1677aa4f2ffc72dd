// Journal: what one writer of a table is changing, kept beside the data so that a writer
// killed half-way can be undone by whoever opens the table next.
//
// Each writing Table object has a file of its own in the hidden folder `.kiravel-journal`
// of the table's folder, named `<table file>.<random>.jnl`, and holds a write lock on its
// first byte while it lives. Another process that can take that lock knows the writer is
// dead. Before a change overwrites bytes of the table or of its index, their old bytes go
// into the journal (once per change unit and range); when the unit is complete, the journal
// is marked clean. Undoing a unit puts the old bytes back, newest first, and cuts the index
// file back to where the first write past its end began (blocks the unit added belong to
// nothing then). The
// table file keeps its length: a record past the header count is not a record, and another
// program may still have the old length mapped. (A live batch's rollback cuts the records
// it appended off itself where no reader can have been told of them: Table::RollbackBatch.)
//
// Other dBASE programs know nothing of the folder and need not: they see the tables as
// before. A single write syncs nothing (a killed process leaves its writes in the system's
// cache); a batch syncs the journal when it starts writing and at its end, so that after a
// power cut the next opener can still undo a batch that did not finish.
//
// Layout (little-endian): a 32-byte head — "KVJ1", state (0 clean, 1 changing), 3 bytes
// unused, serial of the unit (u32), group (u64, 0 for none, see JournalGroup), 12 unused —
// then entries of 24 bytes — 'E', target (0
// table, 1 index), 2 unused, serial (u32), offset (u64), length of the old bytes (u32),
// length of the write (u32) — each followed by its old bytes. Entries of an older unit, left past the end of a shorter new
// one, carry another serial and end the list.
//
// Not thread-safe; owned by one Table.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/file.h"

namespace kv::dbase {

class Journal {
 public:
  enum class Target : uint8_t { kTable = 0, kIndex = 1 };

  // The journal folder of the tables of `table`'s folder.
  static std::filesystem::path FolderFor(const std::filesystem::path& table);

  // Makes this writer's journal for `table` (and the folder if needed), locked while the
  // object lives. The file is removed when the object goes, unless a unit is open.
  static Status Create(const std::filesystem::path& table, std::unique_ptr<Journal>* out);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::filesystem::path& path() const { return file_->path(); }

  // Starts a unit; nothing is written until the first Flush. `durable`: the journal is
  // synced after its first write and at End.
  void Begin(bool durable);
  // Makes the open unit a member of the group `id` (JournalGroup): the next WriteHeld puts
  // it on the disk, before any held write of the unit.
  Status SetGroup(uint64_t id);
  bool active() const { return active_; }
  // Whether the unit has saved the bytes of [offset, offset + length) of `target` already.
  bool Saved(Target target, uint64_t offset, size_t length) const;
  // Keeps `before`, the bytes at `offset` of `target` that a write of `length` bytes (0:
  // before.size()) will overwrite; shorter where the write grows the file, which an undo cuts
  // back (index only). REQUIRES: Flush before the bytes are overwritten.
  Status Save(Target target, uint64_t offset, std::string_view before, size_t length = 0);
  // Writes what Save kept (a single write's first entries go down in one call); while
  // holding, keeps it in memory instead.
  Status Flush();
  // Holding: for a batch whose own writes are held back (io::WriteBehind) until WriteHeld,
  // so its entries may wait too. WriteHeld writes them (synced when durable) and must come
  // before the held writes they can undo.
  void Hold(bool on) { holding_ = on; }
  bool holding() const { return holding_; }
  Status WriteHeld();
  // Writes what Save kept without syncing it, while holding: for a run of entries too long
  // to keep in memory. The next WriteHeld syncs them, before the writes they can undo.
  Status WriteAhead();
  size_t pending_bytes() const { return pending_.size(); }
  // Whether anything was saved since Begin.
  bool written() const { return written_; }
  // Whether the unit saved bytes of `target`: only then may it have changed them.
  bool saved_any(Target target) const {
    return target == Target::kTable ? !table_saved_.empty() : !saved_.empty();
  }
  // Ends the unit: its changes stay.
  Status End();
  // Puts back what the unit saved (the caller holds the locks the unit held), then ends it.
  Status Undo(io::File* table, const std::filesystem::path& index);

  // Undoes and removes the journals of dead writers of `table` (those whose lock can be
  // taken), except `own` (this process's journal, or empty). REQUIRES: the caller holds the
  // table's whole-file lock and the index lock, so that no live writer is half-way. *undone
  // (optional) counts the units put back.
  static Status RecoverDead(const std::filesystem::path& table, io::File* table_file,
                            const std::filesystem::path& index, const std::filesystem::path& own,
                            int* undone = nullptr);

  // Watches the journals of the other writers of one table, cheaply enough to ask before
  // every write: the folder is listed again only when it changed.
  class Watch {
   public:
    explicit Watch(std::filesystem::path table);
    ~Watch();
    // Whether a dead writer left a unit to undo (dead writers' clean journals are removed
    // on the way, where the folder may be written). `own` is skipped. A journal that may
    // only be read is looked at all the same: a reader that cannot undo a unit must still
    // know that there is one.
    Status NeedsRecovery(const std::filesystem::path& own, bool* needed);

   private:
    struct Other {
      std::filesystem::path path;
      std::unique_ptr<io::File> file;
      // Opened for reading only (a program that may not write the folder): whether its
      // writer lives is asked with a read lock, which its writer's lock keeps off as well.
      bool read_only = false;
    };
    std::filesystem::path table_, folder_;
    bool listed_ = false;
    int64_t folder_mtime_ = 0;
    std::vector<Other> others_;
  };

 private:
  // Writes pending_ after what the file holds (no sync).
  Status WritePending();

  explicit Journal(std::unique_ptr<io::File> file) : file_(std::move(file)) {}

  std::unique_ptr<io::File> file_;
  bool active_ = false;
  bool durable_ = false;
  bool written_ = false;
  bool holding_ = false;
  bool unsynced_ = false;  // entries written that the next WriteHeld must sync
  uint32_t serial_ = 0;
  uint64_t group_ = 0;
  uint64_t end_ = 0;
  std::string pending_;  // the head (until the first Flush) and entries not yet written
  // Where in pending_ the last entry begins (npos: none there): a table entry that follows
  // it in the file grows it instead of adding one, so that a batch going through records in
  // order keeps one entry per run.
  size_t tail_ = std::string::npos;
  // The table's bytes kept by the unit, as merged ranges (start -> end): a write within
  // them finds its old bytes kept already, whichever entries hold them. A batch going
  // through records in order keeps one range.
  std::map<uint64_t, uint64_t> table_saved_;
  // Ranges of the index kept by the unit, asked before every write of it (hashed: a batch
  // keeps one per block it changes).
  struct Range {
    uint8_t target;
    uint64_t offset;
    size_t length;
    bool operator==(const Range&) const = default;
  };
  struct RangeHash {
    size_t operator()(const Range& r) const {
      return std::hash<uint64_t>()(r.offset * 0x9E3779B97F4A7C15ull ^ (uint64_t{r.length} << 1) ^
                                   r.target);
    }
  };
  std::unordered_set<Range, RangeHash> saved_;
  // The ranges of saved_ asked for lately, one per slot by their block: a run of index
  // changes asks for the same tag heads and leaves again and again, and the set's look-up
  // misses the processor's cache once the unit has changed thousands of blocks. Only ranges
  // found in saved_ go here; cleared with it.
  static constexpr size_t kRecentSlots = 256;
  static constexpr Range kNoRange{0xFF, 0, 0};
  static std::array<Range, kRecentSlots> NoRecent() {
    std::array<Range, kRecentSlots> a;
    a.fill(kNoRange);
    return a;
  }
  mutable std::array<Range, kRecentSlots> recent_ = NoRecent();
  void ClearSaved() {
    saved_.clear();
    table_saved_.clear();
    recent_.fill(kNoRange);
  }
};

// A group: the units of several tables' journals (in one folder) that land together. The
// group's file in the journal folder, locked by its maker while it lives, is the group's
// state: while it is there, a dead member's unit is undone as any other; once it is gone,
// the group committed and a dead member's unit stays. So the commit is the removal of one
// file, made before any member's unit is ended; a group that is rolled back removes its
// file only after every member was put back.
class JournalGroup {
 public:
  // Makes the group's file beside the journals of `table` (synced, with its folder, before
  // this returns: a member must never name a group whose file a power cut can take away).
  static Status Create(const std::filesystem::path& table, std::unique_ptr<JournalGroup>* out);
  // Not committed nor abandoned: the file stays for the next opener of a member's table.
  ~JournalGroup();
  JournalGroup(const JournalGroup&) = delete;
  JournalGroup& operator=(const JournalGroup&) = delete;

  uint64_t id() const { return id_; }
  // The commit: the file goes, and the folder is synced.
  Status Commit();
  // Every member was put back: the file goes, with nothing to decide any more.
  void Abandon();

  // Whether a unit of group `id` in `folder` (a journal folder) committed.
  static bool Committed(const std::filesystem::path& folder, uint64_t id);
  // Removes the files of dead groups that no journal of `folder` names any more.
  static void ClearDead(const std::filesystem::path& folder);

 private:
  JournalGroup(std::unique_ptr<io::File> file, uint64_t id) : file_(std::move(file)), id_(id) {}
  std::unique_ptr<io::File> file_;
  uint64_t id_;
};

}  // namespace kv::dbase
