/*
 * Per-user settings stored through the shared store helpers, with file_ as the only state: each
 * read loads and parses the whole file afresh and falls back to the caller's default on any load
 * failure, and each write checks names and value with CheckEntry before ChangeStore rewrites the
 * file.
 */
#include "platform/config/user_store.h"

#include <optional>

#include "platform/config/ini_file.h"
#include "platform/config/store_file.h"

namespace kv::config {

UserStore::UserStore() : file_(ConfigDir() / kUserStoreFileName) {}

UserStore::UserStore(std::filesystem::path file) : file_(std::move(file)) {}

std::string UserStore::ReadString(std::string_view section, std::string_view ident,
                                  std::string_view default_value) const {
  std::optional<internal::IniDocument> doc;
  if (!internal::LoadStore(file_, &doc).ok()) return std::string(default_value);
  return doc->Get(section, ident).value_or(std::string(default_value));
}

int UserStore::ReadInteger(std::string_view section, std::string_view ident,
                           int default_value) const {
  std::optional<internal::IniDocument> doc;
  if (!internal::LoadStore(file_, &doc).ok()) return default_value;
  std::optional<std::string> v = doc->Get(section, ident);
  if (!v) return default_value;
  // Text present but not a number also gives the default, so only ValueExists can tell it apart
  // from a missing value.
  return ParseProfileInteger(*v).value_or(default_value);
}

bool UserStore::ValueExists(std::string_view section, std::string_view ident) const {
  std::optional<internal::IniDocument> doc;
  // The document is looked at only after a successful load; a failed load counts as absent.
  return internal::LoadStore(file_, &doc).ok() && doc->Get(section, ident).has_value();
}

Status UserStore::WriteString(std::string_view section, std::string_view ident,
                              std::string_view value) {
  KV_RETURN_IF_ERROR(internal::CheckEntry(file_, section, &ident, &value));
  // The lambda holds references to the caller's views, which ChangeStore uses before it returns.
  return internal::ChangeStore(file_,
                               [&](internal::IniDocument& doc) { doc.Set(section, ident, value); });
}

Status UserStore::WriteInteger(std::string_view section, std::string_view ident, int value) {
  return WriteString(section, ident, std::to_string(value));
}

Status UserStore::DeleteKey(std::string_view section, std::string_view ident) {
  KV_RETURN_IF_ERROR(internal::CheckEntry(file_, section, &ident, nullptr));
  return internal::ChangeStore(file_,
                               [&](internal::IniDocument& doc) { doc.Remove(section, ident); });
}

}  // namespace kv::config
