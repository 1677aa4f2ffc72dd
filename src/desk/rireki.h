// TF_Rireki: one reader's loan history ("個人貸出履歴"): every loan of the reader, returned or
// not, with the day lent, the registration number and the title, from the data module's
// QueryRireki (loans joined with their reader and book, so a loan whose book or reader is
// gone from the tables is not listed). Opened from the reader search after the
// administrator password.
//
// The window runs QueryRireki for the reader (its parameter) while it is open and closes it
// when it goes; the query's filter is left as it stands.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;

namespace Ui {
class TF_Rireki;
}

namespace kv::core {
class TDataModule1;
}

namespace kv::ui {
class DatasetModel;
}

namespace kv::desk {

class TF_Rireki : public QDialog {
  Q_OBJECT

 public:
  // Runs FormCreate for reader `reader`. `dm` is not owned and must outlive the window.
  TF_Rireki(kv::core::TDataModule1* dm, int64_t reader, QWidget* parent = nullptr);
  ~TF_Rireki() override;

  QLabel* DBText1() const;
  QLabel* DBText2() const;
  QTableView* DBGrid1() const;
  QPushButton* Button1() const;

  // "閉じる": closes the query, then the window.
  void Button1Click();

 private:
  void FormCreate(int64_t reader);

  std::unique_ptr<Ui::TF_Rireki> ui_;
  kv::core::TDataModule1* dm_;
  kv::ui::DatasetModel* model_ = nullptr;
};

// The history window while it is shown.
extern TF_Rireki* F_Rireki;

}  // namespace kv::desk
