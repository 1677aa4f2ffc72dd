#include "platform/text/cp932.h"

#include <cstdint>
#include <string>

#include "platform/text/utf8.h"

namespace kv::text {
namespace {

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

#include "cp932_table.inc"

// Both ways go through the tables generated from iconv at build time, which also knows the
// one-way mappings (a wave dash U+301C is written as the full-width tilde, and so on) that a
// reversed decoding table would miss. CP932 has no character beyond the Basic Multilingual
// Plane.

// CP932 code of one character: 1 or 2 bytes in *code, returns the byte count, 0 if none.
int EncodeChar(char32_t cp, uint16_t* code) {
  if (cp >= 0x10000) return 0;
  if (IsKeptByte(cp)) {
    *code = static_cast<uint16_t>(cp - kKeptByteBase);
    return 1;
  }
  const uint16_t v = kCp932Encode[cp];
  if (v == 0xFFFF) return 0;
  *code = v;
  return v > 0xFF ? 2 : 1;
}

std::string Hex(unsigned char c) {
  static const char* d = "0123456789ABCDEF";
  return std::string{d[c >> 4], d[c & 15]};
}

}  // namespace

ConvResult DecodeCp932(std::string_view in, std::string* out) {
  out->reserve(out->size() + in.size() + in.size() / 2);
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      // Runs of ASCII go through untouched.
      size_t j = i + 1;
      while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out->append(in.data() + i, j - i);
      i = j;
      continue;
    }
    char32_t cp = 0;
    size_t len = 1;
    if (IsLead(c)) {
      if (i + 1 >= in.size()) {
        return {false, i,
                std::to_string(i + 1) + "バイト目の文字(" + Hex(c) + ")が途中で切れています"};
      }
      cp = kCp932Double[(c << 8) | static_cast<unsigned char>(in[i + 1])];
      len = 2;
    } else {
      cp = kCp932Single[c];
    }
    if (cp == 0) {
      std::string code = Hex(c);
      if (len == 2) code += Hex(static_cast<unsigned char>(in[i + 1]));
      return {false, i,
              std::to_string(i + 1) + "バイト目の文字(" + code + ")はShift_JISとして読めません"};
    }
    AppendUtf8(cp, out);
    i += len;
  }
  return {};
}

size_t DecodeStoredText(std::string_view in, std::string* out) {
  size_t kept = 0;
  size_t i = 0;
  while (i < in.size()) {
    // DecodeCp932 appends everything before the byte it stops at.
    ConvResult r = DecodeCp932(in.substr(i), out);
    if (r.ok) break;
    i += r.error_pos;
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // A lead byte before a trail byte stops the decoding only when CP932 has no character
    // for the pair: the pair is kept whole, as Windows reads it as one character.
    const size_t n =
        IsLead(c) && i + 1 < in.size() && IsTrail(static_cast<unsigned char>(in[i + 1])) ? 2 : 1;
    for (size_t k = 0; k < n; ++k) {
      AppendUtf8(kKeptByteBase + static_cast<unsigned char>(in[i + k]), out);
    }
    kept += n;
    i += n;
  }
  return kept;
}

bool HasKeptBytes(std::string_view utf8) {
  // U+F740-U+F7FF are EF 9D 80-BF, EF 9E 80-BF and EF 9F 80-BF.
  for (size_t i = utf8.find('\xEF'); i != std::string_view::npos; i = utf8.find('\xEF', i + 1)) {
    const unsigned char second = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (second >= 0x9D && second <= 0x9F) return true;
  }
  return false;
}

void AppendShownStoredText(std::string_view cp932, std::string* out) {
  const size_t at = out->size();
  if (DecodeStoredText(cp932, out) == 0) return;
  std::string shown = ShownText(std::string_view(*out).substr(at));
  out->resize(at);
  out->append(shown);
}

std::string ShownText(std::string_view utf8) {
  if (!HasKeptBytes(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size() + 8);
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t before = i;
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) {
      out.push_back(utf8[before]);
      i = before + 1;
      continue;
    }
    if (IsKeptByte(cp)) {
      out += kKeptByteMark;
      // The trail byte of a kept pair is in the same mark. DecodeStoredText keeps a lead
      // byte and a trail byte next to each other only as a pair.
      size_t next = i;
      char32_t trail;
      if (IsLead(static_cast<unsigned char>(cp - kKeptByteBase)) && i < utf8.size() &&
          NextUtf8(utf8, &next, &trail) && IsKeptByte(trail) &&
          IsTrail(static_cast<unsigned char>(trail - kKeptByteBase))) {
        i = next;
      }
    } else {
      out.append(utf8.substr(before, i - before));
    }
  }
  return out;
}

ConvResult EncodeCp932(std::string_view in, std::string* out) {
  // Written through a pointer into room made once: no text grows in CP932.
  const size_t base = out->size();
  out->resize(base + in.size());
  char* o = out->data() + base;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp;
    uint16_t code = 0;
    int n = NextUtf8(in, &i, &cp) ? EncodeChar(cp, &code) : -1;
    if (n <= 0) {
      out->resize(static_cast<size_t>(o - out->data()));
      if (n < 0) {
        return {false, start, std::to_string(start + 1) + "バイト目が正しいUTF-8ではありません"};
      }
      std::string ch(in.substr(start, i - start));
      return {false, start, "文字「" + ch + "」はShift_JISで書けません"};
    }
    if (n == 2) *o++ = static_cast<char>(code >> 8);
    *o++ = static_cast<char>(code & 0xFF);
  }
  out->resize(static_cast<size_t>(o - out->data()));
  return {};
}

std::string ToUtf8(std::string_view cp932) {
  std::string out;
  DecodeCp932(cp932, &out);
  return out;
}

std::string ToCp932(std::string_view utf8) {
  std::string out;
  EncodeCp932(utf8, &out);
  return out;
}

size_t Cp932Width(std::string_view utf8) {
  size_t width = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    size_t before = i;
    if (!NextUtf8(utf8, &i, &cp)) {
      i = before + 1;
      width += 1;
      continue;
    }
    if (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) {
      width += 1;
    } else {
      uint16_t code;
      int n = EncodeChar(cp, &code);
      width += n == 0 ? 2 : static_cast<size_t>(n);
    }
  }
  return width;
}

size_t Cp932CharLen(std::string_view cp932) {
  if (cp932.empty()) return 0;
  if (IsLead(static_cast<unsigned char>(cp932[0])) && cp932.size() >= 2) return 2;
  return 1;
}

std::string_view CutUtf8ToCp932Width(std::string_view utf8, size_t max_bytes) {
  size_t width = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t before = i;
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return utf8.substr(0, before);
    size_t w = Cp932Width(utf8.substr(before, i - before));
    if (width + w > max_bytes) return utf8.substr(0, before);
    width += w;
  }
  return utf8;
}

std::string_view CutCp932(std::string_view cp932, size_t max_bytes) {
  if (cp932.size() <= max_bytes) return cp932;
  size_t i = 0;
  while (i < cp932.size()) {
    size_t n = Cp932CharLen(cp932.substr(i));
    if (i + n > max_bytes) break;
    i += n;
  }
  return cp932.substr(0, i);
}

int CompareCp932(std::string_view a, std::string_view b) {
  std::string ea, eb;
  EncodeCp932(a, &ea);
  EncodeCp932(b, &eb);
  int r = ea.compare(eb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool NextUtf8(std::string_view s, size_t* i, char32_t* cp) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int n;
  char32_t v;
  if (c < 0x80) {
    *cp = c;
    ++*i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    n = 1;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    v = c & 0x07;
  } else {
    return false;
  }
  if (*i + n >= s.size()) return false;  // truncated sequence
  for (int k = 1; k <= n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[*i + k]);
    if ((t & 0xC0) != 0x80) return false;
    v = (v << 6) | (t & 0x3F);
  }
  *cp = v;
  *i += n + 1;
  return true;
}

}  // namespace kv::text
