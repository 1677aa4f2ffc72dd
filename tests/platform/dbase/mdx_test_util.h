// Helpers of the .MDX tests: a DBF reader of their own (so that the index is checked against
// records read without the engine under test), the expected entries of a tag, and the
// independent reader (Perl's XBase::Index) run on our files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dbase/mdx.h"
#include "platform/dbase/mdx_expr.h"
#include "platform/dbase/table.h"

namespace kv::dbase::mdxtest {

inline std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DbfData {
  std::string header;
  std::vector<FieldDef> fields;  // names as stored (ASCII in the fixtures)
  std::vector<std::string> records;
};

// Reads header, field descriptors and records by the layout alone.
inline DbfData ReadDbf(const std::filesystem::path& p) {
  DbfData d;
  std::string b = Slurp(p);
  auto u16 = [&](size_t o) {
    return static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8);
  };
  uint32_t count = static_cast<uint8_t>(b[4]) | (static_cast<uint8_t>(b[5]) << 8) |
                   (static_cast<uint8_t>(b[6]) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(b[7])) << 24);
  size_t header_len = u16(8), rec_len = u16(10);
  d.header = b.substr(0, header_len);
  uint32_t offset = 1;
  for (size_t o = 32; o + 32 <= header_len && b[o] != 0x0D; o += 32) {
    FieldDef f;
    f.name = std::string(b.data() + o, strnlen(b.data() + o, 11));
    f.type = b[o + 11];
    f.length = static_cast<uint8_t>(b[o + 16]);
    f.decimals = static_cast<uint8_t>(b[o + 17]);
    f.indexed = b[o + 31] != 0;
    f.offset = offset;
    offset += f.length;
    d.fields.push_back(f);
  }
  for (uint32_t i = 0; i < count && header_len + (i + 1) * rec_len <= b.size(); ++i) {
    d.records.push_back(b.substr(header_len + i * rec_len, rec_len));
  }
  return d;
}

// The entries a tag should hold for these records.
inline std::vector<MdxEntry> ExpectedEntries(const KeyExpression& expr, TagFilter filter,
                                             const std::vector<std::string>& records) {
  std::vector<MdxEntry> out;
  if (filter == TagFilter::kNone) return out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (filter == TagFilter::kNotDeleted && records[i][0] == '*') continue;
    MdxEntry e;
    EXPECT_TRUE(expr.Evaluate(records[i], &e.key).ok());
    e.recno = static_cast<uint32_t>(i + 1);
    out.push_back(std::move(e));
  }
  return out;
}

// Every entry of a tag in tag order, as "recno:hexkey" lines.
inline std::vector<std::string> OurEntries(MdxFile* mdx, int tag) {
  std::vector<std::string> out;
  Status s = mdx->Scan(tag, nullptr, nullptr, [&](std::string_view key, uint32_t recno) {
    out.push_back(std::to_string(recno) + ":" + Hex(key));
    return true;
  });
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

inline bool HavePerlXBase() { return std::system("perl -MXBase::Index -e1 2>/dev/null") == 0; }

// The same lines as read by Perl's XBase::Index (an independent reader). *ok is false when
// perl failed.
inline std::vector<std::string> PerlEntries(const std::filesystem::path& mdx,
                                            const std::string& tag_cp932, bool* ok) {
  std::string cmd =
      "perl -MXBase::Index -e '"
      "my $i = XBase::Index->new($ARGV[0], tag => pack(\"H*\", $ARGV[1])) or die "
      "XBase::Index->errstr;"
      "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print $v, \":\", unpack(\"H*\", $k), "
      "\"\\n\" }' '" +
      mdx.string() + "' " + Hex(tag_cp932) + " 2>&1";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *ok = false;
    return out;
  }
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  int rc = pclose(p);
  *ok = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace kv::dbase::mdxtest
