/*
 * Keeps the engine's aliases as sections of an INI file. Every call loads the file through
 * internal::LoadStore, and each change goes through one internal::ChangeStore call. Add and Modify
 * check the alias name and load the store to test whether the section exists. They then hand the
 * parameter lines to SetParams, which splits and checks every line before writing any. DataFolder
 * reads the first parameter line of the alias Tosho and takes what follows "PATH=" as the data
 * folder.
 */
#include "platform/config/alias_store.h"

#include <algorithm>
#include <optional>

#include "platform/config/ini_document.h"
#include "platform/config/store_file.h"

namespace kv::config {

namespace {

// Splits "NAME=value" at the first '='.
Status SplitParam(const std::filesystem::path& file, std::string_view alias, std::string_view line,
                  std::string_view* name, std::string_view* value) {
  // Splits at the first '=', so a value may hold more of them: "PATH=a=b" gives the name "PATH"
  // and the value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return Status::InvalidArgument("別名「" + std::string(alias) + "」のパラメータ「" +
                                   std::string(line) + "」に「=」がありません（" + file.string() +
                                   "）");
  }
  *name = line.substr(0, eq);
  *value = line.substr(eq + 1);
  // name and value are views into the caller's line; CheckEntry gets both before anything is
  // stored.
  return internal::CheckEntry(file, alias, name, value);
}

Status SetParams(const std::filesystem::path& file, std::string_view alias,
                 const std::vector<std::string>& params, bool add_driver) {
  // The views point into params and into the constants, both of which outlive the write below.
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  bool has_driver = false;
  for (const std::string& line : params) {
    std::string_view name, value;
    // Every line is checked before ChangeStore runs, so one bad line leaves the file as it was.
    KV_RETURN_IF_ERROR(SplitParam(file, alias, line, &name, &value));
    entries.emplace_back(name, value);
    if (internal::TrimBlanks(name) == kDriverParam) has_driver = true;
  }
  // The driver goes after the given lines, keeping "PATH=" first; Modify passes false, so it never
  // adds a driver line.
  if (add_driver && !has_driver) entries.emplace_back(kDriverParam, kDbaseDriver);
  return internal::ChangeStore(file, [&](internal::IniDocument& doc) {
    // All entries are set inside one ChangeStore callback, so the whole call makes a single write.
    for (auto [name, value] : entries) doc.Set(alias, name, value);
  });
}

}  // namespace

AliasStore::AliasStore() : file_(ConfigDir() / kAliasFileName) {}

AliasStore::AliasStore(std::filesystem::path file) : file_(std::move(file)) {}

bool AliasStore::Exists(std::string_view name) const {
  std::optional<internal::IniDocument> doc;
  // A file that cannot be loaded counts as no alias; its Status is dropped here.
  return internal::LoadStore(file_, &doc).ok() && doc->HasSection(name);
}

Status AliasStore::Add(std::string_view name, const std::vector<std::string>& params) {
  // The name is checked before the file is read, so a bad name fails even when the store cannot be
  // loaded.
  KV_RETURN_IF_ERROR(internal::CheckEntry(file_, name, nullptr, nullptr));
  std::optional<internal::IniDocument> doc;
  KV_RETURN_IF_ERROR(internal::LoadStore(file_, &doc));
  if (doc->HasSection(name)) {
    return Status::InvalidArgument("別名「" + std::string(name) + "」はすでにあります（" +
                                   file_.string() + "）");
  }
  return SetParams(file_, name, params, /*add_driver=*/true);
}

Status AliasStore::Modify(std::string_view name, const std::vector<std::string>& params) {
  KV_RETURN_IF_ERROR(internal::CheckEntry(file_, name, nullptr, nullptr));
  std::optional<internal::IniDocument> doc;
  KV_RETURN_IF_ERROR(internal::LoadStore(file_, &doc));
  if (!doc->HasSection(name)) {
    return Status::NotFound("別名「" + std::string(name) + "」がありません（" + file_.string() +
                            "）");
  }
  return SetParams(file_, name, params, /*add_driver=*/false);
}

Status AliasStore::Params(std::string_view name, std::vector<std::string>* lines) const {
  lines->clear();
  std::optional<internal::IniDocument> doc;
  KV_RETURN_IF_ERROR(internal::LoadStore(file_, &doc));
  if (!doc->HasSection(name)) {
    return Status::NotFound("別名「" + std::string(name) + "」がありません（" + file_.string() +
                            "）");
  }
  // Each entry is rebuilt as "key=value" in the order the file holds them.
  for (auto& [key, value] : doc->Entries(name)) lines->push_back(key + "=" + value);
  return Status::OK();
}

Status DataFolder(std::filesystem::path* folder) {
  // Cleared first, so every failure leaves *folder empty.
  folder->clear();
  AliasStore store;
  std::vector<std::string> lines;
  Status s = store.Params(kToshoAlias, &lines);
  // A missing alias gets its own message naming the setting; other errors pass through unchanged.
  if (s.IsNotFound()) {
    return Status::NotFound("データのある場所（別名「" + std::string(kToshoAlias) +
                            "」）が設定されていません");
  }
  KV_RETURN_IF_ERROR(s);
  // The first line is "PATH=" and the folder; the programs always took it from the sixth
  // character on.
  constexpr std::string_view kPath = "PATH=";
  // The size check comes first, so std::equal never reads past the line. The lambda uppercases
  // ASCII letters of the line only, so "path=/srv/tosho" matches as well as "PATH=/srv/tosho".
  if (lines.empty() || lines.front().size() < kPath.size() ||
      !std::equal(kPath.begin(), kPath.end(), lines.front().begin(),
                  [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 32 : b); })) {
    return Status::NotFound("別名「" + std::string(kToshoAlias) +
                            "」にデータのフォルダ（PATH）が設定されていません（" +
                            store.path().string() + "）");
  }
  // The rest of the line is taken as it stands, blanks included; for "PATH=/srv/tosho" the folder
  // is "/srv/tosho".
  std::string path = lines.front().substr(kPath.size());
  // A line of just "PATH=" leaves nothing after the prefix and is refused.
  if (path.empty()) {
    return Status::NotFound("別名「" + std::string(kToshoAlias) + "」のデータのフォルダが空です（" +
                            store.path().string() + "）");
  }
  *folder = path;
  return Status::OK();
}

}  // namespace kv::config
