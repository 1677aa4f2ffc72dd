/*
 * Shows charts drawn from the grid of an open class window. The constructor connects the thirteen
 * month buttons by object name, each bound to its own grid column, and then runs FormShow.
 * FormShow builds the year's line from the header row and the total row, keeps it in line_, and
 * draws it. A month button stores its column in column_, and MakeGraph rebuilds chart_ as bars for
 * that column. chart_ is always what Draw shows and what BitBtn2Click prints.
 */
#include "desk/Graph.h"

#include <QChartView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "desk/Class.h"
#include "desk/ZoshoBunrui.h"
#include "platform/ui/dialogs.h"
#include "shared/core/settings.h"
#include "ui_Graph.h"

namespace kv::desk {

// The names are not in month order; only the column paired with each name matters. Button10 maps
// to column 13.
const TGraphForm::MonthButton TGraphForm::kMonthButtons[13] = {
    {"Button1", 1}, {"Button2", 2},  {"Button5", 3},  {"Button7", 4},  {"Button9", 5},
    {"Button12", 6}, {"Button4", 7}, {"Button3", 8},  {"Button6", 9},  {"Button8", 10},
    {"Button11", 11}, {"Button13", 12}, {"Button10", 13}};

TGraphForm::TGraphForm(const TClassForm& classes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TGraphForm>()), classes_(classes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  ui_->Chart1->setRenderHint(QPainter::Antialiasing);
  for (const MonthButton& b : kMonthButtons) {
    const int column = b.column;
    // column is copied into each lambda, so every button keeps its own value.
    connect(Button(b.name), &QPushButton::clicked, this, [this, column] { MonthClick(column); });
  }
  connect(ui_->Button14, &QPushButton::clicked, this, &TGraphForm::Button14Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TGraphForm::BitBtn2Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  FormShow();
}

TGraphForm::~TGraphForm() = default;

QChartView* TGraphForm::Chart1() const { return ui_->Chart1; }

QPushButton* TGraphForm::Button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void TGraphForm::FormShow() {
  const QTableWidget* g = classes_.StringGrid1();
  // Grid row 0 holds the headings and rows 1..n hold the classes, so the total is row n+1; with 5
  // class rows, the total is row 6.
  const int total_row = static_cast<int>(classes_.rows().size()) + 1;
  line_ = {};
  line_.kind = kv::report::ChartLook::Kind::kLine;
  line_.foot = classes_.Label1()->text() + QStringLiteral("　") +
               QString::fromStdString(kv::settings::SchoolName()) + QStringLiteral("図書館");
  line_.title = QStringLiteral("全貸出冊数年間推移（職員・OB・その他含む）");
  line_.x_title = QStringLiteral("貸出月");
  line_.y_title = QStringLiteral("貸出冊数");
  line_.x_label_angle = 0;
  for (int k = 1; k <= 12; ++k) {
    // The x label is grid row 0's heading for month k, and the y value is that month's total.
    line_.points.push_back({StatCell(g, 0, k), StatCell(g, total_row, k).toDouble()});
  }
  // The figures are the class window's: so is what is wrong with their tables.
  ShowTableNotice(this, classes_.table_notice());
  NenkanSuii();
}

void TGraphForm::NenkanSuii() {
  // A copy, so the bar charts never change line_, whose foot MakeGraph reuses.
  chart_ = line_;
  Draw();
}

void TGraphForm::MonthClick(int column) {
  column_ = column;
  MakeGraph();
}

void TGraphForm::MakeGraph() {
  const QTableWidget* g = classes_.StringGrid1();
  chart_ = {};
  chart_.kind = kv::report::ChartLook::Kind::kBar;
  chart_.foot = line_.foot;
  chart_.title = StatCell(g, 0, column_) + QStringLiteral("　所属別貸出冊数");
  chart_.x_title = QStringLiteral("所属");
  chart_.y_title = QStringLiteral("貸出冊数");
  // Rotates the class names on the x axis, which stand vertically.
  chart_.x_label_angle = 270;
  // Pupils only: the rows of codes below 71, whatever else the settings name.
  const auto& rows = classes_.rows();
  for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
    // Grid row r belongs to rows[r - 1], because grid row 0 holds the headings.
    if (rows[r - 1].code >= 71) continue;
    chart_.points.push_back({StatCell(g, r, 0), StatCell(g, r, column_).toDouble()});
  }
  Draw();
}

void TGraphForm::Button14Click() { NenkanSuii(); }

void TGraphForm::Draw() {
  ui_->Chart1->setChart(kv::report::BuildChart(chart_));
  ui_->Foot->setText(chart_.foot);
}

void TGraphForm::BitBtn2Click() {
  // Prints whichever chart is on screen; a failure is shown to the user and changes nothing.
  const Status st = kv::report::PrintChart(chart_, windowTitle());
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
  }
}

}  // namespace kv::desk
