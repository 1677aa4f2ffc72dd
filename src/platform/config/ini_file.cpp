/*
 * Implements IniFile on top of IniDocument. Each call converts UTF-8 names and values to CP932,
 * reads the whole file, parses it with the private-profile dialect, and for writes edits it and
 * writes it back only when the serialized bytes differ. Reads go through Lookup, and the Read
 * helpers turn any of its failures into the caller's default. Writes validate and encode
 * everything before the file is touched. ActualPath is resolved again on each call.
 */
#include "platform/config/ini_file.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/base/file_name.h"
#include "platform/config/atomic_file.h"
#include "platform/config/ini_document.h"
#include "platform/text/cp932.h"

namespace kv::config {

namespace {

constexpr internal::IniDialect kProfileDialect{/*cp932=*/true, /*trim_values=*/true};

std::string Where(const std::filesystem::path& file, std::string_view section,
                  std::string_view key) {
  std::string s = "設定ファイル「" + file.string() + "」の[" + std::string(section) + "]";
  if (!key.empty()) s += " " + std::string(key);
  return s;
}

// UTF-8 name -> CP932 bytes, or an InvalidArgument naming what could not be encoded.
Status Encode(const std::filesystem::path& file, std::string_view what, std::string_view utf8,
              std::string* out) {
  // A character with no CP932 code fails here, and the conversion's message is carried inside the
  // InvalidArgument text.
  text::ConvResult r = text::EncodeCp932(utf8, out);
  if (!r) {
    return Status::InvalidArgument("設定ファイル「" + file.string() + "」に" + std::string(what) +
                                   "「" + std::string(utf8) + "」を書けません（" + r.message +
                                   "）");
  }
  return Status::OK();
}

Status CheckNames(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  bool with_key) {
  // The section name is always checked; whole-section operations pass with_key false and an empty
  // key, which skips the key check.
  if (std::string why = internal::BadSectionName(section); !why.empty()) {
    return Status::InvalidArgument("設定ファイル「" + file.string() + "」のセクション名「" +
                                   std::string(section) + "」は使えません（" + why + "）");
  }
  if (!with_key) return Status::OK();
  if (std::string why = internal::BadKeyName(key); !why.empty()) {
    return Status::InvalidArgument("設定ファイル「" + file.string() + "」のキー名「" +
                                   std::string(key) + "」は使えません（" + why + "）");
  }
  return Status::OK();
}

// Reads the file and applies one change to it; writes only when the bytes changed, and
// never creates a file just to leave it empty.
template <typename Change>
Status Modify(const std::filesystem::path& file, Change change) {
  std::string bytes;
  bool exists = false;
  // A missing file reads as empty bytes, so a change that adds nothing serializes back to empty
  // and the write below is skipped.
  KV_RETURN_IF_ERROR(ReadFileBytes(file, &bytes, &exists));
  internal::IniDocument doc(bytes, kProfileDialect);
  change(doc);
  std::string out = doc.Serialize();
  // Comparing the whole text is what keeps a write that changes nothing from rewriting the file.
  if (out == bytes) return Status::OK();
  return WriteFileAtomically(file, out);
}

}  // namespace

IniFile::IniFile(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path IniFile::ActualPath() const {
  std::error_code ec;
  // An exact existing path, an empty path, or one ending in a separator is used as is, without
  // scanning the folder.
  if (file_.empty() || !file_.has_filename() || std::filesystem::exists(file_, ec)) return file_;
  std::filesystem::path found;
  // Otherwise the folder is searched by case-insensitive name; with no match the given path is
  // returned, so a write creates it.
  if (FindFileNoCase(file_.parent_path(), file_.filename().string(), &found)) return found;
  return file_;
}

Status IniFile::Lookup(std::string_view section, std::string_view key,
                       std::optional<std::string>* value) const {
  // Cleared first so that every early return, whether an error or a missing entry, leaves nullopt.
  value->reset();
  std::string sec, k;
  // Names are encoded before the file is read, so a name with no CP932 code fails without any file
  // access.
  KV_RETURN_IF_ERROR(Encode(file_, "セクション名", section, &sec));
  KV_RETURN_IF_ERROR(Encode(file_, "キー名", key, &k));
  std::string bytes;
  bool exists = false;
  KV_RETURN_IF_ERROR(ReadFileBytes(ActualPath(), &bytes, &exists));
  if (!exists) return Status::OK();
  std::optional<std::string> raw = internal::IniDocument(bytes, kProfileDialect).Get(sec, k);
  if (!raw) return Status::OK();
  std::string utf8;
  // The raw value is cut to kMaxValueBytes at a character boundary before decoding, so an overlong
  // value reads shortened instead of failing.
  text::ConvResult r = text::DecodeCp932(text::CutCp932(*raw, kMaxValueBytes), &utf8);
  if (!r) {
    return Status::Corruption(Where(file_, section, key) + " の値が読めません（" + r.message +
                              "）");
  }
  *value = std::move(utf8);
  return Status::OK();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  std::optional<std::string> v;
  // Any Lookup error counts as missing, so an unreadable file or an undecodable value gives the
  // default.
  if (!Lookup(section, key, &v).ok() || !v) return std::string(default_value);
  return *v;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  std::optional<std::string> v;
  if (!Lookup(section, key, &v).ok() || !v) return default_value;
  // Text that is present but does not parse, such as 12abc, also gives the default.
  return ParseProfileInteger(*v).value_or(default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  std::optional<std::string> v;
  if (!Lookup(section, key, &v).ok() || !v) return default_value;
  // Only the exact text True is true; true, TRUE or 1 read as false.
  return *v == "True";
}

Date IniFile::ReadDate(std::string_view section, std::string_view key, Date default_value) const {
  std::optional<std::string> v;
  if (!Lookup(section, key, &v).ok() || !v) return default_value;
  return ParseShortDate(*v).value_or(default_value);
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  std::string sec;
  if (!text::EncodeCp932(section, &sec)) return keys;
  std::string bytes;
  bool exists = false;
  if (!ReadFileBytes(ActualPath(), &bytes, &exists).ok() || !exists) return keys;
  for (auto& [name, value] : internal::IniDocument(bytes, kProfileDialect).Entries(sec)) {
    std::string utf8;
    // A key name that is not CP932 could not be asked for by name either; leave it out.
    if (text::DecodeCp932(name, &utf8)) keys.push_back(std::move(utf8));
  }
  return keys;
}

bool IniFile::SectionExists(std::string_view section) const {
  std::string sec;
  if (!text::EncodeCp932(section, &sec)) return false;
  std::string bytes;
  bool exists = false;
  if (!ReadFileBytes(ActualPath(), &bytes, &exists).ok() || !exists) return false;
  return internal::IniDocument(bytes, kProfileDialect).HasSection(sec);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  std::optional<std::string> v;
  return Lookup(section, key, &v).ok() && v.has_value();
}

Status IniFile::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) {
  // All checks and encodings run before Modify, so an invalid name or value returns with the file
  // untouched.
  KV_RETURN_IF_ERROR(CheckNames(file_, section, key, true));
  if (std::string why = internal::BadValue(value); !why.empty()) {
    return Status::InvalidArgument(Where(file_, section, key) + " の値は書けません（" + why + "）");
  }
  std::string sec, k, v;
  KV_RETURN_IF_ERROR(Encode(file_, "セクション名", section, &sec));
  KV_RETURN_IF_ERROR(Encode(file_, "キー名", key, &k));
  KV_RETURN_IF_ERROR(Encode(file_, "値", value, &v));
  return Modify(ActualPath(), [&](internal::IniDocument& doc) { doc.Set(sec, k, v); });
}

Status IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

Status IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "True" : "False");
}

Status IniFile::WriteDate(std::string_view section, std::string_view key, Date value) {
  return WriteString(section, key, value.Slash());
}

Status IniFile::EraseSection(std::string_view section) {
  KV_RETURN_IF_ERROR(CheckNames(file_, section, {}, false));
  std::string sec;
  KV_RETURN_IF_ERROR(Encode(file_, "セクション名", section, &sec));
  // A missing section leaves the serialized text equal to the file's bytes, so nothing is written
  // or created.
  return Modify(ActualPath(), [&](internal::IniDocument& doc) { doc.EraseSection(sec); });
}

Status IniFile::DeleteKey(std::string_view section, std::string_view key) {
  KV_RETURN_IF_ERROR(CheckNames(file_, section, key, true));
  std::string sec, k;
  KV_RETURN_IF_ERROR(Encode(file_, "セクション名", section, &sec));
  KV_RETURN_IF_ERROR(Encode(file_, "キー名", key, &k));
  return Modify(ActualPath(), [&](internal::IniDocument& doc) { doc.Remove(sec, k); });
}

Status IniFile::ReplaceSection(std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& entries) {
  KV_RETURN_IF_ERROR(CheckNames(file_, section, {}, false));
  std::string sec;
  KV_RETURN_IF_ERROR(Encode(file_, "セクション名", section, &sec));
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [key, value] : entries) {
    // Every entry is checked and encoded before Modify runs, so one bad entry leaves the whole
    // section as it was.
    KV_RETURN_IF_ERROR(CheckNames(file_, section, key, true));
    if (std::string why = internal::BadValue(value); !why.empty()) {
      return Status::InvalidArgument(Where(file_, section, key) + " の値は書けません（" + why + "）");
    }
    std::string k, v;
    KV_RETURN_IF_ERROR(Encode(file_, "キー名", key, &k));
    KV_RETURN_IF_ERROR(Encode(file_, "値", value, &v));
    encoded.emplace_back(std::move(k), std::move(v));
  }
  return Modify(ActualPath(), [&](internal::IniDocument& doc) {
    // Erasing first and then setting each key puts all entries in one fresh block at the end of
    // the file; a key repeated in entries keeps its later value.
    doc.EraseSection(sec);
    for (const auto& [k, v] : encoded) doc.Set(sec, k, v);
  });
}

std::optional<int> ParseProfileInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  // The sign is read before the base prefix, so -$10 and +0x10 are accepted.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  // Hexadecimal may use all 32 bits (a colour 0x00BBGGRR, or $FFFFFFFF for -1); decimal
  // must fit the signed range.
  const uint64_t limit =
      base == 16 ? 0xFFFFFFFFull
                 : static_cast<uint64_t>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  // For decimal, the limit reaches 2147483648 only when the value is negative, so -2147483648
  // parses but 2147483648 does not.
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checking after each digit stops the loop long before uint64 could overflow, since the limit
    // is at most 2^32 - 1.
    if (v > limit) return std::nullopt;
  }
  // Hexadecimal is taken as a 32-bit pattern: $FFFFFFFF becomes -1, and -$FFFFFFFF then becomes 1.
  int64_t r = base == 16 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))
                         : static_cast<int64_t>(v);
  if (negative) r = -r;
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) {
    return std::nullopt;  // only -(-2^31) from "-$80000000"
  }
  return static_cast<int>(r);
}

std::optional<Date> ParseShortDate(std::string_view s) {
  s = internal::TrimBlanks(s);
  // Reads at most max digits and succeeds when at least min were read; the year needs exactly four
  // digits, the month and day one or two.
  auto digits = [&](size_t* i, size_t min, size_t max, int* out) {
    size_t start = *i;
    int v = 0;
    while (*i < s.size() && *i - start < max && s[*i] >= '0' && s[*i] <= '9') {
      v = v * 10 + (s[*i] - '0');
      ++*i;
    }
    *out = v;
    return *i - start >= min;
  };
  size_t i = 0;
  Date d;
  if (!digits(&i, 4, 4, &d.year)) return std::nullopt;
  if (i >= s.size() || s[i++] != '/') return std::nullopt;
  if (!digits(&i, 1, 2, &d.month)) return std::nullopt;
  if (i >= s.size() || s[i++] != '/') return std::nullopt;
  if (!digits(&i, 1, 2, &d.day)) return std::nullopt;
  // Trailing text fails, and valid() rejects dates that do not exist, such as 2023/2/29.
  if (i != s.size() || !d.valid()) return std::nullopt;
  return d;
}

}  // namespace kv::config
