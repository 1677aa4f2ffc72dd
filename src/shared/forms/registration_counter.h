// RegistrationCounter: the next registration number that the entry forms hand out (the
// insert panel's 挿入登録番号), kept in the per-user store, section 登録番号, value Value.
//
// Several entry forms may hand out numbers at once: the desk program's and EntryApp's on
// one PC under one user, or two EntryApp windows. Were each form to keep its own copy and
// write it back when it closes, the one closing last would put the counter back below
// numbers the other had already given. So the counter is read and advanced at every hand-
// out, under a lock file beside the store, and is never lowered except by a librarian who
// types a number on purpose:
//
//   Take:       number = max(number shown, number stored), moved up past every number that
//               the table already holds; the store gets number + 1.
//   SetByUser:  the number typed becomes the stored one (lower too: starting a new range).
//   Close:      the store keeps max(stored, shown).
//
// Thread-compatible; the lock also orders different processes of the same user.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/config/user_store.h"
#include "platform/base/status.h"

namespace kv::forms {

inline constexpr char kCounterSection[] = "登録番号";
inline constexpr char kCounterValue[] = "Value";
// The insert panel's spinner holds 1 to this.
inline constexpr int64_t kMaxRegistrationNumber = 999999999;

class RegistrationCounter {
 public:
  // Not owned; REQUIRES: outlives the counter.
  explicit RegistrationCounter(kv::config::UserStore* store) : store_(store) {}

  // The stored next number (1 when missing or not a number).
  int Stored() const;

  // Hands out one number (see above). `taken(n)` says whether the table already holds n
  // on a record other than the one being numbered. On success *number is the number to
  // use and the store holds the one after it. InvalidArgument when the numbers are used
  // up past kMaxRegistrationNumber; Locked when the lock cannot be had; IOError when the
  // store cannot be written (then nothing was handed out).
  Status Take(int64_t shown, const std::function<bool(int64_t)>& taken, int64_t* number);

  // The librarian typed `value`: it is stored as it is.
  Status SetByUser(int64_t value);

  // The form closes showing `shown`: the store keeps the larger of the two.
  Status Close(int64_t shown);

 private:
  kv::config::UserStore* store_;
};

}  // namespace kv::forms
