// The catalogue imports' record buffer and its normalisation (Adjust), and the check that
// turns imported records into rows of a catalogue table (41 fields of the 図書 layout).
//
// Thread-safe: no state.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"
#include "shared/imports/import_plan.h"

namespace kv::imports {

// The record buffer of the TRCD and NDL-OPAC imports (ImportRecord): entry i for field i of
// the 図書 layout (0 登録日 .. 40 TRCDNO), UTF-8.
inline constexpr int kBookFields = 41;
using BookRecord = std::array<std::string, kBookFields>;

// A record as read, with where it starts.
struct SourceRecord {
  std::string file;
  int line = 0;
  BookRecord record;
  // How a message names the record (登録番号 123, 書名「…」); empty: by its line alone.
  std::string name;
  // The line that gave a field its value, where the reader knows it: a problem with that
  // field is reported there rather than at the record's first line.
  std::map<int, int> field_lines;
};

// The normalisation of entry `field` of an imported record, into *out:
//  - ";" removed, blanks and control characters cut at both ends (the full-width blank
//    stays);
//  - by field: 著者名 without ".", "／" made a blank and "∥" a "／"; readings (著者名ｶﾅ,
//    書名ｶﾅ, 叢書名ｶﾅ) made half-width; 出版年 the first four-digit year ("[2005]",
//    "c2005", "２００５年" give 2005), else its first four bytes; 価格（円） a whole number
//    of yen ("￥１，２００", "1,200円" and "1200" give 1200); 分類記号 and 図書記号 their
//    first five and two bytes; 頁（ｐ） without "p"; 大きさ what stands before "cm"; ISBN
//    without ":"; 件名 with its separators made blanks.
// Cuts never split a character. A registration number must be at most 9 digits, and a
// price must read as a number: otherwise InvalidArgument with a Japanese message (the
// record is then reported, never stored with the value emptied or cut into another one).
Status Adjust(int field, std::string_view value, std::string* out);

// How messages name a record read from a file: its registration number, else its title,
// else nothing (the line tells).
std::string RecordName(const BookRecord& record);

// Checks `records` against the catalogue table `table` and adds a planned row for each good
// one to *plan: every entry through Adjust, then converted to its field (texts longer than
// the field are cut and counted). A record with a value that does not fit, or with a
// registration number the table or an earlier record of the import already has, is a
// problem of plan->summary (named by the record's name, at the line of the field at fault
// when known) and is skipped. InvalidArgument when the table does not have the
// 41 fields of a catalogue table.
Status PlanBooks(dbase::Table* table, const std::vector<SourceRecord>& records, ImportPlan* plan);

}  // namespace kv::imports
