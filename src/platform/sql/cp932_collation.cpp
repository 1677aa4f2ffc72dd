#include "platform/sql/cp932_collation.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/cp932.h"

namespace kv::sql {
namespace {

// Sort key of one character: the CP932 bytes as (first << 8 | second), a single byte as
// (byte << 8). Two keys compare like the byte strings they stand for, because a single
// byte never equals the first byte of a double-byte code. Characters without a code and
// broken UTF-8 get keys above every CP932 key.
constexpr uint32_t kNoCodeBase = 0x10000;
constexpr uint32_t kBrokenBase = 0x200000;

struct KeyTable {
  std::unique_ptr<uint32_t[]> key{new uint32_t[0x10000]};

  KeyTable() {
    for (uint32_t cp = 0; cp < 0x10000; ++cp) key[cp] = cp < 0x80 ? cp << 8 : kNoCodeBase + cp;
    // Walk every CP932 code; the encoder decides which code a character has where several
    // codes decode to it (NEC and IBM duplicates), so the order agrees with what we write.
    auto visit = [&](const char* bytes, size_t n) {
      std::string utf8;
      if (!text::DecodeCp932(std::string_view(bytes, n), &utf8).ok) return;
      char32_t cp = DecodeOne(utf8);
      if (cp >= 0x10000 || key[cp] < kNoCodeBase) return;
      std::string enc;
      if (!text::EncodeCp932(utf8, &enc).ok || enc.empty() || enc.size() > 2) return;
      uint32_t k = static_cast<uint32_t>(static_cast<unsigned char>(enc[0])) << 8;
      if (enc.size() == 2) k |= static_cast<unsigned char>(enc[1]);
      key[cp] = k;
    };
    for (int b = 0xA1; b <= 0xDF; ++b) {
      char c = static_cast<char>(b);
      visit(&c, 1);
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (lead > 0x9F && lead < 0xE0) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        char buf[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        visit(buf, 2);
      }
    }
  }

  static char32_t DecodeOne(const std::string& s) {
    size_t len = 0;
    char32_t cp = 0;
    NextChar(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &len, &cp);
    return cp;
  }

  // Reads the character at p; *len its byte count, *cp its code point. Returns false on
  // broken UTF-8 (then *len is 1).
  static bool NextChar(const unsigned char* p, size_t avail, size_t* len, char32_t* cp) {
    unsigned char c = p[0];
    size_t n;
    char32_t v;
    if (c < 0x80) {
      *len = 1;
      *cp = c;
      return true;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
      v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      v = c & 0x07;
    } else {
      *len = 1;
      return false;
    }
    if (n > avail) {
      *len = 1;
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) {
        *len = 1;
        return false;
      }
      v = (v << 6) | (p[k] & 0x3F);
    }
    *len = n;
    *cp = v;
    return true;
  }

  uint32_t KeyAt(const unsigned char* p, size_t avail, size_t* len) const {
    char32_t cp;
    if (!NextChar(p, avail, len, &cp)) return kBrokenBase + p[0];
    return cp < 0x10000 ? key[cp] : kNoCodeBase + cp;
  }
};

const KeyTable& Keys() {
  static const KeyTable* table = new KeyTable();  // used until exit
  return *table;
}

int CollationCallback(void*, int na, const void* a, int nb, const void* b) {
  return CompareInCp932Order(std::string_view(static_cast<const char*>(a), na),
                             std::string_view(static_cast<const char*>(b), nb));
}

}  // namespace

int CompareInCp932Order(std::string_view as, std::string_view bs) {
  const auto* a = reinterpret_cast<const unsigned char*>(as.data());
  const auto* b = reinterpret_cast<const unsigned char*>(bs.data());
  size_t na = as.size(), nb = bs.size();
  size_t n = na < nb ? na : nb;
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return na == nb ? 0 : (na < nb ? -1 : 1);
  // ASCII sorts below everything else in both encodings, so a difference at an ASCII
  // byte is decided by the bytes themselves.
  if (a[i] < 0x80 || b[i] < 0x80) return a[i] < b[i] ? -1 : 1;
  while (i > 0 && (a[i] & 0xC0) == 0x80) --i;  // back to the start of the character
  const KeyTable& keys = Keys();
  size_t ia = i, ib = i;
  while (ia < na && ib < nb) {
    size_t la, lb;
    uint32_t ka = keys.KeyAt(a + ia, na - ia, &la);
    uint32_t kb = keys.KeyAt(b + ib, nb - ib, &lb);
    if (ka != kb) return ka < kb ? -1 : 1;
    ia += la;
    ib += lb;
  }
  if (ia < na) return 1;
  if (ib < nb) return -1;
  return 0;
}

int RegisterCp932Collation(sqlite3* db) {
  Keys();  // build the table now rather than inside the first sort
  return sqlite3_create_collation_v2(db, kCp932CollationName, SQLITE_UTF8, nullptr,
                                     CollationCallback, nullptr);
}

}  // namespace kv::sql
