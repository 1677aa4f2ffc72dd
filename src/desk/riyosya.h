// TRiyoshaForm: "利用者管理" — the reader table 利用者 in an editable grid, with the CSV
// import of readers and the school-year renewal (年度更新) in its menu.
//
// Edits go to the data module's TableRiyosha: a row is written when the librarian posts it
// (the navigator's ✔) or leaves it, and the navigator's ✖ puts it back; Insert adds a blank
// last row to fill in. A 利用者番号 that another reader has, or that lies in the book range,
// is refused with a message before it is taken, and a row without one is not written. The
// row's write looks once more, under the table's lock, for another reader with its number
// (another desk may have added one since it was typed) and is refused the same way. The
// editors start with the input method off for the numbers and on for the names. The
// renewal runs over every reader whatever filter is on TableRiyosha, all or nothing
// (riyosya_data.h), with the grid and menu suspended meanwhile and given back however it
// ends; a second renewal in the same school year is refused unless the librarian confirms
// after a warning that names the year of the last one.
//
// The row of the grid's current cell is TableRiyosha's current record: every move of the
// cell (mouse, arrows, page keys, also the click that posts the row left) moves the table
// there at once, so the navigator and typing act on the reader highlighted; a move refused
// (the row left cannot be written) brings the cell back to the row in edit.
//
// Opened by the main menu after the administrator password. User-interface thread only.
#pragma once

#include <QDialog>

#include "desk/KashidashiLinks.h"

class QAction;
class QLabel;
class QMenuBar;
class QModelIndex;
class QPushButton;
class QStatusBar;
class QTableView;
class QToolButton;

namespace kv::desk {

class ReaderColumnDelegate;
class ReaderGridModel;

class TRiyoshaForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 45;

  enum class NavButton {
    kFirst, kPrior, kNext, kLast, kInsert, kDelete, kEdit, kPost, kCancel, kRefresh
  };

  explicit TRiyoshaForm(DeskLinks links, QWidget* parent = nullptr);
  ~TRiyoshaForm() override;

  QTableView* DBGrid1() const { return grid_; }
  QPushButton* BitBtn1() const { return bitbtn1_; }
  QAction* CSV1() const { return csv1_; }
  QAction* N2() const { return n2_; }
  QToolButton* NavigatorButton(NavButton b) const;
  // The two panels of StatusBar1.
  QLabel* StatusPanel(int i) const { return i == 0 ? panel0_ : panel1_; }
  ReaderGridModel* model() const { return model_; }

  // "CSVからデータ追加": the CSV import of readers (new pupils, or pupils at school by
  // their previous homeroom number).
  void CSV1Click();
  // "年度更新".
  void N2Click();
  void DBNavigator1Click(NavButton button);
  // Closes the window (see done).
  void BitBtn1Click();
  // Writes a row left in edit before the window closes; stays open when it is refused.
  void done(int result) override;

 private:
  // Follows a move of the grid's current cell with TableRiyosha (see above).
  void FollowGrid(const QModelIndex& now);
  // Writes the row in edit or being added; false (after telling why) when it is refused.
  bool PostPending();
  // Puts the grid's current cell on TableRiyosha's current record (or the row being added).
  void ShowCurrentRecord();

  DeskLinks links_;
  bool showing_record_ = false;  // the grid is being put on the table's record
  ReaderGridModel* model_ = nullptr;
  ReaderColumnDelegate* delegate_ = nullptr;
  QMenuBar* menu_;
  QAction* csv1_;
  QAction* n2_;
  QTableView* grid_;
  QPushButton* bitbtn1_;
  QLabel* panel0_;
  QLabel* panel1_;
  std::vector<QToolButton*> nav_;
};

// The reader maintenance window while it is shown.
extern TRiyoshaForm* RiyoshaForm;

}  // namespace kv::desk
