#include "desk/KashidashiIchiran.h"

#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "platform/data/dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/japanese.h"
#include "platform/ui/on_screen.h"
#include "ui_KashidashiIchiran.h"

namespace kv::desk {

const char* const TKashidashiIchiranForm::kColumns[14] = {
    "貸出日", "返却予定日", "登録番号", "分類記号", "図書記号", "巻冊記号",   "書名",
    "叢書名", "著者名",     "出版者",   "所属",     "HRNO",     "利用者番号", "氏名"};

namespace {

// Centres the three shelf marks, as the grid of the list shows them.
class CentredMarks : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::TextAlignmentRole && index.column() >= 3 && index.column() <= 5) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

TKashidashiIchiranForm::TKashidashiIchiranForm(kv::data::Dataset* loans, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TKashidashiIchiranForm>()), loans_(loans) {
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  // One font for the whole list: dates and numbers beside titles in a Western font and a
  // Japanese fallback looked like two lists side by side.
  kv::ui::UseJapaneseFont(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  model_ = new kv::ui::DatasetModel(loans_, this);
  std::vector<kv::ui::DatasetModel::Column> columns;
  for (const char* name : kColumns) columns.push_back({name, QString(), false});
  model_->SetColumns(std::move(columns));
  auto* proxy = new CentredMarks(this);
  proxy->setSourceModel(model_);
  ui_->DBGrid1->setModel(proxy);
  ui_->DBGrid1->verticalHeader()->setDefaultSectionSize(ui_->DBGrid1->fontMetrics().height() + 6);
  // Widths from the rows on the screen, measured when the list is shown (see showEvent).
  ui_->DBGrid1->horizontalHeader()->setResizeContentsPrecision(0);

  connect(ui_->DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { ShowReaderOf(current.row()); });
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TKashidashiIchiranForm::BitBtn1Click);

  if (model_->rowCount() > 0) {
    ui_->DBGrid1->setCurrentIndex(proxy->index(0, 0));
  } else {
    ShowReaderOf(-1);
  }
}

TKashidashiIchiranForm::~TKashidashiIchiranForm() = default;

void TKashidashiIchiranForm::showEvent(QShowEvent* event) {
  // Each row's titles and names are looked up in the catalogue and the readers: measuring
  // every row (as a grid not yet on the screen does), or the thousand Qt measures by
  // default, took most of a second for the list of every open loan.
  if (!sized_) {
    sized_ = true;
    ui_->DBGrid1->resizeColumnsToContents();
  }
  QDialog::showEvent(event);
}

QTableView* TKashidashiIchiranForm::DBGrid1() const { return ui_->DBGrid1; }
QLineEdit* TKashidashiIchiranForm::DBEdit1() const { return ui_->DBEdit1; }
QPushButton* TKashidashiIchiranForm::BitBtn1() const { return ui_->BitBtn1; }

void TKashidashiIchiranForm::BitBtn1Click() { accept(); }

void TKashidashiIchiranForm::ShowReaderOf(int row) {
  if (row < 0 || !loans_->MoveTo(row).ok()) {
    ui_->DBEdit1->clear();
    return;
  }
  ui_->DBEdit1->setText(QString::fromStdString(loans_->FieldByName("氏名").AsString()));
}

}  // namespace kv::desk
