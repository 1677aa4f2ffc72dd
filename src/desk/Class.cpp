/*
 * Fills the grid of loans by class and month for one school year. FormCreate runs from the
 * constructor: it works out the year, builds the row list from the class names in the settings,
 * writes the headings, then calls total. total counts the loans in folder_ behind a wait window
 * and writes the cells and sums. A code that has no row is counted only in the difference shown by
 * Label2. A failed count clears the grid and hands the failure to ShowCounted together with the
 * export and chart buttons.
 */
#include "desk/Class.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "desk/Graph.h"
#include "desk/ZoshoBunrui.h"
#include "platform/ui/help.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"
#include "shared/forms/Wait.h"
#include "ui_Class.h"

namespace kv::desk {

TClassForm* ClassForm = nullptr;

namespace {

// Shows WaitForm while it lives and hides it on every way out, errors included.
class WaitShown {
 public:
  // The bar starts with a maximum of 12 and switches to 100 on the first Progress call; when there
  // is no WaitForm, every call does nothing.
  WaitShown() {
    if (kv::forms::WaitForm == nullptr) return;
    kv::forms::WaitForm->ProgressBar()->setMaximum(12);
    kv::forms::WaitForm->ProgressBar()->setValue(0);
    kv::forms::WaitForm->ShowAndPaint();
  }
  ~WaitShown() {
    if (kv::forms::WaitForm != nullptr) kv::forms::WaitForm->hide();
  }
  // Only moves forward: if the bar already stands at or past the target, nothing happens. Example:
  // done 250 of 1000 gives 25; of 0 counts as complete.
  void Progress(int64_t done, int64_t of) {
    if (kv::forms::WaitForm == nullptr) return;
    QProgressBar* bar = kv::forms::WaitForm->ProgressBar();
    // The bar counts hundredths of the loans read: the count reports that often.
    if (bar->maximum() != 100) bar->setMaximum(100);
    const int target = of > 0 ? static_cast<int>(done * 100 / of) : 100;
    while (bar->value() < target) kv::forms::WaitForm->StepIt();
  }
};

}  // namespace

std::vector<TClassForm::ClassRow> TClassForm::ReadClassRows() {
  std::vector<ClassRow> rows;
  for (int key = 11; key <= 73; ++key) {
    const int code = kv::settings::KeyToShozoku(static_cast<int16_t>(key));
    // 70 names nothing (its key holds the name of 60): a code is listed under its own key.
    if (kv::settings::ShozokuKey(code) != key) continue;
    const std::string name = kv::settings::ShozokuName(code);
    // A code with no name gets no row, so its loans count only in outside_.
    if (!name.empty()) rows.push_back({code, QString::fromStdString(name)});
  }
  return rows;
}

TClassForm::TClassForm(const std::filesystem::path& folder, Date today, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TClassForm>()), folder_(folder), today_(today) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  connect(ui_->Button1, &QPushButton::clicked, this, &TClassForm::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TClassForm::Button2Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  FormCreate();
}

TClassForm::~TClassForm() {
  // Clears the global only if it still points here, so a newer window stored there is kept.
  if (ClassForm == this) ClassForm = nullptr;
}

QTableWidget* TClassForm::StringGrid1() const { return ui_->StringGrid1; }
QLabel* TClassForm::Label1() const { return ui_->Label1; }
QLabel* TClassForm::Label2() const { return ui_->Label2; }
QPushButton* TClassForm::Button1() const { return ui_->Button1; }
QPushButton* TClassForm::Button2() const { return ui_->Button2; }
QPushButton* TClassForm::BitBtn1() const { return ui_->BitBtn1; }

void TClassForm::FormCreate() {
  year_ = kv::settings::Nendo(today_);
  ui_->Label1->setText(QString::number(year_) + QStringLiteral("年度"));
  rows_ = ReadClassRows();
  const int n = static_cast<int>(rows_.size());
  QTableWidget* g = ui_->StringGrid1;
  // Row 0 and column 0 hold headings, rows 1..n the classes and row n + 1 the 月計 row; columns
  // 1..12 are the months and column 13 the year.
  SetUpStatGrid(g, n + 2, 14);
  for (int c = 1; c <= 12; ++c) {
    // Columns run from April to March: c = 1 gives 4月, c = 9 gives 12月, c = 10 gives 1月 and c = 12
    // gives 3月.
    const int month = c <= 9 ? c + 3 : c - 9;
    SetStatCell(g, 0, c, QString::number(month) + QStringLiteral("月"));
  }
  SetStatCell(g, 0, 13, QStringLiteral("年間"));
  for (int r = 1; r <= n; ++r) SetStatCell(g, r, 0, rows_[r - 1].name);
  SetStatCell(g, n + 1, 0, QStringLiteral("月計"));
  g->verticalHeader()->setDefaultSectionSize(20);
  g->setColumnWidth(0, 110);
  for (int c = 1; c < 14; ++c) g->setColumnWidth(c, 58);
  total();
}

void TClassForm::total() {
  Status failed;
  {
    WaitShown wait;
    const Status st = kv::stats::CountClassMonths(
        folder_, year_, &counts_, [&wait](int64_t done, int64_t of) { wait.Progress(done, of); });
    table_notice_ = TablesNotice(folder_, {kv::tables::kKashidashi, kv::tables::kRiyosha});
    ShowTableNotice(this, table_notice_);
    // Neither the file nor the chart window may take a count that failed.
    ShowCounted(st.ok(), {ui_->Button1, ui_->Button2});
    if (!st.ok()) {
      // Reset so that loans(), outside_rows() and the grid do not keep the figures of an earlier
      // count.
      counts_ = {};
      outside_ = 0;
      ClearStatCells(ui_->StringGrid1);
      ui_->Label2->setVisible(false);
      // The wait window goes before the message.
      failed = st;
    }
  }
  if (!failed.ok()) {
    ShowCountError(QStringLiteral("クラス別の貸出数"), failed);
    return;
  }
  const int n = static_cast<int>(rows_.size());
  QTableWidget* g = ui_->StringGrid1;
  std::array<int64_t, 13> column_sums{};
  for (int r = 1; r <= n; ++r) {
    std::array<int64_t, 12> months{};
    // A class with no loans has no map entry and shows zeros.
    if (auto it = counts_.by_code.find(rows_[r - 1].code); it != counts_.by_code.end()) {
      months = it->second;
    }
    int64_t sum = 0;
    for (int c = 1; c <= 12; ++c) {
      SetStatCell(g, r, c, QString::number(months[c - 1]));
      sum += months[c - 1];
      column_sums[c - 1] += months[c - 1];
    }
    SetStatCell(g, r, 13, QString::number(sum));
    column_sums[12] += sum;
  }
  for (int c = 1; c <= 13; ++c) SetStatCell(g, n + 1, c, QString::number(column_sums[c - 1]));
  // The difference between all loans counted and the grid's total. Example: 500 loans with 480 of
  // them in rows gives 20 for Label2.
  outside_ = counts_.loans - column_sums[12];
  ui_->Label2->setVisible(outside_ > 0);
  ui_->Label2->setText(QStringLiteral("このほか、表に所属の行がない利用者の貸出が%1冊あります"
                                      "（合計に含まれません）")
                           .arg(outside_));
}

void TClassForm::Button1Click() {
  ExportStatGrid(ui_->StringGrid1, ui_->Label1->text() + QStringLiteral("クラス別貸出統計"));
}

void TClassForm::Button2Click() {
  // The chart window gets this form and runs modally; it is destroyed when exec returns.
  TGraphForm graph(*this, this);
  graph.exec();
}

}  // namespace kv::desk
