#include "shared/forms/quick_match.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/data/field.h"
#include "platform/dbase/blanks.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"

namespace kv::forms {

namespace {

// Below this many records per thread, starting a thread costs more than it saves.
constexpr uint32_t kRecordsPerThread = 16384;
constexpr unsigned kMaxThreads = 8;
// The records are handed out in runs of this many, to whichever thread is free: on a busy
// machine a thread that is not run for a while does not hold up the rest.
constexpr uint32_t kRun = 1024;

unsigned ThreadsFor(uint32_t records, unsigned wanted) {
  if (wanted == 0) {
    wanted = std::max(1u, std::thread::hardware_concurrency());
    wanted = std::min({wanted, kMaxThreads, std::max(1u, records / kRecordsPerThread)});
  }
  return std::max(1u, wanted);
}

// The byte sequences that decode to the first character of `text`, when a field can show
// that character only where one of them stands in its bytes: a title holding none of them
// need not be decoded. Some characters have two codes (NEC's and IBM's rows of the same
// signs), so every code is tried rather than the one EncodeCp932 writes. Unset when the
// character can also come from bytes that are not CP932 (the geta mark they show as).
std::optional<std::vector<std::string>> CodesOfFirstCharacter(const std::string& text) {
  // Only a whole UTF-8 character is looked for (the typed text always starts with one).
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t n = 0;
  if (lead < 0x80) {
    n = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  }
  if (n == 0 || n > text.size()) return std::nullopt;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return std::nullopt;
  }
  const std::string_view first(text.data(), n);
  if (first == kv::text::kKeptByteMark || kv::text::HasKeptBytes(first)) return std::nullopt;
  // Each character of a decoded field that is not a kept byte comes from one whole code.
  std::vector<std::string> codes;
  std::string decoded;
  auto try_code = [&](std::string_view code) {
    decoded.clear();
    if (kv::text::DecodeStoredText(code, &decoded) == 0 &&
        decoded.find(first) != std::string::npos) {
      codes.emplace_back(code);
    }
  };
  for (int b = 0; b < 0x100; ++b) try_code(std::string(1, static_cast<char>(b)));
  for (int b1 = 0x81; b1 <= 0xFC; ++b1) {
    if (b1 >= 0xA0 && b1 <= 0xDF) continue;  // half-width katakana: one byte each
    for (int b2 = 0x40; b2 <= 0xFC; ++b2) {
      if (b2 == 0x7F) continue;
      const char code[2] = {static_cast<char>(b1), static_cast<char>(b2)};
      try_code(std::string_view(code, 2));
    }
  }
  return codes;
}

// Whether a character field's bytes, decoded as the data set decodes them (Table::
// DecodeField: trailing blanks dropped, bytes that are not CP932 kept), contain `text`.
// `codes` (CodesOfFirstCharacter), when set, rules out a field without any of them first.
// `decoded` is the caller's buffer, kept from record to record.
bool FieldContains(std::string_view bytes, const std::string& text,
                   const std::optional<std::vector<std::string>>& codes, std::string* decoded) {
  const std::string_view trimmed = kv::dbase::TrimRightBlanks(bytes);
  if (trimmed.empty()) return false;
  if (codes && std::none_of(codes->begin(), codes->end(), [&](const std::string& code) {
        return trimmed.find(code) != std::string_view::npos;
      })) {
    return false;
  }
  decoded->clear();
  kv::text::AppendShownStoredText(trimmed, decoded);
  return decoded->find(text) != std::string::npos;
}

}  // namespace

bool QuickValueMatches(const kv::Value& v, const std::string& text) {
  if (text.empty() || v.is_null()) return false;
  const std::string shown = kv::data::Field::TextOf(v);
  if (shown.empty()) return false;
  // Both texts are UTF-8, where no byte of one character can be taken for part of another:
  // "p" is not found inside "パ", as it was in the two-byte code page.
  return shown.find(text) != std::string::npos;
}

std::vector<QuickMatch> MatchTextField(const kv::dbase::Table& table, int field,
                                       const std::string& text, unsigned threads) {
  const uint32_t n = table.RecordCount();
  std::vector<QuickMatch> out(size_t{n} + 1, QuickMatch::kNo);
  if (n == 0 || text.empty()) return out;
  const kv::dbase::FieldDef f = table.fields()[field];
  if (f.type != 'C') {
    std::fill(out.begin() + 1, out.end(), QuickMatch::kUnread);
    return out;
  }
  // The views stay valid while nothing calls the table's non-const members; they are all
  // taken here, on the table's own thread, and the workers read only them.
  const std::optional<std::vector<std::string>> codes = CodesOfFirstCharacter(text);
  std::vector<std::string_view> records(size_t{n} + 1);
  for (uint32_t r = 1; r <= n; ++r) records[r] = table.RawRecord(r);
  std::atomic<uint32_t> next{1};
  auto work = [&] {
    std::string decoded;
    for (;;) {
      const uint32_t first = next.fetch_add(kRun, std::memory_order_relaxed);
      if (first > n) return;
      const uint32_t last = std::min(n, first + kRun - 1);
      for (uint32_t r = first; r <= last; ++r) {
        const std::string_view bytes = records[r];
        if (bytes.empty()) {
          out[r] = QuickMatch::kUnread;
        } else if (bytes[0] == '*') {
          // A deleted record is never shown. Reading its flag here also brings it into the
          // cache for the data set's pass over the same flags, which follows at once.
          out[r] = QuickMatch::kNo;
        } else if (f.offset + f.length > bytes.size()) {
          out[r] = QuickMatch::kNo;  // the data set reads such a field as null
        } else {
          out[r] = FieldContains(bytes.substr(f.offset, f.length), text, codes, &decoded)
                       ? QuickMatch::kYes
                       : QuickMatch::kNo;
        }
      }
    }
  };
  const unsigned k = ThreadsFor(n, threads);
  std::vector<std::thread> workers;
  workers.reserve(k - 1);
  for (unsigned i = 1; i < k; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are share the records
    }
  }
  work();
  for (std::thread& w : workers) w.join();
  return out;
}

}  // namespace kv::forms
