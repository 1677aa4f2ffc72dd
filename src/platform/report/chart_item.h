// Charts: a pie, bar or line chart described as plain values, made into a Qt Charts chart
// for a window, and drawn onto a page of the page model so that it prints on A4 and goes
// to PDF like any report.
//
//   ChartLook look;
//   look.kind = ChartLook::Kind::kPie;
//   look.title = "2024年度 分野別蔵書数";
//   look.points = {{"0総記    ", 120}, ...};
//   view->setChart(BuildChart(look));              // on screen
//   PrintChart(look, parent);                      // print dialog, then the printer
//
// The window's chart and the printed one are built from the same description, so paper
// shows what the screen showed.
//
// User-interface thread only (Qt Charts needs the application object).
#pragma once

#include <QColor>
#include <QString>
#include <filesystem>
#include <vector>

#include "platform/base/status.h"
#include "platform/report/page_model.h"
#include "platform/report/report.h"

class QWidget;

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace kv::report {

struct ChartPoint {
  QString label;
  double value = 0;
};

struct ChartLook {
  enum class Kind { kPie, kBar, kLine };
  Kind kind = Kind::kPie;
  QString title;
  QString foot;  // right-aligned under the chart
  std::vector<ChartPoint> points;

  // Pie: slices in the order given, the first starting at `pie_start_angle` degrees
  // (clockwise from twelve o'clock), filled with hatch patterns when `hatch`; each slice's
  // mark is its position (0, 1, ...); the legend at the left lists label and value, the
  // value followed by `value_suffix`.
  double pie_start_angle = 90;
  bool hatch = true;
  QString value_suffix;

  // Bar and line: axis titles, the angle of the category labels (0 or 270), and the marks
  // showing each value. Bars take one colour each, shaded; the line its own colour, style
  // and width.
  QString x_title;
  QString y_title;
  int x_label_angle = 0;
  QColor line_color = Qt::blue;
  Qt::PenStyle line_style = Qt::DashDotDotLine;
  int line_width = 3;
};

// A new chart as described (the caller owns it; a chart view takes it over).
QChart* BuildChart(const ChartLook& look);

// The page item that draws the chart into `rect` (mm on the page); its text is the title.
PageItem ChartPageItem(const ChartLook& look, const QRectF& rect, std::string name = "Chart1");

// One A4 landscape page holding the chart within 10 mm margins, titled `title`.
Document ChartDocument(const ChartLook& look, const QString& title);

// The print dialog, then the chart on the chosen printer. *printed (optional) tells whether
// it went out; a cancelled dialog prints nothing and is no error.
Status PrintChart(const ChartLook& look, const QString& title, bool* printed = nullptr);

}  // namespace kv::report
