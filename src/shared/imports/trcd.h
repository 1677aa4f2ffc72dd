// TRCD data files: tagged catalogue text from the book supplier, one tagged subfield per
// line, read into catalogue records.
//
//   H...                      a record starts (nothing else on the line is used)
//   251A01 0012<value>        tag (3 digits, letter, 2 digits), one unread character, the
//                             length n of the value in 4 characters, then the value: its
//                             first n characters (a two-byte character counts one)
//
// Within a record a later line of the same tag replaces the value; an empty value removes
// the tag. A file without any "H" line is one record.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "shared/imports/book_import.h"

namespace kv::imports {

// The current record's values by tag (TrcdTags).
using TrcdTags = std::map<std::string, std::string>;

// `Tg`: the value of `tag` with a prefix — n blanks before it when n >= 0, one "," when n
// is -1 — or empty when the tag has no value.
std::string Tg(const TrcdTags& tags, int n, const std::string& tag);

// TRCDDataWrite's record: the entries of ImportRecord built from the tags, before Adjust.
BookRecord TrcdRecord(const TrcdTags& tags);

// Reads a TRCD file into records (before Adjust). Every record is kept, the last one too;
// blank lines are passed over wherever they stand, and a record without any value (a bare
// "H") adds nothing. A record holding a line that cannot be read (no number in the length
// columns, too short, bytes that are no CP932) is left out alone: each such line is
// reported in *problems at its own line, naming the record (its 登録番号, else its 書名).
// Lines before the first "H" line of a file that has records are a notice. Each record
// read knows the lines of the tags whose values PlanBooks may refuse. *skipped counts the
// records left out. IOError when the file cannot be read.
Status ReadTrcdFile(const std::filesystem::path& path, std::vector<SourceRecord>* records,
                    std::vector<Problem>* problems, int* skipped);

}  // namespace kv::imports
