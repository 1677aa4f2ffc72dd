// TF_Mente: the one window of the maintenance program ("キラベルデータメンテナンス").
//
//  - データの再構築 packs 利用者, 貸出返却, 貸出予約 and 図書 in this order, each with its index
//    written anew (maint_ops.h). A table another program has open cannot be packed: the
//    rebuild stops there and names it; the tables packed before it stay packed, each one
//    whole. It ends by telling, table by table, how many records it kept and removed.
//  - 貸出情報の整理 deletes the returned loans of the school year shown and every earlier
//    one, in one batch, and tells how many went. The year runs from the school year of the
//    earliest loan to the one before the current; without loans the command is disabled.
//  - データのバックアップ copies the data folder into a new folder named by the date and time
//    inside the backup folder (基本設定/バックアップフォルダ in Kiravel.ini, set with "...").
//
// The rebuild and the deletion destroy data: both first ask for the administrator password
// (as the desk guards its maintenance), then ask to go on. The backup asks too, since desks
// cannot write while it runs.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "platform/base/date.h"
#include "maint/maint_ops.h"
#include "platform/base/status.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv::ui {
class SpinEdit;
}

namespace kv::maint {

class TDataModule_KV;

class TF_Mente : public QWidget {
  Q_OBJECT

 public:
  // `dm` (not owned) names the data folder; it may have failed to find one, and then every
  // command but closing is disabled.
  explicit TF_Mente(TDataModule_KV* dm, QWidget* parent = nullptr);
  ~TF_Mente() override;

  // --- What tests replace ---
  // Today, for the year range (FormCreate and after a deletion).
  void SetToday(const Date& today) { today_ = today; }
  // The local time of the backup's folder name.
  void SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }
  // The administrator password guard; the password dialog unless replaced.
  void SetPasswordCheck(std::function<bool()> check) { password_check_ = std::move(check); }

  // --- Controls ---
  QPushButton* Button1() const { return button1_; }
  kv::ui::SpinEdit* Edit1() const { return edit1_; }
  // The arrows of Edit1 (one control here): position, minimum and maximum of the year.
  kv::ui::SpinEdit* UpDown1() const { return edit1_; }
  QLabel* Label1() const { return label1_; }
  QPushButton* Button3() const { return button3_; }
  QGroupBox* GroupBox1() const { return group_box1_; }
  QLineEdit* Edit2() const { return edit2_; }
  QPushButton* Button4() const { return button4_; }
  QPushButton* Button2() const { return button2_; }
  QPushButton* BitBtn1() const { return bit_btn1_; }

  // --- Handlers ---
  // The year range and the backup folder.
  void FormCreate();
  // データの再構築.
  void Button1Click();
  // Packs one table, showing `name` + "を圧縮中"; false after telling the user.
  bool PackTable(const std::string& table, const QString& name, bool repair_cut_short = false);
  // Asks, for each table cut short, whether to make it the records its file holds; false
  // when the librarian says no to one (nothing is rebuilt then). *agreed gets the tables.
  bool AgreeToRepairs(std::vector<std::string>* agreed);
  // 貸出情報の整理.
  void Button3Click();
  // "..." (the backup folder).
  void Button4Click();
  // 実行 (the backup).
  void Button2Click();

 private:
  void BuildControls();
  // The year range from the loans table now; disables the deletion when nothing can go.
  void LoadYearRange();
  bool PasswordOK();
  // One line per table the rebuild packed: what it kept and what it removed.
  QString DoneLines() const;
  QString IniPath() const;

  TDataModule_KV* dm_;
  Date today_;
  std::function<std::tm()> clock_;
  std::function<bool()> password_check_;
  // The tables the running rebuild has packed, with their labels.
  std::vector<std::pair<QString, PackReport>> done_;

  QPushButton* button1_ = nullptr;
  kv::ui::SpinEdit* edit1_ = nullptr;
  QLabel* label1_ = nullptr;
  QPushButton* button3_ = nullptr;
  QGroupBox* group_box1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QPushButton* button4_ = nullptr;
  QLabel* label3_ = nullptr;
  QPushButton* button2_ = nullptr;
  QPushButton* bit_btn1_ = nullptr;
};

// The window while it exists.
extern TF_Mente* F_Mente;

}  // namespace kv::maint
