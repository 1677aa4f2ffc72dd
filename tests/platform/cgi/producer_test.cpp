/*
 * Exercises the CGI output helpers: HTML escaping, URL encoding, the tag-replacing page producer
 * and the table producer. The URL encoding test feeds each result back through ParseQuery, so the
 * encoder and the request parser are checked against each other. The page producer tests use a
 * handler that echoes a tag's name and parameters, so the output shows exactly how each tag was
 * parsed. The table tests check cell escaping, the order of formatter calls and the row limit.
 */
#include <gtest/gtest.h>

#include "platform/cgi/html.h"
#include "platform/cgi/page_producer.h"
#include "platform/cgi/request.h"
#include "platform/cgi/table_producer.h"

namespace kv::cgi {
namespace {

TEST(CgiHtmlTest, HtmlEscape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"吾輩は猫である", "吾輩は猫である"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a&b \"c\"", "a&amp;b &quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      // A stored byte CP932 cannot decode (kept as U+F782) shows as the geta mark; other
      // characters starting with EF stay.
      {"ab\xEF\x9E\x82<", "ab〓&lt;"},
      {"\xEF\x9F\xBF", "〓"},
      // A pair of no character (85 40) is one mark, as on every screen.
      {"\xEF\x9E\x85\xEF\x9D\x80x", "〓x"},
      {"\xEF\xBC\xA1", "\xEF\xBC\xA1"},  // Ａ
      {"\xEF", "\xEF"},
  };
  // Streaming the input after the check makes a failure name the case that broke.
  for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

TEST(CgiHtmlTest, UrlEncodeInCp932) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"123", "123"},   {"入門", "%93%FC%96%E5"},
      {"ｱ", "%B1"},     {"a b&c=d/e?f#g%h+", "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B"},
      {"-._~", "-._~"}, {"\"><", "%22%3E%3C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
    // What we encode, the request parser reads back.
    std::vector<Field> fields;
    std::string error;
    // Prefixing "v=" turns the encoded text into one field named v, and ASSERT stops the case
    // before fields.at(0) could throw on an empty list.
    ASSERT_TRUE(ParseQuery(std::string("v=") + UrlEncode(c.in), &fields, &error)) << error;
    EXPECT_EQ(fields.at(0).value, c.in);
  }
}

TEST(CgiPageProducerTest, Tags) {
  // The handler shows what it was given: name, then the parameters.
  TagHandler show = [](const Tag& tag) {
    // The match ignores case, so "<#empty>" reaches this branch, and the "handler gives empty"
    // case shows that an empty replacement removes the tag completely.
    if (EqualsIgnoreCase(tag.name, "Empty")) return std::string();
    std::string s = "[" + tag.name;
    for (const auto& [n, v] : tag.params) s += " " + n + ":" + v;
    return s + "]";
  };
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"no tags", "<p>plain</p>", "<p>plain</p>"},
      {"one tag", "a<#ToshoMes>b", "a[ToshoMes]b"},
      {"adjacent", "<#A><#B>", "[A][B]"},
      {"handler gives empty", "x<#empty>y", "xy"},
      {"bare parameter", "<#F name=書名>", "[F name:書名]"},
      {"quoted parameter", "<#F a=\"1 2\" b=3>", "[F a:1 2 b:3]"},
      {"parameter without value", "<#F flag>", "[F flag:]"},
      {"Japanese name", "<#書名>", "[書名]"},
      {"no name", "a <# b> c", "a <# b> c"},
      {"never closed", "a<#Tag", "a<#Tag"},
      {"unclosed quote", "<#F a=\"x>", "<#F a=\"x>"},
      {"script text", "if (a<#b) x;", "if (a<#b) x;"},  // "<#b) " has no closing '>'
      {"normal markup", "<b>bold</b><!-- c -->", "<b>bold</b><!-- c -->"},
  };
  // Inputs where no tag forms (no name, never closed, unclosed quote, script text) must come back
  // unchanged, so malformed tags pass through as plain text.
  for (const Case& c : cases) EXPECT_EQ(ProducePage(c.in, show), c.out) << c.name;
}

TEST(CgiPageProducerTest, ReplacementIsNotScannedAgain) {
  TagHandler h = [](const Tag&) { return std::string("<#Other>"); };
  // The handler's "<#Other>" appears literally, which shows the producer does not rescan its
  // replacements, so a handler cannot start a chain of tags.
  EXPECT_EQ(ProducePage("<#Tag>", h), "<#Other>");
}

TEST(CgiPageProducerTest, TagParam) {
  Tag tag{"F", {{"Name", "x"}, {"size", "3"}}};
  // The stored name is "Name", yet "name" finds it, so the lookup ignores ASCII case; an absent
  // name gives an empty string.
  EXPECT_EQ(tag.Param("name"), "x");
  EXPECT_EQ(tag.Param("SIZE"), "3");
  EXPECT_EQ(tag.Param("missing"), "");
}

TEST(CgiTableProducerTest, TitlesRowsAndEscaping) {
  TableOptions options;
  options.caption = "一覧 <1>";
  options.bgcolor = "#FCFBE2";
  // The second row has one cell, and the expected output pads it with an empty td. Caption and
  // cell text are escaped, border is 1 by default, and align="center" comes from the default
  // centered option.
  std::string html =
      ProduceTable({"登録番号", "書名"}, {{"1", "<script>x</script>"}, {"2"}}, options, nullptr);
  EXPECT_EQ(html,
            "<table border=\"1\" bgcolor=\"#FCFBE2\" align=\"center\">\n"
            "<caption>一覧 &lt;1&gt;</caption>\n"
            "<tr><th>登録番号</th><th>書名</th></tr>\n"
            "<tr><td>1</td><td>&lt;script&gt;x&lt;/script&gt;</td></tr>\n"
            "<tr><td>2</td><td></td></tr>\n"
            "</table>\n");
}

TEST(CgiTableProducerTest, FormatterSeesRowsFromOneAndMayReplaceCells) {
  std::vector<std::string> seen;
  CellFormatter link = [&](size_t row, size_t col, std::string_view text, std::string* html) {
    seen.push_back(std::to_string(row) + "," + std::to_string(col));
    // Row 0 is the title row, so data rows start at 1. The formatter gets the raw text, which it
    // URL-encodes ("1&2" becomes "1%262"), and the already escaped html ("1&amp;2"), which it
    // wraps.
    if (row > 0 && col == 0) *html = "<a href=\"d?NO=" + UrlEncode(text) + "\">" + *html + "</a>";
  };
  TableOptions options;
  options.centered = false;
  std::string html = ProduceTable({"No", "T"}, {{"1&2", "a"}}, options, link);
  EXPECT_EQ(html,
            "<table border=\"1\">\n<tr><th>No</th><th>T</th></tr>\n"
            "<tr><td><a href=\"d?NO=1%262\">1&amp;2</a></td><td>a</td></tr>\n</table>\n");
  // Calls run row by row and include the title row.
  EXPECT_EQ(seen, (std::vector<std::string>{"0,0", "0,1", "1,0", "1,1"}));
}

TEST(CgiTableProducerTest, MaxRows) {
  std::vector<std::vector<std::string>> rows = {{"a"}, {"b"}, {"c"}};
  TableOptions options;
  // A limit of 2 keeps a and b and drops c; at 0 all rows appear, so 0 means no limit.
  options.max_rows = 2;
  std::string html = ProduceTable({"x"}, rows, options, nullptr);
  EXPECT_NE(html.find("<td>b</td>"), std::string::npos);
  EXPECT_EQ(html.find("<td>c</td>"), std::string::npos);
  options.max_rows = 0;
  EXPECT_NE(ProduceTable({"x"}, rows, options, nullptr).find("<td>c</td>"), std::string::npos);
}

}  // namespace
}  // namespace kv::cgi
