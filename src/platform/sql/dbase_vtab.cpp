// The "dbase" virtual-table module (see dbase_vtab.h for what it does).
//
// Layout: helpers, then the table and cursor structs, then the methods in the order of
// sqlite3_module (Create/Connect, BestIndex, Disconnect/Destroy, Open/Close, Filter, Next,
// Eof, Column, Rowid, Update), then the method table and the registration.
//
// No exception leaves a method: each one runs its body through Guard(), which turns an
// exception into an SQLite error code and a message. Engine failures come back as a
// Status, which SetError() puts into zErrMsg and DbaseContext::last_error.
#include "platform/sql/dbase_vtab.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "platform/dbase/record_scan.h"
#include "platform/dbase/table_file.h"
#include "platform/sql/cp932_collation.h"
#include "platform/sql/field_text.h"
#include "platform/sql/like_pattern.h"
#include "platform/text/cp932.h"

namespace kv::sql {
namespace {

namespace fs = std::filesystem;
using dbase::FieldDef;

// ---------------------------------------------------------------------------------------
// Helpers

enum class ColKind : uint8_t { kText, kInteger, kReal, kDate, kLogical, kRaw };

ColKind KindOf(const FieldDef& f) {
  switch (f.type) {
    case 'C':
      return ColKind::kText;
    case 'N':
      return f.decimals == 0 ? ColKind::kInteger : ColKind::kReal;
    case 'F':
      return ColKind::kReal;
    case 'D':
      return ColKind::kDate;
    case 'L':
      return ColKind::kLogical;
    default:
      return ColKind::kRaw;
  }
}

bool IsNumeric(ColKind k) { return k == ColKind::kInteger || k == ColKind::kReal; }

std::string QuoteIdent(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Finds `<stem><ext>` in `folder`, ASCII case ignored, an exact match first.
bool FindFile(const fs::path& folder, std::string_view stem, std::string_view ext, fs::path* out) {
  return dbase::FindTableFile(folder, std::string(stem) + std::string(ext), out);
}

bool ValidTableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  }
  return true;
}

Status OpenTable(const fs::path& path, const dbase::OpenOptions& options,
                 std::unique_ptr<dbase::Table>* out) {
  Status st = dbase::Table::Open(path, options, out);
  if (st.ok() || st.IsNotFound() || options.mode != dbase::OpenMode::kShared) return st;
  // A folder on read-only media (or without write permission) is still searchable.
  dbase::OpenOptions ro = options;
  ro.mode = dbase::OpenMode::kReadOnly;
  Status read_only = dbase::Table::Open(path, ro, out);
  // Where the table cannot even be read now (a change a killed writer left half-way, which
  // a reader cannot put back), that is what the caller must hear.
  if (read_only.ok() || read_only.IsLocked()) return read_only;
  return st;
}

// Whole decimal number in a numeric field: blanks, sign, digits, point, digits, blanks.
// Returns 0 for a blank field, 1 with *i set, 2 with *d set, -1 when the engine must judge.
int ParseNumber(std::string_view raw, bool want_real, int64_t* i, double* d) {
  size_t n = raw.size(), p = 0;
  while (p < n && raw[p] == ' ') ++p;
  if (p == n) return 0;
  size_t start = p;
  bool neg = false;
  if (raw[p] == '-' || raw[p] == '+') {
    neg = raw[p] == '-';
    ++p;
  }
  size_t digits_start = p;
  while (p < n && raw[p] >= '0' && raw[p] <= '9') ++p;
  size_t int_digits = p - digits_start;
  bool point = false;
  size_t frac_digits = 0;
  if (p < n && raw[p] == '.') {
    point = true;
    ++p;
    size_t f = p;
    while (p < n && raw[p] >= '0' && raw[p] <= '9') ++p;
    frac_digits = p - f;
  }
  size_t end = p;
  while (p < n && raw[p] == ' ') ++p;
  if (p != n || int_digits + frac_digits == 0) return -1;
  if (!want_real) {
    if (point || int_digits > 18) return -1;
    int64_t v = 0;
    for (size_t k = digits_start; k < end; ++k) v = v * 10 + (raw[k] - '0');
    *i = neg ? -v : v;
    return 1;
  }
  if (raw[start] == '+') ++start;
  auto r = std::from_chars(raw.data() + start, raw.data() + end, *d);
  if (r.ec != std::errc() || r.ptr != raw.data() + end) return -1;
  return 2;
}

void ResultValue(sqlite3_context* ctx, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      sqlite3_result_null(ctx);
      break;
    case Value::Kind::kText:
      sqlite3_result_text(ctx, v.text().data(), static_cast<int>(v.text().size()),
                          SQLITE_TRANSIENT);
      break;
    case Value::Kind::kInteger:
      sqlite3_result_int64(ctx, v.integer());
      break;
    case Value::Kind::kReal:
      sqlite3_result_double(ctx, v.real());
      break;
    case Value::Kind::kDate: {
      std::string iso = v.date().Iso();
      sqlite3_result_text(ctx, iso.data(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::Kind::kLogical:
      sqlite3_result_int(ctx, v.logical() ? 1 : 0);
      break;
  }
}

std::string ValueText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : std::string();
}



std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------------------
// Table and cursor

// Identity and state of a table file as the system reports it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool SameFile(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool SameContent(const FileId& o) const {
    return SameFile(o) && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// Record numbers of the live records in order of a numeric field, for key look-ups and
// ranges. Table::Seek builds its index through a general key type and again after every
// change to the file; a join looks up thousands of keys right after the circulation desk
// has written a loan, so numeric fields get this flat one, built in one pass over the
// records (tens of milliseconds for 300,000 loans).
struct NumericKeys {
  uint64_t version = 0;  // DbaseTable::data_version it was built at; 0 = never
  bool usable = false;   // false: a value the fast parse does not take; use Table::Seek
  std::vector<std::pair<double, uint32_t>> entries;  // sorted; NULL keys left out
};

struct DbaseTable {
  sqlite3_vtab base;  // first: SQLite sees only this part
  DbaseContext* ctx = nullptr;
  std::string name;
  fs::path path;
  std::shared_ptr<dbase::Table> table;
  // The table is one of DbaseContext::shared_tables: its owner makes calls on it between
  // ours, so a view into its mapping is good only within one call of SQLite's, and a file
  // put in its place is reopened by the table itself.
  bool shared = false;
  // The fields as declared to SQLite at the attach.
  std::vector<FieldDef> layout;
  std::vector<ColKind> kinds;
  uint64_t epoch = 0;  // the context epoch of the latest re-read
  // Changes whenever the records may have changed (our writes, a changed file seen at a
  // re-read); tags the NumericKeys.
  uint64_t data_version = 1;
  std::vector<NumericKeys> keys;  // per field
  // Key look-ups made through the production index during the current statement run
  // (ctx epoch `seek_epoch`): a few go to the .MDX, which answers without reading the
  // table; a join that looks up thousands switches to the flat NumericKeys.
  uint64_t seek_epoch = 0;
  int tag_seeks = 0;
  // Counts our non-const calls on `table`, each of which may move the mapping that
  // RawRecord views point into; a cursor whose view is older fetches it again.
  uint64_t mutations = 0;
  // The records an UPDATE compares its new values with, read in runs (an UPDATE over the
  // whole table passes every row; through the mapping that costs a page fault per few
  // pages). Valid for one statement run (`compare_epoch`) while nothing but our own updates
  // of rows already compared has changed the table (`compare_mutations`).
  std::unique_ptr<dbase::RecordScan> compare;
  uint64_t compare_epoch = 0;
  uint64_t compare_mutations = 0;
  // The file as of the latest re-read: a new inode is a file put in the place of ours
  // (another program's pack, a dropped and re-created table); a new size or time, changed
  // records.
  FileId file;

};

struct DbaseCursor {
  sqlite3_vtab_cursor base;  // first: SQLite sees only this part
  bool eof = true;
  // Plan state: either a list of record numbers (rowid, key look-ups), or a scan.
  bool listed = false;
  std::vector<uint32_t> recnos;
  size_t pos = 0;
  uint32_t scan_next = 1;
  uint32_t scan_end = 0;
  // The current record: in the scan's block, or in place in the engine's mapping
  // (Table::RawRecord) for look-ups.
  uint32_t recno = 0;
  std::string_view bytes;
  bool in_block = false;
  uint64_t bytes_stamp = 0;  // DbaseTable::mutations when a mapped `bytes` was taken
  // A scan reads the file in blocks of whole records (see ScanRecord): into `block`, or
  // handed over by the threads of `runs`.
  std::string block;
  const char* block_data = nullptr;
  uint32_t block_first = 0;  // record number of the block's first record
  uint32_t block_count = 0;
  std::unique_ptr<dbase::RecordRuns> runs;
  uint64_t runs_stamp = 0;  // DbaseTable::mutations when `runs` started
  // Decoded texts of the current record: SQLite asks for a column again for each place a
  // statement names it (WHERE and result), and decoding is the dearest step of a scan.
  uint64_t row = 0;  // counts records read; tags the cache
  std::vector<uint64_t> cached_row;
  std::vector<std::unique_ptr<char[]>> cached_text;  // FastDecoder::Capacity(field length)
  std::vector<long> cached_len;
  std::vector<char> cached_nul;  // the text holds a NUL
  // Texts a scan decoded of this record, and of the one before.
  std::vector<int> asked, asked_before;
};

DbaseTable* TableOf(sqlite3_vtab_cursor* cur) { return reinterpret_cast<DbaseTable*>(cur->pVtab); }

int SetError(DbaseTable* t, const Status& st) noexcept {
  try {
    t->ctx->last_error = st;
  } catch (...) {
    return SQLITE_NOMEM;
  }
  sqlite3_free(t->base.zErrMsg);
  t->base.zErrMsg = sqlite3_mprintf("%s", st.message().c_str());
  return SQLITE_ERROR;
}

// The error of an exception that reached a method: it goes no further.
int InternalError(DbaseTable* t, const char* what) noexcept {
  try {
    return SetError(t, Status::IOError(std::string("表の処理中に内部エラーが起きました: ") + what));
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

template <class Body>
int Guard(DbaseTable* t, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    return InternalError(t, e.what());
  } catch (...) {
    return InternalError(t, "");
  }
}

bool StatFile(const fs::path& path, FileId* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->size = st.st_size;
  out->mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool SameLayout(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].length != b[i].length ||
        a[i].decimals != b[i].decimals)
      return false;
  }
  return true;
}

// Brings the table up to date with the file once per statement run (see DbaseContext).
Status EnsureFresh(DbaseTable* t) {
  if (t->epoch == t->ctx->epoch) return Status::OK();
  FileId now;
  if (!StatFile(t->path, &now)) {
    return Status::NotFound("テーブル「" + t->name +
                            "」のファイルがありません: " + t->path.string());
  }
  if (!now.SameContent(t->file)) ++t->data_version;
  if (!now.SameFile(t->file)) {
    auto changed_layout = [&] {
      return Status::InvalidArgument("テーブル「" + t->name +
                                     "」の項目構成が変わりました。開き直してください");
    };
    ++t->mutations;
    if (t->shared) {
      // The owner holds this object: it opens the new file in its place itself.
      KV_RETURN_IF_ERROR(t->table->Refresh());
      if (!SameLayout(t->table->fields(), t->layout)) return changed_layout();
    } else {
      std::unique_ptr<dbase::Table> fresh;
      KV_RETURN_IF_ERROR(OpenTable(t->path, t->ctx->open_options, &fresh));
      if (!SameLayout(fresh->fields(), t->layout)) return changed_layout();
      t->table = std::move(fresh);
    }
  } else {
    ++t->mutations;
    KV_RETURN_IF_ERROR(t->table->Refresh());
  }
  t->file = now;
  t->epoch = t->ctx->epoch;
  return Status::OK();
}

// The NumericKeys of `field`, rebuilt if the records may have changed since.
// Look-ups through a tag of the .MDX before a statement run builds NumericKeys instead:
// one look-up costs a few block reads, NumericKeys one pass over every record. The pass
// pays only once the look-ups come near the size of the table: a reader's loan history
// looks up a hundred-odd books, and a pass over the whole catalogue for them would read
// hundreds of megabytes to save a few milliseconds.
constexpr int kTagSeeksPerRun = 32;
constexpr uint32_t kRecordsPerTagSeek = 64;

// Whether this look-up should go through the table's production index: there is a tag on
// the field, NumericKeys is not built for the current records, and this statement run has
// not made many look-ups yet.
bool UseTag(DbaseTable* t, int field) {
  if (!t->table->has_index() || !t->table->fields()[field].indexed) return false;
  if (t->keys[field].version == t->data_version) return false;
  if (t->seek_epoch != t->ctx->epoch) {
    t->seek_epoch = t->ctx->epoch;
    t->tag_seeks = 0;
  }
  const int64_t budget =
      std::max<int64_t>(kTagSeeksPerRun, t->table->RecordCount() / kRecordsPerTagSeek);
  return ++t->tag_seeks <= budget;
}

NumericKeys* KeysOf(DbaseTable* t, int field) {
  NumericKeys& k = t->keys[field];
  if (k.version == t->data_version) return &k;
  k.version = t->data_version;
  k.usable = true;
  k.entries.clear();
  const FieldDef& f = t->table->fields()[field];
  bool want_real = t->kinds[field] == ColKind::kReal;
  uint32_t n = t->table->RecordCount();
  k.entries.reserve(n);
  for (uint32_t r = 1; r <= n && k.usable; ++r) {
    std::string_view bytes = t->table->RawRecord(r);
    if (bytes.empty()) {
      k.usable = false;
      break;
    }
    if (bytes[0] == '*') continue;
    int64_t i;
    double d;
    int kind = ParseNumber(bytes.substr(f.offset, f.length), want_real, &i, &d);
    if (kind == 1 && (i > (int64_t{1} << 53) || i < -(int64_t{1} << 53))) kind = -1;
    if (kind == 1) k.entries.emplace_back(static_cast<double>(i), r);
    if (kind == 2) k.entries.emplace_back(d, r);
    if (kind < 0) k.usable = false;
  }
  if (!k.usable) {
    k.entries.clear();
    k.entries.shrink_to_fit();
    return &k;
  }
  std::sort(k.entries.begin(), k.entries.end());
  return &k;
}

// Record numbers with lo <= key <= hi (either bound may be absent), in key order.
void KeyRange(const NumericKeys& k, const double* lo, const double* hi,
              std::vector<uint32_t>* out) {
  auto b = k.entries.begin(), e = k.entries.end();
  if (lo) {
    b = std::lower_bound(b, e, *lo, [](const auto& x, double v) { return x.first < v; });
  }
  if (hi) {
    e = std::upper_bound(b, e, *hi, [](double v, const auto& x) { return v < x.first; });
  }
  out->clear();
  for (auto it = b; it < e; ++it) out->push_back(it->second);
}

std::string DeclareStatement(const dbase::Table& table) {
  std::string sql = "CREATE TABLE x(";
  bool first = true;
  for (const FieldDef& f : table.fields()) {
    if (!first) sql += ", ";
    first = false;
    sql += QuoteIdent(f.name);
    sql += ' ';
    sql += DeclaredType(f);
    if (f.type == 'C') sql += std::string(" COLLATE ") + kCp932CollationName;
  }
  sql += ")";
  return sql;
}

Status RecordGone(DbaseTable* t, uint32_t recno) {
  return Status::NotFound("テーブル「" + t->name + "」の" + std::to_string(recno) +
                          "番目のレコードがなくなりました");
}

// Points the cursor at record `recno`; *live is false for a deleted record.
Status LoadRecord(DbaseTable* t, DbaseCursor* c, uint32_t recno, bool* live) {
  c->bytes = t->table->RawRecord(recno);
  if (c->bytes.empty()) return RecordGone(t, recno);
  c->recno = recno;
  c->in_block = false;
  c->bytes_stamp = t->mutations;
  ++c->row;
  *live = c->bytes[0] != '*';
  return Status::OK();
}

// A scan reads its records in blocks of about 256 KB (Table::ReadRecords, one read each)
// rather than through the engine's mapping: a catalogue of 230 MB touched through a fresh
// mapping costs a page fault per few pages and a cache miss per field in every new process
// (the web search is one process per request), while a block read is one sequential copy
// into a buffer that stays in the processor's cache. Readers take no locks in the engine's
// protocol, so this reads what a mapped read would; inside a transaction it reads the
// transaction's own changes, which the engine holds back until the commit.
constexpr size_t kBlockBytes = 256 * 1024;

// A scan of a large table has its blocks read ahead by a few threads (RecordRuns): the copy
// out of the system's cache is a third of a scan's time, and they do it beside the
// statement's own work. Not inside a batch of the table (only the engine's reads see its
// held writes), nor for a table another object writes through (shared), and the threads'
// blocks are given up as soon as this connection changes the table, since they were read
// before the change.
std::atomic<uint64_t> runs_from_bytes{uint64_t{16} << 20};
constexpr int kRunThreads = 2;
constexpr uint32_t kPrefetchAhead = 2;

void StartRuns(DbaseTable* t, DbaseCursor* c) {
  c->runs.reset();
  const uint64_t len = t->table->header().record_length;
  if (t->shared || t->ctx->in_transaction || t->table->in_batch() || len == 0 ||
      c->scan_end < 1 || uint64_t{c->scan_end} * len < runs_from_bytes.load()) {
    return;
  }
  c->runs = std::make_unique<dbase::RecordRuns>(*t->table, 1, c->scan_end, kRunThreads,
                                                kBlockBytes);
  if (!c->runs->ok()) c->runs.reset();
  c->runs_stamp = t->mutations;
}

// The block starting at `recno` from the threads. false when the scan reads it itself:
// *want records, those of the run when the threads have not read it (yet, or whole), else a
// block's worth, the threads then being given up (none, a change since they started, or a
// record out of their order).
bool TakeRun(DbaseTable* t, DbaseCursor* c, uint32_t recno, size_t len, size_t* want) {
  *want = std::min<size_t>(std::max<size_t>(1, kBlockBytes / len), c->scan_end - recno + 1);
  if (!c->runs) return false;
  uint32_t at = 0, n = 0;
  std::string_view bytes;
  if (c->runs_stamp == t->mutations && c->runs->Next(&at, &n, &bytes) && at == recno) {
    if (bytes.size() < len) {
      *want = n;
      return false;
    }
    c->block_data = bytes.data();
    c->block_first = at;
    c->block_count = static_cast<uint32_t>(bytes.size() / len);
    return true;
  }
  c->runs.reset();
  return false;
}

Status ScanRecord(DbaseTable* t, DbaseCursor* c, uint32_t recno, bool* live) {
  const dbase::Header& h = t->table->header();
  size_t len = h.record_length;
  if (len == 0) return LoadRecord(t, c, recno, live);
  size_t want = 0;
  if ((recno < c->block_first || recno >= c->block_first + c->block_count) &&
      !TakeRun(t, c, recno, len, &want)) {
    Status st = t->table->ReadRecords(recno, static_cast<uint32_t>(want), &c->block);
    c->block_data = c->block.data();
    c->block_first = recno;
    c->block_count = st.ok() ? static_cast<uint32_t>(c->block.size() / len) : 0;
    // Short (the file is being rewritten under us) or failed: the engine decides.
    if (c->block_count == 0) return LoadRecord(t, c, recno, live);
  }
  c->bytes = std::string_view(c->block_data + (recno - c->block_first) * len, len);
  // The texts asked of this record will most likely be asked of the ones after it (a WHERE
  // over a scan): their bytes a few records on are fetched into the cache now, since a
  // block the threads read is not yet in this processor's.
  c->asked_before.swap(c->asked);
  c->asked.clear();
  if (recno + kPrefetchAhead < c->block_first + c->block_count) {
    const char* ahead = c->bytes.data() + kPrefetchAhead * len;
    const auto& fields = t->table->fields();
    for (int f : c->asked_before) {
      const char* at = ahead + fields[f].offset;
      for (size_t o = 0; o < fields[f].length; o += 64) __builtin_prefetch(at + o);
      __builtin_prefetch(at + fields[f].length - 1);
    }
  }
  c->recno = recno;
  c->in_block = true;
  ++c->row;
  *live = c->bytes[0] != '*';
  return Status::OK();
}

// The bytes of field `i` of the cursor's record, fetched again when a call on the table
// since may have moved them.
Status FieldBytes(DbaseTable* t, DbaseCursor* c, int i, std::string_view* out) {
  if (!c->in_block && (t->shared || c->bytes_stamp != t->mutations)) {
    c->bytes = t->table->RawRecord(c->recno);
    if (c->bytes.empty()) return RecordGone(t, c->recno);
    c->bytes_stamp = t->mutations;
  }
  const FieldDef& f = t->table->fields()[i];
  *out = c->bytes.substr(f.offset, f.length);
  return Status::OK();
}

// Moves to the first live record at or after the current plan position.
Status Settle(DbaseTable* t, DbaseCursor* c) {
  bool live = false;
  if (c->listed) {
    while (c->pos < c->recnos.size()) {
      uint32_t r = c->recnos[c->pos];
      if (r >= 1 && r <= t->table->RecordCount()) {
        KV_RETURN_IF_ERROR(LoadRecord(t, c, r, &live));
        if (live) break;
      }
      ++c->pos;
    }
    c->eof = c->pos >= c->recnos.size();
  } else {
    while (c->scan_next <= c->scan_end) {
      KV_RETURN_IF_ERROR(ScanRecord(t, c, c->scan_next, &live));
      if (live) break;
      ++c->scan_next;
    }
    c->eof = c->scan_next > c->scan_end;
  }
  return Status::OK();
}

std::string FieldContext(DbaseTable* t, uint32_t recno, int field) {
  return "テーブル「" + t->name + "」の" + std::to_string(recno) + "番目のレコードの項目「" +
         t->table->fields()[field].name + "」";
}

// Converts an SQL value to the field's value for writing.
Status ToFieldValue(DbaseTable* t, int field, sqlite3_value* v, Value* out) {
  const FieldDef& f = t->table->fields()[field];
  ColKind kind = t->kinds[field];
  int type = sqlite3_value_type(v);
  auto refuse = [&](const std::string& what) {
    return Status::InvalidArgument("テーブル「" + t->name + "」の項目「" + f.name + "」に" + what);
  };
  if (type == SQLITE_NULL) {
    *out = Value::Null();
    return Status::OK();
  }
  if (type == SQLITE_BLOB) return refuse("バイナリ値は書けません");
  switch (kind) {
    case ColKind::kText:
    case ColKind::kRaw:
      *out = Value::Text(ValueText(v));
      return Status::OK();
    case ColKind::kInteger:
    case ColKind::kReal: {
      if (type == SQLITE_INTEGER) {
        *out = Value::Integer(sqlite3_value_int64(v));
        return Status::OK();
      }
      if (type == SQLITE_FLOAT) {
        *out = Value::Real(sqlite3_value_double(v));
        return Status::OK();
      }
      std::string text = ValueText(v);
      std::string_view s = TrimBlanks(text);
      if (s.empty()) {
        *out = Value::Null();
        return Status::OK();
      }
      int64_t i;
      double d;
      int r = ParseNumber(s, false, &i, &d);
      if (r != 1) r = ParseNumber(s, true, &i, &d);
      if (r == 1) *out = Value::Integer(i);
      if (r == 2) *out = Value::Real(d);
      if (r == 1 || r == 2) return Status::OK();
      return refuse("「" + text + "」は数値ではないので書けません");
    }
    case ColKind::kDate: {
      std::string text = ValueText(v);
      std::string_view s = TrimBlanks(text);
      if (type == SQLITE_TEXT && s.empty()) {
        *out = Value::Null();
        return Status::OK();
      }
      std::optional<Date> d;
      if (type == SQLITE_TEXT) d = Date::Parse(s);
      if (!d) return refuse("「" + text + "」は日付ではないので書けません");
      *out = Value::FromDate(*d);
      return Status::OK();
    }
    case ColKind::kLogical: {
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        *out = Value::Logical(sqlite3_value_double(v) != 0);
        return Status::OK();
      }
      std::string text = ValueText(v);
      std::string_view s = TrimBlanks(text);
      if (s.empty()) {
        *out = Value::Null();
        return Status::OK();
      }
      for (const char* yes : {"1", "T", "TRUE", "Y", "YES"}) {
        if (EqualsNoCase(s, yes)) {
          *out = Value::Logical(true);
          return Status::OK();
        }
      }
      for (const char* no : {"0", "F", "FALSE", "N", "NO"}) {
        if (EqualsNoCase(s, no)) {
          *out = Value::Logical(false);
          return Status::OK();
        }
      }
      return refuse("「" + text + "」は論理値ではないので書けません");
    }
  }
  return refuse("書けない値です");
}

// ---------------------------------------------------------------------------------------
// Create / Connect
//
// argv[0] module name, argv[1] database name, argv[2] table name, argv[3..] column
// definitions (xCreate only: present = make a new table file).

int Construct(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
              char** err, bool may_create) {
  auto* ctx = static_cast<DbaseContext*>(aux);
  auto fail = [&](const Status& st) noexcept {
    try {
      ctx->last_error = st;
    } catch (...) {
      return SQLITE_NOMEM;
    }
    *err = sqlite3_mprintf("%s", st.message().c_str());
    return SQLITE_ERROR;
  };
  try {
    std::string name = argv[2];
    fs::path path;
    if (may_create && argc > 3) {
      if (!ValidTableName(name)) {
        return fail(Status::InvalidArgument("テーブル名「" + name + "」は使えません"));
      }
      if (FindTableFile(ctx->folder, name, &path)) {
        return fail(
            Status::InvalidArgument("テーブル「" + name + "」はすでにあります: " + path.string()));
      }
      std::vector<FieldDef> fields;
      for (int i = 3; i < argc; ++i) {
        FieldDef f;
        Status st = ParseColumnDefinition(argv[i], &f);
        if (!st.ok()) return fail(st);
        fields.push_back(f);
      }
      path = ctx->folder / (name + ".dbf");
      Status st = dbase::Table::Create(path, fields);
      if (!st.ok()) return fail(st);
      if (ctx->in_transaction && ctx->irreversible.empty()) ctx->irreversible = name;
    } else if (!FindTableFile(ctx->folder, name, &path)) {
      return fail(Status::NotFound("テーブル「" + name + "」がありません（フォルダ " +
                                   ctx->folder.string() + "）"));
    }
    auto t = std::make_unique<DbaseTable>();
    std::memset(&t->base, 0, sizeof t->base);
    t->ctx = ctx;
    t->name = name;
    t->path = path;
    StatFile(path, &t->file);
    for (const auto& shared : ctx->shared_tables) {
      FileId theirs;
      if (shared && shared->mode() == dbase::OpenMode::kShared &&
          StatFile(shared->path(), &theirs) && theirs.SameFile(t->file)) {
        t->table = shared;
        t->shared = true;
        // What the owner has not looked at yet (other programs' appends) is seen now.
        Status st = t->table->Refresh();
        if (!st.ok()) return fail(st);
        break;
      }
    }
    if (!t->table) {
      std::unique_ptr<dbase::Table> own;
      Status st = OpenTable(path, ctx->open_options, &own);
      if (!st.ok()) return fail(st);
      t->table = std::move(own);
    }
    t->layout = t->table->fields();
    t->keys.resize(t->table->fields().size());
    t->epoch = ctx->epoch;  // just opened: up to date for this run
    for (const FieldDef& f : t->table->fields()) t->kinds.push_back(KindOf(f));
    int rc = sqlite3_declare_vtab(db, DeclareStatement(*t->table).c_str());
    if (rc != SQLITE_OK) {
      return fail(Status::Corruption("テーブル「" + name +
                                     "」の項目名をSQLで扱えません: " + sqlite3_errmsg(db)));
    }
    *out = &t.release()->base;
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    *err = sqlite3_mprintf("表を開くときに内部エラーが起きました: %s", e.what());
    return SQLITE_ERROR;
  } catch (...) {
    *err = sqlite3_mprintf("表を開くときに内部エラーが起きました");
    return SQLITE_ERROR;
  }
}

int DbaseCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
                char** err) {
  return Construct(db, aux, argc, argv, out, err, true);
}

int DbaseConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
                 char** err) {
  return Construct(db, aux, argc, argv, out, err, false);
}

// ---------------------------------------------------------------------------------------
// BestIndex / Filter contract
//
// idxNum bits:
//   0-1  plan: 0 = scan in record order; 1 = one record by rowid; 2 = key look-up
//        (Table::Seek); 3 = key range (Table::SeekRange)
//   2    range: a lower bound is passed      3    range: an upper bound is passed
//   8-15 the field of plans 2 and 3
// xFilter's arguments, in this order: plan 1 the rowid; plan 2 the key; plan 3 the lower
// bound, if any, then the upper bound, if any.
//
// Only an indexed field (FieldDef::indexed) gets plans 2 and 3. `omit` is set for the rowid
// and for equality on a numeric field, where the engine's comparison is SQLite's; text
// keys (the engine ignores trailing blanks, SQLite does not), dates and ranges (SeekRange
// includes its bounds) are checked again by SQLite. A text range is used only under the
// CP932 collation, the order of the engine's keys.

constexpr int kPlanScan = 0;
constexpr int kPlanRowid = 1;
constexpr int kPlanKey = 2;
constexpr int kPlanRange = 3;
constexpr int kHasLower = 4;
constexpr int kHasUpper = 8;

int DbaseBestIndex(sqlite3_vtab* vt, sqlite3_index_info* info) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    const auto& fields = t->table->fields();
    double n = std::max<double>(1, t->table->RecordCount());
    double log_n = std::max(1.0, std::log2(n));
    int rowid_c = -1, key_c = -1, lower_c = -1, upper_c = -1, range_field = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable) continue;
      if (c.iColumn < 0) {
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && rowid_c < 0) rowid_c = i;
        continue;
      }
      if (c.iColumn >= static_cast<int>(fields.size()) || !fields[c.iColumn].indexed) continue;
      ColKind kind = t->kinds[c.iColumn];
      if (kind == ColKind::kRaw) continue;
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
        if (key_c < 0 ||
            (IsNumeric(kind) && !IsNumeric(t->kinds[info->aConstraint[key_c].iColumn])))
          key_c = i;
        continue;
      }
      bool lower = c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE;
      bool upper = c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE;
      if (!lower && !upper) continue;
      if (kind == ColKind::kText) {
        const char* coll = sqlite3_vtab_collation(info, i);
        if (!coll || !EqualsNoCase(coll, kCp932CollationName)) continue;
      }
      if (range_field >= 0 && range_field != c.iColumn) continue;
      range_field = c.iColumn;
      if (lower && lower_c < 0) lower_c = i;
      if (upper && upper_c < 0) upper_c = i;
    }
    if (rowid_c >= 0) {
      info->idxNum = kPlanRowid;
      info->aConstraintUsage[rowid_c].argvIndex = 1;
      info->aConstraintUsage[rowid_c].omit = 1;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (key_c >= 0) {
      int field = info->aConstraint[key_c].iColumn;
      info->idxNum = kPlanKey | (field << 8);
      info->aConstraintUsage[key_c].argvIndex = 1;
      info->aConstraintUsage[key_c].omit = IsNumeric(t->kinds[field]) ? 1 : 0;
      // Without statistics: a key names a handful of records (a reader's loans, a book).
      double rows = std::min(n, log_n);
      info->estimatedRows = static_cast<sqlite3_int64>(rows);
      info->estimatedCost = log_n + rows;
    } else if (range_field >= 0) {
      int idx = kPlanRange | (range_field << 8);
      int argv = 0;
      if (lower_c >= 0) {
        idx |= kHasLower;
        info->aConstraintUsage[lower_c].argvIndex = ++argv;
      }
      if (upper_c >= 0) {
        idx |= kHasUpper;
        info->aConstraintUsage[upper_c].argvIndex = ++argv;
      }
      info->idxNum = idx;
      double rows = argv == 2 ? n / 16 : n / 4;
      rows = std::max(1.0, rows);
      info->estimatedRows = static_cast<sqlite3_int64>(rows);
      info->estimatedCost = log_n + rows * 1.5;  // random reads cost more than a scan
    } else {
      // A scan reads every record: its cost grows with the table, so that the planner puts
      // a table it can look up by key on the inner side of a join.
      info->idxNum = kPlanScan;
      info->estimatedRows = static_cast<sqlite3_int64>(n);
      info->estimatedCost = n;
    }
    return SQLITE_OK;
  });
}

// ---------------------------------------------------------------------------------------
// Disconnect / Destroy

// The table's batch leaves the group its commit makes final (DbaseContext::batches).
void LeaveGroup(DbaseTable* t) {
  auto& batches = t->ctx->batches;
  batches.erase(std::remove(batches.begin(), batches.end(), t->table), batches.end());
}

int DbaseDisconnect(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  LeaveGroup(t);
  delete t;
  return SQLITE_OK;
}

int DbaseDestroy(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    if (!t->ctx->detach_only && t->shared) {
      return SetError(t, Status::InvalidArgument("テーブル「" + t->name +
                                                 "」は使用中のため削除できません"));
    }
    if (!t->ctx->detach_only) {
      // Removed while still open, so that a failure leaves the table usable as it was.
      std::error_code ec;
      if (!fs::remove(t->path, ec) && ec) {
        return SetError(
            t, Status::IOError("テーブル「" + t->name + "」を削除できません: " + ec.message()));
      }
      fs::path mdx;
      std::string stem = t->path.stem().string();
      if (FindFile(t->path.parent_path(), stem, ".mdx", &mdx)) fs::remove(mdx, ec);
      if (t->ctx->in_transaction && t->ctx->irreversible.empty()) t->ctx->irreversible = t->name;
    }
    LeaveGroup(t);
    delete t;
    return SQLITE_OK;
  });
}

// ---------------------------------------------------------------------------------------
// Open / Close

int DbaseOpen(sqlite3_vtab* vt, sqlite3_vtab_cursor** out) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    auto c = std::make_unique<DbaseCursor>();
    std::memset(&c->base, 0, sizeof c->base);
    size_t nf = t->table->fields().size();
    c->cached_row.assign(nf, 0);
    c->cached_len.assign(nf, 0);
    c->cached_nul.assign(nf, 0);
    c->cached_text.resize(nf);
    for (size_t i = 0; i < nf; ++i) {
      if (t->kinds[i] == ColKind::kText) {
        c->cached_text[i].reset(new char[FastDecoder::Capacity(t->table->fields()[i].length)]);
      }
    }
    *out = &c.release()->base;
    return SQLITE_OK;
  });
}

int DbaseClose(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<DbaseCursor*>(cur);
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------------------
// Filter / Next / Eof

// The key value for a look-up on `field`; false when no record can match (a NULL, or a
// value SQLite would never find equal to the field).
bool KeyFor(ColKind kind, sqlite3_value* v, Value* out) {
  switch (kind) {
    case ColKind::kInteger:
    case ColKind::kReal: {
      int type = sqlite3_value_numeric_type(v);  // applies the column's numeric affinity
      if (type == SQLITE_INTEGER) {
        *out = kind == ColKind::kInteger ? Value::Integer(sqlite3_value_int64(v))
                                         : Value::Real(static_cast<double>(sqlite3_value_int64(v)));
        return true;
      }
      if (type != SQLITE_FLOAT) return false;
      double d = sqlite3_value_double(v);
      if (kind == ColKind::kReal) {
        *out = Value::Real(d);
        return true;
      }
      if (d != std::floor(d) || std::fabs(d) > 9e17) return false;
      *out = Value::Integer(static_cast<int64_t>(d));
      return true;
    }
    case ColKind::kText: {
      if (sqlite3_value_type(v) == SQLITE_NULL) return false;
      *out = Value::Text(ValueText(v));
      return true;
    }
    case ColKind::kDate: {
      if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
      auto d = Date::Parse(ValueText(v));
      if (!d) return false;
      *out = Value::FromDate(*d);
      return true;
    }
    case ColKind::kLogical: {
      int type = sqlite3_value_numeric_type(v);
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
      *out = Value::Logical(sqlite3_value_double(v) != 0);
      return true;
    }
    case ColKind::kRaw:
      return false;
  }
  return false;
}

int DbaseFilter(sqlite3_vtab_cursor* cur, int idx, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<DbaseCursor*>(cur);
  DbaseTable* t = TableOf(cur);
  return Guard(t, [&] {
    c->eof = true;
    c->listed = false;
    c->recnos.clear();
    c->pos = 0;
    c->runs.reset();
    Status st = EnsureFresh(t);
    if (!st.ok()) return SetError(t, st);
    int plan = idx & 3;
    int field = (idx >> 8) & 0xFF;
    c->block_count = 0;  // the file may have changed since the last run
    if (plan == kPlanScan) {
      c->scan_next = 1;
      c->scan_end = t->table->RecordCount();
      StartRuns(t, c);
    } else if (plan == kPlanRowid) {
      c->listed = true;
      if (argc >= 1 && sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER) {
        int64_t r = sqlite3_value_int64(argv[0]);
        if (r >= 1 && r <= static_cast<int64_t>(t->table->RecordCount())) {
          c->recnos.push_back(static_cast<uint32_t>(r));
        }
      }
    } else if (plan == kPlanKey) {
      c->listed = true;
      Value key;
      if (argc >= 1 && KeyFor(t->kinds[field], argv[0], &key)) {
        NumericKeys* keys =
            IsNumeric(t->kinds[field]) && !UseTag(t, field) ? KeysOf(t, field) : nullptr;
        if (keys && keys->usable) {
          double d = key.AsDouble();
          KeyRange(*keys, &d, &d, &c->recnos);
        } else {
          ++t->mutations;
          // The table was looked at again at the first use in this run (EnsureFresh).
          st = t->table->SeekCurrent(field, key, &c->recnos);
          if (!st.ok()) return SetError(t, st);
        }
      }
    } else {
      c->listed = true;
      Value lower, upper;  // Null = open; a bound we cannot convert stays open (SQLite
                           // checks every range row again)
      int arg = 0;
      if ((idx & kHasLower) && arg < argc) KeyFor(t->kinds[field], argv[arg++], &lower);
      if ((idx & kHasUpper) && arg < argc) KeyFor(t->kinds[field], argv[arg++], &upper);
      NumericKeys* keys =
          IsNumeric(t->kinds[field]) && !UseTag(t, field) ? KeysOf(t, field) : nullptr;
      if (keys && keys->usable) {
        double lo = lower.AsDouble(), hi = upper.AsDouble();
        KeyRange(*keys, lower.is_null() ? nullptr : &lo, upper.is_null() ? nullptr : &hi,
                 &c->recnos);
      } else {
        ++t->mutations;
        st = t->table->SeekRange(field, lower, upper, &c->recnos);
        if (!st.ok()) return SetError(t, st);
      }
    }
    st = Settle(t, c);
    if (!st.ok()) return SetError(t, st);
    return SQLITE_OK;
  });
}

int DbaseNext(sqlite3_vtab_cursor* cur) {
  auto* c = reinterpret_cast<DbaseCursor*>(cur);
  DbaseTable* t = TableOf(cur);
  return Guard(t, [&] {
    if (c->listed) {
      ++c->pos;
    } else {
      ++c->scan_next;
    }
    Status st = Settle(t, c);
    if (!st.ok()) return SetError(t, st);
    return SQLITE_OK;
  });
}

int DbaseEof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<DbaseCursor*>(cur)->eof; }

// ---------------------------------------------------------------------------------------
// Column / Rowid

int ColumnError(DbaseTable* t, sqlite3_context* ctx, const Status& st) {
  t->ctx->last_error = st;  // inside Guard: an exception here is still caught
  sqlite3_result_error(ctx, st.message().c_str(), -1);
  return SQLITE_ERROR;
}

// The engine's own decoding, for whatever the fast paths below do not take on.
int ColumnByEngine(DbaseTable* t, DbaseCursor* c, sqlite3_context* ctx, int i,
                   std::string_view raw) {
  Value v;
  Status st = dbase::Table::DecodeField(t->table->fields()[i], raw, &v);
  if (!st.ok()) {
    return ColumnError(
        t, ctx, Status::Corruption(FieldContext(t, c->recno, i) + "を読めません: " + st.message()));
  }
  if (t->kinds[i] == ColKind::kLogical && v.kind() == Value::Kind::kLogical) {
    sqlite3_result_int(ctx, v.logical() ? 1 : 0);
  } else {
    ResultValue(ctx, v);
  }
  return SQLITE_OK;
}

int DbaseColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  auto* c = reinterpret_cast<DbaseCursor*>(cur);
  DbaseTable* t = TableOf(cur);
  return Guard(t, [&] {
    // An UPDATE reads the columns it does not set only to pass them back unchanged:
    // answering nothing marks them unchanged (see DbaseUpdate), and saves their decoding.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    std::string_view raw;
    Status st = FieldBytes(t, c, i, &raw);
    if (!st.ok()) return ColumnError(t, ctx, st);
    switch (t->kinds[i]) {
      case ColKind::kText: {
        char* text = c->cached_text[i].get();
        if (c->cached_row[i] != c->row) {
          if (c->in_block) c->asked.push_back(i);
          raw = raw.substr(0, TrimmedLength(raw));
          // A NUL of the text is a NUL byte of the field: CP932 has none inside a character.
          c->cached_nul[i] = std::memchr(raw.data(), '\0', raw.size()) != nullptr;
          long n = FastDecoder::Get().Decode(raw, text);
          if (n < 0) {
            // Bytes CP932 cannot decode are kept in the text, as the engine reads them: a
            // statement that writes the text back writes the same bytes.
            bool damaged = false;
            n = FastDecoder::Get().DecodeLossy(raw, text, &damaged);
          }
          text[n] = '\0';
          c->cached_len[i] = n;
          c->cached_row[i] = c->row;
        }
        // Handed over NUL-terminated (length -1) where the text holds no NUL of its own:
        // SQLite then copies it with its terminator, instead of copying it bare and
        // growing the copy again when LIKE asks for a terminated string.
        long n = c->cached_len[i];
        sqlite3_result_text(ctx, text, c->cached_nul[i] ? static_cast<int>(n) : -1,
                            SQLITE_TRANSIENT);
        return SQLITE_OK;
      }
      case ColKind::kInteger:
      case ColKind::kReal: {
        int64_t iv;
        double dv;
        int r = ParseNumber(raw, t->kinds[i] == ColKind::kReal, &iv, &dv);
        if (r == 0) sqlite3_result_null(ctx);
        if (r == 1) sqlite3_result_int64(ctx, iv);
        if (r == 2) sqlite3_result_double(ctx, dv);
        if (r >= 0) return SQLITE_OK;
        return ColumnByEngine(t, c, ctx, i, raw);
      }
      case ColKind::kDate: {
        if (raw.size() == 8) {
          bool digits = true, blank = true;
          for (char ch : raw) {
            digits = digits && ch >= '0' && ch <= '9';
            blank = blank && ch == ' ';
          }
          if (blank) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
          }
          if (digits) {
            Date d{
                (raw[0] - '0') * 1000 + (raw[1] - '0') * 100 + (raw[2] - '0') * 10 + (raw[3] - '0'),
                (raw[4] - '0') * 10 + (raw[5] - '0'), (raw[6] - '0') * 10 + (raw[7] - '0')};
            if (d.valid()) {
              char iso[10] = {raw[0], raw[1], raw[2], raw[3], '-',
                              raw[4], raw[5], '-',    raw[6], raw[7]};
              sqlite3_result_text(ctx, iso, 10, SQLITE_TRANSIENT);
              return SQLITE_OK;
            }
          }
        }
        return ColumnByEngine(t, c, ctx, i, raw);
      }
      case ColKind::kLogical: {
        char ch = raw.empty() ? ' ' : raw[0];
        switch (ch) {
          case 'T':
          case 't':
          case 'Y':
          case 'y':
            sqlite3_result_int(ctx, 1);
            return SQLITE_OK;
          case 'F':
          case 'f':
          case 'N':
          case 'n':
            sqlite3_result_int(ctx, 0);
            return SQLITE_OK;
          case ' ':
          case '?':
            sqlite3_result_null(ctx);
            return SQLITE_OK;
          default:
            return ColumnByEngine(t, c, ctx, i, raw);
        }
      }
      case ColKind::kRaw:
        return ColumnByEngine(t, c, ctx, i, raw);
    }
    return SQLITE_OK;
  });
}

int DbaseRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<DbaseCursor*>(cur)->recno;
  return SQLITE_OK;
}

// Starts the table's batch for the statement or transaction running now, one of the group
// that its commit makes final together (DbaseSync).
Status JoinGroup(DbaseTable* t) {
  KV_RETURN_IF_ERROR(t->table->BeginBatch());
  auto& batches = t->ctx->batches;
  if (std::find(batches.begin(), batches.end(), t->table) == batches.end()) {
    batches.push_back(t->table);
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------------------
// Update
//
// argc == 1: DELETE of record argv[0].
// argv[0] NULL: INSERT; argv[1] must be NULL (the record number comes from the append),
//   argv[2..] the values in field order.
// otherwise: UPDATE of record argv[0]; argv[1] must equal it; argv[2..] the values, those
//   the statement does not set marked "no change" (sqlite3_value_nochange).

int DbaseUpdate(sqlite3_vtab* vt, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    Status st = EnsureFresh(t);
    if (!st.ok()) return SetError(t, st);
    // SQLite calls xBegin before a table's first write of a transaction, except for a
    // table attached inside that transaction (the connection attaches a table at its first
    // mention): it counts that one as begun already, and still ends it with xSync and
    // xCommit or xRollback. Its batch starts here then, so its writes are locked, journaled
    // and undone like every other table's.
    if (!t->table->in_batch()) {
      st = JoinGroup(t);
      if (!st.ok()) return SetError(t, st);
    }
    const auto& fields = t->table->fields();
    int nf = static_cast<int>(fields.size());
    if (argc == 1) {
      int64_t r = sqlite3_value_int64(argv[0]);
      ++t->mutations;
      ++t->data_version;
      st = t->table->Delete(static_cast<uint32_t>(r));
      return st.ok() ? SQLITE_OK : SetError(t, st);
    }
    if (argc != nf + 2) return SetError(t, Status::InvalidArgument("列の数が合いません"));
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        return SetError(t, Status::InvalidArgument("テーブル「" + t->name +
                                                   "」のレコード番号は指定できません"));
      }
      std::vector<Value> values(nf);
      for (int i = 0; i < nf; ++i) {
        st = ToFieldValue(t, i, argv[2 + i], &values[i]);
        if (!st.ok()) return SetError(t, st);
      }
      uint32_t recno = 0;
      ++t->mutations;
      ++t->data_version;
      st = t->table->Append(values, &recno);
      if (!st.ok()) return SetError(t, st);
      *rowid = recno;
      return SQLITE_OK;
    }
    int64_t r = sqlite3_value_int64(argv[0]);
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != r) {
      return SetError(
          t, Status::InvalidArgument("テーブル「" + t->name + "」のレコード番号は変えられません"));
    }
    // Compared in place: a statement over the whole table (the stock check's close) passes
    // here once per row and writes few of them.
    if (!t->compare || t->compare_epoch != t->ctx->epoch ||
        t->compare_mutations != t->mutations) {
      t->compare = std::make_unique<dbase::RecordScan>(*t->table);
      t->compare_epoch = t->ctx->epoch;
      t->compare_mutations = t->mutations;
    }
    std::string_view current = t->compare->At(static_cast<uint32_t>(r));
    if (current.empty()) {
      dbase::Record missing;
      st = t->table->Read(static_cast<uint32_t>(r), &missing);
      if (st.ok()) {
        st = Status::IOError("テーブル「" + t->name + "」の" + std::to_string(r) +
                             "件目を読めません");
      }
      return SetError(t, st);
    }
    std::vector<std::pair<int, Value>> changes;
    std::string encoded;
    for (int i = 0; i < nf; ++i) {
      if (sqlite3_value_nochange(argv[2 + i])) continue;
      Value v;
      st = ToFieldValue(t, i, argv[2 + i], &v);
      if (!st.ok()) return SetError(t, st);
      encoded.clear();
      st = dbase::Table::EncodeField(fields[i], v, &encoded);
      if (!st.ok()) return SetError(t, st);
      if (encoded != current.substr(fields[i].offset, fields[i].length)) {
        changes.emplace_back(i, std::move(v));
      }
    }
    if (changes.empty()) return SQLITE_OK;
    ++t->mutations;
    ++t->data_version;
    // Only this row changed, and a statement updates a row once: the runs stay good for
    // the rows after it.
    if (t->compare_mutations + 1 == t->mutations) t->compare_mutations = t->mutations;
    st = t->table->Update(static_cast<uint32_t>(r), changes);
    return st.ok() ? SQLITE_OK : SetError(t, st);
  });
}

// ---------------------------------------------------------------------------------------
// Transactions
//
// SQLite calls xBegin before the first write of a statement (outside BEGIN .. COMMIT) or of
// a transaction to a table, and xCommit or xRollback at its end: the table's batch, so that
// a statement over many rows happens entirely or not at all, and other programs wait for
// it under the table lock. No savepoints: a statement that fails inside BEGIN .. COMMIT
// leaves the transaction for the caller to roll back.

int DbaseBegin(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    Status st = JoinGroup(t);
    return st.ok() ? SQLITE_OK : SetError(t, st);
  });
}

// The batches are made final in xSync, the one step of SQLite's commit whose failure it
// heeds. SQLite calls it for each table of the transaction in turn; the first call commits
// every table's batch as one unit (dbase::Table::CommitBatches), so that a kill at any
// moment leaves all of them changed or none, and the later calls find theirs ended. A
// failure has put every batch back; SQLite then calls xRollback of each table, which finds
// nothing left to undo. xCommit only finishes what xSync did not reach.
int DbaseSync(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    std::vector<dbase::Table*> group;
    for (const auto& b : t->ctx->batches) group.push_back(b.get());
    if (std::find(group.begin(), group.end(), t->table.get()) == group.end()) {
      group.push_back(t->table.get());
    }
    t->ctx->batches.clear();
    Status st = dbase::Table::CommitBatches(group);
    return st.ok() ? SQLITE_OK : SetError(t, st);
  });
}

// SQLite ignores what xCommit and xRollback return: a failure is kept for the connection to
// report (DbaseContext::finish_error).
void KeepFinishError(DbaseTable* t, const Status& st) {
  if (!st.ok() && t->ctx->finish_error.ok()) t->ctx->finish_error = st;
}

int DbaseCommit(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    LeaveGroup(t);
    Status st = t->table->CommitBatch();
    KeepFinishError(t, st);
    return st.ok() ? SQLITE_OK : SetError(t, st);
  });
}

int DbaseRollback(sqlite3_vtab* vt) {
  auto* t = reinterpret_cast<DbaseTable*>(vt);
  return Guard(t, [&] {
    ++t->data_version;
    LeaveGroup(t);
    Status st = t->table->RollbackBatch();
    KeepFinishError(t, st);
    return st.ok() ? SQLITE_OK : SetError(t, st);
  });
}

// ---------------------------------------------------------------------------------------
// Method table

sqlite3_module MakeModule() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof m);
  m.iVersion = 0;
  m.xCreate = DbaseCreate;          // attach a table file, or make one (with columns)
  m.xConnect = DbaseConnect;        // attach a table file
  m.xBestIndex = DbaseBestIndex;    // choose scan, rowid, key or key range
  m.xDisconnect = DbaseDisconnect;  // forget the table; the file stays
  m.xDestroy = DbaseDestroy;        // DROP TABLE: delete the file
  m.xOpen = DbaseOpen;              // new cursor
  m.xClose = DbaseClose;            // free cursor
  m.xFilter = DbaseFilter;          // start a plan (see the contract above BestIndex)
  m.xNext = DbaseNext;              // next live record of the plan
  m.xEof = DbaseEof;                // past the last one?
  m.xColumn = DbaseColumn;          // decode one field of the current record
  m.xRowid = DbaseRowid;            // record number
  m.xUpdate = DbaseUpdate;          // INSERT, UPDATE, DELETE through the engine
  m.xBegin = DbaseBegin;            // the table's batch starts (table lock, journal)
  m.xSync = DbaseSync;              // every table's batch final, as one unit
  m.xCommit = DbaseCommit;          // the batch is final
  m.xRollback = DbaseRollback;      // the batch is put back
  // No xRename: a table is renamed as a file, not by SQL.
  return m;
}

const sqlite3_module kModule = MakeModule();

// Column type words of CREATE TABLE.
struct TypeWord {
  const char* word;
  char type;
  int length;    // 0: from the size in parentheses
  int decimals;  // -1: from the size in parentheses
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Public helpers

bool FindTableFile(const fs::path& folder, std::string_view name, fs::path* out) {
  if (!ValidTableName(name)) return false;
  return FindFile(folder, name, ".dbf", out);
}

std::string DeclaredType(const FieldDef& f) {
  switch (KindOf(f)) {
    case ColKind::kText:
      return "TEXT";
    case ColKind::kInteger:
      return "INTEGER";
    case ColKind::kReal:
      return "REAL";
    case ColKind::kDate:
      return kDateType;
    case ColKind::kLogical:
      return "BOOLEAN";
    case ColKind::kRaw:
      return "TEXT";
  }
  return "TEXT";
}

Status ParseColumnDefinition(std::string_view text, FieldDef* out) {
  std::string_view s = TrimBlanks(text);
  auto bad = [&](const std::string& why) {
    return Status::InvalidArgument("列の定義「" + std::string(TrimBlanks(text)) +
                                   "」は使えません: " + why);
  };
  auto skip_space = [&] {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r'))
      s.remove_prefix(1);
  };
  // Column name: quoted ("..", [..], `..`) or a run up to the next blank.
  std::string name;
  skip_space();
  if (s.empty()) return bad("列名がありません");
  if (s[0] == '"' || s[0] == '[' || s[0] == '`') {
    char close = s[0] == '[' ? ']' : s[0];
    size_t i = 1;
    for (; i < s.size(); ++i) {
      if (s[i] == close) {
        if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
          name += close;
          ++i;
          continue;
        }
        break;
      }
      name += s[i];
    }
    if (i >= s.size()) return bad("列名の引用符が閉じていません");
    s.remove_prefix(i + 1);
  } else {
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '(') ++i;
    name = std::string(s.substr(0, i));
    s.remove_prefix(i);
  }
  skip_space();
  // Type word(s).
  size_t i = 0;
  while (i < s.size() && s[i] != '(') ++i;
  std::string type_words(TrimBlanks(s.substr(0, i)));
  s.remove_prefix(i);
  // Collapse inner blanks ("DOUBLE PRECISION").
  std::string type;
  for (char ch : type_words) {
    if (ch == ' ' || ch == '\t') {
      if (!type.empty() && type.back() != ' ') type += ' ';
    } else {
      type += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
  }
  int size = -1, scale = -1;
  if (!s.empty()) {  // "(n)" or "(n,m)"
    std::string_view inside = s.substr(1);
    size_t close = inside.find(')');
    if (close == std::string_view::npos || !TrimBlanks(inside.substr(close + 1)).empty()) {
      return bad("大きさの指定が正しくありません");
    }
    inside = inside.substr(0, close);
    size_t comma = inside.find(',');
    auto number = [](std::string_view v, int* out) {
      v = TrimBlanks(v);
      auto r = std::from_chars(v.data(), v.data() + v.size(), *out);
      return r.ec == std::errc() && r.ptr == v.data() + v.size() && !v.empty();
    };
    if (!number(inside.substr(0, comma), &size)) return bad("大きさが数ではありません");
    if (comma != std::string_view::npos && !number(inside.substr(comma + 1), &scale)) {
      return bad("小数桁が数ではありません");
    }
  }
  static const TypeWord kWords[] = {
      {"SMALLINT", 'N', 6, 0}, {"INTEGER", 'N', 11, 0},  {"INT", 'N', 11, 0},
      {"NUMERIC", 'N', 0, -1}, {"DECIMAL", 'N', 0, -1},  {"FLOAT", 'F', 20, 4},
      {"REAL", 'F', 20, 4},    {"DOUBLE", 'F', 20, 4},   {"DOUBLE PRECISION", 'F', 20, 4},
      {"CHAR", 'C', 0, 0},     {"CHARACTER", 'C', 0, 0}, {"VARCHAR", 'C', 0, 0},
      {"DATE", 'D', 8, 0},     {"BOOLEAN", 'L', 1, 0},   {"BOOL", 'L', 1, 0},
      {"LOGICAL", 'L', 1, 0},
  };
  const TypeWord* w = nullptr;
  for (const TypeWord& k : kWords) {
    if (type == k.word) w = &k;
  }
  if (!w) return bad(type.empty() ? "型がありません" : "型「" + type + "」は作れません");
  FieldDef f;
  f.name = name;
  f.type = w->type;
  if (w->length != 0) {
    f.length = static_cast<uint8_t>(w->length);
    f.decimals = static_cast<uint8_t>(w->decimals);
    if (size >= 0) return bad("この型に大きさは指定できません");
  } else if (w->type == 'C') {
    if (size < 0) size = (type == "VARCHAR") ? -1 : 1;
    if (size < 1 || size > 254 || scale >= 0) return bad("文字数は1から254で指定してください");
    f.length = static_cast<uint8_t>(size);
  } else {  // NUMERIC / DECIMAL
    if (size < 0) {
      size = 20;
      scale = 4;
    }
    if (scale < 0) scale = 0;
    if (size < 1 || size > 20 || scale > 15 || (scale > 0 && scale > size - 2)) {
      return bad("桁数は1から20、小数桁は桁数-2までで指定してください");
    }
    f.length = static_cast<uint8_t>(size);
    f.decimals = static_cast<uint8_t>(scale);
  }
  *out = f;
  return Status::OK();
}

void SetScanReadAheadFromBytesForTest(uint64_t bytes) { runs_from_bytes.store(bytes); }

int RegisterDbaseModule(sqlite3* db, DbaseContext* context) {
  int rc = RegisterCp932Collation(db);
  if (rc == SQLITE_OK) rc = RegisterLike(db);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_module_v2(db, kDbaseModuleName, &kModule, context, nullptr);
}

}  // namespace kv::sql
