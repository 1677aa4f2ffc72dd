// Small tables and files for the import tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbase/table.h"

namespace kv::test {

// Creates `path` with `fields` (with its production index when `index`) and opens it shared.
std::unique_ptr<dbase::Table> MakeTable(const std::filesystem::path& path,
                                        const std::vector<dbase::FieldDef>& fields, bool index);
// Every live record, each value as display text.
std::vector<std::vector<std::string>> Rows(dbase::Table& table);
// Writes `utf8` to `path` in CP932.
void WriteCp932File(const std::filesystem::path& path, const std::string& utf8);
// A file of tests/fixtures/imports.
std::filesystem::path ImportFixture(const std::string& name);

}  // namespace kv::test
