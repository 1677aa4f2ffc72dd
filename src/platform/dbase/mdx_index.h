// ProductionIndex: a table's production index (.MDX) as the Table engine keeps it: which tag
// serves which field, the keys a record has in every tag, what a write changes in them, and
// the refusal of a second record with the key of a unique tag.
//
// Which records a tag holds follows its FOR condition: our tags (and those of the real files
// seen) say FOR .NOT. DELETED(), so a deleted record leaves every tag and a recalled one comes
// back; a tag without a condition keeps deleted records too. A unique tag holds one record
// per key, the first (dBASE's rule); the engine refuses a write that would give a second live
// record the same key, except the key of a blank value, which many records may share (books
// imported without a registration number yet): the tag names one of them, and when that one
// leaves the tag, the next record with a blank value takes its place.
//
// A tag whose key or FOR expression this engine cannot compute can still be read and
// searched, but the table is not written through while it is there (writes are refused with
// a message naming the tag), since the tag would go out of date.
//
// Not thread-safe; owned by one Table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbase/mdx.h"
#include "platform/dbase/mdx_expr.h"
#include "platform/base/status.h"
#include "platform/dbase/table.h"

namespace kv::dbase {

class ProductionIndex {
 public:
  // The record bytes of record `recno` (delete flag first), or an empty view when there is
  // none. A view need only stay valid until the next call.
  using RecordSource = std::function<std::string_view(uint32_t recno)>;

  // The index file of a table: `<stem>.MDX` beside it, or an existing file whose extension
  // differs only in case.
  static std::filesystem::path PathFor(const std::filesystem::path& table);

  // Opens the index of a table with these fields. NotFound when the file does not exist.
  // `label` names the table in messages.
  static Status Open(const std::filesystem::path& mdx_path, const std::vector<FieldDef>& fields,
                     uint16_t record_length, const MdxOpenOptions& options,
                     const std::string& label, std::unique_ptr<ProductionIndex>* out);

  // The tags of a new table: one per indexed field, named after it, keyed by it alone,
  // unique as the field says, FOR .NOT. DELETED(). A field that cannot be indexed (a logical
  // field, a text over 100 bytes) is InvalidArgument.
  static Status TagsFor(const std::vector<FieldDef>& fields, std::vector<MdxTagDef>* tags);

  // Writes a complete index file at `mdx_path` (through a temporary file) with `tags` filled
  // from records 1..count, stamped (MdxStamp) as made for a table of `count` records whose
  // header holds `generation` (Header::index_generation).
  static Status Build(const std::filesystem::path& mdx_path, const std::vector<MdxTagDef>& tags,
                      const std::vector<FieldDef>& fields, uint16_t record_length,
                      const std::string& table_name, uint32_t count, uint32_t generation,
                      const RecordSource& rec);

  ~ProductionIndex();

  MdxFile* file() { return mdx_.get(); }
  const std::filesystem::path& path() const { return mdx_->path(); }
  std::vector<MdxTagDef> tags() const;

  // OK when every tag can be kept up to date; else NotSupported naming the first tag that
  // cannot, or why the writes are refused (RefuseWrites).
  const Status& writable() const { return refused_.ok() ? writable_ : refused_; }
  // Refuses every change with `why` until AllowWrites (an index that belongs to an older
  // state of its table: what it would be kept true against is not what it holds).
  void RefuseWrites(const std::string& why) { refused_ = Status::NotSupported(why); }
  void AllowWrites() { refused_ = Status::OK(); }

  // Whether the tags hold what records 1..count call for. With `from` 1, each tag whole:
  // every record it should hold under its key, and nothing else (a unique tag one record per
  // key). With a later `from` (the records before it known to be in the tags already), only
  // that records from..count are there under their keys. Tags whose expressions cannot be
  // computed are not looked at. Reads the records once, in order.
  Status Agrees(uint32_t from, uint32_t count, const RecordSource& rec, bool* agrees);

  // The tag whose key is `field` alone, ascending, that a search on the field can use, or -1.
  int TagForField(int field) const;
  // The key of tag `tag` for a record holding `field_bytes` in the tag's field.
  Status KeyOfField(int tag, std::string_view field_bytes, std::string* key) const;

  // Whether a record changing from `before` to `after` (either empty: no record) changes
  // any tag.
  bool Affects(std::string_view before, std::string_view after) const;

  // InvalidArgument, in words for the librarian, when `after` (the new bytes of record
  // `recno`) would give a unique tag a key, not that of a blank value, that another live
  // record among 1..count holds.
  Status CheckUnique(std::string_view before, std::string_view after, uint32_t recno,
                     uint32_t count, const RecordSource& rec);

  // Moves record `recno`'s entries from what `before` gives to what `after` gives (either
  // empty: no record). On failure the entries already changed are put back as far as
  // possible. REQUIRES: Lock held.
  Status Apply(std::string_view before, std::string_view after, uint32_t recno, uint32_t count,
               const RecordSource& rec);

  Status Lock() { return mdx_->Lock(); }
  Status Unlock() { return mdx_->Unlock(); }

  // MdxFile::Check with the entries the records 1..count call for. Tags whose expressions
  // cannot be computed are checked for structure only.
  Status Check(uint32_t count, const RecordSource& rec, MdxCheckReport* report);

 private:
  struct TagState;
  ProductionIndex() = default;
  static TagState MakeState(const MdxTagDef& def, const std::vector<FieldDef>& fields,
                            uint16_t record_length);
  bool Included(const TagState& t, std::string_view record) const;
  // The tag's key of `record` if the tag holds it.
  bool EntryOf(const TagState& t, std::string_view record, std::string* key) const;
  static Status Entries(const std::vector<TagState>& states, uint32_t count,
                        const RecordSource& rec, std::vector<std::vector<MdxEntry>>* out);

  std::unique_ptr<MdxFile> mdx_;
  std::vector<TagState> tags_;
  std::string label_;
  std::vector<FieldDef> fields_;
  uint16_t record_length_ = 0;
  Status writable_;
  Status refused_;
};

}  // namespace kv::dbase
