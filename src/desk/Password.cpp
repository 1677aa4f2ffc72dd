/*
 * Holds the administrator password dialog and the lookup of the stored password. StoredPassword
 * reads the Pass key of the Kihon section from the setup form's own IniFile while that form
 * exists, and otherwise from the file settings::IniFileName names. OKBtnClick gives that and the
 * typed text to kv::password::Verify and sets pass_ok_. It shows an error box on a mismatch and
 * then accepts in both cases, so the dialog's result code never tells the two apart; only pass_ok_
 * does. FormCreate clears the field and pass_ok_ when the dialog is built.
 */
#include "desk/Password.h"

#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

#include "platform/config/ini_file.h"
#include "platform/ui/dialogs.h"
#include "shared/core/password.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/setup.h"
#include "ui_Password.h"

namespace kv::desk {

TPasswordDlg* PasswordDlg = nullptr;

namespace {

// The password edit shows "*" for each character, whatever the platform style draws.
class StarMaskStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Returns the character code for '*' as the mask character; every other hint goes to the base
    // style.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

std::string StoredPassword() {
  if (kv::forms::SetupForm != nullptr) {
    return kv::forms::SetupForm->IniFile().ReadString(kv::settings::kSecKihon,
                                                      kv::settings::kKeyPass, "");
  }
  std::filesystem::path ini;
  // When the ini file name cannot be found, an empty string is returned without reading any file.
  if (!kv::settings::IniFileName(&ini).ok()) return {};
  return kv::config::IniFile(ini).ReadString(kv::settings::kSecKihon, kv::settings::kKeyPass, "");
}

TPasswordDlg::TPasswordDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TPasswordDlg>()) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* style = new StarMaskStyle();
  // Parented to the dialog so it is freed with it; setStyle does not take ownership.
  style->setParent(this);
  ui_->Password->setStyle(style);
  // Passwords are typed in ASCII: no kana conversion in between.
  ui_->Password->setAttribute(Qt::WA_InputMethodEnabled, false);
  connect(ui_->OKBtn, &QPushButton::clicked, this, &TPasswordDlg::OKBtnClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  FormCreate();
}

TPasswordDlg::~TPasswordDlg() {
  if (PasswordDlg == this) PasswordDlg = nullptr;
}

QLineEdit* TPasswordDlg::Password() const { return ui_->Password; }
QPushButton* TPasswordDlg::OKBtn() const { return ui_->OKBtn; }
QPushButton* TPasswordDlg::CancelBtn() const { return ui_->CancelBtn; }

void TPasswordDlg::FormCreate() {
  ui_->Password->clear();
  pass_ok_ = false;
}

void TPasswordDlg::OKBtnClick() {
  const std::string stored = StoredPassword();
  // The string_view points into `typed`, which lives until the end of this method, past the Verify
  // call.
  const QByteArray typed = ui_->Password->text().toUtf8();
  if (kv::password::Verify(stored, std::string_view(typed.constData(), typed.size()))) {
    pass_ok_ = true;
  } else {
    // The message is shown before accept(), so the dialog closes after a wrong password too, with
    // pass_ok_ false.
    kv::ui::Dialogs().MessageBox(QStringLiteral("パスワードが違います"), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    pass_ok_ = false;
  }
  accept();
}

}  // namespace kv::desk
