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

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbase/status.h"
#include "platform/sql/column_digest.h"
#include "shared/core/queries.h"

namespace kv::queries {

// SQL's LIKE as SQLite has it: '%' stands for any run of characters, '_' for one
// character, ASCII letters match without regard to case, every other character only
// itself. Texts and pattern in UTF-8. LIKE reads a text only up to its first NUL: a caller
// gives texts cut there (the digests hold them so).
class LikePattern {
 public:
  // A pattern is read up to its first NUL, as LIKE reads it.
  explicit LikePattern(std::string_view pattern);
  bool Matches(std::string_view text) const;
  // Whether every text matches ("%", "%%", ...).
  bool MatchesAll() const { return pieces_.empty() && !anchored_start_; }
  // Whether this is "%literal%" with a literal of its own bytes only (no '_', no ASCII
  // letter, so no case to ignore): a text matches when it holds *literal. Such a pattern
  // can be sought in a whole column at once.
  bool IsContains(std::string_view* literal) const;
  // The first place at or after `from` where the literal of an IsContains pattern lies in
  // `text`; npos when none.
  size_t FindLiteral(std::string_view text, size_t from) const;

 private:
  // A run of the pattern between two '%': literal bytes, with '_' standing for one
  // character.
  struct Piece {
    std::string bytes;     // ASCII letters folded to lower case when `folded`
    bool has_one = false;  // holds a '_'
    bool folded = false;   // holds an ASCII letter
    // For a plain literal: the byte the search looks for first, and its place. Japanese
    // texts in UTF-8 are full of the same lead bytes (E3 for every kana), so a search led
    // by the first byte would stop at nearly every character.
    size_t probe = 0;
  };
  // Whether `p` matches text at `at` exactly; *end gets where the match ends.
  static bool MatchAt(const Piece& p, std::string_view text, size_t at, size_t* end);
  // The first match of `p` at or after `from`; false when none.
  static bool Find(const Piece& p, std::string_view text, size_t from, size_t* at, size_t* end);

  std::vector<Piece> pieces_;
  bool anchored_start_ = true;  // the pattern does not begin with '%'
  bool anchored_end_ = true;    // ... nor end with it
};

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

}  // namespace kv::queries
