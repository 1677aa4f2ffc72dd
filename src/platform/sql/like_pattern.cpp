#include "platform/sql/like_pattern.h"

#include <sqlite3.h>

#include <cstring>

namespace kv::sql {

namespace {

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(unsigned char c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }
char Lower(char c) {
  return IsUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Bytes of the UTF-8 character that begins with `lead` (1 for a stray byte).
size_t CharLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

LikePattern::LikePattern(std::string_view pattern) {
  pattern = pattern.substr(0, pattern.find('\0'));
  anchored_start_ = pattern.empty() || pattern.front() != '%';
  anchored_end_ = pattern.empty() || pattern.back() != '%';
  Piece piece;
  auto flush = [&] {
    if (piece.bytes.empty()) return;
    // The probe: a byte that is not one of the common leads of Japanese UTF-8 (E3 81-83
    // kana, E4-E9 kanji, EF BD-BE half-width forms), the last such one; else the last byte.
    piece.probe = piece.bytes.size() - 1;
    for (size_t i = piece.bytes.size(); i-- > 0;) {
      const unsigned char c = static_cast<unsigned char>(piece.bytes[i]);
      const bool common = (c >= 0xE3 && c <= 0xE9) || c == 0xEF || (c >= 0x81 && c <= 0x83) ||
                          c == 0xBD || c == 0xBE;
      if (!common) {
        piece.probe = i;
        break;
      }
    }
    pieces_.push_back(std::move(piece));
    piece = Piece();
  };
  for (char c : pattern) {
    if (c == '%') {
      flush();
      continue;
    }
    if (c == '_') piece.has_one = true;
    if (IsLetter(static_cast<unsigned char>(c))) piece.folded = true;
    piece.bytes += Lower(c);
  }
  flush();
}

bool LikePattern::MatchAt(const Piece& p, std::string_view text, size_t at, size_t* end) {
  size_t t = at;
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    const char c = p.bytes[i];
    if (t >= text.size()) return false;
    if (c == '_') {
      t += CharLength(static_cast<unsigned char>(text[t]));
      if (t > text.size()) return false;
      continue;
    }
    if (Lower(text[t]) != c) return false;
    ++t;
  }
  *end = t;
  return true;
}

bool LikePattern::Find(const Piece& p, std::string_view text, size_t from, size_t* at,
                       size_t* end) {
  if (!p.has_one && !p.folded) {
    // A literal that begins a UTF-8 character is only ever found at a character's start.
    const size_t n = p.bytes.size();
    if (text.size() < from + n) return false;
    const char* base = text.data();
    const char* scan = base + from + p.probe;
    const char* last = base + text.size() - (n - p.probe);  // last place of the probe byte
    while (scan <= last) {
      const void* hit = std::memchr(scan, p.bytes[p.probe], static_cast<size_t>(last - scan) + 1);
      if (hit == nullptr) return false;
      const char* start = static_cast<const char*>(hit) - p.probe;
      if (std::memcmp(start, p.bytes.data(), n) == 0) {
        *at = static_cast<size_t>(start - base);
        *end = *at + n;
        return true;
      }
      scan = static_cast<const char*>(hit) + 1;
    }
    return false;
  }
  for (size_t i = from; i < text.size(); i += CharLength(static_cast<unsigned char>(text[i]))) {
    if (MatchAt(p, text, i, end)) {
      *at = i;
      return true;
    }
  }
  return false;
}

bool LikePattern::IsContains(std::string_view* literal) const {
  if (anchored_start_ || anchored_end_ || pieces_.size() != 1) return false;
  const Piece& p = pieces_[0];
  if (p.has_one || p.folded) return false;
  *literal = p.bytes;
  return true;
}

size_t LikePattern::FindLiteral(std::string_view text, size_t from) const {
  size_t at, end;
  return Find(pieces_[0], text, from, &at, &end) ? at : std::string_view::npos;
}

bool LikePattern::Matches(std::string_view text) const {
  if (pieces_.empty()) return !anchored_start_ || text.empty();
  size_t pos = 0;
  size_t first = 0, last = pieces_.size();
  if (anchored_start_) {
    size_t end;
    if (!MatchAt(pieces_[0], text, 0, &end)) return false;
    if (pieces_.size() == 1 && anchored_end_) return end == text.size();
    pos = end;
    first = 1;
  }
  // With the end anchored, the last piece must sit at the very end: each character start
  // from the right is tried (a '_' makes the piece's byte length vary).
  if (anchored_end_ && last > first) --last;
  // The pieces between, each at its leftmost place: that leaves the most room to the rest.
  for (size_t i = first; i < last; ++i) {
    size_t at, end;
    if (!Find(pieces_[i], text, pos, &at, &end)) return false;
    pos = end;
  }
  if (anchored_end_ && last < pieces_.size() && !(anchored_start_ && pieces_.size() == 1)) {
    const Piece& tail = pieces_.back();
    for (size_t at = text.size() + 1; at-- > pos;) {
      // Only character starts: skip continuation bytes.
      if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      size_t end;
      if (MatchAt(tail, text, at, &end) && end == text.size()) return true;
    }
    return false;
  }
  return true;
}

namespace {

// How this SQLite's own LIKE treats BLOBs (a build option): whether a BLOB pattern, or a
// BLOB text, ever matches.
struct BlobRule {
  bool pattern_matches = true;
  bool text_matches = true;
};

// like(pattern, text): NULL when either is NULL, as SQLite's.
void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* blobs = static_cast<const BlobRule*>(sqlite3_user_data(ctx));
  if ((!blobs->pattern_matches && sqlite3_value_type(argv[0]) == SQLITE_BLOB) ||
      (!blobs->text_matches && sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const unsigned char* p = sqlite3_value_text(argv[0]);
  const int pn = sqlite3_value_bytes(argv[0]);
  const unsigned char* t = sqlite3_value_text(argv[1]);
  const int tn = sqlite3_value_bytes(argv[1]);
  if (p == nullptr || t == nullptr) return;  // NULL result
  if (static_cast<size_t>(pn) > kMaxLikePatternBytes) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  auto* compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
  if (compiled == nullptr) {
    compiled = new (std::nothrow)
        LikePattern(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(pn)));
    if (compiled == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    sqlite3_set_auxdata(ctx, 0, compiled, [](void* x) { delete static_cast<LikePattern*>(x); });
    // SQLite may drop it at once (the pattern is not a constant): then it is used here only.
    compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (compiled == nullptr) {
      LikePattern once(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(pn)));
      std::string_view text(reinterpret_cast<const char*>(t), static_cast<size_t>(tn));
      sqlite3_result_int(ctx, once.Matches(text.substr(0, text.find('\0'))) ? 1 : 0);
      return;
    }
  }
  std::string_view text(reinterpret_cast<const char*>(t), static_cast<size_t>(tn));
  // LIKE reads a text up to its first NUL.
  sqlite3_result_int(ctx, compiled->Matches(text.substr(0, text.find('\0'))) ? 1 : 0);
}

// Asks SQLite's own LIKE, before it is replaced, whether it matches BLOBs.
BlobRule BuiltinBlobRule(sqlite3* db) {
  BlobRule rule;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "select 'a' like x'61', x'61' like 'a'", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    rule.pattern_matches = sqlite3_column_int(st, 0) == 1;
    rule.text_matches = sqlite3_column_int(st, 1) == 1;
  }
  sqlite3_finalize(st);
  return rule;
}

}  // namespace

int RegisterLike(sqlite3* db) {
  auto* rule = new BlobRule(BuiltinBlobRule(db));
  return sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, rule,
                                    LikeFunction, nullptr, nullptr,
                                    [](void* p) { delete static_cast<BlobRule*>(p); });
}

}  // namespace kv::sql
