/*
 * The main menu window. Each button opens a desk window or a print, and several first ask
 * PWordCheck for the administrator password. The constructor sets the MainForm global, then
 * connects the buttons, enables them from kMenuFunctions, and styles and sizes the window, ending
 * with the offer to carry an old settings file over. While a window opened from here runs, several
 * handlers point a global (PasswordDlg, F_InputDlg, BookSearchForm, RiyouSerchForm, ClassForm) at
 * it and clear it afterwards. Filters put on the data module's shared datasets are undone by
 * FilterGuard.
 */
#include "desk/MainForm.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "desk/Class.h"
#include "desk/ClassBar.h"
#include "desk/Daicho.h"
#include "desk/InputDlg.h"
#include "desk/Kashidashi.h"
#include "desk/KashidashiIchiran.h"
#include "desk/KashidashiLinks.h"
#include "desk/Merge.h"
#include "desk/Kojin.h"
#include "shared/forms/Password.h"
#include "desk/PrintRange.h"
#include "desk/RiyouSerch.h"
#include "desk/Tenken.h"
#include "desk/riyosya.h"
#include "desk/Splash.h"
#include "desk/TokusokuRep.h"
#include "desk/TotalBooks.h"
#include "desk/TotalBunya.h"
#include "desk/YoyakuEntry.h"
#include "desk/YoyakuRep.h"
#include "desk/ZoshoBunrui.h"
#include "desk/desk_startup.h"
#include "desk/menu_functions.h"
#include "platform/config/alias_store.h"
#include "platform/config/config_dir.h"
#include "platform/data/filter_guard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/BookSearch.h"
#include "shared/forms/Input.h"
#include "shared/forms/setup.h"
#include "ui_MainForm.h"

namespace kv::desk {

// Set by the constructor and cleared by the destructor; DeskLinks::FromGlobals reaches the
// password guard and the input dialog through it.
TMainForm* MainForm = nullptr;

namespace fs = std::filesystem;

namespace {

// Applied in FormCreate to each control that has a hint.
constexpr int kHintMilliseconds = 7000;
// Looked for in kv::config::WindowsDir() by IniVersionUp.
constexpr char kOldIniName[] = "wimdow.ini";

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// Copies `from` to `to` unless `to` exists, without ever leaving a partial `to`: the copy
// goes to a temporary file in the target folder first and is then linked under the final
// name, which fails (EEXIST) rather than replace a file that appeared meanwhile.
Status CopyWithoutOverwrite(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Example: for /x/Kiravel.ini and process 1234, the copy is written to
  // /x/.Kiravel.ini.copy-1234. Keeping it in the same folder lets link() give it the final name.
  const fs::path tmp =
      to.parent_path() / ("." + to.filename().string() + ".copy-" + std::to_string(::getpid()));
  // Clears a temporary left behind by an earlier run that had the same process id.
  fs::remove(tmp, ec);
  if (!fs::copy_file(from, tmp, fs::copy_options::none, ec)) {
    fs::remove(tmp, ec);
    return Status::IOError(to.parent_path().string() + " にコピーできません: " + ec.message());
  }
  // Flushes the copy to disk before it gets its final name. If the file cannot be opened, the
  // flush is skipped and the link is still tried.
  if (const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  Status result;
  if (::link(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    // EEXIST leaves result ok: the file that appeared meanwhile is kept and counts as done.
    if (err != EEXIST) {
      result = Status::IOError(to.string() + " を作れません: " + std::strerror(err));
    }
  }
  // Removed in every case; on success the data stays reachable under `to` through the link.
  fs::remove(tmp, ec);
  return result;
}

}  // namespace

// A fixed-size window with minimise and close buttons only; no maximise hint is given.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TMainForm>()) {
  ui_->setupUi(this);
  // Set before Wire and FormCreate so that the global is valid for anything they run.
  MainForm = this;
  Wire();
  ApplyMenuFunctions();
  FormCreate();
}

// Cleared only while it still names this window, so a later main form is not unset.
TMainForm::~TMainForm() {
  if (MainForm == this) MainForm = nullptr;
}

// Null when no child has that object name; ApplyMenuFunctions skips such names.
QPushButton* TMainForm::Button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}
QLabel* TMainForm::Label1() const { return ui_->Label1; }
QLabel* TMainForm::Label3() const { return ui_->Label3; }
QPlainTextEdit* TMainForm::Memo1() const { return ui_->Memo1; }

void TMainForm::Wire() {
  connect(ui_->Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
  connect(ui_->Button10, &QPushButton::clicked, this, &TMainForm::Button10Click);
  connect(ui_->Button20, &QPushButton::clicked, this, &TMainForm::Button20Click);
  connect(ui_->Button24, &QPushButton::clicked, this, &TMainForm::Button24Click);
  connect(ui_->Button25, &QPushButton::clicked, this, &TMainForm::Button25Click);
  connect(ui_->Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
  connect(ui_->Button6, &QPushButton::clicked, this, &TMainForm::Button6Click);
  connect(ui_->Button7, &QPushButton::clicked, this, &TMainForm::Button7Click);
  connect(ui_->Button16, &QPushButton::clicked, this, &TMainForm::Button16Click);
  connect(ui_->Button11, &QPushButton::clicked, this, &TMainForm::Button11Click);
  connect(ui_->Button12, &QPushButton::clicked, this, &TMainForm::Button12Click);
  connect(ui_->Button21, &QPushButton::clicked, this, &TMainForm::Button21Click);
  connect(ui_->Button22, &QPushButton::clicked, this, &TMainForm::Button22Click);
  // One handler for two buttons; Button9Click tells the list from the reminders by the sender.
  for (QPushButton* b : {ui_->Button9, ui_->Button18}) {
    connect(b, &QPushButton::clicked, this, [this, b] { Button9Click(b); });
  }
  // Four label and barcode prints share Button14Click, which chooses its settings by the sender.
  for (QPushButton* b : {ui_->Button8, ui_->Button13, ui_->Button14, ui_->Button15}) {
    connect(b, &QPushButton::clicked, this, [this, b] { Button14Click(b); });
  }
  connect(ui_->Button19, &QPushButton::clicked, this, &TMainForm::Button19Click);
  connect(ui_->Button17, &QPushButton::clicked, this, &TMainForm::Button17Click);
  connect(ui_->Button23, &QPushButton::clicked, this, &TMainForm::Button23Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TMainForm::BitBtn1Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TMainForm::BitBtn2Click);
  // Label3 acts as a web link through eventFilter.
  ui_->Label3->installEventFilter(this);
  kv::ui::InstallHelp(this, kHelpContext);
}

void TMainForm::ApplyMenuFunctions() {
  for (const MenuFunction& f : kMenuFunctions) {
    // A button the table marks unavailable stays visible but disabled.
    if (QPushButton* b = Button(f.button)) b->setEnabled(f.available);
  }
}

void TMainForm::FormCreate() {
  // Qt has no application-wide hint time: every control with a hint gets it.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (!w->toolTip().isEmpty()) w->setToolTipDuration(kHintMilliseconds);
  }

  // Light green window, framed groups, a teal title with curved corners. Set on the
  // controls themselves: a style sheet on the form would reach every window opened from it.
  for (QGroupBox* group : findChildren<QGroupBox*>()) {
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { background: #f3fbee; border: 1px solid #8fbf86; border-radius: 6px;"
        "  margin-top: 10px; padding: 6px 4px 4px 4px; font-weight: bold; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"
        "QPushButton { font-weight: normal; }"));
  }
  ui_->Label1->setStyleSheet(
      QStringLiteral("background: #1f7f7f; color: white; border: 2px solid #0f5f5f;"
                     "border-radius: 10px; padding: 8px; font-weight: bold; font-size: 18px;"));
  ui_->Memo1->setStyleSheet(QStringLiteral("background: transparent;"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xe6, 0xf4, 0xdc));
  setPalette(pal);
  setAutoFillBackground(true);
  // The link's resting colour; eventFilter switches between this and the hover colour.
  SetLinkColor(kLinkColor);

  ui_->Label1->setText(FromStd(kv::settings::SchoolName()) + QStringLiteral("図書館業務メニュー"));
  ui_->Label1->setAlignment(Qt::AlignCenter);
  setWindowTitle(QStringLiteral("キラベル（Kiravel）Version ") + TSplashForm::GetFileVersion() +
                 QStringLiteral(" "));
  adjustSize();
  // Example: a natural size of 640×500 becomes a fixed 720×500; a width above 720 is kept.
  setFixedSize(sizeHint().expandedTo(QSize(720, 0)));

  // Returns without a word unless the old settings file exists and the new one does not.
  IniVersionUp();
}

// --- Guards and dialogs ---

bool TMainForm::PWordCheck() {
  // PasswordDlg points to the dialog only while it is open. The answer is read before the pointer
  // is cleared and the dialog is destroyed.
  forms::TPasswordDlg dlg(this);
  forms::PasswordDlg = &dlg;
  dlg.exec();
  const bool ok = dlg.PassOK();
  forms::PasswordDlg = nullptr;
  return ok;
}

QString TMainForm::InputDlg(const QString& caption, const QString& prompt,
                            const QString& default_text, int help_context) {
  // The start-up dialog is put back after the temporary one is destroyed, so F_InputDlg never
  // names a dead dialog.
  TF_InputDlg* const startup_instance = F_InputDlg;
  QString value;
  {
    TF_InputDlg dlg(this);
    F_InputDlg = &dlg;
    dlg.setWindowTitle(caption);
    dlg.Label1()->setText(prompt);
    dlg.SetHelpContext(help_context);
    dlg.exec();
    value = dlg.Edit1()->text();
  }
  F_InputDlg = startup_instance;
  // The field's text after the dialog closes, or default_text when it is empty. Button7Click
  // passes an empty default, so an empty answer ends its loop.
  return value.isEmpty() ? default_text : value;
}

// --- The functions of the menu ---

void TMainForm::Button5Click() {
  // A fresh set of links for each opening of the desk.
  TKashidashiForm form(DeskLinks::FromGlobals(), this);
  form.exec();
}

void TMainForm::Button3Click() { YoyakuEntry(DeskLinks::FromGlobals()); }

void TMainForm::Button4Click() { YoyakuRep(); }

void TMainForm::YoyakuRep() {
  if (DataModule1 != nullptr) PrintReservationNotices(*DataModule1, this);
}

void TMainForm::Button10Click() {
  if (!PWordCheck()) return;
  TRiyoshaForm form(DeskLinks::FromGlobals(), this);
  form.exec();
}

void TMainForm::Button20Click() {
  if (!PWordCheck()) return;
  kv::core::TDataModule1* dm = DataModule1;
  if (dm == nullptr) return;
  // The catalogue editor on the live collection. Its 一覧印刷 previews the register over
  // the query filter's result (QueryZosho), titled as the librarian asked.
  kv::forms::EditCollection(this, dm, [this, dm](const QString& title) {
    // Uses the DaichoReport global when it exists; otherwise a report of its own, built on the
    // data module for this one preview and destroyed when the callback returns.
    std::unique_ptr<TDaichoReport> own;
    TDaichoReport* daicho = DaichoReport;
    if (daicho == nullptr) {
      own = std::make_unique<TDaichoReport>(*dm);
      daicho = own.get();
    }
    daicho->SetTitle(title);
    // The preview is placed over the catalogue editor while it is open, otherwise over the menu.
    QWidget* over = kv::forms::InputForm != nullptr ? static_cast<QWidget*>(kv::forms::InputForm)
                                                    : static_cast<QWidget*>(this);
    const Status st = daicho->QuickRep1().Preview(over);
    if (!st.ok()) {
      kv::ui::Dialogs().MessageBox(FromStd(st.message()), kv::ui::ApplicationTitle(), kv::ui::kOk,
                                   kv::ui::Icon::kError);
    }
  });
}

void TMainForm::Button24Click() {
  if (!PWordCheck()) return;
  TMergeForm form(DeskLinks::FromGlobals(), this);
  form.exec();
}

void TMainForm::Button25Click() {
  if (!PWordCheck()) return;
  // By absolute path beside this program: a bare name would be searched in PATH, and the
  // user's current folder must not decide which program runs.
  const QString program = QDir(ProgramFolder()).filePath(QString::fromLatin1(kEntryAppName));
  if (!QProcess::startDetached(program, QStringList())) {
    kv::ui::Dialogs().ShowMessage(
        QStringLiteral("プログラムを起動できませんでした。\nキラベルと同じフォルダに%1があるか"
                       "確かめてください")
            .arg(QString::fromLatin1(kEntryAppName)));
  }
}

// program_folder_ overrides the folder of the running executable when it is set.
QString TMainForm::ProgramFolder() const {
  return program_folder_.isEmpty() ? QCoreApplication::applicationDirPath() : program_folder_;
}

void TMainForm::Button1Click() { Serch(); }

void TMainForm::Serch() {
  // A fresh search form per use, so that class names changed in the settings show.
  kv::forms::TBookSearchForm form(this);
  // The global names the form only during exec.
  kv::forms::BookSearchForm = &form;
  form.exec();
  kv::forms::BookSearchForm = nullptr;
}

void TMainForm::Button6Click() {
  TRiyouSerchForm form(DeskLinks::FromGlobals(), this);
  RiyouSerchForm = &form;
  form.exec();
  RiyouSerchForm = nullptr;
}

void TMainForm::Button16Click() {
  if (DataModule1 == nullptr) return;
  // The day comes from the system date, not from DeskLinks.
  TZoshoBunruiForm form(DataModule1->data_folder(), Date::Today(), this);
  form.exec();
}

void TMainForm::Button11Click() {
  if (DataModule1 == nullptr) return;
  TKOJINForm form(DataModule1->data_folder(), this);
  form.exec();
}

void TMainForm::Button12Click() {
  if (DataModule1 == nullptr) return;
  TClassForm form(DataModule1->data_folder(), Date::Today(), this);
  ClassForm = &form;
  form.exec();
  ClassForm = nullptr;
}

void TMainForm::Button21Click() {
  if (DataModule1 == nullptr) return;
  TTotalBooksForm form(DataModule1->data_folder(), this);
  form.exec();
}

void TMainForm::Button22Click() {
  if (DataModule1 == nullptr) return;
  TTotalBunyaForm form(DataModule1->data_folder(), Date::Today(), this);
  form.exec();
}

void TMainForm::Button9Click(QPushButton* sender) {
  if (!PWordCheck()) return;
  if (DataModule1 == nullptr) return;
  PrintOverdue(*DataModule1, this,
               sender == ui_->Button18 ? OverduePrint::kList : OverduePrint::kReminders);
}

// Example: Button13 keys on 利用者番号, with 5 per sheet, kind 13 and help 23. Button14 keys on 登録番号,
// with 40 per sheet when SetupForm's Kihara2 is checked and 48 otherwise. Any other sender
// (Button8) gives 25 per sheet, kind 8 and help 14. These members change even when no data module
// lets the form open.
void TMainForm::Button14Click(QPushButton* sender) {
  int help_context = 0;
  print_key_field_ =
      sender == ui_->Button13 ? QStringLiteral("利用者番号") : QStringLiteral("登録番号");
  if (sender == ui_->Button13) {
    print_per_sheet_ = 5;
    print_kind_ = 13;
    help_context = 23;
  } else if (sender == ui_->Button14) {
    const bool kihara =
        kv::forms::SetupForm != nullptr && kv::forms::SetupForm->Kihara2()->isChecked();
    print_per_sheet_ = kihara ? 40 : 48;
    print_kind_ = 14;
    help_context = 25;
  } else if (sender == ui_->Button15) {
    print_per_sheet_ = 24;
    print_kind_ = 15;
    help_context = 26;
  } else {
    print_per_sheet_ = 25;
    print_kind_ = 8;
    help_context = 14;
  }
  if (DataModule1 == nullptr) return;
  TPrintRangeForm form(*DataModule1, {print_key_field_, print_per_sheet_, print_kind_}, this);
  form.SetHelpContext(help_context);
  form.exec();
}

void TMainForm::Button19Click() {
  if (DataModule1 != nullptr) PrintClassBarcodes(*DataModule1, this);
}

void TMainForm::Button17Click() {
  if (!PWordCheck()) return;
  TF_Tenken form(DeskLinks::FromGlobals(), this);
  form.exec();
}

void TMainForm::Button23Click() {
  if (!PWordCheck()) return;
  // The start-up instance, kept for the run: other windows read its controls.
  if (kv::forms::SetupForm != nullptr) kv::forms::SetupForm->exec();
}

void TMainForm::Button7Click() {
  if (!PWordCheck()) return;
  kv::core::TDataModule1* dm = DataModule1;
  if (dm == nullptr) return;
  kv::data::Dataset& loans = dm->TableKashidashi;
  // Asks again after a bad number; ends on an empty answer or after one list has been shown.
  for (;;) {
    const QString answer =
        InputDlg(QStringLiteral("利用者番号の入力"),
                 QStringLiteral("利用者番号を入力してください。(すべては99)"), QString(), 17);
    if (answer.isEmpty()) return;
    // Made inside the loop, so a continue destroys it and undoes a half-set filter before the next
    // question.
    kv::data::FilterGuard guard(loans);
    // "99" leaves the standing filter, so the list holds every open loan.
    if (answer != QStringLiteral("99")) {
      // Only a whole number reaches the filter text: anything else would change the
      // meaning of the expression rather than fail.
      bool is_number = false;
      // Example: " 123 " gives 123 and the filter "([返却済] <> True) and ([利用者番号]=123)". "12a" is no
      // number, so the message is shown and the question comes back.
      const qlonglong reader = answer.trimmed().toLongLong(&is_number);
      Status st;
      if (is_number) {
        st =
            loans.SetFilter("([返却済] <> True) and ([利用者番号]=" + std::to_string(reader) + ")");
        if (st.ok()) st = loans.SetFiltered(true);
      }
      if (!is_number || !st.ok()) {
        kv::ui::Dialogs().ShowMessage(QStringLiteral("正しい利用者番号を入力してください"));
        continue;
      }
    }
    {
      TKashidashiIchiranForm list(&loans, this);
      list.exec();
    }
    // The guard puts the standing filter "([返却済] <> True)" back.
    return;
  }
}

// --- Closing, help, the web link ---

int TMainForm::DueNoticeCount() {
  // Counts the reservations not yet processed whose notice still needs printing. Any failure, or a
  // missing data module, counts as 0, and the guard restores the dataset's filter on return.
  kv::core::TDataModule1* dm = DataModule1;
  if (dm == nullptr) return 0;
  kv::data::Dataset& yoyaku = dm->TableYoyaku;
  kv::data::FilterGuard guard(yoyaku);
  if (!yoyaku.SetFilter("(処理済 <> True) and (印刷必要 = True)").ok()) return 0;
  if (!yoyaku.SetFiltered(true).ok()) return 0;
  return yoyaku.RecordCount();
}

void TMainForm::BitBtn1Click() {
  // The question leads to printing the notices, so it is asked only where they can be
  // printed.
  if (MenuFunctionAvailable("Button4") && DueNoticeCount() > 0) {
    const int answer = kv::ui::Dialogs().MessageBox(
        QStringLiteral("予約通知を印刷する必要があるようですが今印刷しますか"),
        QStringLiteral("予約通知印刷完了の確認"), kv::ui::kYes | kv::ui::kNo,
        kv::ui::Icon::kQuestion);
    // Yes prints the notices and leaves the menu open; No, or no notices due, closes it.
    if (answer == kv::ui::kYes) {
      YoyakuRep();
      return;
    }
  }
  close();
}

void TMainForm::BitBtn2Click() { kv::ui::ShowHelp(kHelpContext, windowTitle()); }

void TMainForm::IniVersionUp() {
  const fs::path old_file = kv::config::WindowsDir() / kOldIniName;
  fs::path new_file;  // the settings file already there, whatever the case of its name
  if (!kv::settings::IniFileName(&new_file).ok()) return;
  std::error_code ec;
  // An error while checking for either file counts as the file being absent.
  if (!fs::exists(old_file, ec) || fs::exists(new_file, ec)) return;
  const int answer = kv::ui::Dialogs().MessageBox(
      QStringLiteral("以前のバージョンの設定ファイルがあります\nこのコンピュータの設定をすべての"
                     "コンピュータの設定として引き継ぎますか"),
      QStringLiteral("設定ファイルのバージョンアップ"), kv::ui::kYes | kv::ui::kNo,
      kv::ui::Icon::kQuestion);
  if (answer != kv::ui::kYes) return;
  // The new file is created only when it is still absent, and never as a partial file.
  const Status st = CopyWithoutOverwrite(old_file, new_file);
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(
        QStringLiteral("設定ファイルを引き継げませんでした。\n") + FromStd(st.message()),
        QStringLiteral("設定ファイルのバージョンアップ"), kv::ui::kOk, kv::ui::Icon::kError);
  }
}

void TMainForm::Label3Click() {
  if (!PWordCheck()) return;
  // Opened only after the administrator password.
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomePageUrl)));
}

void TMainForm::Label3MouseMove() { SetLinkColor(kLinkHoverColor); }

void TMainForm::CMMouseLeave(QObject* left) {
  if (left == ui_->Label3) SetLinkColor(kLinkColor);
}

// Stores the colour and sets it on the label as an underlined style.
void TMainForm::SetLinkColor(QRgb color) {
  link_color_ = color;
  ui_->Label3->setStyleSheet(QStringLiteral("color: %1; text-decoration: underline;")
                                 .arg(QColor::fromRgb(color).name(QColor::HexRgb)));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->Label3) {
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::Enter:
        Label3MouseMove();
        break;
      case QEvent::Leave:
        CMMouseLeave(watched);
        break;
      case QEvent::MouseButtonRelease:
        // A click counts only when the left button is released inside the label, so moving off the
        // label before release cancels it. Returning true stops the label from handling the
        // release itself.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            ui_->Label3->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
          Label3Click();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
  // Centred in its screen's available area on the first show only; later shows keep wherever the
  // window was moved.
  if (!placed_) {
    placed_ = true;
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QWidget::showEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  // Sent for every close, after the event has been accepted.
  emit Closed();
}

}  // namespace kv::desk
