/*
 * Holds the holdings statistics dialog and the grid helpers the per-class statistics share with
 * it. When the window is shown, Tokei counts holdings under a busy message and fills a 5 x 13
 * grid: row 0 holds headings, column 0 holds labels, columns 1-11 the classes and column 12 the
 * totals. It then builds the pie chart in chart_ from the grid's own cells. Export and print act
 * on that grid and on chart_, and are enabled only after a count succeeds. A failed count empties
 * holdings_, chart_, the cells and the chart.
 */
#include "desk/ZoshoBunrui.h"

#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>

#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"
#include "shared/forms/messageF.h"
#include "ui_ZoshoBunrui.h"

namespace kv::desk {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// clear() drops the old items and a fresh item is made for every cell. Row 0 and column 0 get only
// ItemIsEnabled, so they cannot be selected. The other cells are kept from editing only by
// NoEditTriggers.
void SetUpStatGrid(QTableWidget* grid, int rows, int columns) {
  grid->clear();
  grid->setRowCount(rows);
  grid->setColumnCount(columns);
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  const QBrush fixed(QColor(0xE8, 0xE8, 0xE8));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      auto* item = new QTableWidgetItem();
      // Alignment is set once, when the item is made, so later SetStatCell calls keep it.
      item->setTextAlignment((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
      if (r == 0 || c == 0) {
        item->setBackground(fixed);
        item->setFlags(Qt::ItemIsEnabled);
      }
      grid->setItem(r, c, item);
    }
  }
}

// A cell with no item, such as one outside what SetUpStatGrid made, is silently left alone.
void SetStatCell(QTableWidget* grid, int row, int column, const QString& text) {
  if (QTableWidgetItem* item = grid->item(row, column)) item->setText(text);
}

QString StatCell(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item != nullptr ? item->text() : QString();
}

// Includes the heading row and column, so a 5 x 13 grid gives 5 rows of 13 strings.
std::vector<std::vector<std::string>> StatGridCells(const QTableWidget* grid) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < grid->rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < grid->columnCount(); ++c) row.push_back(StatCell(grid, r, c).toStdString());
    rows.push_back(std::move(row));
  }
  return rows;
}

void ExportStatGrid(const QTableWidget* grid, const QString& title) {
  // The text is made from the grid as shown before the dialog, as the librarian saw it.
  const std::vector<std::vector<std::string>> cells = StatGridCells(grid);
  const QString file = kv::ui::Dialogs().SaveFile(
      QStringLiteral("名前を付けて保存"), QString(),
      QStringLiteral("CSVファイル|*.csv|テキストファイル|*.txt"), QStringLiteral("csv"), QString(),
      false);
  // A cancelled dialog returns an empty name, and nothing is written.
  if (file.isEmpty()) return;
  const Status st = kv::stats::WriteTokeiCsv(file.toStdString(), title.toStdString(), cells);
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QStringLiteral("ファイルに出力できませんでした。\n") + Q(st.message()),
                                 QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
  }
}

QString TablesNotice(const std::filesystem::path& folder,
                     std::initializer_list<const char*> tables) {
  return Q(kv::stats::TablesProblem(folder, tables));
}

// Finds the label by object name, so later counts reuse it. It is made only for a nonempty notice
// and only when the window's layout is a QBoxLayout. Otherwise nothing is shown.
void ShowTableNotice(QDialog* window, const QString& notice) {
  auto* label = window->findChild<QLabel*>(QStringLiteral("TableNotice"));
  if (label == nullptr) {
    if (notice.isEmpty()) return;
    auto* layout = qobject_cast<QBoxLayout*>(window->layout());
    if (layout == nullptr) return;
    label = new QLabel(window);
    label->setObjectName(QStringLiteral("TableNotice"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    // Index 0 puts the notice above every other widget in the layout.
    layout->insertWidget(0, label);
  }
  label->setText(notice);
  label->setVisible(!notice.isEmpty());
}

void ShowNothingToPrint() {
  kv::ui::Dialogs().MessageBox(QStringLiteral("印刷するデータがありません"), QStringLiteral("確認"),
                               kv::ui::kOk, kv::ui::Icon::kInformation);
}

void ShowCounted(bool counted, std::initializer_list<QWidget*> outputs) {
  for (QWidget* w : outputs) w->setEnabled(counted);
}

// Starts at 1 in both directions so the headings stay.
void ClearStatCells(QTableWidget* grid) {
  for (int r = 1; r < grid->rowCount(); ++r) {
    for (int c = 1; c < grid->columnCount(); ++c) SetStatCell(grid, r, c, QString());
  }
}

void ShowCountError(const QString& what, const Status& status) {
  kv::ui::Dialogs().MessageBox(what + QStringLiteral("を集計できませんでした。\n") +
                                   Q(status.message()),
                               QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
}

// One heading per class, in column order 1-11.
const char* const TZoshoBunruiForm::kHeadings[kv::stats::kClassCount] = {
    "0総記    ", "1哲学    ", "2歴史    ", "3社会科学", "4自然科学", "5技術    ",
    "6産業    ", "7芸術    ", "8言語    ", "9文学    ", "10その他 "};

TZoshoBunruiForm::TZoshoBunruiForm(const std::filesystem::path& folder, Date today,
                                   QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TZoshoBunruiForm>()), folder_(folder),
      today_(today) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  // Five rows are the headings plus the four figures. Thirteen columns are the labels, 11 classes
  // and the total.
  SetUpStatGrid(ui_->StringGrid1, 5, 13);
  ui_->StringGrid1->setColumnWidth(0, 96);
  for (int c = 1; c < 13; ++c) ui_->StringGrid1->setColumnWidth(c, 70);
  for (int r = 0; r < 5; ++r) ui_->StringGrid1->setRowHeight(r, 20);
  // Five rows of 20 plus 4 gives 104.
  ui_->StringGrid1->setFixedHeight(5 * 20 + 4);
  ui_->Chart1->setRenderHint(QPainter::Antialiasing);
  connect(ui_->Button1, &QPushButton::clicked, this, &TZoshoBunruiForm::Button1Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TZoshoBunruiForm::BitBtn1Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TZoshoBunruiForm::BitBtn2Click);
}

TZoshoBunruiForm::~TZoshoBunruiForm() = default;

QTableWidget* TZoshoBunruiForm::StringGrid1() const { return ui_->StringGrid1; }
QChartView* TZoshoBunruiForm::Chart1() const { return ui_->Chart1; }
QPushButton* TZoshoBunruiForm::Button1() const { return ui_->Button1; }
QPushButton* TZoshoBunruiForm::BitBtn1() const { return ui_->BitBtn1; }
QPushButton* TZoshoBunruiForm::BitBtn2() const { return ui_->BitBtn2; }

void TZoshoBunruiForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore. Only a show the
  // program asks for counts again.
  if (!event->spontaneous()) FormShow();
}

void TZoshoBunruiForm::FormShow() { Tokei(); }

void TZoshoBunruiForm::Tokei() {
  // The school year is taken from today_. The chart title uses it.
  const int year = kv::settings::Nendo(today_);
  Status st;
  {
    // The busy message lasts only while counting and is gone before the grid is filled.
    kv::forms::BusyMessage busy;
    st = kv::stats::CountHoldings(folder_, year, &holdings_);
  }
  // Refreshed on every count, failed or not.
  ShowTableNotice(this, TablesNotice(folder_, {kv::tables::kZosho}));
  QTableWidget* g = ui_->StringGrid1;
  const char* labels[] = {"総蔵書数", "割合(%)", "今年度登録数", "昨年度登録数"};
  for (int r = 1; r <= 4; ++r) SetStatCell(g, r, 0, QString::fromUtf8(labels[r - 1]));
  for (int c = 0; c < kv::stats::kClassCount; ++c) {
    SetStatCell(g, 0, c + 1, QString::fromUtf8(kHeadings[c]));
  }
  SetStatCell(g, 0, 12, QStringLiteral("合計"));
  // A count that failed shows nothing that could pass for figures, and nothing leaves the
  // window until a count succeeds.
  ShowCounted(st.ok(), {ui_->Button1, ui_->BitBtn2});
  if (!st.ok()) {
    // Reset so that ChartLook() and holdings() never report an earlier count's figures.
    holdings_ = {};
    chart_ = {};
    ClearStatCells(g);
    // Puts an empty chart in place of the old pie.
    ui_->Chart1->setChart(new QChart);
    ui_->Foot->clear();
    ShowCountError(QStringLiteral("蔵書数"), st);
    return;
  }
  const kv::stats::Holdings& h = holdings_;
  for (int c = 0; c < kv::stats::kClassCount; ++c) {
    SetStatCell(g, 1, c + 1, QString::number(h.count[c]));
    // Share is given the class count and the grand total.
    SetStatCell(g, 2, c + 1, QString::number(kv::stats::Share(h.count[c], h.total)));
    SetStatCell(g, 3, c + 1, QString::number(h.this_year[c]));
    SetStatCell(g, 4, c + 1, QString::number(h.last_year[c]));
  }
  SetStatCell(g, 1, 12, QString::number(h.total));
  // With no book at all there is no whole to share: the total's share is 0 like the rest.
  SetStatCell(g, 2, 12, QString::number(h.total > 0 ? 100 : 0));
  SetStatCell(g, 3, 12, QString::number(h.total_this_year));
  SetStatCell(g, 4, 12, QString::number(h.total_last_year));

  chart_ = {};
  chart_.kind = kv::report::ChartLook::Kind::kPie;
  chart_.title = QString::number(year) + QStringLiteral("年度 分野別蔵書数");
  // The total is read back from the grid cell, so the foot matches what the grid shows.
  chart_.foot = QStringLiteral("総蔵書数　") + StatCell(g, 1, 12) + QStringLiteral("冊");
  chart_.value_suffix = QStringLiteral("冊");
  for (int c = 0; c < kv::stats::kClassCount; ++c) {
    // Slice labels are the padded column headings. Values are the grid's total-count row parsed
    // back to numbers.
    chart_.points.push_back({StatCell(g, 0, c + 1), StatCell(g, 1, c + 1).toDouble()});
  }
  ui_->Chart1->setChart(kv::report::BuildChart(chart_));
  ui_->Foot->setText(chart_.foot);
}

void TZoshoBunruiForm::Button1Click() {
  // The title is passed to WriteTokeiCsv with the cells.
  ExportStatGrid(ui_->StringGrid1, QStringLiteral("蔵書分野別冊数"));
}

void TZoshoBunruiForm::BitBtn1Click() { accept(); }

void TZoshoBunruiForm::BitBtn2Click() {
  // Prints chart_ as last built, under the window's title. A failure is shown, and the window
  // stays.
  const Status st = kv::report::PrintChart(chart_, windowTitle());
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                 kv::ui::Icon::kError);
  }
}

}  // namespace kv::desk
