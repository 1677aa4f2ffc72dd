/*
 * Keeps the tags of a table's production .MDX index in step with the table's records. Open wraps
 * an MdxFile and, through MakeState, turns each of its tags into a TagState whose key and FOR
 * expressions are parsed against the table's fields; a tag the engine cannot compute leaves
 * writable_ holding a NotSupported status that names it. TagsFor and Build define and create a new
 * index from field definitions and a RecordSource. Affects, CheckUnique and Apply take a record's
 * bytes before and after one write and update the tags. Check and Agrees compare the stored tags
 * with keys computed from the records, which are numbered from 1 and whose byte 0 is the delete
 * flag.
 */
#include "platform/dbase/mdx_index.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/dbase/format.h"
#include "platform/dbase/table_file.h"
#include "platform/text/cp932.h"

namespace kv::dbase {

// The FOR condition of the tags this engine creates, spelled as the real files spell it.
static constexpr char kLiveOnly[] = ".NOT. DELETED()";

// One tag of the open file: its stored definition, its parsed key expression, and whether this
// engine can compute its entries.
struct ProductionIndex::TagState {
  MdxTagDef def;
  KeyExpression expr;
  bool evaluable = false;  // key and FOR condition computed here, with the tag's key layout
  TagFilter filter = TagFilter::kAll;
  std::string blank_key;  // the key of a record whose fields are all blank
  std::string why;        // when not evaluable
  // The record bytes the key is computed from (KeyExpression::ReadRanges): a write that
  // leaves them and the delete flag as they were leaves the tag as it was.
  std::vector<std::pair<uint32_t, uint32_t>> reads;
};

// Builds what the engine needs to know of one tag.
ProductionIndex::TagState ProductionIndex::MakeState(const MdxTagDef& def,
                                                     const std::vector<FieldDef>& fields,
                                                     uint16_t record_length) {
  // t.why gets the first reason found: the expression does not parse, its computed type or length
  // differs from the stored key_type and key_length (a C expression 10 wide on a tag of length 12
  // fails), or the FOR condition is kOther.
  TagState t;
  t.def = def;
  t.filter = ParseTagFilter(def.filter);
  Status s = KeyExpression::Parse(def.expression, fields, &t.expr);
  if (!s.ok()) {
    t.why = s.message();
  } else if (t.expr.type() != def.key_type || t.expr.length() != def.key_length) {
    t.why = "索引式「" + def.expression + "」の値がタグのキーの型や長さと合いません";
  } else if (t.filter == TagFilter::kOther) {
    t.why = "条件式「" + def.filter + "」はこのプログラムでは計算できません";
  } else {
    t.evaluable = true;
    // The blank key comes from record_length blanks, delete flag included, so it is the key of a
    // live record with every field blank; if that evaluation fails, evaluable is cleared again.
    std::string blank(record_length, ' ');
    if (!t.expr.Evaluate(blank, &t.blank_key).ok()) t.evaluable = false;
    t.reads = t.expr.ReadRanges();
  }
  return t;
}

ProductionIndex::~ProductionIndex() = default;

std::filesystem::path ProductionIndex::PathFor(const std::filesystem::path& table) {
  return FileBeside(table, ".MDX");
}

Status ProductionIndex::Open(const std::filesystem::path& mdx_path,
                             const std::vector<FieldDef>& fields, uint16_t record_length,
                             const MdxOpenOptions& options, const std::string& label,
                             std::unique_ptr<ProductionIndex>* out) {
  std::unique_ptr<ProductionIndex> p(new ProductionIndex());
  KV_RETURN_IF_ERROR(MdxFile::Open(mdx_path, options, &p->mdx_));
  p->label_ = label;
  p->fields_ = fields;
  p->record_length_ = record_length;
  // Every tag is kept, evaluable or not, so tags_[i] always matches the file's tag(i); only the
  // first unevaluable tag met while writable_ is still ok gives the message.
  for (int i = 0; i < p->mdx_->tag_count(); ++i) {
    p->tags_.push_back(MakeState(p->mdx_->tag(i), fields, record_length));
    const TagState& t = p->tags_.back();
    if (!t.evaluable && p->writable_.ok()) {
      p->writable_ = Status::NotSupported(label + "の索引タグ「" + t.def.name +
                                          "」は、このプログラムでは更新できないため（" + t.why +
                                          "）、この表には書き込めません");
    }
  }
  *out = std::move(p);
  return Status::OK();
}

// Gives each field marked indexed a tag named after it, with the field alone as its expression and
// the live-only FOR condition, in field order; the first field that cannot be indexed returns
// InvalidArgument, leaving the tags made before it in *tags.
Status ProductionIndex::TagsFor(const std::vector<FieldDef>& fields, std::vector<MdxTagDef>* tags) {
  tags->clear();
  for (const FieldDef& f : fields) {
    if (!f.indexed) continue;
    MdxTagDef d;
    d.name = f.name;
    d.expression = f.name;
    d.filter = kLiveOnly;
    d.unique = f.unique;
    switch (f.type) {
      case 'C':
        // A C key keeps the field's width, which may be at most 100 bytes: a 101-byte field is
        // refused.
        if (f.length > 100) {
          return Status::InvalidArgument("フィールド「" + f.name +
                                         "」は100バイトを超えるため、索引にできません");
        }
        d.key_type = 'C';
        d.key_length = f.length;
        break;
      case 'N':
      // N and F fields both get 12-byte BCD keys of type N.
      case 'F':
        d.key_type = 'N';
        d.key_length = 12;
        break;
      case 'D':
        d.key_type = 'D';
        d.key_length = 8;
        break;
      default:
        return Status::InvalidArgument("フィールド「" + f.name + "」の型「" +
                                       std::string(1, f.type) + "」は索引にできません");
    }
    tags->push_back(std::move(d));
  }
  return Status::OK();
}

Status ProductionIndex::Entries(const std::vector<TagState>& states, uint32_t count,
                                const RecordSource& rec, std::vector<std::vector<MdxEntry>>* out) {
  out->assign(states.size(), {});
  // out[i] receives the entries of states[i] in record order; a tag not evaluable or with FOR .F.
  // stays empty, and under kNotDeleted deleted records are left out.
  for (uint32_t r = 1; r <= count; ++r) {
    std::string_view bytes = rec(r);
    // An empty view from rec means the record could not be read.
    if (bytes.empty()) {
      return Status::IOError("表の" + std::to_string(r) + "件目を読めません");
    }
    bool deleted = bytes[0] == format::kDeletedFlag;
    for (size_t i = 0; i < states.size(); ++i) {
      const TagState& t = states[i];
      if (!t.evaluable || t.filter == TagFilter::kNone) continue;
      if (t.filter == TagFilter::kNotDeleted && deleted) continue;
      MdxEntry e;
      KV_RETURN_IF_ERROR(t.expr.Evaluate(bytes, &e.key));
      e.recno = r;
      (*out)[i].push_back(std::move(e));
    }
  }
  return Status::OK();
}

Status ProductionIndex::Build(const std::filesystem::path& mdx_path,
                              const std::vector<MdxTagDef>& tags,
                              const std::vector<FieldDef>& fields, uint16_t record_length,
                              const std::string& table_name, uint32_t count,
                              uint32_t generation, const RecordSource& rec) {
  std::vector<TagState> states;
  for (const MdxTagDef& d : tags) {
    states.push_back(MakeState(d, fields, record_length));
    // The whole file is written from computed entries, so one tag the engine cannot compute stops
    // the build before anything is written.
    if (!states.back().evaluable) {
      return Status::NotSupported("索引タグ「" + d.name + "」を作れません: " + states.back().why);
    }
  }
  std::vector<std::vector<MdxEntry>> entries;
  KV_RETURN_IF_ERROR(Entries(states, count, rec, &entries));
  MdxCreateOptions o;
  o.table_name = table_name;
  o.stamped = true;
  o.stamp_count = count;
  o.stamp_generation = generation;
  return MdxFile::Create(mdx_path, tags, entries, o);
}

std::vector<MdxTagDef> ProductionIndex::tags() const {
  std::vector<MdxTagDef> out;
  for (const TagState& t : tags_) out.push_back(t.def);
  return out;
}

int ProductionIndex::TagForField(int field) const {
  for (size_t i = 0; i < tags_.size(); ++i) {
    const TagState& t = tags_[i];
    // The first tag that can serve lookups on one field: computed here, keyed on that field alone,
    // ascending, and holding every record or every live one.
    if (t.evaluable && t.expr.single_field() == field && !t.def.descending &&
        (t.filter == TagFilter::kAll || t.filter == TagFilter::kNotDeleted)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

Status ProductionIndex::KeyOfField(int tag, std::string_view field_bytes, std::string* key) const {
  const TagState& t = tags_[static_cast<size_t>(tag)];
  int f = t.expr.single_field();
  // Only a tag whose key is one field alone qualifies, and field_bytes must be exactly that
  // field's width.
  if (f < 0 || static_cast<size_t>(f) >= fields_.size() ||
      field_bytes.size() != fields_[static_cast<size_t>(f)].length) {
    return Status::InvalidArgument("索引タグ「" + t.def.name + "」の値の長さが合いません");
  }
  // A record of blanks with the field in place: the key expression reads it from there.
  std::string record(record_length_, ' ');
  // For a field at offset 5 and width 3 in a 20-byte record, bytes 5 to 7 of the twenty blanks are
  // replaced.
  record.replace(fields_[static_cast<size_t>(f)].offset, field_bytes.size(), field_bytes);
  return t.expr.Evaluate(record, key);
}

bool ProductionIndex::Included(const TagState& t, std::string_view record) const {
  // An empty record is in no tag, so an empty before or after turns a write into a plain removal
  // or addition for every tag.
  if (record.empty() || !t.evaluable) return false;
  switch (t.filter) {
    case TagFilter::kAll:
      return true;
    case TagFilter::kNotDeleted:
      return record[0] != format::kDeletedFlag;
    default:
      return false;
  }
}

bool ProductionIndex::EntryOf(const TagState& t, std::string_view record, std::string* key) const {
  if (!Included(t, record)) return false;
  // A failed evaluation, such as a record shorter than the fields, counts as the record not being
  // in the tag.
  return t.expr.Evaluate(record, key).ok();
}

bool ProductionIndex::Affects(std::string_view before, std::string_view after) const {
  // Most writes change fields no tag reads (a loan's dates, a reader's class): told from the
  // bytes alone, without computing any key.
  const bool same_shape = !before.empty() && before.size() == after.size() && before[0] == after[0];
  // A tag not evaluable yields no entry on either side, so it never counts as affected.
  for (const TagState& t : tags_) {
    if (same_shape && t.evaluable) {
      bool same = true;
      for (const auto& [offset, length] : t.reads) {
        // A range reaching past the record counts as changed, and the keys are computed instead.
        if (offset + length > before.size() ||
            before.compare(offset, length, after.substr(offset, length)) != 0) {
          same = false;
          break;
        }
      }
      if (same) continue;
    }
    std::string a, b;
    bool in_a = EntryOf(t, before, &a), in_b = EntryOf(t, after, &b);
    // A record entering or leaving the tag, or changing its key, means the tag must change.
    if (in_a != in_b || a != b) return true;
  }
  return false;
}

Status ProductionIndex::CheckUnique(std::string_view before, std::string_view after, uint32_t recno,
                                    uint32_t count, const RecordSource& rec) {
  for (size_t i = 0; i < tags_.size(); ++i) {
    const TagState& t = tags_[i];
    if (!t.def.unique) continue;
    std::string key, old_key;
    // The check is skipped when the new record is outside the tag, has the blank key (records with
    // all-blank key fields may repeat), or keeps the key it already had.
    if (!EntryOf(t, after, &key) || key == t.blank_key) continue;
    if (EntryOf(t, before, &old_key) && old_key == key) continue;
    std::vector<uint32_t> holders;
    KV_RETURN_IF_ERROR(mdx_->Find(static_cast<int>(i), key, &holders));
    for (uint32_t r : holders) {
      // Entries of this record itself and of record numbers above count are not duplicates.
      if (r == recno || r > count) continue;
      std::string other;
      // The entry is believed only when the record still holds that key.
      if (!EntryOf(t, rec(r), &other) || other != key) continue;
      return Status::InvalidArgument(label_ + "には「" + t.def.name + "」が " +
                                     mdx_->KeyText(static_cast<int>(i), key) +
                                     " のレコードが既にあります（" + std::to_string(r) +
                                     "件目）。同じ「" + t.def.name + "」は登録できません");
    }
  }
  return Status::OK();
}

Status ProductionIndex::Apply(std::string_view before, std::string_view after, uint32_t recno,
                              uint32_t count, const RecordSource& rec) {
  // Each change actually made, kept so that a failure part way can undo them.
  struct Done {
    int tag;
    bool inserted;
    std::string key;
    uint32_t recno;
  };
  std::vector<Done> done;
  // Running the updates in a lambda sends every early error return through the undo step below.
  Status st = [&]() -> Status {
    for (size_t i = 0; i < tags_.size(); ++i) {
      const TagState& t = tags_[i];
      const int tag = static_cast<int>(i);
      std::string a, b;
      bool in_a = EntryOf(t, before, &a), in_b = EntryOf(t, after, &b);
      if (in_a == in_b && a == b) continue;
      // The old entry is removed before the new one goes in, so a record keeping its place in a
      // unique tag under a new key never meets itself.
      if (in_a) {
        bool removed = false;
        KV_RETURN_IF_ERROR(mdx_->Remove(tag, a, recno, &removed));
        if (removed) done.push_back({tag, false, a, recno});
        // Records sharing the blank key of a unique tag: the next one takes the place.
        if (removed && t.def.unique && a == t.blank_key) {
          // Records are tried from 1 upward; the first other record whose key is the blank key is
          // inserted, and the search stops there even if the insert added nothing.
          for (uint32_t r = 1; r <= count; ++r) {
            std::string k;
            if (r == recno || !EntryOf(t, rec(r), &k) || k != a) continue;
            bool added = false;
            KV_RETURN_IF_ERROR(mdx_->Insert(tag, a, r, &added));
            if (added) done.push_back({tag, true, a, r});
            break;
          }
        }
      }
      if (in_b) {
        bool added = false;
        KV_RETURN_IF_ERROR(mdx_->Insert(tag, b, recno, &added));
        if (added) done.push_back({tag, true, b, recno});
      }
    }
    return Status::OK();
  }();
  if (!st.ok()) {
    // Undone newest first: an insert is removed, a removal inserted again; st is returned either
    // way.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->inserted) {
        mdx_->Remove(it->tag, it->key, it->recno);
      } else {
        mdx_->Insert(it->tag, it->key, it->recno);
      }
    }
  }
  return st;
}

Status ProductionIndex::Check(uint32_t count, const RecordSource& rec, MdxCheckReport* report) {
  std::vector<std::vector<MdxEntry>> entries;
  KV_RETURN_IF_ERROR(Entries(tags_, count, rec, &entries));
  std::vector<const std::vector<MdxEntry>*> want;
  for (size_t i = 0; i < tags_.size(); ++i) {
    // A tag not computed here is passed as nullptr instead of a list of entries; a FOR .F. tag
    // passes its empty list.
    want.push_back(tags_[i].evaluable ? &entries[i] : nullptr);
  }
  return mdx_->Check(&want, report);
}

Status ProductionIndex::Agrees(uint32_t from, uint32_t count, const RecordSource& rec,
                               bool* agrees) {
  *agrees = true;
  std::vector<size_t> looked;  // the tags compared
  for (size_t i = 0; i < tags_.size(); ++i) {
    // Compared: tags computed here whose FOR condition is not .F.; with none of them, *agrees
    // stays true.
    if (tags_[i].evaluable && tags_[i].filter != TagFilter::kNone) looked.push_back(i);
  }
  if (looked.empty()) return Status::OK();
  auto unreadable = [](uint32_t r) {
    return Status::IOError("表の" + std::to_string(r) + "件目を読めません");
  };
  std::string key;
  std::vector<uint32_t> holders;
  // With from above 1 the records before from are taken as already held, and only the later ones
  // are looked up one by one.
  if (from > 1) {
    // The records after those the tags are known to hold: each is looked up.
    for (uint32_t r = from; r <= count; ++r) {
      const std::string_view bytes = rec(r);
      if (bytes.empty()) return unreadable(r);
      for (size_t i : looked) {
        const TagState& t = tags_[i];
        if (!Included(t, bytes)) continue;
        KV_RETURN_IF_ERROR(t.expr.Evaluate(bytes, &key));
        KV_RETURN_IF_ERROR(mdx_->Find(static_cast<int>(i), key, &holders));
        // A unique tag holds the first record of a key, which may be an earlier one.
        const bool held = t.def.unique ? !holders.empty()
                                       : std::find(holders.begin(), holders.end(), r) !=
                                             holders.end();
        if (!held) {
          *agrees = false;
          return Status::OK();
        }
      }
    }
    return Status::OK();
  }
  // Each tag whole: the keys the records call for, in one pass over the records (fixed-
  // length keys side by side, record r's at (r - 1) * length), then each tag's walk in key
  // order compared with them.
  std::vector<std::string> keys(looked.size());
  std::vector<std::vector<bool>> held_by(looked.size());
  for (size_t k = 0; k < looked.size(); ++k) {
    // With a key_length of 12, record 3's key takes bytes 24 to 35 of keys[k].
    keys[k].resize(size_t{count} * static_cast<size_t>(tags_[looked[k]].def.key_length));
    held_by[k].assign(size_t{count} + 1, false);
  }
  for (uint32_t r = 1; r <= count; ++r) {
    const std::string_view bytes = rec(r);
    if (bytes.empty()) return unreadable(r);
    for (size_t k = 0; k < looked.size(); ++k) {
      const TagState& t = tags_[looked[k]];
      if (!Included(t, bytes)) continue;
      KV_RETURN_IF_ERROR(t.expr.Evaluate(bytes, &key));
      const size_t len = static_cast<size_t>(t.def.key_length);
      // A key whose length differs from the tag's layout cannot match any entry, so the tag
      // disagrees.
      if (key.size() != len) {
        *agrees = false;
        return Status::OK();
      }
      key.copy(keys[k].data() + size_t{r - 1} * len, len);
      held_by[k][r] = true;
    }
  }
  for (size_t k = 0; k < looked.size() && *agrees; ++k) {
    const TagState& t = tags_[looked[k]];
    const int tag = static_cast<int>(looked[k]);
    const size_t len = static_cast<size_t>(t.def.key_length);
    // Each record's flag is cleared when the scan meets its entry, so a second entry for the same
    // record is caught as not wanted.
    std::vector<bool>& want = held_by[k];
    uint64_t wanted = 0;
    std::unordered_set<std::string_view> distinct;
    for (uint32_t r = 1; r <= count; ++r) {
      if (!want[r]) continue;
      ++wanted;
      if (t.def.unique) distinct.insert(std::string_view(keys[k]).substr(size_t{r - 1} * len, len));
    }
    // A unique tag holds one entry per distinct key: three included records keyed A, A and B call
    // for two entries.
    if (t.def.unique) wanted = distinct.size();
    uint64_t entries = 0;
    std::string previous;
    auto differ = [&] {
      *agrees = false;
      return false;
    };
    KV_RETURN_IF_ERROR(mdx_->Scan(tag, nullptr, nullptr, [&](std::string_view entry, uint32_t r) {
      // A record the tag should not hold, or holds twice.
      if (r == 0 || r > count || !want[r]) return differ();
      want[r] = false;
      const std::string_view mine = std::string_view(keys[k]).substr(size_t{r - 1} * len, len);
      // Bytes that differ may still be equal keys in the tag's own ordering, so CompareKeys
      // decides.
      if (entry != mine && mdx_->CompareKeys(tag, entry, mine) != 0) return differ();
      if (t.def.unique) {
        // In a unique tag each entry must sort strictly after the one before, so an equal key held
        // twice disagrees.
        if (entries > 0 && mdx_->CompareKeys(tag, previous, entry) >= 0) return differ();
        previous.assign(entry);
      }
      ++entries;
      return true;
    }));
    // Fewer entries than wanted means some record or key is missing from the tag.
    if (entries != wanted) *agrees = false;
  }
  return Status::OK();
}

}  // namespace kv::dbase
