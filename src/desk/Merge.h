// TMergeForm: "データの併合" — brings a catalogue file made by the cataloguing program into
// the live collection 図書 (merge_data.h says what is updated and what appended).
//
// The librarian picks the file (参照), then 実行: the whole file is checked first and a
// file that cannot be merged is refused with the records or fields at fault; otherwise the
// window says how many books will be updated and appended, and how many of the updates
// change a book's withdrawn or missing state, and asks. The merge runs with
// TMergeWaitForm in front, in one batch (all or nothing), and ends with a summary; the
// window then closes itself. Opened by the main menu after the administrator password.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "desk/KashidashiLinks.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kv::desk {

class TMergeForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 47;

  explicit TMergeForm(DeskLinks links, QWidget* parent = nullptr);
  ~TMergeForm() override;

  QLabel* Label1() const { return label1_; }
  QLineEdit* Edit1() const { return edit1_; }
  QPushButton* BitBtn1() const { return bitbtn1_; }
  QPushButton* BitBtn5() const { return bitbtn5_; }
  QPushButton* BitBtn4() const { return bitbtn4_; }

  // 参照: the file dialog; a chosen file goes to Edit1 (OpenDialog1CanClose), a cancel
  // keeps what was there.
  void BitBtn1Click();
  void OpenDialog1CanClose(const QString& file);
  // 実行: check, ask, merge, tell.
  void BitBtn5Click();

 private:
  DeskLinks links_;
  QLabel* label1_;
  QLineEdit* edit1_;
  QPushButton* bitbtn1_;
  QPushButton* bitbtn5_;
  QPushButton* bitbtn4_;
};

// The merge window while it is shown.
extern TMergeForm* MergeForm;

}  // namespace kv::desk
