/*
 * Holds an INI file as a vector of lines, each with its own text and line end and tagged by
 * Classify as header, key or other, so Serialize rebuilds untouched lines byte for byte. Blocks
 * maps a section name to the line ranges under each of its headers, and every lookup and edit
 * works through those ranges. Each edit reclassifies the lines it creates or rewrites, so kind,
 * name and value_pos stay in step with text.
 */
#include "platform/config/ini_document.h"

#include <algorithm>

#include "platform/text/cp932.h"

namespace kv::config::internal {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only space and tab count; a CR or any other byte stays part of the text.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

namespace {

// The view is built with an explicit length of three so that NUL is among the bytes searched; a
// plain literal would stop at it.
bool HasBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

}  // namespace

std::string BadSectionName(std::string_view name) {
  // Each check returns a message for the first rule broken; the empty string means the text is
  // usable.
  if (TrimBlanks(name).empty()) return "名前が空です";
  if (HasBreak(name)) return "改行を含んでいます";
  if (name.find(']') != name.npos) return "「]」を含んでいます";
  return "";
}

std::string BadKeyName(std::string_view name) {
  std::string_view t = TrimBlanks(name);
  if (t.empty()) return "名前が空です";
  if (HasBreak(name)) return "改行を含んでいます";
  if (name.find('=') != name.npos) return "「=」を含んでいます";
  if (t[0] == '[' || t[0] == ';') return "「[」や「;」で始まっています";
  return "";
}

std::string BadValue(std::string_view value) {
  if (HasBreak(value)) return "改行を含んでいます";
  return "";
}

// Splits on LF only; a CR directly before it goes into the line end, not the text, and a last line
// without LF gets an empty eol. Empty input gives no lines, and a trailing LF adds no empty line:
// "a\r\nb\n" gives two lines.
IniDocument::IniDocument(std::string_view bytes, IniDialect dialect) : dialect_(dialect) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(bytes.substr(pos));
      pos = bytes.size();
    } else {
      size_t end = nl;
      if (end > pos && bytes[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.text = std::string(bytes.substr(pos, end - pos));
      pos = nl + 1;
    }
    Classify(&line);
    lines_.push_back(std::move(line));
  }
}

// The derived fields are reset first so that a rewritten line that is no longer a key or header
// loses its old name.
void IniDocument::Classify(Line* line) const {
  line->kind = Line::kOther;
  line->name.clear();
  line->value_pos = 0;
  std::string_view t = TrimBlanks(line->text);
  if (t.empty() || t[0] == ';') return;
  if (t[0] == '[') {
    // Step by characters: in CP932 the second byte of a kanji may be ']'.
    size_t i = 1;
    while (i < t.size()) {
      if (t[i] == ']') {
        line->kind = Line::kSection;
        line->name = std::string(TrimBlanks(t.substr(1, i - 1)));
        return;
      }
      // A CP932 lead byte makes the step two bytes, so a ']' trail byte inside a kanji is skipped
      // over.
      i += dialect_.cp932 ? text::Cp932CharLen(t.substr(i)) : 1;
    }
    return;  // no closing bracket: not a section line
  }
  // '=' (3D) is never the second byte of a CP932 character, so a byte search is safe.
  size_t eq = line->text.find('=');
  if (eq == std::string::npos) return;
  std::string_view key = TrimBlanks(std::string_view(line->text).substr(0, eq));
  if (key.empty()) return;
  line->kind = Line::kKey;
  line->name = std::string(key);
  line->value_pos = eq + 1;
}

// Compares character by character after trimming. Two-byte CP932 characters must match exactly,
// and single bytes match after ASCII case folding, so Alpha equals ALPHA.
bool IniDocument::NamesEqual(std::string_view a, std::string_view b) const {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  if (a.size() != b.size()) return false;
  size_t i = 0;
  while (i < a.size()) {
    size_t la = dialect_.cp932 ? text::Cp932CharLen(a.substr(i)) : 1;
    size_t lb = dialect_.cp932 ? text::Cp932CharLen(b.substr(i)) : 1;
    if (la != lb) return false;
    if (la == 1) {
      // In UTF-8 every byte of a multi-byte character is >= 80, so folding bytes is safe.
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    } else if (a.substr(i, la) != b.substr(i, lb)) {
      return false;
    }
    i += la;
  }
  return true;
}

std::string IniDocument::ValueOf(std::string_view raw) const {
  // With trim_values, a raw value of  "a b"  (blanks around it) reads as a b, while a mismatched
  // pair such as "x' is kept whole.
  if (!dialect_.trim_values) return std::string(raw);
  std::string_view v = TrimBlanks(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// Each header closes the block before it and opens a new one only if its name matches. For lines
// [A], x=1, [B], y=1, [a], z=1, section a gives the blocks (1,2) and (5,6); lines above the first
// header are in no block.
std::vector<std::pair<size_t, size_t>> IniDocument::Blocks(std::string_view section) const {
  std::vector<std::pair<size_t, size_t>> blocks;
  bool open = false;
  size_t begin = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Line::kSection) continue;
    if (open) blocks.emplace_back(begin, i);
    open = NamesEqual(lines_[i].name, section);
    begin = i + 1;
  }
  if (open) blocks.emplace_back(begin, lines_.size());
  return blocks;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  for (auto [b, e] : Blocks(section)) {
    for (size_t i = b; i < e; ++i) {
      const Line& l = lines_[i];
      if (l.kind == Line::kKey && NamesEqual(l.name, key)) {
        return ValueOf(std::string_view(l.text).substr(l.value_pos));
      }
    }
  }
  return std::nullopt;
}

bool IniDocument::HasSection(std::string_view section) const { return !Blocks(section).empty(); }

std::vector<std::pair<std::string, std::string>> IniDocument::Entries(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [b, e] : Blocks(section)) {
    for (size_t i = b; i < e; ++i) {
      const Line& l = lines_[i];
      if (l.kind != Line::kKey) continue;
      // The linear search keeps file order and drops later duplicates of a key.
      bool seen = std::any_of(out.begin(), out.end(),
                              [&](const auto& kv) { return NamesEqual(kv.first, l.name); });
      if (!seen) out.emplace_back(l.name, ValueOf(std::string_view(l.text).substr(l.value_pos)));
    }
  }
  return out;
}

void IniDocument::Insert(size_t at, std::string text) {
  // Whatever follows a last line without a line end needs one first.
  if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = "\r\n";
  Line line;
  line.text = std::move(text);
  line.eol = "\r\n";
  Classify(&line);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  auto blocks = Blocks(section);
  for (auto [b, e] : blocks) {
    for (size_t i = b; i < e; ++i) {
      Line& l = lines_[i];
      if (l.kind != Line::kKey || !NamesEqual(l.name, key)) continue;
      // Values are compared as they read, so writing the same value leaves the line
      // byte-identical, quotes and spacing included.
      if (ValueOf(std::string_view(l.text).substr(l.value_pos)) == ValueOf(value)) return;
      // The line is rebuilt from the trimmed key, so blanks around the old key and the old value
      // are not kept.
      l.text = l.name + "=" + std::string(value);
      Classify(&l);
      return;
    }
  }
  std::string entry = std::string(key) + "=" + std::string(value);
  if (!blocks.empty()) {
    // After the last line of the first block that holds anything, so that the blank
    // lines separating it from the next section stay where they are.
    auto [b, e] = blocks.front();
    size_t at = b;
    for (size_t i = b; i < e; ++i) {
      if (!TrimBlanks(lines_[i].text).empty()) at = i + 1;
    }
    Insert(at, std::move(entry));
    return;
  }
  // With no block at all, a new header and the entry go to the end of the file.
  Insert(lines_.size(), "[" + std::string(section) + "]");
  Insert(lines_.size(), std::move(entry));
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
  auto blocks = Blocks(section);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    // Each block is walked backwards and the blocks last to first, so erasing a line never shifts
    // an index still to be visited.
    for (size_t i = it->second; i-- > it->first;) {
      if (lines_[i].kind == Line::kKey && NamesEqual(lines_[i].name, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void IniDocument::EraseSection(std::string_view section) {
  auto blocks = Blocks(section);
  // A block's first index is one past its header, so first - 1 is the header line; working from
  // the last block keeps the earlier indices valid.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    // The block with its header line.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->first - 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
  }
}

// Concatenates the text and line end of each line, so a document parsed from bytes and not edited
// gives back those same bytes.
std::string IniDocument::Serialize() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.text;
    out += l.eol;
  }
  return out;
}

}  // namespace kv::config::internal
