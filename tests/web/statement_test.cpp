#include <gtest/gtest.h>

#include <algorithm>

#include "web/KensakuCGI.h"

namespace kv::web {
namespace {

std::vector<std::string> Texts(const queries::BoundSql& q) {
  std::vector<std::string> out;
  for (const Value& v : q.params) out.push_back(v.text());
  return out;
}

TEST(WebStatementTest, HalfWidthAlternativesOfReadingTerms) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> params;
    std::string want_sql;
    std::vector<std::string> want_params;
  } cases[] = {
      {"hiragana in every reading field, added once per parameter",
       "(書名 like ?1) or (書名ｶﾅ like ?1) or (叢書名ｶﾅ like ?1) or (著者名ｶﾅ like ?1)",
       {"%どう%"},
       "(書名 like ?1) or ((書名ｶﾅ like ?1) or (書名ｶﾅ like ?2)) or ((叢書名ｶﾅ like ?1) or "
       "(叢書名ｶﾅ like ?2)) or ((著者名ｶﾅ like ?1) or (著者名ｶﾅ like ?2))",
       {"%どう%", "%ﾄﾞｳ%"}},
      {"text that converts to itself adds nothing",
       "(書名ｶﾅ like ?1) or (著者名ｶﾅ like ?2)",
       {"%入%", "%ﾄﾞｳ%"},
       "(書名ｶﾅ like ?1) or (著者名ｶﾅ like ?2)",
       {"%入%", "%ﾄﾞｳ%"}},
      {"each parameter its own alternative",
       "(書名ｶﾅ like ?1)\nAND (著者名ｶﾅ like ?2)",
       {"%あ%", "%イ%"},
       "((書名ｶﾅ like ?1) or (書名ｶﾅ like ?3))\nAND ((著者名ｶﾅ like ?2) or (著者名ｶﾅ like ?4))",
       {"%あ%", "%イ%", "%ｱ%", "%ｲ%"}},
      {"other fields untouched",
       "(書名 like ?1) or (注記 like ?1)",
       {"%あ%"},
       "(書名 like ?1) or (注記 like ?1)",
       {"%あ%"}},
  };
  for (const Case& c : cases) {
    queries::BoundSql q{c.sql, {}};
    for (const std::string& p : c.params) q.params.push_back(Value::Text(p));
    AddHalfWidthReadings(&q);
    EXPECT_EQ(q.sql, c.want_sql) << c.name;
    EXPECT_EQ(Texts(q), c.want_params) << c.name;
  }
}

// Against the real statement: every reading field compared with what was typed also gets
// the half-width form, whatever the statement's layout.
TEST(WebStatementTest, EveryReadingTermOfTheSearchGetsItsAlternative) {
  queries::CatalogueSearch in;
  in.title1 = "どうぶつ";
  in.title2 = "ずかん";
  in.author = "やまだ たろう";
  in.keyword1 = "いぬ";
  in.bunrui = "4";
  queries::BoundSql q = queries::BuildCatalogueSearch(in, queries::SearchKind::kWeb);
  size_t terms = 0;
  for (const char* field : {"書名ｶﾅ like ", "叢書名ｶﾅ like ", "著者名ｶﾅ like "}) {
    for (size_t at = q.sql.find(field); at != std::string::npos; at = q.sql.find(field, at + 1)) {
      ++terms;
    }
  }
  const size_t before = queries::BuildCatalogueSearch(in, queries::SearchKind::kWeb).params.size();
  const std::string original = q.sql;
  AddHalfWidthReadings(&q);
  size_t after_terms = 0;
  for (const char* field : {"書名ｶﾅ like ", "叢書名ｶﾅ like ", "著者名ｶﾅ like "}) {
    for (size_t at = q.sql.find(field); at != std::string::npos; at = q.sql.find(field, at + 1)) {
      ++after_terms;
    }
  }
  ASSERT_GT(terms, 0u) << original;
  EXPECT_EQ(after_terms, 2 * terms) << q.sql;
  const std::vector<std::string> all = Texts(q);
  const std::vector<std::string> added(all.begin() + static_cast<long>(before), all.end());
  for (const char* half : {"%ﾄﾞｳﾌﾞﾂ%", "%ｽﾞｶﾝ%", "%ﾔﾏﾀﾞ ﾀﾛｳ%", "%ｲﾇ%"}) {
    EXPECT_NE(std::find(added.begin(), added.end(), half), added.end()) << half;
  }
  EXPECT_NE(q.sql.find("order by 書名ｶﾅ"), std::string::npos);  // the order stays as it was
}

}  // namespace
}  // namespace kv::web
