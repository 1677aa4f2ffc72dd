// The page model: what a report run produced, as pages of drawn items placed in
// millimetres from the top-left corner of the paper.
//
// A report is generated once into a Document; the preview, the printer and PDF output all
// paint that same Document, so what the librarian saw is what is printed, and tests read
// the pages (positions, texts, which records landed where) instead of pixels.
//
// Plain values: copy freely; no thread restrictions.
#pragma once

#include <QColor>
#include <QLineF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace kv::report {

// The Japanese Gothic face every text uses unless a layout names another.
inline constexpr char kGothic[] = "IPAGothic";
inline constexpr char kMincho[] = "IPAMincho";

enum class Align { kLeft, kCenter, kRight };

struct Font {
  QString family = kGothic;
  double points = 10;
  bool bold = false;
};

// Sides of a frame; combine with |.
enum FrameSide : int {
  kFrameNone = 0,
  kFrameTop = 1,
  kFrameBottom = 2,
  kFrameLeft = 4,
  kFrameRight = 8,
  kFrameAll = 15,
};

// Where a band landed on a page.
enum class BandType { kPageHeader, kColumnHeader, kGroupHeader, kDetail, kPageFooter };

struct PlacedBand {
  BandType type = BandType::kDetail;
  std::string name;
  QRectF rect;      // mm on the page
  int column = 0;   // 0-based column of a columnar band; 0 otherwise
  int record = -1;  // 0-based number of the record in the run (detail, group header)
};

struct PageItem {
  enum class Kind {
    kText,     // text in rect, clipped to it
    kLine,     // line from line.p1() to line.p2()
    kRect,     // rectangle outline and/or fill
    kEllipse,  // ellipse in rect, outline and/or fill
    kBarcode,  // NW7 bars for `text` (start and stop letters included) filling rect
    kDrawing,  // drawn by `draw` into rect (a chart); `text` names it for readers
  };
  // Paints a kDrawing item into the given device rectangle.
  using DrawFn = std::function<void(QPainter& painter, const QRectF& device_rect)>;
  Kind kind = Kind::kText;
  std::string name;  // the element it came from ("" for frame rules)
  QRectF rect;       // mm on the page
  QLineF line;       // kLine only, mm on the page
  QString text;
  Font font;
  Align align = Align::kLeft;
  bool wrap = false;
  bool shrink_to_fit = false;  // see Element::shrink_to_fit
  QColor color = Qt::black;  // text colour, outline colour (invalid: no outline)
  QColor fill;               // background / fill (invalid: none)
  double pen_width = 0.2;    // mm
  int record = -1;           // 0-based record of the band it belongs to, -1 for none
  std::shared_ptr<const DrawFn> draw;  // kDrawing only
};

struct Page {
  QSizeF size;  // mm: 210 x 297 portrait, 297 x 210 landscape
  std::vector<PlacedBand> bands;
  std::vector<PageItem> items;

  // The items made by element `name`, in order.
  std::vector<const PageItem*> ItemsNamed(const std::string& name) const;
  // The bands of that type, in order.
  std::vector<const PlacedBand*> BandsOfType(BandType type) const;
  // The records that have a detail band on this page, in order.
  std::vector<int> Records() const;
};

struct Document {
  QString title;
  bool landscape = false;
  std::vector<Page> pages;
  // Records the run went through (detail bands printed).
  int record_count = 0;

  bool empty() const { return pages.empty(); }
};

}  // namespace kv::report
