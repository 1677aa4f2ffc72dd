// The engine's private view of an open table (Table::Rep) and the helpers its files share:
// records and look-ups (table.cpp), what the object knows of its file and index
// (table_rep.cpp), batches (batch.cpp), the pack and the writing of a replacement file
// (pack.cpp), the stamps of a table cut short or an index lagging (table_stamp.cpp), recovery
// from a killed writer (table_recovery.cpp).
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbase/file.h"
#include "platform/dbase/format.h"
#include "platform/dbase/journal.h"
#include "platform/dbase/key_index.h"
#include "platform/dbase/lock.h"
#include "platform/dbase/mdx_index.h"
#include "platform/dbase/table.h"

namespace kv::dbase {
namespace internal {

namespace fmt = format;

constexpr uint64_t kMarkerStart = fmt::kLockFileStart;
constexpr uint64_t kTableLockStart = fmt::kLockFileStart + 1;
constexpr uint64_t kTableLockLength = fmt::kLockFileLength - 1;
// The header byte and the append byte are neighbours: one range, one system call.
constexpr uint64_t kAppendLockStart = fmt::kLockHeader;
constexpr uint64_t kAppendLockLength = 2;
static_assert(fmt::kLockAppend == fmt::kLockHeader + 1);

constexpr int kMaxFields = 255;
// What a write may change in the header, kept in the journal before it does: the date, the
// count and the index generation.
constexpr size_t kHeadBytes = fmt::kIndexGeneration + 4;
constexpr size_t kCopyChunk = 1 << 20;

// The bodies live in the .cpp files; what stays inline here, besides plain getters, is only
// what sits on the path of every record read (the byte codecs below, RecordOffset, Apart,
// HeldRecord, Peek, RecordBytes, EnsureMapped, NewCall), where a call out of line per record
// would show in a scan.
inline uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned char>(p[1]) << 8));
}
inline uint32_t Le32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}
inline void PutLe16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutDate(char* p, const Date& d) {
  p[0] = static_cast<char>(std::clamp(d.year - 1900, 0, 255));
  p[1] = static_cast<char>(d.month);
  p[2] = static_cast<char>(d.day);
}

// A file's name as messages give it.
std::string Name(const std::filesystem::path& p);
// A table as messages name it: 表「name」.
std::string Label(const std::string& name);

// The parts of a header the engine works with, plus its bytes as stored.
struct Layout {
  Header header;
  std::vector<FieldDef> fields;
  std::string raw;  // header_length bytes
};

// The length to map for a file of `size` bytes: room for appends, so that a growing table
// is remapped rarely.
uint64_t MapCapacity(uint64_t size);

// The records in use: the header's count `stored`, or the whole records a file of `size`
// bytes holds, whichever is less.
uint32_t CountInUse(uint32_t stored, uint64_t size, const Header& h);

// Reads and checks the header of `file`. Every length is checked against the file before
// it is used, so that flipped bytes give Corruption and never a read past the end.
Status ReadLayout(const io::File& file, const std::string& name, uint64_t size, Layout* out);

// An open file with its locks taken, and what was read from it.
struct Attached {
  std::unique_ptr<io::File> file;
  Layout layout;
  io::FileStamp stamp;
  uint32_t count = 0;
};

LockRetry RetryOf(const OpenOptions& o);

// Opens `path` in `options.mode`, takes the mode's lifetime lock and reads the header.
Status Attach(const std::filesystem::path& path, const OpenOptions& options, Attached* out);

// Removes the temporary file unless the work succeeded.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path p);
  ~TempGuard();
  void Keep();

 private:
  std::filesystem::path path_;
};

// Writes a table to a new temporary file beside `target`: `raw_header` (fixed up with the
// count and today's date), the records that `next` hands out (false when done), the end
// mark; then syncs it. *file gets the open temporary file.
Status WriteTableFile(const std::filesystem::path& target, std::string raw_header,
                      const std::function<bool(std::string_view*)>& next,
                      std::unique_ptr<io::File>* file);

// The same failure with what it means for the table in front.
Status InFront(const std::string& prefix, const Status& s);

// A finished index file written beside its final name (`<index>.new`), renamed over it
// once the table it belongs to is in place, removed if that never happens.
class PendingIndex {
 public:
  explicit PendingIndex(std::filesystem::path final_path);
  ~PendingIndex();
  const std::filesystem::path& temp() const { return temp_; }
  Status Commit();

 private:
  std::filesystem::path final_, temp_;
  bool done_ = false;
};

// Holds the production index's lock for one write.
class IndexLock {
 public:
  IndexLock() = default;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock();
  Status Take(ProductionIndex* index);

 private:
  ProductionIndex* index_ = nullptr;
};

}  // namespace internal

using namespace internal;

struct Table::Rep {
  std::filesystem::path path;
  std::string name;  // for messages
  OpenOptions options;
  std::unique_ptr<io::File> file;
  io::Mapping map;
  Layout layout;
  uint32_t count = 0;
  io::FileStamp stamp;  // as of our last look at the file or our last write
  LockSet locks;
  std::set<uint32_t> record_locks;  // explicit LockRecord of the caller
  bool table_locked = false;        // explicit LockTable of the caller
  bool in_batch = false;            // between BeginBatch and CommitBatch/RollbackBatch
  bool batch_locked_table = false;  // the batch took the table lock (the caller had not)
  bool batch_has_lock = false;      // the batch's first write has taken the table lock
  // A write of the batch has gone through under the table lock: since then nobody else has
  // written, so what this object knows of the file (count, header, stamp) is the truth, and
  // the later writes of the batch skip looking at the file again.
  bool batch_settled = false;
  bool batch_appended = false;  // the batch's unit has kept the end mark of its first append
  bool batch_index_held = false;  // the batch keeps the index lock until it ends
  bool batch_dated = false;       // the batch has written today's date in the header
  bool lookups = false;           // BeginLookups holds the index for reading
  std::unique_ptr<ProductionIndex> index;  // the .MDX, when the table has one

  // ---- crash safety (journal.h) ----
  // A change of a record together with index keys, and every change of a batch, is one
  // unit of this writer's journal: the old bytes go there before the new ones go down.
  std::unique_ptr<Journal> journal;      // made by the first unit
  std::unique_ptr<Journal::Watch> watch;  // the other writers' journals of this table
  struct IndexObserver : MdxWriteObserver {
    Rep* r = nullptr;
    bool Wants(uint64_t offset, size_t length) override;
    Status Save(uint64_t offset, size_t length, std::string_view before) override;
  } observer;

  // Bumped whenever a change by another program is seen; an index built under an older
  // generation is rebuilt before use.
  uint64_t generation = 0;
  struct Slot {
    std::unique_ptr<KeyIndex> index;
    uint64_t generation = 0;
  };
  std::map<int, Slot> indexes;

  // A record of blank values with the end mark after it, as Append makes it for all-null
  // values (a gap between fields, which some files have, as zeros): appends start from a
  // copy and encode only the values they have. Made again for a new layout.
  std::string blank;
  uint64_t blank_generation = ~uint64_t{0};
  const std::string& BlankRecord();

  // Encodes `v` into field `field` of the record at `rec` (record_length bytes), through
  // `scratch`; a field that reaches past the record (a broken layout) is cut at its end.
  Status PutField(char* rec, int field, const Value& v, std::string* scratch) const;

  const Header& header() const { return layout.header; }
  uint64_t RecordOffset(uint32_t recno) const {
    return layout.header.header_length + uint64_t{recno - 1} * layout.header.record_length;
  }

  // ---- reading records ----
  // Records are read two ways. One far from the record read before goes through pread: the
  // first touch of a mapped page costs a page fault that maps the pages around it too, about
  // ten times a pread of one record (more on a virtual machine), and a look-up never comes
  // back for the neighbours. A run of near records (a scan, a key order that follows the
  // record numbers) goes through the mapping, where one fault serves many records; so does
  // every read once this object has made about two scattered reads per fault-sized window
  // of the file, since by then the mapping is the cheaper way to the rest. The mapping is
  // made by the first read that needs it, so a process that only looks up never makes it.
  static constexpr uint64_t kFaultWindow = 64 * 1024;
  static constexpr size_t kCopyBudget = 1 << 20;  // bytes of RawRecord copies per call
  uint32_t last_read = 0;    // record number of the last read, 0 = none yet
  bool last_mapped = false;  // whether it went through the mapping
  uint64_t scattered = 0;    // reads made with pread
  // Copies of scattered records that RawRecord handed out since the last non-const call,
  // whose views must stay valid until then; when they are used up, the mapping serves.
  std::vector<std::unique_ptr<char[]>> copies;
  size_t copies_used = 0;
  std::string scratch;  // the other reads with pread: valid until the next one
  // Update's and UpdateRun's buffers, kept from call to call.
  std::string update_encoded, update_before, update_after;
  std::string run_before;

  // Whether to read record `recno` with pread (`allowed` false: it cannot be), rather than
  // through the mapping. Notes the read.
  bool Apart(uint32_t recno, bool allowed = true) {
    const uint32_t len = header().record_length;
    const uint32_t near = std::max<uint32_t>(1, static_cast<uint32_t>(kFaultWindow / len));
    const bool run = last_read != 0 && ((recno > last_read && recno - last_read <= near) ||
                                        (recno == last_read && last_mapped));
    const uint64_t windows = uint64_t{count} * len / kFaultWindow + 1;
    const bool apart = allowed && !run && scattered < 2 * windows;
    last_read = recno;
    last_mapped = !apart;
    if (apart) ++scattered;
    return apart;
  }

  // Reads the first `n` bytes of record `recno` into `dst` with pread.
  Status ReadApart(uint32_t recno, char* dst, size_t n);

  // The first `n` bytes (0: all) of record `recno`, read the cheaper way (Apart); the view
  // is valid until the next read. REQUIRES: 1 <= recno <= count.
  Status Peek(uint32_t recno, size_t n, std::string_view* out) {
    const size_t len = header().record_length;
    if (n == 0 || n > len) n = len;
    if (Apart(recno) || HeldRecord(recno)) {
      scratch.resize(n);
      KV_RETURN_IF_ERROR(ReadApart(recno, scratch.data(), n));
      *out = std::string_view(scratch.data(), n);
      return Status::OK();
    }
    std::string_view b;
    KV_RETURN_IF_ERROR(RecordBytes(recno, &b));
    *out = b.substr(0, n);
    return Status::OK();
  }

  // The start of a non-const call: the RawRecord copies may be handed out again.
  void NewCall() { copies_used = 0; }

  // Takes the freshly attached file and what was read from it in place of the old one.
  void Commit(Attached&& a);

  // Grows the mapping to reach `end`, once there is one (the first read that needs it maps).
  Status KeepMapped(uint64_t end);

  Status EnsureMapped(uint64_t end) {
    if (end <= map.length()) return Status::OK();
    io::FileStamp fs;
    KV_RETURN_IF_ERROR(file->Stat(&fs));
    return map.Map(*file, MapCapacity(std::max(end, fs.size)));
  }

  // The record's bytes in the mapping. REQUIRES: 1 <= recno <= count.
  // A record a batch holds back is read from what it holds instead, into a buffer valid
  // until the next such read.
  std::string held_copy;
  Status RecordBytes(uint32_t recno, std::string_view* out) {
    uint64_t off = RecordOffset(recno);
    if (HeldRecord(recno)) {
      held_copy.resize(header().record_length);
      KV_RETURN_IF_ERROR(ReadApart(recno, held_copy.data(), held_copy.size()));
      *out = held_copy;
      return Status::OK();
    }
    KV_RETURN_IF_ERROR(EnsureMapped(off + header().record_length));
    *out = std::string_view(map.data() + off, header().record_length);
    return Status::OK();
  }

  // Whether this object may write: not when opened for reading, nor while the table is cut
  // short or its index is missing.
  Status CheckWritable() const;

  // ---- a table cut short, an index of an older state (Table::problem; table_stamp.cpp) ----
  // The header's count when it promises more records than the file holds (0 otherwise):
  // the end of the table is lost, and nothing is written to it until the pack of the
  // maintenance program has made it the records it holds.
  uint32_t promised = 0;
  // The production index belongs to an older state of the table (MdxStamp): searches go
  // past it and nothing is written until the index is made anew, or until a later look
  // finds it true again (LookAgainAtIndex).
  bool index_lags = false;
  // The table and its index as they were when the index was last found lagging: only a
  // change of either is worth another look.
  io::FileStamp lag_table_seen, lag_index_seen;
  // The header says the table has a production index, and there is no index file: searches
  // read the records, and nothing is written until the maintenance program has made it.
  bool index_missing = false;

  std::string CutShortText() const;
  std::string LagText() const;
  std::string MissingIndexText() const;

  // Runs `look` while no other writer can be half-way through a write of the header (a
  // batch's held pages may reach the file header first): under a read lock on the header
  // and append bytes, which every writer of the count holds while it writes. *busy: another
  // writer holds them, and `look` did not run. Nobody else writes beside an exclusive holder
  // or our own table lock (a read lock taken over our own write lock would give it up).
  template <typename Look>
  Status WithWritersOut(bool* busy, Look look);

  // Whether the header promises more records than the file holds, for good: not while a
  // live writer is at work (WithWritersOut), which is how a reader opening in the middle of
  // another program's write is never told its table is cut short.
  Status CheckWholeRecords();

  // Whether the production index was last written for another state of the table than its
  // header's (MdxStamp) and misses or misnames records: sets index_lags. Where the stamps
  // disagree the tags are compared with the records, and an index found true is stamped
  // anew by a writer, so that the comparison is made once.
  Status CheckIndexStamp();

  // An index found lagging is looked at again once the table or the index has changed since
  // (another program may have put them in step): writes go through again when it is true.
  Status LookAgainAtIndex();

  // After a change of the tags, under the index lock and within the change's unit: the index
  // is stamped with the table's count after the change. An append keeps the generation the
  // table's header has (`kept`, read under the append lock): the count tells its state. Any
  // other change moves the generation on, in the header too, past both files'.
  Status StampIndex(uint32_t table_count, const uint32_t* kept = nullptr);

  // Keeps the index header's stamped bytes in the open unit now, with the table's old bytes
  // in the same flush of the journal, rather than in a flush of their own when StampIndex
  // writes them. REQUIRES: the index lock.
  Status SaveIndexStamp();

  // The index generation as the table's header holds it now (read from the file, or just
  // written). Every look at the header takes it in: an append within a settled batch stamps
  // the index with the generation this object knows, and one left from before another
  // program's change of the tags would part the two files for good.
  void KnowGeneration(uint32_t g);

  // The error for a record number past the count.
  Status NoRecord(uint32_t recno) const;

  // The message for a record whose lock another program holds.
  std::string RecordBusy(uint32_t recno) const;

  // Notes a change by another program since our last look (before we write ourselves, so
  // that our own write is not taken for theirs).
  Status NoteForeignChange();

  // After a write of ours: the stamp taken anew, so that the write is not taken for another
  // program's (within a batch holding the table lock, once at its end instead).
  Status AfterOwnWrite();

  // ---- a batch's writes held back ----
  // Once a batch holds the table lock, its writes to the table and (once it holds the index
  // lock) to the index stay in memory (io::WriteBehind), and so do the journal's entries;
  // they go down together at the commit, or sooner when they grow past hold_limit: the
  // journal first (synced), then the table's and the index's pages, adjacent ones in one
  // call. A write of a batch is then a few copies in memory instead of three system calls,
  // and a batch killed before its commit has not touched the files at all.
  static inline size_t hold_limit = size_t{4} << 20;

  // The bytes the batch holds back: table, index and journal.
  size_t HeldBytes() const;

  // Writes what the batch holds: the journal that can undo it, then the table and the index.
  Status WriteHeld();

  // Lets writes through again once the batch ends; what it held is written or dropped.
  Status StopHolding();
  void DropHeld();

  // Whether bytes of record `recno` are held back: the mapping does not show them then.
  bool HeldRecord(uint32_t recno) const {
    return file->behind().Holds(RecordOffset(recno), header().record_length);
  }

  // A batch that changes the tags keeps the index lock from its first change of them to its
  // end: taken per record, each write would read the tags' heads and leaves again. Other
  // writers are held off by the table lock anyway; searches wait for the batch's end, as
  // they would see its tags half-way otherwise.
  Status HoldIndexForBatch();

  // Whether this write may trust what the object knows of the file (see batch_settled).
  bool Settled() const;

  // NoteForeignChange, except where nobody else can have written since our last write.
  Status NoteForeignChangeUnlessSettled();

  // The count other programs' appends have reached, or ours where nobody else writes.
  Status CurrentCount(uint32_t* n);

  // Writes today's date into the header unless it is there already.
  Status TouchDate();

  // Record bytes for the production index.
  ProductionIndex::RecordSource Source();

  // The count other programs' appends have reached (read under a lock that keeps the
  // records it counts from changing under us).
  Status FreshCount(uint32_t* n);

  // Opens the production index beside the table, if there is one to open.
  Status AttachIndex();

  // The production index's file: the open one's, or where one would be.
  std::filesystem::path IndexPath() const;
  // This writer's journal file, empty before its first unit.
  std::filesystem::path OwnJournal() const;

  // Starts a unit of the journal (within a batch, the batch's one unit).
  Status StartUnit();

  // The record as a write finds it, under the write's locks: read from the file again,
  // since another program may have changed it; within a settled batch nobody else writes,
  // and the cheaper read (Peek) serves.
  Status ReadForWrite(uint32_t recno, std::string* out);

  // Keeps the table's bytes of [offset, offset + n) in the open unit (once per unit).
  Status SaveTable(uint64_t offset, size_t n);

  // The same with the old bytes at hand.
  Status SaveTableBytes(uint64_t offset, size_t n, std::string_view before);

  // Ends a single write's unit: kept when `st` is OK, put back otherwise. A batch's unit
  // stays open for the next write.
  Status FinishUnit(const Status& st);

  // Puts back what the open unit changed. REQUIRES: the unit's locks (and the index lock,
  // where the unit changed the index) held.
  Status UndoUnit();

  // What this object remembers may be ahead of the files after an undo.
  void AfterUndo();

  // Whether a dead writer of this table left a unit half-way, which must be undone before
  // this writer reads. Asked under the locks of a write: a writer killed later than this
  // cannot have held them. Inside our batch nobody else can have written.
  Status DeadWriterLeftUnit(bool* needed);

  // The first write of a batch takes the table lock (a statement that changes nothing
  // takes none), and puts back first what a dead writer left; from then on nobody else
  // writes until the batch ends.
  Status BatchLock();

  Status EndBatch(Table* t);
  Status LandBatch();

  // Undoes dead writers' units under the whole-table lock (no live writer is half-way
  // then) and the index lock (no search sees the tags while they are put back).
  // REQUIRES: no lock of a write of ours held but the caller's own (LockRecord, LockTable).
  Status RecoverDead();

  // Index slots that are current (the others are rebuilt when next used).
  // (Defined in table.cpp, its only user.)
  template <typename Fn>
  void ForCurrentIndexes(Fn fn);
};

namespace internal {

// A reader opening `path` puts a dead writer's half-done change back first (through a
// handle of its own, under the writers' locks).
Status RecoverForReader(const std::filesystem::path& path, const OpenOptions& options);

// Opens the table for a reader (OpenMode::kReadOnly), which holds no lock that keeps a
// swap of files off: the table and its index are opened between two looks at the swaps of
// the table, and opened again when a swap came between, so that they are of one state. A
// swap that stays under way, or that the reader cannot finish, is told (Locked).
Status AttachForReader(Table::Rep& r);

// An open table about to be read again: what a writer that died since our last look left
// half-way is put back first.
Status RecoverBeforeRead(Table::Rep& r);

// Looks at the table's records and index as an opener does (a table cut short, an index of
// an older state), after putting back a dead writer's half-done change that the look found.
Status LookAtState(Table::Rep& r);

// Hands out the live records of a table one by one, for Pack and Copy to write into a new
// file. A record that cannot be read stops the walk and sets `failed`.
struct LiveRecordWalk {
  Table::Rep& r;
  uint32_t next_recno = 1;
  bool failed = false;

  // The next live record into *rec; false at the end or on a failed read.
  bool Next(std::string_view* rec);
};

}  // namespace internal
}  // namespace kv::dbase
