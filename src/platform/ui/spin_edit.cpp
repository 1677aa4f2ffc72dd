/*
 * Extends QSpinBox with a typed-length limit checked in validate, a read-only text mode that
 * leaves stepping to the arrows, and a signal for every raw text change.
 */
#include "platform/ui/spin_edit.h"

#include <QLineEdit>

namespace kv::ui {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
  setAttribute(Qt::WA_InputMethodEnabled, false);
  connect(lineEdit(), &QLineEdit::textChanged, this, &SpinEdit::EditTextChanged);
}

void SpinEdit::SetTypingAllowed(bool allowed) {
  typing_allowed_ = allowed;
  lineEdit()->setReadOnly(!allowed);
}

void SpinEdit::SetText(const QString& text) { lineEdit()->setText(text); }

QValidator::State SpinEdit::validate(QString& input, int& pos) const {
  // Only what the user types passes through here; setValue() does not.
  if (max_length_ > 0 && input.size() > max_length_) return QValidator::Invalid;
  // Within the length limit, QSpinBox's own checks decide; e.g. with a limit of 3, typing "1234"
  // is refused before the range is looked at.
  return QSpinBox::validate(input, pos);
}

}  // namespace kv::ui
