/*
 * Implements the stay-on-top search-animation window: it starts the animation on construction,
 * centres itself each time it is shown, and refuses to be closed by the user.
 */
#include "shared/forms/Anime.h"

#include <QCloseEvent>

#include "platform/ui/busy_indicator.h"
#include "platform/ui/paint_now.h"
#include "shared/forms/progress_window.h"
#include "ui_Anime.h"

namespace kv::forms {

// Shared instance pointer, empty until set elsewhere.
TAnimeForm* AnimeForm = nullptr;

TAnimeForm::TAnimeForm(QWidget* centre_on)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TAnimeForm>()),
      centre_on_(centre_on) {
  ui_->setupUi(this);
  // Fixed size, so the animation and label layout never stretch.
  setFixedSize(104, 82);
  ui_->Animate1->SetStyle(kv::ui::BusyIndicator::Style::kSearch);
  ui_->Animate1->Start();
}

TAnimeForm::~TAnimeForm() = default;

kv::ui::BusyIndicator* TAnimeForm::Animate1() const { return ui_->Animate1; }

void TAnimeForm::ShowAndPaint() { kv::ui::ShowAndPaint(this); }

void TAnimeForm::showEvent(QShowEvent* event) {
  // Centred on every show, so it follows the main form if that has moved since the last show.
  CentreWindow(this, centre_on_);
  QWidget::showEvent(event);
}

// Closing goes through RefuseUserClose, so the window stays open until code hides it.
void TAnimeForm::closeEvent(QCloseEvent* event) { RefuseUserClose(event); }

}  // namespace kv::forms
