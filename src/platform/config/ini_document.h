// IniDocument: the lines of one INI file, as bytes, with the look-ups and edits the settings
// stores need. Internal to the config layer: IniFile (CP932 Kiravel.ini), UserStore and
// AliasStore (our own UTF-8 files) build one from the file's bytes on every call, change
// it, and write Serialize() back.
//
// The layout rules are those of the Windows private-profile functions:
// - "[name]" opens a section; text after the closing bracket is ignored. Blanks around the
//   line and around the name do not count.
// - "key=value" is an entry of the section above it; blanks around the key do not count.
//   Lines before the first section belong to no section.
// - Lines starting with ';', blank lines and lines without '=' are kept but mean nothing.
// - Section and key names match without regard to ASCII letter case. In CP932 a trail
//   byte may be an ASCII letter or ']' (ア is 83 41, 馨 is 8A 5D), so names are compared
//   and brackets found character by character, never byte by byte.
// - A section may appear more than once; its blocks together form the section. A read
//   takes the first occurrence of a key; a write changes that occurrence, or adds the key
//   to the end of the first block; a delete removes every occurrence.
//
// Edits keep every other line byte-identical, with its own line end. Lines that we add
// end in CR LF. A write of the value a key already reads as leaves the line untouched, so
// a save that changes nothing leaves the file byte-identical.
//
// Not thread-safe; each call of a store makes its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::config::internal {

struct IniDialect {
  // The file's text is CP932 (else UTF-8): tells how to step over characters.
  bool cp932 = true;
  // Private-profile reading of values: blanks around the value are dropped, then one pair
  // of matching quotes ("..." or '...') around it. Off for our own files (the registry
  // stand-in), where a value is everything after the first '=' exactly.
  bool trim_values = true;
};

class IniDocument {
 public:
  IniDocument(std::string_view bytes, IniDialect dialect);

  // All names and values are in the file's encoding. Names are compared trimmed.

  // The value of the first occurrence of `key` in `section`, as read; nullopt if absent.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  // The entries of the section in file order, each key once (its first occurrence), with
  // the key spelt as in the file.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // REQUIRES: names non-empty after trimming, no line breaks; section without ']'; key
  // without '=' and not starting with '[' or ';'; value without line breaks. (The stores
  // check these before calling.)
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void Remove(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  std::string Serialize() const;

 private:
  struct Line {
    enum Kind { kOther, kSection, kKey };
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n" or "" (last line without a line end)
    Kind kind = kOther;
    std::string name;  // section or key name, trimmed, as in the file
    size_t value_pos = 0;
  };

  void Classify(Line* line) const;
  bool NamesEqual(std::string_view a, std::string_view b) const;
  std::string ValueOf(std::string_view raw) const;
  // Index of the first line of each block after the header: [begin, end) of every block of
  // `section`, headers excluded.
  std::vector<std::pair<size_t, size_t>> Blocks(std::string_view section) const;
  void Insert(size_t at, std::string text);

  IniDialect dialect_;
  std::vector<Line> lines_;
};

// Blanks as the private-profile functions see them: space and tab.
std::string_view TrimBlanks(std::string_view s);

// Why a name or value cannot stand in an INI file (in Japanese, for the message), or the
// empty text when it can. A section name may not hold ']' (it would end the header), a key
// '=' nor start with '[' or ';' (it would read as a section or a comment); nothing may hold
// a line break or NUL, and names may not be empty.
std::string BadSectionName(std::string_view name);
std::string BadKeyName(std::string_view name);
std::string BadValue(std::string_view value);

}  // namespace kv::config::internal
