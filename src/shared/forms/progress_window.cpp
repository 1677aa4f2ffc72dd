/*
 * Centres a progress window on another window's frame or on its screen's free area, and tells user
 * closes from program closes by the event's spontaneous flag.
 */
#include "shared/forms/progress_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kv::forms {

void CentreWindow(QWidget* window, QWidget* over) {
  QRect area;
  if (over) {
    area = over->window()->frameGeometry();
  } else {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window stays where it is.
    if (!screen) return;
    area = screen->availableGeometry();
  }
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

void RefuseUserClose(QCloseEvent* event) {
  if (event->spontaneous()) {
    event->ignore();
  } else {
    event->accept();
  }
}

}  // namespace kv::forms
