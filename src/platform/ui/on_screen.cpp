#include "platform/ui/on_screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace kv::ui {

namespace {

QScreen* ScreenOf(const QWidget* window) {
  // The screen under the window's centre; a window beyond every screen goes to the primary
  // one (window->screen() would keep the screen it was last on).
  if (QScreen* s = QGuiApplication::screenAt(window->geometry().center())) return s;
  return QGuiApplication::primaryScreen();
}

class ShowFitter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
      FitOnScreen(static_cast<QWidget*>(watched));
    }
    return false;
  }
};

}  // namespace

void FitOnScreen(QWidget* window) {
  if (window == nullptr || !window->isWindow()) return;
  QScreen* screen = ScreenOf(window);
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame (title bar and borders) is known once the window has been on the screen;
  // before that a title bar's height is allowed for.
  QRect frame = window->frameGeometry();
  QSize margins = frame.size() - window->size();
  if (margins.isNull() && !window->isVisible() &&
      !(window->windowFlags() & Qt::FramelessWindowHint)) {
    margins = QSize(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
    frame.setHeight(frame.height() + margins.height());
  }

  const QSize want = window->size();
  QSize fit(std::min(want.width(), area.width() - margins.width()),
            std::min(want.height(), area.height() - margins.height()));
  fit = fit.expandedTo(window->minimumSize());
  if (fit != want) {
    window->resize(fit);
    frame.setSize(fit + margins);
  }

  // Right and bottom first, so that a window larger than the area keeps its title bar (top
  // left) on the screen.
  QPoint at = frame.topLeft();
  at.setX(std::max(std::min(at.x(), area.right() + 1 - frame.width()), area.left()));
  at.setY(std::max(std::min(at.y(), area.bottom() + 1 - frame.height()), area.top()));
  if (at != frame.topLeft()) window->move(at);
}

void KeepOnScreen(QWidget* window) {
  if (window == nullptr) return;
  window->installEventFilter(new ShowFitter(window));
}

}  // namespace kv::ui
