// Round trips with an independent reader and writer of dBASE files: GDAL's ESRI Shapefile
// driver (ogrinfo, ogr2ogr), which takes language driver 0x13 as CP932.
#include <map>
#include <optional>

#include "dbase_test_util.h"
#include "temp_dir.h"

namespace kv::dbase {
namespace {

using testutil::F;
using Feature = std::map<std::string, std::string>;  // field name -> GDAL's text

// Runs `ogrinfo --version` and treats exit status 0 as GDAL being present; SetUp uses this to skip
// every test of the fixture when it is absent.
bool HaveGdal() {
  int status = 0;
  testutil::Run("ogrinfo --version 2>/dev/null", &status);
  return status == 0;
}

// Wraps the path in single quotes so that popen's shell passes it as one word, spaces and Japanese
// names included.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The features of `ogrinfo -al -q` output: lines "  name (Type) = value".
std::vector<Feature> GdalFeatures(const std::filesystem::path& table) {
  int status = 0;
  // Error text is merged into the output so that a failed status shows GDAL's complaint in the
  // assertion message.
  std::string out = testutil::Run("ogrinfo -ro -al -q " + Quote(table) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<Feature> features;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    // Each "OGRFeature(" line opens a new feature; attribute-like lines seen before the first one
    // (layer summary) are dropped by the `features.empty()` test below.
    if (line.rfind("OGRFeature(", 0) == 0) {
      features.emplace_back();
      continue;
    }
    size_t type = line.find(" (");
    size_t eq = line.find(") = ");
    if (features.empty() || line.rfind("  ", 0) != 0 || type == std::string::npos ||
        eq == std::string::npos) {
      continue;
    }
    // The name runs from after the two-space indent to the first " (", and the value follows ") =
    // ". For example, "  名前 (String) = 髙島屋の①" stores 名前 → 髙島屋の①.
    features.back()[line.substr(2, type - 2)] = line.substr(eq + 4);
  }
  return features;
}

// Whether GDAL's text shows the same value as ours. GDAL shows a blank field as "(null)"
// or leaves it out, prints reals with the field's decimals and dates as yyyy/mm/dd.
void ExpectSame(const Value& ours, const std::optional<std::string>& gdal) {
  // A field GDAL left out and one it printed as "(null)" count alike as null.
  const bool gdal_null = !gdal || *gdal == "(null)";
  switch (ours.kind()) {
    case Value::Kind::kNull:
      EXPECT_TRUE(gdal_null) << *gdal;
      return;
    case Value::Kind::kText:
      // An empty text is a blank field on disk, which GDAL reports as null rather than as an empty
      // string.
      if (ours.text().empty()) {
        EXPECT_TRUE(gdal_null) << *gdal;
      } else {
        EXPECT_EQ(gdal.value_or("(missing)"), ours.text());
      }
      return;
    case Value::Kind::kReal:
      ASSERT_FALSE(gdal_null);
      // Compared as numbers because GDAL pads to the field's decimals; 1234.5 in the N(10,2) field
      // prints as "1234.50".
      EXPECT_DOUBLE_EQ(std::stod(*gdal), ours.real()) << *gdal;
      return;
    case Value::Kind::kLogical:
      EXPECT_EQ(gdal.value_or("(missing)"), ours.logical() ? "T" : "F");
      return;
    default:
      // Integers and dates fall here: our ToString text must match GDAL's text exactly.
      EXPECT_EQ(gdal.value_or("(missing)"), ours.ToString());
  }
}

class GdalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveGdal()) GTEST_SKIP() << "GDAL (gdal-bin) is not installed";
  }
  test::TempDir dir_;
};

TEST_F(GdalTest, OurTablesReadIdenticallyInGdal) {
  const std::filesystem::path p = dir_ / "貸出.dbf";
  KV_ASSERT_OK(Table::Create(p, testutil::SampleFields()));
  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(p, {}, &t));
  const auto D = [](int y, int m, int d) { return Value::FromDate(Date{y, m, d}); };
  const std::vector<std::vector<Value>> rows = {
      {Value::Text("①髙～ｱｲｳﾞ"), Value::Integer(123456789), Value::Real(1234.5),
       Value::Real(-2.125), D(2024, 2, 29), Value::Logical(true)},
      {Value::Text(""), Value(), Value(), Value(), Value(), Value()},
      {Value::Text("消える行"), Value::Integer(1), Value(), Value(), Value(), Value()},
      {Value::Text("a,\"b\" \\ 表"), Value::Integer(-99999999), Value::Real(0.1), Value::Real(0),
       D(1999, 12, 31), Value::Logical(false)},
  };
  for (const auto& row : rows) KV_ASSERT_OK(t->Append(row));
  KV_ASSERT_OK(t->Update(1, {{0, Value::Text("髙島屋の①")}}));
  // After this delete, the live records are 1, 2 and 4, so GDAL's three features line up with
  // `live` by position.
  KV_ASSERT_OK(t->Delete(3));  // GDAL skips deleted records too

  std::vector<Feature> got = GdalFeatures(p);
  const std::vector<uint32_t> live = {1, 2, 4};
  ASSERT_EQ(got.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    Record rec;
    KV_ASSERT_OK(t->Read(live[i], &rec));
    for (size_t f = 0; f < t->fields().size(); ++f) {
      const std::string& name = t->fields()[f].name;
      SCOPED_TRACE(std::to_string(live[i]) + " " + name);
      Value ours;
      KV_ASSERT_OK(rec.Get(static_cast<int>(f), &ours));
      auto it = got[i].find(name);
      // A name missing from the feature becomes nullopt, which ExpectSame treats as GDAL's null.
      ExpectSame(ours, it == got[i].end() ? std::nullopt : std::optional(it->second));
    }
  }
  // The Update of record 1 must be what GDAL reads, not the appended text.
  EXPECT_EQ(got[0]["名前"], "髙島屋の①");
}

TEST_F(GdalTest, GdalTablesReadIdenticallyInOurs) {
  // The second row is all empty fields, and the third holds a quoted comma and doubled quotes,
  // which must arrive as `a,"b" 表`.
  testutil::WriteBytes(dir_ / "in.csv",
                       "名前,番号,価格,日付,可否\n"
                       "\"①髙～ｱｲｳﾞ\",123456789,1234.5,2024/02/29,1\n"
                       ",,,,\n"
                       "\"a,\"\"b\"\" 表\",-5,0.1,1999/12/31,0\n");
  // The .csvt sidecar fixes each column's type and width; Integer(Boolean) is the column that GDAL
  // writes as N(1).
  testutil::WriteBytes(
      dir_ / "in.csvt",
      "\"String(30)\",\"Integer(9)\",\"Real(10.2)\",\"Date\",\"Integer(Boolean)\"\n");
  const std::filesystem::path p = dir_ / "gdal.dbf";
  int status = 0;
  // `ENCODING=LDID/19` asks for language driver 19, which is 0x13 and is checked in the header
  // below.
  std::string out = testutil::Run("ogr2ogr -f 'ESRI Shapefile' " + Quote(p) + " " +
                                      Quote(dir_ / "in.csv") + " -lco ENCODING=LDID/19 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;

  std::unique_ptr<Table> t;
  KV_ASSERT_OK(Table::Open(p, OpenOptions{OpenMode::kReadOnly}, &t));
  EXPECT_EQ(t->header().language_driver, 0x13);
  ASSERT_EQ(t->RecordCount(), 3u);
  ASSERT_EQ(t->fields().size(), 5u);
  const auto D = [](int y, int m, int d) { return Value::FromDate(Date{y, m, d}); };
  // GDAL writes a boolean as N(1) and a null number as stars, a null date as zeros.
  const std::vector<std::vector<Value>> want = {
      {Value::Text("①髙～ｱｲｳﾞ"), Value::Integer(123456789), Value::Real(1234.5), D(2024, 2, 29),
       Value::Integer(1)},
      {Value::Text(""), Value(), Value(), Value(), Value()},
      {Value::Text("a,\"b\" 表"), Value::Integer(-5), Value::Real(0.1), D(1999, 12, 31),
       Value::Integer(0)},
  };
  for (uint32_t r = 1; r <= 3; ++r) {
    Record rec;
    KV_ASSERT_OK(t->Read(r, &rec));
    for (int f = 0; f < 5; ++f) {
      SCOPED_TRACE(std::to_string(r) + " " + t->fields()[f].name);
      Value v;
      KV_ASSERT_OK(rec.Get(f, &v));
      EXPECT_EQ(v, want[r - 1][f]) << v.ToString();
    }
  }
  // And our writes into GDAL's file read back in GDAL.
  std::unique_ptr<Table> w;
  KV_ASSERT_OK(Table::Open(p, {}, &w));
  // The append goes into a file whose layout GDAL chose, and GDAL must then see four features.
  KV_ASSERT_OK(w->Append(
      {Value::Text("ｶﾅ"), Value::Integer(7), Value::Real(2.25), D(2025, 1, 2), Value::Integer(1)}));
  std::vector<Feature> got = GdalFeatures(p);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3]["名前"], "ｶﾅ");
  // Our date comes back in GDAL's yyyy/mm/dd form.
  EXPECT_EQ(got[3]["日付"], "2025/01/02");
  EXPECT_EQ(got[0]["名前"], "①髙～ｱｲｳﾞ");
}

}  // namespace
}  // namespace kv::dbase
