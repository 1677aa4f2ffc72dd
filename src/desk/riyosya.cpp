#include "desk/riyosya.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "desk/riyosya_data.h"
#include "platform/data/table_dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/forms/CsvCnv.h"
#include "shared/forms/input_grid.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"

namespace kv::desk {

TRiyoshaForm* RiyoshaForm = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::filesystem::path RiyoshaFile(const kv::core::TDataModule1& dm) {
  return dm.data_folder() / (std::string(kv::tables::kRiyosha) + ".dbf");
}

// Suspends the window's controls during the renewal and gives them back however it ends.
class Suspended {
 public:
  explicit Suspended(std::initializer_list<QWidget*> widgets) : widgets_(widgets) {
    for (QWidget* w : widgets_) w->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~Suspended() {
    QGuiApplication::restoreOverrideCursor();
    for (QWidget* w : widgets_) w->setEnabled(true);
  }
  Suspended(const Suspended&) = delete;
  Suspended& operator=(const Suspended&) = delete;

 private:
  std::vector<QWidget*> widgets_;
};

}  // namespace

// The grid's model: a row is edited in place and written when the librarian posts it or
// leaves it, as the navigator's edit, post and cancel buttons expect; a record being added
// shows as the last row until then. A 利用者番号 that another reader has or that lies in
// the book range is refused before the dataset takes it.
class ReaderGridModel : public kv::forms::InputGridModel {
 public:
  ReaderGridModel(kv::data::Dataset* ds, std::filesystem::path table, QObject* parent)
      : InputGridModel(parent), table_(std::move(table)) {
    SetDataset(ds);
    SetMakeCurrent([this](int row) {
      if (row == InsertRow()) return true;
      if (dataset()->CurrentRow() == row && dataset()->state() != kv::data::DatasetState::kInsert) {
        return true;
      }
      if (!PendingRowWritable()) return false;
      // Moving posts the row left: the dataset does, and tells what it refused.
      const Status st = dataset()->MoveTo(row);
      if (!st.ok()) {
        kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                     kv::ui::Icon::kError);
      }
      return st.ok();
    });
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    const int field = FieldIndex(index.column());
    if (role == Qt::EditRole && field >= 0 && dataset()->FieldAt(field).name() == "利用者番号") {
      bool is_number = false;
      const qlonglong number = value.toString().trimmed().toLongLong(&is_number);
      if (is_number) {
        const kv::Value current = index.row() == InsertRow()
                                      ? dataset()->FieldAt(field).AsValue()
                                      : dataset()->ValueAt(index.row(), field);
        const bool unchanged = current.kind() == kv::Value::Kind::kInteger && current.integer() == number;
        const std::string problem = unchanged ? std::string() : ProblemOf(number);
        if (!problem.empty()) {
          kv::ui::Dialogs().MessageBox(Q(problem), QStringLiteral("確認"), kv::ui::kOk,
                                       kv::ui::Icon::kWarning);
          return false;
        }
      }
    }
    return InputGridModel::setData(index, value, role);
  }

  // Whether the row being added may be written as it is; tells the librarian when not (a
  // reader is found by number: a row without one is never written).
  bool PendingRowWritable() const {
    if (dataset()->state() != kv::data::DatasetState::kInsert) return true;
    if (!dataset()->FieldByName("利用者番号").IsNull()) return true;
    kv::ui::Dialogs().MessageBox(QStringLiteral("利用者番号を入力してください"),
                                 QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kWarning);
    return false;
  }

  // Why `number` cannot be a new reader's number; empty when it can.
  std::string ProblemOf(int64_t number) const {
    return riyosha::ReaderNumberProblem(table_, number, 0, kv::settings::RiyoshaNOStart());
  }

 private:
  std::filesystem::path table_;
};

// The input method each column's editor starts with: off for the numbers and codes, on for
// the names (where the platform has one), as it was for the column before.
class ReaderColumnDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor != nullptr) SetInputMode(editor, index.column());
    open_editor_ = editor;
    return editor;
  }

  // Hands what is being typed in a cell to the model and closes the cell, so that a post
  // writes it with the row.
  void CommitOpenEditor() {
    QWidget* editor = open_editor_.data();
    open_editor_.clear();
    // One the view has closed already (Enter, another cell) is hidden until it goes.
    if (editor == nullptr || editor->isHidden()) return;
    emit commitData(editor);
    emit closeEditor(editor);
  }

  static void SetInputMode(QWidget* editor, int column) {
    switch (column) {
      case 0:  // 利用者番号
      case 1:  // 所属
        editor->setAttribute(Qt::WA_InputMethodEnabled, false);
        editor->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
        break;
      case 2:  // HRNO
        editor->setAttribute(Qt::WA_InputMethodEnabled, false);
        editor->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhLatinOnly |
                                    Qt::ImhNoPredictiveText);
        break;
      case 3:  // 氏名
      case 4:  // ふりがな
        editor->setAttribute(Qt::WA_InputMethodEnabled, true);
        editor->setInputMethodHints(Qt::ImhNone);
        break;
      default:  // 旧HRNO: as the editor comes
        break;
    }
  }

 private:
  mutable QPointer<QWidget> open_editor_;
};

TRiyoshaForm::TRiyoshaForm(DeskLinks links, QWidget* parent)
    : QDialog(parent), links_(std::move(links)) {
  setObjectName(QStringLiteral("RiyoshaForm"));
  setWindowTitle(QStringLiteral("利用者管理"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  resize(760, 520);

  menu_ = new QMenuBar(this);
  menu_->setObjectName(QStringLiteral("MainMenu1"));
  csv1_ = menu_->addAction(QStringLiteral("CSVからデータ追加"));
  csv1_->setObjectName(QStringLiteral("CSV1"));
  QMenu* n1 = menu_->addMenu(QStringLiteral("メンテナンス"));
  n1->setObjectName(QStringLiteral("N1"));
  n2_ = n1->addAction(QStringLiteral("年度更新"));
  n2_->setObjectName(QStringLiteral("N2"));

  auto* panel = new QHBoxLayout;
  struct NavDef {
    NavButton b;
    const char* text;
    const char* hint;
  };
  const NavDef defs[] = {
      {NavButton::kFirst, "|◀", "最初のレコード"}, {NavButton::kPrior, "◀", "前のレコード"},
      {NavButton::kNext, "▶", "次のレコード"},     {NavButton::kLast, "▶|", "最後のレコード"},
      {NavButton::kInsert, "＋", "レコードの挿入"}, {NavButton::kDelete, "－", "レコードの削除"},
      {NavButton::kEdit, "▲", "レコードの編集"},   {NavButton::kPost, "✔", "編集結果の保存"},
      {NavButton::kCancel, "✖", "編集のキャンセル"}, {NavButton::kRefresh, "↻", "データの更新"},
  };
  for (const NavDef& d : defs) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(d.text));
    b->setToolTip(QString::fromUtf8(d.hint));
    b->setMinimumWidth(34);
    const NavButton which = d.b;
    connect(b, &QToolButton::clicked, this, [this, which] { DBNavigator1Click(which); });
    nav_.push_back(b);
    panel->addWidget(b);
  }
  panel->addStretch(1);
  bitbtn1_ = new QPushButton(QStringLiteral("閉じる"), this);
  bitbtn1_->setObjectName(QStringLiteral("BitBtn1"));
  bitbtn1_->setAutoDefault(false);
  panel->addWidget(bitbtn1_);

  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("DBGrid1"));
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setSizeGripEnabled(false);
  panel0_ = new QLabel(QStringLiteral("年度更新をした後、所属コードが未定義のものは99になります"));
  panel0_->setMinimumWidth(350);
  panel1_ = new QLabel;
  panel1_->setMinimumWidth(110);
  status->addWidget(panel0_);
  status->addWidget(panel1_);

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menu_);
  layout->addLayout(panel);
  layout->addWidget(grid_, 1);
  layout->addWidget(status);

  if (kv::core::TDataModule1* dm = links_.data_module) {
    // The number typed was free when checked; the write checks again under the table lock.
    dm->TableRiyosha.SetUniqueField("利用者番号", [](const kv::Value& number) {
      return riyosha::ReaderNumberTaken(number.ToString());
    });
    model_ = new ReaderGridModel(&dm->TableRiyosha, RiyoshaFile(*dm), this);
    model_->SetColumns({{"利用者番号", QString(), true},
                        {"所属", QStringLiteral("所属コード"), true},
                        {"HRNO", QString(), true},
                        {"氏名", QString(), true},
                        {"ふりがな", QString(), true},
                        {"旧HRNO", QString(), true}});
    grid_->setModel(model_);
    delegate_ = new ReaderColumnDelegate(grid_);
    grid_->setItemDelegate(delegate_);
    // Every move of the current cell takes the table to its row; leaving a row posts it,
    // as the grid always did, and a refusal keeps it in edit.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TRiyoshaForm::FollowGrid);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->setColumnWidth(3, 160);
    grid_->setColumnWidth(4, 160);
    // The window opens wide enough for every column beside the vertical scroll bar, so
    // that the last title (旧HRNO) is not cut.
    int needed = grid_->verticalHeader()->sizeHint().width() + 2 * grid_->frameWidth() +
                 grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_) +
                 layout->contentsMargins().left() + layout->contentsMargins().right();
    for (int c = 0; c < model_->columnCount(); ++c) needed += grid_->columnWidth(c);
    if (needed > width()) resize(needed, height());
  }

  connect(csv1_, &QAction::triggered, this, &TRiyoshaForm::CSV1Click);
  connect(n2_, &QAction::triggered, this, &TRiyoshaForm::N2Click);
  connect(bitbtn1_, &QPushButton::clicked, this, &TRiyoshaForm::BitBtn1Click);
  kv::ui::InstallHelp(this, kHelpContext);
  RiyoshaForm = this;
}

TRiyoshaForm::~TRiyoshaForm() {
  // The table is the data module's: it must not stay in edit after the window.
  if (kv::core::TDataModule1* dm = links_.data_module) {
    const auto state = dm->TableRiyosha.state();
    if (state == kv::data::DatasetState::kEdit || state == kv::data::DatasetState::kInsert) {
      dm->TableRiyosha.Cancel();
    }
    dm->TableRiyosha.SetUniqueField({}, {});
  }
  grid_->setModel(nullptr);
  if (RiyoshaForm == this) RiyoshaForm = nullptr;
}

QToolButton* TRiyoshaForm::NavigatorButton(NavButton b) const {
  return nav_[static_cast<size_t>(b)];
}

void TRiyoshaForm::CSV1Click() {
  kv::core::TDataModule1* dm = links_.data_module;
  if (dm == nullptr) return;
  // The dialog shows Panel1 (新入生 / 在校生) for the reader table; it is freed on return.
  kv::forms::TCsvCnvForm dlg(this, &dm->TableRiyosha, kv::forms::TCsvCnvForm::Mode::kReaders);
  dlg.LoadFile();
  grid_->viewport()->update();
}

void TRiyoshaForm::DBNavigator1Click(NavButton button) {
  kv::core::TDataModule1* dm = links_.data_module;
  if (dm == nullptr) return;
  kv::data::Dataset& t = dm->TableRiyosha;
  Status st;
  switch (button) {
    case NavButton::kFirst: st = t.First(); break;
    case NavButton::kPrior: st = t.Prior(); break;
    case NavButton::kNext: st = t.Next(); break;
    case NavButton::kLast: st = t.Last(); break;
    case NavButton::kRefresh: st = t.Refresh(); break;
    case NavButton::kDelete: {
      if (t.IsEmpty()) return;
      const int answer = kv::ui::Dialogs().MessageBox(
          QStringLiteral("利用者番号 %1 の利用者を削除しますか")
              .arg(Q(t.FieldByName("利用者番号").AsString())),
          QStringLiteral("確認"), kv::ui::kOk | kv::ui::kCancel, kv::ui::Icon::kQuestion,
          kv::ui::kCancel);
      if (answer != kv::ui::kOk) return;
      st = t.Delete();
      break;
    }
    case NavButton::kInsert: {
      // A blank row at the end, filled in the grid and written by post (or by leaving it).
      st = t.Append();
      if (st.ok()) {
        grid_->setFocus();
        grid_->setCurrentIndex(model_->index(model_->InsertRow(), 0));
        return;
      }
      break;
    }
    case NavButton::kEdit:
      st = t.Edit();
      break;
    case NavButton::kPost:
      if (t.state() != kv::data::DatasetState::kEdit &&
          t.state() != kv::data::DatasetState::kInsert) {
        return;
      }
      PostPending();
      ShowCurrentRecord();
      return;
    case NavButton::kCancel:
      t.Cancel();
      break;
  }
  if (!st.ok() && !st.IsNotFound()) {
    kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                 kv::ui::Icon::kError);
  }
  ShowCurrentRecord();
}

bool TRiyoshaForm::PostPending() {
  kv::data::Dataset& t = *model_->dataset();
  auto pending = [&t] {
    return t.state() == kv::data::DatasetState::kEdit ||
           t.state() == kv::data::DatasetState::kInsert;
  };
  // What is being typed in a cell belongs to the row posted.
  if (pending() && delegate_ != nullptr) delegate_->CommitOpenEditor();
  if (!pending()) return true;
  if (!model_->PendingRowWritable()) return false;
  const Status st = t.Post();
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                 kv::ui::Icon::kError);
  }
  return st.ok();
}

void TRiyoshaForm::FollowGrid(const QModelIndex& now) {
  if (showing_record_ || !now.isValid()) return;
  // Qt moves the cell itself off a row the table removes, in the middle of the table's
  // step: the grid is put on the table's record once the step is done.
  if (model_->RowsChanging()) {
    QTimer::singleShot(0, this, &TRiyoshaForm::ShowCurrentRecord);
    return;
  }
  if (now.row() == model_->InsertRow()) return;
  kv::data::Dataset& t = *model_->dataset();
  if (t.state() != kv::data::DatasetState::kInsert && t.CurrentRow() == now.row()) return;
  bool ok = PostPending();
  // The post may have moved rows about (a reader whose number changed takes its place in
  // the order); the cell has moved with them.
  const int row = grid_->currentIndex().row();
  if (ok && row >= 0 && row != model_->InsertRow() && row != t.CurrentRow()) {
    const Status st = t.MoveTo(row);
    if (!st.ok()) {
      kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                   kv::ui::Icon::kError);
      ok = false;
    }
  }
  // Refused: back to the row still in edit, once the view has finished its own move (it
  // selects the cell clicked after telling of it).
  if (!ok) QTimer::singleShot(0, this, &TRiyoshaForm::ShowCurrentRecord);
}

void TRiyoshaForm::ShowCurrentRecord() {
  const kv::data::Dataset& t = *model_->dataset();
  const int insert_row = model_->InsertRow();
  const int row = insert_row >= 0 ? insert_row : t.CurrentRow();
  if (row < 0 || row >= model_->rowCount()) return;
  const QModelIndex cell = grid_->currentIndex();
  const int column = cell.isValid() ? cell.column() : 0;
  if (cell.row() == row && grid_->selectionModel()->isSelected(cell)) return;
  showing_record_ = true;
  grid_->selectionModel()->setCurrentIndex(model_->index(row, column),
                                           QItemSelectionModel::ClearAndSelect);
  showing_record_ = false;
}

void TRiyoshaForm::BitBtn1Click() { accept(); }

void TRiyoshaForm::done(int result) {
  // A row still in edit is written before the window goes (by the close button, Esc or the
  // title bar), or the window stays to have it put right or called off.
  if (kv::core::TDataModule1* dm = links_.data_module) {
    const auto state = dm->TableRiyosha.state();
    if (state == kv::data::DatasetState::kEdit || state == kv::data::DatasetState::kInsert) {
      DBNavigator1Click(NavButton::kPost);
      if (dm->TableRiyosha.state() != kv::data::DatasetState::kBrowse) return;
    }
  }
  QDialog::done(result);
}

void TRiyoshaForm::N2Click() {
  kv::core::TDataModule1* dm = links_.data_module;
  if (dm == nullptr) return;
  const int answer = kv::ui::Dialogs().MessageBox(
      QStringLiteral("年度更新をすると現在のHRNOが旧HRNOになります。\n"
                     "この動作は取り消せませんがよろしいですか。"),
      QStringLiteral("確認"), kv::ui::kOk | kv::ui::kCancel, kv::ui::Icon::kQuestion, kv::ui::kOk);
  if (answer != kv::ui::kOk) return;

  const kv::Date today = links_.today ? links_.today() : kv::Date::Today();
  const int year = kv::settings::Nendo(today);
  // A renewal killed after its commit owes the ini file its year: settled before it is read.
  // Failing that, the year read may be too old; the renewal below tries again and says why.
  riyosha::FinishRenewalYear(RiyoshaFile(*dm), links_.ini_file);
  if (riyosha::LastRenewalYear(links_.ini_file) == year) {
    const int again = kv::ui::Dialogs().MessageBox(
        QStringLiteral("%1年度の年度更新はすでに行われています。\n"
                       "もう一度行うと、すべての利用者の旧HRNOが空になります。\n"
                       "それでも年度更新をしますか")
            .arg(year),
        QStringLiteral("確認"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kWarning, kv::ui::kNo);
    if (again != kv::ui::kYes) return;
  }

  int count = 0;
  Status st;
  Status saved;
  {
    Suspended suspended{grid_, menu_, bitbtn1_};
    for (QToolButton* b : nav_) b->setEnabled(false);
    st = riyosha::RenewForYear(RiyoshaFile(*dm), links_.ini_file, year, &count, &saved,
                               [this](int done) {
      // Shown as it goes, but not redrawn for every one of a few thousand readers.
      if (done % 50 == 0) {
        panel1_->setText(QStringLiteral("%1件処理済み").arg(done));
        panel1_->repaint();
      }
    });
    for (QToolButton* b : nav_) b->setEnabled(true);
  }
  dm->TableRiyosha.Refresh();
  if (!st.ok()) {
    panel1_->clear();
    kv::ui::Dialogs().MessageBox(QStringLiteral("年度更新できませんでした。\n") + Q(st.message()),
                                 QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  panel1_->setText(QStringLiteral("%1件処理済み").arg(count));
  QString text = QStringLiteral("%1年度の年度更新が終わりました（%2件）").arg(year).arg(count);
  if (!saved.ok()) {
    text += QStringLiteral("\n年度更新をした年度を設定ファイルに書けませんでした"
                           "（次に年度更新を選んだときに書き直します）。\n") +
            Q(saved.message());
  }
  kv::ui::Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk,
                               saved.ok() ? kv::ui::Icon::kInformation : kv::ui::Icon::kWarning);
}

}  // namespace kv::desk
