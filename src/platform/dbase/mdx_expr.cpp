/*
 * Turns a dBASE key expression into a typed tree and computes a record's stored key bytes from it.
 * The Lexer splits the text into tokens, the Parser builds KeyExpression::Node trees and checks
 * every operand's type as it goes, and Eval walks a tree over the raw record bytes into a Val.
 * Evaluate then turns that Val into the stored key: C text padded or cut to the tree's width, N as
 * BCD, D as a little-endian Julian-day double. ParseTagFilter sorts FOR expressions into a few
 * fixed cases, and ReadRanges lists the record byte ranges a tree reads.
 */
#include "platform/dbase/mdx_expr.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dbase/bcd.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

// Julian day number of 1970-01-01, the epoch of Date::ToDays.
constexpr int64_t kJulianEpochOffset = 2440588;
// Stored for a D key whose field holds no valid date (see DateKey), so blank dates get one fixed
// key.
constexpr double kBlankDateKey = 1.0E100;
// Bounds the nesting of parentheses and function arguments, each of which adds one level of depth,
// so deep input ends in an error before the recursion grows too deep.
constexpr int kMaxDepth = 32;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Drops every blank and tab and upper-cases ASCII letters, so ".not. deleted()" and
// ".NOT.DELETED()" compare equal. Used for function names and FOR expressions.
std::string Normalize(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t') out.push_back(AsciiUpper(c));
  }
  return out;
}

// The leading number of a text, as dBASE's VAL() reads it: blanks, a sign, digits, a point,
// digits; whatever follows is ignored; no number at all is 0.
std::string LeadingNumber(std::string_view s) {
  // Example: "  -12.5abc" gives "-12.5"; "+.5" gives ".5"; "abc" or a lone "-" gives "0". A second
  // point ends the number, so "1.2.3" gives "1.2".
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::string out;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') out.push_back('-');
    ++i;
  }
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      out.push_back(c);
      digits = true;
    } else if (c == '.' && !point) {
      out.push_back(c);
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return "0";
  return out;
}

std::string NumberText(double v) {
  // Fixed notation of a large double can run to about 310 digits, so the buffer leaves room for
  // any finite value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Reads the 8 digits of a dBASE D field as YYYYMMDD. Blanks, other bytes or an impossible date
// such as month 13 give false and leave *out untouched.
bool ParseDate8(std::string_view raw, Date* out) {
  if (raw.size() != 8) return false;
  int v[3] = {0, 0, 0};
  const int w[3] = {4, 2, 2};
  size_t p = 0;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < w[k]; ++j, ++p) {
      if (raw[p] < '0' || raw[p] > '9') return false;
      v[k] = v[k] * 10 + (raw[p] - '0');
    }
  }
  Date d{v[0], v[1], v[2]};
  if (!d.valid()) return false;
  *out = d;
  return true;
}

// ---- lexer ----

enum class Tok { kEnd, kIdent, kNumber, kString, kLParen, kRParen, kComma, kPlus, kMinus, kBad };

// pos is the byte offset where the token starts; Parser::Error reports it counted from 1.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  size_t pos = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // Returns a kEnd token at the end of the text, and again on every later call, so the parser can
  // keep peeking without a bounds check.
  Token Next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    Token t;
    t.pos = i_;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    auto single = [&](Tok k) {
      t.kind = k;
      t.text = std::string(1, c);
      ++i_;
      return t;
    };
    switch (c) {
      case '(':
        return single(Tok::kLParen);
      case ')':
        return single(Tok::kRParen);
      case ',':
        return single(Tok::kComma);
      case '+':
        return single(Tok::kPlus);
      case '-':
        return single(Tok::kMinus);
      default:
        break;
    }
    // Text in ", ' or [ ] runs to the first matching closer and has no escapes. With no closer,
    // the rest of the input is consumed and a kBad token is returned.
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t end = s_.find(close, i_ + 1);
      if (end == std::string_view::npos) {
        t.kind = Tok::kBad;
        i_ = s_.size();
        return t;
      }
      t.kind = Tok::kString;
      t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return t;
    }
    // Digits and points are taken as one run, so "1.2.3" becomes a single token. Whether it is a
    // number is decided later by bcd::FromText or ConstArg.
    if ((c >= '0' && c <= '9') || c == '.') {
      size_t start = i_;
      while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.')) ++i_;
      t.kind = Tok::kNumber;
      t.text = std::string(s_.substr(start, i_ - start));
      return t;
    }
    auto ident_char = [](char ch) {
      unsigned char u = static_cast<unsigned char>(ch);
      // Bytes of 0x80 and above count as name characters, so names written with CP932 double-byte
      // characters lex as one identifier.
      return u >= 0x80 || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
             (ch >= '0' && ch <= '9') || ch == '_';
    };
    if (ident_char(c)) {
      size_t start = i_;
      while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
      t.kind = Tok::kIdent;
      t.text = std::string(s_.substr(start, i_ - start));
      return t;
    }
    t.kind = Tok::kBad;
    t.text = std::string(1, c);
    ++i_;
    return t;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// ---- tree ----

struct KeyExpression::Node {
  // type is checked at parse time, so Eval never meets mixed operands. width is used only for C:
  // Evaluate pads or cuts the key to the root's width, which makes every key of a tag the same
  // length.
  enum class Kind { kField, kLiteral, kCall, kAdd, kSub } kind = Kind::kLiteral;
  char type = 'C';          // C, N or D
  int width = 0;            // C: fixed width of the value
  FieldDef field;           // kField
  std::string text;         // kLiteral: C bytes or number text; kCall: upper-case function name
  std::vector<int> consts;  // kCall: constant numeric arguments (STR, SUBSTR, LEFT)
  std::vector<std::unique_ptr<Node>> args;
};

namespace {

// has_date is false for a D value whose field held no valid date. DTOS and DateKey turn that into
// blanks and the blank-date key.
struct Val {
  char type = 'C';
  std::string s;  // C: CP932 bytes; N: decimal text
  bool has_date = false;
  Date date;
};

using NodeP = std::unique_ptr<KeyExpression::Node>;
using Kind = KeyExpression::Node::Kind;

class Parser {
 public:
  Parser(std::string_view text, const std::vector<FieldDef>& fields)
      : text_(text), lex_(text), fields_(fields) {
    Advance();
  }

  Status ParseAll(NodeP* out) {
    KV_RETURN_IF_ERROR(Expr(out, 0));
    // Any token left after a full expression, such as the second ")" in "A)", is an error. The
    // whole text must parse.
    if (tok_.kind != Tok::kEnd) return Error("余分な文字があります");
    return Status::OK();
  }

 private:
  void Advance() { tok_ = lex_.Next(); }

  // Every parse failure is returned as NotSupported, with the 1-based position of the token where
  // parsing stopped.
  Status Error(const std::string& what) const {
    return Status::NotSupported("索引式「" + std::string(text_) + "」の" +
                                std::to_string(tok_.pos + 1) + "文字目: " + what);
  }

  // expr := primary { ('+' | '-') primary }
  Status Expr(NodeP* out, int depth) {
    if (depth > kMaxDepth) return Error("式が深すぎます");
    NodeP left;
    KV_RETURN_IF_ERROR(Primary(&left, depth));
    while (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus) {
      bool plus = tok_.kind == Tok::kPlus;
      Advance();
      NodeP right;
      KV_RETURN_IF_ERROR(Primary(&right, depth));
      // Only C+C, C-C, N+N and N-N are allowed; dates cannot be added or subtracted. The C width
      // of the result is the sum of both widths, e.g. a 10-byte field + "X" gives 11.
      if (left->type != right->type || left->type == 'D') {
        return Error("型の違う値は結べません");
      }
      auto n = std::make_unique<KeyExpression::Node>();
      n->kind = plus ? Kind::kAdd : Kind::kSub;
      n->type = left->type;
      n->width = left->width + right->width;
      n->args.push_back(std::move(left));
      n->args.push_back(std::move(right));
      left = std::move(n);
    }
    *out = std::move(left);
    return Status::OK();
  }

  // primary := NAME '(' [expr {',' expr}] ')' | NAME | NUMBER | STRING | '(' expr ')'
  Status Primary(NodeP* out, int depth) {
    auto n = std::make_unique<KeyExpression::Node>();
    switch (tok_.kind) {
      case Tok::kNumber: {
        std::string k;
        // The literal is only checked here; the text itself is kept and converted again when the
        // key is evaluated.
        if (!bcd::FromText(tok_.text, &k)) return Error("数値が読めません");
        n->kind = Kind::kLiteral;
        n->type = 'N';
        n->text = tok_.text;
        Advance();
        break;
      }
      case Tok::kString: {
        std::string bytes;
        // C literals are held as CP932 bytes, so they compare byte for byte with the CP932 field
        // bytes they are joined to.
        if (!text::EncodeCp932(tok_.text, &bytes)) return Error("文字列をShift_JISにできません");
        n->kind = Kind::kLiteral;
        n->type = 'C';
        n->text = bytes;
        n->width = static_cast<int>(bytes.size());
        Advance();
        break;
      }
      case Tok::kLParen: {
        Advance();
        KV_RETURN_IF_ERROR(Expr(&n, depth + 1));
        if (tok_.kind != Tok::kRParen) return Error("「)」がありません");
        Advance();
        break;
      }
      case Tok::kIdent: {
        std::string name = tok_.text;
        Advance();
        if (tok_.kind == Tok::kLParen) {
          Advance();
          KV_RETURN_IF_ERROR(Call(name, n.get(), depth));
        } else {
          KV_RETURN_IF_ERROR(Field(name, n.get()));
        }
        break;
      }
      default:
        return Error(tok_.kind == Tok::kEnd ? "式が途中で終わっています" : "読めない文字です");
    }
    *out = std::move(n);
    return Status::OK();
  }

  // Field names match ASCII letters without regard to case, and the first matching field wins. N
  // and F fields both become N values with no width.
  Status Field(const std::string& name, KeyExpression::Node* n) {
    for (const FieldDef& f : fields_) {
      if (!EqualsNoCase(f.name, name)) continue;
      n->kind = Kind::kField;
      n->field = f;
      switch (f.type) {
        case 'C':
          n->type = 'C';
          n->width = f.length;
          break;
        case 'N':
        case 'F':
          n->type = 'N';
          break;
        case 'D':
          n->type = 'D';
          break;
        default:
          return Error("フィールド「" + name + "」の型は索引にできません");
      }
      return Status::OK();
    }
    return Error("フィールド「" + name + "」がありません");
  }

  // A constant whole-number argument (the widths of STR, SUBSTR, LEFT).
  Status ConstArg(int* v) {
    if (tok_.kind != Tok::kNumber) return Error("数値の定数が必要です");
    int x = 0;
    auto r = std::from_chars(tok_.text.data(), tok_.text.data() + tok_.text.size(), x);
    // Only whole numbers from 0 to 255 are accepted as constants; "3.5" fails because from_chars
    // stops before the point.
    if (r.ec != std::errc() || r.ptr != tok_.text.data() + tok_.text.size() || x < 0 || x > 255) {
      return Error("数値の定数が読めません");
    }
    *v = x;
    Advance();
    return Status::OK();
  }

  Status Call(const std::string& raw_name, KeyExpression::Node* n, int depth) {
    std::string name = Normalize(raw_name);
    n->kind = Kind::kCall;
    n->text = name;
    NodeP arg;
    // Every function takes at least one argument, parsed before the name is checked, so a call
    // with no arguments is a parse error.
    KV_RETURN_IF_ERROR(Expr(&arg, depth + 1));
    char at = arg->type;
    int aw = arg->width;
    n->args.push_back(std::move(arg));
    auto close = [&]() -> Status {
      if (tok_.kind != Tok::kRParen) return Error("「)」がありません");
      Advance();
      return Status::OK();
    };
    auto more = [&]() {
      if (tok_.kind != Tok::kComma) return false;
      Advance();
      return true;
    };
    // These keep the argument's width. A trimmed C key is padded back to that width by Evaluate,
    // so TRIM at the top level does not change the key's length.
    if (name == "UPPER" || name == "LOWER" || name == "TRIM" || name == "RTRIM" ||
        name == "LTRIM") {
      if (at != 'C') return Error(raw_name + " には文字の値が必要です");
      n->type = 'C';
      n->width = aw;
      return close();
    }
    if (name == "STR") {
      if (at != 'N') return Error("STR には数値が必要です");
      // Without arguments STR is 10 wide with no decimals. A width of 0 is rejected; the decimals
      // are not checked against the width.
      int len = 10, dec = 0;
      if (more()) {
        KV_RETURN_IF_ERROR(ConstArg(&len));
        if (more()) KV_RETURN_IF_ERROR(ConstArg(&dec));
      }
      if (len < 1) return Error("STR の桁数が読めません");
      n->consts = {len, dec};
      n->type = 'C';
      n->width = len;
      return close();
    }
    if (name == "VAL") {
      if (at != 'C') return Error("VAL には文字の値が必要です");
      n->type = 'N';
      return close();
    }
    if (name == "DTOS") {
      if (at != 'D') return Error("DTOS には日付が必要です");
      n->type = 'C';
      n->width = 8;
      return close();
    }
    if (name == "SUBSTR" || name == "LEFT") {
      if (at != 'C') return Error(raw_name + " には文字の値が必要です");
      // SUBSTR(s, start) runs to the end of s: for a 5-byte s and start 2, len is 4. A start below
      // 1 counts as 1, and a start past the end gives length 0. LEFT keeps start 1.
      int start = 1, len = aw;
      if (!more()) return Error(raw_name + " の引数が足りません");
      if (name == "SUBSTR") {
        KV_RETURN_IF_ERROR(ConstArg(&start));
        if (start < 1) start = 1;
        len = start <= aw ? aw - start + 1 : 0;
        if (more()) KV_RETURN_IF_ERROR(ConstArg(&len));
      } else {
        KV_RETURN_IF_ERROR(ConstArg(&len));
      }
      n->consts = {start, len};
      n->type = 'C';
      n->width = len;
      return close();
    }
    return Error("関数「" + raw_name + "」には対応していません");
  }

  std::string_view text_;
  Lexer lex_;
  const std::vector<FieldDef>& fields_;
  Token tok_;
};

// Sets out->type before anything else, so every case returns a Val of the node's parse-time type.
Status Eval(const KeyExpression::Node& n, std::string_view record, Val* out) {
  out->type = n.type;
  switch (n.kind) {
    case Kind::kLiteral:
      out->s = n.text;
      return Status::OK();
    case Kind::kField: {
      const FieldDef& f = n.field;
      // The field's bytes must lie inside the record; a short record is an error rather than a
      // blank value.
      if (f.offset + f.length > record.size()) {
        return Status::InvalidArgument("レコードが短すぎます");
      }
      std::string_view raw = record.substr(f.offset, f.length);
      if (n.type == 'C') {
        out->s = std::string(raw);
      } else if (n.type == 'N') {
        out->s = LeadingNumber(raw);
      } else {
        out->has_date = ParseDate8(raw, &out->date);
      }
      return Status::OK();
    }
    case Kind::kAdd:
    case Kind::kSub: {
      Val a, b;
      KV_RETURN_IF_ERROR(Eval(*n.args[0], record, &a));
      KV_RETURN_IF_ERROR(Eval(*n.args[1], record, &b));
      if (n.type == 'N') {
        // N values travel as decimal text between nodes and are summed as doubles, then written
        // back in fixed notation.
        double x = std::strtod(a.s.c_str(), nullptr), y = std::strtod(b.s.c_str(), nullptr);
        out->s = NumberText(n.kind == Kind::kAdd ? x + y : x - y);
        return Status::OK();
      }
      if (n.kind == Kind::kAdd) {
        out->s = a.s + b.s;
      } else {
        // dBASE's "-" moves the blanks at the end of the left part to the end.
        size_t end = a.s.find_last_not_of(' ');
        // Example: "AB  " - "CD" gives "ABCD  ". The result keeps the full combined length,
        // matching the width the parser gave the node.
        std::string left = end == std::string::npos ? "" : a.s.substr(0, end + 1);
        out->s = left + b.s;
        out->s.resize(a.s.size() + b.s.size(), ' ');
      }
      return Status::OK();
    }
    case Kind::kCall:
      break;
  }
  Val a;
  KV_RETURN_IF_ERROR(Eval(*n.args[0], record, &a));
  const std::string& f = n.text;
  if (f == "UPPER" || f == "LOWER") {
    bool up = f == "UPPER";
    for (size_t i = 0; i < a.s.size();) {
      // Steps one CP932 character at a time and changes single-byte characters only. The second
      // byte of a double-byte character can fall in the ASCII letter range, and changing it would
      // alter another character.
      size_t w = text::Cp932CharLen(std::string_view(a.s).substr(i));
      if (w == 1) {
        char& c = a.s[i];
        if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      i += w;
    }
    out->s = std::move(a.s);
  } else if (f == "TRIM" || f == "RTRIM") {
    size_t end = a.s.find_last_not_of(' ');
    out->s = end == std::string::npos ? "" : a.s.substr(0, end + 1);
  } else if (f == "LTRIM") {
    size_t start = a.s.find_first_not_of(' ');
    out->s = start == std::string::npos ? "" : a.s.substr(start);
  } else if (f == "STR") {
    int len = n.consts[0], dec = n.consts[1];
    // dBASE rounds halves away from zero; printf would round them to even.
    double scale = std::pow(10.0, dec);
    // Example: 2.5 with dec 0 becomes 3, where printf alone gives 2. A result wider than len, such
    // as 12345 at STR(x,3), becomes "***".
    double v = std::round(std::strtod(a.s.c_str(), nullptr) * scale) / scale;
    char buf[512];
    int w = std::snprintf(buf, sizeof buf, "%*.*f", len, dec, v);
    out->s = (w < 0 || w > len) ? std::string(len, '*') : std::string(buf, w);
  } else if (f == "VAL") {
    out->s = LeadingNumber(a.s);
  } else if (f == "DTOS") {
    if (a.has_date) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", a.date.year, a.date.month, a.date.day);
      out->s = buf;
    } else {
      // A D value with no valid date gives 8 blanks, keeping the key 8 bytes long.
      out->s = std::string(8, ' ');
    }
  } else if (f == "SUBSTR" || f == "LEFT") {
    // consts[0] is the 1-based start fixed at parse time. A start past the end of the evaluated
    // text gives an empty string, which Evaluate pads to the width.
    size_t start = static_cast<size_t>(n.consts[0] - 1), len = static_cast<size_t>(n.consts[1]);
    out->s = start < a.s.size() ? a.s.substr(start, len) : "";
  }
  return Status::OK();
}

}  // namespace

TagFilter ParseTagFilter(std::string_view for_expression) {
  std::string f = Normalize(for_expression);
  // An empty or always-true FOR admits every record and an always-false one admits none. Any text
  // not listed here is kOther.
  if (f.empty() || f == ".T." || f == ".TRUE.") return TagFilter::kAll;
  if (f == ".NOT.DELETED()" || f == "!DELETED()" || f == "NOT DELETED()") {
    return TagFilter::kNotDeleted;
  }
  if (f == ".F." || f == ".FALSE.") return TagFilter::kNone;
  return TagFilter::kOther;
}

KeyExpression::KeyExpression() = default;
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;
KeyExpression& KeyExpression::operator=(KeyExpression&&) noexcept = default;

Status KeyExpression::Parse(std::string_view text, const std::vector<FieldDef>& fields,
                            KeyExpression* out) {
  Parser p(text, fields);
  NodeP root;
  KV_RETURN_IF_ERROR(p.ParseAll(&root));
  // single_field_ is the position in `fields` of a bare field expression, found again by
  // case-blind name so that it matches the field the parser chose. It stays -1 for anything else,
  // even a parenthesized field.
  out->single_field_ = -1;
  if (root->kind == Kind::kField) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (EqualsNoCase(fields[i].name, root->field.name)) {
        out->single_field_ = static_cast<int>(i);
        break;
      }
    }
  }
  out->root_ = std::move(root);
  return Status::OK();
}

char KeyExpression::type() const { return root_ ? root_->type : 'C'; }

// N keys are always bcd::kSize bytes and D keys 8, whatever the tree's width. C keys take the
// root's parse-time width.
int KeyExpression::length() const {
  if (!root_) return 0;
  switch (root_->type) {
    case 'N':
      return bcd::kSize;
    case 'D':
      return 8;
    default:
      return root_->width;
  }
}

int KeyExpression::single_field() const { return single_field_; }

namespace {
// Lists the field ranges in tree order, left operand first, and a field used twice appears twice.
void CollectRanges(const KeyExpression::Node& n, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  if (n.kind == Kind::kField) out->emplace_back(n.field.offset, n.field.length);
  for (const auto& a : n.args) CollectRanges(*a, out);
}
}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> KeyExpression::ReadRanges() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (root_) CollectRanges(*root_, &out);
  return out;
}

Status KeyExpression::Evaluate(std::string_view record, std::string* key) const {
  if (!root_) return Status::InvalidArgument("索引式がありません");
  Val v;
  KV_RETURN_IF_ERROR(Eval(*root_, record, &v));
  switch (root_->type) {
    case 'N':
      // A number text that bcd::FromText rejects is stored as the key of zero instead of failing
      // the record.
      if (!bcd::FromText(v.s, key)) bcd::FromText("0", key);
      break;
    case 'D':
      *key = DateKey(v.has_date ? &v.date : nullptr);
      break;
    default:
      v.s.resize(static_cast<size_t>(root_->width), ' ');
      *key = std::move(v.s);
      break;
  }
  return Status::OK();
}

std::string KeyExpression::DateKey(const Date* date) {
  // Example: 1970-01-01 has ToDays() == 0, so it becomes 2440588.0, and its IEEE-754 bits are
  // written lowest byte first.
  double d = date ? static_cast<double>(date->ToDays() + kJulianEpochOffset) : kBlankDateKey;
  uint64_t bits = std::bit_cast<uint64_t>(d);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

bool KeyExpression::DateFromKey(std::string_view key, Date* out) {
  if (key.size() != 8) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= static_cast<uint64_t>(static_cast<uint8_t>(key[i])) << (8 * i);
  double d = std::bit_cast<double>(bits);
  // Only finite whole-day values within the fixed bounds here are taken as dates. The blank-date
  // key and other values return false, leaving *out untouched.
  if (!std::isfinite(d) || d < 1721426 || d > 5373484 || d != std::floor(d)) return false;
  *out = Date::FromDays(static_cast<int64_t>(d) - kJulianEpochOffset);
  return true;
}

}  // namespace kv::dbase
