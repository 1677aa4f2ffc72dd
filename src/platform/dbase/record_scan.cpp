#include "platform/dbase/record_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kv::dbase {

RecordScan::RecordScan(const Table& table, size_t run_bytes)
    : table_(table),
      len_(std::max<size_t>(1, table.header().record_length)),
      per_run_(static_cast<uint32_t>(std::max<size_t>(1, run_bytes / len_))) {}

std::string_view RecordScan::At(uint32_t recno) {
  if (recno == 0 || recno > table_.RecordCount()) {
    status_ = Status::OK();
    return {};
  }
  if (first_ == 0 || recno < first_ || recno >= first_ + have_) {
    have_ = 0;
    first_ = recno;
    status_ = table_.ReadRecords(recno, per_run_, &run_);
    if (!status_.ok()) {
      first_ = 0;
      return {};
    }
    have_ = static_cast<uint32_t>(run_.size() / len_);
    if (have_ == 0) {
      first_ = 0;
      return {};
    }
  }
  return std::string_view(run_.data() + size_t{recno - first_} * len_, len_);
}

RecordRuns::RecordRuns(const Table& table, uint32_t first, uint32_t last, int threads,
                       size_t run_bytes)
    : header_length_(table.header().header_length),
      len_(std::max<size_t>(1, table.header().record_length)),
      first_(first),
      last_(last),
      per_run_(static_cast<uint32_t>(std::max<size_t>(1, run_bytes / len_))) {
  if (first == 0 || last < first || threads < 1) return;
  fd_ = table.DuplicateForReading();
  if (fd_ < 0) return;
  runs_ = (uint64_t{last} - first + per_run_) / per_run_;
  // Two runs in hand per thread keep every thread reading while the caller works through
  // one.
  slots_.resize(std::min<uint64_t>(runs_, uint64_t(threads) * 2));
  for (Slot& s : slots_) s.bytes.reset(new char[size_t{per_run_} * len_]);
  threads = static_cast<int>(std::min<uint64_t>(runs_, static_cast<uint64_t>(threads)));
  threads_.reserve(static_cast<size_t>(threads));
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Those started do the work; with none, the caller reads for itself.
  }
}

RecordRuns::~RecordRuns() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  freed_.notify_all();
  for (std::thread& t : threads_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

void RecordRuns::Work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (stop_ || claimed_ >= runs_) return;
    const uint64_t run = claimed_++;
    Slot& slot = slots_[run % slots_.size()];
    // The slot is free once the caller has handed back the run it held before, and the
    // thread that read that run (if the caller read it itself) is done with it. A run the
    // caller has gone past is not read.
    auto passed = [&] { return run < next_; };
    auto free = [&] { return run < released_ + slots_.size() && !slot.filling; };
    if (!stop_ && !passed() && !free()) {
      ++waiting_;
      freed_.wait(l, [&] { return stop_ || passed() || free(); });
      --waiting_;
    }
    if (stop_) return;
    if (passed()) continue;
    slot.filling = true;
    l.unlock();
    const uint32_t at = first_ + static_cast<uint32_t>(run * per_run_);
    const size_t want = size_t{std::min(per_run_, last_ - at + 1)} * len_;
    const uint64_t offset = header_length_ + uint64_t{at - 1} * len_;
    size_t done = 0;
    bool failed = false;
    while (done < want) {
      const ssize_t r = ::pread(fd_, slot.bytes.get() + done, want - done,
                                static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed = true;
        break;
      }
      done += static_cast<size_t>(r);
    }
    l.lock();
    slot.filling = false;
    slot.run = run;
    slot.size = done;
    slot.whole = !failed;
    // Another thread may wait for this slot, when the caller read the run itself.
    if (waiting_ > 0 && run < next_) freed_.notify_all();
  }
}

bool RecordRuns::Next(uint32_t* at, uint32_t* n, std::string_view* bytes) {
  std::lock_guard<std::mutex> l(mu_);
  released_ = next_;
  if (next_ >= runs_ || threads_.empty()) return false;
  *at = first_ + static_cast<uint32_t>(next_ * per_run_);
  *n = std::min(per_run_, last_ - *at + 1);
  const Slot& slot = slots_[next_ % slots_.size()];
  if (slot.run == next_ && !slot.filling && slot.whole) {
    *bytes = std::string_view(slot.bytes.get(), slot.size);
  } else {
    *bytes = {};
  }
  ++next_;
  // Waking a thread is a system call: the threads are woken for several free slots at once.
  if (waiting_ > 0 && released_ >= woken_ + threads_.size()) {
    woken_ = released_;
    freed_.notify_all();
  }
  return true;
}

}  // namespace kv::dbase
