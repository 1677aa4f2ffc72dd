/*
 * The window keeps its designed size, centres itself whenever it is shown and refuses closing by
 * the user. StepIt wraps from the maximum back to the minimum and repaints the bar at once only
 * when the filled width in pixels changes; ShowAndPaint records the width first, so the next step
 * compares against what was actually drawn.
 */
#include "shared/forms/Wait.h"

#include <QCloseEvent>

#include "platform/ui/paint_now.h"
#include "shared/forms/progress_window.h"
#include "ui_Wait.h"

namespace kv::forms {

TWaitForm* WaitForm = nullptr;

TWaitForm::TWaitForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TWaitForm>()) {
  ui_->setupUi(this);
  // The size is frozen at the size the designer file gives.
  setFixedSize(size());
}

TWaitForm::~TWaitForm() = default;

QProgressBar* TWaitForm::ProgressBar() const { return ui_->ProgressBar; }

int TWaitForm::FilledPixels() const {
  const QProgressBar* bar = ui_->ProgressBar;
  // Computed in 64 bits so that value times width cannot overflow int.
  const qint64 range = qint64(bar->maximum()) - bar->minimum();
  if (range <= 0) return 0;
  // For a range 0..1000 on a bar 200 pixels wide, value 250 gives 250 * 200 / 1000 = 50 filled
  // pixels.
  return int(qint64(bar->value() - bar->minimum()) * bar->width() / range);
}

void TWaitForm::StepIt() {
  QProgressBar* bar = ui_->ProgressBar;
  // At the end the bar starts over, as the platform's bar did.
  bar->setValue(bar->value() >= bar->maximum() ? bar->minimum() : bar->value() + 1);
  const int filled = FilledPixels();
  // A hidden window is not repainted, and last_painted_ then keeps its old width.
  if (filled != last_painted_ && isVisible()) {
    last_painted_ = filled;
    bar->repaint();
  }
}

void TWaitForm::ShowAndPaint() {
  last_painted_ = FilledPixels();
  kv::ui::ShowAndPaint(this);
}

void TWaitForm::showEvent(QShowEvent* event) {
  CentreWindow(this, nullptr);
  QWidget::showEvent(event);
}

void TWaitForm::closeEvent(QCloseEvent* event) { RefuseUserClose(event); }

}  // namespace kv::forms
