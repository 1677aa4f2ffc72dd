// MdxFile: a dBASE IV production index (.MDX): up to 47 tags, each a B-tree of keys that
// point at record numbers of the table beside it. Layout: dbase.md §1.3 of the format notes;
// constants in mdx.cpp.
//
// Keys going in and out are the stored key bytes, exactly `key_length` long: C keys are
// CP932 bytes padded with blanks, N keys 12-byte BCD (bcd.h), D keys the Julian day number
// as a little-endian double. KeyExpression (mdx_expr.h) computes them from records. Order:
// C keys compare as unsigned bytes (the CP932 byte order of the tables), N and D keys by
// value; a descending tag reverses it. Equal keys are kept in record order by our writes;
// files written by others may hold them in another order, and every call here copes.
//
// Sharing: several processes may have the file open. Every change is made under the index
// lock, one byte at 0xEFFFFFFE of the .MDX taken as an open-file-description lock (the byte
// other dBASE IV engines lock); a search takes the same byte shared for its length, so it
// never sees a node half-way through a change. Every call sees the other processes' last
// change: under the lock it reads the tag's header (root page and the serial byte that every
// change bumps) and the file's allocation fields, and keeps the interior nodes it read before
// only while all of them are as they were; leaves are read anew on every call.
//
// Failure: a change that splits or drops nodes writes the new nodes into free blocks first and
// links them in with one last block write (the parent node, or the root pointer of the tag),
// so a failed write leaves the tree as it was, at worst with blocks that belong to nothing,
// which Check reports and Rebuild reclaims. A whole new file (Create, Rebuild) is written to a
// temporary file and renamed over the old one.
//
// An MdxFile object is not thread-safe; use one per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace kv::dbase {

struct MdxTagDef {
  std::string name;        // UTF-8; at most 10 bytes in CP932
  std::string expression;  // key expression, UTF-8 (e.g. the field name)
  std::string filter;      // FOR expression, UTF-8; empty for none
  char key_type = 'C';     // 'C', 'N' or 'D'
  int key_length = 0;      // C: 1..100; N: 12; D: 8
  bool unique = false;     // the tag keeps only the first record of equal keys
  bool descending = false;
};

struct MdxEntry {
  std::string key;
  uint32_t recno = 0;
};

struct MdxOpenOptions {
  bool read_only = false;
  // The index lock, when another program holds it, is retried this many times.
  int lock_retries = 100;
  int lock_wait_ms = 20;
};

struct MdxCreateOptions {
  int block_pages = 2;     // block size in 512-byte pages (2..32); real files use 2
  std::string table_name;  // UTF-8; the table's file name without extension (header bytes 4-19)
  // The state of the table the new file is made from (MdxStamp); none when `stamped` is false.
  bool stamped = false;
  uint32_t stamp_count = 0;
  uint32_t stamp_generation = 0;
};

// Which state of its table an index file was last written for, kept by this engine in
// reserved bytes of the file header (48..63, which other programs leave as they find them
// or zero): the table's record count and a generation number that the table's header
// carries too (bytes 20..23) and that every change of the tags other than an append moves on
// in both files (appends move the count; a pack, which lowers it, moves the generation). A
// copy of the file's own date of last update is kept with them: a file changed since by a
// program that knows nothing of the stamp on another day has another date there, and its
// stamp says nothing any more. Changed on the same day, it still looks like ours: a stamp
// that disagrees with the table only says that the tags must be compared with the records.
struct MdxStamp {
  bool ours = false;  // written by this engine and not changed by another program since
  uint32_t count = 0;
  uint32_t generation = 0;
};

// What Check found. Problems are Japanese sentences for the maintenance tool's report.
struct MdxCheckReport {
  struct Tag {
    int depth = 0;  // levels of the tree; 1 = the root is a leaf
    uint64_t keys = 0;
    uint32_t nodes = 0;
  };
  std::vector<Tag> tags;
  uint32_t pages = 0;        // pages in the file (header field)
  uint32_t free_blocks = 0;  // blocks on the free list
  std::vector<std::string> problems;
  bool ok() const { return problems.empty(); }
};

// Told of each change to an index file in place, before it is made, so that the bytes it
// overwrites can be kept (the table's journal).
class MdxWriteObserver {
 public:
  virtual ~MdxWriteObserver() = default;
  // Whether Save wants the bytes of [offset, offset + length).
  virtual bool Wants(uint64_t offset, size_t length) = 0;
  // `before`: the bytes of [offset, offset + length) now, shorter where the file ends (the
  // write grows it). A failure stops the change.
  virtual Status Save(uint64_t offset, size_t length, std::string_view before) = 0;
};

class MdxFile {
 public:
  // Opens an existing index. *out is set only on success.
  static Status Open(const std::filesystem::path& path, const MdxOpenOptions& options,
                     std::unique_ptr<MdxFile>* out);

  // Writes a new index holding `tags`, tag i filled with entries[i] (any order; missing
  // trailing lists are empty). A unique tag keeps the lowest record number of equal keys.
  // Written to a temporary file and renamed over `path`.
  static Status Create(const std::filesystem::path& path, const std::vector<MdxTagDef>& tags,
                       const std::vector<std::vector<MdxEntry>>& entries,
                       const MdxCreateOptions& options = {});

  ~MdxFile();
  MdxFile(const MdxFile&) = delete;
  MdxFile& operator=(const MdxFile&) = delete;

  const std::filesystem::path& path() const;
  int block_size() const;
  int tag_count() const;
  // REQUIRES: 0 <= i < tag_count().
  const MdxTagDef& tag(int i) const;
  // Tag named `name` (ASCII letters without regard to case), or -1.
  int FindTag(std::string_view name) const;
  // Order of two keys of tag `i`: <0, 0, >0.
  int CompareKeys(int tag, std::string_view a, std::string_view b) const;
  // A key as a librarian reads it: a number, a date, a quoted text.
  std::string KeyText(int tag, std::string_view key) const;

  // Record numbers of the entries whose key equals `key`, in the order the tag holds them.
  Status Find(int tag, std::string_view key, std::vector<uint32_t>* recnos);
  // Calls `visit` for the entries with lo <= key <= hi (nullptr: no bound) in tag order,
  // until it returns false. `visit` must not change this index.
  Status Scan(int tag, const std::string* lo, const std::string* hi,
              const std::function<bool(std::string_view key, uint32_t recno)>& visit);
  // Number of levels of the tag's tree (1 = the root is a leaf).
  Status Depth(int tag, int* depth);

  // Adds an entry. *added (optional) is false when nothing was added: the entry is there
  // already, or the tag is unique and holds an equal key (dBASE keeps the first).
  Status Insert(int tag, std::string_view key, uint32_t recno, bool* added = nullptr);
  // Removes the entry (key, recno). *removed (optional) is false when the tag has no such
  // entry (a unique tag holding another record for that key, or an index out of date).
  Status Remove(int tag, std::string_view key, uint32_t recno, bool* removed = nullptr);

  // The stamp as the file holds it now (held writes included).
  Status ReadStamp(MdxStamp* out);
  // Stamps the file as written for a table of `count` records at `generation`.
  // REQUIRES: Lock held.
  Status WriteStamp(uint32_t count, uint32_t generation);
  // The header bytes that WriteStamp (and every allocation) rewrites, as they are now, at
  // *offset: a write that knows it will stamp keeps them in its journal with its other old
  // bytes, in the same flush. REQUIRES: Lock held.
  Status StampedBytes(uint64_t* offset, std::string* out);

  // Takes the index lock for a sequence of calls (the table's check-then-write): other
  // processes can neither change nor search the index until Unlock. Calls nest.
  Status Lock();
  // The same for reading only: others may search too, but not change the index.
  Status LockShared();
  Status Unlock();
  bool locked() const;

  // Sees every change to the file in place before it is written (not whole new files:
  // Create, Rebuild). Not owned; nullptr for none.
  void SetObserver(MdxWriteObserver* observer);
  // Drops what this object keeps of the file (another program put older bytes back).
  void Forget();

  // Holds writes back in memory (io::WriteBehind) for a batch that keeps the index lock
  // throughout: searches and changes of this object see them; WriteHeld writes them (after
  // the journal that can undo them), StopHolding writes them and lets writes through again,
  // DropHeld forgets them.
  Status HoldWrites();
  Status WriteHeld();
  Status StopHolding();
  void DropHeld();
  size_t held_bytes() const;

  // Replaces the whole file by a new one with the same tags filled with `entries` (as
  // Create), then reopens it. REQUIRES: no other process has the file open (the table is
  // open exclusive), and no Lock held.
  Status Rebuild(const std::vector<std::vector<MdxEntry>>& entries);

  // Checks the structure of every tag (page numbers, key counts, key order within and across
  // nodes, equal depth of leaves, unique keys, every block of the file either a tag header, a
  // node of exactly one tag, or on the free list). With `expected` (one list per tag, in any
  // order; nullptr for a tag not to compare), also that each tag holds exactly those
  // entries; for a unique tag, one entry per distinct key, naming one of the records that
  // hold it. The result is in *report; the Status is Corruption when problems were found,
  // IOError when the file could not be read.
  Status Check(const std::vector<const std::vector<MdxEntry>*>* expected, MdxCheckReport* report);

  struct Rep;

 private:
  explicit MdxFile(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace kv::dbase
