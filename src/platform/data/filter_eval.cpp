// Binding a parsed filter to a field layout, and evaluating it record by record.
//
// Binding does all the work that does not depend on the record: field names become slots,
// each literal is converted once into every form a value might be compared with (number,
// date, logical, text), and combinations that can never hold are refused. Evaluation then
// only reads values and compares; numbers, dates and logicals are compared without
// allocating.
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "platform/data/filter.h"
#include "platform/data/filter_lexer.h"
#include "platform/data/filter_tree.h"
#include "platform/text/cp932.h"
#include "platform/text/utf8.h"

namespace kv::data {
namespace {

using filter_internal::CmpOp;
using filter_internal::DecodeUtf8;
using filter_internal::FilterErrorMessage;
using filter_internal::kBadCodePoint;
using filter_internal::Node;
using filter_internal::NodeKind;
using filter_internal::Operand;

// Field values a filter keeps per evaluation, so that a field named many times
// ("登録番号 = 5 or 登録番号 = 17 or ...") is read once.
constexpr int kCachedSlots = 16;

// A literal in every form it may be compared in.
struct Literal {
  Operand::Kind kind = Operand::Kind::kNull;
  std::string text;  // kString: the string without trailing blanks; kNumber: the digits
  bool partial = false;
  std::string prefix;              // partial: the string without its star, blanks kept
  std::optional<int64_t> integer;  // a whole number that fits
  std::optional<double> number;
  std::optional<Date> date;
  std::optional<bool> logical;
};

struct BNode {
  NodeKind kind = NodeKind::kTest;
  std::vector<BNode> children;
  CmpOp op = CmpOp::kEq;
  int slot = -1;      // lhs field
  int rhs_slot = -1;  // rhs field, or -1 for `lit`
  Literal lit;
};

}  // namespace

struct BoundFilter::Rep {
  bool empty = true;
  bool case_insensitive = false;
  std::vector<int> field_of_slot;
  BNode root;
};

namespace {

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Reads [+-]digits[.digits] (blanks around allowed); anything else is not a number.
bool ParseNumber(std::string_view s, std::optional<int64_t>* integer, double* number) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  size_t k = !s.empty() && s.front() == '-' ? 1 : 0;
  size_t digits = 0, dots = 0;
  for (; k < s.size(); ++k) {
    if (s[k] >= '0' && s[k] <= '9') {
      ++digits;
    } else if (s[k] == '.' && dots == 0) {
      ++dots;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const char* end = s.data() + s.size();
  if (dots == 0) {
    int64_t v;
    auto r = std::from_chars(s.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end) {
      *integer = v;
      *number = static_cast<double>(v);
      return true;
    }
  }
  auto r = std::from_chars(s.data(), end, *number);
  return r.ec == std::errc() && r.ptr == end;
}

std::optional<bool> ParseLogical(std::string_view s) {
  s = Trim(s);
  auto is = [&](std::string_view word) {  // `word` in upper case
    if (s.size() != word.size()) return false;
    for (size_t k = 0; k < s.size(); ++k) {
      char c = s[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) return false;
    }
    return true;
  };
  if (is("T") || is("Y") || is("TRUE")) return true;
  if (is("F") || is("N") || is("FALSE")) return false;
  return std::nullopt;
}

Literal MakeLiteral(const Operand& o) {
  Literal lit;
  lit.kind = o.kind;
  lit.partial = o.partial;
  switch (o.kind) {
    case Operand::Kind::kNumber:
    case Operand::Kind::kString: {
      // The parser took the star off a partial string; order comparisons want it back.
      std::string full = o.partial ? o.text + "*" : o.text;
      lit.text = std::string(TrimRight(full));
      if (o.partial) lit.prefix = o.text;
      std::optional<int64_t> i;
      double d;
      if (ParseNumber(o.text, &i, &d)) lit.integer = i, lit.number = d;
      if (o.kind == Operand::Kind::kString) {
        lit.date = Date::Parse(Trim(o.text));
        lit.logical = ParseLogical(o.text);
      }
      break;
    }
    case Operand::Kind::kBool:
      lit.logical = o.boolean;
      break;
    default:
      break;
  }
  return lit;
}

// ---- Text comparison ----

char32_t Fold(char32_t c, bool ci) {
  if (!ci) return c;
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0xFF41 + 0xFF21;  // ａ-ｚ -> Ａ-Ｚ
  return c;
}

// CP932 bytes of one character, or empty when it has none.
std::string Cp932Of(char32_t c) {
  std::string u;
  text::AppendUtf8(c, &u);
  std::string out;
  if (!text::EncodeCp932(u, &out)) out.clear();
  return out;
}

// Order of two characters that differ, in CP932 byte order. CP932 codes are prefix-free
// (no single byte is also a lead byte), so the order of two texts is the order of their
// first differing characters; two characters with one code (〜 and ～) are equal.
int CompareChar(char32_t a, char32_t b) {
  if (a < 0x80 && b < 0x80) return a < b ? -1 : 1;
  std::string ea = a == kBadCodePoint ? std::string() : Cp932Of(a);
  std::string eb = b == kBadCodePoint ? std::string() : Cp932Of(b);
  if (ea.empty() || eb.empty()) {
    // No CP932 code (cannot come from a table): after every character that has one.
    if (ea.empty() != eb.empty()) return ea.empty() ? 1 : -1;
    return a < b ? -1 : 1;
  }
  int r = ea.compare(eb);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// <0, 0, >0. `ordered` false: only equality matters, so no CP932 look-up.
int CompareText(std::string_view a, std::string_view b, bool ci, bool ordered) {
  if (!ci && !ordered) return a == b ? 0 : 1;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {  // fast path for ASCII
      ++i, ++j;
      continue;
    }
    size_t la, lb;
    char32_t ca = Fold(DecodeUtf8(a, i, &la), ci);
    char32_t cb = Fold(DecodeUtf8(b, j, &lb), ci);
    i += la, j += lb;
    if (ca == cb) continue;
    if (!ordered) return 1;
    int r = CompareChar(ca, cb);
    if (r != 0) return r;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool StartsWith(std::string_view s, std::string_view prefix, bool ci) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return false;
    size_t ls, lp;
    char32_t cs = Fold(DecodeUtf8(s, i, &ls), ci);
    char32_t cp = Fold(DecodeUtf8(prefix, j, &lp), ci);
    if (cs != cp) return false;
    i += ls, j += lp;
  }
  return true;
}

// ---- Comparison ----

bool Apply(CmpOp op, int c) {
  switch (op) {
    case CmpOp::kEq:
      return c == 0;
    case CmpOp::kNe:
      return c != 0;
    case CmpOp::kLt:
      return c < 0;
    case CmpOp::kGt:
      return c > 0;
    case CmpOp::kLe:
      return c <= 0;
    case CmpOp::kGe:
      return c >= 0;
  }
  return false;
}

template <typename T>
int Three(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

bool CompareNumbers(const Value& v, CmpOp op, std::optional<int64_t> li, double ld) {
  if (v.kind() == Value::Kind::kInteger && li) return Apply(op, Three(v.integer(), *li));
  double d = v.AsDouble();
  if (d != d || ld != ld) return false;  // NaN is unordered
  return Apply(op, Three(d, ld));
}

bool IsBlank(const Value& v) {
  return v.is_null() || (v.kind() == Value::Kind::kText && TrimRight(v.text()).empty());
}

bool CompareWithLiteral(const Value& v, CmpOp op, const Literal& lit, bool ci) {
  if (lit.kind == Operand::Kind::kNull) return (op == CmpOp::kEq) == IsBlank(v);
  if (v.is_null()) return op == CmpOp::kNe;
  bool equality = op == CmpOp::kEq || op == CmpOp::kNe;
  switch (v.kind()) {
    case Value::Kind::kText:
      if (lit.kind == Operand::Kind::kString) {
        if (lit.partial && equality) {
          return StartsWith(v.text(), lit.prefix, ci) == (op == CmpOp::kEq);
        }
        return Apply(op, CompareText(TrimRight(v.text()), lit.text, ci, !equality));
      }
      if (lit.kind == Operand::Kind::kNumber) {
        std::optional<int64_t> vi;
        double vd;
        if (!lit.number || !ParseNumber(v.text(), &vi, &vd)) return false;
        if (vi && lit.integer) return Apply(op, Three(*vi, *lit.integer));
        return Apply(op, Three(vd, *lit.number));
      }
      if (lit.kind == Operand::Kind::kBool) {
        std::optional<bool> b = ParseLogical(v.text());
        return b && Apply(op, Three(*b, *lit.logical));
      }
      return false;
    case Value::Kind::kInteger:
    case Value::Kind::kReal:
      return lit.number && CompareNumbers(v, op, lit.integer, *lit.number);
    case Value::Kind::kDate:
      return lit.date && Apply(op, Three(v.date(), *lit.date));
    case Value::Kind::kLogical:
      return lit.logical && Apply(op, Three(v.logical(), *lit.logical));
    case Value::Kind::kNull:
      break;
  }
  return false;
}

bool CompareFields(const Value& a, CmpOp op, const Value& b, bool ci) {
  if (a.is_null() || b.is_null()) return op == CmpOp::kNe && a.is_null() != b.is_null();
  using K = Value::Kind;
  if (a.is_number() && b.is_number()) {
    if (b.kind() == K::kInteger) return CompareNumbers(a, op, b.integer(), b.AsDouble());
    return CompareNumbers(a, op, std::nullopt, b.AsDouble());
  }
  if (a.kind() == K::kText && b.kind() == K::kText) {
    bool equality = op == CmpOp::kEq || op == CmpOp::kNe;
    return Apply(op, CompareText(TrimRight(a.text()), TrimRight(b.text()), ci, !equality));
  }
  if (a.kind() == K::kDate && b.kind() == K::kDate) return Apply(op, Three(a.date(), b.date()));
  if (a.kind() == K::kLogical && b.kind() == K::kLogical) {
    return Apply(op, Three(a.logical(), b.logical()));
  }
  // Text against a number: the text read as a number.
  const Value& t = a.kind() == K::kText ? a : b;
  const Value& n = a.kind() == K::kText ? b : a;
  if (t.kind() != K::kText || !n.is_number()) return false;
  std::optional<int64_t> ti;
  double td;
  if (!ParseNumber(t.text(), &ti, &td)) return false;
  Value tv = ti ? Value::Integer(*ti) : Value::Real(td);
  return &t == &a ? CompareFields(tv, op, n, ci) : CompareFields(n, op, tv, ci);
}

class Evaluator {
 public:
  Evaluator(const BoundFilter::Rep& rep, const FilterRecord& record) : rep_(rep), record_(record) {}
  ~Evaluator() {
    for (int k = 0; loaded_ >> k; ++k) {
      if (loaded_ & (uint32_t{1} << k)) cache_[k].value.~Value();
    }
  }
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  bool Eval(const BNode& n) {
    switch (n.kind) {
      case NodeKind::kOr:
        for (const BNode& c : n.children) {
          if (Eval(c)) return true;
        }
        return false;
      case NodeKind::kAnd:
        for (const BNode& c : n.children) {
          if (!Eval(c)) return false;
        }
        return true;
      case NodeKind::kNot:
        return !Eval(n.children[0]);
      case NodeKind::kTest: {
        Value scratch;
        const Value& v = Get(n.slot, &scratch);
        return v.kind() == Value::Kind::kLogical && v.logical();
      }
      case NodeKind::kCompare: {
        Value scratch;
        const Value& v = Get(n.slot, &scratch);
        if (n.rhs_slot < 0) return CompareWithLiteral(v, n.op, n.lit, rep_.case_insensitive);
        Value scratch2;
        const Value& w = Get(n.rhs_slot, &scratch2);
        return CompareFields(v, n.op, w, rep_.case_insensitive);
      }
    }
    return false;
  }

 private:
  const Value& Get(int slot, Value* scratch) {
    int field = rep_.field_of_slot[slot];
    if (slot >= kCachedSlots) {
      *scratch = record_.Get(field);
      return *scratch;
    }
    uint32_t bit = uint32_t{1} << slot;
    if (!(loaded_ & bit)) {
      new (&cache_[slot].value) Value(record_.Get(field));
      loaded_ |= bit;
    }
    return cache_[slot].value;
  }

  // Built only when first read: most filters name one or two fields, and making and
  // destroying a full array of values would cost more than the comparisons.
  union Slot {
    Slot() {}
    ~Slot() {}
    Value value;
  };

  const BoundFilter::Rep& rep_;
  const FilterRecord& record_;
  std::array<Slot, kCachedSlots> cache_;
  uint32_t loaded_ = 0;
};

// ---- Binding ----

const char* TypeName(char type) {
  switch (type) {
    case 'C':
      return "文字型";
    case 'N':
    case 'F':
      return "数値型";
    case 'D':
      return "日付型";
    case 'L':
      return "論理型";
    default:
      return "";
  }
}

// Whether a field of `type` can ever compare with an operand of kind `k` (other field
// types are not checked).
bool Compatible(char type, Operand::Kind k) {
  using K = Operand::Kind;
  if (k == K::kNull || k == K::kString) return true;
  switch (type) {
    case 'C':
      return k == K::kNumber;
    case 'N':
    case 'F':
      return k == K::kNumber;
    case 'D':
      return false;
    case 'L':
      return k == K::kBool;
    default:
      return true;
  }
}

bool CompatibleFields(char a, char b) {
  auto cls = [](char t) {
    switch (t) {
      case 'C':
        return 1;
      case 'N':
      case 'F':
        return 2;
      case 'D':
        return 3;
      case 'L':
        return 4;
      default:
        return 0;
    }
  };
  int ca = cls(a), cb = cls(b);
  if (ca == 0 || cb == 0 || ca == cb) return true;
  return (ca == 1 && cb == 2) || (ca == 2 && cb == 1);  // text read as a number
}

class Binder {
 public:
  explicit Binder(const FilterFields& fields) : fields_(fields) {}

  Status Bind(const Node& n, BNode* out, std::vector<int>* field_of_slot) {
    out->kind = n.kind;
    switch (n.kind) {
      case NodeKind::kOr:
      case NodeKind::kAnd:
      case NodeKind::kNot:
        out->children.resize(n.children.size());
        for (size_t k = 0; k < n.children.size(); ++k) {
          KV_RETURN_IF_ERROR(Bind(n.children[k], &out->children[k], field_of_slot));
        }
        return Status::OK();
      case NodeKind::kTest: {
        char type;
        KV_RETURN_IF_ERROR(Slot(n.lhs, field_of_slot, &out->slot, &type));
        if (type != 'L' && *TypeName(type) != '\0') {
          return Status::InvalidArgument(FilterErrorMessage(
              n.lhs.pos, n.lhs.raw,
              "項目「" + n.lhs.text + "」は論理型ではないので、それだけでは条件になりません"));
        }
        return Status::OK();
      }
      case NodeKind::kCompare: {
        out->op = n.op;
        char type;
        KV_RETURN_IF_ERROR(Slot(n.lhs, field_of_slot, &out->slot, &type));
        if (n.rhs.kind == Operand::Kind::kField) {
          char rtype;
          KV_RETURN_IF_ERROR(Slot(n.rhs, field_of_slot, &out->rhs_slot, &rtype));
          if (!CompatibleFields(type, rtype)) {
            return Status::InvalidArgument(FilterErrorMessage(
                n.pos, n.raw,
                "項目「" + n.lhs.text + "」（" + TypeName(type) + "）と項目「" + n.rhs.text +
                    "」（" + TypeName(rtype) + "）は比べられません"));
          }
          return Status::OK();
        }
        if (!Compatible(type, n.rhs.kind)) {
          return Status::InvalidArgument(
              FilterErrorMessage(n.rhs.pos, n.rhs.raw,
                                 "項目「" + n.lhs.text + "」は" + TypeName(type) +
                                     "なので、この値とは比べられません"));
        }
        out->lit = MakeLiteral(n.rhs);
        return Status::OK();
      }
    }
    return Status::OK();
  }

 private:
  Status Slot(const Operand& o, std::vector<int>* field_of_slot, int* slot, char* type) {
    int field = fields_.FieldIndex(o.text);
    if (field < 0) {
      return Status::InvalidArgument(
          FilterErrorMessage(o.pos, o.raw, "項目「" + o.text + "」はありません"));
    }
    *type = fields_.FieldType(field);
    for (size_t k = 0; k < field_of_slot->size(); ++k) {
      if ((*field_of_slot)[k] == field) {
        *slot = static_cast<int>(k);
        return Status::OK();
      }
    }
    *slot = static_cast<int>(field_of_slot->size());
    field_of_slot->push_back(field);
    return Status::OK();
  }

  const FilterFields& fields_;
};

}  // namespace

BoundFilter::BoundFilter(std::unique_ptr<const Rep> rep) : rep_(std::move(rep)) {}
BoundFilter::~BoundFilter() = default;
bool BoundFilter::accepts_all() const { return rep_->empty; }

Status BindFilter(const FilterExpr& expr, const FilterFields& fields,
                  std::shared_ptr<const BoundFilter>* out) {
  try {
    auto rep = std::make_unique<BoundFilter::Rep>();
    rep->empty = expr.rep().empty;
    rep->case_insensitive = expr.options().case_insensitive;
    if (!rep->empty) {
      Binder binder(fields);
      KV_RETURN_IF_ERROR(binder.Bind(expr.rep().root, &rep->root, &rep->field_of_slot));
    }
    *out = std::make_shared<const BoundFilter>(std::move(rep));
    return Status::OK();
  } catch (const std::exception&) {
    return Status::InvalidArgument("フィルターの式が長すぎて処理できません");
  }
}

bool Evaluate(const BoundFilter& filter, const FilterRecord& record) {
  const BoundFilter::Rep& rep = filter.rep();
  if (rep.empty) return true;
  try {
    Evaluator e(rep, record);
    return e.Eval(rep.root);
  } catch (const std::exception&) {
    return false;  // a record that cannot be read does not pass
  }
}

}  // namespace kv::data
