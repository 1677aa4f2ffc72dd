// TDBForm: the table utility's window ("TableTool"), a small general editor of dBASE table
// files opened by path.
//
//  - 開く opens any .dbf shared, with its production index, in the grid; the caption names
//    the file. Editing takes the same record locks as the desk, so a desk and this tool
//    editing one table never overwrite each other's changes.
//  - The grid edits the current record as a data-aware grid does (posted when the user
//    leaves the row or presses データの登録); F3 appends a record; rows are selected with
//    Shift and Ctrl.
//  - The filter box takes a filter expression of the datasets' own filter language
//    (platform/data/filter.h; never SQL), compared without regard to case, switched on and
//    off with "フィルター　ON". It stays in force across a reopen.
//  - 別のテーブルに保存 copies the table to a new file (tabletool/table_copy.h): never onto
//    itself, written under a temporary name, records that cannot be copied counted and put
//    into ToshoProblem.dbf; the form goes on with the file it had open, on every path.
//  - 追加 › CSV appends the lines of a comma-separated file to the open table through the
//    shared CSV dialog (TCsvCnvForm), checked first and written as one unit.
//  - 選択番号ファイル出力 writes the 登録番号 of the selected rows, in record order, to a
//    selection file (.tsf, Shift_JIS, one number per line).
//
// User-interface thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/table_dataset.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QToolButton;

namespace kv::forms {
class InputGridModel;
}

namespace kv::tabletool {

inline constexpr char kAppTitle[] = "TableTool";

class TDBForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TDBForm(QWidget* parent = nullptr);
  ~TDBForm() override;

  // The form's table.
  kv::data::TableDataset& TableEdit() { return table_edit_; }

  // --- Controls ---
  QMenuBar* MenuInput() const { return menu_input_; }
  // A menu item by its object name ("Open1", "CSV2"), or nullptr.
  QAction* MenuItem(const QString& name) const;
  QTableView* DBGrid1() const { return grid_; }
  kv::forms::InputGridModel* GridModel() const { return grid_model_; }
  QToolButton* NavButton(const QString& name) const;  // nbFirst .. nbRefresh
  QLineEdit* Edit1() const { return edit1_; }
  QCheckBox* CheckBox1() const { return check_box1_; }
  QPushButton* BitBtn1() const { return bit_btn1_; }
  QStatusBar* StatusBar1() const { return status_bar1_; }
  QLabel* StatusPanel(int i) const { return status_panels_[i]; }

  // --- Handlers ---
  // 開く: the open dialog, then OpenTable.
  void Open1Click();
  // Closes the table and opens `path`; false (after the engine's message) when it cannot,
  // leaving the form without a table.
  bool OpenTable(const QString& path);
  // 別のテーブルに保存.
  void SaveAs1Click();
  // 選択番号ファイル出力.
  void N3Click() { WriteNumber(); }
  void WriteNumber();
  // CSV(カンマ区切りデータから): the CSV import dialog on the open table.
  void CSV2Click();
  // 終了.
  void Exit1Click() { close(); }
  // "フィルター　ON".
  void CheckBox1Click();
  // Grid keys; F3 appends a record. True when the key was handled.
  bool DBGrid1KeyDown(int key, Qt::KeyboardModifiers modifiers);

  // Navigator.
  void NavFirst();
  void NavPrior();
  void NavNext();
  void NavLast();
  void NavInsert();
  void NavDelete();
  void NavEdit();
  void NavPost();
  void NavCancel();
  void NavRefresh();

  // Grid rows selected, ascending (the row of a record being appended left out).
  std::vector<int> SelectedRows() const;
  // The selection file's lines for the selected rows.
  QStringList SelectedNumbers() const;

  // Posts a pending edit (an appended record nobody filled in is dropped); false after
  // telling when the post was refused.
  bool LeaveRecord();
  // Brings the grid's current row up to the table now.
  void SyncViews();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void TableEditAfterOpen();
  void UpdateCommandState();
  bool GoToRow(int row);
  void OnGridRowChanged(int current);
  bool AllFieldsNull() const;
  // Makes `text` the table's filter and switches it on; false after telling.
  bool ApplyFilter(const std::string& text);
  bool Report(const Status& st);

  kv::data::TableDataset table_edit_;
  int listener_ = 0;
  QMenuBar* menu_input_ = nullptr;
  QTableView* grid_ = nullptr;
  kv::forms::InputGridModel* grid_model_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QCheckBox* check_box1_ = nullptr;
  QPushButton* bit_btn1_ = nullptr;
  QStatusBar* status_bar1_ = nullptr;
  QLabel* status_panels_[2] = {nullptr, nullptr};
  bool syncing_grid_ = false;
  // The filter text switched on last (Edit1 as it was then), applied again on a reopen.
  std::string applied_filter_;
};

// The window while it exists.
extern TDBForm* DBForm;

}  // namespace kv::tabletool
