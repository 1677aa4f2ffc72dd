/*
 * Builds a demo library data folder from one seed: a book catalogue, a reader list, loans,
 * reservations and an ini file of settings, each written as a dbase table or through IniFile.
 * Generate runs the parts in a fixed order because each one feeds the next. WriteBooks fills a
 * Shelf that tells when each book may first be lent and whether it may be lent at all. MakeReaders
 * builds the School whose readers and weighted borrower pool MakeLoans draws from, and MakeLoans
 * marks books busy in the same Shelf so that no copy is out twice at once. WriteReservations then
 * picks among those loans, and WriteSettings names the classes MakeReaders created.
 */
#include "demo/generator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo/kana.h"
#include "demo/rng.h"
#include "demo/words.h"
#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"

namespace kv::demo {
namespace {

namespace fs = std::filesystem;
using dbase::Table;
using words::Topic;
using words::Word;

// Reader numbers run consecutively from this value in the order MakeReaders adds readers.
constexpr int64_t kFirstReader = 800001;
// Caps a class at this size: MakeReaders uses it for the largest school (6 grades × 10 classes ×
// 40 = 2400 pupils) and as the range of old_draw.
constexpr int kPerClassMax = 40;
// Sets the due date (lending day + 14, moved off a weekend) and the range of on-time returns in
// MakeLoans.
constexpr int kLoanDays = 14;
// Days after a book's registration before it is first lent (cover, label, shelving).
constexpr int kShelvingDays = 7;

// --- small helpers -----------------------------------------------------------------------

std::string Fit(std::string_view utf8, size_t bytes) {
  // Shortens UTF-8 text so that its CP932 encoding fits a field of the given byte width, as the
  // tables store CP932.
  return std::string(text::CutUtf8ToCp932Width(utf8, bytes));
}

// Wraps Fit as a table value, so every free-text field is cut to its field width before Append.
Value Text(std::string_view utf8, size_t bytes) { return Value::Text(Fit(utf8, bytes)); }

std::string Num(int64_t n) { return std::to_string(n); }

// Dates are handled as day counts so that spans, weekdays and comparisons are plain integer
// arithmetic.
int64_t Days(Date d) { return d.ToDays(); }
Date FromDays(int64_t days) { return Date::FromDays(days); }

int Weekday(int64_t days) {  // 0 = Sunday; 1970-01-01 was a Thursday
  // C++ % keeps the sign, so the +7 brings negative days into range and the +4 shifts day 0 to
  // Thursday: days 0 gives 4 (Thursday), days −1 gives (−1+7+4)%7 = 3 (Wednesday).
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// The school year starts in April: 2025-03-10 belongs to year 2024, 2025-04-01 to 2025.
int SchoolYear(Date d) { return d.month >= 4 ? d.year : d.year - 1; }

// A day the library is open to lending: a weekday outside the long holidays.
bool IsSchoolDay(int64_t days) {
  int w = Weekday(days);
  if (w == 0 || w == 6) return false;
  Date d = FromDays(days);
  // Packs month and day into one number so each holiday is one range: 15 August gives 815, inside
  // 721–831.
  int md = d.month * 100 + d.day;
  if (md >= 721 && md <= 831) return false;   // summer
  // Winter wraps over New Year, hence the OR of two ends.
  if (md >= 1225 || md <= 107) return false;  // winter
  if (md >= 325 && md <= 405) return false;   // spring
  return true;
}

int64_t NextWeekday(int64_t days) {
  while (Weekday(days) == 0 || Weekday(days) == 6) ++days;
  // Returns the day itself when it already falls Monday to Friday.
  return days;
}

// --- books ---------------------------------------------------------------------------------

enum class Kind { kFiction, kForeignFiction, kPictureBook, kPoetry, kBiography, kTopic };

Kind PickKind(Rng& rng) {
  // The draw r falls into bands: under 30 fiction, 30–37 foreign fiction, 38–47 picture books,
  // 48–49 poetry, 50–52 biography, the rest topic books.
  uint64_t r = rng.Below(100);
  if (r < 30) return Kind::kFiction;
  if (r < 38) return Kind::kForeignFiction;
  if (r < 48) return Kind::kPictureBook;
  if (r < 50) return Kind::kPoetry;
  if (r < 53) return Kind::kBiography;
  return Kind::kTopic;
}

// Each title, author and series carries its reading alongside, so readings can be written to the
// kana fields and used for book marks.
struct Text2 {  // a text and its reading (hiragana/katakana, words apart by spaces)
  std::string text, reading;
};

// An empty side yields the other unchanged, so a reading never starts or ends with a stray space:
// {"A","a"} + {"B","b"} gives {"AB","a b"}.
Text2 operator+(const Text2& a, const Text2& b) {
  if (a.text.empty()) return b;
  if (b.text.empty()) return a;
  return {a.text + b.text, a.reading + " " + b.reading};
}
Text2 W(const Word& w) { return {w.text, w.reading}; }
Text2 W(const char* text, const char* reading) { return {text, reading}; }

Text2 JapaneseName(Rng& rng, bool adult, bool female, const char* separator) {
  const Word& family = rng.Pick(words::FamilyNames());
  const Word& given = adult ? rng.Pick(female ? words::WomenNames() : words::MenNames())
                            : rng.Pick(female ? words::GirlNames() : words::BoyNames());
  // The separator goes only into the written name; the reading always splits family and given name
  // with an ASCII space.
  return {std::string(family.text) + separator + given.text,
          std::string(family.reading) + " " + given.reading};
}

// One drawn title with all its catalogue data; WriteBooks may write the same Book twice to make a
// second copy.
struct Book {
  Kind kind;
  Text2 title, author, series;
  std::string volume;  // 巻冊記号
  std::string ndc;
  std::string subject;
  std::string edition;  // 付記事項
  std::string note;     // 注記
  std::string description;
  std::string publisher;
  std::string shelf;         // 別置記号
  std::string mark_reading;  // whose first kana makes the book mark
  std::string isbn_digits;   // the title part of the ISBN
  bool reference = false;
  int price = 0;
  int pages = 0;
  int size_cm = 0;
};

Text2 FictionTitle(Rng& rng) {
  const auto nouns = words::FictionNouns();
  const auto heads = words::FictionHeads();
  const Text2 no = W("の", "の");
  // Cases 0 and 1 share a shape, so that shape comes out about twice as often as each other one.
  switch (rng.Below(6)) {
    case 0:
    case 1:
      return W(rng.Pick(nouns)) + no + W(rng.Pick(heads));
    case 2:
      return W(rng.Pick(words::FictionPrefixes())) + W(rng.Pick(heads));
    case 3:
      return W(rng.Pick(words::FictionPrefixes())) + W(rng.Pick(nouns)) + no + W(rng.Pick(heads));
    case 4:
      return W(rng.Pick(words::HeroNames())) + W("と", "と") + W(rng.Pick(nouns)) + no +
             W(rng.Pick(heads));
    default:
      return W(rng.Pick(nouns)) + W("の", "の") + W(rng.Pick(nouns)) + no + W(rng.Pick(heads));
  }
}

Text2 Author(Rng& rng, Kind kind) {
  // Foreign fiction always has a foreign author; a picture book only when the Chance draw says so.
  if (kind == Kind::kForeignFiction || (kind == Kind::kPictureBook && rng.Chance(250))) {
    const Word& given = rng.Pick(words::ForeignGivenNames());
    const Word& family = rng.Pick(words::ForeignFamilyNames());
    // Catalogues read foreign names family name first.
    return {std::string(given.text) + "・" + family.text,
            std::string(family.reading) + " " + given.reading};
  }
  if (kind == Kind::kTopic && rng.Chance(250)) return W(rng.Pick(words::GroupAuthors()));
  // All other books get an adult Japanese name, the sex chosen by another Chance draw.
  return JapaneseName(rng, true, rng.Chance(500), " ");
}

// Truncates to a multiple of ten: 1237 becomes 1230.
int Round10(int yen) { return yen / 10 * 10; }

Book MakeBook(Rng& rng) {
  Book b;
  b.kind = PickKind(rng);
  b.publisher = rng.Pick(words::Publishers());
  switch (b.kind) {
    case Kind::kFiction:
    case Kind::kForeignFiction: {
      b.title = FictionTitle(rng);
      // Domestic fiction has one fixed NDC; foreign fiction picks from the list, where the
      // repeated entry is drawn three times as often.
      if (b.kind == Kind::kFiction) {
        b.ndc = "913.6";
      } else {
        static const char* kForeign[] = {"933.7", "933.7", "933.7", "953.7", "943.7", "983"};
        b.ndc = kForeign[rng.Below(6)];
      }
      if (rng.Chance(220)) {
        const auto fs = words::FictionSeries();
        b.series = W(fs[rng.Below(fs.size())]);
        if (rng.Chance(400)) b.volume = Num(rng.Between(1, 12));
      }
      b.price = Round10(static_cast<int>(rng.Between(900, 1800)));
      // A series whose name contains 文庫 is priced and sized as a small paperback, overriding the
      // price drawn just above.
      if (!b.series.text.empty() && b.series.text.find("文庫") != std::string::npos) {
        b.price = Round10(static_cast<int>(rng.Between(580, 880)));
        b.size_cm = 18;
      } else {
        b.size_cm = static_cast<int>(rng.Between(19, 22));
      }
      b.pages = static_cast<int>(rng.Between(96, 320));
      if (rng.Chance(250)) {
        b.description = "ある日、" + b.title.text + "をめぐって、ふしぎなできごとがはじまる。";
      }
      break;
    }
    case Kind::kPictureBook: {
      const Word& a = rng.Pick(words::Animals());
      const Word& t = rng.Pick(words::AnimalThings());
      b.title =
          rng.Chance(700) ? W(a) + W("の", "の") + W(t) : W(a) + W("くんの", "くん の") + W(t);
      b.ndc = "726.6";
      b.shelf = "E";
      b.price = Round10(static_cast<int>(rng.Between(1100, 1800)));
      b.pages = 32;
      b.size_cm = static_cast<int>(rng.Between(22, 30));
      break;
    }
    case Kind::kPoetry: {
      b.title = W("詩集", "ししゅう") + W(rng.Pick(words::FictionNouns())) + W("の", "の") +
                W("うた", "うた");
      b.ndc = "911.56";
      b.price = Round10(static_cast<int>(rng.Between(1200, 1600)));
      b.pages = static_cast<int>(rng.Between(64, 128));
      b.size_cm = 21;
      break;
    }
    case Kind::kBiography: {
      const Topic& p = rng.Pick(words::People());
      Text2 person{p.text, p.reading};
      switch (rng.Below(4)) {
        case 0:
          b.title = W("伝記", "でんき") + person;
          break;
        case 1:
          b.title = person + W("ものがたり", "ものがたり");
          break;
        case 2:
          b.title = W("まんがで読む伝記", "まんが で よむ でんき") + person;
          break;
        default:
          b.title = person + W("の生涯", "の しょうがい");
          break;
      }
      // The person is both subject and book-mark source, and the person's own NDC is taken as the
      // book's.
      b.subject = p.text;
      b.mark_reading = p.reading;
      b.ndc = p.ndc;
      if (rng.Chance(400)) b.series = W(words::TopicSeries()[4]);
      b.price = Round10(static_cast<int>(rng.Between(900, 1500)));
      b.pages = static_cast<int>(rng.Between(120, 200));
      b.size_cm = static_cast<int>(rng.Between(19, 22));
      break;
    }
    case Kind::kTopic: {
      const Topic& t = rng.Pick(words::Topics());
      Text2 topic{t.text, t.reading};
      uint64_t shape = rng.Below(10);
      if (shape < 3) {
        b.title = W(rng.Pick(words::TopicPrefixes())) + topic;
      } else if (shape < 9) {
        b.title = topic + W(rng.Pick(words::TopicSuffixes()));
      } else {
        b.title = W(rng.Pick(words::TopicPrefixes())) + topic + W(rng.Pick(words::TopicSuffixes()));
      }
      b.ndc = t.ndc;
      b.subject = t.text;
      // A book is reference if its NDC is "031", or sometimes if its title contains 図鑑; reference
      // books go on shelf R and are never lent.
      b.reference =
          b.ndc == "031" || (b.title.text.find("図鑑") != std::string::npos && rng.Chance(300));
      if (b.reference) b.shelf = "R";
      if (rng.Chance(200)) {
        const auto ts = words::TopicSeries();
        b.series = W(ts[rng.Below(ts.size())]);
        b.volume = Num(rng.Between(1, 10));
      }
      // Reference books and 図鑑 titles take the higher price and larger size ranges.
      bool big = b.reference || b.title.text.find("図鑑") != std::string::npos;
      b.price = Round10(static_cast<int>(big ? rng.Between(1900, 4800) : rng.Between(1200, 3200)));
      b.pages = static_cast<int>(rng.Between(32, 200));
      b.size_cm = static_cast<int>(big ? rng.Between(26, 30) : rng.Between(21, 27));
      if (rng.Chance(300)) {
        b.description = b.subject + "について、写真とイラストでわかりやすく紹介します。";
      }
      break;
    }
  }
  b.author = Author(rng, b.kind);
  // A biography is shelved under the person it tells of, everything else under its author.
  if (b.kind != Kind::kBiography) b.mark_reading = b.author.reading;
  char title_code[8];
  // Always five digits with leading zeros (the buffer holds 5 digits and the terminator), as Isbn
  // expects exactly five title digits.
  std::snprintf(title_code, sizeof title_code, "%05d", static_cast<int>(rng.Below(100000)));
  b.isbn_digits = title_code;
  if (rng.Chance(30)) b.edition = rng.Pick(words::Editions());
  if (rng.Chance(15)) b.note = "付属資料あり";
  return b;
}

// ISBN-13 with the Japanese group 4, a publisher code of three digits and the check digit.
std::string Isbn(size_t publisher_index, const std::string& title_digits) {
  // The prefix plus a publisher code from 100 to 999 makes seven digits, and the five title digits
  // make the twelve the check digit covers.
  std::string digits = "9784" + Num(100 + static_cast<int64_t>(publisher_index * 37 % 900));
  digits += title_digits;
  int sum = 0;
  // Weights alternate 1 and 3 from the first digit. For publisher index 0 and title "00000" the
  // digits 978410000000 sum to 9+21+8+12+1 = 51, so the check is (10−1)%10 = 9 and the result is
  // "978-4-100-00000-9".
  for (size_t i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
  int check = (10 - sum % 10) % 10;
  return digits.substr(0, 3) + "-" + digits.substr(3, 1) + "-" + digits.substr(4, 3) + "-" +
         digits.substr(7, 5) + "-" + Num(check);
}

size_t PublisherIndex(const std::string& name) {
  auto p = words::Publishers();
  for (size_t i = 0; i < p.size(); ++i) {
    if (name == p[i]) return i;
  }
  // An unknown name falls back to index 0, the same code as the first publisher.
  return 0;
}

// What the loan generator needs to know of each book.
struct Shelf {
  // The first day the book may be lent: registration plus kShelvingDays. Non-decreasing in index,
  // which MakeLoans relies on.
  std::vector<int32_t> registered;  // days
  std::vector<uint8_t> lendable;
  // INT32_MIN means never lent; INT32_MAX means out and not returned by today.
  std::vector<int32_t> busy_until;  // days; the book is out up to and including this day
};

// The Rng is taken by value, so this part's draws come only from the stream Generate forked for
// it.
Status WriteBooks(const fs::path& folder, const Options& o, Rng rng, Shelf* shelf,
                  Summary* summary) {
  fs::path path = folder / (std::string(tables::kZosho) + ".dbf");
  KV_RETURN_IF_ERROR(Table::Create(path, tables::ZoshoFields()));
  std::unique_ptr<Table> table;
  KV_RETURN_IF_ERROR(Table::Open(path, {dbase::OpenMode::kExclusive}, &table));

  const auto fields = tables::ZoshoFields();
  auto width = [&](int i) { return static_cast<size_t>(fields[i].length); };

  // The school opened 30 years ago and has registered books in weekly batches since; the
  // last batch is a month old.
  int64_t today = Days(o.today);
  // Registrations span from thirty years back to 30 days before today; span is at least 1 so the
  // division below stays defined for a tiny range.
  int64_t first = today - 30 * 365;
  int64_t span = std::max<int64_t>(1, today - 30 - first);
  int withdrawal_no = 0;

  shelf->registered.resize(o.books);
  shelf->lendable.resize(o.books);
  shelf->busy_until.assign(o.books, INT32_MIN);

  Book b;
  std::vector<Value> v(fields.size());
  for (int i = 0; i < o.books; ++i) {
    // Spreads registrations evenly by index. reg − reg%7 is a multiple of 7, which Weekday puts on
    // a Thursday, so +1 always lands on a Friday and NextWeekday keeps it; the dates stay
    // non-decreasing in i.
    int64_t reg = first + static_cast<int64_t>(i) * span / std::max(1, o.books);
    reg = NextWeekday(reg - reg % 7 + 1);
    // A second copy of the same book now and then.
    if (i == 0 || !rng.Chance(30)) b = MakeBook(rng);

    std::string mark = FirstKatakana(b.mark_reading);
    // Falls back to the title's reading when the author's or person's reading gives no katakana.
    if (mark.empty()) mark = FirstKatakana(b.title.reading);
    Date reg_date = FromDays(reg);
    // Publication year is up to three years before registration, never before 1970.
    int year = std::max(1970, reg_date.year - static_cast<int>(rng.Below(4)));

    bool missing = rng.Chance(5);
    // Missing and withdrawn exclude each other; a withdrawal date lies 1 to 20 years after
    // registration but never after today.
    bool withdrawn = !missing && rng.Chance(15);
    int64_t withdrawn_on = 0;
    if (withdrawn) withdrawn_on = std::min(today, reg + rng.Between(365, 20 * 365));

    // Resets every field to null, so fields this loop does not set (such as index 30) stay null,
    // and the withdrawal fields stay null for books still held.
    std::fill(v.begin(), v.end(), Value::Null());
    v[0] = Value::FromDate(reg_date);
    // Registration number, one more than the index; loans and reservations refer to books by this
    // number.
    v[1] = Value::Integer(i + 1);
    v[2] = Text(b.author.text, width(2));
    v[3] = Text(ToHankakuKana(b.author.reading), width(3));
    v[4] = Text(b.title.text, width(4));
    v[5] = Text(ToHankakuKana(b.title.reading), width(5));
    v[6] = Text(b.edition, width(6));
    v[7] = Text(b.note, width(7));
    v[8] = Text(b.series.text, width(8));
    v[9] = Text(ToHankakuKana(b.series.reading), width(9));
    v[10] = Text(b.publisher, width(10));
    v[11] = Value::Text(Num(year));
    // One draw decides both the supplier (field 12) and the fund (field 20): under 8 is a gift in
    // both, 8–14 PTA, the rest public funds.
    uint64_t fund = rng.Below(100);
    v[12] = Value::Text(fund < 8 ? "寄贈" : rng.Pick(words::Suppliers()));
    v[13] = Value::Integer(b.price);
    v[14] = Value::Text(b.shelf);
    // The first character of the NDC as a digit: "913.6" gives 9.
    v[15] = Value::Integer(b.ndc[0] - '0');
    v[16] = Text(b.ndc, width(16));
    v[17] = Text(mark, width(17));
    v[18] = Text(b.volume, width(18));
    // Picture books stand by the book mark alone under their shelf mark.
    v[19] = Text(b.shelf == "E" ? "E " + mark
                                : (b.shelf.empty() ? "" : b.shelf + " ") + b.ndc + " " + mark +
                                      (b.volume.empty() ? "" : " " + b.volume),
                 width(19));
    v[20] = Value::Text(fund < 8 ? "寄贈" : fund < 15 ? "PTA" : "公費");
    // Pages and size as bare numbers, as the imports store them: the forms and prints add
    // the units.
    v[21] = Value::Text(Num(b.pages));
    uint64_t place = rng.Below(100);
    v[22] = Value::Text(place < 90 ? "図書室" : place < 95 ? "書庫" : "学級文庫");
    v[23] = Text(b.description, width(23));
    v[24] = Value::Text(Num(b.size_cm));
    v[25] = Value::Logical(missing);
    v[26] = Value::Text(withdrawn ? rng.Pick(words::WithdrawalReasons()) : "");
    v[27] = Value::Logical(withdrawn);
    if (withdrawn) {
      v[28] = Value::FromDate(FromDays(withdrawn_on));
      v[29] = Value::Integer(++withdrawal_no);
    }
    // Only books published from 1981 carry an ISBN.
    v[31] = Value::Text(year >= 1981 ? Isbn(PublisherIndex(b.publisher), b.isbn_digits) : "");
    v[32] = Value::Logical(b.reference);
    v[33] = Text(b.subject, width(33));
    KV_RETURN_IF_ERROR(table->Append(v));

    shelf->registered[i] = static_cast<int32_t>(reg + kShelvingDays);
    // Missing, withdrawn and reference copies are never offered to MakeLoans.
    shelf->lendable[i] = !missing && !withdrawn && !b.reference;
    summary->withdrawn += withdrawn;
    summary->missing += missing;
  }
  summary->books = o.books;
  return Status::OK();
}

// --- readers -------------------------------------------------------------------------------

struct Reader {
  int64_t number = 0;
  int shozoku = 0;
  std::string hrno, name, furigana, old_hrno;
  // Random key that MakeReaders sorts by to deal a grade into last year's classes.
  int64_t old_draw = 0;  // places the pupil in last year's classes
};

// The tenth class of a grade takes the grade's round code: grade 3 class 1 gives 31, grade 3 class
// 10 gives 30.
int ClassCode(int grade, int cls) { return cls == 10 ? grade * 10 : grade * 10 + cls; }

// A homeroom number as schools write it: the class code, then the number in the class in
// two digits ("3105": class 31, number 5), so that no two pupils of the school share one.
// The school-year renewal keeps it as 旧HRNO, and the new class lists find each pupil by it.
std::string Hrno(int code, int number) {
  // Pads the class number to two digits: code 30 number 12 gives "3012".
  return std::to_string(code) + (number < 10 ? "0" : "") + std::to_string(number);
}

// Name and reading within the field widths (20 bytes each); a rare long pair is redrawn.
void NameReader(Rng& rng, bool adult, Reader* r) {
  for (;;) {
    Text2 n = JapaneseName(rng, adult, rng.Chance(500), "　");
    std::string reading = n.reading;
    // When the reading is too wide, the space between family and given name is dropped to save a
    // byte before the width check.
    if (text::Cp932Width(reading) > 20) reading.erase(reading.find(' '), 1);
    // Retries until both name and reading fit; the name uses a full-width space between family and
    // given name.
    if (text::Cp932Width(n.text) <= 20 && text::Cp932Width(reading) <= 20) {
      r->name = n.text;
      r->furigana = reading;
      return;
    }
  }
}

struct School {
  int classes_per_grade = 1;
  std::vector<Reader> readers;
  // A reader index appears once per unit of weight, so a uniform draw from the pool picks readers
  // in proportion to their weight.
  std::vector<uint32_t> borrower_pool;  // reader indices, repeated by how often they borrow
};

School MakeReaders(const Options& o, Rng rng) {
  School s;
  int n = o.readers;
  int staff = std::max(1, n * 4 / 100);
  int others = std::max(1, n / 100);
  int ob = std::max(1, n * 2 / 100);
  // Each group is a share of n with at least one member: n = 1000 gives 40 staff, 10 others, 20 ob
  // and 930 pupils; pupils beyond 2400 are moved to ob.
  int pupils = std::max(0, n - staff - others - ob);
  int max_pupils = 6 * 10 * kPerClassMax;
  if (pupils > max_pupils) {
    ob += pupils - max_pupils;
    pupils = max_pupils;
  }
  // Below 4 readers the minimum of one per group would leave no room for pupils, so all readers
  // become pupils.
  if (n < 4) {  // too few for every group: pupils only
    staff = others = ob = 0;
    pupils = n;
  }
  // Classes per grade is pupils / (6 × 38) rounded up, kept within 1 to 10: 930 pupils give
  // (930+227)/228 = 5, so 30 classes.
  s.classes_per_grade = std::clamp((pupils + 6 * 38 - 1) / (6 * 38), 1, 10);
  int classes = 6 * s.classes_per_grade;

  std::vector<Reader> ob_readers(ob);
  for (auto& r : ob_readers) {
    r.shozoku = 72;
    NameReader(rng, false, &r);
  }
  // Pupils by grade, oldest first (they enrolled first and got the lower numbers), spread
  // over the classes of the grade; numbered within each class later.
  std::vector<std::vector<Reader>> grades(7);
  for (int p = 0; p < pupils; ++p) {
    // Pupils are dealt round-robin over all classes: with 5 classes a grade, p = 7 gives c = 7,
    // grade 2, class 3, code 23.
    int c = p % classes;
    int grade = c / s.classes_per_grade + 1;
    Reader r;
    r.shozoku = ClassCode(grade, c % s.classes_per_grade + 1);
    NameReader(rng, false, &r);
    // First graders have no last-year class, so their old_draw stays 0 and old_hrno stays empty.
    if (grade > 1) r.old_draw = rng.Between(1, kPerClassMax);
    grades[grade].push_back(r);
  }
  for (int g = 6; g >= 1; --g) {
    // Homeroom numbers follow the reading, as class lists do.
    auto& v = grades[g];
    // Within a class, homeroom numbers follow the CP932 order of the readings; the stable sort
    // keeps draw order for equal readings.
    std::stable_sort(v.begin(), v.end(), [](const Reader& a, const Reader& b) {
      return a.shozoku != b.shozoku ? a.shozoku < b.shozoku
                                    : text::CompareCp932(a.furigana, b.furigana) < 0;
    });
    int hr = 0, prev = -1;
    for (auto& r : v) {
      // Restarts at 1 whenever the class code changes, which the sort groups together.
      hr = r.shozoku == prev ? hr + 1 : 1;
      prev = r.shozoku;
      r.hrno = Hrno(r.shozoku, hr);
    }
    // Last year the grade sat in the classes of the grade below, mixed anew.
    if (g > 1) {
      std::vector<size_t> order(v.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&v](size_t a, size_t b) { return v[a].old_draw < v[b].old_draw; });
      std::vector<int> taken(s.classes_per_grade + 1, 0);
      for (size_t k = 0; k < order.size(); ++k) {
        // After sorting by old_draw, pupils are dealt round-robin over the classes of the grade
        // below, each class numbering its own pupils 1, 2, …
        const int cls = static_cast<int>(k % s.classes_per_grade) + 1;
        v[order[k]].old_hrno = Hrno(ClassCode(g - 1, cls), ++taken[cls]);
      }
    }
    // Shuffles the grade after numbering, so reader numbers do not follow the class lists.
    rng.Shuffle(&v);
  }

  auto add = [&s](Reader r) {
    // Numbers follow the order readers are added: ob first, then grades 6 down to 1, then staff,
    // then others.
    r.number = kFirstReader + static_cast<int64_t>(s.readers.size());
    s.readers.push_back(std::move(r));
  };
  for (auto& r : ob_readers) add(r);
  for (int g = 6; g >= 1; --g) {
    for (auto& r : grades[g]) add(r);
  }
  for (int i = 0; i < staff; ++i) {
    Reader r;
    r.shozoku = 71;
    NameReader(rng, true, &r);
    add(r);
  }
  for (int i = 0; i < others; ++i) {
    Reader r;
    r.shozoku = 73;
    NameReader(rng, true, &r);
    add(r);
  }

  for (uint32_t i = 0; i < s.readers.size(); ++i) {
    int sz = s.readers[i].shozoku;
    // Pupils weigh 10, shozoku 71 weighs 3, 73 weighs 1, and 72 weighs 1 only for every third
    // index, else 0, leaving most of them out of the pool.
    int weight = sz == 71 ? 3 : sz == 72 ? (i % 3 == 0) : sz == 73 ? 1 : 10;
    for (int k = 0; k < weight; ++k) s.borrower_pool.push_back(i);
  }
  return s;
}

Status WriteReaders(const fs::path& folder, const School& s) {
  fs::path path = folder / (std::string(tables::kRiyosha) + ".dbf");
  KV_RETURN_IF_ERROR(Table::Create(path, tables::RiyoshaFields()));
  std::unique_ptr<Table> table;
  KV_RETURN_IF_ERROR(Table::Open(path, {dbase::OpenMode::kExclusive}, &table));
  for (const Reader& r : s.readers) {
    // Values go in the field order of RiyoshaFields: number, shozoku, homeroom number, name,
    // reading, old homeroom number.
    KV_RETURN_IF_ERROR(
        table->Append({Value::Integer(r.number), Value::Integer(r.shozoku), Value::Text(r.hrno),
                       Value::Text(r.name), Value::Text(r.furigana), Value::Text(r.old_hrno)}));
  }
  return Status::OK();
}

// --- loans and reservations ----------------------------------------------------------------

struct Loan {
  int32_t book;  // index
  uint32_t reader;
  int32_t lent, due, returned;  // days; returned = 0 while open
};

std::vector<Loan> MakeLoans(const Options& o, const School& s, Shelf* shelf, Rng rng) {
  std::vector<Loan> loans;
  // Returns no loans when none are asked for, nobody can borrow, or there are no books.
  if (o.loans <= 0 || s.borrower_pool.empty() || shelf->registered.empty()) return loans;
  int64_t today = Days(o.today);
  // Loans cover school days from 1 April two school years back up to today: today 2024-11-15 gives
  // a start of 2022-04-01.
  int64_t start = Days(Date{SchoolYear(o.today) - 2, 4, 1});
  std::vector<int32_t> days;
  for (int64_t d = start; d <= today; ++d) {
    if (IsSchoolDay(d)) days.push_back(static_cast<int32_t>(d));
  }
  // Guarantees one lending day so the index below is always valid.
  if (days.empty()) days.push_back(static_cast<int32_t>(today));

  // Some books are read far more than others.
  std::vector<int32_t> popular;
  for (int32_t i = 0; i < static_cast<int32_t>(shelf->lendable.size()); ++i) {
    if (shelf->lendable[i] && rng.Chance(50)) popular.push_back(i);
  }

  loans.reserve(o.loans);
  size_t on_shelf = 0;  // books registered (and shelved) by the current day: a prefix
  for (int64_t i = 0; i < o.loans; ++i) {
    // Spreads loans evenly over the school days; the day never decreases with i, so on_shelf only
    // has to move forward.
    int32_t day = days[static_cast<size_t>(i * static_cast<int64_t>(days.size()) / o.loans)];
    while (on_shelf < shelf->registered.size() && shelf->registered[on_shelf] <= day) ++on_shelf;
    // Skips the loan when no book has been shelved yet by that day.
    if (on_shelf == 0) continue;
    int32_t book = -1;
    for (int attempt = 0; attempt < 30 && book < 0; ++attempt) {
      // Popular books may lie beyond the shelved prefix; the check below rejects them as it
      // rejects books out on loan.
      int32_t b = !popular.empty() && rng.Chance(350) ? popular[rng.Below(popular.size())]
                                                      : static_cast<int32_t>(rng.Below(on_shelf));
      if (static_cast<size_t>(b) < on_shelf && shelf->lendable[b] && shelf->busy_until[b] < day) {
        book = b;
      }
    }
    // After 30 failed tries the loan is dropped, so the count may fall below o.loans.
    if (book < 0) continue;

    Loan l;
    l.book = book;
    l.reader = s.borrower_pool[rng.Below(s.borrower_pool.size())];
    l.lent = day;
    l.due = static_cast<int32_t>(NextWeekday(day + kLoanDays));
    uint64_t r = rng.Below(1000);
    // The draw r falls into bands: under 700 returned within the loan period, 700–919 one to ten
    // days late, 920–994 up to sixty, the rest up to 400 days late.
    int64_t back = r < 700   ? day + rng.Between(1, kLoanDays)
                   : r < 920 ? l.due + rng.Between(1, 10)
                   : r < 995 ? l.due + rng.Between(11, 60)
                             : l.due + rng.Between(61, 400);
    back = NextWeekday(back);
    // A return after today leaves the loan open and keeps the book out for every later day.
    if (back > today) {
      l.returned = 0;
      shelf->busy_until[book] = INT32_MAX;
    } else {
      l.returned = static_cast<int32_t>(back);
      shelf->busy_until[book] = static_cast<int32_t>(back);
    }
    loans.push_back(l);
  }
  return loans;
}

Status WriteLoans(const fs::path& folder, const Options& o, const School& s,
                  const std::vector<Loan>& loans, Summary* summary) {
  fs::path path = folder / (std::string(tables::kKashidashi) + ".dbf");
  KV_RETURN_IF_ERROR(Table::Create(path, tables::KashidashiFields()));
  std::unique_ptr<Table> table;
  KV_RETURN_IF_ERROR(Table::Open(path, {dbase::OpenMode::kExclusive}, &table));
  int64_t today = Days(o.today);
  std::vector<Value> v(tables::KashidashiFields().size());
  for (const Loan& l : loans) {
    bool open = l.returned == 0;
    // Field 0 is true for a returned loan, and the return date stays null while it is open.
    v[0] = Value::Logical(!open);
    v[1] = Value::FromDate(FromDays(l.lent));
    v[2] = Value::FromDate(FromDays(l.due));
    v[3] = open ? Value::Null() : Value::FromDate(FromDays(l.returned));
    v[4] = Value::Integer(s.readers[l.reader].number);
    // The book is referred to by its registration number, index + 1, as WriteBooks numbered it.
    v[5] = Value::Integer(l.book + 1);
    KV_RETURN_IF_ERROR(table->Append(v));
    summary->open_loans += open;
    // An open loan counts as overdue once its due day is before today.
    summary->overdue += open && l.due < today;
  }
  summary->loans = static_cast<int>(loans.size());
  return Status::OK();
}

struct Reservation {
  int32_t day;
  int32_t book;
  uint32_t reader;
  int32_t returned;  // 0: still waiting; else flagged for its notice
};

Status WriteReservations(const fs::path& folder, const Options& o, const School& s,
                         const std::vector<Loan>& loans, Rng rng, Summary* summary) {
  int64_t today = Days(o.today);
  std::vector<const Loan*> open, just_back;
  for (const Loan& l : loans) {
    // Splits open loans from those returned in the last ten days; older returns take no part.
    if (l.returned == 0)
      open.push_back(&l);
    else if (l.returned > today - 10)
      just_back.push_back(&l);
  }
  std::vector<Reservation> list;
  auto other_reader = [&](uint32_t borrower) {
    uint32_t r = borrower;
    // Draws from the pool until the reader differs from the borrower, stopping after 100 draws.
    for (int attempt = 0; attempt < 100 && r == borrower; ++attempt) {
      r = s.borrower_pool[rng.Below(s.borrower_pool.size())];
    }
    return r;
  };
  // Aims at one waiting reservation per 400 loans, at least 3, and a fifth as many flagged ones,
  // at least 1: 4000 loans give 10 and 2.
  int wanted = std::max(3, static_cast<int>(loans.size()) / 400);
  for (int i = 0; i < wanted && !open.empty(); ++i) {
    const Loan* l = open[rng.Below(open.size())];
    list.push_back(
        {static_cast<int32_t>(rng.Between(l->lent, today)), l->book, other_reader(l->reader), 0});
  }
  for (int i = 0; i < std::max(1, wanted / 5) && !just_back.empty(); ++i) {
    const Loan* l = just_back[rng.Below(just_back.size())];
    // A flagged reservation is made while the book was out and carries its return date.
    list.push_back({static_cast<int32_t>(rng.Between(l->lent, l->returned)), l->book,
                    other_reader(l->reader), l->returned});
  }
  // Rows are written oldest first; the stable sort keeps draw order on equal days.
  std::stable_sort(list.begin(), list.end(),
                   [](const Reservation& a, const Reservation& b) { return a.day < b.day; });

  fs::path path = folder / (std::string(tables::kYoyaku) + ".dbf");
  KV_RETURN_IF_ERROR(Table::Create(path, tables::YoyakuFields()));
  std::unique_ptr<Table> table;
  KV_RETURN_IF_ERROR(Table::Open(path, {dbase::OpenMode::kExclusive}, &table));
  for (const Reservation& r : list) {
    bool flagged = r.returned != 0;
    KV_RETURN_IF_ERROR(
        table->Append({Value::FromDate(FromDays(r.day)), Value::Integer(r.book + 1),
                       Value::Integer(s.readers[r.reader].number),
                       flagged ? Value::FromDate(FromDays(r.returned)) : Value::Null(),
                       flagged ? Value::Logical(true) : Value::Null(), Value::Null()}));
  }
  summary->reservations = static_cast<int>(list.size());
  return Status::OK();
}

// --- Kiravel.ini ---------------------------------------------------------------------------

// What the settings form writes on its first OK, with the demo school's names: this school
// year's holiday due dates (the rule's own fallbacks are dates of 2001, long past), the
// reader-card texts, the numbering scheme, and the class names.
Status WriteSettings(const fs::path& folder, const School& s, Date today) {
  namespace keys = kv::settings;
  config::IniFile ini(folder / keys::kIniFileBaseName);
  Status st;
  const auto put = [&ini, &st](const char* section, const std::string& key, const std::string& v) {
    // After the first failure the helpers write nothing more, so st returns the first error.
    if (st.ok()) st = ini.WriteString(section, key, v);
  };
  const auto put_int = [&ini, &st](const char* section, const std::string& key, int v) {
    if (st.ok()) st = ini.WriteInteger(section, key, v);
  };
  const auto put_bool = [&ini, &st](const char* section, const std::string& key, bool v) {
    if (st.ok()) st = ini.WriteBool(section, key, v);
  };
  put(keys::kSecKihon, keys::kKeySchoolName, "市立さくら台小学校");
  put(keys::kSecKihon, keys::kKeyAddress, "鈴鳴県さくら台市みなみ町1-2-3 ℡0123-45-6789");
  put(keys::kSecRiyosho, keys::kKeyTime1, keys::kFormTime1);
  put(keys::kSecRiyosho, keys::kKeyTime2, keys::kFormTime2);
  put(keys::kSecRiyosho, keys::kKeyMes1, keys::kFormMes1);
  put(keys::kSecRiyosho, keys::kKeyMes21, "利用者カードは、さくら台小学校在学時のみ有効です。");
  put(keys::kSecRiyosho, keys::kKeyMes22, "");
  put(keys::kSecRiyosho, keys::kKeyMes23, "");
  put_int(keys::kSecRiyosho, keys::kKeyColor, keys::kDefaultColor);
  const int nendo = settings::Nendo(today);
  put(keys::kSecKashidashiKikan, keys::kKeyTsujo, keys::kDefaultTsujo);
  // The summer entry uses this school year's number and the winter entry the next one.
  put(keys::kSecKashidashiKikan, keys::kKeyNatsu, Num(nendo) + keys::kFormNatsuSuffix);
  put(keys::kSecKashidashiKikan, keys::kKeyFuyu, Num(nendo + 1) + keys::kFormFuyuSuffix);
  put(keys::kSecWeb, keys::kKeyWebMessage, keys::kFormWebMessage);
  for (int i = 0; i < 10; ++i) {
    put(keys::kSecBunruiHyoji, Num(i), std::string(keys::kDefaultBunrui[i]));
  }
  put_int(keys::kSecBango, keys::kKeyKeta, keys::kDefaultKeta);
  put_int(keys::kSecBango, keys::kKeyRiyoshaBango, keys::kDefaultRiyoshaNOStart);
  put_bool(keys::kSecBango, keys::kKeyHyojun, keys::kDefaultHyojun);
  put_bool(keys::kSecBango, keys::kKeyTumeMoji, keys::kDefaultTumeMoji);
  put_int(keys::kSecLabel, keys::kKeyBunruiLabel, keys::kDefaultBunruiLabel);
  // Class names under the keys of their codes: the tenth class of a grade (code 10, 20,
  // ...) is kept under the code + 10, after the ninth.
  for (int grade = 1; grade <= 6; ++grade) {
    for (int cls = 1; cls <= s.classes_per_grade; ++cls) {
      int code = ClassCode(grade, cls);
      // Grade 3 class 10 has code 30 and is stored under key 40, right after 39; key 40 is free
      // because grade 4 class 10 is stored under 50.
      int key = cls == 10 ? code + 10 : code;
      put(keys::kSecShozokuMei, Num(key), Num(grade) + "年" + Num(cls) + "組");
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Keys 71 to 73 take the fixed names, matching the shozoku codes MakeReaders gives its
    // non-pupil groups.
    put(keys::kSecShozokuMei, Num(71 + i), std::string(keys::kFixedShozokuNames[i]));
  }
  return st;
}

}  // namespace

Status Generate(const fs::path& folder, const Options& o, Summary* summary) {
  *summary = Summary();
  Rng root(o.seed);
  // Each part draws from its own stream, so that a change to one part leaves the others.
  Rng book_rng = root.Fork(1), reader_rng = root.Fork(2), loan_rng = root.Fork(3),
      reservation_rng = root.Fork(4);

  Shelf shelf;
  // Books come first: MakeLoans needs the Shelf they fill.
  KV_RETURN_IF_ERROR(WriteBooks(folder, o, book_rng, &shelf, summary));
  School school = MakeReaders(o, reader_rng);
  KV_RETURN_IF_ERROR(WriteReaders(folder, school));
  summary->readers = static_cast<int>(school.readers.size());
  summary->classes = 6 * school.classes_per_grade;
  // Uses the Shelf and School built above and marks books busy in the Shelf as it lends them.
  std::vector<Loan> loans = MakeLoans(o, school, &shelf, loan_rng);
  KV_RETURN_IF_ERROR(WriteLoans(folder, o, school, loans, summary));
  KV_RETURN_IF_ERROR(WriteReservations(folder, o, school, loans, reservation_rng, summary));
  // Written last, since the class names depend on classes_per_grade from MakeReaders.
  KV_RETURN_IF_ERROR(WriteSettings(folder, school, o.today));
  return Status::OK();
}

}  // namespace kv::demo
