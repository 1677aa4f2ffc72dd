#include "platform/report/chart_item.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QGraphicsScene>
#include <QLegendMarker>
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

QFont ChartFont(int points, bool bold = false) {
  QFont f(QString::fromLatin1(kGothic));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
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
  QLegend* legend = chart->legend();
  legend->setVisible(true);
  legend->setAlignment(Qt::AlignLeft);
  legend->setFont(ChartFont(9));
  const QList<QLegendMarker*> markers = legend->markers(series);
  for (int k = 0; k < markers.size() && k < static_cast<int>(look.points.size()); ++k) {
    const ChartPoint& p = look.points[k];
    markers[k]->setLabel(p.label + QStringLiteral("  ") + Number(p.value) + look.value_suffix);
  }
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
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  auto* y = new QValueAxis();
  y->setTitleText(look.y_title);
  y->setTitleFont(ChartFont(9));
  y->setLabelsFont(ChartFont(8));
  y->setLabelFormat(QStringLiteral("%d"));
  // Starts at 0, with room above the highest mark; an empty chart still shows a scale. The
  // ticks fall on whole numbers of books (1, 2, 5, 10, 20, ... apart).
  const double top = max <= 0 ? 10 : std::ceil(max * 1.15);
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
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
  series->setLabelsFormat(QStringLiteral("@value"));
  chart->addSeries(series);
  AddAxes(chart, series, look, max);
  chart->legend()->setVisible(false);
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
  series->setPointLabelsVisible(true);
  series->setPointLabelsFormat(QStringLiteral("@yPoint"));
  series->setPointLabelsFont(ChartFont(8));
  series->setPointLabelsClipping(false);
  chart->addSeries(series);
  AddAxes(chart, series, look, max);
  chart->legend()->setVisible(false);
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
