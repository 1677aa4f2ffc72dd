// kv_bench_desk: desk actions as a librarian waits for them, driving the real forms and
// report layouts offscreen on a data folder (kv-demodata <folder> --books 100000 ...).
//
//   kv_bench_desk <measure> <folder> [--work DIR] [--today yyyy/mm/dd] [--word W]
//
// Measures (one per process run; bench_util.h's line: ms cpu_ms rows peak_kb):
//   desk_start          the desk program's start-up (DeskStartup) until the main menu is
//                       painted, timed from the start of the process; rows: 1.
//   desk_start_unstamped  desk_start on a copy of the folder whose tables' headers carry
//                       another program's bytes where the index stamp's generation is
//                       kept, so that no table's stamp agrees with its index's: the copy is
//                       made first, then desk_start runs in a process of its own on it.
//   rireki              one reader's loan history window (TF_Rireki) until painted, opened
//                       with the desk's main menu already on the screen, for the
//                       reader with the most loans (ties: the lowest number); rows: loans.
//   preview_daicho_all  the register of every book: the selection (確認) as the print-range
//                       form makes it, then the preview until its first page is painted;
//                       ms is the preview alone, confirm_ms the selection; rows: pages known
//                       when the first was shown. Also printed: anon_kb, the largest heap
//                       (anonymous) part of the resident memory seen after the selection and
//                       at the first page, and file_kb, the mapped-file part then (peak_kb
//                       counts both: the table pages the run touched as well as the heap).
//   preview_tokusoku    the reminders of every overdue loan (as the main menu's button) until
//                       the first page is painted; rows: as above.
//   daicho_all_last     the register of every book as for preview_daicho_all, then the
//                       preview's last-page button pressed as soon as the first page is up:
//                       ms from the press until the last page is painted, first_ms the first
//                       page; rows: the pages. heap_kb: the largest heap (anonymous) part of
//                       the resident memory seen after the selection, at the first page and
//                       at the last.
//   title_preview_last  書名別 (TTotalBooksForm) open with its counts, then 印刷 and the
//                       preview's last page as for daicho_all_last; rows and heap_kb as there.
//   entry_quick_search  EntryApp's entry form on a copy of 図書.dbf (100,000 books), the quick
//                       search (絞込) on 書名 for the bench's word, from 絞り込み実行 until the
//                       grid shows the result; rows: the records found.
//   lend_first          the first lend after the desk program starts (DeskStartup, main menu
//                       painted, then a second of the desk standing idle, as before a
//                       librarian's first scan): the reader look-up, the look-up of the book's
//                       open loan and the lend, as at the counter (kv::core::Circulation), for
//                       the first reader of the bench's keys and the first of its books not
//                       out; rows: 1. Runs on a copy of 貸出返却 and 貸出予約 in the work
//                       folder (kv_bench_sqlite lend_first does the same work).
//   ichiran_class       貸出中資料 for every reader (99): the list of open loans (TKashidashi-
//                       IchiranForm) on a desk started as for lend_first, until painted; ms is
//                       the first opening, again_ms the second; rows: loans listed.
//   ichiran_reader      the same for one reader (the one with the most open loans; ties: the
//                       lowest number): the filter set as the menu sets it, then the list.
//   tenken_start        蔵書点検's 新規点検 (TF_Tenken::Button1Click) on a desk started as for
//                       lend_first, with no check begun before, until it returns; rows: the
//                       numbers in 点検 then. Runs on a copy of 図書 and 貸出返却 in the work
//                       folder; peak_kb is the process's, with the tables it mapped (each
//                       mapping of a table file the process then holds goes to stderr).
//
// The cold measures: the desk started as for desk_start, and the action as soon as its main
// menu is painted, with nothing idle before it (what a librarian meets who clicks at once):
//   desk_stall          the longest time the desk's event loop was kept from turning, from
//                       the menu's first paint through 3 s at the menu (the clock between
//                       turns, not the sleep between them); rows: 1.
//   lend_cold           lend_first's lend on a cold desk.
//   ichiran_class_cold  ichiran_class's first opening on a cold desk (again_ms: the second).
//   rireki_cold         rireki's window on a cold desk (its data module, the main menu's).
//   daicho_all_total    the register of every book on a cold desk: from 確認 (the selection)
//                       through the first page to the last page painted, the last-page
//                       button pressed as soon as the first page is up; first_ms: 確認 and
//                       the first page; rows: the pages.
//   title_preview_total 書名別 on a cold desk: from the window's opening (its counts) through
//                       印刷's first page to the last page painted; first_ms, rows as above.
//   editor_open         資料ﾃﾞｰﾀ編集 (the catalogue editor on the desk's 図書) on a cold desk,
//                       until its window is painted; rows: the grid's rows.
//   editor_browse       資料ﾃﾞｰﾀ編集 on the catalogue: Ctrl+End, Ctrl+Home, PageDown ten times
//                       in its grid; rows: writes to 図書.dbf (records whose bytes changed,
//                       plus one when the file's time moved): must be 0. Runs on a copy of
//                       図書 in the work folder.
//
// The program makes the alias Tosho in a configuration folder of its own (never the user's).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QApplication>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "bench_util.h"
#include "desk/Daicho.h"
#include "desk/KashidashiIchiran.h"
#include "desk/MainForm.h"
#include "desk/KashidashiLinks.h"
#include "desk/PrintRange.h"
#include "desk/Tenken.h"
#include "desk/TokusokuRep.h"
#include "desk/TotalBooks.h"
#include "desk/desk_startup.h"
#include "desk/rireki.h"
#include "platform/config/alias_store.h"
#include "platform/data/filter_guard.h"
#include "platform/dbase/table.h"
#include "platform/dbase/table_file.h"
#include "platform/report/preview.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/circulation.h"
#include "shared/core/data_module.h"
#include "shared/forms/EditSerch.h"
#include "shared/forms/setup.h"
#include "shared/forms/Input.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using namespace kv::bench;

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

// Milliseconds since this process started (the kernel's start time, in clock ticks).
double SinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::string rest = stat.substr(close + 2);
  // Field 22 (starttime) is the 20th after the command name.
  size_t pos = 0;
  for (int i = 0; i < 19; ++i) pos = rest.find(' ', pos) + 1;
  const double ticks = std::strtod(rest.c_str() + pos, nullptr);
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const double now_ms = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  return now_ms - ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// A line of /proc/self/status in kB ("RssAnon", "RssFile"); 0 when missing.
long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

// Each mapping of a table file (.dbf) the process holds now, with its resident part, one
// line per mapping on stderr: a table mapped through two handles shows twice.
void ReportTableMappings() {
  std::ifstream in("/proc/self/smaps");
  std::string line, file;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      const size_t slash = line.find('/');
      file = slash == std::string::npos ? std::string() : line.substr(slash);
    } else if (line.rfind("Rss:", 0) == 0 && file.size() > 4 &&
               (file.ends_with(".dbf") || file.ends_with(".DBF"))) {
      std::fprintf(stderr, "mapped %s rss_kb=%ld\n", fs::path(file).filename().c_str(),
                   std::strtol(line.c_str() + 4, nullptr, 10));
    }
  }
}

// The resident memory split at the moments a measure samples it: the largest heap
// (anonymous) part seen, and the mapped-file part at that moment.
struct MemorySplit {
  long anon_kb = 0;
  long file_kb = 0;
  void Sample() {
    const long anon = StatusKb("RssAnon");
    if (anon >= anon_kb) {
      anon_kb = anon;
      file_kb = StatusKb("RssFile");
    }
  }
  void Print() const { std::printf("anon_kb=%ld file_kb=%ld ", anon_kb, file_kb); }
};

// A key pressed and let go on `w`, as the keyboard would send it.
void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(w, &release);
}

void Paint(QWidget* w) {
  QCoreApplication::processEvents();
  (void)w->grab();
}

// The reader with the most loans (ties: the lowest number).
int64_t BusiestReader(const fs::path& folder, int64_t* loans) {
  std::unique_ptr<kv::dbase::Table> t;
  kv::dbase::OpenOptions o;
  o.mode = kv::dbase::OpenMode::kReadOnly;
  Check(kv::dbase::Table::Open(folder / "貸出返却.dbf", o, &t), "open 貸出返却");
  const int field = t->FieldIndex("利用者番号");
  std::map<int64_t, int64_t> count;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    kv::dbase::Record rec;
    if (!t->Read(r, &rec).ok() || rec.deleted()) continue;
    const kv::Value v = rec.Get(field);
    if (v.kind() == kv::Value::Kind::kInteger) ++count[v.integer()];
  }
  int64_t best = 0;
  *loans = -1;
  for (const auto& [reader, n] : count) {
    if (n > *loans) {
      best = reader;
      *loans = n;
    }
  }
  return best;
}

// Times the preview window's first page as soon as it is up (and, with `to_last`, the
// last-page button pressed then), and closes it.
struct PreviewWatch {
  MemorySplit* memory = nullptr;  // sampled at the first page (and the last) when set
  bool to_last = false;
  double t0 = 0;
  double ms = -1;
  double last_ms = -1;
  int pages = 0;
  void Arm() {
    QTimer::singleShot(0, [this] { Poll(); });
  }
  void Poll() {
    auto* w = qobject_cast<kv::report::PreviewWindow*>(QApplication::activeModalWidget());
    if (w == nullptr || !w->isVisible()) {
      QTimer::singleShot(1, [this] { Poll(); });
      return;
    }
    Paint(w);
    ms = NowMs() - t0;
    pages = w->PageCount();
    if (memory != nullptr) memory->Sample();
    if (to_last) {
      const double t1 = NowMs();
      w->LastPage();
      Paint(w);
      last_ms = NowMs() - t1;
      if (w->PageIndex() + 1 != w->PageCount() || !w->PageCountKnown()) Die("not on the last page");
      pages = w->PageCount();
      if (memory != nullptr) memory->Sample();
    }
    w->close();
  }
};

// The desk program started as a librarian starts it, its main menu painted, then left
// standing for `idle_ms`: what it does once the menu is up is done before the first click.
// 0: a cold desk, the action at once.
std::unique_ptr<kv::desk::DeskStartup> StartDesk(const fs::path& work, int idle_ms) {
  kv::desk::DeskStartup::Options o;
  o.lock_file = work / "desk.lock";
  auto startup = std::make_unique<kv::desk::DeskStartup>(o);
  if (startup->Run() != kv::desk::DeskStartup::Outcome::kRunning) Die("start-up did not finish");
  Paint(startup->main_form());
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < idle_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    usleep(5000);
  }
  if (kv::desk::DataModule1 == nullptr) Die("no data module");
  return startup;
}

std::unique_ptr<kv::desk::DeskStartup> StartIdleDesk(const fs::path& work) {
  return StartDesk(work, 1000);
}

// The longest turn of the desk's event loop from the menu's first paint through 3 s at the
// menu.
int DeskStall(const fs::path& work) {
  kv::desk::DeskStartup::Options o;
  o.lock_file = work / "desk.lock";
  kv::desk::DeskStartup startup(o);
  if (startup.Run() != kv::desk::DeskStartup::Outcome::kRunning) Die("start-up did not finish");
  double t = NowMs();
  Paint(startup.main_form());
  double longest = NowMs() - t;
  const double t0 = NowMs();
  while (NowMs() - t0 < 3000) {
    t = NowMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, NowMs() - t);
    usleep(1000);
  }
  Report(longest, 1);
  return 0;
}

// The data folder of a measure that writes: the tables it writes (`copied`: names without
// their extension) and Kiravel.ini copied, the rest linked, so that the generated folder
// stays as it was.
fs::path WritableFolder(const fs::path& from, const fs::path& work,
                        const std::vector<std::string>& copied) {
  const fs::path to = work / "lend-data";
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    const bool copy = name == "Kiravel.ini" ||
                      std::any_of(copied.begin(), copied.end(), [&](const std::string& t) {
                        return name.rfind(t + ".", 0) == 0;
                      });
    if (copy) {
      fs::copy_file(entry.path(), to / name, ec);
      if (ec) Die("copy " + name + ": " + ec.message());
      SyncFile((to / name).string());
    } else {
      fs::create_symlink(fs::absolute(entry.path()), to / name, ec);
      if (ec) Die("link " + name + ": " + ec.message());
    }
  }
  return to;
}

int LendFirst(const fs::path& work, kv::Date today, int idle_ms) {
  auto desk = StartDesk(work, idle_ms);
  kv::core::TDataModule1& dm = *kv::desk::DataModule1;
  if (kv::forms::SetupForm == nullptr) Die("no settings form");
  kv::core::Circulation counter(dm, kv::forms::SetupForm->IniFile(), [today] { return today; });
  Work w;
  w.count = 100;
  const std::vector<int64_t> readers = ReaderKeys(w);
  const std::vector<int64_t> books = BookKeys(w);
  const double t0 = Start();
  kv::core::ReaderState reader;
  Check(counter.LookUpReader(readers.front(), &reader), "reader");
  std::optional<kv::core::OpenLoan> out;
  size_t i = 0;
  for (;; ++i) {
    if (i == books.size()) Die("every book is out");
    Check(counter.FindOpenLoan(books[i], &out), "book");
    if (!out) break;
  }
  kv::core::LendResult r;
  Check(counter.Lend(readers.front(), books[i], out, &r), "lend");
  const double ms = NowMs() - t0;
  if (r.changed) Die("the loan changed under a single desk");
  std::fprintf(stderr, "reader=%lld book=%lld open_loans=%d overdue=%zu\n",
               static_cast<long long>(readers.front()), static_cast<long long>(books[i]),
               reader.open_loans, reader.overdue.size());
  Report(ms, 1);
  return 0;
}

// The reader with the most open loans (ties: the lowest number).
int64_t BusiestOpenReader(kv::data::Dataset& loans) {
  std::map<int64_t, int> count;
  Check(loans.First(), "first");
  while (!loans.Eof()) {
    ++count[loans.FieldByName("利用者番号").AsInteger()];
    Check(loans.Next(), "next");
  }
  int64_t best = 0;
  int most = -1;
  for (const auto& [reader, n] : count) {
    if (n > most) {
      best = reader;
      most = n;
    }
  }
  return best;
}

int Ichiran(const fs::path& work, bool one_reader, int idle_ms) {
  auto desk = StartDesk(work, idle_ms);
  kv::data::Dataset& loans = kv::desk::DataModule1->TableKashidashi;
  int64_t reader = 0;
  if (one_reader) reader = BusiestOpenReader(loans);
  double times[2] = {0, 0};
  int rows = 0;
  for (double& ms : times) {
    const double t0 = Start();
    kv::data::FilterGuard guard(loans);
    if (one_reader) {
      // As the menu sets it for a number typed.
      Check(loans.SetFilter("([返却済] <> True) and ([利用者番号]=" + std::to_string(reader) + ")"),
            "filter");
      Check(loans.SetFiltered(true), "filter");
    }
    kv::desk::TKashidashiIchiranForm list(&loans, desk->main_form());
    list.show();
    Paint(&list);
    ms = NowMs() - t0;
    rows = list.DBGrid1()->model()->rowCount();
    list.close();
  }
  std::printf("again_ms=%.3f ", times[1]);
  if (one_reader) std::fprintf(stderr, "reader=%lld\n", static_cast<long long>(reader));
  Report(times[0], rows);
  return 0;
}

int TenkenStart(const fs::path& work) {
  auto desk = StartIdleDesk(work);
  kv::desk::TF_Tenken form(kv::desk::DeskLinks::FromGlobals(), desk->main_form());
  form.show();
  Paint(&form);
  const double t0 = Start();
  form.Button1Click();
  const double ms = NowMs() - t0;
  std::unique_ptr<kv::dbase::Table> t;
  kv::dbase::OpenOptions o;
  o.mode = kv::dbase::OpenMode::kReadOnly;
  Check(kv::dbase::Table::Open(kv::desk::DataModule1->data_folder() / "点検.dbf", o, &t), "open 点検");
  Report(ms, t->RecordCount());
  ReportTableMappings();
  return 0;
}

int DeskStart(const fs::path& work) {
  kv::desk::DeskStartup::Options o;
  o.lock_file = work / "desk.lock";
  kv::desk::DeskStartup startup(o);
  Start();
  if (startup.Run() != kv::desk::DeskStartup::Outcome::kRunning) Die("start-up did not finish");
  Paint(startup.main_form());
  const double ms = SinceProcessStart();
  Report(ms, 1);
  return 0;
}

// desk_start_unstamped: the copy, then desk_start on it in a child process (timed from its
// own start, as desk_start is).
int DeskStartUnstamped(const fs::path& folder, const fs::path& work, char* self) {
  const fs::path to = work / "unstamped-data";
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = to / entry.path().filename();
    fs::copy_file(entry.path(), copy, ec);
    if (ec) Die("copy " + entry.path().filename().string() + ": " + ec.message());
    if (kv::dbase::HasExtension(copy, ".dbf")) {
      // Bytes 20..23 of the header, as another program may use them.
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(20);
      f.write("\x5A\xA5\x01\x02", 4);
      if (!f) Die("write " + copy.string());
    }
    SyncFile(copy.string());
  }
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    const std::string data = to.string(), dir = work.string();
    char measure[] = "desk_start", work_flag[] = "--work";
    char* args[] = {self, measure, const_cast<char*>(data.c_str()), work_flag,
                    const_cast<char*>(dir.c_str()), nullptr};
    execv(self, args);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(to, ec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Rireki(const fs::path& folder) {
  int64_t loans = 0;
  const int64_t reader = BusiestReader(folder, &loans);
  kv::core::TDataModule1 dm;
  Check(dm.Create(folder), "open");
  // The librarian opens the history from a desk that is running: its main menu is on the
  // screen already, so Qt's first-window work (fonts, style, the first backing store) is
  // done before the click, as it is here before the clock starts.
  kv::desk::TMainForm menu;
  menu.show();
  Paint(&menu);
  const double t0 = Start();
  int rows = 0;
  {
    kv::desk::TF_Rireki window(&dm, reader);
    window.show();
    Paint(&window);
    rows = window.DBGrid1()->model()->rowCount();
    const double ms = NowMs() - t0;
    Report(ms, rows);
  }
  std::fprintf(stderr, "reader=%lld loans=%lld\n", static_cast<long long>(reader),
               static_cast<long long>(loans));
  return 0;
}

int PreviewDaichoLast(const fs::path& folder) {
  kv::core::TDataModule1 dm;
  Check(dm.Create(folder), "open");
  kv::data::QueryDataset& query = dm.QueryZosho;
  Check(kv::desk::SelectBooks(query, 1, 9999999999LL, {}), "select");
  MemorySplit memory;
  memory.Sample();
  kv::desk::TDaichoReport daicho(dm);
  daicho.SetTitle(QStringLiteral("基本台帳"));
  PreviewWatch watch;
  watch.memory = &memory;
  watch.to_last = true;
  watch.t0 = Start();
  watch.Arm();
  Check(daicho.QuickRep1().Preview(nullptr), "preview");
  if (watch.last_ms < 0) Die("no preview shown");
  std::printf("first_ms=%.3f heap_kb=%ld books=%d ", watch.ms, memory.anon_kb, query.RecordCount());
  Report(watch.last_ms, watch.pages);
  return 0;
}

int TitlePreviewLast(const fs::path& folder) {
  kv::core::TDataModule1 dm;
  Check(dm.Create(folder), "open");
  kv::desk::TMainForm menu;
  menu.show();
  Paint(&menu);
  kv::desk::TTotalBooksForm form(folder, &menu);
  form.show();
  Paint(&form);
  MemorySplit memory;
  memory.Sample();
  PreviewWatch watch;
  watch.memory = &memory;
  watch.to_last = true;
  watch.t0 = Start();
  watch.Arm();
  form.BitBtn2Click();
  if (watch.last_ms < 0) Die("no preview shown");
  std::printf("first_ms=%.3f heap_kb=%ld ", watch.ms, memory.anon_kb);
  Report(watch.last_ms, watch.pages);
  return 0;
}

// rireki on a cold desk: the window on the desk's own data module.
int RirekiCold(const fs::path& folder, const fs::path& work) {
  int64_t loans = 0;
  const int64_t reader = BusiestReader(folder, &loans);
  auto desk = StartDesk(work, 0);
  const double t0 = Start();
  kv::desk::TF_Rireki window(kv::desk::DataModule1, reader, desk->main_form());
  window.show();
  Paint(&window);
  const double ms = NowMs() - t0;
  Report(ms, window.DBGrid1()->model()->rowCount());
  return 0;
}

// 確認 of the register of every book, its first page and its last, on a cold desk.
int DaichoAllTotal(const fs::path& work) {
  auto desk = StartDesk(work, 0);
  kv::core::TDataModule1& dm = *kv::desk::DataModule1;
  PreviewWatch watch;
  watch.to_last = true;
  watch.t0 = Start();
  Check(kv::desk::SelectBooks(dm.QueryZosho, 1, 9999999999LL, {}), "select");
  kv::desk::TDaichoReport daicho(dm);
  daicho.SetTitle(QStringLiteral("基本台帳"));
  watch.Arm();
  Check(daicho.QuickRep1().Preview(nullptr), "preview");
  if (watch.last_ms < 0) Die("no preview shown");
  std::printf("first_ms=%.3f ", watch.ms);
  Report(watch.ms + watch.last_ms, watch.pages);
  return 0;
}

// 書名別 opened (its counts), 印刷, its first page and its last, on a cold desk.
int TitlePreviewTotal(const fs::path& folder, const fs::path& work) {
  auto desk = StartDesk(work, 0);
  PreviewWatch watch;
  watch.to_last = true;
  watch.t0 = Start();
  kv::desk::TTotalBooksForm form(folder, desk->main_form());
  form.show();
  Paint(&form);
  watch.Arm();
  form.BitBtn2Click();
  if (watch.last_ms < 0) Die("no preview shown");
  std::printf("first_ms=%.3f ", watch.ms);
  Report(watch.ms + watch.last_ms, watch.pages);
  return 0;
}

// 資料ﾃﾞｰﾀ編集 opened on a cold desk, as the main menu opens it, until painted.
int EditorOpen(const fs::path& work) {
  auto desk = StartDesk(work, 0);
  const double t0 = Start();
  auto* entry = new kv::forms::TInputForm(desk->main_form());
  auto* quick = new kv::forms::TEditSerchForm(entry, desk->main_form());
  entry->SetUpEmbedded(kv::desk::DataModule1);
  entry->SetRegisterPrint([](const QString&) {});
  entry->show();
  Paint(entry);
  const double ms = NowMs() - t0;
  const int rows = entry->DBGrid1()->model()->rowCount();
  delete entry;
  delete quick;
  Report(ms, rows);
  return 0;
}

fs::path CopyForEditing(const fs::path& from, const fs::path& work);

int EntryQuickSearch(const fs::path& folder, const fs::path& work, const std::string& word,
                     kv::ui::ScriptedDialogs& dialogs) {
  const fs::path data = CopyForEditing(folder, work);
  kv::forms::TInputForm form;
  kv::forms::TEditSerchForm quick(&form, &form);
  form.resize(1000, 700);
  form.show();
  Paint(&form);
  dialogs.AnswerOpenFile(QString::fromStdString((data / "図書.dbf").string()));
  form.Open1Click();
  if (!form.TableEdit().Active()) Die("the table did not open");
  Paint(&form);
  // 絞込, then the field and the text typed in the quick-search window.
  form.Button4Click();
  if (!quick.isVisible()) Die("no quick-search window");
  quick.ComboBox1()->setCurrentIndex(quick.ComboBox1()->findText(QStringLiteral("書名")));
  quick.Edit1()->setText(QString::fromStdString(word));
  Paint(&quick);
  const double t0 = Start();
  quick.Button1Click();
  Paint(&form);
  const double ms = NowMs() - t0;
  if (quick.isVisible()) Die("nothing found");
  Report(ms, form.TableEdit().RecordCount());
  return 0;
}

int PreviewDaicho(const fs::path& folder) {
  kv::core::TDataModule1 dm;
  Check(dm.Create(folder), "open");
  // 確認 of the print-range form for every number: what it selects into QueryZosho.
  double t0 = NowMs();
  kv::data::QueryDataset& query = dm.QueryZosho;
  Check(kv::desk::SelectBooks(query, 1, 9999999999LL, {}), "select");
  const int count = query.RecordCount();
  const double confirm_ms = NowMs() - t0;
  MemorySplit memory;
  memory.Sample();
  kv::desk::TDaichoReport daicho(dm);
  daicho.SetTitle(QStringLiteral("基本台帳"));
  PreviewWatch watch;
  watch.memory = &memory;
  watch.t0 = Start();
  watch.Arm();
  Check(daicho.QuickRep1().Preview(nullptr), "preview");
  if (watch.ms < 0) Die("no preview shown");
  std::printf("confirm_ms=%.3f books=%d ", confirm_ms, count);
  memory.Print();
  Report(watch.ms, watch.pages);
  return 0;
}

int PreviewTokusoku(const fs::path& folder, kv::Date today) {
  kv::core::TDataModule1 dm;
  Check(dm.Create(folder), "open");
  PreviewWatch watch;
  watch.t0 = Start();
  watch.Arm();
  kv::desk::PrintOverdue(dm, nullptr, kv::desk::OverduePrint::kReminders, today);
  if (watch.ms < 0) Die("no preview shown");
  Report(watch.ms, watch.pages);
  return 0;
}

// 図書 copied into the work folder, the other tables linked.
fs::path CopyForEditing(const fs::path& from, const fs::path& work) {
  const fs::path to = work / "edit-data";
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("図書.", 0) == 0) {
      fs::copy_file(entry.path(), to / name, ec);
    } else {
      fs::create_symlink(fs::absolute(entry.path()), to / name, ec);
    }
    if (ec) Die("copy " + name + ": " + ec.message());
  }
  return to;
}

int64_t ChangedRecords(const fs::path& a, const fs::path& b) {
  std::unique_ptr<kv::dbase::Table> ta, tb;
  kv::dbase::OpenOptions o;
  o.mode = kv::dbase::OpenMode::kReadOnly;
  Check(kv::dbase::Table::Open(a, o, &ta), "open " + a.string());
  Check(kv::dbase::Table::Open(b, o, &tb), "open " + b.string());
  int64_t changed = std::abs(static_cast<int64_t>(ta->RecordCount()) - tb->RecordCount());
  const uint32_t n = std::min(ta->RecordCount(), tb->RecordCount());
  for (uint32_t r = 1; r <= n; ++r) {
    if (ta->RawRecord(r) != tb->RawRecord(r)) ++changed;
  }
  return changed;
}

int EditorBrowse(const fs::path& folder, const fs::path& work) {
  const fs::path data = CopyForEditing(folder, work);
  const fs::path zosho = data / "図書.dbf";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(zosho, old_time);
  kv::core::TDataModule1 dm;
  Check(dm.Create(data), "open");
  kv::forms::TInputForm form;
  form.resize(1000, 700);
  form.SetUpEmbedded(&dm);
  form.show();
  Paint(&form);
  QWidget* grid = form.DBGrid1();
  grid->setFocus();
  const double t0 = Start();
  Key(grid, Qt::Key_End, Qt::ControlModifier);
  Paint(&form);
  Key(grid, Qt::Key_Home, Qt::ControlModifier);
  Paint(&form);
  for (int i = 0; i < 10; ++i) {
    Key(grid, Qt::Key_PageDown);
    Paint(&form);
  }
  const double ms = NowMs() - t0;
  form.close();
  const bool time_moved = fs::last_write_time(zosho) != old_time;
  const int64_t writes = ChangedRecords(folder / "図書.dbf", zosho) + (time_moved ? 1 : 0);
  Report(ms, writes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: kv_bench_desk <measure> <folder> [--work DIR] [--today yyyy/mm/dd] [--word W]");
  const std::string measure = argv[1];
  const fs::path folder = fs::absolute(argv[2]);
  fs::path work = fs::temp_directory_path() / ("kv_bench_desk." + std::to_string(getpid()));
  kv::Date today = kv::Date::Today();
  std::string word = "ひみつ";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--work") {
      work = argv[i + 1];
    } else if (k == "--word") {
      word = argv[i + 1];
    } else if (k == "--today") {
      const auto d = kv::Date::Parse(argv[i + 1]);
      if (!d) Die("bad date " + std::string(argv[i + 1]));
      today = *d;
    } else {
      Die("unknown option " + k);
    }
  }
  if (measure == "desk_start_unstamped") return DeskStartUnstamped(folder, work, argv[0]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Every run starts from a configuration of its own: the runs share the work folder.
  fs::remove_all(work / "config");
  fs::create_directories(work);
  setenv("KIRAVEL_CONFIG_DIR", (work / "config").c_str(), 1);
  // Measures that write run on a copy of what they write.
  fs::path data = folder;
  if (measure == "lend_first" || measure == "ichiran_class" || measure == "ichiran_reader" ||
      measure == "lend_cold" || measure == "ichiran_class_cold") {
    data = WritableFolder(folder, work, {"貸出返却", "貸出予約"});
  } else if (measure == "tenken_start") {
    data = WritableFolder(folder, work, {"図書", "貸出返却", "点検"});
    // No check begun before: 新規点検 asks nothing then.
    for (const char* ext : {".dbf", ".DBF", ".MDX", ".mdx"}) fs::remove(data / ("点検" + std::string(ext)));
  }
  Check(kv::config::AliasStore().Add("Tosho", {"PATH=" + data.string()}), "alias");
  QApplication app(argc, argv);
  // Nothing may wait for an answer: a message box would stop the clock.
  kv::ui::ScriptedDialogs dialogs;
  int rc = 1;
  if (measure == "desk_start") {
    rc = DeskStart(work);
  } else if (measure == "rireki") {
    rc = Rireki(folder);
  } else if (measure == "preview_daicho_all") {
    rc = PreviewDaicho(folder);
  } else if (measure == "daicho_all_last") {
    rc = PreviewDaichoLast(folder);
  } else if (measure == "title_preview_last") {
    rc = TitlePreviewLast(folder);
  } else if (measure == "entry_quick_search") {
    rc = EntryQuickSearch(folder, work, word, dialogs);
  } else if (measure == "preview_tokusoku") {
    rc = PreviewTokusoku(folder, today);
  } else if (measure == "lend_first" || measure == "lend_cold") {
    rc = LendFirst(work, today, measure == "lend_cold" ? 0 : 1000);
  } else if (measure == "ichiran_class" || measure == "ichiran_reader") {
    rc = Ichiran(work, measure == "ichiran_reader", 1000);
  } else if (measure == "ichiran_class_cold") {
    rc = Ichiran(work, false, 0);
  } else if (measure == "desk_stall") {
    rc = DeskStall(work);
  } else if (measure == "rireki_cold") {
    rc = RirekiCold(folder, work);
  } else if (measure == "daicho_all_total") {
    rc = DaichoAllTotal(work);
  } else if (measure == "title_preview_total") {
    rc = TitlePreviewTotal(folder, work);
  } else if (measure == "editor_open") {
    rc = EditorOpen(work);
  } else if (measure == "tenken_start") {
    rc = TenkenStart(work);
  } else if (measure == "editor_browse") {
    rc = EditorBrowse(folder, work);
  } else {
    Die("unknown measure " + measure);
  }
  if (!dialogs.Problems().isEmpty()) {
    Die("unexpected dialog: " + dialogs.Problems().join("; ").toStdString());
  }
  std::error_code ec;
  fs::remove_all(work / "edit-data", ec);
  fs::remove_all(work / "lend-data", ec);
  return rc;
}
