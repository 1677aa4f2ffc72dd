// DateEdit: a one-line date field in the short date format of the programs, yyyy/mm/dd,
// with a calendar to pick from (the button at its right end, or Alt+Down).
//
// It is a line edit with the mask "0000/00/00" rather than a spin-box date edit, because
// dBASE date fields are often blank and a blank must stay blank instead of turning into
// some minimum date: an emptied field reads as the null date.
#pragma once

#include <QDate>
#include <QLineEdit>

class QCalendarWidget;

namespace kv::ui {

class DateEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DateEdit(QWidget* parent = nullptr);

  // The date typed; a null QDate when the field is empty or holds no real date
  // (2023/02/29); IsValid() tells the two apart.
  QDate Value() const;
  // Shows `date` as yyyy/mm/dd; a null date empties the field.
  void SetValue(const QDate& date);
  bool IsEmpty() const;
  // Empty, or a real date.
  bool IsValid() const { return IsEmpty() || Value().isValid(); }
  // yyyy/mm/dd, or empty when the field is empty.
  QString ShortDateText() const;

  // Opens the calendar under the field, starting at the date shown (today when empty).
  void ShowCalendar();

 signals:
  // A date other than the one shown was picked in the calendar (the text is already set).
  void DatePicked(const QDate& date);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QCalendarWidget* calendar_ = nullptr;
};

}  // namespace kv::ui
