/*
 * Runs the three-step stock-check dialog: start a check, record scanned or file-listed
 * registration numbers, and finish by rewriting the book data. The window holds the data folder
 * through keeper_ for its lifetime and opens db_ on first need, sharing the data module's tables
 * with it. Starting releases both so the tenken helpers can confirm nobody else is scanning, then
 * takes the hold back. Long steps run inside Progress. Failures go through Fail or a message box,
 * and after starting or finishing, TableZosho is either refreshed or told to take the written
 * values as seen.
 */
#include "desk/Tenken.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/sql/database.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/japanese.h"
#include "shared/core/data_module.h"
#include "shared/forms/messageF.h"

namespace kv::desk {

TF_Tenken* F_Tenken = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text,
                        const QString& hint) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolTip(hint);
  // Without auto-default, no button becomes the one Enter presses when it gets focus.
  b->setAutoDefault(false);
  return b;
}

QLabel* Arrow(QWidget* parent, const char* name) {
  QLabel* l = MakeLabel(parent, name, QStringLiteral("→"));
  QFont f = l->font();
  f.setPointSize(f.pointSize() * 2);
  l->setFont(f);
  return l;
}

// The progress window in front of a long step, hidden again however the step ends.
class Progress {
 public:
  Progress() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~Progress() { QGuiApplication::restoreOverrideCursor(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  kv::forms::BusyMessage busy_;  // shown before the cursor changes, hidden after it is back
};

}  // namespace

TF_Tenken::TF_Tenken(DeskLinks links, QWidget* parent) : QDialog(parent), links_(std::move(links)) {
  setObjectName(QStringLiteral("F_Tenken"));
  setWindowTitle(QStringLiteral("蔵書点検"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The steps are titled with full-width digits, which a Western font lacks; drawn from a
  // fallback font, "１" loses all but a dot to the title's narrow frame.
  kv::ui::UseJapaneseFont(this);

  auto* group1 = new QGroupBox(QStringLiteral("１"), this);
  group1->setObjectName(QStringLiteral("GroupBox1"));
  auto* g1 = new QVBoxLayout(group1);
  g1->addWidget(MakeLabel(group1, "Label2", QStringLiteral("点検を開始します")));
  g1->addWidget(MakeLabel(group1, "Label7", QStringLiteral("（全ての資料が一旦")));
  g1->addWidget(MakeLabel(group1, "Label8", QStringLiteral("不明ではなくなります。)")));
  g1->addStretch(1);
  button1_ = MakeButton(group1, "Button1", QStringLiteral("新規点検"),
                        QStringLiteral("蔵書点検を始めるときにこのボタンを押します。"));
  g1->addWidget(button1_);

  auto* group2 = new QGroupBox(QStringLiteral("２"), this);
  group2->setObjectName(QStringLiteral("GroupBox2"));
  auto* g2 = new QVBoxLayout(group2);
  g2->addWidget(MakeLabel(group2, "Label1", QStringLiteral("登録番号を入力してください")));
  edit1_ = new QLineEdit(group2);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  edit1_->setToolTip(QStringLiteral(
      "点検した資料の登録番号を入力し、Enterキーを押します。バーコードリーダーでも入力できます。"));
  // Input method off and digit hints, so scanner or keyboard digits arrive without composition.
  edit1_->setAttribute(Qt::WA_InputMethodEnabled, false);
  edit1_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  edit1_->installEventFilter(this);
  g2->addWidget(edit1_);
  // What the last scan did, so that the librarian sees each book taken without looking
  // anywhere but the box.
  scan_label_ = MakeLabel(group2, "ScanLabel", QString());
  scan_label_->setWordWrap(true);
  // Room for three text lines, and half the width of a refusal message carrying a ten-digit
  // number.
  scan_label_->setMinimumHeight(scan_label_->fontMetrics().height() * 3 + 4);
  scan_label_->setMinimumWidth(scan_label_->fontMetrics().horizontalAdvance(
      QStringLiteral("「1234567890」は登録番号ではありません")) / 2 + 8);
  g2->addWidget(scan_label_);
  g2->addStretch(1);
  button3_ = MakeButton(group2, "Button3", QStringLiteral("テキストファイルから入力"),
                        QStringLiteral("一行に登録番号1つを記したテキストファイルから入力します。"));
  g2->addWidget(button3_);

  auto* group3 = new QGroupBox(QStringLiteral("３"), this);
  group3->setObjectName(QStringLiteral("GroupBox3"));
  auto* g3 = new QVBoxLayout(group3);
  g3->addWidget(MakeLabel(group3, "Label5", QStringLiteral("点検を完了し、資料")));
  g3->addWidget(MakeLabel(group3, "Label6", QStringLiteral("データを更新します")));
  g3->addStretch(1);
  button2_ = MakeButton(
      group3, "Button2", QStringLiteral("点検完了"),
      QStringLiteral("すべての書籍を点検し、蔵書点検を終了するときにこのボタンを押します。"));
  g3->addWidget(button2_);

  auto* steps = new QHBoxLayout;
  steps->addWidget(group1, 1);
  steps->addWidget(Arrow(this, "Label3"));
  steps->addWidget(group2, 1);
  steps->addWidget(Arrow(this, "Label4"));
  steps->addWidget(group3, 1);

  bitbtn1_ = MakeButton(this, "BitBtn1", QStringLiteral("閉じる"), QString());
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(bitbtn1_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(steps);
  layout->addLayout(bottom);

  connect(button1_, &QPushButton::clicked, this, &TF_Tenken::Button1Click);
  connect(button3_, &QPushButton::clicked, this, &TF_Tenken::Button3Click);
  connect(button2_, &QPushButton::clicked, this, &TF_Tenken::Button2Click);
  connect(bitbtn1_, &QPushButton::clicked, this, &QDialog::accept);
  kv::ui::InstallHelp(this, kHelpContext);

  // The hold lasts for the window's life; the destructor releases it after closing db_.
  if (links_.data_module != nullptr) keeper_.Hold(links_.data_module->data_folder());
  F_Tenken = this;
}

TF_Tenken::~TF_Tenken() {
  db_.reset();
  keeper_.Release();
  if (F_Tenken == this) F_Tenken = nullptr;
}

void TF_Tenken::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus goes to the box each time the window is shown, so the first scan lands there.
  edit1_->setFocus();
}

bool TF_Tenken::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit1_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Edit1KeyPress();
      return true;  // swallowed: Enter does not press a button of the window
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Without a data module there is never a check in progress.
bool TF_Tenken::ExistTenken() const {
  return links_.data_module != nullptr && tenken::ExistTenken(links_.data_module->data_folder());
}

// The database is opened once and kept. On failure the error is shown and nullptr returned, and
// the next call tries again.
kv::sql::Database* TF_Tenken::QueryTenken() {
  if (db_ == nullptr && links_.data_module != nullptr) {
    const Status st = kv::sql::Database::Open(links_.data_module->data_folder(), &db_);
    if (!st.ok()) {
      db_.reset();
      Fail(st);
    } else {
      // 図書 is large: this window reads and writes it through the data module's table
      // rather than holding the file a second time.
      links_.data_module->ShareTablesWith(db_.get());
    }
  }
  return db_.get();
}

// Only the exact "no check in progress" NotFound gets a warning icon; every other failure is shown
// as an error.
void TF_Tenken::Fail(const Status& st) {
  kv::ui::Dialogs().MessageBox(Q(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                               st.IsNotFound() && st.message() == tenken::kNoCheckMessage
                                   ? kv::ui::Icon::kWarning
                                   : kv::ui::Icon::kError);
}

void TF_Tenken::Button1Click() {
  kv::core::TDataModule1* dm = links_.data_module;
  if (dm == nullptr) return;
  if (ExistTenken()) {
    const int answer = kv::ui::Dialogs().MessageBox(
        QStringLiteral("前回の点検で入力した登録番号が残っています。\n"
                       "新規点検を始めると、それらはすべて消えます。よろしいですか"),
        QStringLiteral("新規点検の確認"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion,
        kv::ui::kNo);
    // Any answer other than Yes, including closing the box, leaves the old numbers untouched.
    if (answer != kv::ui::kYes) return;
  }
  // Our own hold on 点検 must go before we ask whether anybody else has it.
  db_.reset();
  keeper_.Release();
  Status st = tenken::CheckNobodyScanning(dm->data_folder());
  // Whether TableZosho had seen the file as it was when the start took its lock: then the
  // start's writes, which went through its table and change no book's place or key, are
  // all that changed, and its list of books need not be read again.
  bool seen = false;
  if (st.ok()) {
    Progress progress;
    // A null database is turned into an IOError, so every path ends in one status.
    if (kv::sql::Database* db = QueryTenken()) {
      st = tenken::StartCheck(db, [&] { seen = dm->TableZosho.FileAsSeen(); });
    } else {
      st = Status::IOError("データフォルダを開けません");
    }
  }
  // The hold is taken back whether or not the start succeeded.
  keeper_.Hold(dm->data_folder());
  // A filtered TableZosho, a failed start or an unseen file always leads to a full Refresh.
  if (st.ok() && seen && !dm->TableZosho.Filtered()) {
    dm->TableZosho.TakeCommittedValuesAsSeen();
  } else {
    dm->TableZosho.Refresh();
  }
  if (!st.ok()) Fail(st);
  edit1_->setFocus();
}

void TF_Tenken::Edit1KeyPress() {
  const QString text = edit1_->text();
  // The box is emptied before any check, so it is ready for the next scan on every path.
  edit1_->clear();
  if (!ExistTenken()) {
    Fail(Status::NotFound(tenken::kNoCheckMessage));
    edit1_->setFocus();
    return;
  }
  // A nullopt result means the text is not a number. Empty input is reported as "（空）", and nothing
  // is written for it.
  const std::optional<int64_t> number = tenken::ParseScanned(text.toStdString());
  if (!number) {
    // Told beside the box, not in a message box: the next scan must land in the box, not
    // on a button of a box it would close unread.
    QApplication::beep();
    ShowScan(QStringLiteral("「%1」は登録番号ではありません（記録していません）")
                 .arg(text.trimmed().isEmpty() ? QStringLiteral("（空）") : text.trimmed()),
             true);
    edit1_->setFocus();
    return;
  }
  kv::sql::Database* db = QueryTenken();
  // QueryTenken has already reported why the database could not be opened.
  if (db == nullptr) return;
  const Status st = tenken::AddNumber(db, *number);
  if (!st.ok()) {
    Fail(st);
    edit1_->setFocus();
    return;
  }
  // Counts only numbers accepted during this window's life.
  ++scanned_;
  ShowScan(QStringLiteral("記録しました: %1\n今回の入力 %2冊").arg(*number).arg(scanned_),
           false);
  edit1_->setFocus();
}

// Refused scans are shown in bold red; an accepted scan resets the label to the default style.
void TF_Tenken::ShowScan(const QString& text, bool refused) {
  scan_label_->setText(text);
  scan_label_->setStyleSheet(refused ? QStringLiteral("color: #c00000; font-weight: bold;")
                                     : QString());
}

void TF_Tenken::Button3Click() {
  if (!ExistTenken()) {
    Fail(Status::NotFound(tenken::kNoCheckMessage));
    return;
  }
  const QString file = kv::ui::Dialogs().OpenFile(
      QStringLiteral("点検済みリストのテキストファイルを指定してください"), QString(),
      QStringLiteral("テキストファイル|*.txt|すべて|*.*"), QStringLiteral("txt"));
  // An empty name means the file dialog was cancelled.
  if (file.isEmpty()) return;
  kv::sql::Database* db = QueryTenken();
  if (db == nullptr) return;
  int added = 0, skipped = 0;
  Status st;
  {
    // Scoped so the busy window and cursor are gone before any result message appears.
    Progress progress;
    st = tenken::LoadList(db, file.toStdString(), &added, &skipped);
  }
  if (!st.ok()) {
    Fail(st);
    return;
  }
  kv::ui::Dialogs().ShowMessage(
      QStringLiteral("読み込みが終わりました\n登録番号 %1件（番号でない行 %2行は読み飛ばしました）")
          .arg(added)
          .arg(skipped));
}

void TF_Tenken::Button2Click() {
  kv::core::TDataModule1* dm = links_.data_module;
  if (dm == nullptr) return;
  // The confirmation comes before the check for a check in progress.
  const int answer = kv::ui::Dialogs().MessageBox(
      QStringLiteral("図書データの書き換えを行いますが本当によろしいですか\n"
                     "次回に継続して点検を行う場合は「いいえ」を選択してください"),
      QStringLiteral("蔵書点検完了の確認"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion,
      kv::ui::kNo);
  if (answer != kv::ui::kYes) return;
  if (!ExistTenken()) {
    Fail(Status::NotFound(tenken::kNoCheckMessage));
    return;
  }
  tenken::CloseResult result;
  Status st;
  {
    Progress progress;
    // The date comes from the links when they supply one, otherwise from the system clock.
    const kv::Date today = links_.today ? links_.today() : kv::Date::Today();
    st = tenken::CloseCheck(dm->data_folder(), today, &result, {}, dm->TableZosho.table());
  }
  // Refreshed whatever the outcome, before any message is shown.
  dm->TableZosho.Refresh();
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QStringLiteral("蔵書点検を完了できませんでした。\n") + Q(st.message()),
                                 QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  kv::ui::Dialogs().MessageBox(
      QStringLiteral("蔵書点検を完了しました。\n　所在を確認した資料 %1冊\n　不明の資料 %2冊"
                     "（除籍理由を書き換えたもの %3冊）")
          .arg(result.found)
          .arg(result.missing)
          .arg(result.reasons),
      QStringLiteral("蔵書点検完了"), kv::ui::kOk, kv::ui::Icon::kInformation);
}

}  // namespace kv::desk
