// Report: a band report over a dataset, laid out in millimetres on A4.
//
//   Report r;
//   r.title = "延滞者一覧";
//   r.page = {.landscape = true, .top = 10, .bottom = 10, .left = 10, .right = 10};
//   r.dataset = &dm.QueryTokusoku;
//   Band& head = r.AddBand(BandType::kPageHeader, "PageHeader", 20);
//   head.AddLabel("Title", {0, 0, 277, 8}, "延滞者一覧", {.points = 14}, Align::kCenter);
//   Band& line = r.AddBand(BandType::kDetail, "Detail", 6);
//   line.AddDBText("Number", {0, 0, 20, 5}, "利用者番号").on_print = [](QString& v) { ... };
//   Document doc;
//   Status st = r.Generate(&doc);       // or r.Preview(parent), r.Print(), r.ExportPdf(file)
//
// How a run goes (Generate):
//   1. before_print runs (it may Abort);
//   2. the dataset is walked from First to Eof, one detail band per record; nothing at all
//      is produced (zero pages) when there is no record;
//   3. a page gets its page header at the top margin, then its column header; the page
//      footer sits on the bottom margin; detail bands (and group headers) fill the space
//      between as cells: `page.columns` columns of width
//        (paper width - left - right - (columns - 1) * column_gap) / columns,
//      filled down each column first (ColumnOrder::kDown, like a newspaper) or along each
//      row first (kAcross, like a label sheet); a cell that does not fit starts the next
//      column or row, or the next page;
//   4. with a group_key, a record whose key differs from the previous record's starts a new
//      page (unless the page is still empty) and gets the group header band before it;
//   5. for each band, every element works out its value (a label its text, a data text its
//      field, an expression its function, a system text the date or page number), then its
//      on_print hook may change it; a hook may also set other elements' text for this band
//      (SetText). Then the band is drawn.
// A hook that finds the data unusable calls Abort(status): the run stops and Generate
// returns that status; nothing is output.
//
// Elements and bands are owned by the report and keep their addresses (hooks may hold
// pointers to them). The report does not own the dataset; it moves its cursor.
//
// Not thread-safe: the user-interface thread, like the datasets it reads. The dataset, the
// hooks and the elements are only ever used on the caller's thread; a long run makes its
// page items on a thread of its own from what was placed (texts, places, and the elements'
// looks as they were when the run, or its next step, began), and waits for it before
// returning.
#pragma once

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/report/page_model.h"

class QWidget;

namespace kv::data {
class Dataset;
class Field;
}

namespace kv::report {

enum class SysData { kDate, kTime, kDateTime, kPageNumber };
enum class Shape { kHorzLine, kVertLine, kRectangle, kEllipse };
enum class ColumnOrder { kDown, kAcross };

class Report;

// One thing drawn on a band. Positions are mm from the band's top-left corner.
class Element {
 public:
  enum class Kind { kLabel, kDBText, kExpr, kSysData, kShape, kBarcode };
  // Called with the text about to print; what it leaves is printed.
  using PrintHook = std::function<void(QString& value)>;

  Kind kind = Kind::kLabel;
  std::string name;
  QRectF rect;
  QString text;                         // label: its caption (lines separated by "\n")
  std::string field;                    // data text, barcode: the dataset field
  std::function<QString()> expression;  // expression; barcode without a field
  SysData sys = SysData::kDate;
  Font font;
  Align align = Align::kLeft;
  bool wrap = false;
  // A one-line text (numbers, short codes) printed in a smaller font when it would not fit
  // the width, rather than cut off.
  bool shrink_to_fit = false;
  int frame = kFrameNone;  // FrameSide bits
  double frame_width = 0.2;
  QColor color = Qt::black;  // text, or shape outline (invalid: none)
  QColor fill;               // text background, or shape fill (invalid: none)
  Shape shape = Shape::kRectangle;
  double pen_width = 0.2;
  // Barcode: the size of the NW7 printer font whose width the bars take.
  double barcode_points = 28;
  bool visible = true;
  PrintHook on_print;

  // Sets what this element prints for the band being generated (and, for a label, its
  // caption from now on). For hooks that fill one element from another's data.
  void SetText(const QString& value);
  // What it prints for the band being generated (valid inside hooks and after).
  const QString& value() const { return value_; }

 private:
  friend class Report;
  QString value_;
  bool evaluated_ = false;
  ItemName item_name_;  // `name` as the page items carry it, taken at the start of a run
  data::Field* field_ = nullptr;  // `field` of the dataset, found at the start of a run
};

class Band {
 public:
  BandType type = BandType::kDetail;
  std::string name;
  double height = 0;
  // Width of the band (mm); 0: the column's width (detail and group header) or the
  // printable width (the others). Elements outside it still print.
  double width = 0;
  int frame = kFrameNone;
  double frame_width = 0.2;
  // Runs before the band is drawn; false leaves the band out (it takes no space).
  std::function<bool()> before_print;

  Element& AddLabel(std::string name, QRectF rect, QString text, Font font = {},
                    Align align = Align::kLeft);
  Element& AddDBText(std::string name, QRectF rect, std::string field, Font font = {},
                     Align align = Align::kLeft);
  Element& AddExpr(std::string name, QRectF rect, std::function<QString()> expression,
                   Font font = {}, Align align = Align::kLeft);
  Element& AddSysData(std::string name, QRectF rect, SysData sys, Font font = {},
                      Align align = Align::kLeft);
  Element& AddShape(std::string name, QRectF rect, Shape shape, QColor pen = Qt::black,
                    QColor fill = QColor(), double pen_width = 0.2);
  // A horizontal or vertical rule from (x1, y1) to (x2, y2): one of the two must agree.
  Element& AddRule(std::string name, double x1, double y1, double x2, double y2,
                   double pen_width = 0.2);
  // An NW7 barcode of `field` (or of `expression` when field is empty), `rect.height()`
  // high, as wide as the printer font at `points` would draw the text, placed in rect by
  // `align`.
  Element& AddBarcode(std::string name, QRectF rect, std::string field, double points,
                      Align align = Align::kCenter);

  Element* Find(const std::string& name);
  const std::deque<Element>& elements() const { return elements_; }

 private:
  friend class Report;
  std::deque<Element> elements_;
  ItemName item_name_;  // `name` as placed bands carry it, taken at the start of a run
  size_t index_ = 0;    // among the report's bands, taken at the start of a run
};

struct PageSetup {
  bool landscape = false;
  double top = 10, bottom = 10, left = 10, right = 10;  // margins, mm
  int columns = 1;
  double column_gap = 0;
  ColumnOrder order = ColumnOrder::kDown;
};

// What came of printing: whether anything reached the printer, and which pages (1-based,
// in the order sent; a page sent twice is listed twice).
struct PrintOutcome {
  bool sent = false;
  std::vector<int> pages;
};

class Report {
 public:
  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  QString title;
  PageSetup page;
  data::Dataset* dataset = nullptr;  // not owned
  // Runs once at the start of every run (preview and print alike).
  std::function<void()> before_print;
  // Key of a record's group; see the class comment (empty function: no groups).
  std::function<QString()> group_key;
  // The clock of the date and time texts (tests fix it); the system clock when empty.
  std::function<QDateTime()> clock;

  Band& AddBand(BandType type, std::string name, double height, double width = 0);
  Band* FindBand(const std::string& name);
  Element* FindElement(const std::string& name);

  // --- Geometry ---
  QSizeF PaperSize() const;  // mm
  double ColumnWidth() const;
  // Detail cells a page holds when no group header takes a cell.
  int CellsPerPage() const;

  // --- Runs ---
  Status Generate(Document* doc);
  // From a hook during a run: stop the run with `status`.
  void Abort(Status status);
  // During a run: the page being filled (1-based) and the record (0-based).
  int PageNumber() const { return page_number_; }
  int RecordNumber() const { return record_; }
  QDateTime Now() const;

  // Shows the modal preview (zoomed to fit, pages to step through, printing from it) as
  // soon as the first page is laid out; the pages after it are laid out while the window is
  // up (the page count grows until it is known) or when asked for. Nothing is shown for an
  // empty run (*outcome says nothing was sent). The whole document is kept in *doc when
  // given. A run stopped by a hook after the window came up closes it with that status.
  Status Preview(QWidget* parent, PrintOutcome* outcome = nullptr, Document* doc = nullptr);
  // Generates and sends every page straight to the printer (see render.h for the printer
  // used). An empty run sends nothing and is not an error.
  Status Print(PrintOutcome* outcome = nullptr);
  // Generates and writes a PDF file (written whole or not at all).
  Status ExportPdf(const std::filesystem::path& file, Document* doc = nullptr);

 private:
  struct Run;
  struct PlacedSteps;
  struct Packer;
  // A run in steps: BeginRun starts it into *doc, ContinueRun lays out records until the
  // document holds `pages` whole pages or the run is over (*done), EndRun forgets it.
  Status BeginRun(Document* doc);
  Status ContinueRun(int pages, bool* done);
  void EndRun();
  // Placing works out where the bands go and what their elements print (the dataset and
  // the hooks are read here); packing makes the page items of what was placed, in order,
  // on a thread of its own during a long ContinueRun (see Run), else at once.
  Status EmitBand(Band& band, Run& run, const QRectF& at, int column, int record);
  Status Placed(Run& run);
  Status PackSteps(Run& run, PlacedSteps& placed);
  void TakeLooks(Run& run);
  void StartPacker(Run& run);
  Status StopPacker(Run& run);
  void StartPage(Run& run);
  void FinishPage(Run& run);
  Status PlaceCell(Band& band, Run& run, int record);
  Status Evaluate(Element& e);

  std::deque<Band> bands_;
  std::unique_ptr<Run> run_;
  Status abort_;
  int page_number_ = 0;
  int record_ = -1;
  std::string text_;  // a field's text on its way to an element
  mutable QDateTime now_;  // Now() of the system clock, and its second
  mutable long long now_second_ = -1;
};

}  // namespace kv::report
