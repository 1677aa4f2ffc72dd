/*
 * A masked line edit for yyyy/MM/dd dates whose blank state reads as a null QDate, with a popup
 * calendar, opened from the trailing action or Alt+Down, that writes the picked date back and
 * emits DatePicked only when it differs from the date shown.
 */
#include "platform/ui/date_edit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QStyle>

namespace kv::ui {
namespace {
// Used both to parse and to show, so SetValue's text reads back through Value unchanged; its
// slashes sit where the mask puts them.
const QString kFormat = QStringLiteral("yyyy/MM/dd");
}  // namespace

DateEdit::DateEdit(QWidget* parent) : QLineEdit(parent) {
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // '0' lets a position stay blank, so the field can be emptied; blanks show as spaces.
  setInputMask(QStringLiteral("0000/00/00; "));
  QAction* pick = addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                            QLineEdit::TrailingPosition);
  pick->setToolTip(QStringLiteral("カレンダーから選ぶ"));
  connect(pick, &QAction::triggered, this, &DateEdit::ShowCalendar);
}

bool DateEdit::IsEmpty() const {
  // With a space as the mask's blank, an emptied field reads "    /  /  ", which strips to
  // nothing; any typed digit makes it non-empty.
  QString digits = text();
  digits.remove('/').remove(' ');
  return digits.isEmpty();
}

QDate DateEdit::Value() const {
  if (IsEmpty()) return {};
  // A part-filled field such as "2023/0 /  " fails to parse and also gives a null date.
  return QDate::fromString(text(), kFormat);
}

void DateEdit::SetValue(const QDate& date) {
  if (!date.isValid()) {
    clear();
    return;
  }
  setText(date.toString(kFormat));
}

QString DateEdit::ShortDateText() const {
  if (IsEmpty()) return {};
  return text();
}

void DateEdit::ShowCalendar() {
  // Built once, on first use, as a child popup; later calls reuse it and its one connection.
  if (!calendar_) {
    calendar_ = new QCalendarWidget(this);
    calendar_->setWindowFlags(Qt::Popup);
    calendar_->setObjectName(QStringLiteral("DateEditCalendar"));
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) {
      // The date already shown, clicked to close the calendar, is no change.
      const bool changed = IsEmpty() || d != Value();
      calendar_->hide();
      if (!changed) return;
      SetValue(d);
      emit DatePicked(d);
    });
  }
  const QDate shown = Value();
  calendar_->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
  calendar_->move(mapToGlobal(QPoint(0, height())));
  calendar_->show();
  calendar_->setFocus();
}

void DateEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
    ShowCalendar();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace kv::ui
