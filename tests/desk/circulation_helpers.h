// Helpers of the circulation windows' tests: a small library in a test folder (catalogue,
// readers, loans, reservations, Kiravel.ini), the links the windows take (a fixed day, a
// scripted password guard and input), and what the tables hold afterwards.
#pragma once

#include <QString>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desk/KashidashiLinks.h"
#include "desk_helpers.h"
#include "platform/dbase/value.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::circtest {

namespace fs = std::filesystem;
using kv::desktest::Row;

// Today in every circulation test: Tuesday 1 October 2024.
inline constexpr kv::Date kToday{2024, 10, 1};

class Library {
 public:
  // Settings (section, key, value) written to Kiravel.ini besides the school name, the
  // loan period 14 and the names of classes 21 and 22.
  using Setting = std::tuple<std::string, std::string, std::string>;
  explicit Library(const std::vector<Setting>& settings = {});
  ~Library();

  const fs::path& folder() const { return folder_; }
  fs::path Table(const char* name) const { return folder_ / (std::string(name) + ".dbf"); }
  fs::path Ini() const { return folder_ / "Kiravel.ini"; }
  void Set(const std::string& section, const std::string& key, const std::string& value);

  // Opens the data module on the folder (after the rows a test adds).
  void Open();
  kv::core::TDataModule1& dm() { return *dm_; }

  // The links of the windows: this data module, Kiravel.ini, the day `today`, a password
  // guard answering `password_ok`, an input dialog answering from `inputs`.
  kv::desk::DeskLinks Links();

  kv::Date today = kToday;
  bool password_ok = true;
  int password_asked = 0;
  std::deque<QString> inputs;  // an empty text stands for cancel
  struct Asked {
    QString caption, prompt;
    int help = 0;
  };
  std::vector<Asked> asked;

 private:
  kv::desktest::DeskWorld world_;
  fs::path folder_;
  std::unique_ptr<kv::core::TDataModule1> dm_;
};

// The bytes of the four tables (and their index files): equal snapshots mean nothing was
// written.
std::map<std::string, std::string> Snapshot(const fs::path& folder);

// The records of a table file, live ones, as field name -> value.
std::vector<Row> Records(const fs::path& table);
// The loans of `book` in record order.
std::vector<Row> LoansOf(const fs::path& folder, int64_t book);
bool IsOpen(const Row& loan);

kv::Value I(int64_t i);
kv::Value T(const std::string& s);
kv::Value Dt(int y, int m, int d);
Row Loan(int64_t reader, int64_t book, kv::Date lent, kv::Date due, bool returned = false);

}  // namespace kv::circtest
