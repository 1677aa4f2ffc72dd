/*
 * This is the maintenance window, which runs three operations from maint_ops on the data folder:
 * the rebuild, the deletion of returned loans up to a chosen year, and the backup to a chosen
 * folder. Each command checks that the data module has a folder, asks the password, confirms with
 * a Yes/No box, runs the operation under a Progress guard and then reports the result. today_ and
 * clock_ are fixed at construction and feed the year range and the backup stamp. done_ gathers the
 * per-table pack reports of one rebuild for its messages.
 */
#include "maint/mente.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "shared/forms/Password.h"
#include "maint/Datamodule_Unit.h"
#include "maint/maint_ops.h"
#include "platform/config/config_dir.h"
#include "platform/config/ini_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/messageF.h"

namespace kv::maint {

namespace fs = std::filesystem;
using kv::ui::Dialogs;

// The constructor sets this and the destructor clears it, but only while it still names that
// window.
TF_Mente* F_Mente = nullptr;

namespace {

constexpr char kCaptionSeiri[] = "貸出返却情報の整理";
constexpr char kCaptionRebuild[] = "データの再構築";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// localtime_r fills a caller-owned tm, and this function is the default clock_ that BackupStamp
// reads.
std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// The progress window of the step, when the program made one; hidden on every path.
class Progress {
 public:
  // form_ is captured once; with no MessageForm every call does nothing, so the operations also
  // run without a progress window.
  explicit Progress(const QString& text) : form_(kv::forms::MessageForm) {
    if (form_ == nullptr) return;
    form_->Label1()->setText(text);
    form_->ShowAndPaint();
  }
  // The guard is scoped in an inner block at each use, so the window is hidden before the result
  // or error box appears.
  ~Progress() {
    if (form_ != nullptr) form_->hide();
  }
  // The backup calls this once per file, replacing the label text.
  void Step(const QString& text) {
    if (form_ == nullptr) return;
    form_->Label1()->setText(text);
    form_->ShowAndPaint();
  }

 private:
  kv::forms::TMessageForm* form_;
};

}  // namespace

TF_Mente::TF_Mente(TDataModule_KV* dm, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      dm_(dm),
      today_(Date::Today()),
      clock_(LocalNow) {
  setObjectName(QStringLiteral("F_Mente"));
  setWindowTitle(QStringLiteral("キラベルデータメンテナンス"));
  BuildControls();
  F_Mente = this;
  FormCreate();
}

TF_Mente::~TF_Mente() {
  if (F_Mente == this) F_Mente = nullptr;
}

void TF_Mente::BuildControls() {
  // The lambda returns QWidget*, so typed members are assigned first and named on a separate line.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };

  auto* panel1 = named(new QGroupBox(this), "Panel1");
  button1_ = new QPushButton(QStringLiteral("データの再構築"), panel1);
  named(button1_, "Button1");
  button1_->setToolTip(QStringLiteral("データを圧縮し、インデックスファイルを更新します。"));
  auto* p1 = new QHBoxLayout(panel1);
  p1->addWidget(button1_);
  p1->addStretch();

  auto* panel2 = named(new QGroupBox(this), "Panel2");
  edit1_ = new kv::ui::SpinEdit(panel2);
  named(edit1_, "Edit1");
  // No typing and a 0..0 range until LoadYearRange sets the real years, so the value can only be
  // stepped within what may be deleted.
  edit1_->SetMaxLength(4);
  edit1_->SetTypingAllowed(false);
  edit1_->setGroupSeparatorShown(false);
  edit1_->setWrapping(false);
  edit1_->setRange(0, 0);
  edit1_->setMinimumWidth(80);
  label1_ = new QLabel(QStringLiteral("年度以前"), panel2);
  named(label1_, "Label1");
  button3_ = new QPushButton(QStringLiteral("貸出情報の整理"), panel2);
  named(button3_, "Button3");
  button3_->setToolTip(QStringLiteral("前年度以前の返却済みの貸出データを削除します"));
  auto* p2 = new QHBoxLayout(panel2);
  p2->addWidget(edit1_);
  p2->addWidget(label1_);
  p2->addSpacing(12);
  p2->addWidget(button3_);
  p2->addStretch();

  group_box1_ = new QGroupBox(QStringLiteral("データのバックアップ"), this);
  named(group_box1_, "GroupBox1");
  label2_ = new QLabel(QStringLiteral("バックアップ先フォルダ"), group_box1_);
  named(label2_, "Label2");
  edit2_ = new QLineEdit(group_box1_);
  named(edit2_, "Edit2");
  edit2_->setMinimumWidth(320);
  button4_ = new QPushButton(QStringLiteral("..."), group_box1_);
  named(button4_, "Button4");
  button4_->setFixedWidth(32);
  label3_ = new QLabel(QStringLiteral("このフォルダの下に日付＋時間のフォルダを作り保存します"),
                       group_box1_);
  named(label3_, "Label3");
  button2_ = new QPushButton(QStringLiteral("実行"), group_box1_);
  named(button2_, "Button2");
  auto* g = new QVBoxLayout(group_box1_);
  g->addWidget(label2_);
  auto* row = new QHBoxLayout();
  row->addWidget(edit2_, 1);
  row->addWidget(button4_);
  g->addLayout(row);
  g->addWidget(label3_);
  auto* run = new QHBoxLayout();
  run->addStretch();
  run->addWidget(button2_);
  g->addLayout(run);

  bit_btn1_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("閉じる"), this);
  named(bit_btn1_, "BitBtn1");

  auto* main = new QVBoxLayout(this);
  main->addWidget(panel1);
  main->addWidget(panel2);
  main->addWidget(group_box1_);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch();
  bottom->addWidget(bit_btn1_);
  main->addLayout(bottom);
  main->setSizeConstraint(QLayout::SetFixedSize);

  connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(button3_, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(button4_, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(button2_, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(bit_btn1_, &QPushButton::clicked, this, &QWidget::close);
}

// dm_ must be non-null with a folder; Button4 sits in group_box1_, which FormCreate disables
// otherwise.
QString TF_Mente::IniPath() const {
  return Q((dm_->data_folder() / kv::settings::kIniFileBaseName).string());
}

// Without a folder, every command is turned off and neither the year range nor the ini file is
// read.
void TF_Mente::FormCreate() {
  const bool found = dm_ != nullptr && !dm_->data_folder().empty();
  button1_->setEnabled(found);
  group_box1_->setEnabled(found);
  if (!found) {
    edit1_->setEnabled(false);
    button3_->setEnabled(false);
    return;
  }
  LoadYearRange();
  const kv::config::IniFile ini(fs::path(S(IniPath())));
  // The saved backup folder is shown, or the home directory when the ini has none.
  edit2_->setText(Q(ini.ReadString(kv::settings::kSecKihon, kv::settings::kKeyBackupFolder,
                                   kv::config::HomeDir().string())));
}

// For example, a range of 2019..2023 gives the spin box 2019..2023 with 2023 selected; if
// Nendo(today_) is 2024 and nothing is deletable, 2023 is shown fixed and disabled.
void TF_Mente::LoadYearRange() {
  YearRange range;
  const Status st = LoanYearRange(dm_->data_folder(), today_, &range);
  // A failed read is reported, then treated like an empty range, so the command stays off.
  if (!st.ok()) {
    Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
  }
  const bool usable = st.ok() && !range.empty();
  if (usable) {
    edit1_->setRange(range.min, range.max);
    edit1_->setValue(range.max);
  } else {
    // Nothing to choose: the latest year is shown, the command is off.
    const int latest = kv::settings::Nendo(today_) - 1;
    edit1_->setRange(latest, latest);
    edit1_->setValue(latest);
  }
  edit1_->setEnabled(usable);
  button3_->setEnabled(usable);
}

bool TF_Mente::PasswordOK() {
  // When set, password_check_ replaces the dialog; the global PasswordDlg names the dialog only
  // while it is modal.
  if (password_check_) return password_check_();
  kv::forms::TPasswordDlg dlg(this);
  kv::forms::PasswordDlg = &dlg;
  dlg.exec();
  kv::forms::PasswordDlg = nullptr;
  return dlg.PassOK();
}

// --- Rebuild ---------------------------------------------------------------------------------

void TF_Mente::Button1Click() {
  if (dm_ == nullptr || dm_->data_folder().empty()) return;
  if (!PasswordOK()) return;
  const int answer = Dialogs().MessageBox(
      QStringLiteral("「キラベル」のデータを使用していると再構築できません\r"
                     "他のパソコンの「キラベル」は起動されていませんか？\r"
                     "「はい」をクリックすると圧縮を開始します"),
      QString::fromUtf8(kCaptionRebuild), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion);
  if (answer != kv::ui::kYes) return;
  std::vector<std::string> repairs;
  // All repair questions come before any pack, so answering No to one leaves every table
  // untouched.
  if (!AgreeToRepairs(&repairs)) return;
  done_.clear();
  // The rebuild stops at the first failed table; tables packed before it stay packed, and
  // PackTable lists them in its error box.
  for (const PackStep& step : RebuildOrder()) {
    // A table is repaired only if its stem is among the agreed ones.
    const bool repair =
        std::find(repairs.begin(), repairs.end(), std::string(step.table)) != repairs.end();
    if (!PackTable(step.table, QString::fromUtf8(step.label), repair)) return;
  }
  Dialogs().MessageBox(QStringLiteral("データの再構築が終わりました。\r") + DoneLines(),
                       QString::fromUtf8(kCaptionRebuild), kv::ui::kOk,
                       kv::ui::Icon::kInformation);
}

// Each line starts with \r; for example kept 1234 and removed 56 give "残したレコード 1,234件、削除したレコード
// 56件".
QString TF_Mente::DoneLines() const {
  QString out;
  for (const auto& [name, report] : done_) {
    out += QStringLiteral("\r") + name + QStringLiteral("：残したレコード ") +
           QLocale(QLocale::Japanese).toString(report.kept) + QStringLiteral("件、削除したレコード ") +
           QLocale(QLocale::Japanese).toString(report.removed) + QStringLiteral("件");
    if (report.index_made) out += QStringLiteral("（索引ファイルを新しく作りました）");
    if (report.promised > 0) {
      out += QStringLiteral("（途中で切れていたため、見出しの ") +
             QLocale(QLocale::Japanese).toString(report.promised) +
             QStringLiteral("件をファイルにあるレコードに合わせました）");
    }
    if (report.index_lagged) out += QStringLiteral("（古い状態の索引を作り直しました）");
  }
  return out;
}

// One question for each cut-short table, with No as the default button; the first No returns
// false, and *agreed holds the stems that were accepted.
bool TF_Mente::AgreeToRepairs(std::vector<std::string>* agreed) {
  agreed->clear();
  const QLocale ja(QLocale::Japanese);
  for (const TableState& state : LibraryTableStates(dm_->data_folder())) {
    if (!state.cut_short) continue;
    QString label = Q(state.table);
    // The progress label comes from RebuildOrder; a stem not found there is shown as is.
    for (const PackStep& step : RebuildOrder()) {
      if (state.table == step.table) label = QString::fromUtf8(step.label);
    }
    const int answer = Dialogs().MessageBox(
        label + QStringLiteral("（") + Q(state.table) +
            QStringLiteral(".dbf）は途中で切れています。\r見出しでは ") +
            ja.toString(state.promised) + QStringLiteral("件ですが、ファイルにあるのは ") +
            ja.toString(state.present) + QStringLiteral("件です。\r\rファイルにある ") +
            ja.toString(state.present) +
            QStringLiteral("件で修復しますか？\r（失われた分は戻りません。バックアップからは戻せます）"),
        QString::fromUtf8(kCaptionRebuild), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kWarning,
        kv::ui::kNo);
    if (answer != kv::ui::kYes) return false;
    agreed->push_back(state.table);
  }
  return true;
}

bool TF_Mente::PackTable(const std::string& table, const QString& name, bool repair_cut_short) {
  Status st;
  PackReport report;
  {
    Progress progress(name + QStringLiteral("を圧縮中"));
    kv::dbase::OpenOptions options;
    // Another program holding the table is told at once, not after a long wait.
    options.lock_retries = 10;
    st = PackTableFile(dm_->data_folder(), table, &report, options, repair_cut_short);
  }
  if (st.ok()) {
    done_.emplace_back(name, report);
    return true;
  }
  QString text = name + QStringLiteral("を圧縮できませんでした\r") + Q(st.message());
  if (!done_.empty()) text += QStringLiteral("\r\r圧縮の済んだデータ：") + DoneLines();
  Dialogs().MessageBox(text, QStringLiteral("圧縮エラー"), kv::ui::kOk, kv::ui::Icon::kError);
  return false;
}

// --- Deletion of returned loans ---------------------------------------------------------------

void TF_Mente::Button3Click() {
  // The isEnabled test also refuses the command when LoadYearRange left it off.
  if (dm_ == nullptr || dm_->data_folder().empty() || !button3_->isEnabled()) return;
  // The year is read before the password dialog, so the confirmation names the year the user
  // chose.
  const int year = edit1_->value();
  if (!PasswordOK()) return;
  const int answer = Dialogs().MessageBox(
      QString::number(year) + QStringLiteral("年度以前の返却済みの資料について、貸し出しデータを削除します") +
          QStringLiteral("\r") + QStringLiteral("（当該年度以前の分野別貸出統計はできなくなります。）") +
          QStringLiteral("\r") + QStringLiteral("本当によろしいですか。"),
      QString::fromUtf8(kCaptionSeiri), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kWarning,
      kv::ui::kNo);
  if (answer != kv::ui::kYes) return;
  int deleted = 0;
  Status st;
  {
    Progress progress(QStringLiteral("貸し出し情報を整理しています"));
    // Unlike the pack, the default open options are used here.
    st = PurgeReturnedLoans(dm_->data_folder(), year, &deleted);
  }
  if (st.ok()) {
    Dialogs().ShowMessage(QString::number(year) + QStringLiteral("年度以前の返却済みの貸出データを") +
                          QString::number(deleted) + QStringLiteral("件削除しました。"));
  } else {
    Dialogs().MessageBox(QStringLiteral("貸出データを削除できませんでした。データは変わっていません。\r") +
                             Q(st.message()),
                         QString::fromUtf8(kCaptionSeiri), kv::ui::kOk, kv::ui::Icon::kError);
  }
  // The range is reloaded after either outcome, since a deletion can move the earliest year up;
  // deleting through 2021 from 2019..2023 leaves 2022..2023.
  LoadYearRange();
}

// --- Backup ------------------------------------------------------------------------------------

void TF_Mente::Button4Click() {
  // The dialog starts at the current text, or at the home directory when the field is empty.
  const QString folder = Dialogs().SelectFolder(
      QStringLiteral("バックアップ先フォルダを設定してください"),
      edit2_->text().isEmpty() ? Q(kv::config::HomeDir().string()) : edit2_->text());
  if (folder.isEmpty()) return;
  // The choice is saved to the ini file at once; if the write fails it is reported, but the field
  // keeps the new folder for this session.
  edit2_->setText(QDir::toNativeSeparators(folder));
  kv::config::IniFile ini(fs::path(S(IniPath())));
  const Status st =
      ini.WriteString(kv::settings::kSecKihon, kv::settings::kKeyBackupFolder, S(edit2_->text()));
  if (!st.ok()) {
    Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
  }
}

void TF_Mente::Button2Click() {
  if (dm_ == nullptr || dm_->data_folder().empty()) return;
  // Surrounding spaces are dropped, so a pasted path with spaces is not refused as a different
  // folder.
  const fs::path target(S(edit2_->text().trimmed()));
  // The folder is checked before the confirmation, so a bad target is refused without asking.
  if (Status st = CheckBackupFolder(dm_->data_folder(), target); !st.ok()) {
    Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  const int answer = Dialogs().MessageBox(
      QStringLiteral("バックアップ中は他のパソコンの「キラベル」でデータを変更できません\r"
                     "「はい」をクリックするとバックアップを開始します"),
      QStringLiteral("データのバックアップ"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion);
  if (answer != kv::ui::kYes) return;
  // The stamp is taken after the confirmation, so the folder name gives the time the copy began.
  const std::string stamp = BackupStamp(clock_());
  BackupResult result;
  Status st;
  {
    Progress progress(QStringLiteral("バックアップしています"));
    // The callback holds progress by reference; it is only called during Backup, inside the block
    // where progress lives.
    st = Backup(
        dm_->data_folder(), target, stamp,
        [&progress](const std::string& name) { progress.Step(Q(name) + QStringLiteral("をコピー中")); },
        &result);
  }
  if (st.ok()) {
    QString text = QStringLiteral("バックアップが完了しました。");
    // A copy that succeeded still lists the links copied as links and the special files left out,
    // because their contents are not in the backup.
    if (!result.links.empty()) {
      text += QStringLiteral("\r\r次のリンクはリンクのままコピーしました（リンク先の内容はバックアップに含まれていません）：");
      for (const std::string& l : result.links) text += QStringLiteral("\r　") + Q(l);
    }
    if (!result.skipped.empty()) {
      text += QStringLiteral("\r\r次の特殊なファイルはコピーしませんでした：");
      for (const std::string& l : result.skipped) text += QStringLiteral("\r　") + Q(l);
    }
    Dialogs().ShowMessage(text);
  } else {
    Dialogs().MessageBox(QStringLiteral("バックアップできませんでした\r") + Q(st.message()),
                         QStringLiteral("データのバックアップ"), kv::ui::kOk, kv::ui::Icon::kError);
  }
}

}  // namespace kv::maint
