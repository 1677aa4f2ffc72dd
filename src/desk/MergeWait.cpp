/*
 * Builds the "しばらくお待ちください" window in code. It has a title bar only and stays on top, and its fixed
 * size is at least 260 wide. It is centred on its owner's top-level window. Closing by the user is
 * refused, so it goes away only when its owner frees it.
 */
#include "desk/MergeWait.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "shared/forms/progress_window.h"

namespace kv::desk {

TMergeWaitForm::TMergeWaitForm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("MergeWaitForm"));
  setWindowTitle(QStringLiteral("併合中"));
  label1_ = new QLabel(QStringLiteral("しばらくお待ちください"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 20, 32, 20);
  layout->addWidget(label1_);
  adjustSize();
  // The laid-out size, widened to 260 when narrower; the height is kept.
  setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
  kv::forms::CentreWindow(this, owner != nullptr ? owner->window() : nullptr);
}

void TMergeWaitForm::closeEvent(QCloseEvent* event) { kv::forms::RefuseUserClose(event); }

}  // namespace kv::desk
