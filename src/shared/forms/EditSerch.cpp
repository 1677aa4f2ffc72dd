/*
 * A small window kept on top of the entry form; it either jumps to a registration number or starts
 * the entry form's quick filter. The constructor registers the window with its TInputForm, whose
 * Button4Click shows it through ShowOver. Button1Click reads ComboBox1 and Edit1 and calls back
 * into the entry form: LeaveRecord, Locate and SyncViews for a jump, StartQuickFilter for a
 * filter.
 */
#include "shared/forms/EditSerch.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/data/dataset.h"
#include "platform/ui/dialogs.h"
#include "shared/forms/Input.h"
#include "shared/forms/progress_window.h"
#include "ui_EditSerch.h"

namespace kv::forms {

TEditSerchForm* EditSerchForm = nullptr;

namespace {

// The first list item, meaning no field is chosen; Button1Click does nothing while it is shown.
const QString kPrompt = QStringLiteral("項目名");
const QString kNumber = QStringLiteral("登録番号");

}  // namespace

TEditSerchForm::TEditSerchForm(TInputForm* entry, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TEditSerchForm>()),
      entry_(entry) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(false);
  ui_->ComboBox1->addItems({kPrompt, kNumber, QStringLiteral("著者名"), QStringLiteral("書名"),
                            QStringLiteral("出版者")});
  ui_->ComboBox1->setCurrentIndex(0);
  connect(ui_->Button1, &QPushButton::clicked, this, &TEditSerchForm::Button1Click);
  if (entry_ != nullptr) entry_->SetQuickSearchForm(this);
  EditSerchForm = this;
}

TEditSerchForm::~TEditSerchForm() {
  if (EditSerchForm == this) EditSerchForm = nullptr;
  // Unregisters only while entry_ is still the process-wide InputForm. When EditCollection frees
  // the entry form first, that form's destructor has already cleared InputForm, so the freed form
  // is not touched.
  if (InputForm == entry_ && entry_ != nullptr) entry_->SetQuickSearchForm(nullptr);
}

QComboBox* TEditSerchForm::ComboBox1() const { return ui_->ComboBox1; }
QLineEdit* TEditSerchForm::Edit1() const { return ui_->Edit1; }
QPushButton* TEditSerchForm::Button1() const { return ui_->Button1; }

void TEditSerchForm::ShowOver(QWidget* over) {
  show();
  CentreWindow(this, over);
  raise();
  activateWindow();
}

void TEditSerchForm::Button1Click() {
  if (entry_ == nullptr) return;
  const QString shown = ui_->ComboBox1->currentText();
  if (shown == kPrompt) return;
  kv::data::Dataset* ds = entry_->DataSet();
  if (shown == kNumber) {
    bool ok = false;
    // Spaces around the number are allowed; text such as "12a" fails the conversion.
    const qlonglong number = ui_->Edit1->text().trimmed().toLongLong(&ok);
    if (!ok) {
      // The window stays for the number to be put right.
      kv::ui::Dialogs().MessageBox(
          QStringLiteral("'%1' は正しい整数値ではありません").arg(ui_->Edit1->text()),
          kv::ui::ApplicationTitle(), kv::ui::kOk, kv::ui::Icon::kError);
      return;
    }
    if (ds == nullptr || !ds->Active() || !entry_->LeaveRecord()) return;
    const Status st = ds->Locate("登録番号", {kv::Value::Integer(number)});
    // NotFound goes on like a found number: the views are synced and the window hides.
    if (!st.ok() && !st.IsNotFound()) {
      kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), kv::ui::ApplicationTitle(),
                                   kv::ui::kOk, kv::ui::Icon::kError);
      return;
    }
    entry_->SyncViews();
    hide();
    return;
  }
  // The field is the item at the list's position, whatever text was typed over it.
  const int at = ui_->ComboBox1->currentIndex();
  const std::string field = at >= 0 ? ui_->ComboBox1->itemText(at).toStdString() : std::string();
  // kFailed has already been reported by the entry form, so the window just stays open.
  switch (entry_->StartQuickFilter(field, ui_->Edit1->text().toStdString())) {
    case TInputForm::QuickFilter::kFound:
      hide();
      break;
    case TInputForm::QuickFilter::kNone:
      kv::ui::Dialogs().ShowMessage(QStringLiteral("該当するものはありません"));
      break;
    case TInputForm::QuickFilter::kFailed:
      break;
  }
}

}  // namespace kv::forms
