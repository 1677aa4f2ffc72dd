// TF_Tenken: "蔵書点検" — the stock check in three steps (tenken_data.h has the rules):
//   １ 新規点検: starts a check (asks first when the numbers of an earlier one are still
//      kept, and refuses while another desk is scanning into them);
//   ２ the registration numbers of the books found, scanned or typed into Edit1 (Enter), or
//      read from list files (テキストファイルから入力);
//   ３ 点検完了: marks every book not found as missing, in one batch, and says what it did.
// The numbers stay in 点検.dbf from one opening to the next (another PC may go on). While
// the window is open it keeps that table open, so that no other desk drops it.
//
// Opened by the main menu after the administrator password. User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "desk/KashidashiLinks.h"
#include "desk/tenken_data.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv::sql {
class Database;
}

namespace kv::desk {

class TF_Tenken : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 33;

  explicit TF_Tenken(DeskLinks links, QWidget* parent = nullptr);
  ~TF_Tenken() override;

  QPushButton* Button1() const { return button1_; }
  QLineEdit* Edit1() const { return edit1_; }
  QPushButton* Button3() const { return button3_; }
  QPushButton* Button2() const { return button2_; }
  QPushButton* BitBtn1() const { return bitbtn1_; }
  // Under the box: the last number taken and how many this window took, or why the last
  // scan was refused.
  QLabel* ScanLabel() const { return scan_label_; }

  bool ExistTenken() const;
  void Button1Click();
  // Enter in Edit1: one number.
  void Edit1KeyPress();
  void Button3Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window's own connection (QueryTenken's), opened when first needed.
  kv::sql::Database* QueryTenken();
  void Fail(const Status& st);
  void ShowScan(const QString& text, bool refused);

  DeskLinks links_;
  std::unique_ptr<kv::sql::Database> db_;
  tenken::Keeper keeper_;
  QPushButton* button1_;
  QLineEdit* edit1_;
  QLabel* scan_label_;
  int scanned_ = 0;  // numbers taken since the window opened
  QPushButton* button3_;
  QPushButton* button2_;
  QPushButton* bitbtn1_;
};

// The stock-check window while it is shown.
extern TF_Tenken* F_Tenken;

}  // namespace kv::desk
