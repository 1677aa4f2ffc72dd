// Fixtures of the entry form tests: catalogue table files and data folders in the 図書
// layout, read back record by record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/dbase/value.h"

namespace kv::test {

// One record: field name and value (of the field's type); fields not named stay blank.
using Book = std::vector<std::pair<std::string, kv::Value>>;

// A record with the fields the tests mostly look at; a negative number leaves 登録番号 blank,
// empty texts leave their fields blank.
Book MakeBook(int64_t number, const std::string& title, const std::string& author = "",
              const std::string& publisher = "", const std::string& bunrui_kigou = "",
              const std::string& tosho_kigou = "");

// Creates `file` in the 図書 layout holding `books` in this order; with `with_index` it gets
// the production index with the unique tag on 登録番号, as 図書 and new entry files have.
void MakeZoshoFile(const std::filesystem::path& file, const std::vector<Book>& books,
                   bool with_index);

// The values of field `name` of the live records of `file`, in record order.
std::vector<kv::Value> ReadColumn(const std::filesystem::path& file, const std::string& name);
// The same as display texts ("" for blank).
std::vector<std::string> ReadTexts(const std::filesystem::path& file, const std::string& name);

// A data folder for the desk program's data module: 図書 (with its index) holding `books`,
// and empty 貸出返却, 利用者 and 貸出予約.
void MakeDataFolder(const std::filesystem::path& folder, const std::vector<Book>& books);

// Removes everything in the test's configuration folder (per-user store, Windows folder).
void ClearConfig();

}  // namespace kv::test
