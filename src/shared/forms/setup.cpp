#include "shared/forms/setup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>

#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/japanese.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/password.h"
#include "shared/core/settings.h"
#include "shared/forms/Kyukanbi.h"
#include "ui_setup.h"

namespace kv::forms {

TSetupForm* SetupForm = nullptr;

namespace {

namespace keys = kv::settings;

// Where the support buttons lead: the mailing list's top page, and the address a mail is
// sent to in order to join it. Placeholders until the list's real addresses are fixed.
const QString kMailingListTop = QStringLiteral("https://ml.example.jp/kiravel/");
const QString kMailingListJoin = QStringLiteral("mailto:kiravel-join@ml.example.jp");

const QString kSupportText = QStringLiteral(
    "キラベル(Kiravel)のサポートは、メーリングリストで行っています。\n"
    "\n"
    "使い方の質問、不具合の報告、改良の要望などは、メーリングリストに投稿してください。\n"
    "\n"
    "下のボタンで、メーリングリストのトップページを開くか、参加のためのメールを作成できます。");

const char kPasswordNotChanged[] = "パスワードは変更されませんでした。";

// The grid rows 1..63 stand for the 所属名 keys 11..73 (row r = key r + 10).
constexpr int kGridRows = keys::kLastShozokuKey - 10;

std::string Utf8(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

std::filesystem::path IniPathOrEmpty(Status* st) {
  std::filesystem::path path;
  *st = keys::IniFileName(&path);
  return path;
}

QColor ColorOf(int value) {
  // Stored as 0x00BBGGRR.
  return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

void ShowError(const Status& st) {
  kv::ui::Dialogs().MessageBox(Q(st.message()), kv::ui::ApplicationTitle(), kv::ui::kOk,
                               kv::ui::Icon::kError);
}

}  // namespace

TSetupForm::TSetupForm(QWidget* parent) : TSetupForm(std::filesystem::path(), parent) {}

TSetupForm::TSetupForm(std::filesystem::path ini_file, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TSetupForm>()), ini_(std::move(ini_file)) {
  if (ini_.path().empty()) {
    // The start-up has made sure of the alias; should it be gone, say so, and let reads
    // give the defaults and writes fail with their own message.
    Status st;
    ini_ = kv::config::IniFile(IniPathOrEmpty(&st));
    if (!st.ok()) ShowError(st);
  }
  ui_->setupUi(this);
  Wire();
  FormCreate();
}

TSetupForm::~TSetupForm() = default;

kv::ui::SpinEdit* TSetupForm::SpinEdit1() const { return ui_->SpinEdit1; }
QRadioButton* TSetupForm::Kihara2() const { return ui_->Kihara2; }
QRadioButton* TSetupForm::Kihara1() const { return ui_->Kihara1; }

void TSetupForm::Wire() {
  kv::ui::InstallHelp(this, kHelpContext);

  // The form's font and the fixed-pitch one of the card texts (which must line up as they
  // will on the card), with the fonts of this system in their place when those are missing.
  kv::ui::UseJapaneseFont(this);
  QFont fixed = font();
  fixed.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                     QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック")});
  fixed.setStyleHint(QFont::TypeWriter);
  for (QLineEdit* e : {ui_->EditTime1, ui_->EditTime2, ui_->EditMes1, ui_->EditMes21,
                       ui_->EditMes22, ui_->EditMes23}) {
    e->setFont(fixed);
  }
  // Passwords are typed without the input method (a conversion would change them).
  for (QLineEdit* e : {ui_->EditPass1, ui_->EditPass2}) {
    e->setAttribute(Qt::WA_InputMethodEnabled, false);
  }

  ui_->SpinEdit1->SetMaxLength(1);
  ui_->SpinEdit1->SetTypingAllowed(false);
  ui_->Edit_TourokuNO->SetMaxLength(9);

  QTableWidget* grid = ui_->StringGrid1;
  grid->setColumnCount(2);
  grid->setRowCount(kGridRows);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);

  ui_->RichEdit1->setPlainText(kSupportText);
  ui_->Edit_color->installEventFilter(this);
  ui_->Edit_color->setCursor(Qt::PointingHandCursor);

  connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->Button1, &QPushButton::clicked, this, &TSetupForm::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TSetupForm::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TSetupForm::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TSetupForm::Button4Click);
  // The change handlers run on every change, also those the program makes (as loading).
  connect(ui_->SpinEdit1, &QSpinBox::valueChanged, this, [this] { SpinEdit1Change(); });
  connect(ui_->CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(ui_->Edit_TourokuNO, &kv::ui::SpinEdit::EditTextChanged, this,
          [this] { Edit_TourokuNOChange(); });
  connect(ui_->EditSchool, &QLineEdit::textChanged, this, [this] {
    WarnIfLonger(ui_->EditSchool, 22, QStringLiteral("学校名は全角で11文字までです"));
  });
  for (QLineEdit* e : {ui_->EditMes1, ui_->EditMes21, ui_->EditMes22, ui_->EditMes23}) {
    connect(e, &QLineEdit::textChanged, this,
            [this, e] { WarnIfLonger(e, 58, QStringLiteral("全角で29文字までです")); });
  }
  connect(ui_->EditAdress, &QLineEdit::textChanged, this,
          [this] { WarnIfLonger(ui_->EditAdress, 60, QStringLiteral("全角で30文字までです")); });
}

void TSetupForm::FormCreate() {
  QTableWidget* grid = ui_->StringGrid1;
  grid->setHorizontalHeaderLabels({QStringLiteral("所属コード"), QStringLiteral("表示所属名")});
  for (int k = keys::kFirstShozokuKey; k <= keys::kLastShozokuKey; ++k) {
    // Key 20 holds class 10 (the tenth class of group 1), and so on: the code column
    // shows the class, the row stands for the key.
    auto* code = new QTableWidgetItem(QString::number(k % 10 == 0 ? k - 10 : k));
    code->setFlags(Qt::ItemIsEnabled);
    code->setBackground(palette().button());
    grid->setItem(k - 11, 0, code);
  }
  LoadControls();
}

void TSetupForm::LoadControls() {
  const auto read = [this](const char* section, const std::string& key, std::string_view def) {
    return Q(ini_.ReadString(section, key, def));
  };
  QTableWidget* grid = ui_->StringGrid1;
  for (int k = keys::kFirstShozokuKey; k <= 70; ++k) {
    grid->setItem(k - 11, 1,
                  new QTableWidgetItem(read(keys::kSecShozokuMei, std::to_string(k), "")));
  }
  for (int i = 0; i < 3; ++i) {
    const int k = 71 + i;
    grid->setItem(k - 11, 1,
                  new QTableWidgetItem(
                      read(keys::kSecShozokuMei, std::to_string(k), keys::kFixedShozokuNames[i])));
  }

  ui_->EditSchool->setText(read(keys::kSecKihon, keys::kKeySchoolName, keys::kDefaultSchoolName));
  ui_->EditAdress->setText(read(keys::kSecKihon, keys::kKeyAddress, keys::kFormAddress));
  ui_->EditTime1->setText(read(keys::kSecRiyosho, keys::kKeyTime1, keys::kFormTime1));
  ui_->EditTime2->setText(read(keys::kSecRiyosho, keys::kKeyTime2, keys::kFormTime2));
  ui_->EditMes1->setText(read(keys::kSecRiyosho, keys::kKeyMes1, keys::kFormMes1));
  ui_->EditMes21->setText(read(keys::kSecRiyosho, keys::kKeyMes21, keys::kFormMes21));
  ui_->EditMes22->setText(read(keys::kSecRiyosho, keys::kKeyMes22, ""));
  ui_->EditMes23->setText(read(keys::kSecRiyosho, keys::kKeyMes23, ""));

  SetColorValue(ini_.ReadInteger(keys::kSecRiyosho, keys::kKeyColor, keys::kDefaultColor));

  const int nendo = keys::Nendo(Date::Today());
  ui_->EditTerm->setText(read(keys::kSecKashidashiKikan, keys::kKeyTsujo, keys::kDefaultTsujo));
  ui_->EditSummer->setText(read(keys::kSecKashidashiKikan, keys::kKeyNatsu,
                                std::to_string(nendo) + keys::kFormNatsuSuffix));
  ui_->EditWinter->setText(read(keys::kSecKashidashiKikan, keys::kKeyFuyu,
                                std::to_string(nendo + 1) + keys::kFormFuyuSuffix));

  ui_->EditWeb->setText(read(keys::kSecWeb, keys::kKeyWebMessage, keys::kFormWebMessage));

  // The classification names as BunruiHyoji reads them, but through this form's own
  // settings object, so that the form shows the file it saves to.
  QLineEdit* ndc[] = {ui_->Edit_NDC0, ui_->Edit_NDC1, ui_->Edit_NDC2, ui_->Edit_NDC3,
                      ui_->Edit_NDC4, ui_->Edit_NDC5, ui_->Edit_NDC6, ui_->Edit_NDC7,
                      ui_->Edit_NDC8, ui_->Edit_NDC9};
  for (int i = 0; i < 10; ++i) {
    ndc[i]->setText(read(keys::kSecBunruiHyoji, std::to_string(i), keys::kDefaultBunrui[i]));
  }

  // Setting the digits runs its change handler, which proposes a first reader number; the
  // stored one replaces it next.
  ui_->SpinEdit1->setValue(ini_.ReadInteger(keys::kSecBango, keys::kKeyKeta, keys::kDefaultKeta));
  ui_->Edit_TourokuNO->setValue(
      ini_.ReadInteger(keys::kSecBango, keys::kKeyRiyoshaBango, keys::kDefaultRiyoshaNOStart));
  ui_->CheckBox2->setChecked(
      ini_.ReadBool(keys::kSecBango, keys::kKeyTumeMoji, keys::kDefaultTumeMoji));
  ui_->CheckBox1->setChecked(
      ini_.ReadBool(keys::kSecBango, keys::kKeyHyojun, keys::kDefaultHyojun));
  // Once more whatever the state: checking the box above ran it only if the state changed.
  CheckBox1Click();

  const int label =
      ini_.ReadInteger(keys::kSecLabel, keys::kKeyBunruiLabel, keys::kDefaultBunruiLabel);
  if (label == keys::kLabelKihara60663) {
    ui_->Kihara2->setChecked(true);
  } else {
    ui_->Kihara1->setChecked(true);
  }
  // The password edits stay empty: the stored password is never shown.
}

bool TSetupForm::BitBtn1Click() {
  Status st;
  // Each write goes to the file at once; the first refusal stops the save.
  const auto put = [this, &st](const char* section, const std::string& key, const QString& v) {
    if (st.ok()) st = ini_.WriteString(section, key, Utf8(v));
  };
  const auto put_int = [this, &st](const char* section, const std::string& key, int v) {
    if (st.ok()) st = ini_.WriteInteger(section, key, v);
  };
  const auto put_bool = [this, &st](const char* section, const std::string& key, bool v) {
    if (st.ok()) st = ini_.WriteBool(section, key, v);
  };

  put(keys::kSecKihon, keys::kKeySchoolName, ui_->EditSchool->text());
  put(keys::kSecKihon, keys::kKeyAddress, ui_->EditAdress->text());
  put(keys::kSecRiyosho, keys::kKeyTime1, ui_->EditTime1->text());
  put(keys::kSecRiyosho, keys::kKeyTime2, ui_->EditTime2->text());
  put(keys::kSecRiyosho, keys::kKeyMes1, ui_->EditMes1->text());
  put(keys::kSecRiyosho, keys::kKeyMes21, ui_->EditMes21->text());
  put(keys::kSecRiyosho, keys::kKeyMes22, ui_->EditMes22->text());
  put(keys::kSecRiyosho, keys::kKeyMes23, ui_->EditMes23->text());
  put_int(keys::kSecRiyosho, keys::kKeyColor, color_value_);
  put(keys::kSecKashidashiKikan, keys::kKeyTsujo, ui_->EditTerm->text());
  put(keys::kSecKashidashiKikan, keys::kKeyNatsu, ui_->EditSummer->text());
  put(keys::kSecKashidashiKikan, keys::kKeyFuyu, ui_->EditWinter->text());

  // The password: changed only when a new one is typed and the old one is right. A
  // password an older version stored in the clear is replaced by its hash.
  if (st.ok()) {
    const std::string stored = ini_.ReadString(keys::kSecKihon, keys::kKeyPass, "");
    std::string plain_to_store;
    bool store = false;
    if (!ui_->EditPass2->text().isEmpty()) {
      if (kv::password::Verify(stored, Utf8(ui_->EditPass1->text()))) {
        plain_to_store = Utf8(ui_->EditPass2->text());
        store = true;
      } else {
        kv::ui::Dialogs().ShowMessage(QString::fromUtf8(kPasswordNotChanged));
      }
    }
    if (!store && kv::password::NeedsRehash(stored)) {
      plain_to_store = stored;
      store = true;
    }
    if (store) {
      std::string hash;
      st = kv::password::Hash(plain_to_store, &hash);
      if (st.ok()) st = ini_.WriteString(keys::kSecKihon, keys::kKeyPass, hash);
    }
  }

  put(keys::kSecWeb, keys::kKeyWebMessage, ui_->EditWeb->text());
  const QLineEdit* ndc[] = {ui_->Edit_NDC0, ui_->Edit_NDC1, ui_->Edit_NDC2, ui_->Edit_NDC3,
                            ui_->Edit_NDC4, ui_->Edit_NDC5, ui_->Edit_NDC6, ui_->Edit_NDC7,
                            ui_->Edit_NDC8, ui_->Edit_NDC9};
  for (int i = 0; i < 10; ++i) put(keys::kSecBunruiHyoji, std::to_string(i), ndc[i]->text());
  put_int(keys::kSecBango, keys::kKeyKeta, ui_->SpinEdit1->value());
  put_int(keys::kSecBango, keys::kKeyRiyoshaBango, ui_->Edit_TourokuNO->value());
  put_bool(keys::kSecBango, keys::kKeyHyojun, ui_->CheckBox1->isChecked());
  put_bool(keys::kSecBango, keys::kKeyTumeMoji, ui_->CheckBox2->isChecked());
  put_int(keys::kSecLabel, keys::kKeyBunruiLabel,
          ui_->Kihara1->isChecked() ? keys::kLabelKihara60533 : keys::kLabelKihara60663);
  QTableWidget* grid = ui_->StringGrid1;
  for (int k = keys::kFirstShozokuKey; k <= 70; ++k) {
    const QTableWidgetItem* cell = grid->item(k - 11, 1);
    put(keys::kSecShozokuMei, std::to_string(k), cell ? cell->text() : QString());
  }
  // Staff, graduates and others are always there, whatever the grid shows.
  for (int i = 0; i < 3; ++i) {
    put(keys::kSecShozokuMei, std::to_string(71 + i), Q(std::string(keys::kFixedShozokuNames[i])));
  }

  if (!st.ok()) {
    ShowError(st);
    return false;
  }
  // The form lives for the whole run: a password typed now must neither stay on it nor
  // be tried again by the next OK, which may only change a loan period.
  ui_->EditPass1->clear();
  ui_->EditPass2->clear();
  accept();
  return true;
}

void TSetupForm::Button1Click() {
  TF_KyuKanbi editor(ini_, this);
  if (!editor.LoadStatus().ok()) {
    ShowError(editor.LoadStatus());
    return;
  }
  editor.exec();
}

bool TSetupForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->Edit_color && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Edit_colorClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TSetupForm::Edit_colorClick() {
  QColor chosen;
  if (!kv::ui::Dialogs().ChooseColor(&chosen)) return;
  SetColorValue(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16));
}

void TSetupForm::Button2Click() { SetColorValue(keys::kDefaultColor); }

void TSetupForm::SetColorValue(int value) {
  // The value is kept as read, so a save without a change writes back exactly what was
  // there (a system colour value with the high byte set included).
  color_value_ = value;
  QPalette pal = ui_->Edit_color->palette();
  pal.setColor(QPalette::Base, ColorOf(value));
  ui_->Edit_color->setPalette(pal);
}

void TSetupForm::SpinEdit1Change() {
  const int digits = ui_->SpinEdit1->value();
  int first = 8;
  for (int i = 1; i < digits; ++i) first *= 10;
  ui_->Edit_TourokuNO->SetMaxLength(digits);
  ui_->Edit_TourokuNO->setValue(first);
}

void TSetupForm::CheckBox1Click() {
  const bool standard = ui_->CheckBox1->isChecked();
  if (standard) {
    ui_->SpinEdit1->setValue(keys::kStandardKeta);
    ui_->Edit_TourokuNO->SetText(QString::number(keys::kStandardRiyoshaNOStart));
  }
  ui_->SpinEdit1->setEnabled(!standard);
  ui_->Edit_TourokuNO->setEnabled(!standard);
}

void TSetupForm::Edit_TourokuNOChange() {
  if (ui_->Edit_TourokuNO->text().isEmpty()) ui_->Edit_TourokuNO->SetText(QStringLiteral("2"));
}

void TSetupForm::WarnIfLonger(QLineEdit* edit, int limit, const QString& message) {
  if (kv::text::Cp932Width(Utf8(edit->text())) > static_cast<size_t>(limit)) {
    kv::ui::Dialogs().ShowMessage(message);
  }
}

void TSetupForm::Button4Click() { QDesktopServices::openUrl(QUrl(kMailingListTop)); }
void TSetupForm::Button3Click() { QDesktopServices::openUrl(QUrl(kMailingListJoin)); }

}  // namespace kv::forms
