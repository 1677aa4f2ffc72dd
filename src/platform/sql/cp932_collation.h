// The CP932 collation: UTF-8 texts ordered as their CP932 bytes would be.
//
// The tables store CP932 and every program that ever sorted them (and their .MDX keys)
// compared those bytes, so half-width katakana (A1-DF) sort after the double-byte kana and
// kanji that begin with 81-9F and before those that begin with E0-FC. The SQL layer works
// in UTF-8, whose order differs; this collation gives the SQL statements the tables' order.
//
// Thread-safe: the lookup table is built once, on first use, and is read-only after.
#pragma once

#include <string_view>

struct sqlite3;

namespace kv::sql {

// The name under which RegisterCp932Collation registers the collation.
inline constexpr char kCp932CollationName[] = "CP932";

// Compares two UTF-8 texts in CP932 byte order; <0, 0, >0. A character without a CP932
// code sorts after every character that has one (by its code point). Malformed UTF-8
// bytes sort by their byte value after every character.
int CompareInCp932Order(std::string_view a, std::string_view b);

// Registers the collation on `db`. Returns an SQLite result code.
int RegisterCp932Collation(sqlite3* db);

}  // namespace kv::sql
