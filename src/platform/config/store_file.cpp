/*
 * Shared steps for the config layer's own INI files: LoadStore parses the file's bytes with
 * kStoreDialect, ChangeStore reads and parses the same way, lets the caller edit the document and
 * replaces the file atomically, and CheckEntry tests section, optional key and optional value in
 * that order, reporting the first failure as InvalidArgument naming the file.
 */
#include "platform/config/store_file.h"

#include "platform/config/atomic_file.h"

namespace kv::config::internal {

Status LoadStore(const std::filesystem::path& file, std::optional<IniDocument>* doc) {
  std::string bytes;
  bool exists = false;
  KV_RETURN_IF_ERROR(ReadFileBytes(file, &bytes, &exists));
  doc->emplace(bytes, kStoreDialect);
  return Status::OK();
}

Status ChangeStore(const std::filesystem::path& file,
                   const std::function<void(IniDocument&)>& change) {
  std::string bytes;
  bool exists = false;
  KV_RETURN_IF_ERROR(ReadFileBytes(file, &bytes, &exists));
  IniDocument doc(bytes, kStoreDialect);
  change(doc);
  std::string out = doc.Serialize();
  // Serialized text equal to what was read means nothing changed, for example removing a key that
  // was not there, so the file is not rewritten.
  if (out == bytes) return Status::OK();
  AtomicWriteOptions options;
  // Lets the first write create the missing config folder.
  options.create_parent = true;
  return WriteFileAtomically(file, out, options);
}

Status CheckEntry(const std::filesystem::path& file, std::string_view section,
                  const std::string_view* key, const std::string_view* value) {
  std::string where = "設定ファイル「" + file.string() + "」";
  if (std::string why = BadSectionName(section); !why.empty()) {
    return Status::InvalidArgument(where + "のセクション名「" + std::string(section) +
                                   "」は使えません（" + why + "）");
  }
  if (key != nullptr) {
    if (std::string why = BadKeyName(*key); !why.empty()) {
      return Status::InvalidArgument(where + "の名前「" + std::string(*key) + "」は使えません（" +
                                     why + "）");
    }
  }
  if (value != nullptr) {
    if (std::string why = BadValue(*value); !why.empty()) {
      return Status::InvalidArgument(where + "の[" + std::string(section) + "]" +
                                     (key ? " " + std::string(*key) : std::string()) +
                                     " の値は書けません（" + why + "）");
    }
  }
  return Status::OK();
}

}  // namespace kv::config::internal
