// Stored texts as the SQL layer reads them: trimmed of their padding and decoded from
// CP932 to UTF-8, fast enough for scans that read several long fields per record.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <string>
#include <string_view>

namespace kv::sql {

// Length of a stored text without its trailing padding (blanks, and the NULs some writers
// pad with), as the engine trims it. Sixteen bytes at a time where the processor compares
// them at once, else eight: the title fields are 254 bytes and mostly padding, and a scan
// trims several of them per record. Padding is passed over 64 bytes a step, four compares
// side by side and one test.
inline size_t TrimmedLength(std::string_view raw) {
  const char* p = raw.data();
  size_t n = raw.size();
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i nul = _mm_setzero_si128();
  auto padding = [&](const char* at) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_cmpeq_epi8(w, blank), _mm_cmpeq_epi8(w, nul));
  };
  while (n >= 64) {
    const char* q = p + n - 64;
    const __m128i all = _mm_and_si128(_mm_and_si128(padding(q), padding(q + 16)),
                                      _mm_and_si128(padding(q + 32), padding(q + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    n -= 64;
  }
  while (n >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const unsigned pad = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, blank), _mm_cmpeq_epi8(w, nul))));
    if (pad != 0xFFFF) {
      // Bit i is set where byte i is padding: the text ends after the highest clear bit.
      return n - 16 + static_cast<size_t>(31 - __builtin_clz(~pad & 0xFFFFu)) + 1;
    }
    n -= 16;
  }
#endif
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (w != kBlanks && w != 0) break;
    n -= 8;
  }
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

// CP932 -> UTF-8 for the column fast path: one table look-up and one 4-byte store per
// character, into a buffer sized once per column. The table is built from
// text::DecodeCp932, so both always agree.
class FastDecoder {
 public:
  static const FastDecoder& Get();

  // Worst-case output size for `n` input bytes (a half-width kana byte becomes 3 bytes),
  // plus the slack of the 4-byte stores.
  static size_t Capacity(size_t n) { return n * 3 + 4; }

  // Decodes into out[0..]; returns the length, or -1 on an undecodable byte.
  // REQUIRES: out holds Capacity(in.size()) bytes.
  long Decode(std::string_view in, char* out) const {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* e = p + in.size();
    char* o = out;
    while (p < e) {
      unsigned c = *p;
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
        ++p;
        continue;
      }
      uint32_t u;
      if (lead_[c]) {
        if (p + 1 >= e) return -1;
        u = dbcs_[(c << 8) | p[1]];
        p += 2;
      } else {
        u = sbcs_[c];
        p += 1;
      }
      if (u == 0) return -1;
      std::memcpy(o, &u, 4);  // the UTF-8 bytes in the low three bytes (little-endian)
      o += u >> 24;
    }
    return static_cast<long>(o - out);
  }

  // As Decode, but as text::DecodeStoredText: a byte that starts no CP932 character is
  // kept in the text, and decoding goes on with the next byte. *damaged tells whether there
  // was any. REQUIRES: as Decode.
  long DecodeLossy(std::string_view in, char* out, bool* damaged) const;

 private:
  // Entry: UTF-8 bytes in bytes 0-2 (first byte lowest), their count in byte 3; 0 = none.
  static uint32_t Pack(const std::string& utf8);

  FastDecoder();

  std::unique_ptr<uint32_t[]> dbcs_;
  uint32_t sbcs_[256] = {};
  bool lead_[256] = {};
  bool little_endian_ = true;
};

// The text of a stored C field as a column gives it: TrimmedLength, then decoded as
// text::DecodeStoredText does (bytes CP932 cannot decode kept in it).
void DecodeFieldText(std::string_view raw, std::string* out);

}  // namespace kv::sql
