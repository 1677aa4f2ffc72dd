// The web search end to end: lighttpd runs WebSearch as websearch.cgi over a small data
// folder; requests go through curl, the answers are read as a browser gets them.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "platform/dbase/table.h"
#include "platform/sql/column_digest.h"
#include "platform/text/cp932.h"
#include "status_assert.h"
#include "temp_dir.h"
#include "web_server.h"

namespace kv::webtest {
namespace {

namespace fs = std::filesystem;

// Inserted out of reading order, so that the list's order shows the sort.
const std::vector<Book> kBooks = {
    {101, "入門Ｃ言語", "ﾆｭｳﾓﾝｼｰｹﾞﾝｺﾞ", "山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ", "007.6", "", "技術社", "2001"},
    {102, "動物の暮らし", "ﾄﾞｳﾌﾞﾂﾉｸﾗｼ", "佐藤 花子", "ｻﾄｳ ﾊﾅｺ", "480", "", "自然社", "2010"},
    {103, "やさしい物理入門", "ﾔｻｼｲﾌﾞﾂﾘﾆｭｳﾓﾝ", "鈴木 一郎", "ｽｽﾞｷ ｲﾁﾛｳ", "420", "", "理科社",
     "2015"},
    {104, "入れ子の箱", "ｲﾚｺﾉﾊｺ", "田中 次郎", "ﾀﾅｶ ｼﾞﾛｳ", "913.6", "箱の叢書", "文芸社", "1999"},
    {105, "<script>alert(1)</script>の秘密", "ﾋﾐﾂ", "高橋 & 伊藤", "ﾀｶﾊｼ", "913.6", "", "a\"b",
     "2020"},
    {106, "Rock'n'Roll史", "ﾛｯｸﾝﾛｰﾙｼ", "森 三郎", "ﾓﾘ ｻﾌﾞﾛｳ", "764.7", "", "音楽社", "2005"},
    {107, "宇宙の話", "ｳﾁｭｳﾉﾊﾅｼ", "小林 四郎", "ｺﾊﾞﾔｼ ｼﾛｳ", "440", "", "星社", "2018"},
};
const std::vector<Loan> kLoans = {
    {101, {2024, 5, 1}, true},    // returned: 101 is on the shelf
    {102, {2031, 3, 15}, false},  // 102 is out
};

// Book 107's title "宇宙の話" followed by a lone lead byte, as an old program that cut a
// character in half leaves it.
Status CutTitle(const fs::path& data) {
  const fs::path file = data / "図書.dbf";
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(file, {dbase::OpenMode::kReadOnly}, &t));
  const int title = t->FieldIndex("書名");
  const int number = t->FieldIndex("登録番号");
  dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    KV_RETURN_IF_ERROR(t->Read(r, &rec));
    if (rec.Get(number) != Value::Integer(107)) continue;
    const uint64_t at = t->header().header_length + uint64_t{r - 1} * t->header().record_length +
                        t->fields()[title].offset + 8;
    t.reset();
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(at));
    io.put('\x82');
    return io ? Status::OK() : Status::IOError("cannot write " + file.string());
  }
  return Status::NotFound("book 107");
}

class WebSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"lighttpd", "curl"}) {
      std::string missing = MissingTool(tool);
      if (!missing.empty()) {
        skip_reason_ = new std::string(missing);
        return;
      }
    }
    tmp_ = new test::TempDir();
    const fs::path data = tmp_->path() / "data";
    fs::create_directories(data);
    Status s = WriteTables(data, kBooks, kLoans);
    if (s.ok()) s = CutTitle(data);
    if (s.ok()) s = WriteAlias(tmp_->path() / "config", data);
    // A site of its own for the digest test, whose cache folder no other test fills.
    const fs::path digest_data = tmp_->path() / "digest-data";
    fs::create_directories(digest_data);
    if (s.ok()) s = WriteTables(digest_data, kBooks, kLoans);
    if (s.ok()) s = WriteAlias(tmp_->path() / "digest-config", digest_data);
    // A configuration whose data folder is gone: every search fails.
    if (s.ok()) s = WriteAlias(tmp_->path() / "broken-config", tmp_->path() / "gone");
    if (!s.ok()) {
      setup_error_ = new std::string(s.ToString());
      return;
    }
    std::ofstream(data / "Kiravel.ini", std::ios::binary) << text::ToCp932(
        "[Webキラベル]\r\nメッセージ=ようこそ<図書館>へ\r\n"
        "[分類表示]\r\n3=しゃかい'\\\r\n"
        "[番号設定]\r\n詰め文字=True\r\n");
    server_ = new WebServer(tmp_->path());
    server_->AddSite("/", tmp_->path() / "config");
    server_->AddSite("/broken/", tmp_->path() / "broken-config");
    server_->AddSite("/digest/", tmp_->path() / "digest-config");
    std::string error;
    if (!server_->Start(&error)) setup_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tmp_;
    server_ = nullptr;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (skip_reason_) GTEST_SKIP() << *skip_reason_;
    ASSERT_EQ(setup_error_, nullptr) << *setup_error_;
  }

  static HttpAnswer Get(const std::string& path) { return server_->Get(path); }
  // A search with the fields given as UTF-8 (name, value) pairs, encoded as our page does.
  static HttpAnswer Search(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string q;
    for (const auto& [n, v] : fields) q += (q.empty() ? "?" : "&") + n + "=" + FormEncode(v);
    return Get("/websearch.cgi" + q);
  }
  // The registration numbers the list links to, in list order.
  static std::vector<int> Listed(const HttpAnswer& a) {
    std::vector<int> out;
    std::string body = a.Utf8();
    std::regex link(R"re(<A HREF="/websearch\.cgi/Detail\?NO=([0-9]+)">([0-9]+)</A>)re");
    for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it) {
      EXPECT_EQ((*it)[1].str(), (*it)[2].str());
      out.push_back(std::stoi((*it)[1].str()));
    }
    return out;
  }
  static int Count(const HttpAnswer& a) {
    std::smatch m;
    std::string body = a.Utf8();
    return std::regex_search(body, m, std::regex("該当する資料は([0-9]+)件です"))
               ? std::stoi(m[1].str())
               : -1;
  }

  static std::string* skip_reason_;
  static std::string* setup_error_;
  static test::TempDir* tmp_;
  static WebServer* server_;
};
std::string* WebSearchTest::skip_reason_ = nullptr;
std::string* WebSearchTest::setup_error_ = nullptr;
test::TempDir* WebSearchTest::tmp_ = nullptr;
WebServer* WebSearchTest::server_ = nullptr;

TEST_F(WebSearchTest, SearchPageRendersWithTheSettings) {
  for (const char* path :
       {"/websearch.cgi", "/", "/websearch.cgi?bunrui=10", "/websearch.cgi?Bunrui="}) {
    HttpAnswer a = Get(path);
    ASSERT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.type, "text/html; charset=Shift_JIS");
    std::string page = a.Utf8();
    EXPECT_NE(page.find("<title>図書検索（キラベル）</title>"), std::string::npos) << path;
    EXPECT_NE(page.find("charset=Shift_JIS\">"), std::string::npos);
    EXPECT_NE(page.find("<marquee bgcolor=\"#F7FDAC\">ようこそ&lt;図書館&gt;へ</marquee>"),
              std::string::npos);
    // Class names: from the file, escaped so that they cannot end the script's string;
    // the defaults elsewhere; 0 comes from NDC10.
    EXPECT_NE(page.find("<option value=\"3\">3 しゃかい&#39;&#92;</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"0\">0 総記</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"9\">9 文学</option>"), std::string::npos);
    EXPECT_EQ(page.find("<#"), std::string::npos);
  }
}

TEST_F(WebSearchTest, TitleSearchListsInReadingOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<int> listed;
  } cases[] = {
      // 入 is 93 FC in CP932: lighttpd must let the byte through.
      {{{"title1", "入"}, {"bunrui", "10"}}, {104, 101, 103}},
      {{{"title1", "入"}}, {104, 101, 103}},                    // no bunrui field: every class
      {{{"TITLE1", "入"}, {"BUNRUI", "10"}}, {104, 101, 103}},  // names in another case
      {{{"title1", "入"}, {"title2", "門"}, {"bunrui", "10"}}, {101, 103}},
      {{{"title1", "入"}, {"bunrui", "9"}}, {104}},
      {{{"bunrui", "4"}}, {107, 102, 103}},                 // a class alone
      {{{"title1", "箱の叢書"}, {"bunrui", "10"}}, {104}},  // the series
      {{{"title1", "ﾁｭｳ"}, {"bunrui", "10"}}, {107}},       // C1: a half-width kana byte
      {{{"title1", "存在しない"}, {"bunrui", "10"}}, {}},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Search(c.fields);
    ASSERT_EQ(a.status, 200) << c.fields[0].second;
    EXPECT_EQ(a.type, "text/html; charset=Shift_JIS");
    EXPECT_EQ(Listed(a), c.listed) << c.fields[0].first << "=" << c.fields[0].second;
    EXPECT_EQ(Count(a), static_cast<int>(c.listed.size()));
    EXPECT_NE(a.Utf8().find("<caption>キラベル(Kiravel)　検索結果一覧</caption>"),
              std::string::npos);
  }
}

// A request answers from the catalogue digest once the table has been still for a few
// seconds (the first such request makes it and keeps it in the cache folder, the next ones
// read it), and by the statement before: the pages are the same.
TEST_F(WebSearchTest, TheCatalogueDigestAnswersAsTheStatement) {
  const fs::path cache = tmp_->path() / "digest-config" / "cache";
  const fs::path table = tmp_->path() / "digest-data" / "図書.dbf";
  const std::vector<std::string> queries = {
      "?title1=" + FormEncode("入") + "&bunrui=10",
      "?title1=" + FormEncode("ﾁｭｳ") + "&bunrui=10",
      "?Author=" + FormEncode("佐藤　花子") + "&bunrui=4",
      "?keyword1=" + FormEncode("箱") + "&bunrui=10",
      "?bunrui=9",
  };
  auto pages = [&] {
    std::vector<std::string> out;
    for (const std::string& q : queries) {
      HttpAnswer a = Get("/digest/websearch.cgi" + q);
      EXPECT_EQ(a.status, 200) << q;
      out.push_back(a.body);
    }
    return out;
  };
  auto cache_files = [&] {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  };
  // Just written: the statement answers (on a slow machine the table may be still already).
  const std::vector<std::string> by_statement = pages();
  std::this_thread::sleep_for(std::chrono::seconds(sql::ColumnDigest::kSettleSeconds) +
                              std::chrono::milliseconds(500));
  const std::vector<std::string> made = pages();
  ASSERT_EQ(cache_files(), 1) << "no digest kept for " << table;
  const std::vector<std::string> read = pages();
  EXPECT_EQ(made, by_statement);
  EXPECT_EQ(read, by_statement);
  EXPECT_EQ(cache_files(), 1);
}

TEST_F(WebSearchTest, KanaTypedAnyWayFindsTheHalfWidthReading) {
  struct Case {
    const char* field;
    const char* typed;
    std::vector<int> listed;
  } cases[] = {
      {"title1", "どうぶつ", {102}},         // hiragana from the page's keys
      {"title1", "ドウブツ", {102}},         // full-width katakana
      {"title1", "ﾄﾞｳﾌﾞﾂ", {102}},           // as stored
      {"title1", "と゛うふ゛つ", {102}},     // voicing marks as keys of their own
      {"title1", "とﾞうふﾞつ", {102}},       // the desk keyboard's half-width marks
      {"title1", "にゅうもん", {101, 103}},  // small kana
      {"Author", "やまだ", {101}},           // the author's reading
      {"Author", "やまだ たろう", {101}},
      {"keyword1", "ひみつ", {105}},  // a keyword in the title reading
      {"title1", "はなし", {107}},    // ﾊﾅｼ: 104's ｲﾚｺﾉﾊｺ does not match
  };
  for (const Case& c : cases) {
    HttpAnswer a = Search({{c.field, c.typed}, {"bunrui", "10"}});
    ASSERT_EQ(a.status, 200) << c.typed;
    EXPECT_EQ(Listed(a), c.listed) << c.field << "=" << c.typed;
  }
}

TEST_F(WebSearchTest, DetailPage) {
  struct Case {
    const char* query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"NO=102",
       {"<td width=\"498\">動物の暮らし</td>", "000102", "貸出中 返却予定日は2031/03/15", "480/ﾔ/1",
        "自然社　2010", "19(cm)　200p.", "開架"},
       {}},
      {"NO=101", {"入門Ｃ言語", "000101"}, {"貸出中"}},  // its only loan is returned
      {"no=000101", {"入門Ｃ言語"}, {"貸出中"}},         // leading zeros, name in small letters
      {"NO=105",
       {"&lt;script&gt;alert(1)&lt;/script&gt;の秘密", "高橋 &amp; 伊藤", "a&quot;b"},
       {"<script>alert"}},
      {"NO=abc", {"<H1>指定された番号は無効です</H1>"}, {"000"}},
      {"NO=999", {"<H1>指定された番号は無効です</H1>"}, {}},
      {"", {"<H1>指定された番号は無効です</H1>"}, {}},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Get(std::string("/websearch.cgi/Detail?") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.type, "text/html; charset=Shift_JIS");
    std::string page = a.Utf8();
    EXPECT_NE(page.find("charset=Shift_JIS\">"), std::string::npos);
    for (const std::string& p : c.present)
      EXPECT_NE(page.find(p), std::string::npos) << c.query << ": " << p;
    for (const std::string& p : c.absent)
      EXPECT_EQ(page.find(p), std::string::npos) << c.query << ": " << p;
  }
  // The link back to the search page is our own address.
  EXPECT_NE(Get("/websearch.cgi/Detail?NO=101")
                .Utf8()
                .find("<A HREF=\"/websearch.cgi\">[検索画面に戻る]</A>"),
            std::string::npos);
}

// A title holding a byte Shift_JIS cannot decode is found by its readable part and shows
// the geta mark in its place, in the list and on the detail page.
TEST_F(WebSearchTest, UndecodableBytesShowAsGetaMarks) {
  HttpAnswer a = Search({{"title1", "宇宙"}, {"bunrui", "10"}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Listed(a), std::vector<int>{107});
  EXPECT_NE(a.Utf8().find("宇宙の話〓"), std::string::npos) << a.Utf8();
  EXPECT_NE(Get("/websearch.cgi/Detail?NO=107").Utf8().find("宇宙の話〓"), std::string::npos);
}

TEST_F(WebSearchTest, StoredMarkupShowsAsText) {
  HttpAnswer a = Search({{"title1", "秘密"}, {"bunrui", "10"}});
  ASSERT_EQ(a.status, 200);
  std::string page = a.Utf8();
  EXPECT_EQ(Listed(a), std::vector<int>{105});
  EXPECT_NE(page.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;の秘密</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>高橋 &amp; 伊藤</td>"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
}

TEST_F(WebSearchTest, InjectionStringsAreOnlyData) {
  struct Case {
    const char* field;
    const char* typed;
    int count;  // -1: refused with 400
  } cases[] = {
      {"title1", "\") or (\"1\"=\"1", 0},
      {"title1", "') or ('1'='1", 0},
      {"title1", "'", 1},  // Rock'n'Roll史
      {"title1", "'; drop table 図書; --", 0},
      {"Author", "\" or 1=1 --", 0},
      {"keyword1", "\")) or ((\"", 0},
      {"title1", "%", 7},  // wildcards keep their meaning: everything
      {"title1", "_", 7},
      {"title1", "入%門", 2},
      {"bunrui", "1' or '1'='1", -1},
      {"bunrui", "4%", -1},
      {"bunrui", "abc", -1},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Search({{c.field, c.typed}});
    if (c.count < 0) {
      EXPECT_EQ(a.status, 400) << c.typed;
      EXPECT_EQ(Count(a), -1);
    } else {
      EXPECT_EQ(a.status, 200) << c.typed;
      EXPECT_EQ(Count(a), c.count) << c.field << "=" << c.typed;
    }
  }
  // The table is still all there.
  EXPECT_EQ(Count(Search({{"title1", "%"}})), 7);
}

// A term longer than any field is no search: a bad request, answered with the search page
// and its message, never a server error.
TEST_F(WebSearchTest, AVeryLongTermGetsTheSearchPageBack) {
  for (const char* field : {"title1", "Author", "keyword3"}) {
    HttpAnswer a = Search({{field, std::string(3000, 'a')}});
    EXPECT_EQ(a.status, 400) << field;
    EXPECT_NE(a.Utf8().find("ようこそ&lt;図書館&gt;へ"), std::string::npos) << field;
  }
  // A long term that still fits is searched as usual.
  EXPECT_EQ(Search({{"title1", std::string(300, 'a')}}).status, 200);
}

TEST_F(WebSearchTest, FailuresShowAGenericPage) {
  const std::string root = tmp_->path().string();
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/broken/websearch.cgi?title1=a&bunrui=10", 500},  // the data folder is gone
      {"/broken/websearch.cgi/Detail?NO=1", 500},
      {"/websearch.cgi?title1=%82", 400},  // not CP932
      {"/websearch.cgi?title1=%FD", 400},
      {"/websearch.cgi/list", 404},
      {"/websearch.cgi/list?title1=a", 404},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.type, "text/html; charset=Shift_JIS") << c.path;
    std::string page = a.Utf8();
    EXPECT_NE(page.find("charset=Shift_JIS\">"), std::string::npos) << c.path;
    for (const std::string& secret :
         {root, std::string("/tmp"), std::string("図書"), std::string("select"),
          std::string(".dbf"), std::string("Tosho"), std::string("sqlite"), std::string("SQL")}) {
      EXPECT_EQ(page.find(secret), std::string::npos) << c.path << " shows " << secret;
    }
  }
  EXPECT_NE(Get("/websearch.cgi/list").Utf8().find("この機能は利用できません"), std::string::npos);
  // The details went to the server's error log.
  const std::string log = server_->ErrorLog();
  EXPECT_NE(log.find("WebSearch: 500 Internal Server Error"), std::string::npos) << log;
  EXPECT_NE(log.find("WebSearch: 400 Bad Request"), std::string::npos) << log;
}

// Headless Chromium shows the search page (its form written by script) and a result list;
// the screenshots stay in the build folder for a look.
TEST_F(WebSearchTest, ChromiumRendersTheSearchAndResultPages) {
  const std::string missing = MissingTool("chromium");
  if (!missing.empty()) GTEST_SKIP() << missing;
  const fs::path shots = test::BinDir().parent_path() / "web-screenshots";
  fs::create_directories(shots);
  auto chromium = [&](const std::string& what, const std::string& url) {
    const fs::path profile = tmp_->path() / ("chromium-" + std::to_string(std::rand()));
    const std::string cmd =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic "
        "--no-first-run --disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir='" +
        profile.string() + "' --window-size=1024,768 " + what + " '" + url + "' 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  // The form and the 85 kana keys exist once the page's script has run.
  const std::string dom =
      chromium("--virtual-time-budget=3000 --dump-dom", server_->Url("/websearch.cgi"));
  EXPECT_NE(dom.find("name=\"title1\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("name=\"KeyWord3\""), std::string::npos);
  EXPECT_NE(dom.find("value=\"ぽ\""), std::string::npos);
  EXPECT_NE(dom.find("ようこそ&lt;図書館&gt;へ"), std::string::npos);

  const fs::path search_png = shots / "search.png";
  const fs::path result_png = shots / "result.png";
  const fs::path detail_png = shots / "detail.png";
  const fs::path damaged_png = shots / "damaged.png";
  fs::remove(damaged_png);
  fs::remove(search_png);
  fs::remove(result_png);
  fs::remove(detail_png);
  chromium("--screenshot='" + search_png.string() + "'", server_->Url("/websearch.cgi"));
  chromium("--screenshot='" + result_png.string() + "'",
           server_->Url("/websearch.cgi?title1=" + FormEncode("入") + "&bunrui=10"));
  chromium("--screenshot='" + detail_png.string() + "'",
           server_->Url("/websearch.cgi/Detail?NO=102"));
  chromium("--screenshot='" + damaged_png.string() + "'",
           server_->Url("/websearch.cgi?title1=" + FormEncode("宇宙") + "&bunrui=10"));
  for (const fs::path& png : {search_png, result_png, detail_png, damaged_png}) {
    ASSERT_TRUE(fs::exists(png)) << png;
    EXPECT_GT(fs::file_size(png), 10000u) << png;
  }
}

}  // namespace
}  // namespace kv::webtest
