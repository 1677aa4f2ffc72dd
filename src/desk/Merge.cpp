/*
 * Lets the librarian pick a dBase file and merge it into the 図書 table of the data folder, in four
 * steps: check, ask, run, report. BitBtn1Click fills the read-only Edit1 through
 * OpenDialog1CanClose, and BitBtn5Click does all the work. It has merge::CheckFile fill a Plan,
 * refuses on a failed Status, on listed problems or on zero records, then asks with the Plan's
 * counts. After a yes it has merge::Run fill a Result behind TMergeWaitForm, and TableZosho of
 * links_.data_module is refreshed after the run. The global MergeForm points at the live form.
 */
#include "desk/Merge.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "desk/MergeWait.h"
#include "desk/merge_data.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/paint_now.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"

namespace kv::desk {

// Set by the constructor and cleared by the destructor only while it still points at that form, so
// freeing an older form never clears a newer one's entry.
TMergeForm* MergeForm = nullptr;

namespace {

// Turns the std::string messages of Status and of the merge functions into QStrings, read as
// UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Each outcome of the merge is reported through this OK-only box titled 確認; only the icon changes.
void Tell(const QString& text, kv::ui::Icon icon) {
  kv::ui::Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk, icon);
}

}  // namespace

TMergeForm::TMergeForm(DeskLinks links, QWidget* parent)
    : QDialog(parent), links_(std::move(links)) {
  setObjectName(QStringLiteral("MergeForm"));
  setWindowTitle(QStringLiteral("データの併合"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  label1_ = new QLabel(QStringLiteral("併合するデータのファイル名"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  edit1_ = new QLineEdit(this);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  // Read-only: the path comes only from the file dialog through OpenDialog1CanClose, so
  // BitBtn5Click sees either an empty field or a chosen file.
  edit1_->setReadOnly(true);
  edit1_->setMinimumWidth(420);
  bitbtn1_ = new QPushButton(QStringLiteral("参照"), this);
  bitbtn1_->setObjectName(QStringLiteral("BitBtn1"));
  bitbtn5_ = new QPushButton(QStringLiteral("実行"), this);
  bitbtn5_->setObjectName(QStringLiteral("BitBtn5"));
  bitbtn4_ = new QPushButton(QStringLiteral("キャンセル"), this);
  bitbtn4_->setObjectName(QStringLiteral("BitBtn4"));

  auto* file_row = new QHBoxLayout;
  file_row->addWidget(edit1_, 1);
  file_row->addWidget(bitbtn1_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bitbtn5_);
  buttons->addWidget(bitbtn4_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label1_);
  layout->addLayout(file_row);
  layout->addSpacing(12);
  layout->addLayout(buttons);

  connect(bitbtn1_, &QPushButton::clicked, this, &TMergeForm::BitBtn1Click);
  connect(bitbtn5_, &QPushButton::clicked, this, &TMergeForm::BitBtn5Click);
  // キャンセル only rejects; nothing is checked or merged except from 実行.
  connect(bitbtn4_, &QPushButton::clicked, this, &QDialog::reject);
  kv::ui::InstallHelp(this, kHelpContext);
  MergeForm = this;
}

TMergeForm::~TMergeForm() {
  if (MergeForm == this) MergeForm = nullptr;
}

void TMergeForm::BitBtn1Click() {
  // The dialog starts in the folder of the file chosen before, or with an empty folder (the
  // dialog's own choice) when none was chosen yet.
  const QString dir = edit1_->text().isEmpty() ? QString() : QFileInfo(edit1_->text()).absolutePath();
  const QString file = kv::ui::Dialogs().OpenFile(QStringLiteral("併合するデータのファイル"), dir,
                                                   QStringLiteral("dBaseファイル|*.dbf"),
                                                   QStringLiteral("dbf"));
  // A cancelled dialog returns an empty name, and Edit1 keeps its earlier path.
  if (!file.isEmpty()) OpenDialog1CanClose(file);
}

void TMergeForm::OpenDialog1CanClose(const QString& file) {
  // Stored absolute, with the platform's separators (backslashes on Windows).
  edit1_->setText(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
}

void TMergeForm::BitBtn5Click() {
  kv::core::TDataModule1* dm = links_.data_module;
  // Without a data module there is no table to merge into, so 実行 does nothing and shows nothing.
  if (dm == nullptr) return;
  if (edit1_->text().isEmpty()) {
    Tell(QStringLiteral("併合するデータのファイルを選んでください"), kv::ui::Icon::kWarning);
    return;
  }
  const std::filesystem::path source = edit1_->text().toStdString();
  const std::filesystem::path zosho =
      dm->data_folder() / (std::string(kv::tables::kZosho) + ".dbf");
  // The same first reader number goes to both CheckFile and Run, so the check and the merge judge
  // the file by the same rule.
  const int64_t first_reader = kv::settings::RiyoshaNOStart();

  merge::Plan plan;
  Status st;
  {
    // The wait cursor is restored before any message box is shown, on every outcome of the check.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    st = merge::CheckFile(source, zosho, first_reader, &plan);
    QGuiApplication::restoreOverrideCursor();
  }
  if (!st.ok()) {
    Tell(QStringLiteral("このファイルは併合できません。\n") + Q(st.message()), kv::ui::Icon::kError);
    return;
  }
  // The file could be read, but some records or fields are refused; RefusalText lists them and
  // nothing is merged.
  if (!plan.problems.empty()) {
    Tell(Q(merge::RefusalText(plan)), kv::ui::Icon::kWarning);
    return;
  }
  if (plan.records == 0) {
    Tell(QStringLiteral("このファイルには併合するデータがありません"), kv::ui::Icon::kInformation);
    return;
  }
  // No is the default button, so Enter alone never starts the merge. Example: records 10, updates
  // 6, state_changes 2, appends 4 gives "10件… 更新 6件（…2件） 追加 4件".
  const int answer = kv::ui::Dialogs().MessageBox(
      QStringLiteral("%1件のデータを図書データに併合します。\n"
                     "　更新 %2件（うち除籍・不明の状態が変わるもの %3件）\n"
                     "　追加 %4件\nよろしいですか")
          .arg(plan.records)
          .arg(plan.updates)
          .arg(plan.state_changes)
          .arg(plan.appends),
      QStringLiteral("併合の確認"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion,
      kv::ui::kNo);
  if (answer != kv::ui::kYes) return;

  merge::Result result;
  {
    // Freed when the merge ends, whichever way.
    auto wait = std::make_unique<TMergeWaitForm>(this);
    // Painted at once, because Run blocks the event loop until the merge ends.
    kv::ui::ShowAndPaint(wait.get());
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    st = merge::Run(source, zosho, first_reader, &result);
    QGuiApplication::restoreOverrideCursor();
  }
  // The shared table sees the new and changed books (whatever its filter).
  dm->TableZosho.Refresh();
  if (!st.ok()) {
    Tell(QStringLiteral("併合できませんでした。\n") + Q(st.message()), kv::ui::Icon::kError);
    return;
  }
  Tell(QStringLiteral("併合が終わりました。\n　更新 %1件\n　追加 %2件")
           .arg(result.updated)
           .arg(result.appended),
       kv::ui::Icon::kInformation);
  // Only a finished merge closes the window; each refusal or failure above leaves it open with the
  // file still chosen.
  accept();
}

}  // namespace kv::desk
