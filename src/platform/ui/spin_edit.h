// SpinEdit: a spin box for whole numbers with the two limits the forms' number spinners
// need and QSpinBox lacks: a maximum number of characters that can be typed (without
// cutting a value the program sets), and a mode in which only the arrows change the value.
#pragma once

#include <QSpinBox>

namespace kv::ui {

class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  // At most `chars` characters can be typed; 0 = no limit. A value set by the program is
  // shown whole.
  void SetMaxLength(int chars) { max_length_ = chars; }
  int MaxLength() const { return max_length_; }

  // false: the text cannot be typed, only the arrows (buttons, keys, wheel) step it.
  void SetTypingAllowed(bool allowed);
  bool TypingAllowed() const { return typing_allowed_; }

  // Replaces the text as if typed (the value follows when the text is a number).
  void SetText(const QString& text);

 signals:
  // Every change of the text, also to one that is not a value (empty, while typing);
  // QSpinBox::textChanged comes only with a new value.
  void EditTextChanged(const QString& text);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  int max_length_ = 0;
  bool typing_allowed_ = true;
};

}  // namespace kv::ui
