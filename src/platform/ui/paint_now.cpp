#include "platform/ui/paint_now.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

namespace kv::ui {

void ShowAndPaint(QWidget* window) {
  window->show();
  window->raise();
  QElapsedTimer waited;
  waited.start();
  // The window system maps a new window asynchronously; paint once it is exposed. A slow
  // or absent window manager must not hold the caller up for long.
  while (window->windowHandle() && !window->windowHandle()->isExposed() && waited.elapsed() < 300) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  window->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kv::ui
