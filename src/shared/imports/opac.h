// NDL-OPAC download files: a tagged MARC listing, one line per MARC field, read into
// catalogue records.
//
//   columns 1-5 unread, 6-25 the tag (blanks cut: 24500, 020, SYS), 26 unread, 27 on the
//   value; a subfield is "|", a code letter, one character (a blank), then its text up to
//   the character before the next "|". Positions count characters, a two-byte character
//   as one.
//
// Empty lines, lines ending in "|2 kktb" and lines containing "/(B" are skipped. A SYS line
// ends a record (and belongs to it); a record has at most 100 lines.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "shared/imports/book_import.h"

namespace kv::imports {

// One MARC field of the current record: tag and value (OpacTags, OpacValues).
struct OpacLine {
  std::string tag;
  std::string value;
};

// OPACDataWrite's record: the 14 entries the table of tags fills, before Adjust.
BookRecord OpacRecord(const std::vector<OpacLine>& lines);

// Subfield `code` of the value of one MARC field ("" when absent).
std::string OpacSubfield(std::string_view value, char code);

// Reads the files, in order, into records (before Adjust). A record never runs on from one
// file into the next. Reported in *problems, and left out (counted in *skipped): a record
// holding a line that is no CP932; a record of more than 100 lines, after which the rest of
// that file is not read (it does not look like NDL-OPAC data: a problem to be told in a box
// of its own, naming the file with its folder). Lines after the last SYS line of a file are
// a notice. IOError when a file cannot be read.
Status ReadOpacFiles(const std::vector<std::filesystem::path>& paths,
                     std::vector<SourceRecord>* records, std::vector<Problem>* problems,
                     int* skipped);

}  // namespace kv::imports
