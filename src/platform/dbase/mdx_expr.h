// Key and FOR expressions of .MDX tags: what this engine can compute from a record.
//
// The tags this system writes are on one field each, but tables written by other programs
// carry expressions. These are evaluated:
//   a field name (any case)                       C, N, F, D fields
//   UPPER(c)  LOWER(c)  TRIM(c)  RTRIM(c)  LTRIM(c)  SUBSTR(c, start[, len])  LEFT(c, len)
//   STR(n[, len[, dec]])  VAL(c)  DTOS(d)
//   string and number literals, parentheses, + (texts: joined; numbers: added), - (numbers)
// Anything else (IIF, DELETED() in a key, logical fields, memo fields, ...) does not parse:
// such a tag can still be read and searched with keys made by the caller, but the engine
// cannot keep it up to date, so a table carrying it is not written through.
//
// A C expression has a fixed length (the sum of its parts' widths, as dBASE computes the
// key length: TRIM keeps the width of its argument); its value is cut or padded with blanks
// to that length. N keys are BCD (bcd.h). D keys are the Julian day number as a little-
// endian double; a blank date is 1.0E100 so that blank dates sort last, as CodeBase writes
// them [not checked against a file of dBASE itself].
//
// Thread-safe once parsed (Evaluate is const and keeps no state).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"

namespace kv::dbase {

// The FOR condition of a tag, as far as it decides which records the tag holds.
enum class TagFilter {
  kAll,         // no FOR condition (deleted records are in the tag too)
  kNotDeleted,  // FOR .NOT. DELETED(): live records only (what real files and ours use)
  kNone,        // FOR .F.: the tag holds no keys
  kOther,       // a condition this engine does not evaluate
};
TagFilter ParseTagFilter(std::string_view for_expression);

class KeyExpression {
 public:
  KeyExpression();
  ~KeyExpression();
  KeyExpression(KeyExpression&&) noexcept;
  KeyExpression& operator=(KeyExpression&&) noexcept;

  // Parses `text` (UTF-8) against the fields of a table (FieldDef::offset must be set:
  // byte 0 of a record is the delete flag). An expression outside the list above is
  // NotSupported, naming it.
  static Status Parse(std::string_view text, const std::vector<FieldDef>& fields,
                      KeyExpression* out);

  char type() const;   // 'C', 'N' or 'D'
  int length() const;  // key bytes: the C width, 12 for N, 8 for D
  // Index of the field when the expression is that field alone, else -1.
  int single_field() const;
  // The byte ranges [offset, offset + length) of the record that the key is computed from:
  // two records equal in all of them have the same key.
  std::vector<std::pair<uint32_t, uint32_t>> ReadRanges() const;

  // The key of one record (`record` = the record's bytes, delete flag first). A record
  // shorter than the fields is InvalidArgument.
  Status Evaluate(std::string_view record, std::string* key) const;

  // The D key of a date (blank: 1.0E100).
  static std::string DateKey(const Date* date);
  // The day a D key stands for; false for the blank key or a value that is not a day.
  static bool DateFromKey(std::string_view key, Date* out);

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  int single_field_ = -1;
};

}  // namespace kv::dbase
