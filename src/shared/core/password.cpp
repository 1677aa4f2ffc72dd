#include "shared/core/password.h"

#include <sodium.h>

#include <cstring>

namespace kv::password {
namespace {

bool EnsureSodium() {
  // sodium_init is itself safe to call repeatedly; the once-flag keeps the result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Compares without an early exit, so that the time taken says nothing about how much of an
// old clear-text password was guessed right.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsHash(std::string_view stored) { return stored.substr(0, kHashPrefix.size()) == kHashPrefix; }

bool NeedsRehash(std::string_view stored) { return !stored.empty() && !IsHash(stored); }

Status Hash(std::string_view plain, std::string* hash) {
  if (!EnsureSodium()) return Status::IOError("暗号ライブラリを初期化できません。");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, plain.data(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Status::IOError("パスワードの暗号化に必要なメモリが足りません。");
  }
  hash->assign(out, strnlen(out, sizeof out));
  return Status::OK();
}

bool Verify(std::string_view stored, std::string_view typed) {
  if (stored.empty()) return typed.empty();
  if (!IsHash(stored)) return SameBytes(stored, typed);
  if (!EnsureSodium()) return false;
  // crypto_pwhash_str_verify wants a terminated string.
  const std::string hash(stored);
  return crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0;
}

}  // namespace kv::password
