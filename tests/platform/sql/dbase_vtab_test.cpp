// Reading dBASE tables through SQL: column mapping, text order, key look-ups, tables found
// by name, other programs' changes, damaged records.
#include "platform/sql/dbase_vtab.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>

#include "platform/sql/cp932_collation.h"
#include "open_descriptors.h"
#include "platform/text/cp932.h"
#include "sql_test_util.h"

namespace kv::sql {
namespace {

using namespace testutil;

std::vector<dbase::FieldDef> MixedFields() {
  return {F("名前", 'C', 10),  F("数", 'N', 5),   F("金額", 'N', 8, 2),
          F("率", 'F', 10, 3), F("日付", 'D', 8), F("可否", 'L', 1)};
}

TEST(DbaseVtab, ColumnsMapToSqlValues) {
  SqlFolder f;
  f.Make("型.dbf", MixedFields(),
         {{T("本  "), I(-12), R(1234.5), R(0.125), D(2024, 4, 1), L(true)},
          {T(""), N(), N(), N(), N(), N()},
          {T("ｶﾅ"), I(0), R(0), R(0), D(1999, 12, 31), L(false)}});
  struct Case {
    const char* sql;
    std::vector<Row> rows;
  } cases[] = {
      // Stored types as SQLite sees them: blank C is '', blank N/D/L are NULL.
      {"select typeof(名前), typeof(数), typeof(金額), typeof(率), typeof(日付), typeof(可否) "
       "from 型 where rowid = 2",
       {{T("text"), T("null"), T("null"), T("null"), T("null"), T("null")}}},
      {"select typeof(数), typeof(金額), typeof(率), typeof(日付), typeof(可否) from 型 "
       "where rowid = 1",
       {{T("integer"), T("real"), T("real"), T("text"), T("integer")}}},
      // Trailing blanks go, inner ones stay; dates come as ISO text.
      {"select 名前 || '|', 日付 || '' from 型 where rowid = 1", {{T("本|"), T("2024-04-01")}}},
      // Statement gives table columns their program types.
      {"select 名前, 数, 金額, 率, 日付, 可否 from 型 order by rowid",
       {{T("本"), I(-12), R(1234.5), R(0.125), D(2024, 4, 1), L(true)},
        {T(""), N(), N(), N(), N(), N()},
        {T("ｶﾅ"), I(0), R(0), R(0), D(1999, 12, 31), L(false)}}},
      // A blank text field still matches an empty pattern.
      {"select count(*) from 型 where 名前 like '%%'", {{I(3)}}},
      // An empty logical is not true, and not false either.
      {"select count(*) from 型 where 可否 is not 1", {{I(2)}}},
      {"select count(*) from 型 where 可否 = false", {{I(1)}}},
      // Dates compare with bound dates.
      {"select count(*) from 型 where 日付 >= ?1", {{I(1)}}},
      {"select rowid from 型 where 数 is null", {{I(2)}}},
  };
  for (const Case& c : cases) {
    std::vector<Value> params;
    if (std::string(c.sql).find("?1") != std::string::npos) params.push_back(D(2000, 1, 1));
    EXPECT_EQ(f.Query(c.sql, params), c.rows) << c.sql;
  }
}

TEST(DbaseVtab, DeletedRecordsAreNotRowsAndRowidIsTheRecordNumber) {
  SqlFolder f;
  f.Make("t.dbf", {F("名前", 'C', 10)}, {{T("一")}, {T("二")}, {T("三")}, {T("四")}});
  KV_ASSERT_OK(f.Open("t.dbf")->Delete(2));
  EXPECT_EQ(f.Query("select rowid, 名前 from t"),
            (std::vector<Row>{{I(1), T("一")}, {I(3), T("三")}, {I(4), T("四")}}));
  EXPECT_TRUE(f.Query("select 名前 from t where rowid = 2").empty());
  EXPECT_EQ(f.Query("select 名前 from t where rowid = 4"), (std::vector<Row>{{T("四")}}));
}

// The order of CP932 bytes, which is not that of UTF-8: half-width katakana (A1-DF) come
// after the kana and kanji that begin with 81-9F and before those that begin with E0-FC.
TEST(DbaseVtab, TextSortsInCp932ByteOrder) {
  std::vector<std::string> words = {"ｲ",  "ア", "ｱ",  "あ", "亜", "漢", "A",  "a",
                                    "1",  "",   "ｶﾞ", "ｶ",  "～", "①",  "髙", "ＡＢ",
                                    "Ab", "ｱｲ", "熙", "纊", "ー", "ｰ",  "　"};
  std::vector<Row> rows;
  for (const auto& w : words) rows.push_back({Value::Text(w)});
  SqlFolder f;
  f.Make("語.dbf", {F("語", 'C', 10)}, rows);

  std::vector<std::string> expected = words;
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return text::ToCp932(a) < text::ToCp932(b);
  });
  std::vector<Row> want;
  for (const auto& w : expected) want.push_back({Value::Text(w)});
  EXPECT_EQ(f.Query("select 語 from 語 order by 語"), want);

  // Comparisons use the same order: everything after ｱ in bytes.
  std::vector<Row> after;
  for (const auto& w : expected) {
    if (text::ToCp932(w) > text::ToCp932("ｱ")) after.push_back({Value::Text(w)});
  }
  EXPECT_EQ(f.Query("select 語 from 語 where 語 > 'ｱ' order by 語"), after);
}

TEST(Cp932Collation, ComparesLikeCp932Bytes) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"ｱ", "ｲ"},  {"ア", "ｱ"},    {"ｱ", "漢"},   {"あ", "ア"}, {"A", "ｱ"},
      {"a", "A"},  {"abc", "abd"}, {"ab", "abc"}, {"", "a"},    {"本ｱ", "本ア"},
      {"①", "髙"}, {"ｶﾞ", "ｶﾟ"},   {"ー", "ｰ"},   {"亜", "纊"}, {"x\xF0\x9F\x98\x80", "x亜"},
  };
  for (const Case& c : cases) {
    int bytes = text::ToCp932(c.a).compare(text::ToCp932(c.b));
    if (std::string(c.a).find('\xF0') != std::string::npos) bytes = 1;  // no CP932 code: last
    int want = bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
    EXPECT_EQ(CompareInCp932Order(c.a, c.b), want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareInCp932Order(c.b, c.a), -want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(CompareInCp932Order("同じ", "同じ"), 0);
}

TEST(DbaseVtab, TablesAreFoundByNameWithoutRegardToCase) {
  SqlFolder f;
  f.Make("Zosho.DBF", {F("N", 'N', 3)}, {{I(1)}, {I(2)}});
  f.Make("図書.DBF", {F("N", 'N', 3)}, {{I(7)}});
  EXPECT_EQ(f.Query("select count(*) from zosho"), (std::vector<Row>{{I(2)}}));
  EXPECT_EQ(f.Query("select count(*) from ZOSHO"), (std::vector<Row>{{I(2)}}));
  EXPECT_EQ(f.Query("select N from 図書"), (std::vector<Row>{{I(7)}}));
  EXPECT_TRUE(f.db().TableExists("zOsHo"));
  EXPECT_FALSE(f.db().TableExists("なし"));

  Status st;
  f.Query("select * from なし", {}, &st);
  EXPECT_TRUE(st.IsNotFound()) << st.ToString();
  EXPECT_NE(st.message().find("テーブル「なし」がありません"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("no such table"), std::string::npos) << st.message();
}

// Key look-ups and ranges on an indexed field give exactly what a scan of the same records
// gives; the twin table without the index flag is scanned.
TEST(DbaseVtab, KeyLookupsAgreeWithScans) {
  std::vector<Row> rows;
  for (int i = 1; i <= 40; ++i) {
    Value key = i % 9 == 0 ? N() : I(i % 7);  // duplicates and blank keys
    rows.push_back({key, Value::Text("r" + std::to_string(i))});
  }
  SqlFolder f;
  f.Make("idx.dbf", {F("番号", 'N', 5, 0, true), F("名", 'C', 5)}, rows);
  f.Make("scan.dbf", {F("番号", 'N', 5), F("名", 'C', 5)}, rows);
  for (const char* file : {"idx.dbf", "scan.dbf"}) KV_ASSERT_OK(f.Open(file)->Delete(3));

  struct Case {
    const char* where;
    int plan;  // idxNum & 3 of the indexed table: 2 key look-up, 3 range
  } cases[] = {
      {"番号 = 3", 2},
      {"番号 = '3'", 2},
      {"番号 = 3.0", 2},
      {"番号 = 3.5", 2},
      {"番号 = 'x'", 2},
      {"番号 = ?1", 2},
      {"番号 in (1, 3, 9)", 2},
      {"番号 between 2 and 4", 3},
      {"番号 > 4", 3},
      {"番号 <= 1", 3},
      {"番号 < 2 and 番号 >= 0", 3},
  };
  for (const Case& c : cases) {
    std::string where = c.where;
    auto run = [&](const char* table) {
      std::vector<Value> params;
      if (where.find("?1") != std::string::npos) params.push_back(I(5));
      return f.Query(std::string("select rowid, 番号, 名 from ") + table + " where " + where +
                         " order by rowid",
                     params);
    };
    std::vector<Row> want = run("scan");
    EXPECT_EQ(run("idx"), want) << where;
    EXPECT_FALSE(want.empty() && where.find('.') == std::string::npos &&
                 where.find('x') == std::string::npos)
        << "case finds nothing: " << where;
    std::string plan;
    for (const auto& line : f.Plan("select * from idx where " + where)) plan += line + "\n";
    size_t at = plan.find("VIRTUAL TABLE INDEX ");
    ASSERT_NE(at, std::string::npos) << plan;
    int idx_num = std::stoi(plan.substr(at + 20));
    EXPECT_EQ(idx_num & 3, c.plan) << where << ": " << plan;
  }
}

// The engine's text keys ignore trailing blanks and SQLite's equality does not: a key
// look-up on a text tag must leave SQLite to check each row it gives, or 'ABC ' would find
// the book 'ABC'.
TEST(DbaseVtab, TextKeyLookupsAgreeWithScans) {
  const std::vector<Row> rows = {{T("ABC")}, {T("ABC")}, {T("abc")}, {T("AB")},
                                 {T(" ABC")}, {T("ｱｲｳ")}, {T("")},   {T("ABCD")}};
  SqlFolder f;
  f.Make("idx.dbf", {F("名", 'C', 6, 0, true)}, rows);
  f.Make("scan.dbf", {F("名", 'C', 6)}, rows);
  struct Case {
    const char* where;
    Value param;
  } cases[] = {
      {"名 = ?1", T("ABC")},    {"名 = ?1", T("ABC ")},  {"名 = ?1", T("ABC  ")},
      {"名 = ?1", T("AB")},     {"名 = ?1", T("ｱｲｳ ")}, {"名 = ?1", T(" ")},
      {"名 = ?1", T("")},       {"名 in (?1, 'AB ')", T("ABC ")},
      {"名 >= ?1", T("ABC ")},  {"名 <= ?1", T("ABC ")}, {"名 between 'AB ' and ?1", T("ABC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " with '" + c.param.text() + "'");
    auto run = [&](const char* table) {
      return f.Query(std::string("select rowid, 名 from ") + table + " where " + c.where +
                         " order by rowid",
                     {c.param});
    };
    EXPECT_EQ(run("idx"), run("scan"));
  }
  // The look-up really goes through the tag.
  std::string plan;
  for (const auto& line : f.Plan("select * from idx where 名 = 'ABC '")) plan += line + "\n";
  EXPECT_NE(plan.find("VIRTUAL TABLE INDEX 2:"), std::string::npos) << plan;
}

TEST(DbaseVtab, JoinLooksUpTheIndexedTable) {
  std::vector<Row> readers, loans;
  for (int i = 1; i <= 30; ++i) readers.push_back({I(i), I(10 + i % 3)});
  for (int i = 1; i <= 300; ++i) loans.push_back({I(1 + i % 31), D(2024, 1 + i % 12, 1)});
  SqlFolder f;
  f.Make("readers.dbf", {F("番号", 'N', 5, 0, true), F("所属", 'N', 2)}, readers);
  f.Make("loans.dbf", {F("番号", 'N', 5, 0, true), F("日", 'D', 8)}, loans);
  const char* sql =
      "select 所属, count(*) from loans, readers where loans.番号 = readers.番号 "
      "group by 所属 order by 所属";
  // Readers 1..30 in classes 10..12; loans of reader 31 (no record) are not counted.
  std::vector<Row> want = {{I(10), I(0)}, {I(11), I(0)}, {I(12), I(0)}};
  for (const Row& l : loans) {
    int64_t r = l[0].integer();
    if (r <= 30) want[r % 3][1] = I(want[r % 3][1].integer() + 1);
  }
  EXPECT_EQ(f.Query(sql), want);
  std::string plan;
  for (const auto& line : f.Plan(sql)) plan += line + "\n";
  // The inner side is a key look-up, not a scan per outer row.
  EXPECT_NE(plan.find("VIRTUAL TABLE INDEX 2:"), std::string::npos) << plan;
}

TEST(DbaseVtab, EachRunSeesOtherProgramsChanges) {
  SqlFolder f;
  f.Make("t.dbf", {F("番号", 'N', 5, 0, true), F("名", 'C', 10)}, {{I(1), T("一")}});
  std::unique_ptr<Statement> count, by_key;
  KV_ASSERT_OK(f.db().Prepare("select count(*) from t", &count));
  KV_ASSERT_OK(f.db().Prepare("select 名 from t where 番号 = 2", &by_key));
  auto value_of = [](Statement& s) {
    bool row = false;
    Value v;
    EXPECT_TRUE(s.Step(&row).ok());
    if (row) v = s.column(0);
    while (row) EXPECT_TRUE(s.Step(&row).ok());
    return v;
  };
  EXPECT_EQ(value_of(*count), I(1));
  EXPECT_EQ(value_of(*by_key), N());

  auto other = f.Open("t.dbf");  // another program's table object
  KV_ASSERT_OK(other->Append({I(2), T("二")}));
  EXPECT_EQ(value_of(*count), I(2));
  EXPECT_EQ(value_of(*by_key), T("二"));

  KV_ASSERT_OK(other->Update(2, {{1, T("弐")}}));
  EXPECT_EQ(value_of(*by_key), T("弐"));
  KV_ASSERT_OK(other->Delete(1));
  EXPECT_EQ(value_of(*count), I(1));
}

TEST(DbaseVtab, FollowsAFilePutInPlaceOfTheTable) {
  SqlFolder f;
  f.Make("t.dbf", {F("名", 'C', 10)}, {{T("古い")}});
  EXPECT_EQ(f.Query("select 名 from t"), (std::vector<Row>{{T("古い")}}));
  // Another program packs the table: a new file is renamed over the old one.
  f.Make("new.dbf", {F("名", 'C', 10)}, {{T("新しい")}, {T("二件目")}});
  std::filesystem::rename(f.path() / "new.dbf", f.path() / "t.dbf");
  EXPECT_EQ(f.Query("select 名 from t"), (std::vector<Row>{{T("新しい")}, {T("二件目")}}));
  // A file of another layout is refused, not misread.
  f.Make("other.dbf", {F("数", 'N', 5)}, {{I(1)}});
  std::filesystem::rename(f.path() / "other.dbf", f.path() / "t.dbf");
  Status st;
  f.Query("select * from t", {}, &st);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("項目構成が変わりました"), std::string::npos) << st.message();
}

// A table shared with the connection (a dataset's) is read and written through that object:
// the process holds the file once, each side sees the other's writes and other programs'
// alike, the connection keeps it when its owner lets it go, and DROP TABLE leaves it be.
TEST(DbaseVtab, ASharedTableIsReadAndWrittenThroughItsOwnersObject) {
  SqlFolder f;
  f.Make("t.dbf", {F("番号", 'N', 5, 0, true), F("名", 'C', 10)}, {{I(1), T("一")}});
  std::shared_ptr<dbase::Table> owner = f.Open("t.dbf");
  ASSERT_EQ(kv::test::OpenDescriptors(f.path() / "t.dbf"), 1);
  f.db().ShareTable(owner);
  EXPECT_EQ(f.db().SharedTable("T"), owner.get());
  EXPECT_EQ(f.db().SharedTable("other"), nullptr);

  KV_ASSERT_OK(f.Exec("insert into t values (2, '二')"));
  EXPECT_EQ(kv::test::OpenDescriptors(f.path() / "t.dbf"), 1);
  EXPECT_EQ(owner->RecordCount(), 2u);  // the connection's append, without a refresh
  KV_ASSERT_OK(owner->Update(1, {{1, T("壱")}}));
  EXPECT_EQ(f.Query("select 名 from t where 番号 = 1"), (std::vector<Row>{{T("壱")}}));
  auto other = f.Open("t.dbf");  // another program's
  KV_ASSERT_OK(other->Append({I(3), T("三")}));
  EXPECT_EQ(f.Query("select count(*) from t"), (std::vector<Row>{{I(3)}}));

  Status st = f.Exec("drop table t");
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("使用中"), std::string::npos) << st.message();
  EXPECT_TRUE(std::filesystem::exists(f.path() / "t.dbf"));

  owner.reset();
  EXPECT_EQ(f.Query("select 名 from t order by 番号"),
            (std::vector<Row>{{T("壱")}, {T("二")}, {T("三")}}));
}

// Only a table opened shared is taken: one opened read-only could not take the
// connection's writes.
TEST(DbaseVtab, AReadOnlyTableIsNotShared) {
  SqlFolder f;
  f.Make("t.dbf", {F("番号", 'N', 5)}, {{I(1)}});
  std::unique_ptr<dbase::Table> ro;
  dbase::OpenOptions o;
  o.mode = dbase::OpenMode::kReadOnly;
  KV_ASSERT_OK(dbase::Table::Open(f.path() / "t.dbf", o, &ro));
  f.db().ShareTable(std::move(ro));
  EXPECT_EQ(f.db().SharedTable("t"), nullptr);
  KV_EXPECT_OK(f.Exec("insert into t values (2)"));
  EXPECT_EQ(f.Query("select count(*) from t"), (std::vector<Row>{{I(2)}}));
}

// Real folders hold records with bytes that are not CP932: such a text reads with those
// bytes kept in it (shown as geta marks), so one damaged record does not stop a statement
// over the column and is found by its readable part; its bytes stay as they are unless the
// field is given another text.
TEST(DbaseVtab, UndecodableTextReadsWithItsBytesKept) {
  SqlFolder f;
  f.Make("t.dbf", {F("名", 'C', 4), F("数", 'N', 3)}, {{T("正常"), I(1)}, {T("ab"), I(2)}});
  uint64_t off = 0;
  {
    // Put the undefined byte A0 into record 2.
    auto t = f.Open("t.dbf");
    off = t->header().header_length + t->header().record_length + 1;
    t.reset();
    std::fstream io(f.path() / "t.dbf", std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(off));
    io.write("\xA0\xA0", 2);
  }
  auto raw = [&] {
    auto t = f.Open("t.dbf");
    return std::string(t->RawRecord(2).substr(1, 4));
  };
  const std::vector<Row> rows = f.Query("select 名 from t order by rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text::ShownText(rows[1][0].text()), "〓〓");
  EXPECT_EQ(f.Query("select count(*) from t where 名 like '%常%'"), (std::vector<Row>{{I(1)}}));
  // Another field of the record is written; the damaged bytes stay.
  KV_ASSERT_OK(f.Exec("update t set 数 = 5 where rowid = 2"));
  EXPECT_EQ(raw(), std::string("\xA0\xA0  ", 4));
  // The field written as read: the same bytes.
  KV_ASSERT_OK(f.Exec("update t set 名 = 名 || '' where rowid = 2"));
  EXPECT_EQ(raw(), std::string("\xA0\xA0  ", 4));
  // The user's own new text goes down.
  KV_ASSERT_OK(f.Exec("update t set 名 = '新' where rowid = 2"));
  EXPECT_EQ(f.Query("select 名 from t where rowid = 2"), (std::vector<Row>{{T("新")}}));
}

// Has every scan of a table read ahead by threads while it lives (or none, for `bytes` past
// any table here).
class ReadAheadFrom {
 public:
  explicit ReadAheadFrom(uint64_t bytes) { SetScanReadAheadFromBytesForTest(bytes); }
  ~ReadAheadFrom() { SetScanReadAheadFromBytesForTest(uint64_t{16} << 20); }
};

// A table of some runs of 256 KB: 1,500 records of 1 KB, every seventh deleted.
void MakeLongRecords(SqlFolder& f) {
  std::vector<Row> rows;
  for (int i = 1; i <= 1500; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({I(i), Value::Text("書名" + n + (i % 5 == 0 ? "ひみつ" : "")),
                    Value::Text("ｼｮﾒｲ" + n), Value::Text(i % 3 == 0 ? "" : "注記" + n),
                    Value::Text(std::string(200, 'x') + n)});
  }
  f.Make("本.dbf",
         {F("番号", 'N', 5), F("書名", 'C', 250), F("読み", 'C', 250), F("注記", 'C', 250),
          F("他", 'C', 244)},
         rows);
  auto t = f.Open("本.dbf");
  for (uint32_t r = 7; r <= 1500; r += 7) KV_ASSERT_OK(t->Delete(r));
}

// Scans read ahead by threads give the rows, in the order, that scans reading for
// themselves give.
TEST(DbaseVtab, ScansReadAheadGiveTheSameRows) {
  SqlFolder f;
  MakeLongRecords(f);
  const char* statements[] = {
      "select * from 本 where (書名 like '%ひみつ%' or 読み like '%ｼｮﾒｲ1%' or 注記 like '%9%') "
      "order by 読み",
      "select rowid, 番号 from 本",
      "select count(*), sum(番号) from 本 where 注記 = ''",
      "select a.番号, b.番号 from 本 a join 本 b on b.番号 = a.番号 + 700 where a.番号 % 50 = 0",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    std::vector<Row> alone, ahead;
    {
      ReadAheadFrom never(UINT64_MAX);
      alone = f.Query(sql);
    }
    {
      ReadAheadFrom always(0);
      ahead = f.Query(sql);
    }
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(ahead, alone);
  }
}

// A scan stepped row by row while its own connection changes the table further on sees the
// changes, as a scan reading for itself does: the blocks the threads read before the change
// are not used.
TEST(DbaseVtab, AScanReadAheadSeesItsConnectionsLaterWrites) {
  SqlFolder f;
  MakeLongRecords(f);
  ReadAheadFrom always(0);
  std::unique_ptr<Statement> scan;
  KV_ASSERT_OK(f.db().Prepare("select rowid, 書名 from 本", &scan));
  bool has_row = false;
  KV_ASSERT_OK(scan->Step(&has_row));
  ASSERT_TRUE(has_row);
  KV_ASSERT_OK(f.Exec("update 本 set 書名 = '改' where rowid in (300, 600, 1401)"));
  std::map<int64_t, std::string> seen;
  while (has_row) {
    seen[scan->column(0).integer()] = scan->column(1).text();
    KV_ASSERT_OK(scan->Step(&has_row));
  }
  for (int64_t r : {300, 600, 1401}) EXPECT_EQ(seen[r], "改") << r;
  EXPECT_EQ(seen[302], "書名302");
}

TEST(DbaseVtab, ColumnDefinitions) {
  struct Case {
    const char* text;
    char type;  // 0: refused
    int length, decimals;
  } cases[] = {
      {"登録番号 DECIMAL", 'N', 20, 4},
      {"n NUMERIC(10)", 'N', 10, 0},
      {"n decimal(10, 2)", 'N', 10, 2},
      {"n INTEGER", 'N', 11, 0},
      {"n int", 'N', 11, 0},
      {"n SMALLINT", 'N', 6, 0},
      {"n FLOAT", 'F', 20, 4},
      {"氏名 CHAR(20)", 'C', 20, 0},
      {"s VARCHAR(254)", 'C', 254, 0},
      {"s char", 'C', 1, 0},
      {"d DATE", 'D', 8, 0},
      {"b BOOLEAN", 'L', 1, 0},
      {"\"名 前\" CHAR(4)", 'C', 4, 0},
      {"s VARCHAR", 0, 0, 0},
      {"s CHAR(255)", 0, 0, 0},
      {"s CHAR(0)", 0, 0, 0},
      {"n DECIMAL(21)", 0, 0, 0},
      {"n INTEGER(5)", 0, 0, 0},
      {"b BLOB", 0, 0, 0},
      {"n", 0, 0, 0},
      {"n DECIMAL(5,x)", 0, 0, 0},
      {"n INTEGER PRIMARY KEY", 0, 0, 0},
  };
  for (const Case& c : cases) {
    dbase::FieldDef def;
    Status st = ParseColumnDefinition(c.text, &def);
    if (c.type == 0) {
      EXPECT_TRUE(st.IsInvalidArgument()) << c.text;
      EXPECT_NE(st.message().find("列の定義"), std::string::npos) << st.message();
      continue;
    }
    ASSERT_TRUE(st.ok()) << c.text << ": " << st.ToString();
    EXPECT_EQ(def.type, c.type) << c.text;
    EXPECT_EQ(def.length, c.length) << c.text;
    EXPECT_EQ(def.decimals, c.decimals) << c.text;
  }
  dbase::FieldDef quoted;
  KV_ASSERT_OK(ParseColumnDefinition("\"名 前\" CHAR(4)", &quoted));
  EXPECT_EQ(quoted.name, "名 前");
}

}  // namespace
}  // namespace kv::sql
