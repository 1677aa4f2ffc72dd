// The filter parser: tokens from FilterLexer to the tree of filter_tree.h.
//
// Operator precedence is one table (kPriority) driving one loop (SubExpr), after the
// manner of small expression compilers: a binary operator is taken while its left priority
// is above the limit the caller passed, and its right operand is parsed with its right
// priority as the new limit. All operators are left-associative; `and` and `or` chains are
// flattened into one node so that a long list ("登録番号 = 5 or 登録番号 = 17 or ...", as the
// print-range form builds it) gives a shallow tree however long it is.
#include "platform/data/filter.h"

#include <exception>
#include <utility>

#include "platform/data/filter_lexer.h"
#include "platform/data/filter_tree.h"

namespace kv::data {
namespace filter_internal {

namespace {

// Tokens in messages are cut to this many characters.
constexpr int kMaxShownChars = 20;

std::string Shorten(std::string_view raw) {
  size_t i = 0;
  int chars = 0;
  while (i < raw.size() && chars < kMaxShownChars) {
    size_t len;
    DecodeUtf8(raw, i, &len);
    i += len, ++chars;
  }
  if (i >= raw.size()) return std::string(raw);
  return std::string(raw.substr(0, i)) + "…";
}

}  // namespace

std::string FilterErrorMessage(int pos, std::string_view raw, std::string_view why) {
  std::string m = "フィルターの式が間違っています（" + std::to_string(pos) + "文字目";
  if (raw.empty()) {
    m += "、式の終わり";
  } else {
    std::string shown = Shorten(raw);
    // An invalid byte would make the whole message invalid UTF-8, and a control character
    // would not show: give its value instead.
    size_t len;
    char32_t first = shown.empty() ? U' ' : DecodeUtf8(shown, 0, &len);
    if (first == kBadCodePoint || first < 0x20 || first == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      unsigned char b = static_cast<unsigned char>(shown[0]);
      shown = std::string("0x") + kHex[b >> 4] + kHex[b & 15];
    }
    m += "「" + shown + "」";
  }
  m += "）: ";
  m += why;
  return m;
}

}  // namespace filter_internal

namespace {

using filter_internal::CmpOp;
using filter_internal::FilterErrorMessage;
using filter_internal::FilterLexer;
using filter_internal::Node;
using filter_internal::NodeKind;
using filter_internal::Operand;
using filter_internal::Token;
using filter_internal::TokenKind;

// ORDER BinOp: kPriority follows this order; the comparisons are in CmpOp's order.
enum class BinOp { kOr, kAnd, kEq, kNe, kLt, kGt, kLe, kGe, kNone };

constexpr struct {
  int left, right;
} kPriority[] = {
    {1, 1},                                          // or
    {2, 2},                                          // and
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // = <> < > <= >=
};

// `not` takes a comparison but not an `and`: not a = 1 and b means (not (a = 1)) and b.
constexpr int kNotPriority = 2;

// ORDER CmpOp
constexpr CmpOp kMirror[] = {CmpOp::kEq, CmpOp::kNe, CmpOp::kGt,
                             CmpOp::kLt, CmpOp::kGe, CmpOp::kLe};
constexpr const char* kCmpOpNames[] = {"=", "<>", "<", ">", "<=", ">="};

BinOp BinOpOf(TokenKind k) {
  switch (k) {
    case TokenKind::kOr:
      return BinOp::kOr;
    case TokenKind::kAnd:
      return BinOp::kAnd;
    case TokenKind::kEq:
      return BinOp::kEq;
    case TokenKind::kNe:
      return BinOp::kNe;
    case TokenKind::kLt:
      return BinOp::kLt;
    case TokenKind::kGt:
      return BinOp::kGt;
    case TokenKind::kLe:
      return BinOp::kLe;
    case TokenKind::kGe:
      return BinOp::kGe;
    default:
      return BinOp::kNone;
  }
}

// What a piece of the text parsed into: a value or field not yet compared, or a condition.
struct Item {
  bool is_operand = false;
  Operand operand;
  Node node;
  int pos = 1;      // of its first token, for messages
  std::string raw;  // its first token
};

class Parser {
 public:
  Parser(std::string_view text, const FilterOptions& options) : lex_(text), options_(options) {
    Advance();
  }

  // filter := [ expr ]
  Status Parse(FilterExpr::Rep* rep) {
    rep->options = options_;
    if (tok_.kind == TokenKind::kEnd) {
      rep->empty = true;
      return Status::OK();
    }
    Item item;
    KV_RETURN_IF_ERROR(SubExpr(0, &item));
    if (tok_.kind != TokenKind::kEnd) {
      if (tok_.kind == TokenKind::kRParen) return ErrorAt(tok_, "対応する「(」がありません");
      return ErrorAt(tok_, "前の条件とのつなぎ（and か or）がありません");
    }
    KV_RETURN_IF_ERROR(ToCondition(&item));
    rep->empty = false;
    rep->root = std::move(item.node);
    return Status::OK();
  }

 private:
  void Advance() { tok_ = lex_.Next(); }

  Status ErrorAt(const Token& t, std::string_view why) {
    if (t.kind == TokenKind::kError) {
      return Status::InvalidArgument(FilterErrorMessage(t.pos, t.raw, t.text));
    }
    return Status::InvalidArgument(FilterErrorMessage(t.pos, t.raw, why));
  }
  Status ErrorAt(const Item& item, std::string_view why) {
    return Status::InvalidArgument(FilterErrorMessage(item.pos, item.raw, why));
  }

  // expr := (not expr | simple) { binop expr }, operators taken while their left priority
  // is above `limit`.
  Status SubExpr(int limit, Item* out) {
    if (++depth_ > kMaxFilterDepth) {
      return ErrorAt(tok_, "かっこや not の入れ子が深すぎます（" + std::to_string(kMaxFilterDepth) +
                               "段まで）");
    }
    if (tok_.kind == TokenKind::kNot) {
      Token not_tok = tok_;
      Advance();
      Item inner;
      KV_RETURN_IF_ERROR(SubExpr(kNotPriority, &inner));
      KV_RETURN_IF_ERROR(ToCondition(&inner));
      out->is_operand = false;
      out->node = Node{};
      out->node.kind = NodeKind::kNot;
      out->node.children.push_back(std::move(inner.node));
      out->node.pos = not_tok.pos;
      out->pos = not_tok.pos;
      out->raw = std::string(not_tok.raw);
    } else {
      KV_RETURN_IF_ERROR(Simple(out));
    }
    for (BinOp op = BinOpOf(tok_.kind);
         op != BinOp::kNone && kPriority[static_cast<int>(op)].left > limit;
         op = BinOpOf(tok_.kind)) {
      Token op_tok = tok_;
      Advance();
      Item right;
      KV_RETURN_IF_ERROR(SubExpr(kPriority[static_cast<int>(op)].right, &right));
      KV_RETURN_IF_ERROR(Combine(op, op_tok, std::move(*out), std::move(right), out));
    }
    --depth_;
    return Status::OK();
  }

  // simple := '(' expr ')' | operand
  Status Simple(Item* out) {
    if (tok_.kind != TokenKind::kLParen) return ParseOperand(out);
    Token open = tok_;
    Advance();
    KV_RETURN_IF_ERROR(SubExpr(0, out));
    if (tok_.kind != TokenKind::kRParen) {
      if (tok_.kind == TokenKind::kEnd || tok_.kind == TokenKind::kError) {
        return ErrorAt(tok_, std::to_string(open.pos) + "文字目の「(」が閉じていません");
      }
      return ErrorAt(tok_, "「)」か、条件のつなぎ（and か or）が必要です");
    }
    Advance();
    out->pos = open.pos;
    out->raw = std::string(open.raw);
    return Status::OK();
  }

  // operand := field | ['+'|'-'] number | string | True | False | Null
  Status ParseOperand(Item* out) {
    Operand& o = out->operand;
    o = Operand{};
    o.pos = tok_.pos;
    o.raw = std::string(tok_.raw);
    switch (tok_.kind) {
      case TokenKind::kIdentifier:
        o.kind = Operand::Kind::kField;
        o.text = tok_.text;
        break;
      case TokenKind::kNumber:
        o.kind = Operand::Kind::kNumber;
        o.text = tok_.text;
        break;
      case TokenKind::kPlus:
      case TokenKind::kMinus: {
        bool minus = tok_.kind == TokenKind::kMinus;
        Advance();
        if (tok_.kind != TokenKind::kNumber) return ErrorAt(tok_, "符号の後に数がありません");
        o.kind = Operand::Kind::kNumber;
        o.text = (minus ? "-" : "") + tok_.text;
        o.raw += std::string(tok_.raw);
        break;
      }
      case TokenKind::kString:
        o.kind = Operand::Kind::kString;
        o.text = tok_.text;
        if (!options_.no_partial_compare && !o.text.empty() && o.text.back() == '*') {
          o.text.pop_back();
          o.partial = true;
        }
        break;
      case TokenKind::kTrue:
      case TokenKind::kFalse:
        o.kind = Operand::Kind::kBool;
        o.boolean = tok_.kind == TokenKind::kTrue;
        break;
      case TokenKind::kNull:
        o.kind = Operand::Kind::kNull;
        break;
      case TokenKind::kEnd:
        return ErrorAt(tok_, "式が途中で終わっています");
      default:
        return ErrorAt(tok_, "ここには項目名か値が必要です");
    }
    Advance();
    out->is_operand = true;
    out->pos = o.pos;
    out->raw = o.raw;
    return Status::OK();
  }

  // A field standing where a condition belongs tests a logical field; a value cannot.
  Status ToCondition(Item* item) {
    if (!item->is_operand) return Status::OK();
    if (item->operand.kind != Operand::Kind::kField) {
      return ErrorAt(*item, "値だけでは条件になりません（比べる項目がありません）");
    }
    item->node = Node{};
    item->node.kind = NodeKind::kTest;
    item->node.pos = item->operand.pos;
    item->node.lhs = std::move(item->operand);
    item->is_operand = false;
    return Status::OK();
  }

  Status Combine(BinOp op, const Token& op_tok, Item left, Item right, Item* out) {
    Item result;
    result.pos = left.pos;
    result.raw = left.raw;
    if (op == BinOp::kOr || op == BinOp::kAnd) {
      KV_RETURN_IF_ERROR(ToCondition(&left));
      KV_RETURN_IF_ERROR(ToCondition(&right));
      NodeKind kind = op == BinOp::kOr ? NodeKind::kOr : NodeKind::kAnd;
      if (left.node.kind == kind) {
        result.node = std::move(left.node);
      } else {
        result.node.kind = kind;
        result.node.pos = op_tok.pos;
        result.node.raw = std::string(op_tok.raw);
        result.node.children.push_back(std::move(left.node));
      }
      if (right.node.kind == kind) {
        for (Node& n : right.node.children) result.node.children.push_back(std::move(n));
      } else {
        result.node.children.push_back(std::move(right.node));
      }
      *out = std::move(result);
      return Status::OK();
    }

    // A comparison.
    if (!left.is_operand) {
      return ErrorAt(op_tok, "条件どうしは比べられません（比較は続けて書けません）");
    }
    if (!right.is_operand) return ErrorAt(right, "ここには項目名か値が必要です");
    CmpOp cmp = static_cast<CmpOp>(static_cast<int>(op) - static_cast<int>(BinOp::kEq));
    bool left_field = left.operand.kind == Operand::Kind::kField;
    bool right_field = right.operand.kind == Operand::Kind::kField;
    if (!left_field && !right_field) return ErrorAt(op_tok, "比較には項目名が必要です");
    if (!left_field) {
      std::swap(left, right);
      cmp = kMirror[static_cast<int>(cmp)];
    }
    if (right.operand.kind == Operand::Kind::kNull && cmp != CmpOp::kEq && cmp != CmpOp::kNe) {
      return ErrorAt(op_tok, "Null は = か <> でしか比べられません");
    }
    result.node.kind = NodeKind::kCompare;
    result.node.op = cmp;
    result.node.pos = op_tok.pos;
    result.node.raw = std::string(op_tok.raw);
    result.node.lhs = std::move(left.operand);
    result.node.rhs = std::move(right.operand);
    *out = std::move(result);
    return Status::OK();
  }

  FilterLexer lex_;
  FilterOptions options_;
  Token tok_;
  int depth_ = 0;
};

void AppendOperand(const Operand& o, std::string* s) {
  switch (o.kind) {
    case Operand::Kind::kField:
    case Operand::Kind::kNumber:
      *s += o.text;
      break;
    case Operand::Kind::kString:
      *s += '\'';
      for (char c : o.text) {
        if (c == '\'') *s += '\'';
        *s += c;
      }
      *s += '\'';
      if (o.partial) *s += '*';
      break;
    case Operand::Kind::kBool:
      *s += o.boolean ? "True" : "False";
      break;
    case Operand::Kind::kNull:
      *s += "Null";
      break;
  }
}

void AppendNode(const Node& n, std::string* s) {
  switch (n.kind) {
    case NodeKind::kOr:
    case NodeKind::kAnd:
    case NodeKind::kNot:
      *s += n.kind == NodeKind::kOr ? "(or" : n.kind == NodeKind::kAnd ? "(and" : "(not";
      for (const Node& c : n.children) {
        *s += ' ';
        AppendNode(c, s);
      }
      *s += ')';
      break;
    case NodeKind::kCompare:
      *s += '(';
      *s += kCmpOpNames[static_cast<int>(n.op)];
      *s += ' ';
      AppendOperand(n.lhs, s);
      *s += ' ';
      AppendOperand(n.rhs, s);
      *s += ')';
      break;
    case NodeKind::kTest:
      AppendOperand(n.lhs, s);
      break;
  }
}

}  // namespace

FilterExpr::FilterExpr(std::unique_ptr<const Rep> rep) : rep_(std::move(rep)) {}
FilterExpr::~FilterExpr() = default;
bool FilterExpr::accepts_all() const { return rep_->empty; }
const FilterOptions& FilterExpr::options() const { return rep_->options; }

std::string FilterExpr::ToString() const {
  if (rep_->empty) return "*";
  std::string s;
  AppendNode(rep_->root, &s);
  return s;
}

Status ParseFilter(std::string_view text_utf8, const FilterOptions& options,
                   std::shared_ptr<const FilterExpr>* out) {
  try {
    auto rep = std::make_unique<FilterExpr::Rep>();
    Parser parser(text_utf8, options);
    KV_RETURN_IF_ERROR(parser.Parse(rep.get()));
    *out = std::make_shared<const FilterExpr>(std::move(rep));
    return Status::OK();
  } catch (const std::exception&) {
    // Only an allocation can throw here; report it rather than end the program.
    return Status::InvalidArgument("フィルターの式が長すぎて処理できません");
  }
}

bool FilterPinnedNumber(const FilterExpr& expr, std::string* field, std::string* number) {
  using filter_internal::CmpOp;
  using filter_internal::Node;
  using filter_internal::NodeKind;
  using filter_internal::Operand;
  auto pins = [&](const Node& n) {
    if (n.kind != NodeKind::kCompare || n.op != CmpOp::kEq) return false;
    if (n.lhs.kind != Operand::Kind::kField || n.rhs.kind != Operand::Kind::kNumber) return false;
    *field = n.lhs.text;
    *number = n.rhs.text;
    return true;
  };
  if (expr.rep().empty) return false;
  const Node& root = expr.rep().root;
  if (pins(root)) return true;
  if (root.kind != NodeKind::kAnd) return false;
  for (const Node& term : root.children) {
    if (pins(term)) return true;
  }
  return false;
}

}  // namespace kv::data
