#include "shared/forms/quick_match.h"

#include <algorithm>
#include <atomic>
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

// Whether a character field's bytes, decoded as the data set decodes them (Table::
// DecodeField: trailing blanks dropped, bytes that are not CP932 kept), contain `text`.
// `decoded` is the caller's buffer, kept from record to record.
bool FieldContains(std::string_view bytes, const std::string& text, std::string* decoded) {
  const std::string_view trimmed = kv::dbase::TrimRightBlanks(bytes);
  if (trimmed.empty()) return false;
  decoded->clear();
  kv::text::DecodeStoredText(trimmed, decoded);
  if (!kv::text::HasKeptBytes(*decoded)) return decoded->find(text) != std::string::npos;
  return kv::text::ShownText(*decoded).find(text) != std::string::npos;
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
        } else if (f.offset + f.length > bytes.size()) {
          out[r] = QuickMatch::kNo;  // the data set reads such a field as null
        } else {
          out[r] = FieldContains(bytes.substr(f.offset, f.length), text, &decoded)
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
