#include "shared/core/catalogue_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/config/config_dir.h"
#include "platform/dbase/journal.h"
#include "platform/sql/cp932_collation.h"
#include "platform/sql/database.h"
#include "platform/sql/dbase_vtab.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"

namespace kv::queries {

namespace fs = std::filesystem;

// --- FindBooks ---------------------------------------------------------------------------

const std::vector<std::string>& CatalogueDigestFields() {
  static const std::vector<std::string> fields = {
      // searched
      "書名", "書名ｶﾅ", "叢書名", "叢書名ｶﾅ", "注記", "著者名", "著者名ｶﾅ", "件名", "内容紹介",
      "分類記号",
      // shown in the web search's list
      "登録番号", "図書記号", "巻冊記号", "出版者", "出版年", "頁（ｐ）", "大きさ"};
  return fields;
}

int CatalogueDigestField(std::string_view name) {
  const auto& fields = CatalogueDigestFields();
  const auto it = std::find(fields.begin(), fields.end(), name);
  return it == fields.end() ? -1 : static_cast<int>(it - fields.begin());
}

namespace {

// How the catalogue's digest is made and found: in title-reading order, in `cache_dir`.
sql::ColumnDigest::Options DigestOptions(const fs::path& cache_dir, bool only_if_kept) {
  sql::ColumnDigest::Options options;
  options.cache_dir = cache_dir;
  options.order_by = "書名ｶﾅ";
  options.only_if_kept = only_if_kept;
  return options;
}

// The digest this process uses, kept while its table file is unchanged.
std::shared_ptr<const sql::ColumnDigest> KeptDigest(const fs::path& table,
                                                    const fs::path& cache_dir, bool one_shot,
                                                    Status* st) {
  static std::mutex mu;
  static std::map<fs::path, std::shared_ptr<const sql::ColumnDigest>> kept;
  std::lock_guard<std::mutex> lock(mu);
  auto it = kept.find(table);
  if (it != kept.end() && it->second->Reusable()) return it->second;
  std::shared_ptr<const sql::ColumnDigest> d;
  *st = sql::ColumnDigest::Load(table, CatalogueDigestFields(), DigestOptions(cache_dir, one_shot),
                                &d);
  if (!st->ok() || d == nullptr) {
    kept.erase(table);
    return nullptr;
  }
  kept[table] = d;
  return d;
}

// Whether no writer of `table` died half-way through a change: a digest kept of the table
// as such a writer left it would show the half change. Otherwise the statement opens the
// table, which puts the change back first (or says why it cannot).
bool NoDeadWriter(const fs::path& table) {
  dbase::Journal::Watch watch(table);
  bool needed = false;
  return watch.NeedsRecovery({}, &needed).ok() && !needed;
}

Status RunStatement(const fs::path& folder, const CatalogueQuery& query, CatalogueHits* out) {
  std::string sql = query.sql.sql;
  const std::string head = "select * from 図書";
  if (sql.compare(0, head.size(), head) == 0) sql.replace(0, head.size(), "select rowid from 図書");
  std::unique_ptr<sql::Database> db;
  KV_RETURN_IF_ERROR(sql::Database::Open(folder, &db));
  std::unique_ptr<sql::Statement> st;
  KV_RETURN_IF_ERROR(db->Prepare(sql, &st));
  KV_RETURN_IF_ERROR(st->BindAll(query.sql.params));
  bool has_row = false;
  Status s;
  while ((s = st->Step(&has_row)).ok() && has_row) {
    out->recnos.push_back(static_cast<uint32_t>(st->column(0).integer()));
  }
  return s;
}

// Marks in *hit every entry whose text of `field` matches `pattern`; entries already marked
// are not looked at again.
void MarkMatches(const sql::ColumnDigest& d, int field, const sql::LikePattern& pattern,
                 std::vector<char>* hit) {
  const size_t n = d.size();
  if (pattern.MatchesAll()) {
    std::fill(hit->begin(), hit->end(), 1);
    return;
  }
  std::string_view literal;
  if (pattern.IsContains(&literal)) {
    // One pass over the whole column: the NUL after each text keeps a find inside one text.
    const std::string_view column = d.Column(field);
    size_t entry = 0;
    for (size_t at = pattern.FindLiteral(column, 0); at != std::string_view::npos;) {
      entry = d.EntryAt(field, at, entry);
      if (entry >= n) break;
      // A damaged digest could place the find across two texts: such a find is no hit.
      const std::string_view text = d.Text(entry, field);
      const size_t start = d.Start(field, entry);
      if (at >= start && at + literal.size() <= start + text.size()) (*hit)[entry] = 1;
      const size_t next = d.Start(field, entry + 1);
      if (next <= at) break;
      at = pattern.FindLiteral(column, next);
    }
    return;
  }
  for (size_t e = 0; e < n; ++e) {
    if (!(*hit)[e] && pattern.Matches(d.Text(e, field))) (*hit)[e] = 1;
  }
}

// The query run on the digest: out->entries and out->recnos in reading order.
void SearchDigest(const sql::ColumnDigest& d, const CatalogueQuery& query, CatalogueHits* out) {
  const size_t n = d.size();
  std::vector<sql::LikePattern> patterns;
  for (const Value& p : query.sql.params) patterns.emplace_back(p.text());
  std::vector<int> scanned;
  for (const auto& line : query.where) {
    for (const LikeTerm& t : line) scanned.push_back(CatalogueDigestField(t.field));
  }
  std::sort(scanned.begin(), scanned.end());
  scanned.erase(std::unique(scanned.begin(), scanned.end()), scanned.end());
  d.Prefetch(scanned);

  // Each line of the statement marks its entries; a hit is marked by every line.
  std::vector<char> all(n, 1), line_hit(n);
  for (const auto& line : query.where) {
    std::fill(line_hit.begin(), line_hit.end(), 0);
    for (const LikeTerm& t : line)
      MarkMatches(d, CatalogueDigestField(t.field), patterns[t.param], &line_hit);
    for (size_t e = 0; e < n; ++e) all[e] &= line_hit[e];
  }
  // The digest keeps its entries in reading order (書名ｶﾅ), which is the statement's.
  for (size_t e = 0; e < n; ++e) {
    if (!all[e]) continue;
    out->entries.push_back(e);
    out->recnos.push_back(d.recno(e));
  }
}

}  // namespace

Status FindBooks(const fs::path& folder, const CatalogueQuery& query, CatalogueHits* out,
                 const FindOptions& options) {
  *out = CatalogueHits();
  bool digest_fits = options.use_digest;
  // A pattern longer than SQLite takes runs as the statement, which answers so.
  for (const Value& p : query.sql.params) {
    digest_fits = digest_fits && p.text().size() <= sql::kMaxLikePatternBytes;
  }
  for (const auto& line : query.where) {
    for (const LikeTerm& t : line) digest_fits = digest_fits && CatalogueDigestField(t.field) >= 0;
  }
  fs::path table;
  if (digest_fits && sql::FindTableFile(folder, tables::kZosho, &table) && NoDeadWriter(table)) {
    const fs::path cache =
        options.cache_dir.empty() ? config::ConfigDir() / "cache" : options.cache_dir;
    Status st;
    std::shared_ptr<const sql::ColumnDigest> d = KeptDigest(table, cache, options.one_shot, &st);
    if (d) {
      SearchDigest(*d, query, out);
      out->digest = std::move(d);
      return Status::OK();
    }
  }
  return RunStatement(folder, query, out);
}

// --- CatalogueDigestKeeper -----------------------------------------------------------------

namespace {

// What a look at the table file tells: which file, its size and its last change.
struct FileLook {
  bool found = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t changed_ns = 0;  // the later of the modification and the change time
  bool operator==(const FileLook&) const = default;
};

FileLook LookAt(const fs::path& folder, fs::path* table) {
  FileLook look;
  struct stat st;
  if (!sql::FindTableFile(folder, tables::kZosho, table) || ::stat(table->c_str(), &st) != 0) {
    return look;
  }
  look.found = true;
  look.dev = st.st_dev;
  look.ino = st.st_ino;
  look.size = st.st_size;
  const int64_t m = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t c = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  look.changed_ns = std::max(m, c);
  return look;
}

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

CatalogueDigestKeeper::CatalogueDigestKeeper(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  // Where the digests go is settled here, on the caller's thread (it reads the environment).
  const fs::path cache =
      options_.cache_dir.empty() ? config::ConfigDir() / "cache" : options_.cache_dir;
  thread_ = std::thread([this, cache] { Run(cache); });
}

CatalogueDigestKeeper::~CatalogueDigestKeeper() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CatalogueDigestKeeper::Run(const fs::path& cache) {
  fs::path table;
  // The state the digest was last made for; a changer starts from the file as it finds it.
  FileLook done;
  if (!options_.keep_in_process) done = LookAt(folder_, &table);
  const int64_t settle_ns = int64_t{sql::ColumnDigest::kSettleSeconds} * 1000000000;
  while (true) {
    const FileLook now = LookAt(folder_, &table);
    // Still since before the settle time: a digest made now is kept.
    if (now.found && !(now == done) && now.changed_ns < NowNs() - settle_ns) {
      Status st;
      if (options_.keep_in_process) {
        KeptDigest(table, cache, /*one_shot=*/false, &st);
      } else {
        std::shared_ptr<const sql::ColumnDigest> d;
        st = sql::ColumnDigest::Load(table, CatalogueDigestFields(), DigestOptions(cache, true), &d);
      }
      // A failure is not tried again until the table changes: the search then tells it.
      FileLook after = LookAt(folder_, &table);
      if (after == now) done = now;
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(options_.poll_ms), [this] { return stop_; })) {
      return;
    }
  }
}

}  // namespace kv::queries
