#include "shared/forms/registration_counter.h"

#include <QLockFile>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kv::forms {
namespace {

// How long a hand-out waits for another form's; one hand-out holds the lock for one read
// and one write of a small file.
constexpr int kLockWaitMs = 3000;

// Holds the store's lock file for one read-modify-write of the counter. A lock file rather
// than a byte-range lock on the store: the store is replaced by rename on every write, so
// a lock on its bytes would not survive the first write.
class CounterLock {
 public:
  explicit CounterLock(const std::filesystem::path& store_file) {
    std::error_code ec;
    std::filesystem::create_directories(store_file.parent_path(), ec);
    const std::filesystem::path lock_path = store_file.string() + ".lock";
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(lock_path.string()));
    // A form that died holding the lock must not block the next hand-out for long.
    lock_->setStaleLockTime(10000);
    locked_ = lock_->tryLock(kLockWaitMs);
  }
  bool locked() const { return locked_; }

 private:
  std::unique_ptr<QLockFile> lock_;
  bool locked_ = false;
};

Status LockFailed() {
  return Status::Locked(
      "ほかの画面が登録番号を採番中です。しばらくしてからやり直してください");
}

}  // namespace

int RegistrationCounter::Stored() const {
  return store_->ReadInteger(kCounterSection, kCounterValue, 1);
}

Status RegistrationCounter::Take(int64_t shown, const std::function<bool(int64_t)>& taken,
                                 int64_t* number) {
  CounterLock lock(store_->path());
  if (!lock.locked()) return LockFailed();
  int64_t n = std::max<int64_t>({shown, Stored(), 1});
  while (n <= kMaxRegistrationNumber && taken && taken(n)) ++n;
  if (n > kMaxRegistrationNumber) {
    return Status::InvalidArgument("登録番号が上限の" + std::to_string(kMaxRegistrationNumber) +
                                   "を超えるため、番号を付けられません");
  }
  KV_RETURN_IF_ERROR(store_->WriteInteger(kCounterSection, kCounterValue, static_cast<int>(n + 1)));
  *number = n;
  return Status::OK();
}

Status RegistrationCounter::SetByUser(int64_t value) {
  CounterLock lock(store_->path());
  if (!lock.locked()) return LockFailed();
  return store_->WriteInteger(kCounterSection, kCounterValue, static_cast<int>(value));
}

Status RegistrationCounter::Close(int64_t shown) {
  CounterLock lock(store_->path());
  if (!lock.locked()) return LockFailed();
  const int stored = Stored();
  if (shown <= stored) return Status::OK();
  return store_->WriteInteger(kCounterSection, kCounterValue, static_cast<int>(shown));
}

}  // namespace kv::forms
