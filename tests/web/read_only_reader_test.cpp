// WebSearch run by a user that may read the data folder but not write it, as a web server
// runs it: what it shows of a catalogue that a desk left half-way through a batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "read_only_reader.h"
#include "status_assert.h"
#include "temp_dir.h"
#include "web_server.h"

namespace kv::webtest {
namespace {

namespace fs = std::filesystem;

// The answer of WebSearch started as a CGI program for `path_info` and `query` by a user
// that may not write `tree`, as UTF-8.
std::string CgiAnswer(const fs::path& tree, const fs::path& config, const std::string& path_info,
                      const std::string& query) {
  int out[2];
  if (::pipe(out) != 0) return {};
  (void)fcntl(out[1], F_SETPIPE_SZ, 1 << 20);  // the answer fits while the child runs
  const std::string program = (test::BinDir() / "WebSearch").string();
  const int rc = test::RunAsReadOnlyReader(tree, [&] {
    ::dup2(out[1], 1);
    ::setenv("REQUEST_METHOD", "GET", 1);
    ::setenv("SCRIPT_NAME", "/websearch.cgi", 1);
    ::setenv("PATH_INFO", path_info.c_str(), 1);
    ::setenv("QUERY_STRING", query.c_str(), 1);
    ::setenv("KIRAVEL_CONFIG_DIR", config.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    return 126;
  });
  ::close(out[1]);
  std::string answer;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(out[0]);
  if (rc != 0) answer += "\n(exit " + std::to_string(rc) + ")";
  return text::ToUtf8(answer);
}

TEST(WebSearchReadOnly, ADeadBatchOnTheCatalogueIsToldAsARepairNotListed) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path config = tmp.path() / "config";
  fs::create_directories(data);
  KV_ASSERT_OK(WriteTables(data,
                           {{101, "入門Ｃ言語", "ﾆｭｳﾓﾝｼｰｹﾞﾝｺﾞ", "山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ", "007.6"},
                            {102, "動物の暮らし", "ﾄﾞｳﾌﾞﾂﾉｸﾗｼ", "佐藤 花子", "ｻﾄｳ ﾊﾅｺ", "480"}},
                           {}));
  KV_ASSERT_OK(WriteAlias(config, data));
  // A merge that died half-way: the titles of its books changed, never committed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    dbase::Table::SetBatchHoldLimit(0);  // written as it goes, as a long batch is
    std::unique_ptr<dbase::Table> t;
    if (!dbase::Table::Open(data / "図書.dbf", {}, &t).ok() || !t->BeginBatch().ok()) ::_exit(1);
    const int title = t->FieldIndex("書名");
    for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
      if (!t->Update(r, {{title, Value::Text("併合途中の書名")}}).ok()) ::_exit(1);
    }
    ::_exit(0);  // no commit
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  struct Case {
    const char* what;
    std::string path_info, query;
  } cases[] = {
      {"a search for the half batch's title", "", "title1=" + FormEncode("併合途中") + "&bunrui=10"},
      {"a search for a title before it", "", "title1=" + FormEncode("動物") + "&bunrui=10"},
      {"a book's page", "/Detail", "NO=101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string page = CgiAnswer(tmp.path(), config, c.path_info, c.query);
    EXPECT_NE(page.find("Status: 503"), std::string::npos) << page;
    EXPECT_NE(page.find("蔵書目録を修復中"), std::string::npos) << page;
    EXPECT_EQ(page.find("併合途中の書名"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace kv::webtest
