// MdxFile on real files written by another engine and on files of our own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "mdx_test_util.h"
#include "platform/dbase/bcd.h"
#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

using mdxtest::Hex;

#define ASSERT_OK(expr)                                       \
  do {                                                        \
    ::kv::Status _st = (expr);                                \
    ASSERT_TRUE(_st.ok()) << #expr << ": " << _st.ToString(); \
  } while (0)

std::filesystem::path RealDir() { return test::FixturesDir() / "dbase" / "mdx-real"; }

std::string NKey(int64_t v) {
  std::string k;
  EXPECT_TRUE(bcd::FromText(std::to_string(v), &k));
  return k;
}

std::string CKey(const std::string& s, size_t len) {
  std::string k = s;
  k.resize(len, ' ');
  return k;
}

MdxTagDef Def(const char* name, char type, int len, bool unique, const char* filter = "") {
  MdxTagDef d;
  d.name = name;
  d.expression = name;
  d.key_type = type;
  d.key_length = len;
  d.unique = unique;
  d.filter = filter;
  return d;
}

std::vector<uint32_t> FindAll(MdxFile* m, int tag, const std::string& key) {
  std::vector<uint32_t> r;
  Status s = m->Find(tag, key, &r);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return r;
}

// ---- real files ----

TEST(MdxReal, EveryTagHoldsTheKeysOfItsRecords) {
  struct Case {
    const char* table;
    std::vector<std::string> tags;  // in file order
  };
  const Case cases[] = {
      {"BAUSTEIN", {"ID_TAG", "TYPNUMBER_"}},
      {"CHANGELOG", {"ID_TAG", "DATETIME_T", "USER_TAG", "ACTION_TAG", "OBJECTID_T", "LEVEL_TAG"}},
      {"SIPROM", {"ID_TAG", "LINK_TAG"}},
      {"symlist/SYMLIST", {"__ID", "__USKZ", "__SKZ", "__OPIEC", "__OPHIST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    mdxtest::DbfData dbf = mdxtest::ReadDbf(RealDir() / (std::string(c.table) + ".DBF"));
    std::unique_ptr<MdxFile> mdx;
    MdxOpenOptions o;
    o.read_only = true;
    ASSERT_OK(MdxFile::Open(RealDir() / (std::string(c.table) + ".MDX"), o, &mdx));
    ASSERT_EQ(mdx->tag_count(), static_cast<int>(c.tags.size()));
    EXPECT_EQ(mdx->block_size(), 1024);
    std::vector<std::vector<MdxEntry>> want(c.tags.size());
    std::vector<const std::vector<MdxEntry>*> want_ptrs;
    for (int i = 0; i < mdx->tag_count(); ++i) {
      const MdxTagDef& t = mdx->tag(i);
      EXPECT_EQ(t.name, c.tags[i]);
      KeyExpression e;
      // Every expression of these files is one this engine evaluates.
      ASSERT_OK(KeyExpression::Parse(t.expression, dbf.fields, &e));
      EXPECT_EQ(e.type(), t.key_type) << t.expression;
      EXPECT_EQ(e.length(), t.key_length) << t.expression;
      want[i] = mdxtest::ExpectedEntries(e, ParseTagFilter(t.filter), dbf.records);
      want_ptrs.push_back(&want[i]);
      // A field indexed alone carries the production-index flag in its descriptor.
      if (e.single_field() >= 0) {
        EXPECT_TRUE(dbf.fields[e.single_field()].indexed) << t.name;
      }
    }
    MdxCheckReport report;
    Status s = mdx->Check(&want_ptrs, &report);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(report.free_blocks, 0u);
    for (const auto& t : report.tags) EXPECT_EQ(t.depth, 1);
    // The production flag of the table header.
    EXPECT_EQ(dbf.header[28], 1);
  }
}

TEST(MdxReal, ReadsTagDefinitions) {
  std::unique_ptr<MdxFile> mdx;
  MdxOpenOptions o;
  o.read_only = true;
  ASSERT_OK(MdxFile::Open(RealDir() / "SIPROM.MDX", o, &mdx));
  EXPECT_TRUE(mdx->tag(0).unique);
  EXPECT_EQ(mdx->tag(0).key_type, 'N');
  EXPECT_EQ(mdx->tag(0).filter, ".NOT. DELETED()");
  EXPECT_FALSE(mdx->tag(1).unique);
  EXPECT_EQ(mdx->tag(1).key_length, 44);
  EXPECT_EQ(mdx->tag(1).expression,
            "STR(PUNITTYPE,11,0)+STR(PUNITID,11,0)+STR(POBJTYPE,11,0)+STR(POBJID,11,0)");
  // This engine files equal keys newest first; a search still finds them all.
  std::vector<uint32_t> r = FindAll(mdx.get(), 1, "          0          0    1122305        185");
  EXPECT_EQ(r, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(FindAll(mdx.get(), 0, NKey(2)), std::vector<uint32_t>{2});
  EXPECT_TRUE(FindAll(mdx.get(), 0, NKey(3)).empty());
  // Read-only: no change.
  EXPECT_TRUE(mdx->Insert(0, NKey(3), 3).IsNotSupported());

  ASSERT_OK(MdxFile::Open(RealDir() / "symlist" / "SYMLIST.MDX", o, &mdx));
  EXPECT_EQ(ParseTagFilter(mdx->tag(4).filter), TagFilter::kNone);
}

TEST(MdxReal, OurCopyOfARealFileTakesChanges) {
  test::TempDir dir;
  std::filesystem::copy_file(RealDir() / "BAUSTEIN.MDX", dir / "B.MDX");
  std::filesystem::permissions(dir / "B.MDX", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "B.MDX", {}, &mdx));
  bool added = true;
  ASSERT_OK(mdx->Insert(0, NKey(5), 11, &added));
  EXPECT_FALSE(added);  // unique: 5 is there
  for (int i = 11; i <= 200; ++i) ASSERT_OK(mdx->Insert(0, NKey(i), static_cast<uint32_t>(i)));
  ASSERT_OK(mdx->Insert(1, CKey("0001000013", 10), 11, &added));
  EXPECT_FALSE(added);  // this tag is unique too
  ASSERT_OK(mdx->Insert(1, CKey("0001000014", 10), 11, &added));
  EXPECT_TRUE(added);
  EXPECT_EQ(FindAll(mdx.get(), 1, CKey("0001000013", 10)), std::vector<uint32_t>{3});
  EXPECT_EQ(FindAll(mdx.get(), 1, CKey("0001000014", 10)), std::vector<uint32_t>{11});
  MdxCheckReport report;
  ASSERT_OK(mdx->Check(nullptr, &report));
  EXPECT_EQ(report.tags[0].keys, 200u);
  EXPECT_EQ(report.tags[0].depth, 2);
  bool ok = false;
  if (mdxtest::HavePerlXBase()) {
    EXPECT_EQ(mdxtest::PerlEntries(dir / "B.MDX", "ID_TAG", &ok),
              mdxtest::OurEntries(mdx.get(), 0));
    EXPECT_TRUE(ok);
  }
}

// ---- files of our own ----

TEST(MdxCreate, RefusesBadDefinitions) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::vector<MdxTagDef> tags;
    MdxCreateOptions options;
  };
  MdxTagDef long_name = Def("ABCDEFGHIJK", 'N', 12, false);
  MdxTagDef jp_long = Def("登録番号登録", 'N', 12, false);  // 12 bytes in CP932
  MdxTagDef n_len = Def("N", 'N', 10, false);
  MdxTagDef c_long = Def("C", 'C', 101, false);
  MdxTagDef no_expr = Def("E", 'C', 10, false);
  no_expr.expression.clear();
  MdxCreateOptions small;
  small.block_pages = 1;
  const Case cases[] = {
      {"name too long", {long_name}, {}},
      {"name too long in CP932", {jp_long}, {}},
      {"N key not 12", {n_len}, {}},
      {"C key over 100", {c_long}, {}},
      {"no expression", {no_expr}, {}},
      {"same name twice", {Def("A", 'C', 5, false), Def("a", 'C', 5, false)}, {}},
      {"block of one page", {Def("A", 'C', 5, false)}, small},
  };
  for (const Case& c : cases) {
    Status s = MdxFile::Create(dir / "X.MDX", c.tags, {}, c.options);
    EXPECT_TRUE(s.IsInvalidArgument()) << c.what << ": " << s.ToString();
    EXPECT_FALSE(std::filesystem::exists(dir / "X.MDX")) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MdxCreate, WritesTheLayoutRealFilesHave) {
  test::TempDir dir;
  std::vector<MdxTagDef> tags = {Def("登録番号", 'N', 12, true, ".NOT. DELETED()"),
                                 Def("AUTHOR", 'C', 20, false, ".NOT. DELETED()")};
  MdxCreateOptions o;
  o.table_name = "図書";
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", tags, {{{NKey(7), 1}}}, o));
  std::string b = mdxtest::Slurp(dir / "T.MDX");
  // Header, two tag headers, two roots: 4 + 2*2 + 2*2 pages.
  ASSERT_EQ(b.size(), 12u * 512);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b.substr(4, 4), text::ToCp932("図書"));
  EXPECT_EQ(Hex(b.substr(20, 12)), "020000040130200002000000");
  EXPECT_EQ(Hex(b.substr(32, 8)), "0c00000000000000");
  EXPECT_EQ(b[529], 1);
  // Tag table: header page, name, 0x10, the search tree by name, 0x02, key type.
  EXPECT_EQ(Hex(b.substr(544, 4)), "04000000");
  EXPECT_EQ(b.substr(548, 8), text::ToCp932("登録番号"));
  EXPECT_EQ(Hex(b.substr(559, 6)), "10020000024e");       // AUTHOR < 登録番号: its left child
  EXPECT_EQ(Hex(b.substr(576 + 15, 6)), "100000010243");  // parent 1
  // Tag header of the unique N tag, as in the real files.
  std::string th = b.substr(4 * 512, 1024);
  EXPECT_EQ(Hex(th.substr(0, 8)), "0800000000000000");   // root page 8
  EXPECT_EQ(Hex(th.substr(8, 2)), "504e");               // unique, N
  EXPECT_EQ(Hex(th.substr(12, 8)), "0c003f0000001000");  // key 12, 63 per node, item 16
  EXPECT_EQ(th[23], 0x40);
  EXPECT_EQ(th.substr(24, 9), text::ToCp932("登録番号") + '\0');
  EXPECT_EQ(Hex(th.substr(244, 3)), "000101");
  EXPECT_EQ(th.substr(762, 16), std::string(".NOT. DELETED()") + '\0');
  // Its root leaf: one key.
  EXPECT_EQ(Hex(b.substr(8 * 512, 24)),
            "01000000"
            "00000000"
            "01000000"
            "350570000000000000000000");
  EXPECT_EQ(Hex(b.substr(8 * 512 + 24, 4)), "00000000");  // no pointer after a leaf's keys
}

// Keys of 100 bytes leave room for 9 per node: small trees get deep.
constexpr int kWide = 100;

TEST(MdxTree, FindsEqualKeysAcrossManyNodes) {
  test::TempDir dir;
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("K", 'C', kWide, false)}, {}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  // 60 copies of "M" among other keys, inserted in a scrambled record order.
  std::vector<uint32_t> recnos;
  for (uint32_t r = 1; r <= 300; ++r) recnos.push_back(r);
  std::shuffle(recnos.begin(), recnos.end(), std::mt19937(7));
  for (uint32_t r : recnos) {
    std::string k = r % 5 == 0 ? "M" : std::string(1, static_cast<char>('A' + r % 26));
    ASSERT_OK(mdx->Insert(0, CKey(k, kWide), r));
  }
  std::vector<uint32_t> m = FindAll(mdx.get(), 0, CKey("M", kWide));
  std::vector<uint32_t> want;
  for (uint32_t r = 1; r <= 300; ++r) {
    if (r % 5 == 0 || static_cast<char>('A' + r % 26) == 'M') want.push_back(r);
  }
  EXPECT_EQ(m, want);  // record order within equal keys
  int depth = 0;
  ASSERT_OK(mdx->Depth(0, &depth));
  EXPECT_GE(depth, 3);
  // Remove them all again, in a scrambled order.
  std::vector<uint32_t> order = want;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  for (uint32_t r : order) {
    bool removed = false;
    ASSERT_OK(mdx->Remove(0, CKey("M", kWide), r, &removed));
    EXPECT_TRUE(removed) << r;
  }
  EXPECT_TRUE(FindAll(mdx.get(), 0, CKey("M", kWide)).empty());
  bool removed = true;
  ASSERT_OK(mdx->Remove(0, CKey("M", kWide), want[0], &removed));
  EXPECT_FALSE(removed);
  MdxCheckReport report;
  Status s = mdx->Check(nullptr, &report);
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(report.tags[0].keys, 300u - want.size());
  EXPECT_GT(report.free_blocks, 0u);  // emptied nodes went to the free list
}

TEST(MdxTree, ScansRangesInOrder) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (int i = 1; i <= 500; ++i) e.push_back({NKey((i * 37) % 500), static_cast<uint32_t>(i)});
  MdxTagDef desc = Def("D", 'N', 12, false);
  desc.descending = true;
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("A", 'N', 12, false), desc}, {e, e}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  struct Case {
    int tag;
    int lo, hi;  // -1: open
    std::vector<int> want;
  };
  const Case cases[] = {
      {0, 10, 14, {10, 11, 12, 13, 14}}, {0, -1, 2, {0, 1, 2}},
      {0, 497, -1, {497, 498, 499}},     {0, 600, -1, {}},
      {1, 14, 10, {14, 13, 12, 11, 10}}, {1, -1, 498, {499, 498}},
  };
  for (const Case& c : cases) {
    std::string lo = NKey(c.lo), hi = NKey(c.hi);
    std::vector<int> got;
    ASSERT_OK(mdx->Scan(c.tag, c.lo < 0 ? nullptr : &lo, c.hi < 0 ? nullptr : &hi,
                        [&](std::string_view k, uint32_t) {
                          got.push_back(std::stoi(bcd::ToText(k)));
                          return true;
                        }));
    EXPECT_EQ(got, c.want) << c.tag << " " << c.lo << ".." << c.hi;
  }
}

// The model: what every tag must hold, checked against the file every 10,000 steps.
TEST(MdxTree, RandomChangesKeepTheTreeTrue) {
  test::TempDir dir;
  // A unique N tag (registration numbers) and a non-unique C tag with many equal keys.
  ASSERT_OK(
      MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true), Def("NAME", 'C', 24, false)}, {}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  std::mt19937_64 rng(20240601);
  struct Rec {
    int64_t no;
    std::string name;
    bool live;
  };
  std::vector<Rec> recs;
  std::set<int64_t> numbers;
  auto name_of = [&]() { return CKey("N" + std::to_string(rng() % 3000), 24); };
  auto new_number = [&]() {
    for (;;) {
      int64_t n = static_cast<int64_t>(rng() % 9000000000ull) + 1;
      if (numbers.insert(n).second) return n;
    }
  };
  auto checkpoint = [&](int step) {
    std::vector<MdxEntry> no, name;
    for (size_t i = 0; i < recs.size(); ++i) {
      if (!recs[i].live) continue;
      no.push_back({NKey(recs[i].no), static_cast<uint32_t>(i + 1)});
      name.push_back({recs[i].name, static_cast<uint32_t>(i + 1)});
    }
    std::vector<const std::vector<MdxEntry>*> want = {&no, &name};
    MdxCheckReport report;
    Status s = mdx->Check(&want, &report);
    ASSERT_TRUE(s.ok()) << "step " << step << ": " << s.ToString();
    // Equal keys in record order: the scan is exactly the sorted model.
    std::stable_sort(name.begin(), name.end(), [](const MdxEntry& a, const MdxEntry& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    std::vector<std::string> want_lines;
    for (const MdxEntry& e : name) want_lines.push_back(std::to_string(e.recno) + ":" + Hex(e.key));
    ASSERT_EQ(mdxtest::OurEntries(mdx.get(), 1), want_lines) << "step " << step;
  };
  const int kSteps = 100000;
  for (int step = 1; step <= kSteps; ++step) {
    uint64_t op = rng() % 100;
    if (op < 60 || recs.empty()) {  // append
      Rec r{new_number(), name_of(), true};
      uint32_t recno = static_cast<uint32_t>(recs.size() + 1);
      bool added = false;
      ASSERT_OK(mdx->Insert(0, NKey(r.no), recno, &added));
      ASSERT_TRUE(added);
      ASSERT_OK(mdx->Insert(1, r.name, recno));
      recs.push_back(r);
    } else {
      uint32_t recno = static_cast<uint32_t>(rng() % recs.size() + 1);
      Rec& r = recs[recno - 1];
      bool done = false;
      if (op < 80) {  // edit both keys (a deleted record is edited too, its keys stay out)
        int64_t no = new_number();
        std::string name = name_of();
        if (r.live) {
          ASSERT_OK(mdx->Remove(0, NKey(r.no), recno, &done));
          ASSERT_TRUE(done);
          ASSERT_OK(mdx->Remove(1, r.name, recno, &done));
          ASSERT_TRUE(done);
          ASSERT_OK(mdx->Insert(0, NKey(no), recno, &done));
          ASSERT_TRUE(done);
          ASSERT_OK(mdx->Insert(1, name, recno));
        }
        numbers.erase(r.no);
        r.no = no;
        r.name = name;
      } else if (op < 95 && r.live) {  // delete
        ASSERT_OK(mdx->Remove(0, NKey(r.no), recno, &done));
        ASSERT_TRUE(done);
        ASSERT_OK(mdx->Remove(1, r.name, recno, &done));
        ASSERT_TRUE(done);
        r.live = false;
      } else if (!r.live) {  // recall
        ASSERT_OK(mdx->Insert(0, NKey(r.no), recno, &done));
        ASSERT_TRUE(done);
        ASSERT_OK(mdx->Insert(1, r.name, recno));
        r.live = true;
      }
    }
    if (step % 10000 == 0) {
      checkpoint(step);
      if (HasFatalFailure()) return;
    }
  }
  int depth = 0;
  ASSERT_OK(mdx->Depth(0, &depth));
  EXPECT_GE(depth, 3);
  ASSERT_OK(mdx->Depth(1, &depth));
  EXPECT_GE(depth, 3);
  // And an independent reader sees the same entries.
  if (mdxtest::HavePerlXBase()) {
    for (int t = 0; t < 2; ++t) {
      bool ok = false;
      std::vector<std::string> perl = mdxtest::PerlEntries(dir / "T.MDX", mdx->tag(t).name, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(perl, mdxtest::OurEntries(mdx.get(), t)) << mdx->tag(t).name;
    }
  }
}

TEST(MdxTree, RemovingEveryKeyLeavesAnEmptyRootAndNoLostBlocks) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 400; ++i) e.push_back({CKey(std::to_string(i), kWide), i});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("K", 'C', kWide, true)}, {e}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  int depth = 0;
  ASSERT_OK(mdx->Depth(0, &depth));
  EXPECT_EQ(depth, 3);
  std::shuffle(e.begin(), e.end(), std::mt19937(3));
  for (const MdxEntry& x : e) ASSERT_OK(mdx->Remove(0, x.key, x.recno));
  MdxCheckReport report;
  ASSERT_OK(mdx->Check(nullptr, &report));
  EXPECT_EQ(report.tags[0].keys, 0u);
  EXPECT_EQ(report.tags[0].depth, 1);
  // Everything but the header, the tag header and the root is free again, and is used first.
  EXPECT_EQ(report.free_blocks, (report.pages - 4) / 2 - 2);
  uint32_t pages = report.pages;
  for (uint32_t i = 1; i <= 100; ++i) ASSERT_OK(mdx->Insert(0, CKey(std::to_string(i), kWide), i));
  ASSERT_OK(mdx->Check(nullptr, &report));
  EXPECT_EQ(report.pages, pages);
}

// A leaf is told from an interior node by the zero after its last entry; files of other
// programs may keep old bytes past it. A key put into such a leaf must leave a leaf.
TEST(MdxTree, AKeyPutIntoALeafWithOldBytesPastItsEntriesLeavesALeaf) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 5; ++i) e.push_back({NKey(i * 10), i});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true)}, {e}));
  // The root (a leaf of five keys): the block whose count is 5 and whose first entries
  // point at records 1 and 2. Old bytes go into the two places past its last entry.
  std::string bytes = mdxtest::Slurp(dir / "T.MDX");
  size_t leaf = 0, item = 0;
  for (size_t at = 512; at + 512 <= bytes.size() && leaf == 0; at += 512) {
    auto u32 = [&](size_t o) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o])) |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 3])) << 24;
    };
    if (u32(at) != 5 || u32(at + 8) != 1) continue;
    for (size_t i = 4; i <= 64 && leaf == 0; i += 4) {
      if (u32(at + 8 + i) == 2) leaf = at, item = i;
    }
  }
  ASSERT_NE(leaf, 0u);
  for (size_t o = leaf + 8 + 5 * item + 4; o < leaf + 8 + 7 * item; ++o) bytes[o] = '\x5A';
  {
    std::ofstream out(dir / "T.MDX", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  ASSERT_OK(mdx->Insert(0, NKey(25), 6));  // in the middle: the entries after it move up
  ASSERT_OK(mdx->Insert(0, NKey(60), 7));  // at the end
  MdxCheckReport report;
  ASSERT_OK(mdx->Check(nullptr, &report));
  EXPECT_TRUE(report.ok()) << report.problems.front();
  EXPECT_EQ(report.tags[0].keys, 7u);
  EXPECT_EQ(report.tags[0].depth, 1);
  const std::vector<std::pair<int, uint32_t>> want = {{10, 1}, {20, 2}, {25, 6}, {30, 3},
                                                      {40, 4}, {50, 5}, {60, 7}};
  for (const auto& [key, recno] : want) {
    EXPECT_EQ(FindAll(mdx.get(), 0, NKey(key)), std::vector<uint32_t>{recno}) << key;
  }
}

// Equal keys in an order other than their record numbers' (as another program may leave
// them) are still found and removed, whichever comes first.
TEST(MdxTree, EqualKeysOutOfRecordOrderAreRemoved) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 5; ++i) e.push_back({NKey(10), i});
  e.push_back({NKey(20), 6});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, false)}, {e}));
  // The root leaf: six keys, the first pointing at record 1; its first five entries get
  // records 5, 4, 3, 2, 1.
  std::string bytes = mdxtest::Slurp(dir / "T.MDX");
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 3])) << 24;
  };
  size_t leaf = 0, item = 0;
  for (size_t at = 512; at + 512 <= bytes.size() && leaf == 0; at += 512) {
    if (u32(at) != 6 || u32(at + 8) != 1) continue;
    for (size_t i = 4; i <= 64 && leaf == 0; i += 4) {
      if (u32(at + 8 + i) == 2) leaf = at, item = i;
    }
  }
  ASSERT_NE(leaf, 0u);
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t r = 5 - i;
    for (int b = 0; b < 4; ++b) bytes[leaf + 8 + i * item + b] = static_cast<char>(r >> (8 * b));
  }
  {
    std::ofstream out(dir / "T.MDX", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  for (uint32_t r : {1u, 4u, 5u, 2u, 3u}) {
    bool removed = false;
    ASSERT_OK(mdx->Remove(0, NKey(10), r, &removed));
    EXPECT_TRUE(removed) << r;
  }
  EXPECT_TRUE(FindAll(mdx.get(), 0, NKey(10)).empty());
  EXPECT_EQ(FindAll(mdx.get(), 0, NKey(20)), std::vector<uint32_t>{6});
}

TEST(MdxTree, CheckNamesWhatIsWrong) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 100; ++i) e.push_back({NKey(i), i});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true)}, {e}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  struct Case {
    const char* what;
    std::vector<MdxEntry> expected;
    const char* problem;  // a piece of the first problem
  };
  std::vector<MdxEntry> missing = e;
  missing.push_back({NKey(101), 101});
  std::vector<MdxEntry> extra(e.begin(), e.end() - 1);
  std::vector<MdxEntry> other = e;
  other[4].recno = 200;
  const Case cases[] = {
      {"a record without its key", missing, "レコード 101 のキー 101 がありません"},
      {"a key of no record", extra, "余分なキー 100（レコード 100）"},
      {"a key naming another record", other, "キー 5 がレコード 5 を指しています"},
  };
  for (const Case& c : cases) {
    std::vector<const std::vector<MdxEntry>*> want = {&c.expected};
    MdxCheckReport report;
    Status s = mdx->Check(&want, &report);
    EXPECT_TRUE(s.IsCorruption()) << c.what;
    ASSERT_FALSE(report.problems.empty()) << c.what;
    EXPECT_NE(report.problems[0].find(c.problem), std::string::npos)
        << c.what << ": " << report.problems[0];
  }
  // Damage on disk: keys out of order in the second leaf, then a block nobody owns.
  mdx.reset();
  std::string b = mdxtest::Slurp(dir / "T.MDX");
  std::string a = b;
  uint32_t leaf2 = 8;  // leaves follow the tag header from page 6
  size_t off = leaf2 * 512 + 8 + 4;
  std::swap_ranges(a.begin() + off, a.begin() + off + 12, a.begin() + off + 16);
  struct Damage {
    const char* what;
    std::string bytes;
    const char* problem;
  };
  std::string grown = b + std::string(1024, '\0');
  grown[32] = static_cast<char>(grown.size() / 512);
  const Damage damages[] = {
      {"keys out of order", a, "順に並んでいません"},
      {"a lost block", grown, "どこにも使われていないページが 2 あります"},
  };
  for (const Damage& d : damages) {
    {
      std::ofstream out(dir / "T.MDX", std::ios::binary | std::ios::trunc);
      out << d.bytes;
    }
    ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
    MdxCheckReport report;
    Status s = mdx->Check(nullptr, &report);
    EXPECT_TRUE(s.IsCorruption()) << d.what;
    ASSERT_FALSE(report.problems.empty()) << d.what;
    EXPECT_NE(report.problems[0].find(d.problem), std::string::npos)
        << d.what << ": " << report.problems[0];
  }
}

TEST(MdxTree, BrokenHeadersAreRefusedCleanly) {
  test::TempDir dir;
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true)}, {{{NKey(1), 1}}}));
  std::string good = mdxtest::Slurp(dir / "T.MDX");
  struct Case {
    const char* what;
    size_t offset;
    char value;
  };
  const Case cases[] = {
      {"block size", 20, 0},
      {"tag count", 28, 60},
      {"tag header page", 544, 1},
      {"key type", 4 * 512 + 9, 'L'},
      {"key count of the root", 6 * 512, 100},
  };
  for (const Case& c : cases) {
    std::string b = good;
    b[c.offset] = c.value;
    {
      std::ofstream out(dir / "T.MDX", std::ios::binary | std::ios::trunc);
      out << b;
    }
    std::unique_ptr<MdxFile> mdx;
    Status s = MdxFile::Open(dir / "T.MDX", {}, &mdx);
    if (s.ok()) {
      std::vector<uint32_t> r;
      s = mdx->Find(0, NKey(1), &r);
    }
    EXPECT_TRUE(s.IsCorruption()) << c.what << ": " << s.ToString();
    EXPECT_NE(s.message().find("T.MDX"), std::string::npos) << s.message();
  }
  std::filesystem::resize_file(dir / "T.MDX", 1000);
  std::unique_ptr<MdxFile> mdx;
  EXPECT_TRUE(MdxFile::Open(dir / "T.MDX", {}, &mdx).IsCorruption());
  EXPECT_TRUE(MdxFile::Open(dir / "NONE.MDX", {}, &mdx).IsNotFound());
}

TEST(MdxLock, WritersAndReadersWaitForTheHolder) {
  test::TempDir dir;
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true)}, {{{NKey(1), 1}}}));
  MdxOpenOptions o;
  o.lock_retries = 2;
  o.lock_wait_ms = 1;
  std::unique_ptr<MdxFile> a, b;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", o, &a));
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", o, &b));
  ASSERT_OK(a->Lock());
  ASSERT_OK(a->Insert(0, NKey(2), 2));  // inside its own lock
  std::vector<uint32_t> r;
  Status s = b->Insert(0, NKey(3), 3);
  EXPECT_TRUE(s.IsLocked()) << s.ToString();
  EXPECT_NE(s.message().find("T.MDX"), std::string::npos);
  EXPECT_TRUE(b->Find(0, NKey(1), &r).IsLocked());
  ASSERT_OK(a->Unlock());
  ASSERT_OK(b->Find(0, NKey(2), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{2});  // b sees a's change at once
  ASSERT_OK(b->Insert(0, NKey(3), 3));
  ASSERT_OK(a->Find(0, NKey(3), &r));
  EXPECT_EQ(r, std::vector<uint32_t>{3});
  // Two readers do not exclude each other.
  ASSERT_OK(a->Scan(0, nullptr, nullptr, [&](std::string_view, uint32_t) {
    std::vector<uint32_t> inner;
    EXPECT_TRUE(b->Find(0, NKey(1), &inner).ok());
    return false;
  }));
}

// A handle keeps the interior nodes it read for its next search. Whatever another handle
// changes in between must show in that search. Each phase makes exactly 256 changes, which
// brings the tag's one-byte serial back to where it was: only the leaves, the allocation
// fields and the root tell.
TEST(MdxShared, SearchesSeeEveryChangeOfAnotherHandle) {
  test::TempDir dir;
  std::map<int64_t, uint32_t> model;  // key -> record
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 3000; ++i) {
    e.push_back({NKey(2 * i), i});
    model[2 * i] = i;
  }
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true)}, {e}));
  std::unique_ptr<MdxFile> reader, writer;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &reader));
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &writer));
  uint32_t next_recno = 3001;
  auto insert = [&](int64_t k) {
    bool added = false;
    ASSERT_OK(writer->Insert(0, NKey(k), next_recno, &added));
    ASSERT_TRUE(added) << k;
    model[k] = next_recno++;
  };
  auto remove = [&](int64_t k) {
    bool removed = false;
    ASSERT_OK(writer->Remove(0, NKey(k), model.at(k), &removed));
    ASSERT_TRUE(removed) << k;
    model.erase(k);
  };
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    for (int64_t k = 0; k <= 6002; ++k) {
      auto it = model.find(k);
      std::vector<uint32_t> want;
      if (it != model.end()) want.push_back(it->second);
      ASSERT_EQ(FindAll(reader.get(), 0, NKey(k)), want) << k;
    }
    std::vector<uint32_t> scanned, want;
    ASSERT_OK(reader->Scan(0, nullptr, nullptr, [&](std::string_view, uint32_t r) {
      scanned.push_back(r);
      return true;
    }));
    for (const auto& [k, r] : model) want.push_back(r);
    ASSERT_EQ(scanned, want);
  };
  int depth = 0;
  ASSERT_OK(reader->Depth(0, &depth));
  ASSERT_EQ(depth, 2);
  check("the start");
  if (HasFatalFailure()) return;

  struct Phase {
    const char* name;
    std::function<void()> change;  // exactly 256 calls
  };
  const Phase phases[] = {
      {"removals within leaves",
       [&] {
         for (int64_t i = 1; i <= 256; ++i) remove(20 * i);
       }},
      {"insertions that split leaves",
       [&] {
         for (int64_t i = 0; i < 256; ++i) insert(2 * i + 1);
       }},
      {"removals that empty leaves",
       [&] {
         for (int i = 0; i < 256; ++i) remove(model.lower_bound(4000)->first);
       }},
      {"insertions into the freed blocks",
       [&] {
         for (int64_t i = 0; i < 256; ++i) insert(4001 + 2 * i);
       }},
  };
  // The allocation fields (page count, free-list head) before and after each phase: the
  // first phase changes leaves only, each of the others takes or frees blocks.
  auto alloc = [&] { return mdxtest::Slurp(dir / "T.MDX").substr(32, 8); };
  std::vector<std::string> allocs = {alloc()};
  for (const Phase& p : phases) {
    p.change();
    if (HasFatalFailure()) return;
    check(p.name);
    if (HasFatalFailure()) return;
    allocs.push_back(alloc());
  }
  EXPECT_EQ(allocs[1], allocs[0]);
  for (size_t i = 2; i < allocs.size(); ++i) EXPECT_NE(allocs[i], allocs[i - 1]) << i;
  // Everything out: the root becomes an empty leaf; then a few keys in again.
  while (!model.empty()) remove(model.begin()->first);
  check("removing every key");
  for (int64_t k : {5, 3, 9}) insert(k);
  check("a few keys in an emptied tag");
}

// A full disk in the middle of a split: the insert fails, the tree stays as it was.
TEST(MdxFailure, AFailedSplitLeavesTheTreeAsItWas) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 9; ++i) e.push_back({CKey(std::to_string(i), kWide), i});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("K", 'C', kWide, false)}, {e}));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  ASSERT_OK(mdx->Lock());  // the failure must not leave this object's picture stale either
  std::string before = mdxtest::Slurp(dir / "T.MDX");
  // The root leaf is full: the next key needs new blocks past the end of the file.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  limit.rlim_cur = before.size();
  setrlimit(RLIMIT_FSIZE, &limit);
  Status s = mdx->Insert(0, CKey("99", kWide), 99);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(s.IsIOError()) << s.ToString();
  EXPECT_NE(s.message().find("T.MDX"), std::string::npos);
  std::string after = mdxtest::Slurp(dir / "T.MDX");
  EXPECT_EQ(after.substr(0, before.size()), before);
  MdxCheckReport report;
  std::vector<const std::vector<MdxEntry>*> want = {&e};
  ASSERT_OK(mdx->Check(&want, &report));
  // With room again the same insert goes through.
  ASSERT_OK(mdx->Insert(0, CKey("99", kWide), 99));
  ASSERT_OK(mdx->Unlock());
  e.push_back({CKey("99", kWide), 99});
  ASSERT_OK(mdx->Check(&want, &report));
  EXPECT_EQ(report.tags[0].depth, 2);
}

TEST(MdxFailure, RebuildReplacesADamagedFile) {
  test::TempDir dir;
  std::vector<MdxEntry> e;
  for (uint32_t i = 1; i <= 300; ++i) e.push_back({NKey(i), i});
  ASSERT_OK(MdxFile::Create(dir / "T.MDX", {Def("NO", 'N', 12, true, ".NOT. DELETED()")}, {e}));
  {
    std::fstream f(dir / "T.MDX", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(7 * 512);
    f << std::string(512, '\x7f');
  }
  std::unique_ptr<MdxFile> mdx;
  ASSERT_OK(MdxFile::Open(dir / "T.MDX", {}, &mdx));
  MdxCheckReport report;
  EXPECT_FALSE(mdx->Check(nullptr, &report).ok());
  ASSERT_OK(mdx->Rebuild({e}));
  std::vector<const std::vector<MdxEntry>*> want = {&e};
  ASSERT_OK(mdx->Check(&want, &report));
  EXPECT_EQ(mdx->tag(0).filter, ".NOT. DELETED()");
  EXPECT_TRUE(mdx->tag(0).unique);
  EXPECT_EQ(mdxtest::Slurp(dir / "T.MDX")[4], '\0');  // no table name was given
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"T.MDX"});
}

// Perl's XBase::Index reads our files: every key in the same order. It reads 1024 bytes per
// node whatever the block size, so files with larger blocks are beyond it.
TEST(MdxPerl, ReadsOurFiles) {
  if (!mdxtest::HavePerlXBase()) GTEST_SKIP() << "perl XBase::Index (libdbd-xbase-perl) missing";
  test::TempDir dir;
  struct Case {
    const char* what;
    MdxTagDef tag;
    int block_pages;
    bool perl_reads;
  };
  MdxTagDef date = Def("DAY", 'D', 8, false);
  MdxTagDef desc = Def("DESC", 'N', 12, false);
  desc.descending = true;
  const Case cases[] = {
      {"unique N, three levels", Def("登録番号", 'N', 12, true), 2, true},
      {"C with equal keys", Def("NAME", 'C', kWide, false), 2, true},
      {"D keys", date, 2, true},
      {"descending N", desc, 2, true},
      {"2048-byte blocks", Def("NO", 'N', 12, false), 4, false},
  };
  for (const Case& c : cases) {
    std::vector<MdxEntry> e;
    for (uint32_t i = 1; i <= 5000; ++i) {
      std::string k;
      if (c.tag.key_type == 'N') k = NKey((i * 7919) % 5000);
      if (c.tag.key_type == 'C') k = CKey(text::ToCp932("名" + std::to_string(i % 700)), kWide);
      if (c.tag.key_type == 'D') {
        Date d = Date::FromDays(i % 900);
        k = KeyExpression::DateKey(&d);
      }
      e.push_back({k, i});
    }
    MdxCreateOptions o;
    o.block_pages = c.block_pages;
    std::filesystem::path p = dir / "P.MDX";
    ASSERT_OK(MdxFile::Create(p, {c.tag}, {{}}, o));
    std::unique_ptr<MdxFile> mdx;
    ASSERT_OK(MdxFile::Open(p, {}, &mdx));
    // Built by single inserts, so that splits at every level are what Perl reads.
    for (const MdxEntry& x : e) ASSERT_OK(mdx->Insert(0, x.key, x.recno));
    bool ok = false;
    std::vector<std::string> perl = mdxtest::PerlEntries(p, text::ToCp932(c.tag.name), &ok);
    std::vector<std::string> ours = mdxtest::OurEntries(mdx.get(), 0);
    EXPECT_EQ(ok && perl == ours, c.perl_reads) << c.what;
  }
}

}  // namespace
}  // namespace kv::dbase
