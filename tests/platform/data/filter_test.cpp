/*
 * Tests the filter language in its three stages. ParseFilter turns text into a FilterExpr tree,
 * whose ToString form the parse tests compare. BindFilter resolves each name against a
 * FilterFields layout and checks operand types. Evaluate then applies the bound filter to one
 * FilterRecord. Layout and Record implement those interfaces over the fixed kFields table: Layout
 * gives field indices and types, and Record gives values by index. MustBind runs parse then bind,
 * and ExpectCases uses it to check lists of texts against records under one set of options.
 */
#include "platform/data/filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kv::data {
namespace {

// A field layout like the loans, readers and catalogue tables and the count queries.
struct FieldDef {
  const char* name;
  char type;
};
// A field's position in this array is its index for both Layout and Record. The type letters
// follow dBase: L logical, N numeric, D date, C character, F float.
const FieldDef kFields[] = {
    {"返却済", 'L'}, {"利用者番号", 'N'}, {"返却予定日", 'D'}, {"冊数", 'N'},     {"COUNT___", 'N'},
    {"所属", 'N'},   {"HRNO", 'C'},       {"不明図書", 'L'},   {"処理済", 'L'},   {"書名", 'C'},
    {"価格", 'F'},   {"ｶﾅ", 'C'},         {"貸出日", 'D'},     {"印刷必要", 'L'},
};

class Layout : public FilterFields {
 public:
  // Uses exact byte comparison, so a name that differs in case or width is not found; -1 marks an
  // unknown name.
  int FieldIndex(std::string_view name) const override {
    for (size_t i = 0; i < std::size(kFields); ++i) {
      if (name == kFields[i].name) return static_cast<int>(i);
    }
    return -1;
  }
  // Expects an index returned by FieldIndex.
  char FieldType(int index) const override { return kFields[index].type; }
};

// A record: named values, every other field null (blank).
class Record : public FilterRecord {
 public:
  Record(std::initializer_list<std::pair<const char*, Value>> values = {})
      : values_(std::size(kFields)) {
    Layout layout;
    for (const auto& [name, v] : values) values_[layout.FieldIndex(name)] = v;
  }
  // at() throws std::out_of_range for an index outside kFields instead of reading past the vector.
  Value Get(int index) const override { return values_.at(index); }

 private:
  std::vector<Value> values_;
};

Value T(const char* s) { return Value::Text(s); }
Value I(int64_t v) { return Value::Integer(v); }
Value R(double v) { return Value::Real(v); }
Value B(bool b) { return Value::Logical(b); }
Value D(int y, int m, int d) { return Value::FromDate(Date{y, m, d}); }
Value Null() { return Value::Null(); }

// When parsing or binding fails, this records a non-fatal EXPECT failure and returns nullptr, so
// the caller can skip that case while the remaining cases still run.
std::shared_ptr<const BoundFilter> MustBind(const std::string& text,
                                            const FilterOptions& options = {}) {
  std::shared_ptr<const FilterExpr> expr;
  Status s = ParseFilter(text, options, &expr);
  EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
  if (!s.ok()) return nullptr;
  std::shared_ptr<const BoundFilter> bound;
  s = BindFilter(*expr, Layout(), &bound);
  EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
  return bound;
}

// ---- Parsing ----

struct ParseCase {
  const char* text;
  const char* tree;  // FilterExpr::ToString()
};

TEST(FilterParse, ProgramAndUserTextsGiveTheirTree) {
  // The texts come from the program's own filters and from what users type. Brackets around names
  // are dropped and keywords ignore case. A value on the left of a comparison moves to the right
  // with < and > swapped, so 70 > 所属 becomes (< 所属 70).
  const ParseCase cases[] = {
      {"", "*"},
      {"  　 ", "*"},  // blanks only, the full-width space included
      {"返却済 <> True", "(<> 返却済 True)"},
      {"(返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/05')",
       "(and (<> 返却済 True) (= 利用者番号 800001) (< 返却予定日 '2024/09/05'))"},
      {"([返却済] <> True) and ([利用者番号]=800001)",
       "(and (<> 返却済 True) (= 利用者番号 800001))"},
      {"冊数>=1", "(>= 冊数 1)"},
      {"COUNT___>=3", "(>= COUNT___ 3)"},
      {"(所属 < 70)and (所属 > 10)", "(and (< 所属 70) (> 所属 10))"},
      {"(所属 < 70)and (HRNO = '2B')", "(and (< 所属 70) (= HRNO '2B'))"},
      {"(所属 >=71)", "(>= 所属 71)"},
      {"所属 =21", "(= 所属 21)"},
      {"[HRNO] = '2B'", "(= HRNO '2B')"},
      {"[ HRNO ] = '2B'", "(= HRNO '2B')"},
      {"不明図書 = true", "(= 不明図書 True)"},
      {"返却済=False", "(= 返却済 False)"},
      {"(処理済 <> True) and (印刷必要 = True)", "(and (<> 処理済 True) (= 印刷必要 True))"},
      {"登録番号 >= 120 and 登録番号 <= 180", "(and (>= 登録番号 120) (<= 登録番号 180))"},
      {"登録番号 = 5 or 登録番号 = 17 or 登録番号 = 9",
       "(or (= 登録番号 5) (= 登録番号 17) (= 登録番号 9))"},
      // and binds tighter than or; not takes one comparison.
      {"a = 1 or b = 2 and c = 3", "(or (= a 1) (and (= b 2) (= c 3)))"},
      {"(a = 1 or b = 2) and c = 3", "(and (or (= a 1) (= b 2)) (= c 3))"},
      {"not a = 1 and b = 2", "(and (not (= a 1)) (= b 2))"},
      {"NOT (a = 1 OR b = 2)", "(not (or (= a 1) (= b 2)))"},
      {"not not 返却済", "(not (not 返却済))"},
      {"返却済 And Not 処理済", "(and 返却済 (not 処理済))"},
      // Literals.
      {"価格 > -12.5", "(> 価格 -12.5)"},
      {"価格 > - 3", "(> 価格 -3)"},
      {"価格 >= +.5", "(>= 価格 .5)"},
      {"書名 = 'it''s'", "(= 書名 'it''s')"},
      {"書名 = \"say \"\"hi\"\"\"", "(= 書名 'say \"hi\"')"},
      {"書名 = ''", "(= 書名 '')"},
      {"書名 = 'はじめての*'", "(= 書名 'はじめての'*)"},
      {"HRNO = Null", "(= HRNO Null)"},
      {"HRNO <> null", "(<> HRNO Null)"},
      // A value on the left is turned round.
      {"800001 = 利用者番号", "(= 利用者番号 800001)"},
      {"70 > 所属", "(< 所属 70)"},
      {"'2024/09/05' <= 返却予定日", "(>= 返却予定日 '2024/09/05')"},
      {"貸出日 < 返却予定日", "(< 貸出日 返却予定日)"},
      // Names: digits after the first letter, katakana in both widths, keywords in brackets.
      {"ｶﾅ = 'ｱ' or カナ2 = 'ア'", "(or (= ｶﾅ 'ｱ') (= カナ2 'ア'))"},
      {"[and] = 1", "(= and 1)"},
      {"android = 1", "(= android 1)"},
      {"所属\t=\r\n21", "(= 所属 21)"},
  };
  // Every text is parsed with default options. accepts_all must be true exactly when the tree
  // prints as "*", which here means only the empty and all-blank texts.
  for (const ParseCase& c : cases) {
    std::shared_ptr<const FilterExpr> expr;
    Status s = ParseFilter(c.text, {}, &expr);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.ToString();
    EXPECT_EQ(expr->ToString(), c.tree) << c.text;
    EXPECT_EQ(expr->accepts_all(), std::string(c.tree) == "*") << c.text;
  }
}

TEST(FilterParse, NoPartialCompareKeepsTheStar) {
  FilterOptions options;
  options.no_partial_compare = true;
  std::shared_ptr<const FilterExpr> expr;
  ASSERT_TRUE(ParseFilter("書名 = 'abc*'", options, &expr).ok());
  // The star stays inside the quotes. By default it prints outside them, as in 'はじめての'*, which
  // marks a prefix match.
  EXPECT_EQ(expr->ToString(), "(= 書名 'abc*')");
}

struct ErrorCase {
  const char* text;
  const char* where;  // the part of the message naming position and token
};

// Positions count characters from 1, not bytes. In "所属 = ", the five characters 所, 属, blank, = and
// blank are used up, so the end of the text is at the 6th.
TEST(FilterParse, BadTextsNamePositionAndToken) {
  const ErrorCase cases[] = {
      {"所属 = ", "（6文字目、式の終わり）"},
      {"所属 = = 1", "（6文字目「=」）"},
      {"(所属 < 70", "（9文字目、式の終わり）"},
      {"所属 < 70)", "（8文字目「)」）"},
      {"所属 < 70 所属 > 10", "（9文字目「所属」）"},
      {"(所属 < 70 所属 > 10)", "（10文字目「所属」）"},
      {"HRNO = '2B", "（8文字目「'」）"},
      {"[HRNO = '2B'", "（1文字目「[」）"},
      {"[] = 1", "（1文字目「[]」）"},
      {"所属＝21", "（3文字目「＝」）"},  // full-width sign: not part of the name
      {"所属 = 21;", "（8文字目「;」）"},
      {"1 = 1", "（3文字目「=」）"},
      {"'a' = 'a'", "（5文字目「=」）"},
      {"5", "（1文字目「5」）"},
      {"'x' and 返却済", "（1文字目「'x'」）"},
      {"所属 = 1 = 2", "（8文字目「=」）"},
      {"(所属 = 1) = (所属 = 2)", "（10文字目「=」）"},
      {"所属 = (所属 = 2)", "（6文字目「(」）"},
      {"所属 = - x", "（8文字目「x」）"},
      {"所属 = 12abc", "（8文字目「abc」）"},
      {"所属 < Null", "（4文字目「<」）"},
      {"所属 = 1 and", "（11文字目、式の終わり）"},
      {"and 所属 = 1", "（1文字目「and」）"},
      {"not", "（4文字目、式の終わり）"},
      {"()", "（2文字目「)」）"},
      {"所属 = 1 !", "（8文字目「!」）"},
      {"書名 = '\xff'", "（7文字目「0xFF」）"},  // not UTF-8
      {"所属 = \x81\x40", "（6文字目「0x81」）"},
      {"[所属\x01] = 1", "（4文字目「0x01」）"},
      {"書名 = 'とても長い書名とても長い書名とても長い書名とても長い書名' 1", "「1」"},
      {"書名 = 1 'とても長い書名とても長い書名とても長い書名とても長い書名'",
       "（8文字目「'とても長い書名とても長い書名とても長い…」"},  // cut at 20 characters
  };
  for (const ErrorCase& c : cases) {
    std::shared_ptr<const FilterExpr> expr;
    Status s = ParseFilter(c.text, {}, &expr);
    ASSERT_TRUE(s.IsInvalidArgument()) << c.text << ": " << s.ToString();
    // A failed parse leaves the output pointer null.
    EXPECT_EQ(expr, nullptr);
    // Every message carries the common heading phrase as well as the position and token.
    EXPECT_NE(s.message().find("フィルターの式が間違っています"), std::string::npos);
    EXPECT_NE(s.message().find(c.where), std::string::npos)
        << c.text << "\n  message: " << s.message() << "\n  expected: " << c.where;
  }
}

// Depth kMaxFilterDepth - 1 parses and kMaxFilterDepth is refused, whether the levels are
// brackets, not, or both. The 100000 levels check that very deep text is also refused with the
// depth message.
TEST(FilterParse, NestingDepthIsLimited) {
  auto nested = [](int n, const char* open) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "返却済";
    // Closing brackets are added only for the "(" form, so for "not (" the depth error must be
    // found before the missing ")".
    if (std::string(open) == "(") s += std::string(n, ')');
    return s;
  };
  std::shared_ptr<const FilterExpr> expr;
  EXPECT_TRUE(ParseFilter(nested(kMaxFilterDepth - 1, "("), {}, &expr).ok());
  EXPECT_TRUE(ParseFilter(nested(kMaxFilterDepth - 1, "not "), {}, &expr).ok());
  for (int n : {kMaxFilterDepth, 100000}) {
    for (const char* open : {"(", "not ", "not ("}) {
      Status s = ParseFilter(nested(n, open), {}, &expr);
      ASSERT_TRUE(s.IsInvalidArgument()) << n << " " << open;
      EXPECT_NE(s.message().find("入れ子が深すぎます"), std::string::npos) << s.message();
    }
  }
}

// The or-joined comparisons form one flat list, so even twenty thousand of them stay clear of the
// depth limit.
TEST(FilterParse, LongFlatListsAreNotNesting) {
  // The print-range form joins one comparison per listed number with "or".
  std::string text = "利用者番号 = 0";
  for (int i = 1; i < 20000; ++i) text += " or 利用者番号 = " + std::to_string(i);
  auto bound = MustBind(text);
  ASSERT_NE(bound, nullptr);
  // 19999 is the last number listed and 20000 the first one past it.
  EXPECT_TRUE(Evaluate(*bound, Record{{"利用者番号", I(19999)}}));
  EXPECT_FALSE(Evaluate(*bound, Record{{"利用者番号", I(20000)}}));
}

// ---- Binding ----

TEST(FilterBind, RefusesWhatCanNeverMatch) {
  // Each text parses, but binding must fail with a message naming the offending name or literal.
  // The causes are an unknown field, a non-logical field used as a condition, a literal of the
  // wrong kind, or two fields of incompatible types.
  const ErrorCase cases[] = {
      {"返却済 <> True and 貸出者 = 1", "（17文字目「貸出者」）: 項目「貸出者」はありません"},
      {"[利用者 番号] = 1", "（1文字目「[利用者 番号]」）: 項目「利用者 番号」はありません"},
      {"所属 and 返却済", "（1文字目「所属」）: 項目「所属」は論理型ではない"},
      {"not HRNO", "「HRNO」）: 項目「HRNO」は論理型ではない"},
      {"返却済 = 1", "「1」）: 項目「返却済」は論理型なので"},
      {"所属 = True", "「True」）: 項目「所属」は数値型なので"},
      {"返却予定日 < 20240905", "「20240905」）: 項目「返却予定日」は日付型なので"},
      {"HRNO = False", "項目「HRNO」は文字型なので"},
      {"返却済 = 返却予定日",
       "（5文字目「=」）: 項目「返却済」（論理型）と項目「返却予定日」（日付型）"},
  };
  for (const ErrorCase& c : cases) {
    std::shared_ptr<const FilterExpr> expr;
    ASSERT_TRUE(ParseFilter(c.text, {}, &expr).ok()) << c.text;
    std::shared_ptr<const BoundFilter> bound;
    Status s = BindFilter(*expr, Layout(), &bound);
    ASSERT_TRUE(s.IsInvalidArgument()) << c.text;
    // A failed bind leaves bound null.
    EXPECT_EQ(bound, nullptr);
    EXPECT_NE(s.message().find(c.where), std::string::npos)
        << c.text << "\n  message: " << s.message() << "\n  expected: " << c.where;
  }
}

// Binding the empty text gives an accept-all filter, which passes even a record whose every field
// is blank.
TEST(FilterBind, EmptyFilterAcceptsEveryRecord) {
  auto bound = MustBind("");
  ASSERT_NE(bound, nullptr);
  EXPECT_TRUE(bound->accepts_all());
  EXPECT_TRUE(Evaluate(*bound, Record{}));
}

// ---- Evaluation ----

struct EvalCase {
  const char* text;
  Record record;
  bool passes;
};

// Each case is parsed and bound on its own with the same options. A case that fails to bind has
// already been reported by MustBind and is skipped.
void ExpectCases(const std::vector<EvalCase>& cases, const FilterOptions& options = {}) {
  for (const EvalCase& c : cases) {
    auto bound = MustBind(c.text, options);
    if (!bound) continue;
    EXPECT_EQ(Evaluate(*bound, c.record), c.passes) << c.text;
  }
}

TEST(FilterEval, LogicalFieldsAndBlanks) {
  // A blank logical field equals neither True nor False, so = fails on it and <> passes. 'T' and
  // 'f' in quotes read as true and false whatever their case, and 'x' matches nothing.
  ExpectCases({
      // An empty logical field is not true: the open-loan filter passes it.
      {"返却済 <> True", {{"返却済", Null()}}, true},
      {"返却済 <> True", {{"返却済", B(false)}}, true},
      {"返却済 <> True", {{"返却済", B(true)}}, false},
      {"処理済 <> True", {{"処理済", Null()}}, true},
      {"返却済 = False", {{"返却済", Null()}}, false},
      {"返却済=False", {{"返却済", B(false)}}, true},
      {"不明図書 = true", {{"不明図書", B(true)}}, true},
      {"不明図書 = TRUE", {{"不明図書", B(false)}}, false},
      {"返却済 = 'T'", {{"返却済", B(true)}}, true},
      {"返却済 = 'f'", {{"返却済", B(false)}}, true},
      {"返却済 = 'x'", {{"返却済", B(false)}}, false},
      {"返却済 < True", {{"返却済", B(false)}}, true},
      {"返却済", {{"返却済", B(true)}}, true},
      {"返却済", {{"返却済", Null()}}, false},
      {"not 返却済", {{"返却済", Null()}}, true},
      {"返却済 = Null", {{"返却済", Null()}}, true},
      {"返却済 <> Null", {{"返却済", B(false)}}, true},
  });
}

// Integers and reals compare by value. A blank number or date makes every comparison false except
// <> a value and = Null. Quoted strings are read as numbers or dates, and a string that cannot be
// read makes both = and <> false.
TEST(FilterEval, NumbersDatesAndNulls) {
  const char* kOverdue =
      "(返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/05')";
  // kOverdue passes only the first record, which falls due one day before the cut-off. The next
  // two fail on the date and on the reader, and the fourth fails because the loan is marked
  // returned.
  ExpectCases({
      {kOverdue, {{"利用者番号", I(800001)}, {"返却予定日", D(2024, 9, 4)}}, true},
      {kOverdue, {{"利用者番号", I(800001)}, {"返却予定日", D(2024, 9, 5)}}, false},
      {kOverdue, {{"利用者番号", I(800002)}, {"返却予定日", D(2024, 9, 4)}}, false},
      {kOverdue,
       {{"返却済", B(true)}, {"利用者番号", I(800001)}, {"返却予定日", D(2024, 9, 4)}},
       false},
      // Reader numbers are stored as reals in the readers table.
      {"利用者番号 = 800001", {{"利用者番号", R(800001.0)}}, true},
      {"利用者番号 = 800001.5", {{"利用者番号", I(800001)}}, false},
      {"利用者番号 < 800001.5", {{"利用者番号", I(800001)}}, true},
      {"価格 > -12.5", {{"価格", R(-12.25)}}, true},
      {"冊数>=1", {{"冊数", I(1)}}, true},
      {"冊数>=1", {{"冊数", I(0)}}, false},
      {"COUNT___>=3", {{"COUNT___", I(3)}}, true},
      {"(所属 < 70)and (所属 > 10)", {{"所属", I(21)}}, true},
      {"(所属 < 70)and (所属 > 10)", {{"所属", I(70)}}, false},
      {"所属 =21", {{"所属", I(21)}}, true},
      {"70 > 所属", {{"所属", I(69)}}, true},
      {"所属 = 9223372036854775807", {{"所属", I(9223372036854775807)}}, true},
      {"所属 < 99999999999999999999", {{"所属", I(9223372036854775807)}}, true},
      // A blank number or date: every comparison false, except <> a value.
      {"所属 = 0", {{"所属", Null()}}, false},
      {"所属 < 70", {{"所属", Null()}}, false},
      {"所属 <> 70", {{"所属", Null()}}, true},
      {"所属 = Null", {{"所属", Null()}}, true},
      {"所属 = Null", {{"所属", I(0)}}, false},
      {"返却予定日 < '2024/09/05'", {{"返却予定日", Null()}}, false},
      {"返却予定日 <> '2024/09/05'", {{"返却予定日", Null()}}, true},
      // Strings read as numbers and dates in the forms the desk writes them.
      {"所属 = '21'", {{"所属", I(21)}}, true},
      {"所属 = ' 21 '", {{"所属", I(21)}}, true},
      {"所属 = 'abc'", {{"所属", I(21)}}, false},
      {"所属 <> 'abc'", {{"所属", I(21)}}, false},
      {"返却予定日 = '2024/9/5'", {{"返却予定日", D(2024, 9, 5)}}, true},
      {"返却予定日 = '2024-09-05'", {{"返却予定日", D(2024, 9, 5)}}, true},
      {"返却予定日 >= '2024/09/05'", {{"返却予定日", D(2025, 1, 1)}}, true},
      {"返却予定日 = '2024/02/30'", {{"返却予定日", D(2024, 3, 1)}}, false},
      {"返却予定日 <> 'soon'", {{"返却予定日", D(2024, 3, 1)}}, false},
      // Field against field.
      {"貸出日 < 返却予定日", {{"貸出日", D(2024, 9, 1)}, {"返却予定日", D(2024, 9, 15)}}, true},
      {"貸出日 < 返却予定日", {{"貸出日", Null()}, {"返却予定日", D(2024, 9, 15)}}, false},
      {"貸出日 <> 返却予定日", {{"貸出日", Null()}, {"返却予定日", D(2024, 9, 15)}}, true},
      {"冊数 = 所属", {{"冊数", I(3)}, {"所属", R(3.0)}}, true},
      {"HRNO = 所属", {{"HRNO", T("21")}, {"所属", I(21)}}, true},
      {"所属 = HRNO", {{"HRNO", T("2B")}, {"所属", I(21)}}, false},
  });
}

TEST(FilterEval, Text) {
  // Text compares after trailing blanks are dropped on both sides, but leading blanks count, and
  // case matters by default. A text made only of blanks counts as Null.
  ExpectCases({
      {"[HRNO] = '2B'", {{"HRNO", T("2B")}}, true},
      {"[HRNO] = '2B'", {{"HRNO", T("2b")}}, false},
      {"[HRNO] = '2B'", {{"HRNO", T("2B  ")}}, true},  // trailing blanks do not count
      {"HRNO = '2B  '", {{"HRNO", T("2B")}}, true},
      {"HRNO = ' 2B'", {{"HRNO", T("2B")}}, false},
      {"HRNO = ''", {{"HRNO", T("")}}, true},
      {"HRNO = Null", {{"HRNO", T("   ")}}, true},
      {"HRNO <> Null", {{"HRNO", T("2B")}}, true},
      {"HRNO <> '2B'", {{"HRNO", T("")}}, true},
      {"HRNO <> '2B'", {{"HRNO", Null()}}, true},
      {"HRNO = '2B'", {{"HRNO", Null()}}, false},
      {"書名 = 'it''s'", {{"書名", T("it's")}}, true},
      {"書名 = \"say \"\"hi\"\"\"", {{"書名", T("say \"hi\"")}}, true},
      // Order is CP932 byte order, not the order of the characters in Unicode.
      {"書名 < 'ア'", {{"書名", T("ー")}}, true},  // 815B < 8341; U+30FC > U+30A2
      {"書名 < '亜'", {{"書名", T("～")}}, true},  // 8160 < 889F; U+FF5E > U+4E9C
      {"ｶﾅ < '漾'", {{"ｶﾅ", T("ｱ")}}, true},       // B1 < E040 ; U+FF71 > U+6F3E
      {"書名 < 'B'", {{"書名", T("AZ")}}, true},
      {"書名 < 'AB'", {{"書名", T("A")}}, true},
      {"書名 > 'A'", {{"書名", T("a")}}, true},
      {"書名 >= 'あい'", {{"書名", T("あい")}}, true},
      // A number against text: the text read as a number.
      {"HRNO = 10", {{"HRNO", T("10")}}, true},
      {"HRNO = 10", {{"HRNO", T("010  ")}}, true},
      {"HRNO < 10", {{"HRNO", T("9")}}, true},
      {"HRNO = 10", {{"HRNO", T("1A")}}, false},
      {"HRNO <> 10", {{"HRNO", T("1A")}}, false},
      {"HRNO = 10", {{"HRNO", T("")}}, false},
  });
}

TEST(FilterEval, PartialCompare) {
  // A star at the end of a quoted value turns = and <> into prefix tests. はじめての matches with
  // nothing after it, はじめて is too short, and a blank field fails = but passes <>.
  std::vector<EvalCase> partial = {
      {"書名 = 'はじめての*'", {{"書名", T("はじめてのC")}}, true},
      {"書名 = 'はじめての*'", {{"書名", T("はじめて")}}, false},
      {"書名 = 'はじめての*'", {{"書名", T("はじめての")}}, true},
      {"書名 <> 'はじめての*'", {{"書名", T("はじめてのC")}}, false},
      {"書名 <> 'はじめての*'", {{"書名", Null()}}, true},
      {"書名 = '*'", {{"書名", T("")}}, true},
      {"書名 = 'a*'", {{"書名", T("A")}}, false},
  };
  ExpectCases(partial);

  // Without partial compare the star is a character like any other.
  FilterOptions exact;
  exact.no_partial_compare = true;
  ExpectCases(
      {
          {"書名 = 'はじめての*'", {{"書名", T("はじめてのC")}}, false},
          {"書名 = 'はじめての*'", {{"書名", T("はじめての*")}}, true},
          {"書名 <> 'はじめての*'", {{"書名", T("はじめてのC")}}, true},
      },
      exact);
  // With order operators the star is never special.
  ExpectCases({{"書名 > 'a*'", {{"書名", T("a)")}}, false},  // ')' sorts before '*'
               {"書名 < 'a*'", {{"書名", T("a)")}}, true}});
}

TEST(FilterEval, CaseInsensitive) {
  FilterOptions ci;
  ci.case_insensitive = true;
  // Case folding covers ASCII letters, and full-width letters within their own width. It also
  // applies to prefix tests and order operators, and leaves kana alone.
  ExpectCases(
      {
          {"HRNO = '2b'", {{"HRNO", T("2B")}}, true},
          {"書名 = 'ａｂｃ'", {{"書名", T("ＡＢＣ")}}, true},  // full-width letters
          {"書名 = 'abc'", {{"書名", T("ＡＢＣ")}}, false},    // widths still differ
          {"書名 = 'すし'", {{"書名", T("スシ")}}, false},     // kana untouched
          {"書名 = 'qt*'", {{"書名", T("Qt入門")}}, true},
          {"書名 <> 'qt*'", {{"書名", T("QT入門")}}, false},
          {"書名 < 'b'", {{"書名", T("A")}}, true},
          {"書名 > 'B'", {{"書名", T("a")}}, false},
          {"書名 >= 'B'", {{"書名", T("b")}}, true},
      },
      ci);
}

TEST(FilterEval, FieldReadOnceHoweverOftenNamed) {
  class Counting : public FilterRecord {
   public:
    // Returns 3 for every field and counts each call; calls is mutable because Get is const.
    Value Get(int) const override {
      ++calls;
      return Value::Integer(3);
    }
    mutable int calls = 0;
  };
  // With 所属 = 3, the first two comparisons fail and the third passes, so at least three
  // comparisons need the field. A count of one call therefore shows the value is read once and
  // reused.
  auto bound = MustBind("所属 = 1 or 所属 = 2 or 所属 = 3 or not (所属 > 2)");
  ASSERT_NE(bound, nullptr);
  Counting record;
  EXPECT_TRUE(Evaluate(*bound, record));
  EXPECT_EQ(record.calls, 1);
}

TEST(FilterEval, ValuesOfAnotherKindThanTheirFieldType) {
  // A layout may claim one type and deliver another (a query column, say): the value is
  // compared by what it holds, and false where that cannot be compared.
  ExpectCases({
      {"所属 = 21", {{"所属", T("21")}}, true},
      {"所属 = 21", {{"所属", D(2024, 1, 1)}}, false},
      {"返却済 = True", {{"返却済", T("T")}}, true},
      {"返却済 = True", {{"返却済", I(1)}}, false},
      {"返却予定日 = '2024/01/01'", {{"返却予定日", T("2024/01/01")}}, true},
      {"返却予定日 = '2024/01/01'", {{"返却予定日", I(20240101)}}, false},
  });
}

// ---- Garbage ----

// Random texts must give a result or a clear error, never a crash or a hang.
TEST(FilterFuzz, RandomTextsNeverCrash) {
  // A fixed seed makes any failing text repeatable from run to run.
  std::mt19937 rng(20240905);
  const std::vector<std::string> pieces = {
      "返却済",       "所属", "HRNO", "書名", "[",    "]",    "[HRNO]", "(",   ")",    "=",
      "<>",           "<",    ">",    "<=",   ">=",   "and",  "or",     "not", "True", "false",
      "Null",         "1",    "-",    "+",    "2.5",  ".",    "'",      "\"",  "'2B'", "'a*'",
      "'2024/09/05'", " ",    "　",   "＝",   "\xe3", "\xff", "\x81",   "*",   "ｶﾅ",   "貸出日",
      "未知",
  };
  // One record has every field blank, one has ordinary values, and one has a real in a numeric
  // field and an empty text.
  const Record records[] = {
      Record{},
      Record{{"返却済", B(true)}, {"所属", I(21)}, {"HRNO", T("2B")}, {"書名", T("a")}},
      Record{{"返却済", B(false)}, {"所属", R(1.5)}, {"HRNO", T("")}, {"ｶﾅ", T("ｱ")}},
  };
  Layout layout;
  int parsed = 0, bound_ok = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(0, 12)(rng);
    // Every fourth round uses random bytes, which are mostly not valid UTF-8; the other rounds
    // join pieces from the list.
    bool bytes = round % 4 == 0;
    for (int i = 0; i < n; ++i) {
      if (bytes) {
        text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
      } else {
        text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
      }
    }
    FilterOptions options;
    // Across rounds the two switches take all four combinations: rounds 0, 1, 2 and 3 modulo 6
    // give each pairing.
    options.case_insensitive = round % 2;
    options.no_partial_compare = round % 3 == 0;
    std::shared_ptr<const FilterExpr> expr;
    Status s = ParseFilter(text, options, &expr);
    if (!s.ok()) {
      // A refused text must be InvalidArgument, with a character position in its message.
      ASSERT_TRUE(s.IsInvalidArgument());
      ASSERT_NE(s.message().find("文字目"), std::string::npos) << s.message();
      continue;
    }
    ++parsed;
    std::shared_ptr<const BoundFilter> bound;
    // Bind failures, such as the unknown name 未知 or mismatched types, are expected here and
    // skipped.
    if (!BindFilter(*expr, layout, &bound).ok()) continue;
    ++bound_ok;
    // The results are not checked; evaluation only has to return.
    for (const Record& r : records) Evaluate(*bound, r);
  }
  // The token soup must reach the evaluator often enough to mean something.
  EXPECT_GT(bound_ok, 500) << "parsed " << parsed;
}

}  // namespace
}  // namespace kv::data
