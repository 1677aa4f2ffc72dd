#include "platform/sql/field_text.h"

#include "platform/text/cp932.h"

namespace kv::sql {

const FastDecoder& FastDecoder::Get() {
  static const FastDecoder* d = new FastDecoder();  // used until exit
  return *d;
}

// Entry: UTF-8 bytes in bytes 0-2 (first byte lowest), their count in byte 3; 0 = none.
uint32_t FastDecoder::Pack(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 3) return 0;
  uint32_t v = static_cast<uint32_t>(utf8.size()) << 24;
  for (size_t i = 0; i < utf8.size(); ++i) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(utf8[i])) << (8 * i);
  }
  return v;
}

FastDecoder::FastDecoder() : dbcs_(new uint32_t[65536]()) {
  static_assert(sizeof(uint32_t) == 4);
  uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  little_endian_ = first == 1;
  for (int b = 0x80; b < 0x100; ++b) {
    lead_[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (lead_[b]) continue;
    char ch = static_cast<char>(b);
    std::string u;
    if (little_endian_ && text::DecodeCp932(std::string_view(&ch, 1), &u).ok) sbcs_[b] = Pack(u);
  }
  for (int lead = 0x81; lead <= 0xFC && little_endian_; ++lead) {
    if (!lead_[lead]) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      char buf[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::string u;
      if (text::DecodeCp932(std::string_view(buf, 2), &u).ok) {
        dbcs_[(lead << 8) | trail] = Pack(u);
      }
    }
  }
  // On a big-endian machine the tables stay empty and every text takes the slow path.
}

long FastDecoder::DecodeLossy(std::string_view in, char* out, bool* damaged) const {
  // Rare (a damaged record), so through the text layer's own rule rather than a copy of it.
  std::string text;
  *damaged = text::DecodeStoredText(in, &text) > 0;
  std::memcpy(out, text.data(), text.size());
  return static_cast<long>(text.size());
}

void DecodeFieldText(std::string_view raw, std::string* out) {
  raw = raw.substr(0, TrimmedLength(raw));
  out->resize(FastDecoder::Capacity(raw.size()));
  const FastDecoder& d = FastDecoder::Get();
  long n = d.Decode(raw, out->data());
  if (n < 0) {
    bool damaged = false;
    n = d.DecodeLossy(raw, out->data(), &damaged);
  }
  out->resize(static_cast<size_t>(n));
}

}  // namespace kv::sql
