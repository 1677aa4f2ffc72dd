#include "shared/imports/opac.h"

#include "platform/text/cp932.h"

namespace kv::imports {
namespace {

constexpr size_t kMaxRecordLines = 100;

std::string NoSpaces(std::string_view s) { return ReplaceAll(s, " ", ""); }

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool Skipped(std::string_view text) {
  return TrimControls(text).empty() || EndsWith(text, "|2 kktb") ||
         text.find("/(B") != std::string_view::npos;
}

}  // namespace

std::string OpacSubfield(std::string_view value, char code) {
  const char mark[] = {'|', code, '\0'};
  size_t at = value.find(mark);
  if (at == std::string_view::npos) return {};
  // The text starts after "|", the code and one more character (the blank).
  std::string_view rest = CharSubstr(value.substr(at + 2), 1);
  size_t next = rest.find('|');
  if (next == std::string_view::npos) return std::string(rest);
  // It stops before the character that precedes the next "|" (normally a blank).
  std::string_view before = rest.substr(0, next);
  size_t chars = CharCount(before);
  return chars == 0 ? std::string() : std::string(CharSubstr(before, 0, chars - 1));
}

BookRecord OpacRecord(const std::vector<OpacLine>& lines) {
  std::vector<bool> used(lines.size(), false);
  // OpacTagToFld: the subfield of the first line of the tag; each lookup of 8801 takes the
  // next 8801 line.
  auto fld = [&](const std::string& tag, char code) -> std::string {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].tag != tag || used[i]) continue;
      if (tag == "8801") used[i] = true;
      return OpacSubfield(lines[i].value, code);
    }
    return {};
  };
  BookRecord r;
  r[2] = fld("24500", 'c');
  std::string kana;
  while (true) {
    std::string part = ReplaceAll(fld("8801", 'a'), ",", "");
    if (part.empty()) break;
    kana += part + ", ";
  }
  if (!kana.empty()) kana.resize(kana.size() - 2);
  r[3] = kana;
  r[4] = fld("24500", 'a') + fld("24500", 'b');
  r[5] = NoSpaces(fld("88000", 'a')) + NoSpaces(fld("88000", 'b'));
  r[8] = fld("4900", 'a') + " " + fld("4900", 'v');
  r[9] = NoSpaces(fld("8800", 'a')) + " " + NoSpaces(fld("8800", 'v'));
  r[10] = fld("260", 'b');
  r[11] = fld("260", 'c');
  r[13] = ReplaceAll(fld("020", 'c'), kv::text::ToUtf8("\x89\x7E"), "");  // without 円
  r[16] = fld("084", 'a');
  r[18] = fld("4900", 'v');
  r[21] = fld("300", 'a');
  r[24] = fld("300", 'c');
  r[31] = fld("020", 'a');
  return r;
}

Status ReadOpacFiles(const std::vector<std::filesystem::path>& paths,
                     std::vector<SourceRecord>* records, std::vector<Problem>* problems,
                     int* skipped) {
  for (const auto& path : paths) {
    Lines lines;
    KV_RETURN_IF_ERROR(ReadCp932Lines(path, &lines));
    const std::string file = path.filename().string();
    std::vector<OpacLine> current;
    int start_line = 0;
    bool bad = false;
    bool not_opac = false;
    for (const Line& line : lines) {
      if (line.readable && Skipped(line.text)) continue;
      if (current.empty() && !bad) start_line = line.number;
      if (!line.readable) {
        problems->push_back({file, line.number, "文字コードが読めない行です"});
        bad = true;
        current.push_back({});  // keeps the record's line count
        continue;
      }
      current.push_back({std::string(TrimControls(CharSubstr(line.text, 5, 20))),
                         std::string(CharSubstr(line.text, 26))});
      if (current.size() > kMaxRecordLines) {
        // The full path: two files of one name from two folders must not be taken for
        // each other.
        problems->push_back({file, line.number,
                             path.string() + "はNDL-OPECダウンロードデータではなさそうです",
                             false, true});
        ++*skipped;
        not_opac = true;
        break;
      }
      if (TrimControls(CharSubstr(line.text, 5, 3)) == "SYS") {
        if (bad) {
          ++*skipped;
        } else {
          BookRecord record = OpacRecord(current);
          std::string name = RecordName(record);
          records->push_back({file, start_line, std::move(record), std::move(name), {}});
        }
        current.clear();
        bad = false;
      }
    }
    if (!not_opac && (!current.empty() || bad)) {
      // Nothing of it was ever a record: told, not counted as left out.
      problems->push_back(
          {file, start_line, "最後のSYSの行より後の行はレコードにならないので読み飛ばしました", true});
      if (bad) ++*skipped;  // its unreadable line was reported as such
    }
  }
  return Status::OK();
}

}  // namespace kv::imports
