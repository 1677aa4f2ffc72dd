// The web search's statement: what a reader types in kana also meets the half-width
// readings. (The statement's full shape is tested with its builder, shared/core.)
#include <gtest/gtest.h>

#include <algorithm>

#include "shared/core/queries.h"

namespace kv::web {
namespace {

std::vector<std::string> Texts(const queries::BoundSql& q) {
  std::vector<std::string> out;
  for (const Value& v : q.params) out.push_back(v.text());
  return out;
}

size_t ReadingTerms(const std::string& sql) {
  size_t terms = 0;
  for (const char* field : {"(書名ｶﾅ like ", "(叢書名ｶﾅ like ", "(著者名ｶﾅ like "}) {
    for (size_t at = sql.find(field); at != std::string::npos; at = sql.find(field, at + 1)) {
      ++terms;
    }
  }
  return terms;
}

// Every reading field compared with what was typed also gets the half-width form; typed
// already in half-width, the statement has one term per reading field, as before.
TEST(WebStatementTest, EveryReadingTermOfTheSearchGetsItsAlternative) {
  queries::CatalogueSearch kana;
  kana.title1 = "どうぶつ";
  kana.title2 = "ずかん";
  kana.author = "やまだ たろう";
  kana.keyword1 = "いぬ";
  kana.bunrui = "4";
  queries::CatalogueSearch half = kana;
  half.title1 = "ﾄﾞｳﾌﾞﾂ";
  half.title2 = "ｽﾞｶﾝ";
  half.author = "ﾔﾏﾀﾞ ﾀﾛｳ";
  half.keyword1 = "ｲﾇ";
  const queries::BoundSql q = queries::BuildCatalogueSearch(kana, queries::SearchKind::kWeb);
  const queries::BoundSql h = queries::BuildCatalogueSearch(half, queries::SearchKind::kWeb);
  ASSERT_GT(ReadingTerms(h.sql), 0u) << h.sql;
  EXPECT_EQ(ReadingTerms(q.sql), 2 * ReadingTerms(h.sql)) << q.sql;
  const std::vector<std::string> params = Texts(q);
  for (const char* text : {"%ﾄﾞｳﾌﾞﾂ%", "%ｽﾞｶﾝ%", "%ﾔﾏﾀﾞ ﾀﾛｳ%", "%ｲﾇ%"}) {
    EXPECT_NE(std::find(params.begin(), params.end(), text), params.end()) << text;
  }
  EXPECT_EQ(params.size(), Texts(h).size() + 4);
  EXPECT_NE(q.sql.find("\norder by 書名ｶﾅ"), std::string::npos);
}

}  // namespace
}  // namespace kv::web
