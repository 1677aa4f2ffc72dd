// Status: the result of every fallible call of the engine.
//
// A Status is ok, or carries one of a few codes and a message for the librarian, in
// Japanese, naming the file (and the record or field where it matters). Copyable, cheap
// when ok.
#pragma once

#include <string>
#include <utility>

namespace kv {

class Status {
 public:
  enum class Code {
    kOk = 0,
    kNotFound,         // no such file, field or record
    kLocked,           // another program holds the lock (after the retries)
    kCorruption,       // the file does not follow the format
    kIOError,          // the system refused a read or write
    kInvalidArgument,  // a value that does not fit, a bad expression, ...
    kNotSupported,     // a field type or operation the engine does not write
  };

  Status() = default;
  static Status OK() { return Status(); }
  static Status NotFound(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status Locked(std::string msg) { return Status(Code::kLocked, std::move(msg)); }
  static Status Corruption(std::string msg) { return Status(Code::kCorruption, std::move(msg)); }
  static Status IOError(std::string msg) { return Status(Code::kIOError, std::move(msg)); }
  static Status InvalidArgument(std::string msg) {
    return Status(Code::kInvalidArgument, std::move(msg));
  }
  static Status NotSupported(std::string msg) {
    return Status(Code::kNotSupported, std::move(msg));
  }

  bool ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return ok(); }
  Code code() const { return code_; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsLocked() const { return code_ == Code::kLocked; }
  bool IsCorruption() const { return code_ == Code::kCorruption; }
  bool IsIOError() const { return code_ == Code::kIOError; }
  bool IsInvalidArgument() const { return code_ == Code::kInvalidArgument; }
  bool IsNotSupported() const { return code_ == Code::kNotSupported; }

  // The message alone (what a message box shows).
  const std::string& message() const { return msg_; }
  // Code name and message, for test output and logs.
  std::string ToString() const;

 private:
  Status(Code code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  Code code_ = Code::kOk;
  std::string msg_;
};

// Returns from the enclosing function when `expr` gives a failed Status.
#define KV_RETURN_IF_ERROR(expr)      \
  do {                                \
    ::kv::Status _kv_st = (expr);     \
    if (!_kv_st.ok()) return _kv_st;  \
  } while (0)

}  // namespace kv
