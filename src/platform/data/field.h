// Field: one column of a dataset, read and written through the dataset's current record.
//
// A Field belongs to its dataset and lives as long as the dataset's field list (from Open
// to Close; a closed dataset has no fields). Reads give the value of the current record
// (or of the record in edit); writes are allowed only while the dataset is in edit or
// insert state and change nothing on disk until the dataset's Post.
//
// Two kinds: data fields, bound to a column of the table or query, and look-up fields,
// whose value is a field of the first matching record of another dataset (see
// LookupFieldDef in dataset.h). Look-up fields are read-only.
//
// Not thread-safe, like its dataset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::data {

class Dataset;

enum class FieldKind { kData, kLookup };

class Field {
 public:
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& name() const { return name_; }
  // The column title a grid or report shows; the name unless set.
  const std::string& display_label() const { return label_.empty() ? name_ : label_; }
  void set_display_label(std::string label) { label_ = std::move(label); }
  FieldKind kind() const { return kind_; }
  // dBASE type letter: 'C', 'N', 'F', 'D', 'L' ('M' and others for columns the engine only
  // reads). A look-up field has the type of its result ('C' when shown as text).
  char type() const { return type_; }
  // Width in bytes (C), digits (N, F), 8 (D), 1 (L); a look-up text field: its cut width.
  int size() const { return size_; }
  int decimals() const { return decimals_; }
  // Characters a grid column or a report text gives this field by default.
  int display_width() const { return display_width_; }
  void set_display_width(int width) { display_width_ = width; }
  bool read_only() const { return read_only_; }
  // Position in the dataset's field list.
  int index() const { return index_; }
  // False only for the stand-in that FieldByName gives for an unknown name: it reads as
  // null and refuses every write with NotFound.
  bool valid() const { return dataset_ != nullptr; }

  // --- Reading (current record; null when there is none) ---
  kv::Value AsValue() const;
  bool IsNull() const;
  // Display text: numbers in decimal, dates yyyy/mm/dd, logicals "True"/"False", null "",
  // a text's bytes that CP932 cannot decode as geta marks (text::ShownText).
  std::string AsString() const;
  // Appends what AsString gives to *out. For a report's many fields of many records: a text
  // column of a table's record is decoded straight from the record's bytes, and the value
  // is not copied on the way.
  void AppendString(std::string* out) const;
  // What AsString gives for a field holding `v`.
  static std::string TextOf(const kv::Value& v);
  // Numbers (a real is rounded), numeric text; 0 for null and anything else.
  int64_t AsInteger() const;
  double AsFloat() const;
  // A date, or a date text; an invalid Date{} otherwise.
  kv::Date AsDate() const;
  // A logical, "T"/"True"/"Y" (any case), a number other than 0; false otherwise.
  bool AsBoolean() const;

  // --- Writing (REQUIRES: the dataset in edit or insert state) ---
  // The value is converted to the field's type ("12" into a numeric field, 12 into a
  // character field); one that does not convert, or does not fit the column (too wide, too
  // many digits), is refused with InvalidArgument and the field keeps its value. Writing a
  // look-up field, or any field outside edit/insert state, is refused too.
  Status SetValue(const kv::Value& value);
  // An empty text makes a numeric, date or logical field null.
  Status SetAsString(std::string_view text);
  Status SetAsInteger(int64_t v);
  Status SetAsFloat(double v);
  Status SetAsDate(kv::Date d);
  Status SetAsBoolean(bool b);
  Status Clear();  // null (blank)

 private:
  friend class Dataset;
  Field() = default;

  Dataset* dataset_ = nullptr;
  std::string name_;
  std::string label_;
  FieldKind kind_ = FieldKind::kData;
  char type_ = 'C';
  int size_ = 0;
  int decimals_ = 0;
  int display_width_ = 0;
  bool read_only_ = false;
  int index_ = -1;
  int source_col_ = -1;  // data field: the column of the dataset's source
  int lookup_ = -1;      // look-up field: its definition in the dataset
};

}  // namespace kv::data
