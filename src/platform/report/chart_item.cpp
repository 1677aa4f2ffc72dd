#include "platform/report/chart_item.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPrinter>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "platform/report/render.h"
#include "platform/ui/dialogs.h"

namespace kv::report {

namespace {

// The hatch patterns slices take in turn: neighbours differ in pattern as well as colour,
// so that a black-and-white print still tells them apart.
constexpr Qt::BrushStyle kHatches[] = {Qt::BDiagPattern,   Qt::FDiagPattern, Qt::DiagCrossPattern,
                                       Qt::HorPattern,     Qt::VerPattern,   Qt::CrossPattern,
                                       Qt::Dense5Pattern,  Qt::Dense6Pattern};

QColor AutoColor(int i) {
  static const QColor kColors[] = {QColor(0xE0, 0x40, 0x40), QColor(0x30, 0x80, 0xD0),
                                   QColor(0x30, 0xA0, 0x50), QColor(0xE0, 0xA0, 0x20),
                                   QColor(0x90, 0x50, 0xC0), QColor(0x20, 0xA0, 0xA0),
                                   QColor(0xC0, 0x60, 0x90), QColor(0x70, 0x70, 0x20),
                                   QColor(0x50, 0x50, 0x90), QColor(0xB0, 0x50, 0x20),
                                   QColor(0x40, 0x40, 0x40)};
  constexpr int n = static_cast<int>(std::size(kColors));
  return kColors[i % n];
}

QString Number(double v) { return QString::number(static_cast<qint64>(std::llround(v))); }

QFont ChartFont(double points, bool bold = false) {
  QFont f(QString::fromLatin1(kGothic));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// The marks' type, in chart pixels rather than points: the chart is drawn on paper scaled
// from its own pixels, and a size in points would be taken at the printer's resolution on
// top of that. The sizes of the texts under and over the bars: the largest that fits a
// bar's width (8 points on a screen), down to the smallest still readable on paper.
constexpr int kMarkPixels = 11;
constexpr int kSmallestMarkPixels = 6;
constexpr int kLegendPixels = 12;
constexpr int kTitlePixels = 12;
constexpr double kGap = 4;  // between texts and what they belong to, in chart pixels

QFont MarkFont(int pixels) {
  QFont f(QString::fromLatin1(kGothic));
  f.setPixelSize(pixels);
  return f;
}

QString PieValue(const ChartLook& look, const ChartPoint& p) {
  return Number(p.value) + look.value_suffix;
}

// The texts Qt Charts would place by itself, drawn here instead: under a crowded category
// axis it cuts every class name to "…" and lets four-digit values run into each other, the
// line of a chart goes through its own value labels, and its legend cannot set the values
// apart from the names. A child of the chart, so that it is drawn wherever the chart is:
// in the window and on the printed page alike.
class ChartMarks : public QGraphicsObject {
 public:
  ChartMarks(QChart* chart, const ChartLook& look, QAbstractSeries* series)
      : QGraphicsObject(chart), chart_(chart), look_(look), series_(series) {
    setZValue(10);  // over the series
    QObject::connect(chart, &QChart::plotAreaChanged, this, [this] {
      prepareGeometryChange();
      update();
    });
  }

  // The room the marks need outside the plot area (added to the chart's margins).
  QMargins Room() const {
    if (look_.kind == ChartLook::Kind::kBar) {
      const QFontMetricsF names(MarkFont(kMarkPixels));
      const QFontMetricsF title(MarkFont(kTitlePixels));
      double longest = 0;
      for (const ChartPoint& p : look_.points) {
        longest = std::max(longest, names.horizontalAdvance(p.label));
      }
      return QMargins(0, 0, 0, static_cast<int>(std::ceil(longest + title.height() + 3 * kGap)));
    }
    if (look_.kind == ChartLook::Kind::kPie) {
      return QMargins(static_cast<int>(std::ceil(LegendWidth() + 2 * kGap)), 0, 0, 0);
    }
    return {};
  }

  QRectF boundingRect() const override { return chart_->rect(); }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(Qt::black);
    switch (look_.kind) {
      case ChartLook::Kind::kBar:
        PaintBarMarks(painter);
        break;
      case ChartLook::Kind::kLine:
        PaintLineMarks(painter);
        break;
      case ChartLook::Kind::kPie:
        PaintLegend(painter);
        break;
    }
  }

  // The type size of the bar marks for the plot area as it is now.
  int MarkPixels() const {
    const int n = static_cast<int>(look_.points.size());
    if (n == 0) return kMarkPixels;
    const double width = chart_->plotArea().width() / n;
    for (int px = kMarkPixels; px > kSmallestMarkPixels; --px) {
      if (QFontMetricsF(MarkFont(px)).height() <= width * 0.9) return px;
    }
    return kSmallestMarkPixels;
  }

 private:
  // Text of `rect`'s height centred on the line x, running down (angle 270) or up (90)
  // from y.
  static void TurnedText(QPainter* p, double x, double y, bool down, const QString& text,
                         const QFontMetricsF& fm) {
    p->save();
    p->translate(x, y);
    p->rotate(down ? 90 : -90);
    p->drawText(QRectF(0, -fm.height() / 2, fm.horizontalAdvance(text) + 2, fm.height()),
                Qt::AlignLeft | Qt::AlignVCenter, text);
    p->restore();
  }

  void PaintBarMarks(QPainter* p) {
    const QRectF plot = chart_->plotArea();
    const int n = static_cast<int>(look_.points.size());
    const QFont font = MarkFont(MarkPixels());
    const QFontMetricsF fm(font);
    p->setFont(font);
    const double width = n > 0 ? plot.width() / n : plot.width();
    for (int i = 0; i < n; ++i) {
      const ChartPoint& point = look_.points[i];
      const double x = plot.left() + (i + 0.5) * width;
      // The class name, turned, under the axis.
      TurnedText(p, x, plot.bottom() + kGap, true, point.label, fm);
      // The value over its bar: level when it fits the bar's width, else turned.
      const QString value = Number(point.value);
      const double top = chart_->mapToPosition(QPointF(i, point.value), series_).y();
      if (fm.horizontalAdvance(value) <= width * 0.95) {
        p->drawText(QRectF(x - width / 2, top - kGap / 2 - fm.height(), width, fm.height()),
                    Qt::AlignHCenter | Qt::AlignBottom, value);
      } else {
        TurnedText(p, x, top - kGap / 2, false, value, fm);
      }
    }
    // The axis title under the names.
    double longest = 0;
    for (const ChartPoint& point : look_.points) {
      longest = std::max(longest, fm.horizontalAdvance(point.label));
    }
    const QFont title_font = MarkFont(kTitlePixels);
    const QFontMetricsF title(title_font);
    p->setFont(title_font);
    p->drawText(QRectF(plot.left(), plot.bottom() + 2 * kGap + longest, plot.width(), title.height()),
                Qt::AlignHCenter | Qt::AlignTop, look_.x_title);
  }

  void PaintLineMarks(QPainter* p) {
    const QFont font = MarkFont(kMarkPixels);
    const QFontMetricsF fm(font);
    p->setFont(font);
    const int n = static_cast<int>(look_.points.size());
    const double marker = 6;  // the point's own mark
    for (int i = 0; i < n; ++i) {
      const double v = look_.points[i].value;
      const QPointF at = chart_->mapToPosition(QPointF(i, v), series_);
      // Above the point unless the line comes down to it from both sides (a dip): there
      // the line leaves upwards and the room is below.
      const double before = i > 0 ? look_.points[i - 1].value : v;
      const double after = i + 1 < n ? look_.points[i + 1].value : v;
      const bool dip = before > v && after > v;
      const bool below = dip && at.y() + marker + fm.height() <= chart_->plotArea().bottom();
      const QString text = Number(v);
      const double w = fm.horizontalAdvance(text) + 4;
      const double h = fm.height();
      const QRectF box(at.x() - w / 2, below ? at.y() + marker : at.y() - marker - h, w, h);
      // On a white ground, so that a line passing under it never hides a digit.
      p->fillRect(box, QColor(255, 255, 255, 230));
      p->drawText(box, Qt::AlignCenter, text);
    }
  }

  double LegendWidth() const {
    const QFontMetricsF fm(MarkFont(kLegendPixels));
    double names = 0, values = 0;
    for (const ChartPoint& p : look_.points) {
      names = std::max(names, fm.horizontalAdvance(p.label));
      values = std::max(values, fm.horizontalAdvance(PieValue(look_, p)));
    }
    return fm.height() + kGap + names + 3 * kGap + values;
  }

  // The legend at the left: a swatch of the slice, its name, and its value right-aligned
  // in a column of its own.
  void PaintLegend(QPainter* p) {
    const QFont font = MarkFont(kLegendPixels);
    const QFontMetricsF fm(font);
    p->setFont(font);
    const int n = static_cast<int>(look_.points.size());
    const double row = fm.height() * 1.4;
    const double width = LegendWidth();
    const QRectF plot = chart_->plotArea();
    const double left = chart_->rect().left() + chart_->margins().left() - width - kGap;
    double y = plot.center().y() - row * n / 2;
    for (int i = 0; i < n; ++i, y += row) {
      const ChartPoint& point = look_.points[i];
      const QColor c = AutoColor(i);
      const QRectF swatch(left, y + (row - fm.height()) / 2, fm.height(), fm.height());
      p->fillRect(swatch, Qt::white);
      p->fillRect(swatch, look_.hatch ? QBrush(c, kHatches[i % std::size(kHatches)]) : QBrush(c));
      p->setPen(QPen(c.darker(130), 1));
      p->drawRect(swatch);
      p->setPen(Qt::black);
      const QRectF text(left + fm.height() + kGap, y, width - fm.height() - kGap, row);
      p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, point.label);
      p->drawText(text, Qt::AlignRight | Qt::AlignVCenter, PieValue(look_, point));
    }
  }

  QChart* chart_;
  ChartLook look_;
  QAbstractSeries* series_;
};

// Adds the marks to `chart` and makes room for them.
void AddMarks(QChart* chart, const ChartLook& look, QAbstractSeries* series) {
  auto* marks = new ChartMarks(chart, look, series);
  const QMargins room = marks->Room();
  chart->setMargins(chart->margins() + room);
}

void AddPie(QChart* chart, const ChartLook& look) {
  auto* series = new QPieSeries();
  // Slices keep the order they were given in; the first starts at the rotation angle.
  series->setPieStartAngle(look.pie_start_angle);
  series->setPieEndAngle(look.pie_start_angle + 360);
  series->setPieSize(0.7);
  int i = 0;
  for (const ChartPoint& p : look.points) {
    auto* slice = series->append(QString::number(i), p.value);
    const QColor c = AutoColor(i);
    slice->setBrush(look.hatch ? QBrush(c, kHatches[i % std::size(kHatches)]) : QBrush(c));
    slice->setPen(QPen(c.darker(130), 1));
    // The mark is the slice's position: the class number, without frame or background.
    slice->setLabelVisible(p.value > 0);
    slice->setLabelArmLengthFactor(0.05);
    slice->setLabelFont(ChartFont(9));
    ++i;
  }
  chart->addSeries(series);
  chart->legend()->setVisible(false);
  AddMarks(chart, look, series);
}

void AddAxes(QChart* chart, QAbstractSeries* series, const ChartLook& look, double max) {
  auto* x = new QBarCategoryAxis();
  QStringList labels;
  for (const ChartPoint& p : look.points) labels << p.label;
  x->append(labels);
  x->setTitleText(look.x_title);
  x->setLabelsAngle(look.x_label_angle == 270 ? -90 : look.x_label_angle);
  x->setLabelsFont(ChartFont(8));
  x->setTitleFont(ChartFont(9));
  if (look.kind == ChartLook::Kind::kBar) {
    // The names and the title go under the axis as marks of their own (ChartMarks).
    x->setLabelsVisible(false);
    x->setTitleVisible(false);
  }
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  auto* y = new QValueAxis();
  y->setTitleText(look.y_title);
  y->setTitleFont(ChartFont(9));
  y->setLabelsFont(ChartFont(8));
  y->setLabelFormat(QStringLiteral("%d"));
  // Starts at 0, with room above the highest mark (a turned four-digit value over the
  // highest bar); an empty chart still shows a scale. The ticks fall on whole numbers of
  // books (1, 2, 5, 10, 20, ... apart).
  const double top = max <= 0 ? 10 : std::ceil(max * (look.kind == ChartLook::Kind::kBar ? 1.2 : 1.15));
  double step = 1;
  while (top / step > 10) {
    const double lead = step / std::pow(10, std::floor(std::log10(step)));
    step *= lead == 2 ? 2.5 : 2;  // 1 -> 2 -> 5 -> 10 -> 20 -> 50 ...
  }
  y->setRange(0, std::ceil(top / step) * step);
  y->setTickType(QValueAxis::TicksDynamic);
  y->setTickAnchor(0);
  y->setTickInterval(step);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
}

void AddBars(QChart* chart, const ChartLook& look) {
  // One set per bar, stacked on zeros elsewhere: each bar gets its own colour and the full
  // width of its category.
  auto* series = new QStackedBarSeries();
  const int n = static_cast<int>(look.points.size());
  double max = 0;
  for (int i = 0; i < n; ++i) {
    auto* set = new QBarSet(look.points[i].label);
    for (int k = 0; k < n; ++k) *set << (k == i ? look.points[i].value : 0.0);
    const QColor c = AutoColor(i);
    QLinearGradient g(0, 0, 1, 0);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c.darker(120));
    set->setBrush(QBrush(g));
    set->setPen(QPen(c.darker(140), 1));
    set->setLabelColor(Qt::black);
    set->setLabelFont(ChartFont(8));
    series->append(set);
    max = std::max(max, look.points[i].value);
  }
  series->setBarWidth(0.7);
  series->setLabelsVisible(false);  // the values are marks of their own (ChartMarks)
  chart->addSeries(series);
  AddAxes(chart, series, look, max);
  chart->legend()->setVisible(false);
  AddMarks(chart, look, series);
}

void AddLine(QChart* chart, const ChartLook& look) {
  auto* series = new QLineSeries();
  QPen pen(look.line_color, look.line_width);
  pen.setStyle(look.line_style);
  series->setPen(pen);
  double max = 0;
  for (int i = 0; i < static_cast<int>(look.points.size()); ++i) {
    series->append(i, look.points[i].value);
    max = std::max(max, look.points[i].value);
  }
  series->setPointsVisible(true);
  series->setPointLabelsVisible(false);  // the values are marks of their own (ChartMarks)
  chart->addSeries(series);
  AddAxes(chart, series, look, max);
  chart->legend()->setVisible(false);
  AddMarks(chart, look, series);
}

}  // namespace

QChart* BuildChart(const ChartLook& look) {
  auto* chart = new QChart();
  chart->setTitle(look.title);
  chart->setTitleFont(ChartFont(12, true));
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setBackgroundRoundness(0);
  switch (look.kind) {
    case ChartLook::Kind::kPie:
      AddPie(chart, look);
      break;
    case ChartLook::Kind::kBar:
      AddBars(chart, look);
      break;
    case ChartLook::Kind::kLine:
      AddLine(chart, look);
      break;
  }
  return chart;
}

PageItem ChartPageItem(const ChartLook& look, const QRectF& rect, std::string name) {
  PageItem item;
  item.kind = PageItem::Kind::kDrawing;
  item.name = std::move(name);
  item.rect = rect;
  item.text = look.title;
  // The chart is laid out at 4 pixels a millimetre, as on a screen, and scaled to the
  // device: on paper the fonts keep their proportion to the chart. The foot goes under it.
  const double foot_mm = look.foot.isEmpty() ? 0 : 8;
  item.draw = std::make_shared<const PageItem::DrawFn>(
      [look, rect, foot_mm](QPainter& painter, const QRectF& device) {
        constexpr double kPxPerMm = 4.0;
        const QSizeF logical(rect.width() * kPxPerMm, (rect.height() - foot_mm) * kPxPerMm);
        QGraphicsScene scene;
        QChart* chart = BuildChart(look);
        scene.addItem(chart);
        chart->setGeometry(QRectF(QPointF(0, 0), logical));
        const double k = device.width() / rect.width();  // device pixels a mm
        const QRectF chart_rect(device.topLeft(), QSizeF(device.width(), logical.height() / kPxPerMm * k));
        scene.render(&painter, chart_rect, QRectF(QPointF(0, 0), logical), Qt::KeepAspectRatio);
        if (!look.foot.isEmpty()) {
          QFont f(QString::fromLatin1(kGothic));
          f.setPointSizeF(10);
          painter.setFont(f);
          painter.setPen(Qt::black);
          const QRectF foot(device.left(), chart_rect.bottom(), device.width(), foot_mm * k);
          painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, look.foot);
        }
      });
  return item;
}

Document ChartDocument(const ChartLook& look, const QString& title) {
  Document doc;
  doc.title = title;
  doc.landscape = true;
  Page page;
  page.size = QSizeF(297, 210);
  page.items.push_back(ChartPageItem(look, QRectF(10, 10, 277, 190)));
  doc.pages.push_back(std::move(page));
  return doc;
}

Status PrintChart(const ChartLook& look, const QString& title, bool* printed) {
  if (printed != nullptr) *printed = false;
  const Document doc = ChartDocument(look, title);
  std::unique_ptr<QPrinter> printer;
  KV_RETURN_IF_ERROR(MakeDialogPrinter(doc, &printer));
  if (!ui::Dialogs().PrintSetup(printer.get())) return Status::OK();
  PrintOutcome outcome;
  KV_RETURN_IF_ERROR(PrintDocument(doc, printer.get(), &outcome));
  if (printed != nullptr) *printed = outcome.sent;
  return Status::OK();
}

}  // namespace kv::report
