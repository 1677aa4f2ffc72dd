/*
 * Counts loans per book once, when the window opens, and shows them in a grid limited by a
 * minimum. FormCreate runs the count behind a busy message, wraps the rows in a dataset that the
 * window owns, and shows it through a DatasetModel. Changes to the spin box re-filter that same
 * dataset through CheckBox1Click. BitBtn2Click previews the report over the filtered dataset and
 * then closes the window.
 */
#include "desk/TotalBooks.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "desk/RepTotalBooks.h"
#include "desk/ZoshoBunrui.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/tables.h"
#include "shared/forms/messageF.h"
#include "ui_TotalBooks.h"

namespace kv::desk {

TTotalBooksForm::TTotalBooksForm(const std::filesystem::path& folder, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TTotalBooksForm>()), folder_(folder) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  FormCreate();
  // Connected after FormCreate, which applies the first filter itself.
  connect(ui_->Edit1, &QSpinBox::valueChanged, this, &TTotalBooksForm::CheckBox1Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TTotalBooksForm::BitBtn2Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
}

TTotalBooksForm::~TTotalBooksForm() {
  // Detaches the model from the view before deleting it, so the view holds no pointer to a deleted
  // model. model_ has no parent, so nothing else deletes it.
  ui_->DBGrid1->setModel(nullptr);
  delete model_;
}

QTableView* TTotalBooksForm::DBGrid1() const { return ui_->DBGrid1; }
QSpinBox* TTotalBooksForm::Edit1() const { return ui_->Edit1; }
QPushButton* TTotalBooksForm::BitBtn1() const { return ui_->BitBtn1; }
QPushButton* TTotalBooksForm::BitBtn2() const { return ui_->BitBtn2; }

void TTotalBooksForm::FormCreate() {
  std::vector<kv::stats::TitleTotal> rows;
  Status st;
  {
    kv::forms::BusyMessage busy;
    st = kv::stats::CountPerTitle(folder_, &rows);
  }
  ShowTableNotice(this, TablesNotice(folder_, {kv::tables::kKashidashi, kv::tables::kZosho}));
  ShowCounted(st.ok(), {ui_->BitBtn2});
  if (!st.ok()) {
    // A failed count leaves an empty grid rather than partial rows.
    rows.clear();
    ShowCountError(QStringLiteral("書名別の貸出回数"), st);
  }
  titles_ = kv::stats::TitleTotalsDataset(std::move(rows));
  (void)titles_->Open();
  // Filters before the model is attached, so the grid first shows only rows at or above the
  // starting minimum.
  CheckBox1Click();
  model_ = new kv::ui::DatasetModel(titles_.get());
  model_->SetColumns({{"登録番号", QString(), false},
                      {"分類記号", QString(), false},
                      {"書名", QString(), false},
                      {"著者名", QString(), false},
                      {"冊数", QString(), false}});
  ui_->DBGrid1->setModel(model_);
  ui_->DBGrid1->verticalHeader()->setDefaultSectionSize(ui_->DBGrid1->fontMetrics().height() + 6);
  ui_->DBGrid1->setColumnWidth(0, 90);
  ui_->DBGrid1->setColumnWidth(1, 80);
  ui_->DBGrid1->setColumnWidth(2, 330);
  ui_->DBGrid1->setColumnWidth(3, 180);
  ui_->DBGrid1->setColumnWidth(4, 60);
}

void TTotalBooksForm::CheckBox1Click() {
  // Does nothing until FormCreate has built the dataset.
  if (!titles_) return;
  // Built from the number box's integer: nothing typed reaches the filter text.
  (void)titles_->SetFilter("冊数>=" + std::to_string(ui_->Edit1->value()));
  (void)titles_->SetFiltered(true);
}

void TTotalBooksForm::BitBtn2Click() {
  // The list prints the rows the grid shows: with none, there is no list to print.
  if (titles_->RecordCount() == 0) {
    ShowNothingToPrint();
    return;
  }
  {
    // The report reads the same filtered dataset and minimum. Its scope ends before accept, so it
    // is destroyed before the window closes.
    TRepTotalBooksForm report(titles_.get(), ui_->Edit1->value());
    const Status st = report.QuickRep1().Preview(this);
    if (!st.ok()) {
      kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                   kv::ui::kOk, kv::ui::Icon::kError);
    }
  }
  // The window closes even when the preview failed.
  accept();
}

}  // namespace kv::desk
