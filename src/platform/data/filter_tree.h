// The tree of a parsed filter, shared by the parser (filter.cpp) and the binder and
// evaluator (filter_eval.cpp). Internal: callers see only filter.h.
#pragma once

#include <string>
#include <vector>

#include "platform/data/filter.h"

namespace kv::data::filter_internal {

// ORDER CmpOp: kMirror and kCmpOpNames in filter.cpp follow this order.
enum class CmpOp { kEq, kNe, kLt, kGt, kLe, kGe };

struct Operand {
  enum class Kind { kField, kNumber, kString, kBool, kNull };
  Kind kind = Kind::kNull;
  // kField: the name; kNumber: the digits with their sign ("-12.5"); kString: the value
  // (without the star of a partial compare).
  std::string text;
  bool partial = false;  // kString: "starts with"
  bool boolean = false;  // kBool
  int pos = 1;           // where it was written, for messages
  std::string raw;       // as written (cut short), for messages
};

enum class NodeKind {
  kOr,       // children: two or more
  kAnd,      // children: two or more
  kNot,      // children: one
  kCompare,  // lhs op rhs; lhs is always a field, rhs a field or a literal
  kTest,     // lhs alone: a logical field that is true
};

struct Node {
  NodeKind kind = NodeKind::kTest;
  std::vector<Node> children;
  CmpOp op = CmpOp::kEq;
  Operand lhs, rhs;
  int pos = 1;      // of the operator, for messages
  std::string raw;  // the operator as written
};

// Message of every parse or bind error: where, what, and why.
std::string FilterErrorMessage(int pos, std::string_view raw, std::string_view why);

}  // namespace kv::data::filter_internal

namespace kv::data {

struct FilterExpr::Rep {
  FilterOptions options;
  bool empty = true;
  filter_internal::Node root;
};

}  // namespace kv::data
