/*
 * Runs one editing window over a single TableDataset (table_edit_), which the grid shows through
 * an InputGridModel and which the menu, navigator buttons, filter box and F3 key all drive. Almost
 * every handler first calls LeaveRecord, which posts a pending edit or drops an empty appended
 * record; it then acts on the dataset and calls SyncViews so that the grid's current row follows
 * the dataset's. A dataset listener re-enables commands on state changes and resets. syncing_grid_
 * keeps the grid's row-change signal from re-entering while SyncViews moves the grid. Save-as
 * closes the table, copies it with SaveTableAs, then reopens the source.
 */
#include "tabletool/TableToolMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/data/dataset.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "shared/forms/CsvCnv.h"
#include "shared/forms/input_grid.h"
#include "shared/forms/selection_file.h"
#include "tabletool/table_copy.h"

namespace kv::tabletool {

namespace fs = std::filesystem;
using kv::data::DatasetState;
using kv::ui::Dialogs;

// Set by the constructor and cleared by the destructor only while it still points at that window.
TDBForm* DBForm = nullptr;

namespace {

constexpr char kDbfFilter[] = "dBaseファイル|*.dbf";
constexpr char kTsfFilter[] = "図書館資料選択ファイル|*.tsf";
constexpr char kNotOpen[] = "データファイルを開いていません";
constexpr char kSelectFirst[] = "資料を選択してください";
constexpr char kBadFilter[] = "フィルターの式が間違っています";
constexpr char kNumberField[] = "登録番号";
// F3 appends here (F4 has no command in this form).
constexpr char kKeyHelp[] = "F1:ヘルプ　F2:編集モード　F3:追加　SHIFT+上下,CTRL+クリック:選択";

// QString::fromStdString and toStdString convert through UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// An error box titled 確認 with only an OK button, for commands refused before they start.
void Refuse(const QString& text) {
  Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
}


// One navigator button: object name, glyph and tooltip.
struct NavDef {
  const char* name;
  const char* text;
  const char* hint;
};
// Order matters: BuildControls connects kNav[i] to handlers[i], so both lists hold the same ten
// commands in the same order.
constexpr NavDef kNav[] = {
    {"nbFirst", "|◀", "最初のデータ"},   {"nbPrior", "◀", "前のデータ"},
    {"nbNext", "▶", "次のデータ"},       {"nbLast", "▶|", "最後のデータ"},
    {"nbInsert", "＋", "データの挿入"},  {"nbDelete", "－", "データの削除"},
    {"nbEdit", "▲", "データの編集"},     {"nbPost", "✔", "データの登録"},
    {"nbCancel", "✖", "編集の取り消し"}, {"nbRefresh", "↻", "データ更新"},
};

}  // namespace

// BuildControls runs before the listener is added and before UpdateCommandState, so the navigator
// buttons exist when they are enabled or disabled.
TDBForm::TDBForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("DBForm"));
  setWindowTitle(QString::fromUtf8(kAppTitle));
  table_edit_.set_name("TableEdit");
  kv::data::FilterOptions fo;
  fo.case_insensitive = true;
  table_edit_.SetFilterOptions(fo);
  BuildControls();
  // Only state changes and resets touch command enabling; the returned id is kept so the
  // destructor can remove the listener.
  listener_ = table_edit_.AddListener([this](const kv::data::Change& c) {
    if (c.kind == kv::data::ChangeKind::kStateChanged || c.kind == kv::data::ChangeKind::kReset) {
      UpdateCommandState();
    }
  });
  UpdateCommandState();
  resize(900, 600);
  DBForm = this;
}

// The model is detached and the listener removed before Close, so closing the table neither feeds
// the grid nor calls back into a window being destroyed.
TDBForm::~TDBForm() {
  if (DBForm == this) DBForm = nullptr;
  grid_model_->SetDataset(nullptr);
  table_edit_.RemoveListener(listener_);
  table_edit_.Close();
}

void TDBForm::BuildControls() {
  // Menu.
  menu_input_ = new QMenuBar(this);
  menu_input_->setObjectName(QStringLiteral("MenuInput"));
  setMenuBar(menu_input_);
  // Each action gets an object name so that MenuItem can find it later.
  auto add = [this](QMenu* menu, const char* name, const QString& text, auto handler) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  QMenu* file = menu_input_->addMenu(QStringLiteral("ファイル(&F)"));
  file->setObjectName(QStringLiteral("File1"));
  add(file, "Open1", QStringLiteral("開く(&O)..."), [this] { Open1Click(); });
  add(file, "SaveAs1", QStringLiteral("別のテーブルに保存(&A)..."), [this] { SaveAs1Click(); });
  file->addSeparator();
  add(file, "N3", QStringLiteral("選択番号ファイル出力"), [this] { N3Click(); });
  file->addSeparator();
  add(file, "Exit1", QStringLiteral("終了(&X)"), [this] { Exit1Click(); });
  QMenu* tsuika = menu_input_->addMenu(QStringLiteral("追加"));
  tsuika->setObjectName(QStringLiteral("N1"));
  add(tsuika, "CSV2", QStringLiteral("CSV(カンマ区切りデータから)"), [this] { CSV2Click(); });

  // Top bar: navigator, filter, close.
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* top = new QHBoxLayout();
  auto* nav = new QWidget(central);
  nav->setObjectName(QStringLiteral("DBNavigator1"));
  auto* nav_layout = new QHBoxLayout(nav);
  nav_layout->setContentsMargins(0, 0, 0, 0);
  nav_layout->setSpacing(2);
  // Member-function pointers parallel to kNav; index i of both describes one button.
  void (TDBForm::*handlers[])() = {&TDBForm::NavFirst,  &TDBForm::NavPrior,  &TDBForm::NavNext,
                                   &TDBForm::NavLast,   &TDBForm::NavInsert, &TDBForm::NavDelete,
                                   &TDBForm::NavEdit,   &TDBForm::NavPost,   &TDBForm::NavCancel,
                                   &TDBForm::NavRefresh};
  for (size_t i = 0; i < std::size(kNav); ++i) {
    auto* b = new QToolButton(nav);
    b->setObjectName(QString::fromLatin1(kNav[i].name));
    b->setText(QString::fromUtf8(kNav[i].text));
    b->setToolTip(QString::fromUtf8(kNav[i].hint));
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumWidth(30);
    connect(b, &QToolButton::clicked, this, handlers[i]);
    nav_layout->addWidget(b);
  }
  top->addWidget(nav);
  top->addSpacing(16);
  edit1_ = new QLineEdit(central);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  edit1_->setMinimumWidth(260);
  edit1_->setPlaceholderText(QStringLiteral("例: 書名 = '坊っちゃん*'"));
  top->addWidget(edit1_, 1);
  check_box1_ = new QCheckBox(QStringLiteral("フィルター　ON"), central);
  check_box1_->setObjectName(QStringLiteral("CheckBox1"));
  connect(check_box1_, &QCheckBox::toggled, this, [this](bool) { CheckBox1Click(); });
  top->addWidget(check_box1_);
  top->addSpacing(16);
  bit_btn1_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("閉じる"), central);
  bit_btn1_->setObjectName(QStringLiteral("BitBtn1"));
  // Goes through close(), so closeEvent's LeaveRecord check also applies to this button.
  connect(bit_btn1_, &QPushButton::clicked, this, &QWidget::close);
  top->addWidget(bit_btn1_);

  // Grid.
  grid_ = new QTableView(central);
  grid_->setObjectName(QStringLiteral("DBGrid1"));
  grid_model_ = new kv::forms::InputGridModel(this);
  // The model asks the form to make a row current; a false return from GoToRow refuses the move.
  grid_model_->SetMakeCurrent([this](int row) { return GoToRow(row); });
  grid_->setModel(grid_model_);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  // Lets eventFilter see grid key presses before the view handles them, for F3.
  grid_->installEventFilter(this);
  grid_model_->SetDataset(&table_edit_);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { OnGridRowChanged(current.row()); });

  auto* main = new QVBoxLayout(central);
  main->setContentsMargins(4, 4, 4, 0);
  main->addLayout(top);
  main->addWidget(grid_, 1);

  // Status bar.
  status_bar1_ = new QStatusBar(this);
  status_bar1_->setObjectName(QStringLiteral("StatusBar1"));
  setStatusBar(status_bar1_);
  // Panel 0 holds the fixed key help; panel 1 starts empty.
  status_panels_[0] = new QLabel(QString::fromUtf8(kKeyHelp), status_bar1_);
  status_panels_[0]->setObjectName(QStringLiteral("StatusPanel0"));
  status_panels_[0]->setMinimumWidth(600);
  status_panels_[1] = new QLabel(status_bar1_);
  status_panels_[1]->setObjectName(QStringLiteral("StatusPanel1"));
  status_panels_[1]->setMinimumWidth(50);
  status_bar1_->addWidget(status_panels_[0]);
  status_bar1_->addWidget(status_panels_[1]);
}

// Searches the menu bar's children by object name and returns nullptr when none matches.
QAction* TDBForm::MenuItem(const QString& name) const {
  return menu_input_->findChild<QAction*>(name);
}

QToolButton* TDBForm::NavButton(const QString& name) const {
  return findChild<QToolButton*>(name);
}

// Returns true for an ok status; otherwise shows the status message under the app title and
// returns false.
bool TDBForm::Report(const Status& st) {
  if (st.ok()) return true;
  Dialogs().MessageBox(Q(st.message()), QString::fromUtf8(kAppTitle), kv::ui::kOk,
                       kv::ui::Icon::kError);
  return false;
}

// pending is true in any state other than browse, such as an edit or an append not yet posted.
void TDBForm::UpdateCommandState() {
  const bool open = table_edit_.Active();
  const bool writable = open && table_edit_.CanModify();
  const bool pending = open && table_edit_.state() != DatasetState::kBrowse;
  kv::ui::EnableNavigator(this, open, writable, pending);
}

// --- Opening -------------------------------------------------------------------------------

void TDBForm::Open1Click() {
  const QString path = Dialogs().OpenFile(QStringLiteral("開く"), QString(),
                                          QString::fromUtf8(kDbfFilter), QStringLiteral("dbf"));
  // Cancelling the dialog leaves the open table and its pending edit untouched.
  if (path.isEmpty()) return;
  if (!LeaveRecord()) return;
  OpenTable(path);
}

bool TDBForm::OpenTable(const QString& path) {
  table_edit_.Close();
  table_edit_.SetTableName(S(QFileInfo(path).absoluteFilePath()));
  // The filter in force stays in force for the table opened now; it is applied to it below.
  table_edit_.SetFiltered(false);
  // On failure the caption loses the file name and the form stays without a table.
  if (!Report(table_edit_.Open())) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    UpdateCommandState();
    return false;
  }
  TableEditAfterOpen();
  // A remembered filter that no longer parses unchecks the box, and toggled then runs
  // CheckBox1Click's unchecked branch.
  if (check_box1_->isChecked() && !ApplyFilter(applied_filter_)) check_box1_->setChecked(false);
  UpdateCommandState();
  SyncViews();
  return true;
}

void TDBForm::TableEditAfterOpen() {
  setWindowTitle(QString::fromUtf8(kAppTitle) + QStringLiteral("　") + Q(table_edit_.TablePath().string()));
}

// --- Save as ---------------------------------------------------------------------------------

void TDBForm::SaveAs1Click() {
  if (!table_edit_.Active()) {
    Refuse(QString::fromUtf8(kNotOpen));
    return;
  }
  if (!LeaveRecord()) return;
  QString path = Dialogs().SaveFile(QStringLiteral("別のテーブルに保存"), QString(),
                                    QString::fromUtf8(kDbfFilter), QStringLiteral("dbf"), QString(),
                                    /*ask_overwrite=*/true);
  if (path.isEmpty()) return;
  // A name typed without an extension gets one, e.g. "copy" becomes "copy.dbf".
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".dbf");
  const fs::path source = table_edit_.TablePath();
  const fs::path target(S(QFileInfo(path).absoluteFilePath()));
  // Checked here, while the table is still open, so a refusal leaves the form as it was.
  if (SameFile(source, target)) {
    Refuse(QStringLiteral("開いているテーブルと同じファイルには保存できません。別の名前を指定してください"));
    return;
  }
  // The position is remembered before Close so the reopened table can return to the same row.
  const int row = table_edit_.CurrentRow();
  // table_copy.h asks that the source not be open for writing by the caller during the copy.
  table_edit_.Close();
  SaveAsReport report;
  const Status st = SaveTableAs(source, target, &report);
  // The form goes on with the table it had, whatever became of the copy.
  if (OpenTable(Q(source.string())) && row >= 0) {
    table_edit_.MoveTo(row);
    SyncViews();
  }
  // The copy's error is shown only after the form has its table back.
  if (!Report(st)) return;
  if (report.problems > 0) {
    Dialogs().MessageBox(QString::number(report.problems) +
                             QStringLiteral("件のレコードは読めない値を含むためコピーできませんでした。\r"
                                            "それらのレコードはそのまま「") +
                             Q(report.problem_table.string()) + QStringLiteral("」に保存しました。"),
                         QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kWarning);
  }
}

// --- Selection file ------------------------------------------------------------------------

std::vector<int> TDBForm::SelectedRows() const {
  return kv::forms::SelectedDataRows(grid_, grid_model_);
}

QStringList TDBForm::SelectedNumbers() const {
  QStringList out;
  // FindField and ValueAt are called on a non-const reference, hence the cast.
  auto& table = const_cast<kv::data::TableDataset&>(table_edit_);
  const kv::data::Field* f = table.FindField(kNumberField);
  // No table or no 登録番号 field gives an empty list.
  if (!table.Active() || f == nullptr) return out;
  for (int row : SelectedRows()) out << Q(kv::forms::SelectionNumberText(table.ValueAt(row, f->index())));
  return out;
}

void TDBForm::WriteNumber() {
  if (!table_edit_.Active() || SelectedRows().empty()) {
    Refuse(QString::fromUtf8(kSelectFirst));
    return;
  }
  if (table_edit_.FindField(kNumberField) == nullptr) {
    Refuse(QStringLiteral("このテーブルには「登録番号」のフィールドがないため、選択番号ファイルを作れません"));
    return;
  }
  QString path = Dialogs().SaveFile(QStringLiteral("選択番号ファイル出力"), QString(),
                                    QString::fromUtf8(kTsfFilter), QStringLiteral("tsf"),
                                    QStringLiteral("*.tsf"), /*ask_overwrite=*/false);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".tsf");
  std::string text;
  // Every line, the last included, ends in CRLF: rows "A" and "B" give "A\r\nB\r\n".
  for (const QString& line : SelectedNumbers()) text += S(line) + "\r\n";
  // The text is written in CP932 encoding, and any failure is reported.
  Report(kv::forms::WriteCp932File(path, text));
}

void TDBForm::CSV2Click() {
  if (!table_edit_.Active()) {
    Refuse(QString::fromUtf8(kNotOpen));
    return;
  }
  // A pending edit is settled first, so the import dialog starts from a posted record.
  if (!LeaveRecord()) return;
  {
    // A fresh dialog per import, gone again however the import ended.
    kv::forms::TCsvCnvForm dlg(this, &table_edit_, kv::forms::TCsvCnvForm::Mode::kRecords);
    dlg.LoadFile();
  }
  // The imported records are shown (the filter in force still applies).
  Report(table_edit_.Refresh());
  SyncViews();
}

// --- Filter ----------------------------------------------------------------------------------

bool TDBForm::ApplyFilter(const std::string& text) {
  // Recorded before the attempt, so it holds the last text tried even when refused; OpenTable
  // reuses it only while the box is checked.
  applied_filter_ = text;
  Status st = table_edit_.SetFilter(text);
  // The filter is switched on only after SetFilter accepted the text.
  if (st.ok()) st = table_edit_.SetFiltered(true);
  if (st.ok()) {
    SyncViews();
    return true;
  }
  // The filter's own messages already begin with the sentence and go on with where the
  // expression goes wrong; others get the sentence in front.
  QString message = Q(st.message());
  // E.g. an engine I/O message gets the bad-filter sentence and a newline in front of it.
  if (!message.startsWith(QString::fromUtf8(kBadFilter))) {
    message = QString::fromUtf8(kBadFilter) + QStringLiteral("\n") + message;
  }
  Dialogs().MessageBox(message, QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
  return false;
}

void TDBForm::CheckBox1Click() {
  if (!check_box1_->isChecked()) {
    // Unchecking with no table open just resyncs the view.
    if (table_edit_.Active()) Report(table_edit_.SetFiltered(false));
    SyncViews();
    return;
  }
  if (!table_edit_.Active()) {
    // setChecked(false) re-enters this handler through toggled and takes the unchecked branch.
    check_box1_->setChecked(false);
    Refuse(QString::fromUtf8(kNotOpen));
    return;
  }
  // A refused post or a rejected filter unchecks the box, which switches the filter off through
  // the same re-entry.
  if (!LeaveRecord() || !ApplyFilter(S(edit1_->text()))) check_box1_->setChecked(false);
}

// --- Grid ------------------------------------------------------------------------------------

bool TDBForm::AllFieldsNull() const {
  auto& table = const_cast<kv::data::TableDataset&>(table_edit_);
  for (int i = 0; i < table.FieldCount(); ++i) {
    const kv::Value v = table.FieldAt(i).AsValue();
    // Null values and empty texts count as unfilled; a numeric 0 or any non-empty text counts as
    // filled, so the record is kept.
    if (!v.is_null() && !(v.kind() == kv::Value::Kind::kText && v.text().empty())) return false;
  }
  return true;
}

bool TDBForm::LeaveRecord() {
  if (!table_edit_.Active()) return true;
  // Checked before the browse test, since an append shows as insert state.
  if (table_edit_.state() == DatasetState::kInsert && AllFieldsNull()) {
    // An appended record nobody filled in is dropped, not stored empty.
    table_edit_.Cancel();
    return true;
  }
  if (table_edit_.state() == DatasetState::kBrowse) return true;
  // Edit or insert state: a refused post is reported and returns false, so callers stay on the
  // record.
  return Report(table_edit_.Post());
}

bool TDBForm::GoToRow(int row) {
  if (!table_edit_.Active()) return false;
  // The row of a record being appended counts as already current.
  if (row == grid_model_->InsertRow()) return true;
  // Moving to the row already current in browse or edit state does nothing and succeeds.
  if (table_edit_.state() != DatasetState::kInsert && table_edit_.CurrentRow() == row) return true;
  if (!LeaveRecord()) return false;
  return Report(table_edit_.MoveTo(row));
}

void TDBForm::OnGridRowChanged(int current) {
  // Ignored while SyncViews itself moves the grid, and when no table is open.
  if (syncing_grid_ || !table_edit_.Active() || current < 0) return;
  if (current == grid_model_->InsertRow()) return;
  bool ok = LeaveRecord();
  // The grid's row is read again after LeaveRecord, which may post or cancel and so change the
  // rows.
  const int target = grid_->currentIndex().row();
  if (ok && target >= 0 && target != grid_model_->InsertRow()) ok = Report(table_edit_.MoveTo(target));
  // When leaving or moving was refused, this pulls the grid back to the dataset's row.
  SyncViews();
}

void TDBForm::SyncViews() {
  UpdateCommandState();
  if (!table_edit_.Active()) return;
  const int insert_row = grid_model_->InsertRow();
  // While a record is being appended, the grid is aimed at that record's row.
  const int row = insert_row >= 0 ? insert_row : table_edit_.CurrentRow();
  // Nothing to do when the row is out of the model's range or already current.
  if (row < 0 || row >= grid_model_->rowCount() || grid_->currentIndex().row() == row) return;
  syncing_grid_ = true;
  // The column is kept and clamped: column 5 of a 3-column grid becomes 2, and a grid with no
  // columns uses 0.
  const int column = std::max(grid_->currentIndex().column(), 0);
  grid_->selectionModel()->setCurrentIndex(
      grid_model_->index(row, std::min(column, std::max(grid_model_->columnCount() - 1, 0))),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  syncing_grid_ = false;
}

bool TDBForm::DBGrid1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // F3 is consumed even without an open table, so the grid never sees it.
  if (key == Qt::Key_F3 && modifiers == Qt::NoModifier) {
    if (table_edit_.Active()) NavInsert();
    return true;
  }
  return false;
}

bool TDBForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out so keypad keys still compare equal to Qt::NoModifier.
    if (DBGrid1KeyDown(key->key(), key->modifiers() & ~Qt::KeypadModifier)) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TDBForm::closeEvent(QCloseEvent* event) {
  // A change left in the grid is stored, as leaving the record would; a refused one keeps
  // the window open so that it can be put right or cancelled.
  if (!LeaveRecord()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// --- Navigator -----------------------------------------------------------------------------

void TDBForm::NavFirst() {
  // Each move settles the current record first; a refused post leaves the position unchanged.
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.First());
  SyncViews();
}

void TDBForm::NavPrior() {
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.Prior());
  SyncViews();
}

void TDBForm::NavNext() {
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.Next());
  SyncViews();
}

void TDBForm::NavLast() {
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.Last());
  SyncViews();
}

void TDBForm::NavInsert() {
  // The current record is settled before a new one is appended.
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.Append());
  SyncViews();
}

void TDBForm::NavDelete() {
  if (!table_edit_.Active()) return;
  // Needs either a current record or an append in progress; deletion also waits for the user's OK.
  if (table_edit_.state() != DatasetState::kInsert && table_edit_.CurrentRow() < 0) return;
  if (Dialogs().MessageBox(QStringLiteral("レコードを削除しますか？"), QStringLiteral("確認"),
                           kv::ui::kOk | kv::ui::kCancel, kv::ui::Icon::kQuestion) != kv::ui::kOk) {
    return;
  }
  Report(table_edit_.Delete());
  SyncViews();
}

void TDBForm::NavEdit() {
  if (!table_edit_.Active()) return;
  // Edit is not preceded by LeaveRecord; it puts the current record into edit state.
  Report(table_edit_.Edit());
  SyncViews();
}

void TDBForm::NavPost() {
  if (!table_edit_.Active()) return;
  // Posting happens only when something is pending; in browse state only the views are resynced.
  if (table_edit_.state() != DatasetState::kBrowse) Report(table_edit_.Post());
  SyncViews();
}

void TDBForm::NavCancel() {
  if (!table_edit_.Active()) return;
  // Cancel discards the pending edit or append without a message.
  table_edit_.Cancel();
  SyncViews();
}

void TDBForm::NavRefresh() {
  // The pending edit is settled before reloading, so a refresh cannot lose it silently.
  if (!table_edit_.Active() || !LeaveRecord()) return;
  Report(table_edit_.Refresh());
  SyncViews();
}

}  // namespace kv::tabletool
