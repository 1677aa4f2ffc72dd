/*
 * A cursor over records whose storage is supplied by the Do* hooks: Open takes the source's
 * columns, builds Field objects (data fields and look-up fields that read another dataset) and
 * binds the filter, while the list of visible record ids is worked out lazily by Sync whenever
 * stale_ is set. Navigation, searches and field reads go through Sync and keep pos_, bof_, eof_
 * and the decoded current row cur_ in step with visible_. Editing moves from browse to edit or
 * insert, gathers pending values in edits_, and Post writes them through the source and places the
 * record back into visible_ in order. Listeners hear of resets, moves, inserts and removals
 * through Notify, and the generation and data_epoch_ counters decide when look-up caches, the row
 * view cache and remembered visible sets of earlier filters may be reused.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "platform/data/value_util.h"
#include "platform/dbase/blanks.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"

namespace kv::data {
namespace {

// ValueAt keeps this many recently read rows, so that a grid painting a screenful of rows
// column by column reads each record once.
constexpr size_t kViewCacheRows = 64;
// Visible sets kept of earlier filter settings (see RememberVisible).
constexpr size_t kMemos = 2;
// A look-up field forgets its cached results past this many keys.
constexpr size_t kLookupCacheKeys = 4096;

// The kind goes in front of the text so that values of different kinds that print alike get
// different cache keys.
std::string CacheKey(const kv::Value& v) {
  return std::to_string(static_cast<int>(v.kind())) + ":" + v.ToString();
}

// Only spaces and tabs at either end are removed; inner blanks stay, so " a b " becomes "a b".
std::string_view TrimName(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Dates get 10 columns, logicals 5, other types their stored size, or 10 when the size is zero or
// negative; a character column of size 30 gets 30.
int DefaultDisplayWidth(char type, int size) {
  switch (type) {
    case 'D':
      return 10;
    case 'L':
      return 5;
    default:
      return size > 0 ? size : 10;
  }
}

}  // namespace

// --- Internal pieces ---

struct Dataset::LookupState {
  int key_field = -1;  // index of the key field in the field list
  // Look-up results by CacheKey of the key value; emptied when the target's generation moves or
  // when it reaches kLookupCacheKeys entries.
  std::unordered_map<std::string, kv::Value> cache;
  // The target's generation the cache was filled under.
  uint64_t target_gen = 0;
  // The first look-up field going through the same key to the same record of the same
  // dataset: the record found for the latest key is kept there, so that the look-up fields
  // of one record (a report prints several of one reader or book) seek it once.
  int group = -1;
  // The found_* members are read only on the group lead's state: found_valid says found_row holds
  // the outcome for found_key under found_gen, and found says whether a record was found.
  bool found_valid = false;
  bool found = false;
  std::string found_key;
  uint64_t found_gen = 0;
  Row found_row;
};

// Lets filter binding resolve names to indexes and types of this dataset's fields, look-up fields
// included.
class Dataset::FilterFieldsAdapter : public FilterFields {
 public:
  explicit FilterFieldsAdapter(const Dataset& ds) : ds_(ds) {}
  int FieldIndex(std::string_view name) const override {
    for (const auto& f : ds_.fields_) {
      if (NameEquals(f->name(), name)) return f->index();
    }
    return -1;
  }
  char FieldType(int index) const override { return ds_.fields_[index]->type(); }

 private:
  const Dataset& ds_;
};

// Gives the filter evaluator the values of a given row rather than the current record, so Sync can
// judge candidates without moving the cursor; it keeps references and must not outlive that row.
class Dataset::FilterRecordAdapter : public FilterRecord {
 public:
  FilterRecordAdapter(const Dataset& ds, const Row& row) : ds_(ds), row_(row) {}
  kv::Value Get(int index) const override { return ds_.RowFieldValue(row_, index); }

 private:
  const Dataset& ds_;
  const Row& row_;
};

// --- Messages ---

namespace {

Status NotOpen(const std::string& name) {
  return Status::InvalidArgument("データが開かれていません（" + name + "）");
}
Status NoRecord(const std::string& name) {
  return Status::NotFound("対象のデータがありません（" + name + "）");
}
Status ReadOnly(const std::string& name) {
  return Status::NotSupported("このデータは書き換えできません（" + name + "）");
}

}  // namespace

// --- Construction ---

Dataset::Dataset() : missing_field_(new Field()) {}

Dataset::~Dataset() = default;

// Declarations take effect at the next Open; a width of zero or less means the default width of
// the column's type.
void Dataset::DeclareField(std::string name, int display_width) {
  declared_.emplace_back(std::move(name), display_width);
}

void Dataset::AddLookupField(LookupFieldDef def) { lookup_defs_.push_back(std::move(def)); }

// With nothing declared, the next Open exposes each source column in source order.
void Dataset::ClearFieldDeclarations() {
  declared_.clear();
  lookup_defs_.clear();
}

// The first column whose name matches, or -1; the name is not trimmed here.
int Dataset::SourceColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (NameEquals(columns_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

Field* Dataset::FindField(std::string_view name) {
  name = TrimName(name);
  for (auto& f : fields_) {
    if (NameEquals(f->name(), name)) return f.get();
  }
  return nullptr;
}

// Never null: an unknown name gets one shared placeholder Field, renamed to the asked name, so a
// second call with another name renames what the first call returned.
Field& Dataset::FieldByName(std::string_view name) {
  if (Field* f = FindField(name)) return *f;
  missing_field_->name_ = std::string(name);
  return *missing_field_;
}

// --- Opening ---

Status Dataset::BuildFields() {
  // The previous fields are kept aside so that take can hand back the same object under the same
  // name.
  std::vector<std::unique_ptr<Field>> old = std::move(fields_);
  std::vector<std::unique_ptr<Field>> list;
  // Field objects are reused by name, so that a form's references survive Close/Open.
  auto take = [&](const std::string& name) {
    for (auto& f : old) {
      // The slot is left empty by the move, so each old field is reused once and later loops skip
      // it.
      if (f && f->name_ == name) return std::move(f);
    }
    return std::unique_ptr<Field>(new Field());
  };
  // On an error the fields built so far go back among the old ones and all of them stay in
  // fields_, so no Field object a form holds is destroyed by a failed Open.
  auto fail = [&](Status st) {
    for (auto& f : list) old.push_back(std::move(f));
    fields_.clear();
    for (auto& f : old) {
      if (f) fields_.push_back(std::move(f));
    }
    return st;
  };
  auto add_data = [&](int col, const std::string& name, int width) {
    const SourceColumn& c = columns_[col];
    auto f = take(name);
    f->dataset_ = this;
    f->name_ = name;
    f->kind_ = FieldKind::kData;
    f->type_ = c.type;
    f->size_ = c.size;
    f->decimals_ = c.decimals;
    // A declared positive width wins over the default of the column's type.
    f->display_width_ = width > 0 ? width : DefaultDisplayWidth(c.type, c.size);
    f->read_only_ = false;
    // index_ is the position in fields_, which RowFieldValue and the filter adapters use.
    f->index_ = static_cast<int>(list.size());
    f->source_col_ = col;
    f->lookup_ = -1;
    list.push_back(std::move(f));
  };

  if (declared_.empty()) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      add_data(static_cast<int>(i), columns_[i].name, 0);
    }
  } else {
    for (const auto& [name, width] : declared_) {
      int col = SourceColumnIndex(name);
      // A declared name with no source column fails the whole build.
      if (col < 0) {
        return fail(Status::NotFound("項目「" + name + "」がありません（" + name_ + "）"));
      }
      add_data(col, name, width);
    }
  }

  std::vector<std::unique_ptr<LookupState>> states;
  for (size_t li = 0; li < lookup_defs_.size(); ++li) {
    const LookupFieldDef& def = lookup_defs_[li];
    auto st = std::make_unique<LookupState>();
    // Only data fields can be the key; if several names match, the last one wins because the loop
    // does not stop.
    for (const auto& f : list) {
      if (f->kind_ == FieldKind::kData && NameEquals(f->name_, def.key_field)) {
        st->key_field = f->index_;
      }
    }
    if (st->key_field < 0) {
      return fail(Status::NotFound("参照項目「" + def.name + "」のキー項目「" + def.key_field +
                                   "」がありません（" + name_ + "）"));
    }
    // A look-up leads its own group unless an earlier one reads the same target through the same
    // key field and target key field; then it joins that one's group and shares its found record.
    st->group = static_cast<int>(li);
    for (size_t e = 0; e < li; ++e) {
      const LookupFieldDef& other = lookup_defs_[e];
      if (other.lookup_dataset == def.lookup_dataset && states[e]->key_field == st->key_field &&
          NameEquals(other.lookup_key_field, def.lookup_key_field)) {
        st->group = states[e]->group;
        break;
      }
    }
    // The result field's type is taken only when the target is open and has that field; otherwise,
    // or when it is text or as_text is set, the field is text of def.width, so a target closed at
    // this Open gives a text field.
    char type = 'C';
    int size = def.width, decimals = 0;
    if (def.lookup_dataset && def.lookup_dataset->Active()) {
      if (Field* r = def.lookup_dataset->FindField(def.result_field)) {
        type = r->type();
        size = r->size();
        decimals = r->decimals();
      }
    }
    if (def.as_text || type == 'C') {
      type = 'C';
      size = def.width;
      decimals = 0;
    }
    auto f = take(def.name);
    f->dataset_ = this;
    f->name_ = def.name;
    f->kind_ = FieldKind::kLookup;
    f->type_ = type;
    f->size_ = size;
    f->decimals_ = decimals;
    f->display_width_ = DefaultDisplayWidth(type, size);
    f->label_ = def.display_label;
    // Look-up fields are read-only, so SetFieldValue refuses them.
    f->read_only_ = true;
    f->index_ = static_cast<int>(list.size());
    f->source_col_ = -1;
    f->lookup_ = static_cast<int>(li);
    list.push_back(std::move(f));
    states.push_back(std::move(st));
  }
  fields_ = std::move(list);
  // Fields that did not come back keep reading null: detach them before they go.
  for (auto& f : old) {
    if (f) f->dataset_ = nullptr;
  }
  // lookups_ holds one state per entry of lookup_defs_, at the same index, as LookupValue expects.
  lookups_ = std::move(states);
  return Status::OK();
}

// Binding resolves field names to the indexes just built, so it runs after BuildFields; with no
// filter text parsed, bound_filter_ stays empty.
Status Dataset::BindCurrentFilter() {
  bound_filter_.reset();
  if (!filter_expr_) return Status::OK();
  FilterFieldsAdapter ff(*this);
  return BindFilter(*filter_expr_, ff, &bound_filter_);
}

Status Dataset::Open() {
  // Opening an open dataset does nothing and sends no notice.
  if (Active()) return Status::OK();
  // Listeners hear AboutToReset before the attempt and Reset after it, whether it succeeded or
  // failed.
  Notify(ChangeKind::kAboutToReset);
  columns_.clear();
  Status st = DoOpen(&columns_);
  if (st.ok()) {
    st = BuildFields();
    if (st.ok()) st = BindCurrentFilter();
    // A field or filter error closes the source again, since state_ will stay inactive.
    if (!st.ok()) DoClose();
  }
  if (st.ok()) {
    // Which records are visible is worked out on first use, not here: a program opens
    // its tables at start and should not read every record of each before its first
    // window shows.
    state_ = DatasetState::kBrowse;
    // A new epoch, with memos cleared, so no visible set from before this Open can be reused.
    ++data_epoch_;
    memos_.clear();
    // The first Sync will put the cursor on the first visible row.
    MarkStale(Reposition::kFirst);
  }
  if (!st.ok()) {
    columns_.clear();
    visible_.clear();
    pos_ = -1;
    cur_loaded_ = false;
  }
  Bump();
  Notify(ChangeKind::kReset);
  return st;
}

void Dataset::Close() {
  if (!Active()) return;
  // A pending edit or insert is dropped, not posted, and its lock released.
  Cancel();
  Notify(ChangeKind::kAboutToReset);
  DoClose();
  state_ = DatasetState::kInactive;
  visible_.clear();
  pos_of_valid_ = false;
  pos_ = -1;
  bof_ = eof_ = true;
  cur_loaded_ = false;
  // Stale so that a later Open scans before anything is read.
  stale_ = true;
  memos_.clear();
  bound_filter_.reset();
  Bump();
  ClearLookupCaches();
  view_cache_.clear();
  Notify(ChangeKind::kReset);
}

// --- Filter ---

bool Dataset::FilterActive() const {
  // Filtering counts only when it is switched on and either a bound expression that does not
  // accept everything or a callback is present.
  return filtered_ && ((bound_filter_ && !bound_filter_->accepts_all()) || on_filter_record_);
}

bool Dataset::Passes(const Row& row) {
  if (!filtered_) return true;
  // The expression is tried first, so the callback runs only for rows the expression let through.
  if (bound_filter_ && !bound_filter_->accepts_all()) {
    FilterRecordAdapter rec(*this, row);
    if (!Evaluate(*bound_filter_, rec)) return false;
  }
  if (on_filter_record_) {
    const Row* saved = eval_row_;
    // While the callback runs, field reads go to this row through eval_row_; the earlier pointer
    // is put back so nested evaluations unwind correctly.
    eval_row_ = &row;
    bool ok = on_filter_record_(*this);
    eval_row_ = saved;
    return ok;
  }
  return true;
}

Status Dataset::SetFilter(std::string_view text) {
  // A pending edit is posted first; if that fails, the filter stays as it was.
  if (Active()) KV_RETURN_IF_ERROR(CheckBrowseMode());
  std::shared_ptr<const FilterExpr> expr;
  // Parsing and binding come before any state is touched, so a bad filter text leaves the old
  // filter in force.
  KV_RETURN_IF_ERROR(ParseFilter(text, filter_options_, &expr));
  std::shared_ptr<const BoundFilter> bound;
  if (Active()) {
    FilterFieldsAdapter ff(*this);
    KV_RETURN_IF_ERROR(BindFilter(*expr, ff, &bound));
  }
  // The set of the old filter is kept before it is replaced, so restoring that filter later can
  // skip a scan.
  if (Active() && filtered_) RememberVisible();
  filter_text_ = std::string(text);
  filter_expr_ = std::move(expr);
  bound_filter_ = std::move(bound);
  // With filtering off the new text is only stored; the visible set changes when filtering is
  // switched on.
  if (Active() && filtered_) ResetWith(Reposition::kFirst);
  return Status::OK();
}

Status Dataset::SetFiltered(bool on) {
  if (on == filtered_) return Status::OK();
  if (Active()) KV_RETURN_IF_ERROR(CheckBrowseMode());
  // Both the filtered and the unfiltered set are worth keeping, so the current one is remembered
  // either way.
  if (Active()) RememberVisible();
  filtered_ = on;
  if (Active()) ResetWith(Reposition::kFirst);
  return Status::OK();
}

Status Dataset::SetFilterOptions(const FilterOptions& options) {
  if (Active()) KV_RETURN_IF_ERROR(CheckBrowseMode());
  std::shared_ptr<const FilterExpr> expr;
  // The current text is parsed again under the new options, since options such as case folding are
  // part of the parsed filter.
  KV_RETURN_IF_ERROR(ParseFilter(filter_text_, options, &expr));
  std::shared_ptr<const BoundFilter> bound;
  if (Active()) {
    FilterFieldsAdapter ff(*this);
    KV_RETURN_IF_ERROR(BindFilter(*expr, ff, &bound));
  }
  if (Active() && filtered_) RememberVisible();
  filter_options_ = options;
  filter_expr_ = std::move(expr);
  bound_filter_ = std::move(bound);
  if (Active() && filtered_) ResetWith(Reposition::kFirst);
  return Status::OK();
}

Status Dataset::SetOnFilterRecord(FilterRecordFn fn) {
  if (Active()) KV_RETURN_IF_ERROR(CheckBrowseMode());
  if (Active() && filtered_) RememberVisible();
  on_filter_record_ = std::move(fn);
  if (Active() && filtered_) ResetWith(Reposition::kFirst);
  return Status::OK();
}

// The parsed expression is shared, not copied, so restoring this state later gives the same
// pointer and Fits can match a remembered set.
FilterState Dataset::SaveFilterState() const {
  FilterState s;
  s.text = filter_text_;
  s.expr = filter_expr_;
  s.options = filter_options_;
  s.filtered = filtered_;
  s.on_filter_record = on_filter_record_;
  return s;
}

Status Dataset::RestoreFilterState(const FilterState& s) {
  if (Active()) KV_RETURN_IF_ERROR(CheckBrowseMode());
  std::shared_ptr<const FilterExpr> expr = s.expr;
  // The text is parsed only when the state carries no expression.
  if (!expr) KV_RETURN_IF_ERROR(ParseFilter(s.text, s.options, &expr));
  std::shared_ptr<const BoundFilter> bound;
  if (Active()) {
    FilterFieldsAdapter ff(*this);
    KV_RETURN_IF_ERROR(BindFilter(*expr, ff, &bound));
  }
  // Remembered and reset even when nothing differs; a memo of the restored settings then lets Sync
  // take the set without scanning.
  if (Active()) RememberVisible();
  filter_text_ = s.text;
  filter_expr_ = std::move(expr);
  bound_filter_ = std::move(bound);
  filter_options_ = s.options;
  filtered_ = s.filtered;
  on_filter_record_ = s.on_filter_record;
  if (Active()) ResetWith(Reposition::kFirst);
  return Status::OK();
}

// --- The visible set ---

void Dataset::MarkStale(Reposition how) {
  stale_ = true;
  reposition_ = how;
  // The record under the cursor, so that kKeep can find it again after the rescan; -1 when there
  // is none.
  keep_id_ = (pos_ >= 0 && pos_ < static_cast<int>(visible_.size())) ? visible_[pos_] : -1;
  // The fallback position when that record is gone; 0 when no row was current.
  keep_pos_ = std::max(pos_, 0);
  pos_of_valid_ = false;
  Bump();
  ClearLookupCaches();
}

// The visible set of the filter about to be replaced, kept so that putting that filter
// back (a window narrows a list and restores the standing filter when it closes) needs no
// new scan while the data stays as it was. A filter-record callback cannot be compared, so
// a set that depends on one is not kept.
void Dataset::RememberVisible() {
  // Sets of an older epoch no longer describe the data and are dropped first.
  std::erase_if(memos_, [&](const Memo& m) { return m.epoch != data_epoch_; });
  // A stale set does not belong to the current filter, so it is not kept.
  if (stale_ || (filtered_ && on_filter_record_)) return;
  Memo m;
  m.expr = filtered_ ? filter_expr_ : nullptr;
  m.options = filter_options_;
  m.filtered = filtered_;
  m.epoch = data_epoch_;
  m.visible = visible_;
  // A memo for the same settings is replaced by this newer one, newest first, at most kMemos in
  // all.
  std::erase_if(memos_, [&](const Memo& old) { return Fits(old); });
  memos_.insert(memos_.begin(), std::move(m));
  if (memos_.size() > kMemos) memos_.pop_back();
}

bool Dataset::Fits(const Memo& m) const {
  // An unfiltered memo fits whatever filter text is stored; a filtered one needs the same
  // expression object, not just equal text, and the same two options.
  if (m.epoch != data_epoch_ || m.filtered != filtered_) return false;
  if (!filtered_) return true;
  return !on_filter_record_ && m.expr == filter_expr_ &&
         m.options.case_insensitive == filter_options_.case_insensitive &&
         m.options.no_partial_compare == filter_options_.no_partial_compare;
}

void Dataset::ResetWith(Reposition how) {
  Notify(ChangeKind::kAboutToReset);
  MarkStale(how);
  Notify(ChangeKind::kReset);
}

void Dataset::Invalidate(bool to_first) {
  // A new epoch makes every remembered set unusable, and the visible set is worked out again if
  // open.
  ++data_epoch_;
  if (Active()) ResetWith(to_first ? Reposition::kFirst : Reposition::kKeep);
}

Status Dataset::ReadRow(uint32_t id, Row* row) {
  row->id = id;
  row->live = false;
  row->bytes.clear();
  row->view = {};
  // Every decoded slot starts empty and the vector matches the column count, which RowColumnValue
  // relies on for its range check.
  row->decoded.assign(columns_.size(), std::nullopt);
  return DoRead(id, row);
}

Status Dataset::PeekRow(uint32_t id, Row* row) {
  row->id = id;
  row->live = false;
  row->bytes.clear();
  row->view = {};
  // The same row is peeked at again and again: only the columns the last look decoded are
  // cleared.
  if (row->decoded.size() == columns_.size()) {
    for (std::optional<kv::Value>& slot : row->decoded) {
      if (slot) slot.reset();
    }
  } else {
    row->decoded.assign(columns_.size(), std::nullopt);
  }
  return DoPeek(id, row);
}

Status Dataset::Sync() {
  if (!stale_ || !Active()) return Status::OK();
  // Cleared before the scan: a filter callback that reads a field reaches SyncConst, and this
  // keeps that from starting a second scan.
  stale_ = false;
  pos_of_valid_ = false;
  visible_.clear();
  std::vector<uint32_t> ids;
  Status st;
  bool scanned = false;
  auto memo = std::find_if(memos_.begin(), memos_.end(), [&](const Memo& m) { return Fits(m); });
  // A remembered set of the same settings and epoch is taken without reading any record.
  if (memo != memos_.end()) {
    visible_ = memo->visible;
  } else if (!PinnedCandidates(&ids)) {
    // A filter that lets few rows through (the open loans among every loan) reads every
    // candidate: in the source's own order that is one pass through the file, and only the
    // rows that pass are put in order.
    scanned = FilterActive() && !on_filter_record_ && DoScanCandidates(&ids);
    // The source's full candidate list is used when neither the pinned key nor a filtered scan
    // gave one.
    if (!scanned) st = DoCandidates(&ids);
  }
  if (st.ok() && !ids.empty()) {
    // With no filter and candidates the source vouches for as live, the ids are the visible set
    // without reading a record.
    if (!FilterActive() && DoCandidatesAreLive()) {
      visible_ = std::move(ids);
    } else {
      visible_.reserve(ids.size());
      Row row;
      // Each row is looked at once and let go: its bytes are not copied where the source
      // can show them in place.
      for (uint32_t id : ids) {
        st = PeekRow(id, &row);
        if (!st.ok()) break;
        // Deleted records are skipped.
        if (!row.live) continue;
        if (FilterActive() && !Passes(row)) continue;
        visible_.push_back(id);
      }
      // A scan gives source order, so the rows that passed are put into the dataset's order
      // afterwards.
      if (st.ok() && scanned) st = DoPutInOrder(&visible_);
    }
  }
  int n = static_cast<int>(visible_.size());
  switch (reposition_) {
    case Reposition::kFirst:
      pos_ = n > 0 ? 0 : -1;
      bof_ = true;
      eof_ = n == 0;
      break;
    case Reposition::kLast:
      pos_ = n - 1;
      eof_ = true;
      bof_ = n == 0;
      break;
    case Reposition::kKeep: {
      int p = keep_id_ >= 0 ? VisiblePosOf(static_cast<uint32_t>(keep_id_)) : -1;
      // The kept record gone, the old position is clamped: a cursor on row 7 with 5 rows left ends
      // on row 4, and with no rows on -1.
      if (p < 0) p = std::min(keep_pos_, n - 1);
      pos_ = p;
      if (n == 0) bof_ = eof_ = true;
      break;
    }
  }
  // Later syncs keep the cursor unless a caller asks otherwise again.
  reposition_ = Reposition::kKeep;
  view_cache_.clear();
  Status ld = LoadCurrent();
  // A scan error is reported before a load error.
  return st.ok() ? ld : st;
}

// A filter that pins the order column to one number (one reader's loans among all) takes
// its candidates from a key look-up of that number rather than from every record in key
// order: the look-up gives that key's records in the same order, and the filter still
// judges each of them.
bool Dataset::PinnedCandidates(std::vector<uint32_t>* ids) {
  ids->clear();
  const int order = DoOrderColumn();
  // Only a source with an order column and no key range can take this path.
  if (order < 0 || order >= static_cast<int>(columns_.size()) || DoHasRange()) return false;
  if (!FilterActive() || on_filter_record_ || !filter_expr_) return false;
  const char type = columns_[order].type;
  if (type != 'N' && type != 'F') return false;
  std::string name, number;
  if (!FilterPinnedNumber(*filter_expr_, &name, &number)) return false;
  if (SourceColumnIndex(TrimName(name)) != order) return false;
  char* end = nullptr;
  const double d = std::strtod(number.c_str(), &end);
  // The whole number text must parse and be finite; "12x" or an infinite value falls back to a
  // normal scan.
  if (end == number.c_str() || *end != '\0' || !std::isfinite(d)) return false;
  kv::Value key;
  // Digits with no point or exponent below 9e15 become an integer, so "1203" gives Integer 1203
  // while "12.0" gives a real; below that bound a double holds every whole number exactly.
  if (number.find_first_of(".eE") == std::string::npos && std::fabs(d) < 9e15) {
    key = kv::Value::Integer(static_cast<int64_t>(std::llround(d)));
  } else {
    key = kv::Value::Real(d);
  }
  kv::Value v;
  if (!ConvertForColumn(order, key, &v).ok()) return false;
  bool usable = false;
  // A source that cannot seek this column gives no candidates, and the caller falls back.
  if (!DoSeek(order, v, ids, &usable).ok() || !usable) {
    ids->clear();
    return false;
  }
  return true;
}

// Lets const getters bring the lazily kept set up to date before answering.
Status Dataset::SyncConst() const { return const_cast<Dataset*>(this)->Sync(); }

Status Dataset::MaybeResync() {
  bool changed = false;
  KV_RETURN_IF_ERROR(DoResync(false, &changed));
  // The source saw records change under it: a new epoch, and the visible set is worked out again
  // with the cursor kept.
  if (changed) {
    ++data_epoch_;
    ResetWith(Reposition::kKeep);
  }
  return Status::OK();
}

Status Dataset::LoadCurrent() {
  if (pos_ < 0 || pos_ >= static_cast<int>(visible_.size())) {
    // An out-of-range position becomes -1 only when nothing is visible; otherwise it is left as it
    // was, with no row loaded.
    pos_ = visible_.empty() ? -1 : pos_;
    cur_loaded_ = false;
    return Status::OK();
  }
  Row& row = cur_;
  row.id = visible_[pos_];
  row.live = false;
  row.bytes.clear();
  row.view = {};
  // Only the columns the last record decoded are cleared: a walk reads a few of many.
  if (row.decoded.size() == columns_.size()) {
    for (std::optional<kv::Value>& slot : row.decoded) {
      if (slot) slot.reset();
    }
  } else {
    row.decoded.assign(columns_.size(), std::nullopt);
  }
  Status st = DoReadCurrent(row.id, &row);
  cur_loaded_ = st.ok();
  return st;
}

int Dataset::VisiblePosOf(uint32_t id) {
  // A table indexed by record id holds position plus one, with 0 for not visible, built on first
  // use: visible ids {5, 2} give a table of 6 with [5]=1 and [2]=2, so VisiblePosOf(2) is 1.
  if (!pos_of_valid_) {
    uint32_t max_id = 0;
    for (uint32_t v : visible_) max_id = std::max(max_id, v);
    pos_of_.assign(visible_.empty() ? 0 : max_id + 1, 0);
    for (size_t i = 0; i < visible_.size(); ++i) pos_of_[visible_[i]] = static_cast<int>(i) + 1;
    pos_of_valid_ = true;
  }
  // An id past the table's end is not visible.
  if (id >= pos_of_.size()) return -1;
  return pos_of_[id] - 1;
}

void Dataset::SetPos(int pos) {
  pos_ = pos;
  cur_loaded_ = false;
}

// Keeps the visible set and cursor but drops every cached value and reloads the current row.
Status Dataset::ReloadRows() {
  if (!Active()) return Status::OK();
  Notify(ChangeKind::kAboutToReset);
  Bump();
  ClearLookupCaches();
  view_cache_.clear();
  // A stale set is worked out again, its current row with it, at the next read.
  Status st = !stale_ && cur_loaded_ ? LoadCurrent() : Status::OK();
  Notify(ChangeKind::kReset);
  return st;
}

Status Dataset::CheckBrowseMode() {
  // Leaving edit or insert posts the pending values; a failed post stops the caller.
  if (state_ == DatasetState::kEdit || state_ == DatasetState::kInsert) return Post();
  return Status::OK();
}

// --- Navigation ---

Status Dataset::First() {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  // Changes made by other programs are taken in before moving.
  KV_RETURN_IF_ERROR(MaybeResync());
  KV_RETURN_IF_ERROR(Sync());
  ClearLookupCaches();
  SetPos(visible_.empty() ? -1 : 0);
  bof_ = true;
  eof_ = visible_.empty();
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

Status Dataset::Last() {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  KV_RETURN_IF_ERROR(MaybeResync());
  KV_RETURN_IF_ERROR(Sync());
  ClearLookupCaches();
  SetPos(static_cast<int>(visible_.size()) - 1);
  eof_ = true;
  bof_ = visible_.empty();
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

Status Dataset::Next() { return MoveBy(1); }
Status Dataset::Prior() { return MoveBy(-1); }

Status Dataset::MoveBy(int n) {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  KV_RETURN_IF_ERROR(Sync());
  int count = static_cast<int>(visible_.size());
  if (count == 0) {
    bof_ = eof_ = true;
    return Status::OK();
  }
  // Moving by zero changes nothing and sends no notice.
  if (n == 0) return Status::OK();
  int target = pos_ + n;
  if (n > 0) {
    bof_ = false;
    // Moving past the end sets eof_ and stays on the last row: with 3 rows and the cursor on row
    // 2, Next finds target 3, sets eof_ and returns with no notice as the position is unchanged.
    eof_ = target >= count;
    target = std::min(target, count - 1);
  } else {
    // Moving back clears eof_; bof_ is set only when the move would pass the first row.
    eof_ = false;
    bof_ = target < 0;
    target = std::max(target, 0);
  }
  if (target == pos_) return Status::OK();
  SetPos(target);
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

Status Dataset::MoveTo(int row) {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  KV_RETURN_IF_ERROR(Sync());
  int count = static_cast<int>(visible_.size());
  if (count == 0) {
    bof_ = eof_ = true;
    return Status::OK();
  }
  // Any requested row is clamped into range, so -5 goes to row 0.
  row = std::clamp(row, 0, count - 1);
  bof_ = eof_ = false;
  // Moving onto the loaded current row does nothing.
  if (row == pos_ && cur_loaded_) return Status::OK();
  SetPos(row);
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

bool Dataset::Eof() const {
  if (!Active()) return true;
  SyncConst();
  return eof_;
}

bool Dataset::Bof() const {
  if (!Active()) return true;
  SyncConst();
  return bof_;
}

int Dataset::RecNo() const {
  if (!Active()) return 0;
  SyncConst();
  // RecNo is one-based, and 0 when no row is current.
  return pos_ + 1;
}

int Dataset::CurrentRow() const {
  if (!Active()) return -1;
  SyncConst();
  return pos_;
}

int Dataset::RecordCount() const {
  if (!Active()) return 0;
  SyncConst();
  return static_cast<int>(visible_.size());
}

// --- Field values ---

kv::Value Dataset::RowColumnValue(const Row& row, int col) const {
  // A column outside the row's decoded slots reads as null.
  if (col < 0 || col >= static_cast<int>(row.decoded.size())) return kv::Value();
  auto& slot = row.decoded[col];
  // Each column is decoded on first use and kept in the row's slot, so later reads of the same row
  // skip decoding.
  if (!slot) slot = DoDecode(row, col);
  return *slot;
}

kv::Value Dataset::RowFieldValue(const Row& row, int field_index) const {
  const Field& f = *fields_[field_index];
  if (f.kind_ == FieldKind::kData) return RowColumnValue(row, f.source_col_);
  // Look-up fields are computed from this row's key, not the current record's.
  return LookupValue(f.lookup_, &row);
}

void Dataset::SetReadAhead(bool on) {
  // The current row may show bytes that were read ahead: they are its own from now on.
  if (!on && cur_.view.data() != nullptr) {
    cur_.bytes.assign(cur_.view.data(), cur_.view.size());
    cur_.view = {};
  }
  DoSetReadAhead(on);
}

namespace {

// Appends the text ToString would give, building whole numbers and dates in a buffer without a
// temporary string.
void AppendTextOf(const kv::Value& v, std::string* out) {
  // Whole numbers and dates, a few of every record a report prints, written in place in the
  // form ToString gives them.
  if (v.kind() == kv::Value::Kind::kInteger) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v.integer()).ptr;
    out->append(buf, end);
    return;
  }
  if (v.kind() == kv::Value::Kind::kDate) {
    const kv::Date d = v.date();
    // A date in range prints as a four-digit year, two-digit month and two-digit day with '/'
    // between, zero-padded; anything else falls through to ToString.
    if (d.year >= 0 && d.year <= 9999 && d.month >= 0 && d.month <= 99 && d.day >= 0 &&
        d.day <= 99) {
      const char buf[10] = {static_cast<char>('0' + d.year / 1000),
                            static_cast<char>('0' + d.year / 100 % 10),
                            static_cast<char>('0' + d.year / 10 % 10),
                            static_cast<char>('0' + d.year % 10),
                            '/',
                            static_cast<char>('0' + d.month / 10),
                            static_cast<char>('0' + d.month % 10),
                            '/',
                            static_cast<char>('0' + d.day / 10),
                            static_cast<char>('0' + d.day % 10)};
      out->append(buf, sizeof buf);
      return;
    }
  }
  if (v.kind() != kv::Value::Kind::kText) {
    out->append(v.ToString());
  } else if (!text::HasKeptBytes(v.text())) {
    // Text without kept bytes is appended as is; otherwise its shown form is appended.
    out->append(v.text());
  } else {
    out->append(text::ShownText(v.text()));
  }
}

}  // namespace

bool Dataset::StoredTextOf(const std::vector<dbase::FieldDef>& fields, const Row& row, int col,
                           std::string_view* bytes) {
  // Only character columns whose slice lies inside the row's data give stored bytes.
  if (col < 0 || col >= static_cast<int>(fields.size()) || fields[col].type != 'C') return false;
  const dbase::FieldDef& f = fields[col];
  const std::string_view data = row.data();
  if (f.offset + f.length > data.size()) return false;
  *bytes = data.substr(f.offset, f.length);
  return true;
}

void Dataset::AppendFieldText(const Field& f, std::string* out) const {
  const Row* row = nullptr;
  // Only data fields of this dataset, while open, can be read from a row here; others go through
  // FieldValue.
  if (Active() && f.dataset_ == this && f.kind_ == FieldKind::kData) {
    if (eval_row_ != nullptr) {
      row = eval_row_;
    } else if (state_ == DatasetState::kBrowse) {
      // In edit or insert no row is picked, so pending values are read through FieldValue.
      SyncConst();
      if (!cur_loaded_ || pos_ < 0) return;
      row = &cur_;
    }
  }
  const int col = f.source_col_;
  if (row == nullptr || col < 0 || col >= static_cast<int>(row->decoded.size())) {
    AppendTextOf(FieldValue(f), out);
    return;
  }
  std::optional<kv::Value>& slot = row->decoded[col];
  std::string_view stored;
  // A column not yet decoded is appended straight from its stored bytes with trailing blanks
  // trimmed, skipping the decode.
  if (!slot && DoStoredText(*row, col, &stored)) {
    text::AppendShownStoredText(dbase::TrimRightBlanks(stored), out);
    return;
  }
  if (!slot) slot = DoDecode(*row, col);
  AppendTextOf(*slot, out);
}

kv::Value Dataset::FieldValue(const Field& f) const {
  if (!Active() || f.dataset_ != this) return kv::Value();
  // While a filter callback judges a row, every field reads from that row.
  if (eval_row_) return RowFieldValue(*eval_row_, f.index_);
  if (state_ == DatasetState::kEdit || state_ == DatasetState::kInsert) {
    if (f.kind_ == FieldKind::kLookup) return LookupValue(f.lookup_, nullptr);
    const auto& pending = edits_[f.source_col_];
    if (pending) return *pending;
    // A field with no pending value reads null in insert, and in edit when no row is loaded.
    if (state_ == DatasetState::kInsert || !cur_loaded_) return kv::Value();
    return RowColumnValue(cur_, f.source_col_);
  }
  SyncConst();
  if (!cur_loaded_ || pos_ < 0) return kv::Value();
  return RowFieldValue(cur_, f.index_);
}

kv::Value Dataset::LookupValue(int li, const Row* row) const {
  const LookupFieldDef& def = lookup_defs_[li];
  LookupState& ls = *lookups_[li];
  Dataset* target = def.lookup_dataset;
  if (target == nullptr || !target->Active()) return kv::Value();
  // The key comes from the given row, or from the current value of the key field, pending edits
  // included.
  kv::Value key = row ? RowFieldValue(*row, ls.key_field) : FieldValue(*fields_[ls.key_field]);
  if (key.is_null()) return kv::Value();
  // A moved target generation means the target's data may have changed, so cached results are
  // dropped.
  if (ls.target_gen != target->generation()) {
    ls.cache.clear();
    ls.target_gen = target->generation();
  }
  std::string ck = CacheKey(key);
  if (auto it = ls.cache.find(ck); it != ls.cache.end()) return it->second;
  LookupState& lead = *lookups_[ls.group];
  // The group lead's record is reused when the key and target generation match: two look-up fields
  // of one record reading different fields of one target record seek it once.
  if (!lead.found_valid || lead.found_gen != target->generation() || lead.found_key != ck) {
    lead.found = target->LookupRow(def.lookup_key_field, key, &lead.found_row).ok();
    lead.found_key = ck;
    lead.found_gen = target->generation();
    lead.found_valid = true;
  }
  kv::Value v;
  std::vector<int> ridx;
  // Only the first field named in result_field is used; a failed look-up or unknown name gives
  // null.
  if (lead.found && target->ResolveFields(def.result_field, &ridx).ok() && !ridx.empty()) {
    v = target->RowFieldValue(lead.found_row, ridx[0]);
  }
  if (def.as_text && !v.is_null()) v = kv::Value::Text(v.ToString());
  if (v.kind() == kv::Value::Kind::kText) {
    // Text is cut to def.width in CP932 columns; a negative width counts as 0.
    v = kv::Value::Text(std::string(
        kv::text::CutUtf8ToCp932Width(v.text(), static_cast<size_t>(std::max(def.width, 0)))));
  }
  // The look-up may have moved the target's generation (a first scan): stamp after it.
  ls.target_gen = target->generation();
  // A full cache is emptied whole rather than trimmed.
  if (ls.cache.size() >= kLookupCacheKeys) ls.cache.clear();
  ls.cache.emplace(std::move(ck), v);
  return v;
}

void Dataset::ClearLookupCaches() const {
  for (auto& ls : lookups_) {
    if (ls) {
      ls->cache.clear();
      ls->found_valid = false;
    }
  }
}

Status Dataset::ConvertForField(const Field& f, const kv::Value& v, kv::Value* out) const {
  return ConvertToColumnType(f.type(), f.decimals(), f.name(), v, out);
}

Status Dataset::ConvertForColumn(int col, const kv::Value& v, kv::Value* out) const {
  const SourceColumn& c = columns_[col];
  return ConvertToColumnType(c.type, c.decimals, c.name, v, out);
}

Status Dataset::SetFieldValue(const Field& f, const kv::Value& v) {
  if (state_ != DatasetState::kEdit && state_ != DatasetState::kInsert) {
    return Status::InvalidArgument("編集中ではないので「" + f.name() + "」に書き込めません（" +
                                   name_ + "）");
  }
  if (f.kind_ != FieldKind::kData || f.read_only_) {
    return Status::InvalidArgument("「" + f.name() + "」は書き換えできない項目です（" + name_ +
                                   "）");
  }
  kv::Value conv;
  // The value is converted to the field's type first, so a value that cannot be converted leaves
  // nothing pending.
  KV_RETURN_IF_ERROR(ConvertForField(f, v, &conv));
  if (state_ == DatasetState::kEdit && cur_loaded_ && conv.kind() == kv::Value::Kind::kText) {
    // A form writes back what its controls show: a stored text with bytes CP932 cannot
    // decode comes back with geta marks in their place. That is the text as it was, and
    // its bytes stay.
    kv::Value stored = RowColumnValue(cur_, f.source_col_);
    if (stored.kind() == kv::Value::Kind::kText && text::HasKeptBytes(stored.text()) &&
        text::ShownText(stored.text()) == conv.text()) {
      conv = std::move(stored);
    }
  }
  // The source may refuse the converted value, for example one too long for its column.
  KV_RETURN_IF_ERROR(DoCheckValue(f.source_col_, conv));
  edits_[f.source_col_] = std::move(conv);
  Bump();
  // Only edit tells listeners of the row's change; an inserted row is not in visible_ until Post.
  if (state_ == DatasetState::kEdit) Notify(ChangeKind::kRowChanged, pos_);
  return Status::OK();
}

// --- Searches ---

Status Dataset::ResolveFields(std::string_view names, std::vector<int>* indexes) const {
  // Names are separated by ';' and trimmed; an empty piece, as in a trailing ';', is looked up as
  // an empty name, which fails unless a field is named so.
  indexes->clear();
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view n = TrimName(names.substr(start, end - start));
    int found = -1;
    for (const auto& f : fields_) {
      if (NameEquals(f->name(), n)) {
        found = f->index();
        break;
      }
    }
    if (found < 0) {
      return Status::NotFound("項目「" + std::string(n) + "」がありません（" + name_ + "）");
    }
    indexes->push_back(found);
    start = end + 1;
  }
  return Status::OK();
}

bool Dataset::Matches(const Row& row, const std::vector<int>& fields,
                      const std::vector<kv::Value>& wanted, const LocateOptions& options) const {
  using K = kv::Value::Kind;
  for (size_t i = 0; i < fields.size(); ++i) {
    kv::Value fv = RowFieldValue(row, fields[i]);
    const kv::Value& w = wanted[i];
    // A null wanted value matches a null field or empty text.
    if (w.is_null()) {
      if (!(fv.is_null() || (fv.kind() == K::kText && fv.text().empty()))) return false;
      continue;
    }
    if (fv.is_null()) return false;
    if (w.kind() == K::kText) {
      // Text is compared on the field's printed form, with trailing spaces of the wanted text
      // removed: wanted "AB " with partial_key matches a field "ABC".
      std::string a = fv.ToString();
      std::string_view b = w.text();
      while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
      if (options.case_insensitive) {
        a = FoldCase(a);
        std::string fb = FoldCase(b);
        if (options.partial_key ? a.compare(0, fb.size(), fb) != 0 : a != fb) return false;
      } else if (options.partial_key ? a.compare(0, b.size(), b) != 0 : a != b) {
        return false;
      }
      continue;
    }
    // Non-text wanted values compare through CompareKeys.
    if (CompareKeys(fv, w) != 0) return false;
  }
  return true;
}

Status Dataset::FindFirst(const std::vector<int>& fields, const std::vector<kv::Value>& wanted,
                          const LocateOptions& options, bool must_be_visible, uint32_t* id,
                          Row* row) {
  // Through an index: one data field, compared exactly.
  if (fields.size() == 1 && !wanted[0].is_null() && !DoHasRange() &&
      fields_[fields[0]]->kind_ == FieldKind::kData &&
      (wanted[0].kind() != kv::Value::Kind::kText ||
       (!options.case_insensitive && !options.partial_key))) {
    // The index path needs one data field, a non-null value, no key range, and for text an exact
    // comparison, since an index cannot fold case or match prefixes.
    int col = fields_[fields[0]]->source_col_;
    std::vector<uint32_t> ids;
    bool usable = false;
    KV_RETURN_IF_ERROR(DoSeek(col, wanted[0], &ids, &usable));
    if (usable) {
      int order = DoOrderColumn();
      // Without the visible requirement and with the index in the dataset's order, candidates come
      // in id order and the first live one passing the filter wins.
      if (!must_be_visible && (order < 0 || order == col)) {
        // Equal keys come in id order, which is the dataset's order among them: the first
        // that is live and passes the filter is the answer. Read afresh, so that records
        // other programs added since the last scan are found too.
        for (uint32_t cand : ids) {
          KV_RETURN_IF_ERROR(ReadRow(cand, row));
          if (!row->live) continue;
          if (FilterActive() && !Passes(*row)) continue;
          *id = cand;
          return Status::OK();
        }
        return Status::NotFound("該当するデータがありません（" + name_ + "）");
      }
      // Otherwise the answer is the candidate with the smallest visible position.
      KV_RETURN_IF_ERROR(Sync());
      int best = -1;
      for (uint32_t cand : ids) {
        int p = VisiblePosOf(cand);
        if (p >= 0 && (best < 0 || p < best)) best = p;
      }
      if (best < 0) return Status::NotFound("該当するデータがありません（" + name_ + "）");
      *id = visible_[best];
      return ReadRow(*id, row);
    }
  }
  // The fallback walks visible_ in order and reads each record.
  KV_RETURN_IF_ERROR(Sync());
  for (uint32_t cand : visible_) {
    KV_RETURN_IF_ERROR(ReadRow(cand, row));
    if (!row->live) continue;
    if (Matches(*row, fields, wanted, options)) {
      *id = cand;
      return Status::OK();
    }
  }
  return Status::NotFound("該当するデータがありません（" + name_ + "）");
}

Status Dataset::Locate(std::string_view field_names, const std::vector<kv::Value>& values,
                       LocateOptions options) {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  std::vector<int> idx;
  KV_RETURN_IF_ERROR(ResolveFields(field_names, &idx));
  // Every named field needs one value; "a;b" with one value fails.
  if (idx.size() != values.size()) {
    return Status::InvalidArgument("検索する項目と値の数が合いません（" + name_ + "）");
  }
  std::vector<kv::Value> wanted(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Each value is converted to its field's type, so "12" matches a numeric 12.
    KV_RETURN_IF_ERROR(ConvertForField(*fields_[idx[i]], values[i], &wanted[i]));
  }
  KV_RETURN_IF_ERROR(MaybeResync());
  KV_RETURN_IF_ERROR(Sync());
  ClearLookupCaches();
  uint32_t id = 0;
  Row row;
  // The found record must be visible, since the cursor moves onto it.
  KV_RETURN_IF_ERROR(FindFirst(idx, wanted, options, /*must_be_visible=*/true, &id, &row));
  int p = VisiblePosOf(id);
  if (p < 0) return Status::NotFound("該当するデータがありません（" + name_ + "）");
  pos_ = p;
  // The row read by the search becomes the current row without reading it again.
  cur_ = std::move(row);
  cur_loaded_ = true;
  bof_ = eof_ = false;
  Notify(ChangeKind::kCursorMoved, pos_);
  return Status::OK();
}

// Reads values of the first matching record, visible or not, without moving the cursor, comparing
// exactly.
Status Dataset::Lookup(std::string_view key_fields, const std::vector<kv::Value>& keys,
                       std::string_view result_fields, std::vector<kv::Value>* results) {
  results->clear();
  if (!Active()) return NotOpen(name_);
  std::vector<int> kidx, ridx;
  KV_RETURN_IF_ERROR(ResolveFields(key_fields, &kidx));
  KV_RETURN_IF_ERROR(ResolveFields(result_fields, &ridx));
  if (kidx.size() != keys.size()) {
    return Status::InvalidArgument("検索する項目と値の数が合いません（" + name_ + "）");
  }
  std::vector<kv::Value> wanted(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    KV_RETURN_IF_ERROR(ConvertForField(*fields_[kidx[i]], keys[i], &wanted[i]));
  }
  uint32_t id = 0;
  Row row;
  KV_RETURN_IF_ERROR(FindFirst(kidx, wanted, {}, /*must_be_visible=*/false, &id, &row));
  for (int r : ridx) results->push_back(RowFieldValue(row, r));
  return Status::OK();
}

Status Dataset::LookupRow(std::string_view key_field, const kv::Value& key, Row* row) {
  if (!Active()) return NotOpen(name_);
  std::vector<int> kidx;
  KV_RETURN_IF_ERROR(ResolveFields(key_field, &kidx));
  if (kidx.size() != 1) {
    return Status::InvalidArgument("検索する項目と値の数が合いません（" + name_ + "）");
  }
  std::vector<kv::Value> wanted(1);
  KV_RETURN_IF_ERROR(ConvertForField(*fields_[kidx[0]], key, &wanted[0]));
  uint32_t id = 0;
  return FindFirst(kidx, wanted, {}, /*must_be_visible=*/false, &id, row);
}

// col is a source column index, not a field index.
Status Dataset::SeekAndMove(int col, const kv::Value& key) {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  kv::Value wanted;
  KV_RETURN_IF_ERROR(ConvertForColumn(col, key, &wanted));
  KV_RETURN_IF_ERROR(MaybeResync());
  KV_RETURN_IF_ERROR(Sync());
  ClearLookupCaches();
  std::vector<uint32_t> ids;
  bool usable = false;
  int best = -1;
  KV_RETURN_IF_ERROR(DoSeek(col, wanted, &ids, &usable));
  Row row;
  if (usable) {
    for (uint32_t cand : ids) {
      int p = VisiblePosOf(cand);
      if (p >= 0 && (best < 0 || p < best)) best = p;
    }
  } else {
    // A source that cannot seek this column is walked in visible order, reading each record.
    for (size_t p = 0; p < visible_.size(); ++p) {
      KV_RETURN_IF_ERROR(ReadRow(visible_[p], &row));
      if (row.live && CompareKeys(RowColumnValue(row, col), wanted) == 0) {
        best = static_cast<int>(p);
        break;
      }
    }
  }
  if (best < 0) return Status::NotFound("該当するデータがありません（" + name_ + "）");
  SetPos(best);
  bof_ = eof_ = false;
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

// --- Editing ---

bool Dataset::CanModify() const { return Active() && DoCanModify(); }

Status Dataset::Append() {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  if (!DoCanModify()) return ReadOnly(name_);
  KV_RETURN_IF_ERROR(Sync());
  // One empty pending slot per column; the new record enters visible_ only at Post.
  edits_.assign(columns_.size(), std::nullopt);
  state_ = DatasetState::kInsert;
  Bump();
  Notify(ChangeKind::kStateChanged, pos_);
  return Status::OK();
}

// Insert behaves exactly as Append.
Status Dataset::Insert() { return Append(); }

Status Dataset::Edit() {
  if (!Active()) return NotOpen(name_);
  if (state_ == DatasetState::kEdit || state_ == DatasetState::kInsert) return Status::OK();
  if (!DoCanModify()) return ReadOnly(name_);
  KV_RETURN_IF_ERROR(Sync());
  if (pos_ < 0) return NoRecord(name_);
  uint32_t id = visible_[pos_];
  // The record is locked before it is read afresh, so the copy edited is the one the lock covers.
  KV_RETURN_IF_ERROR(DoLock(id));
  Row row;
  Status st = ReadRow(id, &row);
  // A record deleted by another program is unlocked again and reported as not found.
  if (st.ok() && !row.live) {
    st = Status::NotFound("このデータはほかの端末で削除されています（" + name_ + "）");
  }
  if (!st.ok()) {
    DoUnlock(id);
    return st;
  }
  cur_ = std::move(row);
  cur_loaded_ = true;
  edits_.assign(columns_.size(), std::nullopt);
  state_ = DatasetState::kEdit;
  Bump();
  Notify(ChangeKind::kStateChanged, pos_);
  Notify(ChangeKind::kRowChanged, pos_);
  return Status::OK();
}

namespace {
Dataset::KeptBytesConfirm& KeptBytesConfirmHook() {
  // The hook object is never freed, so it stays usable until the program exits.
  static Dataset::KeptBytesConfirm* hook = new Dataset::KeptBytesConfirm();  // used until exit
  return *hook;
}
}  // namespace

void Dataset::SetKeptBytesConfirm(KeptBytesConfirm confirm) {
  KeptBytesConfirmHook() = std::move(confirm);
}

Status Dataset::Post() {
  if (state_ == DatasetState::kEdit) {
    // Edit state holds a valid position, the record locked by Edit.
    uint32_t id = visible_[pos_];
    std::vector<std::pair<int, kv::Value>> changes;
    bool order_changed = false;
    for (size_t c = 0; c < edits_.size(); ++c) {
      if (!edits_[c]) continue;
      // A field set to what the record holds is no change: leaving a record that was only
      // looked at must not touch the file, which other programs would see as changed.
      if (cur_loaded_ && cur_.id == id && DoSameValue(cur_, static_cast<int>(c), *edits_[c])) {
        continue;
      }
      changes.emplace_back(static_cast<int>(c), *edits_[c]);
      // A change to the order column means the record may have to move within visible_.
      if (static_cast<int>(c) == DoOrderColumn()) order_changed = true;
    }
    // Asked only when a hook is set and the current row is the record being written.
    if (!changes.empty() && KeptBytesConfirmHook() && cur_loaded_ && cur_.id == id) {
      std::vector<std::string> replaced;
      for (const auto& [col, value] : changes) {
        kv::Value stored = RowColumnValue(cur_, col);
        if (stored.kind() == kv::Value::Kind::kText && text::HasKeptBytes(stored.text())) {
          replaced.push_back(columns_[col].name);
        }
      }
      // A refusal returns before unlocking: the dataset stays in edit with its pending values and
      // lock.
      if (!replaced.empty() && !KeptBytesConfirmHook()(name_, replaced)) {
        return Status::InvalidArgument("「" + replaced.front() + "」は書き換えずに元のままにしました");
      }
    }
    if (!changes.empty()) {
      KV_RETURN_IF_ERROR(DoUpdate(id, changes));
      // A written change makes remembered visible sets unusable.
      ++data_epoch_;
    }
    DoUnlock(id);
    state_ = DatasetState::kBrowse;
    edits_.clear();
    Bump();
    Notify(ChangeKind::kStateChanged, pos_);
    PlaceAfterWrite(id, /*existing=*/true, order_changed);
    return Status::OK();
  }
  if (state_ == DatasetState::kInsert) {
    std::vector<kv::Value> values(columns_.size());
    for (size_t c = 0; c < edits_.size(); ++c) {
      if (edits_[c]) values[c] = *edits_[c];
    }
    uint32_t id = 0;
    KV_RETURN_IF_ERROR(DoAppend(values, &id));
    ++data_epoch_;
    state_ = DatasetState::kBrowse;
    edits_.clear();
    Bump();
    Notify(ChangeKind::kStateChanged, pos_);
    // A new record always gets a place found anew.
    PlaceAfterWrite(id, /*existing=*/false, /*order_changed=*/true);
    return Status::OK();
  }
  return Status::OK();
}

// Without an order column the position follows the id; otherwise a binary search on the order
// column, with ties broken by id, finds the first row that sorts after the record.
int Dataset::SortedInsertPos(const Row& row) {
  int order = DoOrderColumn();
  if (order < 0) {
    return static_cast<int>(std::upper_bound(visible_.begin(), visible_.end(), row.id) -
                            visible_.begin());
  }
  kv::Value key = RowColumnValue(row, order);
  int lo = 0, hi = static_cast<int>(visible_.size());
  Row probe;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // A record that cannot be read puts the new one at the end.
    if (!ReadRow(visible_[mid], &probe).ok()) return static_cast<int>(visible_.size());
    int c = CompareKeys(RowColumnValue(probe, order), key);
    if (c < 0 || (c == 0 && probe.id < row.id)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void Dataset::PlaceAfterWrite(uint32_t id, bool existing, bool order_changed) {
  // With a key range, whether the record still belongs is the source's answer, so the set is
  // rescanned.
  if (DoHasRange()) {
    // Whether the record still lies in the key range is the source's to say: scan again,
    // keeping this record current if it is still in.
    Notify(ChangeKind::kAboutToReset);
    MarkStale(Reposition::kKeep);
    keep_id_ = id;
    Notify(ChangeKind::kReset);
    return;
  }
  Row row;
  bool passes = ReadRow(id, &row).ok() && row.live && (!FilterActive() || Passes(row));
  int old = existing ? VisiblePosOf(id) : -1;
  // A record that stays visible and keeps its order column stays where it was, only reloaded.
  if (old >= 0 && passes && !order_changed) {
    pos_ = old;
    cur_ = std::move(row);
    cur_loaded_ = true;
    view_cache_.clear();
    Notify(ChangeKind::kRowChanged, old);
    return;
  }
  // Otherwise it is taken out and, if it still passes, inserted at its sorted place, each step
  // notified.
  if (old >= 0) {
    Notify(ChangeKind::kAboutToRemove, old);
    visible_.erase(visible_.begin() + old);
    pos_of_valid_ = false;
    Notify(ChangeKind::kRowRemoved, old);
  }
  view_cache_.clear();
  if (passes) {
    int p = SortedInsertPos(row);
    Notify(ChangeKind::kAboutToInsert, p);
    visible_.insert(visible_.begin() + p, id);
    pos_of_valid_ = false;
    Notify(ChangeKind::kRowInserted, p);
    pos_ = p;
    cur_ = std::move(row);
    cur_loaded_ = true;
    bof_ = eof_ = false;
  } else {
    // A record no longer visible leaves the cursor at its old place, clamped to the rows left.
    int n = static_cast<int>(visible_.size());
    int p = old >= 0 ? old : pos_;
    pos_ = n == 0 ? -1 : std::clamp(p, 0, n - 1);
    if (n == 0) bof_ = eof_ = true;
    LoadCurrent();
  }
  Notify(ChangeKind::kCursorMoved, pos_);
}

void Dataset::Cancel() {
  if (state_ == DatasetState::kEdit) {
    // The lock taken by Edit is released and the current row reloaded, dropping pending values.
    DoUnlock(visible_[pos_]);
    state_ = DatasetState::kBrowse;
    edits_.clear();
    Bump();
    LoadCurrent();
    Notify(ChangeKind::kStateChanged, pos_);
    Notify(ChangeKind::kRowChanged, pos_);
  } else if (state_ == DatasetState::kInsert) {
    // Insert touched nothing stored, so only the state and pending values go.
    state_ = DatasetState::kBrowse;
    edits_.clear();
    Bump();
    Notify(ChangeKind::kStateChanged, pos_);
  }
}

Status Dataset::Delete() {
  if (!Active()) return NotOpen(name_);
  if (state_ == DatasetState::kInsert) {
    // Deleting during insert just drops the new record.
    Cancel();
    return Status::OK();
  }
  if (!DoCanModify()) return ReadOnly(name_);
  // In edit the position is already valid, so no sync is needed.
  if (state_ == DatasetState::kBrowse) KV_RETURN_IF_ERROR(Sync());
  if (pos_ < 0) return NoRecord(name_);
  uint32_t id = visible_[pos_];
  KV_RETURN_IF_ERROR(DoDelete(id));
  ++data_epoch_;
  if (state_ == DatasetState::kEdit) {
    DoUnlock(id);
    state_ = DatasetState::kBrowse;
    edits_.clear();
    Notify(ChangeKind::kStateChanged, pos_);
  }
  int p = pos_;
  Notify(ChangeKind::kAboutToRemove, p);
  visible_.erase(visible_.begin() + p);
  pos_of_valid_ = false;
  Bump();
  view_cache_.clear();
  Notify(ChangeKind::kRowRemoved, p);
  int n = static_cast<int>(visible_.size());
  // The cursor keeps its number, now on the following record, or the last: deleting row 2 of 3
  // leaves row 1.
  pos_ = n == 0 ? -1 : std::min(p, n - 1);
  if (n == 0) bof_ = eof_ = true;
  Status st = LoadCurrent();
  Notify(ChangeKind::kCursorMoved, pos_);
  return st;
}

Status Dataset::Refresh() {
  if (!Active()) return NotOpen(name_);
  KV_RETURN_IF_ERROR(CheckBrowseMode());
  // A query's rows are replaced by the new run: listeners hear of it before, not after.
  Notify(ChangeKind::kAboutToReset);
  bool changed = false;
  // Forces the source to read again; the epoch moves even when nothing changed.
  Status st = DoResync(true, &changed);
  ++data_epoch_;
  MarkStale(Reposition::kKeep);
  Notify(ChangeKind::kReset);
  // A resync error is returned only after listeners heard of the reset.
  KV_RETURN_IF_ERROR(st);
  return Sync();
}

// --- Views ---

kv::Value Dataset::ValueAt(int row, int field) const {
  if (!Active() || field < 0 || field >= FieldCount()) return kv::Value();
  SyncConst();
  if (row < 0 || row >= static_cast<int>(visible_.size())) return kv::Value();
  // The current record is served from memory only when it really is this row: in the
  // middle of a move (a row removed or inserted before listeners hear of the new cursor)
  // the cursor may still point at its old number.
  uint32_t id = visible_[row];
  bool current = row == pos_ && cur_loaded_ && cur_.id == id;
  // The current row in edit shows its pending values.
  if (current && state_ == DatasetState::kEdit) return FieldValue(*fields_[field]);
  if (current) return RowFieldValue(cur_, field);
  // A moved generation means cached rows may be out of date.
  if (view_cache_gen_ != generation_) {
    view_cache_.clear();
    view_cache_gen_ = generation_;
  }
  for (const auto& [cid, cached] : view_cache_) {
    if (cid == id) return RowFieldValue(cached, field);
  }
  Row r;
  if (!const_cast<Dataset*>(this)->ReadRow(id, &r).ok()) return kv::Value();
  // When full, the oldest cached row goes first.
  if (view_cache_.size() >= kViewCacheRows) view_cache_.erase(view_cache_.begin());
  view_cache_.emplace_back(id, std::move(r));
  return RowFieldValue(view_cache_.back().second, field);
}

int Dataset::AddListener(Listener listener) {
  // Ids count up from next_listener_ and are not reused.
  int id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Dataset::RemoveListener(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& l) { return l.first == id; }),
                   listeners_.end());
}

void Dataset::Notify(ChangeKind kind, int row) const {
  if (listeners_.empty()) return;
  // A copy, so a listener may add or remove listeners while being notified.
  auto copy = listeners_;
  Change c{kind, row};
  for (const auto& [id, fn] : copy) fn(c);
}

// --- Defaults of the source interface ---

Status Dataset::DoSeek(int, const kv::Value&, std::vector<uint32_t>* ids, bool* usable) {
  // Default: no index, so seeks fall back to reading visible records.
  ids->clear();
  *usable = false;
  return Status::OK();
}

Status Dataset::DoResync(bool, bool* changed) {
  *changed = false;
  return Status::OK();
}

// Default: a value equal to the stored one is no change.
bool Dataset::DoSameValue(const Row& row, int col, const kv::Value& value) const {
  return RowColumnValue(row, col) == value;
}

Status Dataset::DoCheckValue(int, const kv::Value&) const { return Status::OK(); }
// Default: the source is read-only, so Edit fails.
Status Dataset::DoLock(uint32_t) { return ReadOnly(name_); }
Status Dataset::DoUnlock(uint32_t) { return Status::OK(); }
Status Dataset::DoUpdate(uint32_t, const std::vector<std::pair<int, kv::Value>>&) {
  return ReadOnly(name_);
}
Status Dataset::DoAppend(const std::vector<kv::Value>&, uint32_t*) { return ReadOnly(name_); }
Status Dataset::DoDelete(uint32_t) { return ReadOnly(name_); }

// --- Field ---

kv::Value Field::AsValue() const { return dataset_ ? dataset_->FieldValue(*this) : kv::Value(); }
bool Field::IsNull() const { return AsValue().is_null(); }
std::string Field::AsString() const { return TextOf(AsValue()); }

void Field::AppendString(std::string* out) const {
  if (dataset_ != nullptr) dataset_->AppendFieldText(*this, out);
}

std::string Field::TextOf(const kv::Value& v) {
  return v.kind() == kv::Value::Kind::kText ? text::ShownText(v.text()) : v.ToString();
}

// Reals round to nearest (2.5 gives 3), text is converted as a number with no decimals, logicals
// give 1 or 0, anything else 0.
int64_t Field::AsInteger() const {
  kv::Value v = AsValue();
  switch (v.kind()) {
    case kv::Value::Kind::kInteger:
      return v.integer();
    case kv::Value::Kind::kReal:
      return std::llround(v.real());
    case kv::Value::Kind::kText: {
      kv::Value n;
      if (ConvertToColumnType('N', 0, name_, v, &n).ok() && n.is_number()) {
        return n.kind() == kv::Value::Kind::kInteger ? n.integer() : std::llround(n.real());
      }
      return 0;
    }
    case kv::Value::Kind::kLogical:
      return v.logical() ? 1 : 0;
    default:
      return 0;
  }
}

double Field::AsFloat() const {
  kv::Value v = AsValue();
  if (v.is_number()) return v.AsDouble();
  if (v.kind() == kv::Value::Kind::kText) {
    kv::Value n;
    // Text is converted as a number with one decimal place; text that is no number gives 0.
    if (ConvertToColumnType('F', 1, name_, v, &n).ok()) return n.AsDouble();
  }
  return 0;
}

kv::Date Field::AsDate() const {
  kv::Value v = AsValue();
  if (v.kind() == kv::Value::Kind::kDate) return v.date();
  if (v.kind() == kv::Value::Kind::kText) {
    if (auto d = kv::Date::Parse(v.text())) return *d;
  }
  // Anything that is not a date or parseable text gives a default Date.
  return kv::Date{};
}

bool Field::AsBoolean() const {
  kv::Value v = AsValue();
  kv::Value b;
  if (v.is_null()) return false;
  // A logical conversion is tried first; failing that, a nonzero number is true.
  if (ConvertToColumnType('L', 0, name_, v, &b).ok() && !b.is_null()) return b.logical();
  return v.is_number() && v.AsDouble() != 0;
}

Status Field::SetValue(const kv::Value& value) {
  if (!dataset_) return Status::NotFound("項目「" + name_ + "」がありません");
  return dataset_->SetFieldValue(*this, value);
}
Status Field::SetAsString(std::string_view text) {
  return SetValue(kv::Value::Text(std::string(text)));
}
Status Field::SetAsInteger(int64_t v) { return SetValue(kv::Value::Integer(v)); }
Status Field::SetAsFloat(double v) { return SetValue(kv::Value::Real(v)); }
Status Field::SetAsDate(kv::Date d) { return SetValue(kv::Value::FromDate(d)); }
Status Field::SetAsBoolean(bool b) { return SetValue(kv::Value::Logical(b)); }
// Clearing writes null, which the field's conversion must accept.
Status Field::Clear() { return SetValue(kv::Value()); }

}  // namespace kv::data
