/*
 * Shows the loans of one school year by class of book as a pie chart. The constructor calls
 * FormCreate, which sets the up-down's range from the earliest loan's school year to the present
 * one and counts the present year through Shukei. SpeedButton1 recounts whatever year the up-down
 * shows. chart_ keeps the look last built, which is what BitBtn2Click prints, and counts_ keeps
 * the numbers behind it; a failed count empties both.
 */
#include "desk/TotalBunya.h"

#include <QChart>
#include <QChartView>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "desk/ZoshoBunrui.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"
#include "ui_TotalBunya.h"

namespace kv::desk {

TTotalBunyaForm::TTotalBunyaForm(const std::filesystem::path& folder, Date today, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TTotalBunyaForm>()), folder_(folder),
      today_(today) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  ui_->Chart1->setRenderHint(QPainter::Antialiasing);
  connect(ui_->SpeedButton1, &QToolButton::clicked, this, &TTotalBunyaForm::SpeedButton1Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TTotalBunyaForm::BitBtn2Click);
  // Runs last, after the connections, so the first count happens with the window fully wired.
  FormCreate();
}

TTotalBunyaForm::~TTotalBunyaForm() = default;

QSpinBox* TTotalBunyaForm::UpDown1() const { return ui_->UpDown1; }
QToolButton* TTotalBunyaForm::SpeedButton1() const { return ui_->SpeedButton1; }
QPushButton* TTotalBunyaForm::BitBtn1() const { return ui_->BitBtn1; }
QPushButton* TTotalBunyaForm::BitBtn2() const { return ui_->BitBtn2; }
QChartView* TTotalBunyaForm::Chart1() const { return ui_->Chart1; }

QString TTotalBunyaForm::Bunrui(int index) {
  // Indexed by the first digit of the class number, 0 to 9, with index 10 for the media materials.
  static const char* const kLabels[kv::stats::kClassCount] = {
      "0  総記      ", "1  哲学      ", "2  歴史      ", "3  社会科学  ",
      "4  自然科学  ", "5  技術      ", "6  産業      ", "7  芸術      ",
      "8  言語      ", "9  文学      ", "10 ﾏﾙﾁﾒﾃﾞｨｱ資料等"};
  // Guards the array: -1 or 11 both give 不明.
  if (index < 0 || index >= kv::stats::kClassCount) return QStringLiteral("不明");
  return QString::fromUtf8(kLabels[index]);
}

void TTotalBunyaForm::FormCreate() {
  // The present school year comes from the date passed in, not the clock, so a given day always
  // offers the same range.
  const int present = kv::settings::Nendo(today_);
  std::optional<int> first;
  // A failed lookup is reported but does not stop the window: with no year found, the range holds
  // the present year alone.
  const Status st = kv::stats::EarliestLoanYear(folder_, &first);
  if (!st.ok()) ShowCountError(QStringLiteral("貸出の年度"), st);
  // A loan dated after today must not push the lower end above the present year.
  const int low = first ? std::min(*first, present) : present;
  ui_->UpDown1->setRange(low, present);
  // Shukei reads the up-down's value, so the present year is set before the first count.
  ui_->UpDown1->setValue(present);
  Shukei();
}

void TTotalBunyaForm::Shukei() {
  const int year = ui_->UpDown1->value();
  const Status st = kv::stats::CountBunya(folder_, year, &counts_);
  ShowTableNotice(this, TablesNotice(folder_, {kv::tables::kKashidashi, kv::tables::kZosho}));
  ShowCounted(st.ok(), {ui_->BitBtn2});
  if (!st.ok()) {
    // Failure clears the counts, the chart and the foot, so nothing from the previous year stays
    // on screen or reaches BitBtn2Click.
    counts_ = {};
    chart_ = {};
    ui_->Chart1->setChart(new QChart);
    ui_->Foot->clear();
    ShowCountError(QStringLiteral("分野別の貸出数"), st);
    return;
  }
  // Reset before the refill; without it, each recount would append eleven more points to the ones
  // already there.
  chart_ = {};
  chart_.kind = kv::report::ChartLook::Kind::kPie;
  chart_.title = QString::number(year) + QStringLiteral("年度 分野別貸出状況");
  // The foot gives the year's total loans, the whole that the slices divide.
  chart_.foot = QStringLiteral("分野別貸出割合(") + QString::number(counts_.loans) +
                QStringLiteral("冊中）");
  chart_.value_suffix = QStringLiteral("冊");
  // Every class gets a point, even a zero one, so the chart always has eleven entries in class
  // order.
  for (int c = 0; c < kv::stats::kClassCount; ++c) {
    chart_.points.push_back({Bunrui(c), static_cast<double>(counts_.count[c])});
  }
  ui_->Chart1->setChart(kv::report::BuildChart(chart_));
  ui_->Foot->setText(chart_.foot);
}

void TTotalBunyaForm::SpeedButton1Click() { Shukei(); }

void TTotalBunyaForm::BitBtn2Click() {
  // Prints the look last built, under the window's title, without counting again.
  const Status st = kv::report::PrintChart(chart_, windowTitle());
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
  }
}

}  // namespace kv::desk
