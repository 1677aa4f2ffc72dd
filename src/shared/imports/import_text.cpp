#include "shared/imports/import_text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/text/cp932.h"
#include "platform/text/utf8.h"
#include "shared/core/henkan.h"

namespace kv::imports {

Status ReadCp932Lines(const std::filesystem::path& path, std::vector<Line>* lines) {
  lines->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Status::IOError("ファイル " + path.filename().string() + " を読めません");
  }
  // Read in one go when the size is known (a plain file); else (a pipe) as it comes.
  std::string bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size >= 0) {
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
  } else {
    in.clear();
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) {
    return Status::IOError("ファイル " + path.filename().string() + " を読めません");
  }
  lines->reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  size_t pos = 0;
  int number = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    std::string_view raw = std::string_view(bytes).substr(
        pos, end == std::string::npos ? std::string::npos : end - pos);
    Line line;
    line.number = ++number;
    if (!kv::text::DecodeCp932(raw, &line.text)) {
      line.text.clear();
      line.readable = false;
    }
    lines->push_back(std::move(line));
    if (end == std::string::npos) break;
    pos = end + 1;
    if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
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
  if (!s.problems.empty()) {
    out += "\n\n問題のあった行:\n";
    out += ProblemList(s.problems);
    if (out.back() == '\n') out.pop_back();
  }
  return out;
}

bool CutToWidth(std::string* text, size_t max_bytes) {
  std::string_view kept = kv::text::CutUtf8ToCp932Width(*text, max_bytes);
  if (kept.size() == text->size()) return false;
  text->resize(kept.size());
  return true;
}

}  // namespace kv::imports
