#include "platform/report/report.h"

#include <QElapsedTimer>
#include <QPrinter>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/data/dataset.h"
#include "platform/report/barcode.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"

namespace kv::report {
namespace {

// Rounding slack: layouts are given to a hundredth of a millimetre, and eight cells of
// 33.87 mm must fit 271.2 mm exactly as the paper says.
constexpr double kEpsilon = 0.005;
// Time the preview lays out pages before its window shows (ms): enough for a short report
// to be whole (its page count known) at once, short beside the wait for the first page of a
// long one, whose rest is laid out while the window is up.
constexpr qint64 kFirstLayoutMs = 25;
// Pages a ContinueRun is asked for from which packing runs on a thread of its own: the
// preview's steps between two events (a score of pages) are packed as placed.
constexpr int kPackerPages = 40;

PageItem FrameRule(double x1, double y1, double x2, double y2, double width, int record) {
  PageItem item;
  item.kind = PageItem::Kind::kLine;
  item.line = QLineF(x1, y1, x2, y2);
  item.rect = QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)),
                     QPointF(std::max(x1, x2), std::max(y1, y2)));
  item.pen_width = width;
  item.record = record;
  return item;
}

template <class Put>
void AddFrame(const Put& put, const QRectF& r, int sides, double width, int record) {
  if (sides & kFrameTop) put(FrameRule(r.left(), r.top(), r.right(), r.top(), width, record));
  if (sides & kFrameBottom) {
    put(FrameRule(r.left(), r.bottom(), r.right(), r.bottom(), width, record));
  }
  if (sides & kFrameLeft) put(FrameRule(r.left(), r.top(), r.left(), r.bottom(), width, record));
  if (sides & kFrameRight) {
    put(FrameRule(r.right(), r.top(), r.right(), r.bottom(), width, record));
  }
}

// *out = QString::fromUtf8(utf8), in the buffer *out has when nothing else shares it: an
// element's value is its own again once its band is packed.
void SetFromUtf8(std::string_view utf8, QString* out) {
  thread_local QStringDecoder decoder(QStringConverter::Utf8,
                                      QStringConverter::Flag::Stateless |
                                          QStringConverter::Flag::ConvertInitialBom);
  if (utf8.empty()) {
    *out = QString::fromUtf8(utf8.data(), 0);
    return;
  }
  out->resize(static_cast<qsizetype>(utf8.size()));
  QChar* begin = out->data();
  QChar* end = decoder.appendToBuffer(begin, QByteArrayView(utf8.data(), utf8.size()));
  out->truncate(end - begin);
}

}  // namespace

void Element::SetText(const QString& value) {
  value_ = value;
  evaluated_ = true;
  if (kind == Kind::kLabel) text = value;
}

// --- Band ---

Element& Band::AddLabel(std::string name, QRectF rect, QString text, Font font, Align align) {
  Element& e = elements_.emplace_back();
  e.kind = Element::Kind::kLabel;
  e.name = std::move(name);
  e.rect = rect;
  e.text = std::move(text);
  e.font = std::move(font);
  e.align = align;
  return e;
}

Element& Band::AddDBText(std::string name, QRectF rect, std::string field, Font font, Align align) {
  Element& e = AddLabel(std::move(name), rect, QString(), std::move(font), align);
  e.kind = Element::Kind::kDBText;
  e.field = std::move(field);
  return e;
}

Element& Band::AddExpr(std::string name, QRectF rect, std::function<QString()> expression,
                       Font font, Align align) {
  Element& e = AddLabel(std::move(name), rect, QString(), std::move(font), align);
  e.kind = Element::Kind::kExpr;
  e.expression = std::move(expression);
  return e;
}

Element& Band::AddSysData(std::string name, QRectF rect, SysData sys, Font font, Align align) {
  Element& e = AddLabel(std::move(name), rect, QString(), std::move(font), align);
  e.kind = Element::Kind::kSysData;
  e.sys = sys;
  return e;
}

Element& Band::AddShape(std::string name, QRectF rect, Shape shape, QColor pen, QColor fill,
                        double pen_width) {
  Element& e = elements_.emplace_back();
  e.kind = Element::Kind::kShape;
  e.name = std::move(name);
  e.rect = rect;
  e.shape = shape;
  e.color = pen;
  e.fill = fill;
  e.pen_width = pen_width;
  return e;
}

Element& Band::AddRule(std::string name, double x1, double y1, double x2, double y2,
                       double pen_width) {
  const bool vertical = x1 == x2;
  QRectF r(QPointF(std::min(x1, x2), std::min(y1, y2)),
           QPointF(std::max(x1, x2), std::max(y1, y2)));
  return AddShape(std::move(name), r, vertical ? Shape::kVertLine : Shape::kHorzLine, Qt::black,
                  QColor(), pen_width);
}

Element& Band::AddBarcode(std::string name, QRectF rect, std::string field, double points,
                          Align align) {
  Element& e = elements_.emplace_back();
  e.kind = Element::Kind::kBarcode;
  e.name = std::move(name);
  e.rect = rect;
  e.field = std::move(field);
  e.barcode_points = points;
  e.align = align;
  return e;
}

Element* Band::Find(const std::string& name) {
  for (Element& e : elements_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// --- Report ---

// What placing hands to packing: pages opened and closed, and bands placed with what their
// elements print.
struct Report::PlacedSteps {
  struct Step {
    enum class Kind : uint8_t { kOpenPage, kBand, kClosePage };
    Kind kind = Kind::kBand;
    size_t band = 0;  // Band::index_
    QRectF at;
    int column = 0;
    int record = -1;
    uint32_t first_text = 0;  // the band's elements' texts from here on, in order
  };
  struct Text {
    uint32_t at = 0, size = 0;  // in chars
    bool visible = true;
  };
  std::vector<Step> steps;
  std::vector<Text> texts;
  std::vector<char16_t> chars;
  void clear() {
    steps.clear();
    texts.clear();
    chars.clear();
  }
};

struct Report::Run {
  Document* doc = nullptr;
  std::vector<Band*> details, group_headers;
  int records = 0;  // records laid out so far
  QString previous_key;
  bool finished = false;
  int pages_started = 0;  // pages placed (the document has them once they are packed)
  // Placed, not yet packed.
  PlacedSteps placed;
  // How each band's elements look (all but their texts), taken at the start of each
  // ContinueRun: packing reads these, never the elements placing is filling in.
  struct Look {
    Element::Kind kind = Element::Kind::kLabel;
    Shape shape = Shape::kRectangle;
    double barcode_points = 0;
    Align align = Align::kLeft;  // a barcode's place in its rect
    int frame = kFrameNone;
    double frame_width = 0;
    PageItem item;  // name, size, font and colours; rect at the band's origin
  };
  struct BandLook {
    BandType type = BandType::kDetail;
    ItemName name;
    int frame = kFrameNone;
    double frame_width = 0;
    std::vector<Look> elements;
  };
  std::vector<BandLook> looks;
  // The packing thread of a long ContinueRun; none: packed as placed.
  std::unique_ptr<Packer> packer;
  // Packing's own: the document's pages are its alone while a packer runs.
  size_t bands_per_page = 0;  // of the last whole page
  std::shared_ptr<PackStore> store = std::make_shared<PackStore>();
  // The packed bytes of the page being made: items are packed as they are made, in a buffer
  // kept from page to page.
  std::string pending;
  // Placing's own.
  bool page_open = false;
  int cells_on_page = 0;
  double area_top = 0, area_bottom = 0;
  int column = 0;
  double y = 0;           // kDown: next free y in the column; kAcross: top of the row
  double row_height = 0;  // kAcross: tallest cell of the row
};

// Packing on a thread of its own: placing hands over its steps a thousand or so at a time
// (a hand-over wakes the other thread: fewer are cheaper); a few such batches wait at most,
// so that placing never runs far ahead of packing.
struct Report::Packer {
  static constexpr size_t kBatchSteps = 1024;
  static constexpr size_t kMaxWaiting = 4;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<PlacedSteps> waiting;
  std::vector<PlacedSteps> spare;  // emptied batches, whose memory is used again
  bool closing = false;
  Status failure;                  // the first packing failure
  std::atomic<bool> failed{false};
  std::thread thread;
};

Report::Report() = default;
Report::~Report() = default;

Band& Report::AddBand(BandType type, std::string name, double height, double width) {
  Band& b = bands_.emplace_back();
  b.type = type;
  b.name = std::move(name);
  b.height = height;
  b.width = width;
  return b;
}

Band* Report::FindBand(const std::string& name) {
  for (Band& b : bands_) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

Element* Report::FindElement(const std::string& name) {
  for (Band& b : bands_) {
    if (Element* e = b.Find(name)) return e;
  }
  return nullptr;
}

QSizeF Report::PaperSize() const { return page.landscape ? QSizeF(297, 210) : QSizeF(210, 297); }

double Report::ColumnWidth() const {
  const int cols = std::max(1, page.columns);
  return (PaperSize().width() - page.left - page.right - (cols - 1) * page.column_gap) / cols;
}

int Report::CellsPerPage() const {
  double top = page.top, bottom = PaperSize().height() - page.bottom;
  double cell = 0;
  for (const Band& b : bands_) {
    if (b.type == BandType::kPageHeader || b.type == BandType::kColumnHeader) top += b.height;
    if (b.type == BandType::kPageFooter) bottom -= b.height;
    if (b.type == BandType::kDetail) cell = std::max(cell, b.height);
  }
  if (cell <= 0) return 0;
  const int per_column = std::max(1, static_cast<int>((bottom - top + kEpsilon) / cell));
  return per_column * std::max(1, page.columns);
}

QDateTime Report::Now() const {
  if (clock) return clock();
  // The local time reads the system's time zone again on each call (a look at its file),
  // and a long run asks on every page: the time is kept for the rest of its second, which is
  // all the texts show of it.
  const std::time_t second = std::time(nullptr);
  if (second != now_second_ || !now_.isValid()) {
    now_ = QDateTime::currentDateTime();
    now_second_ = second;
  }
  return now_;
}

void Report::Abort(Status status) {
  if (abort_.ok()) abort_ = std::move(status);
}

Status Report::Evaluate(Element& e) {
  if (!e.evaluated_) {
    switch (e.kind) {
      case Element::Kind::kLabel:
        e.value_ = e.text;
        break;
      case Element::Kind::kDBText:
      case Element::Kind::kBarcode:
        if (!e.field.empty()) {
          data::Field* f = e.field_;
          if (f == nullptr && dataset != nullptr) f = &dataset->FieldByName(e.field);
          if (f != nullptr) {
            // Gathered in a buffer kept through the run: a register reads millions of fields.
            text_.clear();
            f->AppendString(&text_);
            SetFromUtf8(text_, &e.value_);
          } else {
            e.value_ = QString();
          }
        } else {
          e.value_ = e.expression ? e.expression() : QString();
        }
        break;
      case Element::Kind::kExpr:
        e.value_ = e.expression ? e.expression() : QString();
        break;
      case Element::Kind::kSysData: {
        const QDateTime now = Now();
        switch (e.sys) {
          case SysData::kDate:
            e.value_ = now.toString(QStringLiteral("yyyy/MM/dd"));
            break;
          case SysData::kTime:
            e.value_ = now.toString(QStringLiteral("HH:mm:ss"));
            break;
          case SysData::kDateTime:
            e.value_ = now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
            break;
          case SysData::kPageNumber:
            e.value_ = QString::number(page_number_);
            break;
        }
        break;
      }
      case Element::Kind::kShape:
        e.value_.clear();
        break;
    }
    e.evaluated_ = true;
  }
  if (e.on_print) e.on_print(e.value_);
  return abort_;
}

Status Report::EmitBand(Band& band, Run& run, const QRectF& at, int column, int record) {
  for (Element& e : band.elements_) e.evaluated_ = false;
  for (Element& e : band.elements_) KV_RETURN_IF_ERROR(Evaluate(e));

  PlacedSteps& placed = run.placed;
  PlacedSteps::Step& step = placed.steps.emplace_back();
  step.kind = PlacedSteps::Step::Kind::kBand;
  step.band = band.index_;
  step.at = at;
  step.column = column;
  step.record = record;
  step.first_text = static_cast<uint32_t>(placed.texts.size());
  for (const Element& e : band.elements_) {
    PlacedSteps::Text& t = placed.texts.emplace_back();
    t.at = static_cast<uint32_t>(placed.chars.size());
    t.size = static_cast<uint32_t>(e.value_.size());
    t.visible = e.visible;
    const auto* chars = reinterpret_cast<const char16_t*>(e.value_.constData());
    placed.chars.insert(placed.chars.end(), chars, chars + e.value_.size());
  }
  return Placed(run);
}

// Steps placed: packed now, or handed to the packer a batch at a time.
Status Report::Placed(Run& run) {
  if (!run.packer) return PackSteps(run, run.placed);
  Packer& p = *run.packer;
  if (p.failed.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> l(p.mu);
    return p.failure;
  }
  if (run.placed.steps.size() < Packer::kBatchSteps) return Status::OK();
  std::unique_lock<std::mutex> l(p.mu);
  p.changed.wait(l, [&] { return p.waiting.size() < Packer::kMaxWaiting; });
  p.waiting.push_back(std::move(run.placed));
  run.placed = PlacedSteps();
  if (!p.spare.empty()) {
    run.placed = std::move(p.spare.back());
    p.spare.pop_back();
  }
  l.unlock();
  p.changed.notify_all();
  return Status::OK();
}

// Makes the page items of `placed`'s steps, in order, and empties it.
Status Report::PackSteps(Run& run, PlacedSteps& placed) {
  Status status;
  for (const PlacedSteps::Step& step : placed.steps) {
    Document& doc = *run.doc;
    switch (step.kind) {
      case PlacedSteps::Step::Kind::kOpenPage: {
        Page& pg = doc.pages.emplace_back();
        pg.size = PaperSize();
        // Pages of a run look alike: the bands get room for as many as the last one had, in
        // the memory the run keeps its pages' items in.
        pg.bands = decltype(pg.bands)(PageAllocator<PlacedBand>(run.store));
        pg.bands.reserve(run.bands_per_page);
        continue;
      }
      case PlacedSteps::Step::Kind::kClosePage: {
        // A whole page keeps its items packed.
        Page& pg = doc.pages.back();
        pg.packed.Close(&run.pending);
        run.bands_per_page = pg.bands.size();
        continue;
      }
      case PlacedSteps::Step::Kind::kBand:
        break;
    }
    if (!status.ok()) continue;
    const Run::BandLook& band = run.looks[step.band];
    const QRectF& at = step.at;
    const int record = step.record;
    Page& pg = doc.pages.back();
    pg.bands.push_back({band.type, band.name, at, step.column, record});
    const auto put = [&](const PageItem& item) { pg.packed.Append(item, run.store, &run.pending); };
    const QPointF origin = at.topLeft();
    const PlacedSteps::Text* text = placed.texts.data() + step.first_text;
    for (const Run::Look& e : band.elements) {
      const PlacedSteps::Text& t = *text++;
      if (!t.visible) continue;
      // The element's text as it was when placed, read where it was kept.
      const QString value = QString::fromRawData(
          reinterpret_cast<const QChar*>(placed.chars.data() + t.at), static_cast<qsizetype>(t.size));
      PageItem item = e.item;
      item.rect.translate(origin);
      const QRectF& r = item.rect;
      item.record = record;
      switch (e.kind) {
        case Element::Kind::kShape:
          if (e.shape == Shape::kHorzLine) {
            item.line = QLineF(r.left(), r.center().y(), r.right(), r.center().y());
          } else if (e.shape == Shape::kVertLine) {
            item.line = QLineF(r.center().x(), r.top(), r.center().x(), r.bottom());
          }
          put(item);
          break;
        case Element::Kind::kBarcode: {
          if (value.isEmpty()) break;
          std::vector<Bar> bars;
          Status st = CodabarBars(value, &bars);
          if (!st.ok()) {
            status = st;
            break;
          }
          const double w =
              std::min(Nw7WidthMm(static_cast<int>(value.size()), e.barcode_points), r.width());
          double x = r.left();
          if (e.align == Align::kCenter) x += (r.width() - w) / 2;
          if (e.align == Align::kRight) x = r.right() - w;
          item.rect = QRectF(x, r.top(), w, r.height());
          item.text = value;
          put(item);
          break;
        }
        default:
          item.text = value;
          put(item);
          AddFrame(put, r, e.frame, e.frame_width, record);
          break;
      }
      if (!status.ok()) break;
    }
    if (status.ok()) AddFrame(put, at, band.frame, band.frame_width, record);
  }
  placed.clear();
  return status;
}

void Report::TakeLooks(Run& run) {
  run.looks.resize(bands_.size());
  for (const Band& b : bands_) {
    Run::BandLook& look = run.looks[b.index_];
    look.type = b.type;
    look.name = b.item_name_;
    look.frame = b.frame;
    look.frame_width = b.frame_width;
    look.elements.clear();
    for (const Element& e : b.elements_) {
      Run::Look& l = look.elements.emplace_back();
      l.kind = e.kind;
      l.shape = e.shape;
      l.barcode_points = e.barcode_points;
      l.frame = e.frame;
      l.frame_width = e.frame_width;
      PageItem& item = l.item;
      item.name = e.item_name_;
      item.rect = e.rect;
      switch (e.kind) {
        case Element::Kind::kShape:
          item.color = e.color;
          item.fill = e.fill;
          item.pen_width = e.pen_width;
          if (e.shape == Shape::kHorzLine || e.shape == Shape::kVertLine) {
            item.kind = PageItem::Kind::kLine;
          } else {
            item.kind =
                e.shape == Shape::kEllipse ? PageItem::Kind::kEllipse : PageItem::Kind::kRect;
          }
          break;
        case Element::Kind::kBarcode:
          item.kind = PageItem::Kind::kBarcode;
          l.align = e.align;
          break;
        default:
          item.kind = PageItem::Kind::kText;
          item.font = e.font;
          item.align = e.align;
          item.wrap = e.wrap;
          item.shrink_to_fit = e.shrink_to_fit;
          item.color = e.color;
          item.fill = e.fill;
          break;
      }
    }
  }
}

void Report::StartPacker(Run& run) {
  auto p = std::make_unique<Packer>();
  Packer* packer = p.get();
  try {
    p->thread = std::thread([this, &run, packer] {
      std::unique_lock<std::mutex> l(packer->mu);
      for (;;) {
        packer->changed.wait(l, [&] { return !packer->waiting.empty() || packer->closing; });
        if (packer->waiting.empty()) return;
        PlacedSteps batch = std::move(packer->waiting.front());
        packer->waiting.pop_front();
        l.unlock();
        packer->changed.notify_all();
        Status st = PackSteps(run, batch);
        l.lock();
        if (!st.ok() && packer->failure.ok()) {
          packer->failure = st;
          packer->failed.store(true, std::memory_order_relaxed);
        }
        batch.clear();
        packer->spare.push_back(std::move(batch));
      }
    });
  } catch (const std::system_error&) {
    return;  // packed as placed
  }
  run.packer = std::move(p);
}

void Report::StartPage(Run& run) {
  ++page_number_;
  ++run.pages_started;
  run.placed.steps.emplace_back().kind = PlacedSteps::Step::Kind::kOpenPage;
  if (Status st = Placed(run); !st.ok()) Abort(st);
  run.page_open = true;
  run.cells_on_page = 0;
  const double width = PaperSize().width() - page.left - page.right;
  double y = page.top;
  for (BandType type : {BandType::kPageHeader, BandType::kColumnHeader}) {
    for (Band& b : bands_) {
      if (b.type != type) continue;
      if (b.before_print && !b.before_print()) continue;
      const QRectF at(page.left, y, b.width > 0 ? b.width : width, b.height);
      Status st = EmitBand(b, run, at, 0, -1);
      if (!st.ok()) Abort(st);
      y += b.height;
    }
  }
  double footer = 0;
  for (const Band& b : bands_) {
    if (b.type == BandType::kPageFooter) footer += b.height;
  }
  run.area_top = y;
  run.area_bottom = PaperSize().height() - page.bottom - footer;
  run.column = 0;
  run.y = y;
  run.row_height = 0;
}

void Report::FinishPage(Run& run) {
  if (!run.page_open) return;
  const double width = PaperSize().width() - page.left - page.right;
  double y = run.area_bottom;
  for (Band& b : bands_) {
    if (b.type != BandType::kPageFooter) continue;
    if (b.before_print && !b.before_print()) {
      y += b.height;
      continue;
    }
    Status st =
        EmitBand(b, run, QRectF(page.left, y, b.width > 0 ? b.width : width, b.height), 0, -1);
    if (!st.ok()) Abort(st);
    y += b.height;
  }
  run.placed.steps.emplace_back().kind = PlacedSteps::Step::Kind::kClosePage;
  if (Status st = Placed(run); !st.ok()) Abort(st);
  run.page_open = false;
}

Status Report::PlaceCell(Band& band, Run& run, int record) {
  if (band.before_print && !band.before_print()) return abort_;
  const int columns = std::max(1, page.columns);
  const double h = band.height;
  const double col_width = ColumnWidth();
  if (!run.page_open) StartPage(run);
  if (page.order == ColumnOrder::kDown || columns == 1) {
    if (run.y + h > run.area_bottom + kEpsilon && run.cells_on_page > 0) {
      if (++run.column >= columns) {
        FinishPage(run);
        StartPage(run);
      } else {
        run.y = run.area_top;
      }
    }
  } else {
    if (run.column >= columns) {
      run.column = 0;
      run.y += run.row_height;
      run.row_height = 0;
    }
    if (run.y + h > run.area_bottom + kEpsilon && run.cells_on_page > 0) {
      FinishPage(run);
      StartPage(run);
    }
  }
  KV_RETURN_IF_ERROR(abort_);
  const double x = page.left + run.column * (col_width + page.column_gap);
  const QRectF at(x, run.y, band.width > 0 ? band.width : col_width, h);
  KV_RETURN_IF_ERROR(EmitBand(band, run, at, run.column, record));
  ++run.cells_on_page;
  if (page.order == ColumnOrder::kDown || columns == 1) {
    run.y += h;
  } else {
    run.row_height = std::max(run.row_height, h);
    ++run.column;
  }
  return Status::OK();
}

Status Report::BeginRun(Document* doc) {
  *doc = Document();
  doc->title = title;
  doc->landscape = page.landscape;
  abort_ = Status::OK();
  page_number_ = 0;
  record_ = -1;
  run_ = std::make_unique<Run>();
  Run& run = *run_;
  run.doc = doc;
  size_t index = 0;
  for (Band& b : bands_) {
    b.index_ = index++;
    b.item_name_ = ItemName(b.name);
    for (Element& e : b.elements_) {
      e.item_name_ = ItemName(e.name);
      e.field_ = nullptr;
    }
    if (b.type == BandType::kDetail) run.details.push_back(&b);
    if (b.type == BandType::kGroupHeader) run.group_headers.push_back(&b);
  }
  if (before_print) before_print();
  KV_RETURN_IF_ERROR(abort_);
  if (dataset != nullptr) {
    if (!dataset->Active()) {
      return Status::InvalidArgument("印刷するデータ（" + dataset->name() + "）が開いていません。");
    }
    KV_RETURN_IF_ERROR(dataset->First());
    // A field keeps its object while the dataset stays open: found once for the run. One
    // the dataset lacks is asked for at each record (its value is empty).
    for (Band& b : bands_) {
      for (Element& e : b.elements_) {
        if (!e.field.empty()) e.field_ = dataset->FindField(e.field);
      }
    }
  }
  return Status::OK();
}

Status Report::ContinueRun(int pages, bool* done) {
  Run& run = *run_;
  Document* doc = run.doc;
  // The records are read in order until this call returns; between two calls the librarian
  // may change them, so nothing read ahead is kept past it.
  struct ReadAhead {
    data::Dataset* ds;
    explicit ReadAhead(data::Dataset* d) : ds(d) {
      if (ds != nullptr) ds->SetReadAhead(true);
    }
    ~ReadAhead() {
      if (ds != nullptr) ds->SetReadAhead(false);
    }
  } read_ahead(dataset);
  TakeLooks(run);
  // A long stretch is packed beside the placing; the pages are whole when this returns.
  if (!run.finished && dataset != nullptr &&
      static_cast<int64_t>(pages) - run.pages_started >= kPackerPages) {
    StartPacker(run);
  }
  auto one_record = [&](int n, bool group_start) -> Status {
    record_ = n;
    if (group_start) {
      if (run.page_open && run.cells_on_page > 0) {
        FinishPage(run);
        KV_RETURN_IF_ERROR(abort_);
      }
      for (Band* b : run.group_headers) KV_RETURN_IF_ERROR(PlaceCell(*b, run, n));
    }
    for (Band* b : run.details) KV_RETURN_IF_ERROR(PlaceCell(*b, run, n));
    return Status::OK();
  };
  Status st = [&]() -> Status {
    if (run.finished) return Status::OK();
    if (dataset == nullptr) {
      KV_RETURN_IF_ERROR(one_record(0, static_cast<bool>(group_key)));
      run.records = 1;
    } else {
      while (!dataset->Eof()) {
        // A page is whole once the next one has been started.
        if (run.pages_started > pages) return Status::OK();
        bool group_start = false;
        if (group_key) {
          const QString key = group_key();
          group_start = run.records == 0 || key != run.previous_key;
          run.previous_key = key;
        }
        KV_RETURN_IF_ERROR(one_record(run.records, group_start));
        ++run.records;
        KV_RETURN_IF_ERROR(dataset->Next());
      }
    }
    doc->record_count = run.records;
    FinishPage(run);
    run.finished = true;
    return abort_;
  }();
  const Status packed = StopPacker(run);
  if (st.ok()) st = packed;
  record_ = -1;
  *done = run.finished || !st.ok();
  return st;
}

// Hands the packer what is left and waits for it to pack everything.
Status Report::StopPacker(Run& run) {
  if (!run.packer) return Status::OK();
  Packer& p = *run.packer;
  {
    std::lock_guard<std::mutex> l(p.mu);
    if (!run.placed.steps.empty()) {
      p.waiting.push_back(std::move(run.placed));
      run.placed = PlacedSteps();
    }
    p.closing = true;
  }
  p.changed.notify_all();
  p.thread.join();
  Status st = p.failure;
  run.packer.reset();
  return st;
}

void Report::EndRun() {
  run_.reset();
  record_ = -1;
}

Status Report::Generate(Document* doc) {
  Status st = BeginRun(doc);
  bool done = false;
  if (st.ok()) st = ContinueRun(std::numeric_limits<int>::max(), &done);
  EndRun();
  if (!st.ok()) {
    doc->pages.clear();
    doc->record_count = 0;
  }
  return st;
}

Status Report::Preview(QWidget* parent, PrintOutcome* outcome, Document* doc) {
  Document local;
  Document& d = doc != nullptr ? *doc : local;
  if (outcome != nullptr) *outcome = PrintOutcome();
  bool done = false;
  // The first page, and what else a moment gives (a short report is then whole before the
  // window shows); the rest is laid out while the window is up.
  QElapsedTimer clock;
  clock.start();
  Status st = BeginRun(&d);
  for (int pages = 1; st.ok() && !done; pages += 8) {
    st = ContinueRun(pages, &done);
    if (clock.elapsed() > kFirstLayoutMs) break;
  }
  Status failure = st;
  auto more = [&](int pages, bool* finished) -> Status {
    Status s = ContinueRun(pages, finished);
    if (!s.ok()) failure = s;
    return s;
  };
  if (failure.ok() && !d.empty()) {
    PrintOutcome result = ShowPreview(d, parent, done ? PageSource() : PageSource(more));
    if (outcome != nullptr) *outcome = std::move(result);
    // Callers that keep the document get all of it.
    if (failure.ok() && doc != nullptr) failure = ContinueRun(std::numeric_limits<int>::max(), &done);
  }
  EndRun();
  if (!failure.ok()) {
    d.pages.clear();
    d.record_count = 0;
  }
  return failure;
}

Status Report::Print(PrintOutcome* outcome) {
  if (outcome != nullptr) *outcome = PrintOutcome();
  Document d;
  KV_RETURN_IF_ERROR(Generate(&d));
  if (d.empty()) return Status::OK();
  std::unique_ptr<QPrinter> printer;
  KV_RETURN_IF_ERROR(MakePrinter(d, &printer));
  PrintOutcome result;
  KV_RETURN_IF_ERROR(PrintDocument(d, printer.get(), &result));
  if (outcome != nullptr) *outcome = std::move(result);
  return Status::OK();
}

Status Report::ExportPdf(const std::filesystem::path& file, Document* doc) {
  Document local;
  Document& d = doc != nullptr ? *doc : local;
  KV_RETURN_IF_ERROR(Generate(&d));
  return WritePdf(d, file);
}

}  // namespace kv::report
