/*
 * Builds and drives the end-to-end web test: WriteTables and WriteAlias lay down a data folder and
 * its alias, then WebServer symlinks the built WebSearch as websearch.cgi under root_/www for each
 * added site, writes a lighttpd.conf and runs lighttpd as a child process. Start must follow every
 * AddSite, since it reads sites_ and picks the port that Url and Get use afterwards. Get shells
 * out to curl and keeps each body in its own file under root_, while the destructor stops and
 * reaps the child.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/cgi/html.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/tables.h"
#include "temp_dir.h"
#include "web_server.h"

namespace kv::webtest {

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A port nobody listens on now (the kernel's choice for port 0).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// A successful connect means a listener is up on that loopback port, which is how Start knows
// lighttpd is ready.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Single-quotes `s` for the shell and writes each embedded quote as '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// Looks only in these fixed folders, using access with X_OK, and does not search the PATH
// variable.
std::string MissingTool(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/bin", "/bin", "/sbin"}) {
    if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return {};
  }
  return program + " is not installed";
}

Status WriteTables(const fs::path& folder, const std::vector<Book>& books,
                   const std::vector<Loan>& loans) {
  const auto zosho_fields = tables::ZoshoFields();
  KV_RETURN_IF_ERROR(dbase::Table::Create(folder / "図書.dbf", zosho_fields));
  std::unique_ptr<dbase::Table> zosho;
  KV_RETURN_IF_ERROR(dbase::Table::Open(folder / "図書.dbf", {}, &zosho));
  for (const Book& b : books) {
    std::vector<Value> v;
    // Every row starts with empty text in each character ('C') field and a null Value elsewhere,
    // so only the fields named below differ between books.
    for (const auto& f : zosho_fields) v.push_back(f.type == 'C' ? Value::Text("") : Value());
    auto set = [&](const char* name, Value value) {
      v[zosho->FieldIndex(name)] = std::move(value);
    };
    set("登録日", Value::FromDate({2020, 4, 1}));
    set("登録番号", Value::Integer(b.number));
    set("書名", Value::Text(b.title));
    set("書名ｶﾅ", Value::Text(b.title_kana));
    set("著者名", Value::Text(b.author));
    set("著者名ｶﾅ", Value::Text(b.author_kana));
    set("分類記号", Value::Text(b.bunrui_kigou));
    set("図書記号", Value::Text("ﾔ"));
    set("巻冊記号", Value::Text("1"));
    set("叢書名", Value::Text(b.series));
    set("出版者", Value::Text(b.publisher));
    set("出版年", Value::Text(b.year));
    set("頁（ｐ）", Value::Text("200"));
    set("大きさ", Value::Text("19"));
    set("保管場所", Value::Text("開架"));
    set("内容紹介", Value::Text("内容 of " + b.title));
    KV_RETURN_IF_ERROR(zosho->Append(v));
  }
  const auto loan_fields = tables::KashidashiFields();
  KV_RETURN_IF_ERROR(dbase::Table::Create(folder / "貸出返却.dbf", loan_fields));
  std::unique_ptr<dbase::Table> kashi;
  KV_RETURN_IF_ERROR(dbase::Table::Open(folder / "貸出返却.dbf", {}, &kashi));
  for (const Loan& l : loans) {
    std::vector<Value> v(loan_fields.size());
    auto set = [&](const char* name, Value value) {
      v[kashi->FieldIndex(name)] = std::move(value);
    };
    set("返却済", Value::Logical(l.returned));
    set("貸出日", Value::FromDate(Date::FromDays(l.due.ToDays() - 14)));
    set("返却予定日", Value::FromDate(l.due));
    set("利用者番号", Value::Integer(800001));
    set("登録番号", Value::Integer(l.number));
    KV_RETURN_IF_ERROR(kashi->Append(v));
  }
  return Status::OK();
}

Status WriteAlias(const fs::path& config_dir, const fs::path& data) {
  // Adds the Tosho alias to the alias file inside config_dir, with a PATH entry that points at
  // `data`.
  return config::AliasStore(config_dir / config::kAliasFileName)
      .Add(config::kToshoAlias, {"PATH=" + data.string()});
}

std::string HttpAnswer::Utf8() const { return text::ToUtf8(body); }

WebServer::~WebServer() {
  // pid_ stays -1 unless Start forked and the child is still known to be running, so only a live
  // lighttpd is sent SIGTERM and then reaped.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void WebServer::AddSite(const std::string& prefix, const fs::path& config_dir) {
  sites_[prefix] = config_dir;
}

bool WebServer::Start(std::string* error) {
  const fs::path www = root_ / "www";
  const fs::path program = test::BinDir() / "WebSearch";
  if (!fs::exists(program)) {
    *error = program.string() + " is not built";
    return false;
  }
  for (const auto& [prefix, config] : sites_) {
    // Dropping the leading slash maps "/" to www itself and "/broken/" to www/broken/.
    fs::path dir = www / prefix.substr(1);
    fs::create_directories(dir);
    std::error_code ec;
    // Any earlier link is removed first because create_symlink throws when the name already
    // exists, which would break a second Start on the same root.
    fs::remove(dir / "websearch.cgi", ec);
    fs::create_symlink(program, dir / "websearch.cgi");
  }
  port_ = FreePort();
  std::ostringstream conf;
  conf << "server.modules = ( \"mod_access\", \"mod_cgi\", \"mod_setenv\" )\n"
       << "server.document-root = \"" << www.string() << "\"\n"
       << "server.bind = \"127.0.0.1\"\n"
       << "server.port = " << port_ << "\n"
       << "server.pid-file = \"" << (root_ / "lighttpd.pid").string() << "\"\n"
       << "server.errorlog = \"" << (root_ / "error.log").string()
       << "\"\n"
       // Where the CGI programs' standard error goes.
       << "server.breakagelog = \"" << (root_ / "cgi-error.log").string() << "\"\n"
       << "index-file.names = ( \"websearch.cgi\" )\n"
       << "cgi.assign = ( \".cgi\" => \"\" )\n"
       << "mimetype.assign = ( \".html\" => \"text/html; charset=Shift_JIS\" )\n"
       << "server.http-parseopts = ( \"url-invalid-utf8-reject\" => \"disable\" )\n";
  for (const auto& [prefix, config] : sites_) {
    const std::string env =
        "setenv.add-environment = ( \"KIRAVEL_CONFIG_DIR\" => \"" + config.string() + "\" )\n";
    // The root site sets the variable for every request, and each other prefix gets it only inside
    // a url condition that matches the start of the path.
    if (prefix == "/") {
      conf << env;
    } else {
      conf << "$HTTP[\"url\"] =~ \"^" << prefix << "\" {\n  " << env << "}\n";
    }
  }
  const fs::path conf_file = root_ / "lighttpd.conf";
  std::ofstream(conf_file) << conf.str();

  pid_ = fork();
  // In the child, stdout and stderr go to lighttpd.out. The -D flag keeps lighttpd in the
  // foreground, so pid_ is lighttpd itself, and exit code 127 marks a failed exec.
  if (pid_ == 0) {
    int out = open((root_ / "lighttpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    const std::string lighttpd =
        fs::exists("/usr/sbin/lighttpd") ? "/usr/sbin/lighttpd" : "lighttpd";
    execlp(lighttpd.c_str(), "lighttpd", "-D", "-f", conf_file.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polls up to 200 times, 25 ms apart, about five seconds in all. An early exit of the child is
  // reported together with its output and both logs.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "lighttpd ended: " + ReadFile(root_ / "lighttpd.out") + ErrorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  *error = "lighttpd does not answer on port " + std::to_string(port_);
  return false;
}

std::string WebServer::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

HttpAnswer WebServer::Get(const std::string& path_and_query) const {
  HttpAnswer answer;
  // The counter gives every answer its own file, so one call's body cannot overwrite another's.
  static int counter = 0;
  const fs::path body = root_ / ("answer-" + std::to_string(++counter));
  // -g turns off curl's URL globbing so brackets and braces in the query are sent literally, and
  // -w prints "code content-type" on stdout.
  const std::string cmd = "curl -s -g --max-time 60 -o " + Quote(body.string()) +
                          " -w '%{http_code} %{content_type}' " + Quote(Url(path_and_query));
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return answer;
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  size_t blank = out.find(' ');
  // The status is the text before the first space. It becomes 0 when the output is empty or not a
  // number, and the type stays blank when there is no space.
  answer.status = std::atoi(out.substr(0, blank).c_str());
  if (blank != std::string::npos) answer.type = out.substr(blank + 1);
  answer.body = ReadFile(body);
  return answer;
}

std::string WebServer::ErrorLog() const {
  // Combines lighttpd's own error log with the CGI programs' standard error.
  return ReadFile(root_ / "error.log") + ReadFile(root_ / "cgi-error.log");
}

// Delegates entirely to cgi::UrlEncode.
std::string FormEncode(const std::string& utf8) { return cgi::UrlEncode(utf8); }

}  // namespace kv::webtest
