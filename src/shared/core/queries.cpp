#include "shared/core/queries.h"

#include <algorithm>

#include "shared/core/henkan.h"

namespace kv::queries {

const char* QueryBunya() {
  return "select 登録番号\n"
         "from 貸出返却\n"
         "where 貸出日 >= :startday\n"
         "and 貸出日 < :nextday";
}

const char* QueryTotalTosho() {
  return "select 登録番号, count(*) as 冊数\n"
         "from 貸出返却\n"
         "group by 登録番号\n"
         "order by 2 desc, 1";
}

const char* QueryZoshoBunya() {
  return "select 分類記号, 登録日\n"
         "from 図書";
}

const char* QueryZosho() { return "select * from 図書"; }

const char* QueryTokusoku() {
  // Loans of a reader missing from 利用者 are overdue all the same: 利用者登録 is null for
  // them, so that the prints can say the reader is unknown.
  return "select 貸出返却.登録番号 as 登録番号, 返却予定日, 返却済, 所属,\n"
         "  貸出返却.利用者番号 as 利用者番号, 利用者.利用者番号 as 利用者登録\n"
         "from 貸出返却 left join 利用者 on (貸出返却.利用者番号 = 利用者.利用者番号)\n"
         "where (返却済 is not 1)\n"
         "order by 所属, 利用者番号";
}

const char* QueryKashidasiYear() { return "select min(貸出日) as 最小 from 貸出返却"; }

// The reader's loans are found first, through the 利用者番号 index, and only they are
// joined: joining every loan of the folder and narrowing afterwards would read them all.
const char* QueryRireki() {
  return "select 所属, 貸出返却.利用者番号 as 利用者番号, 氏名, 貸出日,\n"
         "  貸出返却.登録番号 as 登録番号, 書名\n"
         "from 貸出返却 cross join 利用者\n"
         "  left join 図書 on (図書.登録番号 = 貸出返却.登録番号)\n"
         "where (貸出返却.利用者番号 = :riyosha) and (貸出返却.利用者番号 = 利用者.利用者番号)\n"
         "order by 所属, 利用者番号, 貸出日";
}

// A blank 所属 is NULL here (the engine's blank number), not an empty text.
const char* QueryClassBar() {
  return "select * from 利用者\n"
         "where (所属 <> 99) and (所属 is not null)\n"
         "order by 所属, HRNO, ふりがな";
}

const char* QueryTotalKojin() {
  return "select 利用者番号, count(*) as COUNT___\n"
         "from 貸出返却\n"
         "group by 利用者番号\n"
         "order by 2 desc, 1";
}

const char* QueryClassLoans() {
  return "select 所属, 貸出日\n"
         "from 貸出返却, 利用者\n"
         "where 貸出返却.利用者番号 = 利用者.利用者番号\n"
         "and 貸出日 >= :startday\n"
         "and 貸出日 < :nextday";
}

const char* TenkenResetMissing() { return "update 図書 set 不明図書 = false"; }

const char* TenkenDrop() { return "drop table 点検"; }

// DECIMAL without a size: the N(20,4) column the module makes for it.
const char* TenkenCreate() { return "create table 点検 (登録番号 DECIMAL)"; }

// The numbers a new check counts as present, read alone by the start (which builds the new
// 点検 beside the old one) and inserted by the statements below.
#define KV_TENKEN_ON_LOAN "select 登録番号 from 貸出返却 where 返却済 is not 1"
#define KV_TENKEN_APART_OR_WITHDRAWN \
  "select 登録番号 from 図書 where (別置記号 <> '') or (除籍フラグ = true)"

const char* TenkenOnLoan() { return KV_TENKEN_ON_LOAN; }
const char* TenkenShelvedApartOrWithdrawn() { return KV_TENKEN_APART_OR_WITHDRAWN; }

const char* TenkenAddOnLoan() { return "insert into 点検\n" KV_TENKEN_ON_LOAN; }

const char* TenkenAddShelvedApartOrWithdrawn() {
  return "insert into 点検\n" KV_TENKEN_APART_OR_WITHDRAWN;
}

const char* TenkenAddNumber() { return "insert into 点検 values (?1)"; }

// A blank number in 点検 (a loan without a book number) must not make `not in` unknown
// for every book, which would mark none missing.
const char* TenkenMarkMissing() {
  return "update 図書 set 不明図書 = true\n"
         "where 登録番号 not in (select 登録番号 from 点検 where 登録番号 is not null)";
}

const char* TenkenClearFound() {
  return "update 図書 set 除籍理由 = '', 除籍フラグ = false\n"
         "where (不明図書 is not 1) and (除籍フラグ is not 1)";
}

const char* DeleteOldLoans() {
  return "delete from 貸出返却\n"
         "where (返却済 = true)\n"
         "and (貸出日 < :before)";
}

Date OldLoansCutoff(int year) { return Date{year + 1, 4, 1}; }

std::string NoSp(std::string_view s) {
  static constexpr std::string_view kWideBlank = "\u3000";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s.substr(i, kWideBlank.size()) == kWideBlank) {
      i += kWideBlank.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

namespace {

// Builds the statement line by line, numbering the parameters as they are added, and notes
// each line's LIKE terms for the plan.
class Builder {
 public:
  std::string Param(std::string value) {
    out_.sql.params.push_back(Value::Text(std::move(value)));
    return "?" + std::to_string(out_.sql.params.size());
  }
  // "(field like p)", noted as a term of the line being built.
  std::string Like(const char* field, const std::string& p) {
    line_.push_back({field, std::stoi(p.substr(1)) - 1});
    return "(" + std::string(field) + " like " + p + ")";
  }
  // Starts the statement's next line: `prefix` then the text of the terms noted since.
  void Line(const std::string& line) {
    if (!out_.sql.sql.empty()) out_.sql.sql += '\n';
    out_.sql.sql += line;
    if (!line_.empty()) out_.where.push_back(std::move(line_));
    line_.clear();
  }
  CatalogueQuery Take() { return std::move(out_); }

 private:
  CatalogueQuery out_;
  std::vector<LikeTerm> line_;
};

std::string Contains(std::string_view text) { return "%" + std::string(text) + "%"; }

// The readings (書名ｶﾅ, 著者名ｶﾅ, 叢書名ｶﾅ) are stored in half-width katakana, so a reading
// typed in hiragana, full-width katakana or with the keyboard's separate voicing marks
// would never meet them as typed. A text sought in a reading is therefore also sought in
// that form: the parameter of ToHalfWidthKana(text), added when it differs from the text.
// "" when it does not.
std::string HalfWidthParam(Builder& b, const std::string& typed) {
  std::string half = henkan::ToHalfWidthKana(typed);
  return half == typed ? std::string() : b.Param(Contains(half));
}

// "(reading like p)", followed by " or (reading like h)" when there is a half-width form.
std::string ReadingTerm(Builder& b, const char* field, const std::string& p, const std::string& h) {
  std::string term = b.Like(field, p);
  if (!h.empty()) term += " or " + b.Like(field, h);
  return term;
}

// "((書名 like ?n) or ... )": a title word in title, its reading, series, series reading
// and note.
std::string TitleTerms(Builder& b, const std::string& word) {
  const std::string p = b.Param(Contains(word));
  const std::string h = HalfWidthParam(b, word);
  std::string terms = "(" + b.Like("書名", p) + " or ";
  terms += ReadingTerm(b, "書名ｶﾅ", p, h) + " or ";
  terms += b.Like("叢書名", p) + " or ";
  terms += ReadingTerm(b, "叢書名ｶﾅ", p, h) + " or ";
  terms += b.Like("注記", p) + ")";
  return terms;
}

// The first character of a UTF-8 text ("" for an empty one).
std::string_view FirstChar(std::string_view s) {
  if (s.empty()) return s;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  return s.substr(0, std::min(n, s.size()));
}

}  // namespace

CatalogueQuery BuildCatalogueQuery(const CatalogueSearch& in, SearchKind kind) {
  Builder b;
  b.Line("select * from 図書");
  b.Line("where " + TitleTerms(b, in.title1));
  for (const std::string* t : {&in.title2, &in.title3}) {
    if (!t->empty()) b.Line("AND " + TitleTerms(b, *t));
  }
  if (!in.author.empty()) {
    // The name is also sought without the blanks between family and given name.
    const std::string a = b.Param(Contains(in.author));
    const std::string n = b.Param(Contains(NoSp(in.author)));
    const std::string h = HalfWidthParam(b, in.author);
    std::string line = "AND (" + b.Like("著者名", a) + " or ";
    line += b.Like("著者名", n) + " or ";
    line += ReadingTerm(b, "著者名ｶﾅ", a, h) + ")";
    b.Line(line);
  }
  bool class_line;
  std::string class_prefix;
  if (kind == SearchKind::kDesk) {
    class_prefix = std::string(FirstChar(in.bunrui));
    class_line = class_prefix != " ";
  } else {
    class_prefix = in.bunrui;
    class_line = in.bunrui != "10";
  }
  if (class_line) {
    const std::string c = b.Param(class_prefix + "%");
    std::string term = b.Like("分類記号", c);
    b.Line("AND " + term.substr(1, term.size() - 2));
  }
  for (const std::string* k : {&in.keyword1, &in.keyword2, &in.keyword3}) {
    if (k->empty()) continue;
    const std::string p = b.Param(Contains(*k));
    const std::string q = b.Param(Contains(NoSp(*k)));
    const std::string h = HalfWidthParam(b, *k);
    std::string line = "AND (" + b.Like("件名", p) + " or ";
    line += b.Like("内容紹介", p) + " or ";
    line += b.Like("著者名", p) + " or ";
    line += b.Like("著者名", q) + " or ";
    line += ReadingTerm(b, "著者名ｶﾅ", p, h) + " or ";
    line += b.Like("書名", p) + " or ";
    line += ReadingTerm(b, "書名ｶﾅ", p, h) + " or ";
    line += b.Like("叢書名", p) + " or ";
    line += ReadingTerm(b, "叢書名ｶﾅ", p, h) + " or ";
    line += b.Like("注記", p) + ")";
    b.Line(line);
  }
  // Readers are shown the hits in the order of their readings, as a catalogue lists them.
  b.Line("order by 書名ｶﾅ");
  return b.Take();
}

BoundSql BuildCatalogueSearch(const CatalogueSearch& input, SearchKind kind) {
  return BuildCatalogueQuery(input, kind).sql;
}

}  // namespace kv::queries
