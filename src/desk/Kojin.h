// TKOJINForm: loans per reader over the whole loan history ("個人別集計"), most first, with
// an optional minimum ("n 冊以上を選択") and, for the print only, "生徒のみを印刷". The list
// opens with the filter its controls show; printing previews TReportKojin and then closes
// the window.
//
// The rows are counted once when the window opens and are the window's own: nothing of
// its filter outlives it.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "shared/core/statistics.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTableView;

namespace Ui {
class TKOJINForm;
}

namespace kv::ui {
class DatasetModel;
}

namespace kv::desk {

class TKOJINForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 19;

  TKOJINForm(const std::filesystem::path& folder, QWidget* parent = nullptr);
  ~TKOJINForm() override;

  QTableView* DBGrid1() const;
  QCheckBox* CheckBox1() const;
  QCheckBox* CheckBox2() const;
  // The minimum, a number box 1..100.
  QSpinBox* Edit1() const;
  QPushButton* BitBtn1() const;
  QPushButton* BitBtn2() const;
  kv::data::Dataset& Readers() { return *readers_; }

  void FormCreate();
  // The one handler of the minimum and the two check boxes: the grid's filter from them.
  void CheckBox2Click();
  // Previews the list, then closes the window.
  void BitBtn2Click();

 private:
  std::unique_ptr<Ui::TKOJINForm> ui_;
  std::filesystem::path folder_;
  std::unique_ptr<kv::stats::RowsDataset> readers_;
  kv::ui::DatasetModel* model_ = nullptr;
};

}  // namespace kv::desk
