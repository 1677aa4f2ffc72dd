// The catalogue search as it runs: the conditions of BuildCatalogueQuery checked against a
// digest of 図書 (sql::ColumnDigest: the searched fields and those of the web's list, a few
// MB for 100,000 books) instead of reading the whole table through SQL. The answer is the
// statement's: the same records in the same order. Where no digest can be made, the
// statement itself runs.
//
// A process keeps the digest it made or read, and uses it again while the table file is
// unchanged; the digests are also kept in the cache folder, so that a new process (a web
// request) reads one instead of the table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/status.h"
#include "platform/sql/column_digest.h"
#include "platform/sql/like_pattern.h"
#include "shared/core/queries.h"

namespace kv::queries {

// The fields of a catalogue digest: the searched ones first, then the others the web
// search's list shows.
const std::vector<std::string>& CatalogueDigestFields();
// The place of field `name` in CatalogueDigestFields(), or -1.
int CatalogueDigestField(std::string_view name);

struct CatalogueHits {
  std::vector<uint32_t> recnos;  // records of 図書, in the statement's order
  // The digest the search ran on (null when the statement ran), and each hit's entry in it.
  std::shared_ptr<const sql::ColumnDigest> digest;
  std::vector<size_t> entries;
};

struct FindOptions {
  bool use_digest = true;  // false: the statement runs, as when no digest can be made
  // Where digests are kept; empty: ConfigDir()/cache.
  std::filesystem::path cache_dir;
  // The process answers this one search and ends (a web request): a digest is read from
  // the cache folder, or made only when it can be kept there for the next request; else
  // the statement runs (sql::ColumnDigest::Options::only_if_kept).
  bool one_shot = false;
};

// Runs `query` on 図書 of the data folder `folder`. Errors are those of the statement.
Status FindBooks(const std::filesystem::path& folder, const CatalogueQuery& query,
                 CatalogueHits* out, const FindOptions& options = {});

// Keeps the catalogue digest of a data folder ready, so that the first search after a change
// of 図書 does not make it: a thread of its own looks at the table file every `poll`; once
// the file is other than the digest it last saw and has stood still for the digest's settle
// time, it makes the digest again, for the cache folder (where the web search and every
// other program read it) and, with `keep_in_process`, for this process's searches. A
// search that comes while it is being made waits for it rather than making its own.
// Nothing is ever written to the data folder. The destructor stops the thread (a digest
// being made is finished first).
class CatalogueDigestKeeper {
 public:
  struct Options {
    // Where digests are kept; empty: ConfigDir()/cache.
    std::filesystem::path cache_dir;
    // true (the search program): the digest is made ready at once when the one kept is not
    // the table's, and kept in this process too. false (a program that changes 図書): only a
    // change made after the keeper started is followed, into the cache folder alone.
    bool keep_in_process = true;
    int poll_ms = 1000;
  };

  CatalogueDigestKeeper(std::filesystem::path folder, Options options);
  ~CatalogueDigestKeeper();
  CatalogueDigestKeeper(const CatalogueDigestKeeper&) = delete;
  CatalogueDigestKeeper& operator=(const CatalogueDigestKeeper&) = delete;

 private:
  void Run(const std::filesystem::path& cache);

  const std::filesystem::path folder_;
  const Options options_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kv::queries
