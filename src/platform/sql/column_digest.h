// ColumnDigest: some fields of every live record of a table, as the SQL layer reads them
// (a C field trimmed and decoded to UTF-8; other types as their value's text), field by
// field. A search that reads only those fields scans a few megabytes instead of the whole
// table: the catalogue's 図書.dbf is some 230 MB for 100,000 books, and reading it is most
// of a search's time. Each field's texts lie one after another in one column, each followed
// by a NUL, so that a text sought in a whole column is found in one pass, and a text
// holding no NUL is only ever found inside one record's text.
//
// A digest describes the table file as it was when it was made: its device, inode, size
// and modification and change times, which any write by any program changes. It is kept:
// - in memory by a long-lived caller, which asks Reusable() before each use (one stat);
// - in a file of a cache folder, so that a new process (a web request) maps the digest
//   instead of reading the table. The file is written to a temporary name and renamed, and
//   used only when its description still matches the table. Reading it is bounds-checked
//   throughout: a damaged file can give wrong texts, never a read outside it.
// A digest made while the table's last change is less than kSettleSeconds old is used for
// the search that made it and never again: a write that follows within the same tick of
// the file system's clock would leave the times as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace kv::sql {

class ColumnDigest {
 public:
  // How old the table's last change must be for a digest to be kept (seconds). Covers the
  // coarsest file times of the file systems a data folder lives on.
  static constexpr int kSettleSeconds = 3;

  struct Options {
    // Where digest files are kept; empty: none is read or written.
    std::filesystem::path cache_dir;
    int settle_seconds = kSettleSeconds;
    // One of the fields, or empty: the entries come in the order of that field's texts as
    // ORDER BY gives them (the CP932 collation), equal texts in record order. Empty: in
    // record order.
    std::string order_by;
    // For a process that answers once and ends (a web request): a digest is made only
    // where it will be kept for the next one (a cache folder that can be written to, a
    // table that has been still for kSettleSeconds); elsewhere Load gives no digest
    // (*out null), and the caller reads the table its own way, which costs less than
    // making a digest to use once.
    bool only_if_kept = false;
  };

  // The digest of `fields` (names as in the table) of the table file `table`: read from
  // the cache folder when a file there still describes the table, else made from the table
  // (and written there when it may be kept; a folder that cannot be written to is only a
  // lost saving). NotFound when a field is not in the table; InvalidArgument when order_by
  // is not one of `fields`. A text with bytes CP932 cannot decode keeps them
  // (text::DecodeStoredText), as the SQL layer reads it.
  static Status Load(const std::filesystem::path& table, const std::vector<std::string>& fields,
                     const Options& options, std::shared_ptr<const ColumnDigest>* out);

  ~ColumnDigest();
  ColumnDigest(const ColumnDigest&) = delete;
  ColumnDigest& operator=(const ColumnDigest&) = delete;

  // Whether the table file is still the one described, and this may be used again.
  bool Reusable() const;
  // Whether this was read from the cache folder rather than made from the table.
  bool from_file() const { return from_file_; }

  const std::vector<std::string>& fields() const { return fields_; }
  // Live records described ("entries"), in the order of Options::order_by.
  size_t size() const { return count_; }
  uint32_t recno(size_t entry) const;
  // Field `field` (index in fields()) of entry `entry`. A view into this digest.
  std::string_view Text(size_t entry, int field) const;

  // The whole column of `field`: each entry's text and a NUL, in entry order.
  std::string_view Column(int field) const;
  // The entry whose text (or its closing NUL) holds byte `pos` of Column(field), searching
  // from entry `from` on (positions asked in increasing order make this a short walk).
  size_t EntryAt(int field, size_t pos, size_t from = 0) const;
  // Where entry `entry`'s text begins in Column(field).
  size_t Start(int field, size_t entry) const;
  // Brings the columns of these fields into memory in one go, ahead of a scan: reading a
  // mapped file page by page costs a fault per few pages.
  void Prefetch(const std::vector<int>& fields) const;

  struct Stamp;
  struct Rep;

 private:
  ColumnDigest();
  static void Reorder(int field, Rep* rep);
  // One column: starts[e] is where entry e's text begins in text; starts[size()] is the
  // column's length. In this object's vectors, or in the mapped cache file.
  struct Col {
    const uint32_t* starts = nullptr;
    std::string_view text;
  };
  std::vector<std::string> fields_;
  size_t count_ = 0;
  const uint32_t* recnos_ = nullptr;
  std::vector<Col> cols_;
  std::unique_ptr<Rep> rep_;
  bool from_file_ = false;
};

}  // namespace kv::sql
