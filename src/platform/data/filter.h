// Filter expressions: the texts that forms set as the filter of a table or query, and that
// a librarian types into the table utility.
//
//   返却済 <> True
//   (返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/05')
//   (所属 < 70)and ([HRNO] = '2B')
//   書名 = 'はじめての*'          (starts with, unless no_partial_compare)
//
// Grammar (keywords in any letter case; the lexer is described in filter_lexer.h):
//   filter   := [ expr ]                       empty text: every record passes
//   expr     := cond { (and | or) cond }       and binds tighter than or
//   cond     := not cond | operand relop operand | operand | '(' expr ')'
//   relop    := = | <> | < | > | <= | >=
//   operand  := field | [field] | ['+'|'-'] number | 'string' | "string" | True | False | Null
// A comparison needs a field on at least one side; a field standing alone is a condition
// only when it is a logical field. Null compares with = and <> only (`HRNO = Null`: blank).
// Comparisons do not chain (a = 1 = 2 is an error). The text is parsed into a tree; it is
// never turned into SQL.
//
// Meaning of a comparison of a field value v with a literal (and field with field):
//   - v null (a blank N, D or L field): false, except <> against a non-null literal, which
//     is true (so `返却済 <> True` passes empty logical fields). Two fields: false when
//     either is null, except <> when only one of them is.
//   - Text: compared without trailing blanks; equality by characters, order in CP932 byte
//     order; with case_insensitive, ASCII and full-width Latin letters ignore case. A string
//     ending in '*' compared by = or <> means "starts with" (the star dropped) unless
//     no_partial_compare is set; with other operators the star is an ordinary character.
//   - Text field against a number: the text is read as a number; text that is not a number
//     makes the comparison false.
//   - Number field against a string: the string is read as a number; one that is not a
//     number makes every comparison false.
//   - Date field against a string: the string is read as 'yyyy/mm/dd', 'yyyy/m/d' or
//     'yyyy-mm-dd'; one that is not a date makes every comparison false.
//   - Logical field against True/False, or the strings 'T', 'F', 'Y', 'N', 'True', 'False';
//     False sorts before True.
//   Combinations that can never be true (a logical field against a number, a date against
//   True, ...) are rejected when the filter is bound to its fields.
//
// Use: parse once (ParseFilter), bind to a field layout (BindFilter), then evaluate the
// bound filter record by record. FilterExpr and BoundFilter are immutable once made: any
// number of threads may share and evaluate them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::data {

struct FilterOptions {
  // Text comparisons ignore the letter case of ASCII and full-width Latin letters.
  bool case_insensitive = false;
  // A string ending in '*' is taken as it is; by default 'abc*' means "starts with abc".
  bool no_partial_compare = false;
};

// Parentheses and `not`s nested deeper than this are an error (guards the stack).
inline constexpr int kMaxFilterDepth = 200;

// A parsed filter text.
class FilterExpr {
 public:
  struct Rep;  // the tree (filter_tree.h)
  explicit FilterExpr(std::unique_ptr<const Rep> rep);
  ~FilterExpr();
  FilterExpr(const FilterExpr&) = delete;
  FilterExpr& operator=(const FilterExpr&) = delete;

  // True for an empty (or blank) filter text: every record passes.
  bool accepts_all() const;
  const FilterOptions& options() const;
  // The tree in prefix form, for tests and logs:
  //   (and (<> 返却済 True) (= 利用者番号 800001) (< 返却予定日 '2024/09/05'))
  // A partial string shows as 'abc'*; an empty filter as "*".
  std::string ToString() const;
  const Rep& rep() const { return *rep_; }

 private:
  std::unique_ptr<const Rep> rep_;
};

// Parses `text_utf8` under `options`. On success *out holds the tree. On failure *out is
// left alone and the status is InvalidArgument with a Japanese message naming the
// 1-based character position and the token, for example
//   フィルターの式が間違っています（12文字目「and」）: 比べる値がありません
// Never throws.
Status ParseFilter(std::string_view text_utf8, const FilterOptions& options,
                   std::shared_ptr<const FilterExpr>* out);

// A field that every record `expr` passes holds one number in: a comparison "field = n"
// with a number literal, the whole filter or one term of its top-level "and". Gives the
// field's name as written (brackets removed) and the number's text ("-12.5"); false when
// the filter pins no field so.
bool FilterPinnedNumber(const FilterExpr& expr, std::string* field, std::string* number);

// The field layout a filter is bound to.
class FilterFields {
 public:
  virtual ~FilterFields() = default;
  // Index of the field called `name` (as written in the filter, brackets removed), or -1
  // when there is none. The letter-case rule of names is the implementer's.
  virtual int FieldIndex(std::string_view name) const = 0;
  // dBASE type of the field: 'C', 'N', 'F', 'D' or 'L'. Any other letter turns off the
  // checks made when binding; the values are then compared by what they hold.
  virtual char FieldType(int index) const = 0;
};

// One record, as seen by the filter.
class FilterRecord {
 public:
  virtual ~FilterRecord() = default;
  // The value of the field at `index` (an index FilterFields gave). Called at most once per
  // field and evaluation for the first 16 fields a filter names.
  virtual Value Get(int index) const = 0;
};

// A filter tied to a field layout, ready to evaluate.
class BoundFilter {
 public:
  struct Rep;
  explicit BoundFilter(std::unique_ptr<const Rep> rep);
  ~BoundFilter();
  BoundFilter(const BoundFilter&) = delete;
  BoundFilter& operator=(const BoundFilter&) = delete;

  bool accepts_all() const;
  const Rep& rep() const { return *rep_; }

 private:
  std::unique_ptr<const Rep> rep_;
};

// Resolves the field names of `expr` through `fields`. On success *out holds the bound
// filter, which keeps no reference to `expr` or `fields`. On failure *out is left alone and
// the status is InvalidArgument naming the unknown field, a field that is not logical but
// stands alone as a condition, or a value that can never compare with its field.
Status BindFilter(const FilterExpr& expr, const FilterFields& fields,
                  std::shared_ptr<const BoundFilter>* out);

// Whether `record` passes. Never fails: a value that cannot be compared makes its
// comparison false.
bool Evaluate(const BoundFilter& filter, const FilterRecord& record);

}  // namespace kv::data
