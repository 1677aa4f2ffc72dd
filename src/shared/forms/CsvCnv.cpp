/*
 * Lets the librarian pair the fields of an open table with the columns of a CP932 comma-separated
 * file, then imports the file. PrepareFile reads only the file's first line. It fills ListBox1
 * with one padded row per field, ListBox2 and ComboBox1 with one row per column, and sets pairing_
 * to all -1. ConnectData and the three pairing buttons change pairing_ by index and redraw that
 * field row through FieldRowText. Button4Click then stores any pending edit, plans the whole file
 * with PlanCsvFile, asks ConfirmPlan and writes with WritePlanShowing, so PrepareFile must have
 * succeeded first.
 */
#include "shared/forms/CsvCnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "platform/data/table_dataset.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "shared/core/settings.h"
#include "shared/forms/import_dialogs.h"
#include "shared/forms/messageF.h"
#include "shared/forms/progress_window.h"
#include "shared/imports/csv.h"
#include "ui_CsvCnv.h"

namespace kv::forms {

TCsvCnvForm* CsvCnvForm = nullptr;

namespace {

using kv::ui::Dialogs;

constexpr char kFilter[] = "カンマ区切りデータファイル|*.CSV;*.TXT;*.K3";
// Field names are padded to this many CP932 bytes (with the number and "|") so that the
// "=" of every row stands in one column of the fixed-pitch list.
constexpr size_t kFieldHeadWidth = 19;

// "00|text": the two-digit row number (three from 100 on) and the text.
QString NumberedRow(int n, const QString& text) {
  return QString::asprintf("%.2d|", n) + text;
}

void ShowNotOpen() {
  Dialogs().MessageBox(QStringLiteral("データファイルを開いていません"), QStringLiteral("確認"),
                       kv::ui::kOk, kv::ui::Icon::kError);
}

}  // namespace

// Both lists get a fixed-pitch font because the field rows are lined up by padding to a CP932 byte
// width, which keeps the "=" in one column only in a fixed-pitch face.
TCsvCnvForm::TCsvCnvForm(QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TCsvCnvForm>()) {
  ui_->setupUi(this);
  setObjectName(QStringLiteral("CsvCnvForm"));
  QFont fixed;
  fixed.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                     QStringLiteral("monospace")});
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  ui_->ListBox1->setFont(fixed);
  ui_->ListBox2->setFont(fixed);

  // The status bar is built here and added at the bottom of MainLayout. Panel 0, 150 pixels wide
  // and right-aligned, takes WritePlanShowing's running count; panel 1 stretches and takes hints.
  status_bar_ = new QStatusBar(this);
  status_bar_->setObjectName(QStringLiteral("StatusBar1"));
  status_bar_->setSizeGripEnabled(false);
  status_panels_[0] = new QLabel(this);
  status_panels_[0]->setObjectName(QStringLiteral("StatusPanel0"));
  status_panels_[0]->setFixedWidth(150);
  status_panels_[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_panels_[1] = new QLabel(this);
  status_panels_[1]->setObjectName(QStringLiteral("StatusPanel1"));
  status_bar_->addWidget(status_panels_[0]);
  status_bar_->addWidget(status_panels_[1], 1);
  ui_->MainLayout->addWidget(status_bar_);

  // Hidden means record mode: Button4Click treats a hidden Panel1 as no reader import, and the
  // three-argument constructor shows it for Mode::kReaders.
  ui_->Panel1->setVisible(false);
  ui_->ComboBox1->setCurrentIndex(-1);

  connect(ui_->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(ui_->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(ui_->Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(ui_->Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(ui_->Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(ui_->RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
  CsvCnvForm = this;
}

TCsvCnvForm::TCsvCnvForm(QWidget* owner, kv::data::TableDataset* target, Mode mode)
    : TCsvCnvForm(owner) {
  SetDataSet(target);
  ui_->Panel1->setVisible(mode == Mode::kReaders);
}

TCsvCnvForm::~TCsvCnvForm() {
  if (CsvCnvForm == this) CsvCnvForm = nullptr;
}

QListWidget* TCsvCnvForm::ListBox1() const { return ui_->ListBox1; }
QListWidget* TCsvCnvForm::ListBox2() const { return ui_->ListBox2; }
QComboBox* TCsvCnvForm::ComboBox1() const { return ui_->ComboBox1; }
QCheckBox* TCsvCnvForm::CheckBox1() const { return ui_->CheckBox1; }
QFrame* TCsvCnvForm::Panel1() const { return ui_->Panel1; }
QRadioButton* TCsvCnvForm::RadioButton1() const { return ui_->RadioButton1; }
QRadioButton* TCsvCnvForm::RadioButton2() const { return ui_->RadioButton2; }
QStatusBar* TCsvCnvForm::StatusBar1() const { return status_bar_; }
QLabel* TCsvCnvForm::StatusPanel(int i) const { return status_panels_[i == 0 ? 0 : 1]; }

QPushButton* TCsvCnvForm::Button(int n) const {
  switch (n) {
    case 1: return ui_->Button1;
    case 2: return ui_->Button2;
    case 3: return ui_->Button3;
    case 4: return ui_->Button4;
    case 5: return ui_->Button5;
    default: return nullptr;
  }
}

void TCsvCnvForm::showEvent(QShowEvent* event) {
  CentreWindow(this, parentWidget() != nullptr ? parentWidget()->window() : nullptr);
  QDialog::showEvent(event);
}

// An empty path means the file choice was cancelled; exec blocks until the dialog closes.
void TCsvCnvForm::LoadFile() {
  const QString path = Dialogs().OpenFile(QString(), QString(), QString::fromUtf8(kFilter),
                                          QStringLiteral("csv"));
  if (path.isEmpty()) return;
  if (!PrepareFile(path)) return;
  exec();
}

bool TCsvCnvForm::PrepareFile(const QString& path) {
  // The field rows come from target_->table(), so an inactive data set or one without a table is
  // refused before the file is touched.
  if (target_ == nullptr || !target_->Active() || target_->table() == nullptr) {
    ShowNotOpen();
    return false;
  }
  // Only the first line is needed here (the columns it names): the rest is read when the
  // import is planned.
  bool any_line = false;
  bool first_readable = true;
  std::string first_line;
  Status st = kv::imports::ForEachCp932Line(std::filesystem::path(path.toStdString()),
                                            [&](const kv::imports::Line& line) {
                                              any_line = true;
                                              first_readable = line.readable;
                                              first_line = std::string(line.text);
                                              // Returning false stops the walk after this first
                                              // line.
                                              return false;
                                            });
  // An empty file is accepted and gives no column rows. A first line that is not readable CP932
  // becomes a Corruption status and is shown like a read error.
  if (st.ok() && any_line && !first_readable) {
    st = Status::Corruption("1行目の文字コードが読めません");
  }
  if (!st.ok()) {
    Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return false;
  }
  // Set only after a successful read; a failed call leaves the previous name and both lists as
  // they were.
  file_ = path;

  // The field rows: one per field of the target, unpaired.
  ui_->ListBox1->clear();
  field_heads_.clear();
  const auto& fields = target_->table()->fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string head = NumberedRow(static_cast<int>(i), QString::fromStdString(fields[i].name))
                           .toStdString();
    // Example: field 3 named 書名 gives "03|書名", which is 3 + 4 = 7 CP932 bytes, so 12 spaces bring
    // it to 19 before the "=". A head already 19 bytes or wider is left unpadded and pushes its
    // "=" to the right.
    const size_t width = kv::text::Cp932Width(head);
    if (width < kFieldHeadWidth) head.append(kFieldHeadWidth - width, ' ');
    field_heads_.push_back(QString::fromStdString(head) + QLatin1Char('='));
    ui_->ListBox1->addItem(QString());
  }
  // Every field starts unpaired for each prepared file, so the pairings of an earlier file never
  // carry over; FieldRowText below reads this vector.
  pairing_.assign(fields.size(), -1);
  for (size_t i = 0; i < fields.size(); ++i) FieldRowText(static_cast<int>(i));

  // The column rows: the items of the first line, whether or not it holds names.
  QStringList items;
  // The first line is split whether or not CheckBox1 later marks it as a heading, so data values
  // can stand as column labels.
  CsvSeparate(QString::fromStdString(first_line), &items);
  ui_->ListBox2->clear();
  ui_->ComboBox1->clear();
  // ListBox2 and ComboBox1 get their rows in the same order, so a ComboBox1 index is the column
  // number that Button4Click passes as old_hr_column.
  for (int k = 0; k < items.size(); ++k) {
    ui_->ListBox2->addItem(NumberedRow(k, items[k]));
    ui_->ComboBox1->addItem(NumberedRow(k, items[k]));
  }
  ui_->ComboBox1->setCurrentIndex(-1);
  status_panels_[0]->clear();
  return true;
}

int TCsvCnvForm::CsvSeparate(const QString& line, QStringList* list) {
  list->clear();
  for (const std::string& item : kv::imports::CsvSeparate(line.toStdString())) {
    list->append(QString::fromStdString(item));
  }
  return static_cast<int>(list->size());
}

void TCsvCnvForm::FieldRowText(int row) {
  const int c = pairing_[row];
  QString text = field_heads_[row];
  // Unpaired (-1), or an index with no ListBox2 row, draws "   |". A paired field shows the column
  // row's own text after the "=", such as "= 02|<column text>".
  if (c < 0 || c >= ui_->ListBox2->count()) {
    text += QStringLiteral("   |");
  } else {
    text += QLatin1Char(' ') + ui_->ListBox2->item(c)->text();
  }
  ui_->ListBox1->item(row)->setText(text);
}

void TCsvCnvForm::ConnectData(int field_row, int column_row) {
  if (field_row < 0 || field_row >= ui_->ListBox1->count()) return;
  // -1 is allowed and unpairs. Any other index outside ListBox2 is ignored, as is a missing field
  // row.
  if (column_row < -1 || column_row >= ui_->ListBox2->count()) return;
  // The pairing is kept by number, not read back from the row text, so that columns from
  // 100 on pair as well as the first hundred.
  pairing_[field_row] = column_row;
  FieldRowText(field_row);
}

void TCsvCnvForm::Button1Click() {
  // With no column row selected, currentRow is -1, so this unpairs the field rather than doing
  // nothing.
  ConnectData(ui_->ListBox1->currentRow(), ui_->ListBox2->currentRow());
}

void TCsvCnvForm::Button2Click() { ConnectData(ui_->ListBox1->currentRow(), -1); }

void TCsvCnvForm::Button3Click() {
  // Pairs field k with column k for as many rows as the shorter list has; fields past the last
  // column keep whatever pairing they had.
  for (int k = 0; k < ui_->ListBox2->count() && k < ui_->ListBox1->count(); ++k) ConnectData(k, k);
}

void TCsvCnvForm::Button5Click() { reject(); }

void TCsvCnvForm::RadioButton2Click() {
  status_panels_[1]->setText(
      QStringLiteral("在校生を選択したときはCSVデータのどれが旧HRNO.に対応するか選んでください"));
}

void TCsvCnvForm::Button4Click() {
  const bool pupils = ui_->RadioButton2->isChecked();
  // In pupil mode the old homeroom column must be chosen before anything else is checked or
  // changed.
  if (pupils && ui_->ComboBox1->currentIndex() < 0) {
    Dialogs().MessageBox(QStringLiteral("旧HRNO.に対応するCSVデータの項目を選んでいません"),
                         QStringLiteral("注意"), kv::ui::kOk, kv::ui::Icon::kWarning);
    return;
  }
  if (target_ == nullptr || !target_->Active() || target_->table() == nullptr || file_.isEmpty()) {
    ShowNotOpen();
    return;
  }
  // The reader number is never taken from the file when pupils at school are changed.
  if (pupils) ConnectData(0, -1);
  auto fail = [](const Status& st) {
    Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
  };
  // A record the librarian left in edit is stored first: the import writes around it.
  if (target_->state() == kv::data::DatasetState::kEdit ||
      target_->state() == kv::data::DatasetState::kInsert) {
    Status st = target_->Post();
    if (!st.ok()) return fail(st);
  }

  kv::imports::CsvOptions options;
  options.pairing = pairing_;
  options.skip_first_line = ui_->CheckBox1->isChecked();
  options.pupils = pupils;
  options.old_hr_column = pupils ? ui_->ComboBox1->currentIndex() : -1;
  options.unique_names = unique_names_;
  // New pupils are found by their number from now on: it must be theirs alone, as when it
  // is typed in the reader grid.
  options.new_readers = !ui_->Panel1->isHidden() && !pupils;
  if (options.new_readers) options.first_reader_number = kv::settings::RiyoshaNOStart();

  kv::imports::ImportPlan plan;
  Status st;
  {
    // MessageForm shows only around the planning and is hidden again before the status is looked
    // at, so it also goes away on failure.
    if (MessageForm != nullptr) MessageForm->ShowAndPaint();
    st = kv::imports::PlanCsvFile(target_->table(), std::filesystem::path(file_.toStdString()),
                                  options, &plan);
    if (MessageForm != nullptr) MessageForm->hide();
  }
  // Stored even when planning failed, so LastSummary reflects the latest attempt.
  last_summary_ = plan.summary;
  if (!st.ok()) return fail(st);
  if (!ConfirmPlan(plan)) return;
  const bool written =
      WritePlanShowing(this, target_, &plan, status_panels_[0], QStringLiteral("件処理済み"));
  last_summary_ = plan.summary;
  // A write that did not go through leaves the dialog open with the same pairings.
  if (written) accept();
}

}  // namespace kv::forms
