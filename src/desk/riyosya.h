// TRiyoshaForm: "利用者管理" — the reader table 利用者 in an editable grid, with the CSV
// import of readers and the school-year renewal (年度更新) in its menu.
//
// Edits go straight to the data module's TableRiyosha; a 利用者番号 that another reader has,
// or that lies in the book range, is refused with a message before it is written. The
// renewal runs over every reader whatever filter is on TableRiyosha, all or nothing
// (riyosya_data.h), with the grid and menu suspended meanwhile and given back however it
// ends; a second renewal in the same school year is refused unless the librarian confirms
// after a warning that names the year of the last one.
//
// Opened by the main menu after the administrator password. User-interface thread only.
#pragma once

#include <QDialog>

#include "desk/KashidashiLinks.h"

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QToolButton;

namespace kv::desk {

class ReaderGridModel;

class TRiyoshaForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 45;

  enum class NavButton { kFirst, kPrior, kNext, kLast, kInsert, kDelete, kRefresh };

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

  // "CSVからデータ追加": the CSV import of readers (its dialog comes with the catalogue
  // imports; until then the item is disabled).
  void CSV1Click();
  // "年度更新".
  void N2Click();
  void DBNavigator1Click(NavButton button);

 private:
  DeskLinks links_;
  ReaderGridModel* model_ = nullptr;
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
