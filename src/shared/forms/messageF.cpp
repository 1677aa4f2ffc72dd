/*
 * Builds the wait window from its designer layout, fixes its size and pale background, and starts
 * its spinner once, at construction, so it turns whenever the event loop runs. Each time it is
 * shown it is centred on its screen through CentreWindow, and a close asked for by the window
 * system is refused by RefuseUserClose, while hide() and close() from code go through.
 */
#include "shared/forms/messageF.h"

#include <QCloseEvent>

#include "platform/ui/busy_indicator.h"
#include "platform/ui/paint_now.h"
#include "shared/forms/progress_window.h"
#include "ui_messageF.h"

namespace kv::forms {

// Null until the start-up creates the form; BusyMessage checks it before every use.
TMessageForm* MessageForm = nullptr;

TMessageForm::TMessageForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TMessageForm>()) {
  ui_->setupUi(this);
  setFixedSize(243, 50);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(kBackground));
  setPalette(pal);
  setAutoFillBackground(true);
  ui_->Animate1->SetStyle(kv::ui::BusyIndicator::Style::kSpinner);
  ui_->Animate1->Start();
}

TMessageForm::~TMessageForm() = default;

QLabel* TMessageForm::Label1() const { return ui_->Label1; }
kv::ui::BusyIndicator* TMessageForm::Animate1() const { return ui_->Animate1; }

void TMessageForm::ShowAndPaint() { kv::ui::ShowAndPaint(this); }

void TMessageForm::showEvent(QShowEvent* event) {
  CentreWindow(this, nullptr);
  QWidget::showEvent(event);
}

void TMessageForm::closeEvent(QCloseEvent* event) { RefuseUserClose(event); }

}  // namespace kv::forms
