/*
 * Shows the data module's TableYoyaku in a read-only grid, with a count line above it. The
 * constructor builds the columns from kColumns, captioning 印刷必要 as 通知待ち, then counts the rows
 * whose 印刷必要 cell reads True. Without a data module only the close button works.
 */
#include "desk/YoyakuIchiran.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <string_view>
#include <vector>

#include "platform/ui/dataset_model.h"
#include "platform/ui/on_screen.h"
#include "shared/core/data_module.h"
#include "ui_YoyakuIchiran.h"

namespace kv::desk {

const char* const TYoyakuIchiranForm::kColumns[11] = {"予約日", "登録番号",   "書名",  "著者名",
                                                      "出版者", "利用者番号", "氏名",  "所属",
                                                      "HRNO",   "印刷必要",   "返却日"};

TYoyakuIchiranForm::TYoyakuIchiranForm(kv::core::TDataModule1* dm, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TYoyakuIchiranForm>()) {
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  // With no data module the grid stays empty and Label1 keeps its design text.
  if (dm == nullptr) return;
  kv::data::Dataset& yoyaku = dm->TableYoyaku;
  // Parented to the window, so it is deleted with it.
  model_ = new kv::ui::DatasetModel(&yoyaku, this);
  std::vector<kv::ui::DatasetModel::Column> columns;
  for (const char* name : kColumns) {
    columns.push_back(
        {name, name == std::string_view("印刷必要") ? QStringLiteral("通知待ち") : QString(),
         false});
  }
  model_->SetColumns(std::move(columns));
  ui_->DBGrid1->setModel(model_);
  ui_->DBGrid1->verticalHeader()->setDefaultSectionSize(ui_->DBGrid1->fontMetrics().height() + 6);
  ui_->DBGrid1->resizeColumnsToContents();
  int due = 0;
  for (int row = 0; row < model_->rowCount(); ++row) {
    // Column 9 is 印刷必要, the tenth name in kColumns; a cell is counted only when its text is
    // exactly True.
    if (model_->index(row, 9).data().toString() == QStringLiteral("True")) ++due;
  }
  // With 5 reservations of which 2 have their notice due, this reads 予約 5 件（うち通知待ち 2 件）.
  ui_->Label1->setText(
      QStringLiteral("予約 %1 件（うち通知待ち %2 件）").arg(model_->rowCount()).arg(due));
}

// Detaches the model before the window's children, the model among them, are destroyed.
TYoyakuIchiranForm::~TYoyakuIchiranForm() { ui_->DBGrid1->setModel(nullptr); }

QTableView* TYoyakuIchiranForm::DBGrid1() const { return ui_->DBGrid1; }
QLabel* TYoyakuIchiranForm::Label1() const { return ui_->Label1; }
QPushButton* TYoyakuIchiranForm::BitBtn1() const { return ui_->BitBtn1; }

}  // namespace kv::desk
