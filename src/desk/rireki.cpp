/*
 * Shows one reader's loans in a dialog. The constructor wires the close button and runs
 * FormCreate, which sets the data module's QueryRireki parameter, opens the query, fills the two
 * labels from its first row and attaches a three-column DatasetModel to the grid. The query stays
 * the data module's: Button1Click closes it, and the destructor closes it again after detaching
 * and deleting the model.
 */
#include "desk/rireki.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <string>

#include "platform/ui/dataset_model.h"
#include "platform/ui/dialogs.h"
#include "shared/core/data_module.h"
#include "ui_rireki.h"

namespace kv::desk {

TF_Rireki* F_Rireki = nullptr;

TF_Rireki::TF_Rireki(kv::core::TDataModule1* dm, int64_t reader, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TF_Rireki>()), dm_(dm) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  connect(ui_->Button1, &QPushButton::clicked, this, &TF_Rireki::Button1Click);
  FormCreate(reader);
}

TF_Rireki::~TF_Rireki() {
  // The grid lets go of the query before it closes; then its filter goes back.
  ui_->DBGrid1->setModel(nullptr);
  delete model_;
  if (dm_ != nullptr) dm_->QueryRireki.Close();
  if (F_Rireki == this) F_Rireki = nullptr;
}

QLabel* TF_Rireki::DBText1() const { return ui_->DBText1; }
QLabel* TF_Rireki::DBText2() const { return ui_->DBText2; }
QTableView* TF_Rireki::DBGrid1() const { return ui_->DBGrid1; }
QPushButton* TF_Rireki::Button1() const { return ui_->Button1; }

void TF_Rireki::FormCreate(int64_t reader) {
  // Without a data module nothing is built; model_ stays nullptr, so the destructor's delete does
  // nothing.
  if (dm_ == nullptr) return;
  kv::data::QueryDataset& q = dm_->QueryRireki;
  // The statement itself narrows to the reader, through the index of 利用者番号, before
  // anything is joined: a reader's history is read without touching anyone else's loans.
  q.Close();
  q.ParamByName("riyosha").SetAsInteger(reader);
  kv::Status st = q.Open();
  if (st.ok()) st = q.First();
  // An error is shown, yet the grid is still set up on the query as it stands.
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
  }
  // With no listed loans the labels keep their designed text.
  if (q.Active() && q.RecordCount() > 0) {
    ui_->DBText1->setText(QString::fromStdString(q.FieldByName("利用者番号").AsString()));
    ui_->DBText2->setText(QString::fromStdString(q.FieldByName("氏名").AsString()));
  }
  // No Qt parent: the window owns the model through model_.
  model_ = new kv::ui::DatasetModel(&q, nullptr);
  model_->SetColumns(
      {{"貸出日", QString(), false}, {"登録番号", QString(), false}, {"書名", QString(), false}});
  ui_->DBGrid1->setModel(model_);
  ui_->DBGrid1->verticalHeader()->setDefaultSectionSize(ui_->DBGrid1->fontMetrics().height() + 6);
  ui_->DBGrid1->horizontalHeader()->setStretchLastSection(true);
}

void TF_Rireki::Button1Click() {
  if (dm_ != nullptr) dm_->QueryRireki.Close();
  accept();
}

}  // namespace kv::desk
