#include "shared/imports/import_text.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/text/cp932.h"
#include "platform/text/utf8.h"
#include "shared/core/henkan.h"

namespace kv::imports {

namespace {

// Where the line starting at `from` ends: its first "\r" or "\n" (npos: none). Two memchr
// runs rather than find_first_of, which tests each byte against the set one by one.
size_t LineEnd(std::string_view bytes, size_t from) {
  const char* begin = bytes.data() + from;
  const size_t n = bytes.size() - from;
  const void* lf = std::memchr(begin, '\n', n);
  const size_t lf_at = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : n;
  const void* cr = std::memchr(begin, '\r', lf_at);
  const size_t at = cr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : lf_at;
  return at == n ? std::string_view::npos : from + at;
}

}  // namespace

Status ForEachCp932Line(const std::filesystem::path& path,
                        const std::function<bool(const Line&)>& take) {
  auto unreadable = [&] {
    return Status::IOError("ファイル " + path.filename().string() + " を読めません");
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable();
  // The file goes through `buf` a piece at a time; a line cut by the end of a piece moves
  // to the front and the next piece is read behind it (the buffer grows only for a line
  // longer than itself). A pipe reads the same way as a plain file.
  constexpr size_t kPiece = 64 * 1024;
  std::string buf(kPiece, '\0');
  size_t start = 0;  // first byte not yet handed out
  size_t have = 0;   // bytes in buf
  bool eof = false;
  std::string text;  // the line at hand, decoded
  Line line;
  auto hand = [&](std::string_view raw) {
    line.number++;
    text.clear();
    line.readable = static_cast<bool>(kv::text::DecodeCp932(raw, &text));
    if (!line.readable) text.clear();
    line.text = text;
    return take(line);
  };
  while (true) {
    if (!eof) {
      if (start > 0) {
        std::memmove(buf.data(), buf.data() + start, have - start);
        have -= start;
        start = 0;
      }
      if (have == buf.size()) buf.resize(buf.size() * 2);
      in.read(buf.data() + have, static_cast<std::streamsize>(buf.size() - have));
      if (in.bad()) return unreadable();
      const size_t got = static_cast<size_t>(in.gcount());
      have += got;
      eof = got == 0 || in.eof();
    }
    const std::string_view bytes(buf.data(), have);
    while (start < have) {
      const size_t end = LineEnd(bytes, start);
      // Without its end in the buffer (or with a "\r" whose "\n" may come next) the line
      // waits for the next piece, unless the file ends here.
      if ((end == std::string_view::npos || (bytes[end] == '\r' && end + 1 == have)) && !eof) {
        break;
      }
      if (end == std::string_view::npos) {
        if (!hand(bytes.substr(start))) return Status::OK();
        start = have;
        break;
      }
      if (!hand(bytes.substr(start, end - start))) return Status::OK();
      start = end + 1;
      if (bytes[end] == '\r' && start < have && bytes[start] == '\n') ++start;
    }
    if (eof && start >= have) return Status::OK();
  }
}

Status ReadCp932Lines(const std::filesystem::path& path, Lines* lines) {
  lines->text_.clear();
  lines->lines_.clear();
  // Offsets first: the buffer may move while it grows; the views are made at the end.
  std::vector<size_t> offsets;
  Status st = ForEachCp932Line(path, [&](const Line& line) {
    offsets.push_back(lines->text_.size());
    lines->text_.insert(lines->text_.end(), line.text.begin(), line.text.end());
    lines->lines_.push_back({line.number, {}, line.readable});
    return true;
  });
  if (!st.ok()) {
    lines->text_.clear();
    lines->lines_.clear();
    return st;
  }
  offsets.push_back(lines->text_.size());
  for (size_t i = 0; i < lines->lines_.size(); ++i) {
    lines->lines_[i].text =
        std::string_view(lines->text_.data() + offsets[i], offsets[i + 1] - offsets[i]);
  }
  return Status::OK();
}

namespace {

// Byte length of the character at s[i] (1 for a malformed byte).
size_t CharLenAt(std::string_view s, size_t i) {
  size_t j = i;
  char32_t cp;
  if (!kv::text::NextUtf8(s, &j, &cp)) return 1;
  return j - i;
}

}  // namespace

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharLenAt(s, i)) ++n;
  return n;
}

std::string_view CharSubstr(std::string_view s, size_t from, size_t count) {
  size_t i = 0;
  for (size_t k = 0; k < from && i < s.size(); ++k) i += CharLenAt(s, i);
  size_t j = i;
  for (size_t k = 0; k < count && j < s.size(); ++k) j += CharLenAt(s, j);
  return s.substr(i, j - i);
}

std::string_view TrimControls(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string ZenToHanUtf8(std::string_view s) {
  // Character by character, so that one character CP932 lacks does not stop the rest.
  std::string out;
  std::string run;  // CP932 bytes of the convertible run so far
  auto flush = [&] {
    if (run.empty()) return;
    std::string half;
    kv::henkan::ZenToHan(run, &half);
    kv::text::DecodeCp932(half, &out);
    run.clear();
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t n = CharLenAt(s, i);
    std::string one;
    if (kv::text::EncodeCp932(s.substr(i, n), &one)) {
      run += one;
    } else {
      flush();
      out.append(s.substr(i, n));
    }
    i += n;
  }
  flush();
  return out;
}

std::string ProblemText(const Problem& p) {
  if (p.line <= 0) return p.file + ": " + p.message;
  return p.file + " " + std::to_string(p.line) + "行目: " + p.message;
}

std::string ProblemList(const std::vector<Problem>& problems, size_t max) {
  std::string out;
  for (size_t i = 0; i < problems.size() && i < max; ++i) {
    out += ProblemText(problems[i]);
    out += "\n";
  }
  if (problems.size() > max) out += "ほか" + std::to_string(problems.size() - max) + "件\n";
  return out;
}

std::string SummaryText(const Summary& s) {
  std::string out = "取り込んだ件数: " + std::to_string(s.imported) + "件\n";
  out += "取り込まなかった件数: " + std::to_string(s.skipped) + "件\n";
  out += "項目の長さに合わせて切り詰めた値: " + std::to_string(s.cut) + "件";
  std::vector<Problem> bad, notices;
  for (const Problem& p : s.problems) (p.notice ? notices : bad).push_back(p);
  auto add = [&out](const char* heading, const std::vector<Problem>& list) {
    if (list.empty()) return;
    std::string lines = ProblemList(list);
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    out += std::string("\n\n") + heading + "\n" + lines;
  };
  add("問題のあった行:", bad);
  add("読み飛ばした行:", notices);
  return out;
}

size_t LeftOutCount(const std::vector<Problem>& problems) {
  size_t n = 0;
  for (const Problem& p : problems) n += p.notice ? 0 : 1;
  return n;
}

bool CutToWidth(std::string* text, size_t max_bytes) {
  bool cut = false;
  text->resize(FitToWidth(*text, max_bytes, &cut).size());
  return cut;
}

std::string_view FitToWidth(std::string_view text, size_t max_bytes, bool* cut) {
  // No character takes more bytes in CP932 than in UTF-8: a text no longer than the width
  // in UTF-8 fits as it is.
  *cut = false;
  if (text.size() <= max_bytes) return text;
  const std::string_view kept = kv::text::CutUtf8ToCp932Width(text, max_bytes);
  *cut = kept.size() != text.size();
  return kept;
}

}  // namespace kv::imports
