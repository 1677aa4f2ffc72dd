// TTotalBooksForm: loans per book over the whole loan history ("書名別貸出回数一覧"), most
// first, from a minimum number of loans (a number box, 1..250). Printing previews
// TRepTotalBooksForm with the same minimum and then closes the window.
//
// The rows are counted once when the window opens and are the window's own.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "shared/core/statistics.h"

class QPushButton;
class QSpinBox;
class QTableView;

namespace Ui {
class TTotalBooksForm;
}

namespace kv::ui {
class DatasetModel;
}

namespace kv::desk {

class TTotalBooksForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 21;

  TTotalBooksForm(const std::filesystem::path& folder, QWidget* parent = nullptr);
  ~TTotalBooksForm() override;

  QTableView* DBGrid1() const;
  // The minimum, a number box 1..250.
  QSpinBox* Edit1() const;
  QPushButton* BitBtn1() const;
  QPushButton* BitBtn2() const;
  kv::data::Dataset& Titles() { return *titles_; }

  void FormCreate();
  // The grid's filter from the minimum.
  void CheckBox1Click();
  // Previews the list, then closes the window.
  void BitBtn2Click();

 private:
  std::unique_ptr<Ui::TTotalBooksForm> ui_;
  std::filesystem::path folder_;
  std::unique_ptr<kv::stats::RowsDataset> titles_;
  kv::ui::DatasetModel* model_ = nullptr;
};

}  // namespace kv::desk
