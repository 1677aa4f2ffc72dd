#include "desk/riyosya.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "desk/riyosya_data.h"
#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/forms/CsvCnv.h"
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

// The grid's model: refuses a 利用者番号 that another reader has or that lies in the book
// range before the dataset writes it.
// Holds the reader table's lock from the look for a number to the write that uses it, so
// that two desks giving readers the same number at once cannot both pass the look.
class NumberLock {
 public:
  explicit NumberLock(kv::data::TableDataset* ds) : table_(ds->table()) {}
  ~NumberLock() {
    if (held_) table_->UnlockTable();
  }
  NumberLock(const NumberLock&) = delete;
  NumberLock& operator=(const NumberLock&) = delete;
  Status Take() {
    if (table_ == nullptr) return Status::OK();
    KV_RETURN_IF_ERROR(table_->LockTable());
    held_ = true;
    return Status::OK();
  }

 private:
  kv::dbase::Table* table_;
  bool held_ = false;
};

class ReaderGridModel : public kv::ui::DatasetModel {
 public:
  ReaderGridModel(kv::data::TableDataset* ds, std::filesystem::path table, QObject* parent)
      : DatasetModel(ds, parent), readers_(ds), table_(std::move(table)) {}

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    const int field = FieldIndex(index.column());
    if (role == Qt::EditRole && field >= 0 && dataset()->FieldAt(field).name() == "利用者番号") {
      bool is_number = false;
      const qlonglong number = value.toString().trimmed().toLongLong(&is_number);
      if (is_number) {
        const kv::Value current = dataset()->ValueAt(index.row(), field);
        const bool unchanged = current.kind() == kv::Value::Kind::kInteger && current.integer() == number;
        if (!unchanged) {
          NumberLock lock(readers_);
          std::string problem;
          if (Status st = lock.Take(); !st.ok()) problem = st.message();
          if (problem.empty()) problem = ProblemOf(number);
          if (!problem.empty()) {
            kv::ui::Dialogs().MessageBox(Q(problem), QStringLiteral("確認"), kv::ui::kOk,
                                         kv::ui::Icon::kWarning);
            return false;
          }
          return DatasetModel::setData(index, value, role);
        }
      }
    }
    return DatasetModel::setData(index, value, role);
  }

  // Why `number` cannot be a new reader's number; empty when it can.
  std::string ProblemOf(int64_t number) const {
    return riyosha::ReaderNumberProblem(table_, number, 0, kv::settings::RiyoshaNOStart());
  }

 private:
  kv::data::TableDataset* readers_;
  std::filesystem::path table_;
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
      {NavButton::kRefresh, "↻", "データの更新"},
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
    model_ = new ReaderGridModel(&dm->TableRiyosha, RiyoshaFile(*dm), this);
    model_->SetColumns({{"利用者番号", QString(), true},
                        {"所属", QStringLiteral("所属コード"), true},
                        {"HRNO", QString(), true},
                        {"氏名", QString(), true},
                        {"ふりがな", QString(), true},
                        {"旧HRNO", QString(), true}});
    grid_->setModel(model_);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->setColumnWidth(3, 160);
    grid_->setColumnWidth(4, 160);
  }

  connect(csv1_, &QAction::triggered, this, &TRiyoshaForm::CSV1Click);
  connect(n2_, &QAction::triggered, this, &TRiyoshaForm::N2Click);
  connect(bitbtn1_, &QPushButton::clicked, this, &QDialog::accept);
  kv::ui::InstallHelp(this, kHelpContext);
  RiyoshaForm = this;
}

TRiyoshaForm::~TRiyoshaForm() {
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
      // A reader is found by number: the new record starts with one, checked like an edit.
      QString text;
      if (!kv::ui::Dialogs().InputQuery(QStringLiteral("利用者の追加"),
                                        QStringLiteral("利用者番号を入力してください"), &text)) {
        return;
      }
      bool is_number = false;
      const qlonglong number = text.trimmed().toLongLong(&is_number);
      if (!is_number) {
        kv::ui::Dialogs().MessageBox(QStringLiteral("正しい利用者番号を入力してください"),
                                     QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kWarning);
        return;
      }
      NumberLock lock(&dm->TableRiyosha);
      st = lock.Take();
      if (!st.ok()) break;
      if (const std::string problem = model_->ProblemOf(number); !problem.empty()) {
        kv::ui::Dialogs().MessageBox(Q(problem), QStringLiteral("確認"), kv::ui::kOk,
                                     kv::ui::Icon::kWarning);
        return;
      }
      st = t.Append();
      if (st.ok()) st = t.FieldByName("利用者番号").SetAsInteger(number);
      if (st.ok()) st = t.Post();
      if (!st.ok()) t.Cancel();
      break;
    }
  }
  if (!st.ok() && !st.IsNotFound()) {
    kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                                 kv::ui::Icon::kError);
  }
  if (t.CurrentRow() >= 0) {
    grid_->setCurrentIndex(model_->index(t.CurrentRow(), grid_->currentIndex().isValid()
                                                             ? grid_->currentIndex().column()
                                                             : 0));
  }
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
  {
    Suspended suspended{grid_, menu_, bitbtn1_};
    for (QToolButton* b : nav_) b->setEnabled(false);
    st = riyosha::Renew(RiyoshaFile(*dm), &count, [this](int done) {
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
  const Status saved = riyosha::SaveRenewalYear(links_.ini_file, year);
  QString text = QStringLiteral("%1年度の年度更新が終わりました（%2件）").arg(year).arg(count);
  if (!saved.ok()) {
    text += QStringLiteral("\n年度更新をした年度を設定ファイルに書けませんでした。\n") + Q(saved.message());
  }
  kv::ui::Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk,
                               saved.ok() ? kv::ui::Icon::kInformation : kv::ui::Icon::kWarning);
}

}  // namespace kv::desk
