#include "shared/imports/trcd.h"

#include <cctype>

namespace kv::imports {

std::string Tg(const TrcdTags& tags, int n, const std::string& tag) {
  auto it = tags.find(tag);
  if (it == tags.end() || it->second.empty()) return {};
  if (n == -1) return "," + it->second;
  return std::string(n > 0 ? n : 0, ' ') + it->second;
}

BookRecord TrcdRecord(const TrcdTags& t) {
  // Concatenation of elements; k·tag is Tg(k, tag), ,·tag Tg(-1, tag), a bare tag Tg(0, tag).
  auto cat = [&t](std::initializer_list<std::pair<int, const char*>> elements) {
    std::string out;
    for (const auto& [n, tag] : elements) out += Tg(t, n, tag);
    return out;
  };
  auto has = [&t](const char* tag) { return !Tg(t, 0, tag).empty(); };
  auto either = [&](const char* first, const char* second) {
    return has(first) ? Tg(t, 0, first) : Tg(t, 0, second);
  };
  BookRecord r;
  r[1] = cat({{0, "990A01"}});
  r[2] = cat({{0, "251F01"}, {4, "251F02"}, {4, "251F03"}, {4, "291F01"}, {4, "291F02"},
              {4, "291F03"}, {4, "292F01"}, {4, "293F01"}, {4, "294F01"}, {4, "295F01"}});
  if (has("751B01")) r[2] += "  (" + cat({{0, "751B01"}, {4, "751B02"}, {4, "751B03"}}) + ")";
  r[3] = cat({{0, "751A01"}, {-1, "751P01"}, {-1, "751Y01"}, {2, "751A02"}, {-1, "751P02"},
              {-1, "751Y02"}, {2, "751A03"}, {-1, "751P03"}, {-1, "751Y03"}, {2, "791A01"},
              {2, "791A02"}, {2, "791A03"}, {2, "792A01"}, {2, "793A01"}, {2, "794A01"},
              {2, "795A01"}});
  r[4] = cat({{0, "251A01"}, {4, "251B01"}, {2, "251B02"}, {2, "251B03"}, {2, "251D01"},
              {4, "265A01"}, {4, "291A01"}, {2, "292A01"}, {2, "293A01"}, {2, "294A01"},
              {2, "295A01"}, {2, "291B01"}, {2, "291D01"}});
  r[5] = cat({{0, "551A01"}, {1, "551A02"}, {1, "551A03"}, {1, "551A04"}, {1, "551A05"},
              {2, "561A01"}, {1, "551D01"}, {1, "690D01"}, {2, "591A01"}, {1, "592A01"},
              {1, "593A01"}, {1, "594A01"}, {1, "595A01"}, {1, "661A01"}, {1, "591D01"}});
  if (has("551G01")) r[5] += "  (" + cat({{0, "551G01"}, {2, "551I01"}, {2, "561G01"}}) + ")";
  r[7] = cat({{0, "350A01"}, {4, "350A02"}, {4, "350B01"}});
  r[8] = cat({{0, "280A01"}, {2, "280B01"}, {4, "281A01"}, {2, "281B01"}});
  r[9] = cat({{0, "580A01"}, {1, "580D01"}, {2, "581A01"}, {1, "581D01"}});
  r[10] = cat({{0, "270B01"}, {4, "271B01"}});
  r[11] = cat({{0, "270D01"}});
  r[13] = cat({{0, "360B01"}});
  r[16] = either("677C01", "677A01");
  r[17] = cat({{0, "690A01"}});
  r[18] = cat({{0, "690D01"}});
  r[21] = cat({{0, "275A01"}});
  r[23] = cat({{0, "377A01"}, {4, "377A02"}, {4, "377C01"}});
  r[24] = cat({{0, "275B01"}});
  r[31] = either("010A01", "010A02");
  // 件名: the subject headings made half-width, each after its blanks.
  std::string subject = Tg(t, 0, "650B01");
  const std::pair<int, const char*> parts[] = {
      {2, "650A01"}, {4, "650B02"}, {2, "650A02"}, {4, "650B03"}, {2, "650A03"}, {6, "658B01"},
      {2, "658A01"}, {4, "658B02"}, {2, "658A02"}, {4, "658B03"}, {2, "658A03"}};
  for (const auto& [n, tag] : parts) {
    const bool zen = tag[3] == 'A';
    subject += zen ? ZenToHanUtf8(Tg(t, n, tag)) : Tg(t, n, tag);
  }
  r[33] = subject;
  r[34] = either("677C01", "677A01");
  r[35] = cat({{0, "690A01"}});
  r[36] = cat({{0, "690D01"}});
  r[40] = cat({{0, "080A01"}});
  return r;
}

namespace {

// The fields whose value can be refused, with the tags that give it (the first one present
// tells the line of a problem).
const std::pair<int, std::vector<const char*>> kFieldTags[] = {
    {1, {"990A01"}},           {13, {"360B01"}},           {11, {"270D01"}},
    {16, {"677C01", "677A01"}}, {31, {"010A01", "010A02"}}, {21, {"275A01"}},
    {24, {"275B01"}},          {40, {"080A01"}},
};

// Whether the line holds nothing but blanks: half-width, control characters, or the
// full-width blank an editor leaves on a line of its own.
bool IsBlankLine(std::string_view text) {
  constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80";  // U+3000 in UTF-8
  for (text = TrimControls(text); text.starts_with(kFullWidthBlank); text = TrimControls(text)) {
    text.remove_prefix(kFullWidthBlank.size());
  }
  return text.empty();
}

}  // namespace

Status ReadTrcdFile(const std::filesystem::path& path, std::vector<SourceRecord>* records,
                    std::vector<Problem>* problems, int* skipped) {
  Lines lines;
  KV_RETURN_IF_ERROR(ReadCp932Lines(path, &lines));
  const std::string file = path.filename().string();

  TrcdTags tags;
  std::map<std::string, int> tag_lines;  // the line of each tag's value
  std::vector<Problem> faults;           // the record's bad lines, named when it ends
  int start_line = 0;     // the record's first line (its "H" line)
  bool started = false;   // an "H" line began the record
  bool has_data = false;  // a data line (or a bad one) belongs to it
  bool seen_h = false;

  auto finish = [&] {
    if (!started && !has_data) return;
    if (!started && seen_h) {
      // Text before the first "H" line of a file that has records belongs to no record.
      problems->push_back({file, start_line,
                           "レコードの始まり（Hの行）より前の行を読み飛ばしました", true});
      return;
    }
    BookRecord record = TrcdRecord(tags);
    const std::string name = RecordName(record);
    if (!faults.empty()) {
      for (Problem& p : faults) {
        p.message = (name.empty() ? std::to_string(start_line) + "行目からの図書"
                                  : name + " の図書") +
                    ": " + p.message;
        problems->push_back(std::move(p));
      }
      ++*skipped;
      return;
    }
    if (tags.empty()) return;  // a bare "H": nothing to add
    SourceRecord src{file, start_line, std::move(record), name, {}};
    for (const auto& [field, field_tags] : kFieldTags) {
      for (const char* tag : field_tags) {
        if (auto it = tag_lines.find(tag); it != tag_lines.end() && tags.count(tag) != 0) {
          src.field_lines[field] = it->second;
          break;
        }
      }
    }
    records->push_back(std::move(src));
  };

  for (const Line& line : lines) {
    // Blank lines carry no tag: between records or within one they are passed over.
    if (line.readable && IsBlankLine(line.text)) continue;
    if (line.readable && line.text[0] == 'H') {
      seen_h = true;
      finish();
      tags.clear();
      tag_lines.clear();
      faults.clear();
      started = true;
      has_data = false;
      start_line = line.number;
      continue;
    }
    if (!started && !has_data) start_line = line.number;
    has_data = true;
    std::string why;
    if (!line.readable) {
      why = "文字コードが読めない行です";
    } else if (CharCount(line.text) < 11) {
      why = "行が短すぎます";
    } else {
      std::string_view len = TrimControls(CharSubstr(line.text, 7, 4));
      bool digits = !len.empty();
      for (char c : len) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      if (!digits) {
        why = "値の長さ（8〜11文字目）が数字ではありません";
      } else {
        const std::string tag(CharSubstr(line.text, 0, 6));
        const std::string value(CharSubstr(line.text, 11, std::stoul(std::string(len))));
        if (value.empty()) {
          tags.erase(tag);
        } else {
          tags[tag] = value;
          tag_lines[tag] = line.number;
        }
      }
    }
    if (!why.empty()) faults.push_back({file, line.number, why});
  }
  // The last record is stored by the same rule as the others.
  finish();
  return Status::OK();
}

}  // namespace kv::imports
