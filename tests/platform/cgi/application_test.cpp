/*
 * Tests the CGI application layer. The fixture builds one Application with a default action and
 * three path actions. Each test request is run through an environment reader backed by a map, with
 * output and error log caught in string streams. The answer is split into its header block and its
 * body, and the status line, the Shift_JIS content type, the decoded body and the log are checked.
 * Response writing and HTML-safe CP932 encoding are also tested directly.
 */
#include "platform/cgi/application.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/text/cp932.h"

namespace kv::cgi {
namespace {

// Splits a CGI answer into its header block and its body.
struct Answer {
  std::string head;
  std::string body;  // CP932
};
// Head keeps the last header's CRLF and the body starts after the four-byte blank line. For
// example, "Status: 200 OK\r\n\r\nx" gives head "Status: 200 OK\r\n" and body "x". With no blank
// line, everything counts as head and the body is empty.
Answer Split(const std::string& out) {
  size_t blank = out.find("\r\n\r\n");
  if (blank == std::string::npos) return {out, ""};
  return {out.substr(0, blank + 2), out.substr(blank + 4)};
}

class CgiApplicationTest : public ::testing::Test {
 protected:
  CgiApplicationTest() : app_("TestCgi") {
    // Echoes path_info and t, so an empty path shows as the two spaces in "default  t=…", and a
    // path with no action of its own shows up in the text.
    app_.SetDefaultAction([](const Request& r, Response* resp) {
      resp->content = "default " + r.path_info + " t=" + r.Get("t");
    });
    app_.AddAction("/Detail", Methods::kGet, [](const Request& r, Response* resp) {
      resp->content = "detail " + r.Get("no");
    });
    // The thrown message holds a file path and a table name, so the failure test can check that
    // neither reaches the page.
    app_.AddAction("/boom", Methods::kAny, [](const Request&, Response*) {
      throw std::runtime_error("/secret/path/図書.dbf exploded");
    });
    app_.AddAction("/fail", Methods::kAny, [](const Request&, Response* resp) {
      *resp = ErrorResponse(500, "select * from 図書: no such table in /srv/data");
    });
  }

  // Runs one request; returns the answer, the error log in *log.
  Answer Run(std::map<std::string, std::string> env, std::string* log = nullptr) {
    // The returned pointers point into env's strings. The lambda captures by reference, so they
    // stay valid only while this Run call lasts.
    EnvReader reader = [&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    std::ostringstream out, err;
    // The exit code is 0 even when the answer is a 400 or a 500, so failures show only in the
    // status and the log.
    EXPECT_EQ(app_.Run(reader, out, err), 0);
    if (log) *log = err.str();
    return Split(out.str());
  }

  Application app_;
};

TEST_F(CgiApplicationTest, Dispatch) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* status;
    const char* body;  // UTF-8 content expected (exact), or empty to skip
  } cases[] = {
      {"GET", "", "t=%93%FC", "200 OK", "default  t=入"},
      {"POST", "", "t=x", "200 OK", "default  t=x"},
      {"GET", "/Detail", "NO=5", "200 OK", "detail 5"},
      {"GET", "/detail", "no=5", "200 OK", "detail 5"},  // paths without case
      {"HEAD", "/Detail", "NO=5", "200 OK", "detail 5"},
      {"GET", "/elsewhere", "t=y", "200 OK", "default /elsewhere t=y"},
      {"POST", "/Detail", "NO=5", "405 Method Not Allowed", ""},
      {"GET", "/Detail", "NO=%", "400 Bad Request", ""},
      {"GET", "", "t=%82", "400 Bad Request", ""},
  };
  for (const Case& c : cases) {
    Answer a = Run({{"REQUEST_METHOD", c.method},
                    {"PATH_INFO", c.path},
                    {"QUERY_STRING", c.query},
                    {"SCRIPT_NAME", "/w.cgi"}});
    // Only the first header line is compared, so the order of any later headers does not matter.
    EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")), std::string("Status: ") + c.status)
        << c.method << " " << c.path << "?" << c.query;
    EXPECT_NE(a.head.find("Content-Type: text/html; charset=Shift_JIS\r\n"), std::string::npos);
    if (*c.body) {
      EXPECT_EQ(text::ToUtf8(a.body), c.body);
    }
  }
}

TEST_F(CgiApplicationTest, FailuresShowAGenericPageAndLogTheDetails) {
  struct Case {
    const char* path;
    const char* query;
    const char* status;
    const char* logged;  // a piece the log must hold
  } cases[] = {
      {"/boom", "", "500 Internal Server Error", "/secret/path/図書.dbf exploded"},
      {"/fail", "", "500 Internal Server Error", "no such table in /srv/data"},
      {"", "t=%FD", "400 Bad Request", "not CP932"},
  };
  for (const Case& c : cases) {
    std::string log;
    Answer a =
        Run({{"REQUEST_METHOD", "GET"}, {"PATH_INFO", c.path}, {"QUERY_STRING", c.query}}, &log);
    EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")), std::string("Status: ") + c.status);
    std::string body = text::ToUtf8(a.body);
    EXPECT_NE(body.find("charset=Shift_JIS"), std::string::npos) << body;
    // Each secret is a piece of one failure's detail, such as the decode error's "CP932". The
    // generic page must hold none of them, whichever case ran.
    for (const char* secret : {"/secret", "/srv", "select", "図書", "exploded", "CP932"}) {
      EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    }
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // rfind at position 0 checks that the log starts with the application name given in the
    // constructor.
    EXPECT_EQ(log.rfind("TestCgi: ", 0), 0u) << log;
  }
}

TEST_F(CgiApplicationTest, NoLogWhenAllWentWell) {
  std::string log;
  Run({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "t=1"}}, &log);
  EXPECT_EQ(log, "");
}

TEST(CgiResponseTest, WrittenInCp932WithItsLength) {
  Response r;
  r.content = "入門 ｱ 😀 ～";
  r.headers.emplace_back("Allow", "GET");
  std::ostringstream out;
  WriteResponse(r, out);
  Answer a = Split(out.str());
  // The emoji has no CP932 code, so it goes out as a hexadecimal character reference.
  // Content-Length counts the bytes of this CP932 body, not the UTF-8 input.
  const std::string body = text::ToCp932("入門 ｱ ") + "&#x1F600; " + text::ToCp932("～");
  EXPECT_EQ(a.head,
            "Status: 200 OK\r\nContent-Type: text/html; charset=Shift_JIS\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nAllow: GET\r\n");
  EXPECT_EQ(a.body, body);
}

TEST(CgiResponseTest, EncodeHtmlCp932) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"入", "\x93\xFC"},
      {"①髙\\~", "\x87\x40\xFB\xFC\\~"},  // CP932's own, not Shift_JIS's
      {"a\u00A6b", "a&#xA6;b"},           // broken bar has no code
      {"a\xFF"
       "b",
       "a&#xFFFD;b"},  // malformed UTF-8
  };
  // The cases cover an empty string, ASCII passing through, characters only CP932 has, a character
  // with no code, and malformed UTF-8.
  for (const Case& c : cases) EXPECT_EQ(EncodeHtmlCp932(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv::cgi
