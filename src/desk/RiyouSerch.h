// TRiyouSerchForm: the reader search ("利用者番号検索") for a reader who has no card at hand:
// by part of the name (kanji or hiragana, blanks ignored), by homeroom number or by class
// code, among pupils (class codes below 70) or staff and former pupils (71 and above). The
// matches are stepped through one at a time with the navigator. Opened from the main menu
// (only to look) and from the circulation desk, which takes the reader shown when the
// window is closed with "閉じる(&Q)" (SelectNO). "貸出履歴" shows the reader's loans after the
// administrator password (TF_Rireki).
//
// The window searches its own read-only dataset on 利用者.dbf (file order); nothing it does
// changes a dataset of the data module. What the librarian types never becomes part of a
// filter text: the homeroom number is compared by the record callback, and a class code is
// taken only when it is one of 11..69 written plainly.
//
// The last search's key, match count and position are kept for the whole run (SerchKey(),
// HitCount(), HitPos()), as every search window of the run shares them.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desk/KashidashiLinks.h"
#include "platform/data/table_dataset.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace Ui {
class TRiyouSerchForm;
}

namespace kv::desk {

class TRiyouSerchForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 16;
  enum class NavButton { kFirst, kPrior, kNext, kLast };

  // REQUIRES: links.data_module created and outliving the window (for the folder of the
  // tables and the loan history).
  explicit TRiyouSerchForm(DeskLinks links, QWidget* parent = nullptr);
  ~TRiyouSerchForm() override;

  QRadioButton* RGSyozokuStudents() const;  // "生徒"
  QRadioButton* RGSyozokuStaff() const;     // "教職員・OB"
  QLineEdit* HRNO() const;
  QLineEdit* RiyosyaName() const;
  QPushButton* Button1() const;
  QPushButton* Button2() const;
  QPushButton* Button3() const;
  QPushButton* Button4() const;
  QLabel* Label1() const;
  QLabel* DBText1() const;   // 利用者番号
  QLabel* Rshozoku() const;  // class name
  QLabel* DBText3() const;   // HRNO
  QLabel* DBText2() const;   // 氏名
  QToolButton* NavigatorButton(NavButton b) const;

  // The reader number handed to the circulation desk: set by "閉じる(&Q)" when a reader is
  // shown, empty otherwise.
  const QString& SelectNO() const { return select_no_; }
  kv::data::TableDataset& TableRiyouSerch() { return table_; }

  // --- Handlers, bound to the controls ---
  void RGSyozokuClick();
  void Button1Click();  // 検索
  void Button2Click();  // 閉じる(&Q)
  void Button3Click();  // クリア
  void Button4Click();  // 貸出履歴
  // Enter in HRNO or RiyosyaName.
  void HRNOKeyPress();
  void RiyosyaSerch();
  // After the navigator moved.
  void DBNavigator1Click(NavButton button);

  // `s` without full-width and ordinary spaces.
  static QString SpaceZero(const QString& s);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool TableRiyouSerchFilterRecord(kv::data::Dataset& ds) const;
  // The shown fields follow the current record (the data-aware texts of the window).
  void DataSource1DataChange();
  bool ReaderShown();

  std::unique_ptr<Ui::TRiyouSerchForm> ui_;
  DeskLinks links_;
  kv::data::TableDataset table_;
  QString select_no_;
  std::string search_key_;           // SerchKey in UTF-8, for the record callback
  std::optional<std::string> hrno_;  // the homeroom number compared whole, if any
};

// The key, match count and position of the last search of the run.
const QString& SerchKey();
int HitCount();
int HitPos();

// The search window while it is shown.
extern TRiyouSerchForm* RiyouSerchForm;

}  // namespace kv::desk
