// TYoyakuIchiranForm: the list of outstanding reservations ("予約一覧") in entry order: day
// reserved, the book (number, title, author, publisher), the reader (number, name, class,
// homeroom number), and whether the book is back and its notice due (印刷必要, 返却日).
// Read-only: a reservation ends when its notice has been printed.
//
// It shows the data module's TableYoyaku as its standing filter has it and changes nothing
// of it but the cursor.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;

namespace Ui {
class TYoyakuIchiranForm;
}

namespace kv::core {
class TDataModule1;
}

namespace kv::ui {
class DatasetModel;
}

namespace kv::desk {

class TYoyakuIchiranForm : public QDialog {
  Q_OBJECT

 public:
  // The fields shown, in grid order.
  static const char* const kColumns[11];

  // `dm` is not owned and must outlive the window.
  explicit TYoyakuIchiranForm(kv::core::TDataModule1* dm, QWidget* parent = nullptr);
  ~TYoyakuIchiranForm() override;

  QTableView* DBGrid1() const;
  QLabel* Label1() const;
  QPushButton* BitBtn1() const;

 private:
  std::unique_ptr<Ui::TYoyakuIchiranForm> ui_;
  kv::ui::DatasetModel* model_ = nullptr;
};

}  // namespace kv::desk
