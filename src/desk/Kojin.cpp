/*
 * Counts each reader's loans from the data folder once, when the window opens, into a dataset the
 * window owns, and shows it in a grid through a DatasetModel. CheckBox2Click is bound to both
 * check boxes and the minimum. It filters that dataset from CheckBox1 and Edit1 only; CheckBox2
 * reaches only the print. Printing hands the filtered dataset and the three control values to
 * TReportKojin, previews it and closes the window.
 */
#include "desk/Kojin.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "desk/RepKojin.h"
#include "desk/ZoshoBunrui.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/tables.h"
#include "shared/forms/messageF.h"
#include "ui_Kojin.h"

namespace kv::desk {

TKOJINForm::TKOJINForm(const std::filesystem::path& folder, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TKOJINForm>()), folder_(folder) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  FormCreate();
  connect(ui_->CheckBox1, &QCheckBox::toggled, this, &TKOJINForm::CheckBox2Click);
  connect(ui_->CheckBox2, &QCheckBox::toggled, this, &TKOJINForm::CheckBox2Click);
  connect(ui_->Edit1, &QSpinBox::valueChanged, this, &TKOJINForm::CheckBox2Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TKOJINForm::BitBtn2Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
}

// The model reads readers_, so it is deleted here, before the members (readers_ among them) are
// destroyed. The grid lets go of it first so that it never points at a deleted model.
TKOJINForm::~TKOJINForm() {
  ui_->DBGrid1->setModel(nullptr);
  delete model_;
}

QTableView* TKOJINForm::DBGrid1() const { return ui_->DBGrid1; }
QCheckBox* TKOJINForm::CheckBox1() const { return ui_->CheckBox1; }
QCheckBox* TKOJINForm::CheckBox2() const { return ui_->CheckBox2; }
QSpinBox* TKOJINForm::Edit1() const { return ui_->Edit1; }
QPushButton* TKOJINForm::BitBtn1() const { return ui_->BitBtn1; }
QPushButton* TKOJINForm::BitBtn2() const { return ui_->BitBtn2; }

void TKOJINForm::FormCreate() {
  std::vector<kv::stats::ReaderTotal> rows;
  {
    Status st;
    {
      // Scoped so that the busy message is gone before the table notice or any error appears.
      kv::forms::BusyMessage busy;
      st = kv::stats::CountPerReader(folder_, &rows);
    }
    ShowTableNotice(this, TablesNotice(folder_, {kv::tables::kKashidashi, kv::tables::kRiyosha}));
    ShowCounted(st.ok(), {ui_->BitBtn2});
    // On a failed count the window still opens, with an empty list, after the error has been
    // named.
    if (!st.ok()) {
      rows.clear();
      ShowCountError(QStringLiteral("個人別の貸出数"), st);
    }
  }
  readers_ = kv::stats::ReaderTotalsDataset(std::move(rows));
  (void)readers_->Open();
  // Applies the filter the controls show at opening, before the grid gets its model, so the first
  // view is already filtered. It needs readers_, which is why CheckBox2Click returns early while
  // readers_ is null.
  CheckBox2Click();
  model_ = new kv::ui::DatasetModel(readers_.get());
  model_->SetColumns({{"利用者番号", QString(), false},
                      {"syozoku", QStringLiteral("所属"), false},
                      {"HRNO", QString(), false},
                      {"氏名", QString(), false},
                      {"COUNT___", QStringLiteral("貸出冊数"), false}});
  ui_->DBGrid1->setModel(model_);
  ui_->DBGrid1->verticalHeader()->setDefaultSectionSize(ui_->DBGrid1->fontMetrics().height() + 6);
  ui_->DBGrid1->setColumnWidth(0, 100);
  ui_->DBGrid1->setColumnWidth(1, 60);
  ui_->DBGrid1->setColumnWidth(2, 60);
  ui_->DBGrid1->setColumnWidth(3, 180);
  ui_->DBGrid1->setColumnWidth(4, 80);
}

// Example: with CheckBox1 checked and Edit1 at 5, the filter is "COUNT___>=5", so a reader with 4
// loans is hidden. Unchecking shows every row again and leaves the filter text unused.
void TKOJINForm::CheckBox2Click() {
  if (!readers_) return;
  if (ui_->CheckBox1->isChecked()) {
    // Built from the number box's integer: nothing typed reaches the filter text.
    (void)readers_->SetFilter("COUNT___>=" + std::to_string(ui_->Edit1->value()));
    (void)readers_->SetFiltered(true);
  } else {
    (void)readers_->SetFiltered(false);
  }
}

// The report is built from the dataset as filtered now and from the current control values. With
// nothing to print, the librarian is told and the window stays open. Otherwise the window closes
// after the preview, even when the preview failed and its message was shown. The report is
// destroyed at the end of the block, before accept.
void TKOJINForm::BitBtn2Click() {
  {
    TReportKojin report(readers_.get(), {.minimum = ui_->CheckBox1->isChecked(),
                                         .count = ui_->Edit1->value(),
                                         .pupils_only = ui_->CheckBox2->isChecked()});
    if (!report.PrintsAnyLine()) {
      ShowNothingToPrint();
      return;
    }
    const Status st = report.QuickRep1().Preview(this);
    if (!st.ok()) {
      kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                   kv::ui::kOk, kv::ui::Icon::kError);
    }
  }
  accept();
}

}  // namespace kv::desk
