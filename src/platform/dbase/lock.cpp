/*
 * Takes byte-range write locks with a retry loop whose waits grow, and keeps a LockSet of the
 * ranges this Table asked for. Acquire calls the system only for ranges that held requests do not
 * already cover. Release unlocks only the bytes that no remaining request still covers.
 */
#include "platform/dbase/lock.h"

#include <algorithm>

namespace kv::dbase {

Status LockWithRetry(io::File* file, uint64_t start, uint64_t length, io::LockKind kind,
                     const LockRetry& retry, const std::string& busy_message) {
  // Times are in microseconds: wait_ms 20 gives a 20000 µs cap, and 100 retries give a 2 s budget;
  // negative retries give a zero budget, so only one try is made.
  const int64_t max_wait = std::max<int64_t>(1000, int64_t{retry.wait_ms} * 1000);
  const int64_t budget = std::max<int64_t>(0, int64_t{retry.retries}) * max_wait;
  const int64_t deadline = io::NowMicros() + budget;
  // Waits run 100, 200, 400 µs and so on up to max_wait.
  int64_t wait = 100;
  for (;;) {
    bool acquired = false;
    KV_RETURN_IF_ERROR(file->TryLock(start, length, kind, &acquired));
    if (acquired) return Status::OK();
    int64_t now = io::NowMicros();
    if (now >= deadline) return Status::Locked(busy_message);
    // The last sleep is cut short so that no wait runs past the deadline.
    io::SleepMicros(std::min(wait, deadline - now));
    wait = std::min(wait * 2, max_wait);
  }
}

void LockSet::Reset(io::File* file) {
  file_ = file;
  held_.clear();
}

bool LockSet::Covers(uint64_t start, uint64_t length) const {
  // Walks from `start` through the held requests that reach on (few: a table's lock, a
  // record's, an append's), without sorting or allocating.
  uint64_t pos = start;
  const uint64_t end = start + length;
  bool moved = true;
  // For held [0,10) and [10,20), start 5 with length 10 moves pos to 10, then to 20, which is at
  // least 15, so the range is covered; a zero length is always covered.
  while (pos < end && moved) {
    moved = false;
    for (const Range& r : held_) {
      if (r.start <= pos && r.end > pos) {
        pos = r.end;
        moved = true;
      }
    }
  }
  return pos >= end;
}

std::vector<LockSet::Range> LockSet::Uncovered(uint64_t start, uint64_t end) const {
  std::vector<Range> sorted = held_;
  std::sort(sorted.begin(), sorted.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> gaps;
  uint64_t pos = start;
  for (const Range& r : sorted) {
    if (pos >= end) break;
    if (r.end <= pos) continue;
    if (r.start >= end) break;
    if (r.start > pos) gaps.push_back({pos, r.start});
    pos = std::max(pos, r.end);
  }
  if (pos < end) gaps.push_back({pos, end});
  return gaps;
}

Status LockSet::Acquire(uint64_t start, uint64_t length, const LockRetry& retry,
                        const std::string& busy_message) {
  return Acquire(start, length, retry, [&] { return busy_message; });
}

Status LockSet::Acquire(uint64_t start, uint64_t length, const LockRetry& retry,
                        const std::function<std::string()>& busy_message) {
  if (!Covers(start, length)) {
    // The message is built only when the lock cannot be had.
    Status st = LockWithRetry(file_, start, length, io::LockKind::kWrite, retry, {});
    if (st.IsLocked()) return Status::Locked(busy_message());
    KV_RETURN_IF_ERROR(st);
  }
  // The request is recorded even when already covered, so that each Acquire is matched by one
  // Release.
  held_.push_back({start, start + length});
  return Status::OK();
}

Status LockSet::Release(uint64_t start, uint64_t length) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Range& r) {
    return r.start == start && r.end == start + length;
  });
  // Releasing a range that was never acquired does nothing.
  if (it == held_.end()) return Status::OK();
  held_.erase(it);
  if (Covers(start, length)) return Status::OK();
  // Only the pieces that are no longer covered are unlocked.
  for (const Range& gap : Uncovered(start, start + length)) {
    KV_RETURN_IF_ERROR(file_->Unlock(gap.start, gap.end - gap.start));
  }
  return Status::OK();
}

}  // namespace kv::dbase
