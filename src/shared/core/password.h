// The administrator password as it is kept in Kiravel.ini (基本設定/Pass).
//
// The file is shared by every PC of the library and readable by anyone who can reach the
// data folder, so the password is kept as a salted Argon2 hash (libsodium's
// crypto_pwhash_str format, "$argon2id$..."), never in the clear. Files written by older
// versions hold the password itself; such a value still admits exactly that password, and
// the settings form replaces it by its hash at its next save.
//
// Stored values, by their form:
//   empty                  no password set: only an empty entry is admitted
//   starts with "$argon2"  a hash: admits the password it was made from
//   anything else          a password from an older file, kept in the clear
//
// Thread-safe. Hash and Verify take a noticeable fraction of a second on purpose (the
// interactive limits of libsodium: made for one check per button press).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace kv::password {

// The prefix every stored hash starts with.
inline constexpr std::string_view kHashPrefix = "$argon2";

// Makes a new salted hash of `plain` (UTF-8) into *hash. Fails only when the system cannot
// give the memory the hash needs; *hash is then left as it was.
Status Hash(std::string_view plain, std::string* hash);

// True when `typed` is the password `stored` stands for (rules above). Exact comparison:
// letter case and blanks count.
bool Verify(std::string_view stored, std::string_view typed);

// True when `stored` is a password kept in the clear (non-empty, not a hash): the next save
// should replace it by Hash(stored).
bool NeedsRehash(std::string_view stored);

// True when `stored` is in the hash form.
bool IsHash(std::string_view stored);

}  // namespace kv::password
