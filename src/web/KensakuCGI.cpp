#include "web/KensakuCGI.h"

#include <algorithm>
#include <array>

#include "platform/cgi/html.h"
#include "platform/cgi/request.h"
#include "platform/cgi/response.h"
#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "platform/sql/dbase_vtab.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"
#include "web/templates.h"

namespace kv::web {
namespace {

using cgi::EqualsIgnoreCase;
using cgi::ErrorResponse;
using cgi::HtmlEscape;

// The result list shows at most this many rows; the count line still tells them all.
constexpr size_t kMaxListRows = 99999;
// No field of 図書 is longer than 254 bytes; a term four times that is no search term.
constexpr size_t kMaxTermBytes = 1024;

// The list's columns, in order, titled with their field names.
const std::vector<std::string> kListColumns = {
    "登録番号", "分類記号", "図書記号", "巻冊記号", "書名",   "叢書名",
    "著者名",   "出版者",   "出版年",   "頁（ｐ）", "大きさ",
};

constexpr char kInvalidNumber[] = "<H1>指定された番号は無効です</H1>";

// The status of a page whose tables could not be read: 503 where they cannot be read whole
// for now (the engine's Locked: a change a killed desk left half-way, which only a program
// that may write the folder puts back; files being replaced; a table in use), which the
// page tells as the catalogue under repair; 500 for anything else.
int Failed(const Status& s) { return s.IsLocked() ? 503 : 500; }

// HTML-escaped text that may also stand inside a script string of the search page: a
// backslash would start an escape there, so it goes as a character reference too.
std::string EscapeForScript(std::string_view text) {
  std::string html = HtmlEscape(text);
  std::string out;
  out.reserve(html.size());
  for (char c : html) {
    if (c == '\\') {
      out += "&#92;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The class field: empty, or digits only ("10" meaning all classes). Anything else did
// not come from our page.
bool ValidBunrui(std::string_view b) {
  if (b.size() > 7) return false;  // 分類記号 holds seven characters
  for (char c : b) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TWebModule1::TWebModule1() = default;
TWebModule1::~TWebModule1() = default;

void TWebModule1::Register(cgi::Application* app) {
  app->SetDefaultAction([this](const cgi::Request& rq, cgi::Response* rs) {
    WebModule1WebActionItem1Action(rq, rs);
  });
  app->AddAction("/list", cgi::Methods::kAny, [this](const cgi::Request& rq, cgi::Response* rs) {
    WebModule1alListAction(rq, rs);
  });
  app->AddAction("/Detail", cgi::Methods::kGet, [this](const cgi::Request& rq, cgi::Response* rs) {
    WebModule1WebActionItem2Action(rq, rs);
  });
}

Status TWebModule1::IniFileName(std::filesystem::path* path) { return settings::IniFileName(path); }

bool TWebModule1::TumeMoji() { return settings::TumeMoji(); }

int TWebModule1::Keta() { return settings::Keta(); }

Status TWebModule1::OpenTable(const char* name, std::unique_ptr<dbase::Table>* table) {
  std::filesystem::path folder;
  KV_RETURN_IF_ERROR(config::DataFolder(&folder));
  std::filesystem::path file;
  if (!sql::FindTableFile(folder, name, &file)) {
    return Status::NotFound(std::string(name) + ".dbf is not in " + folder.string());
  }
  dbase::OpenOptions options;
  options.mode = dbase::OpenMode::kReadOnly;
  return dbase::Table::Open(file, options, table);
}

Status TWebModule1::FindOpenLoan(const Value& number, bool* found, Value* due) {
  *found = false;
  *due = Value();
  if (number.is_null()) return Status::OK();
  std::unique_ptr<dbase::Table> loans;
  KV_RETURN_IF_ERROR(OpenTable(tables::kKashidashi, &loans));
  const int number_field = loans->FieldIndex("登録番号");
  const int returned_field = loans->FieldIndex("返却済");
  const int due_field = loans->FieldIndex("返却予定日");
  if (number_field < 0 || returned_field < 0 || due_field < 0) {
    return Status::Corruption(loans->path().string() + " lacks 登録番号, 返却済 or 返却予定日");
  }
  // No index on the book number: one pass over the raw records, decoding two fields each.
  const auto& fields = loans->fields();
  const dbase::FieldDef& nf = fields[number_field];
  const dbase::FieldDef& rf = fields[returned_field];
  const uint32_t count = loans->RecordCount();
  for (uint32_t recno = 1; recno <= count; ++recno) {
    std::string_view raw = loans->RawRecord(recno);
    if (raw.empty()) break;
    if (raw[0] == '*') continue;  // deleted
    Value v;
    if (!dbase::Table::DecodeField(nf, raw.substr(nf.offset, nf.length), &v).ok() ||
        !(v == number)) {
      continue;
    }
    Value returned;
    if (dbase::Table::DecodeField(rf, raw.substr(rf.offset, rf.length), &returned).ok() &&
        returned.kind() == Value::Kind::kLogical && returned.logical()) {
      continue;
    }
    dbase::Record record;
    KV_RETURN_IF_ERROR(loans->Read(recno, &record));
    *found = true;
    *due = record.Get(due_field);
    return Status::OK();
  }
  return Status::OK();
}

Status TWebModule1::ListRows(const queries::CatalogueHits& hits,
                             std::vector<std::vector<std::string>>* rows, cgi::CellText* cell) {
  const size_t n = std::min(hits.recnos.size(), kMaxListRows);
  if (hits.digest) {
    std::vector<int> places;
    for (const std::string& name : kListColumns) {
      places.push_back(queries::CatalogueDigestField(name));
    }
    *cell = [&hits, places](size_t r, size_t c) {
      return places[c] < 0 ? std::string_view() : hits.digest->Text(hits.entries[r], places[c]);
    };
    return Status::OK();
  }
  std::unique_ptr<dbase::Table> zosho;
  KV_RETURN_IF_ERROR(OpenTable(tables::kZosho, &zosho));
  std::vector<int> columns;
  for (const std::string& name : kListColumns) columns.push_back(zosho->FieldIndex(name));
  dbase::Record book;
  rows->reserve(n);
  for (size_t i = 0; i < n; ++i) {
    KV_RETURN_IF_ERROR(zosho->Read(hits.recnos[i], &book));
    std::vector<std::string> row;
    row.reserve(columns.size());
    for (int c : columns) row.push_back(c < 0 ? std::string() : book.Get(c).ToString());
    rows->push_back(std::move(row));
  }
  *cell = [rows](size_t r, size_t c) { return std::string_view((*rows)[r][c]); };
  return Status::OK();
}

std::string TWebModule1::SearchPage() {
  // The settings are read once for the page: the file is opened, read and let go here.
  std::string message = settings::kWebSearchMessage;
  std::array<std::string, 10> names;
  for (int i = 0; i < 10; ++i) names[i] = std::string(settings::kDefaultBunrui[i]);
  std::filesystem::path ini;
  if (IniFileName(&ini).ok()) {
    config::IniFile file(ini);
    message =
        file.ReadString(settings::kSecWeb, settings::kKeyWebMessage, settings::kWebSearchMessage);
    for (int i = 0; i < 10; ++i) {
      names[i] = file.ReadString(settings::kSecBunruiHyoji, std::to_string(i),
                                 settings::kDefaultBunrui[i]);
    }
  }
  // PageProducer1HTMLTag
  return cgi::ProducePage(kSearchPageTemplate, [&](const cgi::Tag& tag) -> std::string {
    if (EqualsIgnoreCase(tag.name, "ToshoMes")) return EscapeForScript(message);
    if (EqualsIgnoreCase(tag.name, "NDC10")) return EscapeForScript(names[0]);
    for (int i = 1; i <= 9; ++i) {
      if (EqualsIgnoreCase(tag.name, "NDC" + std::to_string(i))) return EscapeForScript(names[i]);
    }
    return {};
  });
}

void TWebModule1::WebModule1WebActionItem1Action(const cgi::Request& request,
                                                 cgi::Response* response) {
  queries::CatalogueSearch in;
  in.title1 = request.Get("title1");
  in.title2 = request.Get("title2");
  in.title3 = request.Get("title3");
  in.author = request.Get("Author");
  in.keyword1 = request.Get("keyword1");
  in.keyword2 = request.Get("keyword2");
  in.keyword3 = request.Get("keyword3");
  in.bunrui = request.Get("bunrui");
  const bool nothing_typed = in.title1.empty() && in.title2.empty() && in.title3.empty() &&
                             in.author.empty() && in.keyword1.empty() && in.keyword2.empty() &&
                             in.keyword3.empty();
  if (nothing_typed && (in.bunrui == "10" || in.bunrui.empty())) {
    response->content = SearchPage();
    return;
  }
  if (!ValidBunrui(in.bunrui)) {
    *response = ErrorResponse(400, "bunrui is not a class number");
    return;
  }
  // A term longer than any field it is sought in finds nothing, and a very long one is more
  // than the statement's LIKE takes: the visitor gets the search page again.
  for (const std::string* term : {&in.title1, &in.title2, &in.title3, &in.author, &in.keyword1,
                                  &in.keyword2, &in.keyword3}) {
    if (term->size() > kMaxTermBytes) {
      response->status = 400;
      response->content = SearchPage();
      response->log = "search term of " + std::to_string(term->size()) + " bytes refused";
      return;
    }
  }

  // The builder also seeks a reading in half-width katakana, however it was typed.
  const queries::CatalogueQuery q = queries::BuildCatalogueQuery(in, queries::SearchKind::kWeb);
  std::filesystem::path folder;
  queries::CatalogueHits hits;
  Status s = config::DataFolder(&folder);
  queries::FindOptions find;
  find.one_shot = true;  // one request, one process
  if (s.ok()) s = queries::FindBooks(folder, q, &hits, find);
  std::vector<std::vector<std::string>> rows;
  cgi::CellText cell;
  const size_t count = hits.recnos.size();
  if (s.ok()) s = ListRows(hits, &rows, &cell);
  if (!s.ok()) {
    *response = ErrorResponse(Failed(s), "search failed: " + s.ToString() + " [" + q.sql.sql + "]");
    return;
  }

  cgi::TableOptions options;
  options.caption = "キラベル(Kiravel)　検索結果一覧";
  options.bgcolor = "#FCFBE2";
  options.max_rows = kMaxListRows;
  const std::string detail = HtmlEscape(request.script_name) + "/Detail?NO=";
  // DataSetTableProducer1FormatCell: the registration number links to its detail page.
  cgi::CellFormatter format = [&](size_t row, size_t column, std::string_view text,
                                  std::string* html) {
    if (row > 0 && column == 0) {
      *html = "<A HREF=\"" + detail + cgi::UrlEncode(text) + "\">" + HtmlEscape(text) + "</A>";
    }
  };
  std::string table = cgi::ProduceTable(kListColumns, count, cell, options, format);
  response->content = cgi::ProducePage(kResultListTemplate, [&](const cgi::Tag& tag) {
    if (EqualsIgnoreCase(tag.name, "Count")) return std::to_string(count);
    if (EqualsIgnoreCase(tag.name, "Table")) return std::move(table);  // the page's one table
    return std::string();
  });
}

void TWebModule1::WebModule1alListAction(const cgi::Request&, cgi::Response* response) {
  // A list lives only in the process that searched; a request for it alone has nothing
  // to show.
  response->status = 404;
  response->content =
      cgi::SimplePage("キラベル(Kiravel)",
                      "<H1>この機能は利用できません</H1>\n<p>検索画面から検索してください。</p>");
}

void TWebModule1::WebModule1WebActionItem2Action(const cgi::Request& request,
                                                 cgi::Response* response) {
  const int number = config::ParseProfileInteger(request.Get("No")).value_or(-1);
  // The book through the production index of 登録番号: a look-up, not a scan of the table.
  std::unique_ptr<dbase::Table> zosho;
  std::vector<uint32_t> recnos;
  dbase::Record book;
  Status s = OpenTable(tables::kZosho, &zosho);
  const int number_field = zosho ? zosho->FieldIndex("登録番号") : -1;
  if (s.ok() && number_field < 0) s = Status::Corruption("図書 has no 登録番号");
  if (s.ok()) s = zosho->Seek(number_field, Value::Integer(number), &recnos);
  if (s.ok() && !recnos.empty()) s = zosho->Read(recnos.front(), &book);
  if (!s.ok()) {
    *response = ErrorResponse(Failed(s), "detail failed: " + s.ToString());
    return;
  }
  if (recnos.empty()) {
    response->content = cgi::SimplePage("キラベル(Kiravel)　検索結果詳細", kInvalidNumber);
    return;
  }
  auto field = [&](const char* name) {
    const int i = zosho->FieldIndex(name);
    return i < 0 ? std::string() : book.Get(i).ToString();
  };
  const Value stored_number = book.Get(1);  // 登録番号, the table's second field

  // The book's open loan, if any (返却済 not true), in the order of the loan table.
  std::string kashidashi;
  bool on_loan = false;
  Value due;
  s = FindOpenLoan(stored_number, &on_loan, &due);
  if (!s.ok()) {
    *response = ErrorResponse(Failed(s), "loan look-up failed: " + s.ToString());
    return;
  }
  if (on_loan) kashidashi = "貸出中 返却予定日は" + due.ToString();

  std::string number_text = stored_number.ToString();
  if (TumeMoji()) {
    const int64_t n = stored_number.kind() == Value::Kind::kInteger ? stored_number.integer() : 0;
    number_text = settings::BangoHyoji(n, true, Keta());
  }
  // DataSetPageProducer1HTMLTag
  response->content = cgi::ProducePage(kDetailPageTemplate, [&](const cgi::Tag& tag) {
    const std::string& t = tag.name;
    std::string v;
    if (EqualsIgnoreCase(t, "Seikyu")) {
      v = field("分類記号") + "/" + field("図書記号") + "/" + field("巻冊記号");
    } else if (EqualsIgnoreCase(t, "No")) {
      v = number_text;
    } else if (EqualsIgnoreCase(t, "Series")) {
      v = field("叢書名");
    } else if (EqualsIgnoreCase(t, "Title")) {
      v = field("書名");
    } else if (EqualsIgnoreCase(t, "Author")) {
      v = field("著者名");
    } else if (EqualsIgnoreCase(t, "Publisher")) {
      v = field("出版者");
    } else if (EqualsIgnoreCase(t, "Year")) {
      v = field("出版年");
    } else if (EqualsIgnoreCase(t, "Size")) {
      v = field("大きさ") + "(cm)";
    } else if (EqualsIgnoreCase(t, "Page")) {
      v = field("頁（ｐ）") + "p.";
    } else if (EqualsIgnoreCase(t, "Comment")) {
      v = field("注記");
    } else if (EqualsIgnoreCase(t, "Place")) {
      v = field("保管場所");
    } else if (EqualsIgnoreCase(t, "Content")) {
      v = field("内容紹介");
    } else if (EqualsIgnoreCase(t, "Kashidashi")) {
      v = kashidashi;
    } else if (EqualsIgnoreCase(t, "SearchPage")) {
      v = request.script_name;
    }
    return HtmlEscape(v);
  });
}

}  // namespace kv::web
