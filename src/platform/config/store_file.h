// The common part of our own UTF-8 INI files (the per-user store and the alias store):
// fresh read on every look-up, atomic replacement on every change, the folder made on the
// first write. Internal to the config layer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config/ini_document.h"
#include "platform/base/status.h"

namespace kv::config::internal {

// Values are kept exactly as written: these files stand for the registry and the engine's
// configuration, which stored text as given.
inline constexpr IniDialect kStoreDialect{/*cp932=*/false, /*trim_values=*/false};

// Reads the file into *doc (empty when the file is missing).
Status LoadStore(const std::filesystem::path& file, std::optional<IniDocument>* doc);

// Reads the file, applies `change`, and writes the result when it differs (creating the
// folder when needed).
Status ChangeStore(const std::filesystem::path& file,
                   const std::function<void(IniDocument&)>& change);

// InvalidArgument naming the file when a section, key or value cannot stand in the file.
// `key` and `value` may be null when not involved.
Status CheckEntry(const std::filesystem::path& file, std::string_view section,
                  const std::string_view* key, const std::string_view* value);

}  // namespace kv::config::internal
