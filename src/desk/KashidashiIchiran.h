// TKashidashiIchiranForm: the list of open loans ("現在貸出中図書一覧"), opened by the main
// menu's "貸出中資料(&7)" on the loans dataset as the menu has filtered it (every open loan,
// or those of one reader). A read-only grid, the name of the reader of the current row, and
// OK.
//
// The form only reads: it moves the dataset's cursor with the grid and leaves its filter
// alone (the caller puts the standing filter back).
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
class QTableView;

namespace Ui {
class TKashidashiIchiranForm;
}

namespace kv::data {
class Dataset;
}

namespace kv::ui {
class DatasetModel;
}

namespace kv::desk {

class TKashidashiIchiranForm : public QDialog {
  Q_OBJECT

 public:
  // The fields shown, in grid order; 分類記号, 図書記号 and 巻冊記号 are centred.
  static const char* const kColumns[14];

  // `loans`: the data module's TableKashidashi (not owned; must outlive the form).
  explicit TKashidashiIchiranForm(kv::data::Dataset* loans, QWidget* parent = nullptr);
  ~TKashidashiIchiranForm() override;

  QTableView* DBGrid1() const;
  QLineEdit* DBEdit1() const;
  QPushButton* BitBtn1() const;
  kv::ui::DatasetModel* model() const { return model_; }

  // OK: closes the form.
  void BitBtn1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowReaderOf(int row);

  std::unique_ptr<Ui::TKashidashiIchiranForm> ui_;
  kv::data::Dataset* loans_;
  kv::ui::DatasetModel* model_ = nullptr;
  bool sized_ = false;  // the columns were fitted to the rows first shown
};

}  // namespace kv::desk
