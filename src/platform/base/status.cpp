/*
 * Renders a Status as its code name and message, as in "Locked: ...". An ok Status gives "OK"
 * alone, without its message.
 */
#include "platform/base/status.h"

namespace kv {

std::string Status::ToString() const {
  const char* name = "OK";
  switch (code_) {
    case Code::kOk: return "OK";
    case Code::kNotFound: name = "NotFound"; break;
    case Code::kLocked: name = "Locked"; break;
    case Code::kCorruption: name = "Corruption"; break;
    case Code::kIOError: name = "IOError"; break;
    case Code::kInvalidArgument: name = "InvalidArgument"; break;
    case Code::kNotSupported: name = "NotSupported"; break;
  }
  return std::string(name) + ": " + msg_;
}

}  // namespace kv
