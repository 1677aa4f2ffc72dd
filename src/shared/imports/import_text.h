// What the three imports (TRCD, NDL-OPAC, CSV) share: reading a CP932 file as numbered
// lines, character-wise text helpers, the problems a check finds and the closing summary.
//
// Every import decodes its file to UTF-8 line by line and works on characters from then on:
// a column position or a length counts a two-byte character as one, and a search for "|",
// "p", "cm" or ";" can never match the second byte of a character such as ポ (83 7C) or
// 用 (97 70), which it would in the raw bytes.
//
// Thread-safe: no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace kv::imports {

// One line of an input file, decoded.
struct Line {
  int number = 0;          // 1-based line number in its file
  std::string_view text;   // UTF-8, without the line end; lives as long as whatever handed
                           // the line out (see below)
  bool readable = true;    // false: bytes that are no CP932 (text then empty)
};

// Reads `path` (CP932) line by line and hands each line to `take`, in order. "\r\n", "\n"
// and a lone "\r" end a line; a final line end does not make an empty last line.
// Undecodable lines are handed on with readable = false, so the caller reports them with
// their number. The text of a line lives only until `take` returns: the file goes through a
// small buffer and each line is decoded into one reused string, so that even a long file
// touches little memory. `take` returns false to stop (the rest is not read). IOError when
// the file cannot be read.
Status ForEachCp932Line(const std::filesystem::path& path,
                        const std::function<bool(const Line&)>& take);

// The lines of a whole file: their texts lie one after another in a single buffer (one
// allocation for the file rather than one per line), which the Lines own; a Line's text
// lives as long as its Lines. Movable, not copyable.
class Lines {
 public:
  using const_iterator = std::vector<Line>::const_iterator;

  Lines() = default;
  Lines(Lines&&) = default;
  Lines& operator=(Lines&&) = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }
  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const Line& operator[](size_t i) const { return lines_[i]; }
  const Line& front() const { return lines_.front(); }
  const Line& back() const { return lines_.back(); }

 private:
  friend Status ReadCp932Lines(const std::filesystem::path& path, Lines* lines);
  std::vector<char> text_;  // a vector: moving it keeps the bytes where the views point
  std::vector<Line> lines_;
};

// Reads the whole of `path` into `lines` (as ForEachCp932Line). IOError when the file
// cannot be read.
Status ReadCp932Lines(const std::filesystem::path& path, Lines* lines);

// Characters (code points) of `s`; malformed bytes count one each.
size_t CharCount(std::string_view s);
// The text from character `from` (0-based), at most `count` characters (npos: to the end).
std::string_view CharSubstr(std::string_view s, size_t from, size_t count = std::string_view::npos);

// Removes the bytes up to 0x20 (blanks and control characters) at both ends; the
// full-width blank stays.
std::string_view TrimControls(std::string_view s);
// Every occurrence of `from` replaced by `to` (from not empty).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// ZenToHan on UTF-8 text (through CP932). A character without a CP932 code stays as it is.
std::string ZenToHanUtf8(std::string_view s);

// A problem found while checking a file: reported with file and line, and the record (or
// line) it belongs to is not imported. A notice is a line that was never going to be a
// record (text before the first record, a tail without its end, a pupil nobody matches):
// it is told, but nothing the librarian could want is left out because of it.
struct Problem {
  std::string file;  // file name as shown to the user (no folder)
  int line = 0;      // 1-based; 0: the file as a whole
  std::string message;
  bool notice = false;
  // Told at once in a message box of its own, the message alone (a file that is not of the
  // kind asked for), besides being listed.
  bool own_box = false;
};

// The figures of one import, for the closing message.
struct Summary {
  int imported = 0;  // records appended or changed
  int skipped = 0;   // records or lines left out because of a problem (notices not counted)
  int cut = 0;       // values cut to their field's width
  std::vector<Problem> problems;
};

// "file 12行目: message" (or "file: message" for line 0).
std::string ProblemText(const Problem& p);
// The first `max` problems, one a line, and "ほかN件" for the rest.
std::string ProblemList(const std::vector<Problem>& problems, size_t max = 10);
// The closing message: imported, skipped, cut, the first problems by line, then the first
// notices.
std::string SummaryText(const Summary& s);
// How many of `problems` leave something out (are no notices).
size_t LeftOutCount(const std::vector<Problem>& problems);

// Shortens the text (UTF-8) to at most `max_bytes` CP932 bytes at a character boundary;
// true when it had to cut.
bool CutToWidth(std::string* text, size_t max_bytes);
// The same on a view: the part of `text` kept, *cut set when it is shorter than `text`.
std::string_view FitToWidth(std::string_view text, size_t max_bytes, bool* cut);

}  // namespace kv::imports
