/*
 * StoredPassword picks the settings file (the settings form's file path when that form exists,
 * else the name from the settings module) and looks up the password key there, turning a failed
 * read into an error instead of an empty value. The dialog draws its characters as stars through
 * its own style, turns off input methods, and on OK reads the stored value afresh, verifies the
 * typed UTF-8 text against it, sets pass_ok_ and closes with accept() whatever the outcome. The
 * global PasswordDlg is reset by the destructor when it still points at the dialog being
 * destroyed.
 */
#include "shared/forms/Password.h"

#include <QLineEdit>
#include <optional>
#include <QProxyStyle>
#include <QPushButton>

#include "platform/config/ini_file.h"
#include "platform/ui/dialogs.h"
#include "shared/core/password.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/setup.h"
#include "ui_Password.h"

namespace kv::forms {

// Set by the code that shows the dialog; the destructor resets it only when it still points at
// that dialog.
TPasswordDlg* PasswordDlg = nullptr;

namespace {

// The password edit shows "*" for each character, whatever the platform style draws.
class StarMaskStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // The style hint is the character code itself, so each typed character is drawn as this one.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

Status StoredPassword(std::string* stored) {
  std::filesystem::path file;
  // Only the path of the settings form's file is taken; the value is then looked up through a new
  // IniFile on that path.
  if (kv::forms::SetupForm != nullptr) {
    file = kv::forms::SetupForm->IniFile().path();
  } else {
    KV_RETURN_IF_ERROR(kv::settings::IniFileName(&file));
  }
  std::optional<std::string> value;
  const Status st =
      kv::config::IniFile(file).Lookup(kv::settings::kSecKihon, kv::settings::kKeyPass, &value);
  if (!st.ok()) {
    return Status::IOError("設定ファイル " + file.string() +
                           " のパスワードを読めないので、確かめられません。\n" + st.message());
  }
  *stored = value.value_or("");
  return Status::OK();
}

TPasswordDlg::TPasswordDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TPasswordDlg>()) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // QWidget::setStyle does not take ownership, so the style is parented to the dialog and deleted
  // with it.
  auto* style = new StarMaskStyle();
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
  // Each dialog starts with empty text and with pass_ok_ false, so closing by Cancel reports a
  // failed check.
  ui_->Password->clear();
  pass_ok_ = false;
}

void TPasswordDlg::OKBtnClick() {
  std::string stored;
  if (const Status st = StoredPassword(&stored); !st.ok()) {
    // Unreadable settings refuse: an empty password must not open the guard.
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    pass_ok_ = false;
    // Every OK path ends in accept(); success is told by PassOK(), not by the dialog's result.
    accept();
    return;
  }
  // The bytes stay in this local array for the whole Verify call that views them.
  const QByteArray typed = ui_->Password->text().toUtf8();
  if (kv::password::Verify(stored, std::string_view(typed.constData(), typed.size()))) {
    pass_ok_ = true;
  } else {
    kv::ui::Dialogs().MessageBox(QStringLiteral("パスワードが違います"), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    pass_ok_ = false;
  }
  accept();
}

}  // namespace kv::forms
