/*
 * A one-line input dialog whose Cancel and Esc both empty the field before closing, so callers
 * read an empty text as cancelled.
 */
#include "desk/InputDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/help.h"
#include "ui_InputDlg.h"

namespace kv::desk {

TF_InputDlg* F_InputDlg = nullptr;

// With CustomizeWindowHint, only the title is shown, so the frame has no close button; the dialog
// is left through OK, Cancel or Esc.
TF_InputDlg::TF_InputDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TF_InputDlg>()) {
  ui_->setupUi(this);
  // Numbers are typed or scanned: no kana conversion in between.
  ui_->Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
  kv::ui::InstallHelp(this, 0);
  connect(ui_->Button1, &QPushButton::clicked, this, &TF_InputDlg::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TF_InputDlg::Button2Click);
}

TF_InputDlg::~TF_InputDlg() {
  if (F_InputDlg == this) F_InputDlg = nullptr;
}

QLabel* TF_InputDlg::Label1() const { return ui_->Label1; }
QLineEdit* TF_InputDlg::Edit1() const { return ui_->Edit1; }
QPushButton* TF_InputDlg::Button1() const { return ui_->Button1; }
QPushButton* TF_InputDlg::Button2() const { return ui_->Button2; }

// Stored as the dynamic property helpContext on the dialog itself.
void TF_InputDlg::SetHelpContext(int context) { setProperty("helpContext", context); }
int TF_InputDlg::HelpContext() const { return property("helpContext").toInt(); }

void TF_InputDlg::Button1Click() { accept(); }

void TF_InputDlg::Button2Click() {
  ui_->Edit1->clear();
  // Calls the base reject directly, because the override below calls this method and calling it
  // again would recurse.
  QDialog::reject();
}

// Routes Esc through Button2Click so the field is emptied on every cancel path.
void TF_InputDlg::reject() { Button2Click(); }

}  // namespace kv::desk
