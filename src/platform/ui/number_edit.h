// NumberEdit: a one-line edit for registration and reader numbers. It takes digits only
// (typed or pasted) up to a maximum length, which forms set to the number's digit count,
// so a barcode scanner's digits followed by Enter arrive whole and nothing else gets in.
// The text is what the forms read and convert; value() does that conversion.
#pragma once

#include <QLineEdit>
#include <optional>

namespace kv::ui {

class NumberEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumberEdit(QWidget* parent = nullptr);

  // Maximum number of digits (QLineEdit::maxLength); text beyond it is cut.
  void SetMaxDigits(int digits);
  int MaxDigits() const { return maxLength(); }

  // The text as a whole number; nullopt when empty or too long for 64 bits.
  std::optional<qint64> value() const;
  void SetValue(qint64 value);
};

}  // namespace kv::ui
