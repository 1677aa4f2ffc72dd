#include "platform/cgi/request.h"

#include <gtest/gtest.h>

#include <map>

namespace kv::cgi {
namespace {

TEST(CgiRequestTest, ParseQuery) {
  struct Case {
    const char* query;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"", {}},
      {"title1=abc", {{"title1", "abc"}}},
      {"title1=%93%FC%96%E5", {{"title1", "入門"}}},  // 93 FC: 入, whose trail byte is high
      {"t=%82%C6%DE", {{"t", "とﾞ"}}},                // a half-width voicing mark, DE
      {"t=%B1%C0%C1", {{"t", "ｱﾀﾁ"}}},                // half-width kana C0, C1
      {"t=a+b%2Bc%20d", {{"t", "a b+c d"}}},
      {"t=%22%29+or+%28%221%22%3D%221", {{"t", "\") or (\"1\"=\"1"}}},
      {"t=%25%5F%27", {{"t", "%_'"}}},
      {"t=%5C%7E", {{"t", "\\~"}}},  // CP932, not Shift_JIS: no yen sign, no overline
      {"&&a=1&&b=&c&", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"%8F%91%96%BC=x", {{"書名", "x"}}},  // names are decoded too
      {"a=1&A=2", {{"a", "1"}, {"A", "2"}}},
  };
  for (const Case& c : cases) {
    std::vector<Field> fields;
    std::string error;
    ASSERT_TRUE(ParseQuery(c.query, &fields, &error)) << c.query << ": " << error;
    std::vector<std::pair<std::string, std::string>> got;
    for (const Field& f : fields) got.emplace_back(f.name, f.value);
    EXPECT_EQ(got, c.fields) << c.query;
  }
}

TEST(CgiRequestTest, UnreadableQueriesAreRefusedWhole) {
  const char* cases[] = {
      "t=%",         // percent at the end
      "t=%8",        // one hex digit
      "t=%zz",       // not hex
      "t=ok&u=%82",  // a lead byte without its trail byte
      "t=%80",       // undefined in CP932
      "t=%A0",       // undefined in CP932
      "t=%FD",       // undefined in CP932
      "t=%85%40",    // an unassigned double-byte code
      "%82=x",       // in a name
  };
  for (const char* query : cases) {
    std::vector<Field> fields;
    std::string error;
    EXPECT_FALSE(ParseQuery(query, &fields, &error)) << query;
    EXPECT_FALSE(error.empty()) << query;
  }
}

TEST(CgiRequestTest, FieldsByNameWithoutCase) {
  Request r;
  std::string error;
  ASSERT_TRUE(ParseQuery("TITLE1=a&keyword1=b&no=7&Title1=second&empty=", &r.fields, &error));
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"title1", "a"},  // the first of two wins
      {"Title1", "a"},          {"KeyWord1", "b"},       {"No", "7"}, {"NO", "7"}, {"empty", ""},
      {"Author", std::nullopt}, {"title", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.Find(c.name), c.value) << c.name;
    EXPECT_EQ(r.Get(c.name), c.value.value_or("")) << c.name;
  }
}

TEST(CgiRequestTest, ParseRequestReadsTheCgiVariables) {
  std::map<std::string, std::string> env = {
      {"REQUEST_METHOD", "GET"},
      {"PATH_INFO", "/Detail"},
      {"QUERY_STRING", "NO=0123"},
      {"SCRIPT_NAME", "/cgi/websearch.cgi"},
  };
  EnvReader reader = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  Request r;
  std::string error;
  ASSERT_TRUE(ParseRequest(reader, &r, &error)) << error;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path_info, "/Detail");
  EXPECT_EQ(r.script_name, "/cgi/websearch.cgi");
  EXPECT_EQ(r.Get("no"), "0123");

  env.erase("PATH_INFO");
  env.erase("QUERY_STRING");
  ASSERT_TRUE(ParseRequest(reader, &r, &error)) << error;
  EXPECT_EQ(r.path_info, "");
  EXPECT_TRUE(r.fields.empty());

  env["QUERY_STRING"] = "t=%81";
  EXPECT_FALSE(ParseRequest(reader, &r, &error));

  env.erase("REQUEST_METHOD");
  env["QUERY_STRING"] = "";
  EXPECT_FALSE(ParseRequest(reader, &r, &error));
}

}  // namespace
}  // namespace kv::cgi
