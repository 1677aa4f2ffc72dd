// TKashidashiForm: the circulation desk ("貸出・返却業務"), where books are lent and returned
// with a barcode scanner. The scanner types a number and Enter into the focused field;
// reader cards and book labels share one number space, told apart by the first reader
// number (RiyoshaNOStart): below it a book's registration number, from it on a reader.
//
// Two modes on one surface. Return (the mode it opens in): a book number returns the book;
// a reader card switches to lending for that reader; Enter on the empty field switches to
// lending. Lend: the reader field takes the reader; then every book number scanned is lent
// to that reader and listed (newest first); another reader card makes that reader current;
// Enter on the empty book field ends the reader; Enter on the empty reader field goes back
// to returning.
//
// Rules of the number fields, where the window differs from a plain edit:
// - A number is read once, strictly: digits only, at most Keta of them. Nothing is cut to
//   the field's length: a longer scan is refused with a message, as is a text that is not a
//   number, and the text stays (selected) for the librarian to see; nothing is written.
// - Lending computes the due date before anything is written; a bad setting is named in
//   the message and nothing is written. Renewal and lend-after-return close the old loan
//   and append the new one together (Circulation::Lend), and a loan another desk made or
//   ended meanwhile makes the desk look at the book again rather than write twice.
// - The list of this reader's loans empties whenever the reader shown changes (another
//   number, an unknown one, the reader ended), not only when the name does.
// - The shared loans dataset's filter is never changed, so it cannot be left changed.
//
// Messages go through the dialog service (kv::ui::Dialogs()). User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "desk/KashidashiLinks.h"
#include "platform/config/ini_file.h"

class QCalendarWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class TKashidashiForm;
}

namespace kv::core {
class Circulation;
}

namespace kv::desk {

class TKashidashiForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 3;
  static constexpr int kHenkyakuHelpContext = 4;
  static constexpr int kKashidashiHelpContext = 10;

  // Runs FormCreate: today's and the due date's display, the numbering settings.
  // REQUIRES: links.data_module created (its tables open) and outliving the form.
  explicit TKashidashiForm(DeskLinks links, QWidget* parent = nullptr);
  ~TKashidashiForm() override;

  // --- Controls, by their object names ---
  QPushButton* HenkyakuButton() const;
  QPushButton* KashidashiButton() const;
  QLabel* KYOLABEL() const;
  QLabel* HenkyakuLabel() const;
  QCalendarWidget* MonthCalendar1() const;
  QGroupBox* PanelHenKyaku() const;
  QGroupBox* PanelKashidashi() const;
  QLineEdit* henkyakuNO() const;
  QLineEdit* TNo() const;
  QLineEdit* SName() const;
  QLineEdit* BName() const;
  QLineEdit* Aname() const;
  QLabel* MesLabel() const;
  QLineEdit* RiyouysaNOEdit() const;
  QLineEdit* TourokuEdit() const;
  QLineEdit* Edit3() const;
  QLineEdit* Edit4() const;
  QLineEdit* Edit5() const;
  QListWidget* ListBox1() const;
  QLabel* Label_Entai() const;
  QPushButton* Button1() const;
  QPushButton* BitBtn1() const;

  // --- State of the window ---
  const QString& ShimeiText() const { return shimei_text_; }
  const QString& ShozokuText() const { return shozoku_text_; }
  const QString& KashidashiSu() const { return kashidashi_su_; }
  bool RiyosyaOK() const { return riyosya_ok_; }
  bool ZeroPad() const { return zero_pad_; }
  int64_t RiyosyaStart() const { return riyosya_start_; }
  // Lend mode (true) or return mode.
  bool LendMode() const { return lend_mode_; }
  // The reader whose loans are listed, while one is shown.
  std::optional<int64_t> CurrentReader() const { return current_reader_; }

  // --- Handlers, bound to the controls; public so that tests run them as the user does ---
  void HenkyakuMode();
  void KashidashiMode();
  void HenkyakuButtonClick() { HenkyakuMode(); }
  void KashidashiButtonClick() { KashidashiMode(); }
  // Enter in the three number fields.
  void RiyouysaNOEditKeyPress();
  void TourokuEditKeyPress();
  void henkyakuNOKeyPress();
  // The focus arriving in a field.
  void RiyouysaNOEditEnter();
  void TourokuEditEnter();
  void Edit4Change();
  // "利用者番号検索": the reader search; its choice becomes the reader shown.
  void Button1Click();
  // A click on the due date: after the password, the due-date change.
  void HenkyakuLabelClick();

  // Shows the reader whose number is in RiyouysaNOEdit, or "不明".
  void RiyosyaHyoji();
  // Looks reader `number_text` up and fills ShimeiText, ShozokuText, KashidashiSu and
  // RiyosyaOK, and the overdue warning.
  void RiyousyaSerch(const QString& number_text);
  // Lends book `book` to reader `reader`, asking and telling as needed.
  void Kashidashi(int64_t reader, int64_t book);
  // Returns the book whose number is `number_text` (as typed; `book` its value).
  void Henkyaku(const QString& number_text, int64_t book);
  // Due date on the label and the calendar.
  void YoteibiHyoji();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void Wire();
  // Moves the focus to a number field and runs its Enter handler once, as the focus
  // arriving there would.
  void MoveFocusTo(QLineEdit* field);
  // The number in `field`, or nullopt after telling the librarian why not (the text stays,
  // selected).
  std::optional<int64_t> ReadNumber(QLineEdit* field);
  void ShowError(const QString& text);
  void ShowCount(int64_t reader);
  QString Hyoji(int64_t number) const;
  void ClearReader();

  std::unique_ptr<Ui::TKashidashiForm> ui_;
  DeskLinks links_;
  kv::config::IniFile ini_;
  std::unique_ptr<kv::core::Circulation> circulation_;

  QString shimei_text_;
  QString shozoku_text_;
  QString kashidashi_su_;
  bool riyosya_ok_ = false;
  bool zero_pad_ = false;
  int64_t riyosya_start_ = 0;
  int keta_ = 6;
  bool lend_mode_ = false;
  std::optional<int64_t> current_reader_;
  int64_t looked_up_ = 0;  // the reader number RiyousyaSerch found
  bool moving_focus_ = false;
};

// The desk window while it is open.
extern TKashidashiForm* KashidashiForm;

}  // namespace kv::desk
