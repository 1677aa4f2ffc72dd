/*
 * Draws a small looping busy animation in one of two styles, moved on by a QTimer that calls
 * Advance. The constructor wires the timer to Advance, and SetStyle sets the frame count and
 * interval. Start and Stop only run or halt that timer. paintEvent picks the painter by style_,
 * and each painter derives its positions from frame_ and the widget's rect. A spinner turn is 8
 * frames at 100 ms (0.8 s); a search orbit is 24 frames at 80 ms (1.92 s).
 */
#include "platform/ui/busy_indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kv::ui {

BusyIndicator::BusyIndicator(QWidget* parent, Style style) : QWidget(parent) {
  // Clicks pass through the indicator to whatever lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&timer_, &QTimer::timeout, this, &BusyIndicator::Advance);
  SetStyle(style);
}

void BusyIndicator::SetStyle(Style style) {
  style_ = style;
  // Restarting at frame 0 keeps frame_ below the new FrameCount; switching from search frame 20 to
  // the spinner's 8 frames would otherwise leave it out of range.
  frame_ = 0;
  timer_.setInterval(style == Style::kSpinner ? 100 : 80);
  updateGeometry();
  update();
}

int BusyIndicator::FrameCount() const { return style_ == Style::kSpinner ? 8 : 24; }

void BusyIndicator::Start() { timer_.start(); }
void BusyIndicator::Stop() { timer_.stop(); }

void BusyIndicator::Advance() {
  frame_ = (frame_ + 1) % FrameCount();
  update();
}

QSize BusyIndicator::sizeHint() const {
  return style_ == Style::kSpinner ? QSize(16, 16) : QSize(104, 82);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (style_ == Style::kSpinner) {
    PaintSpinner(p);
  } else {
    PaintSearch(p);
  }
}

void BusyIndicator::PaintSpinner(QPainter& p) {
  const QRectF r = rect();
  const qreal side = qMin(r.width(), r.height());
  const QPointF c = r.center();
  const qreal radius = side * 0.36;
  const qreal dot = qMax<qreal>(1.5, side * 0.11);
  const int n = FrameCount();
  p.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    // The lit dot runs round; the ones behind it fade out.
    const int age = (frame_ - i + n) % n;
    QColor col(0x20, 0x50, 0xa0);
    // The lit dot (age 0) is opaque and each older dot loses 0.18. For n=8, frame_=2 and i=5, age
    // is (2-5+8)%8=5, so alpha is max(0.15, 0.1)=0.15.
    col.setAlphaF(qMax(0.15, 1.0 - age * 0.18));
    p.setBrush(col);
    // Subtracting π/2 puts dot 0 at the top; with Qt's downward y axis, the dots run clockwise.
    const qreal a = 2 * M_PI * i / n - M_PI / 2;
    p.drawEllipse(QPointF(c.x() + radius * qCos(a), c.y() + radius * qSin(a)), dot, dot);
  }
}

void BusyIndicator::PaintSearch(QPainter& p) {
  const QRectF r = rect();
  // A page with lines of text.
  const QRectF page(r.width() * 0.22, r.height() * 0.12, r.width() * 0.5, r.height() * 0.76);
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
  p.setBrush(Qt::white);
  p.drawRect(page);
  p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
  for (qreal y = page.top() + 8; y < page.bottom() - 4; y += 7) {
    p.drawLine(QPointF(page.left() + 5, y), QPointF(page.right() - 5, y));
  }
  // The magnifier circles over it.
  const qreal a = 2 * M_PI * frame_ / FrameCount();
  // The lens centre follows an ellipse of 0.28 page widths by 0.22 page heights, one orbit per
  // FrameCount frames.
  const QPointF c(page.center().x() + page.width() * 0.28 * qCos(a),
                  page.center().y() + page.height() * 0.22 * qSin(a));
  const qreal lens = qMin(r.width(), r.height()) * 0.16;
  p.setPen(QPen(QColor(0x40, 0x30, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
  // The handle starts about 0.99 lens radii out (0.7·√2) and runs down-right to 1.6·√2 radii, so
  // it meets the rim; the lens is drawn after it.
  p.drawLine(c + QPointF(lens * 0.7, lens * 0.7), c + QPointF(lens * 1.6, lens * 1.6));
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
  p.setBrush(QColor(0xc8, 0xe4, 0xff, 0xa0));
  p.drawEllipse(c, lens, lens);
}

}  // namespace kv::ui
