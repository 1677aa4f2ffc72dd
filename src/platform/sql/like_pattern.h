// LikePattern: SQL's LIKE as SQLite has it, compiled once for many texts; and the SQL
// connection's LIKE made of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kv::sql {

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

// SQLite refuses longer patterns ("LIKE or GLOB pattern too complex").
inline constexpr size_t kMaxLikePatternBytes = 50000;

// Makes `like(pattern, text)` on `db` (the two-argument LIKE; LIKE with ESCAPE stays
// SQLite's) a LikePattern, compiled once per statement for a pattern that does not change:
// the same answers, without decoding every text character by character. Returns an SQLite
// result code.
int RegisterLike(sqlite3* db);

}  // namespace kv::sql
