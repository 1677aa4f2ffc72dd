// The entry form's quick search over every record of a table at once: which records' text
// field contains a text, judged exactly as the form's record filter judges one record (the
// field decoded from CP932, trailing blanks dropped, bytes that are not CP932 shown as geta
// marks, then looked for character for character), with the records split among threads.
//
// A 100,000-book file would otherwise be decoded one record after the other while the
// librarian waits; most of that wait is the decoding and the first touches of each record's
// title, which several cores share well. A title whose bytes hold no code of the text's first
// character (every code: CP932 has two for some signs) cannot contain the text and is not
// decoded at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbase/value.h"

namespace kv::dbase {
class Table;
}

namespace kv::forms {

// What the pass over the records found for one record.
enum class QuickMatch : uint8_t {
  kNo,
  kYes,
  kUnread,  // the engine could not show the record's bytes: judge it the slow way
};

// For records 1..table.RecordCount() (index = record number; [0] unused), whether field
// `field` of `table` contains `text` (UTF-8): an empty text, or a blank or unreadable field,
// never matches, nor does a deleted record. Only a
// character field is judged here; any other leaves every record kUnread. `threads` 0
// chooses by the machine and the file's size.
//
// The calling thread takes the record views from `table` (not thread-safe) and works with
// the threads it starts until every record is judged: nothing may use `table` meanwhile.
std::vector<QuickMatch> MatchTextField(const kv::dbase::Table& table, int field,
                                       const std::string& text, unsigned threads = 0);

// The judgement of one record: its field's value `v`, as the data set reads it (null when
// unreadable), contains `text`.
bool QuickValueMatches(const kv::Value& v, const std::string& text);

}  // namespace kv::forms
