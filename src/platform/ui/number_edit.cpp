#include "platform/ui/number_edit.h"

#include <QRegularExpressionValidator>

namespace kv::ui {

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
  // Numbers are never typed through the input method: full-width digits would not convert.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setInputMethodHints(Qt::ImhDigitsOnly);
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

void NumberEdit::SetMaxDigits(int digits) { setMaxLength(digits > 0 ? digits : 32767); }

std::optional<qint64> NumberEdit::value() const {
  bool ok = false;
  const qint64 v = text().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

void NumberEdit::SetValue(qint64 value) { setText(QString::number(value)); }

}  // namespace kv::ui
