// The administrator password guard (TMainForm::PWordCheck with TPasswordDlg) and the
// one-line input (TMainForm::InputDlg with TF_InputDlg), driven through their real dialogs.
#include "shared/forms/Password.h"

#include <QLineEdit>
#include <QStyle>
#include <QtTest>
#include <fstream>
#include <optional>
#include <string>

#include "desk/InputDlg.h"
#include "desk/MainForm.h"
#include "desk_helpers.h"
#include "platform/config/ini_file.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/core/password.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/setup.h"

using kv::desktest::AnswerInput;
using kv::desktest::AnswerPassword;
using kv::desktest::DeskWorld;
using kv::desktest::InputSeen;
using kv::ui::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// The wrong-password text, which the tests compare exactly.
const QString kWrong = QStringLiteral("パスワードが違います");

// A failed hash aborts the whole run with qFatal instead of failing one row, since no hash-based
// row could be set up without it.
std::string HashOf(const std::string& plain) {
  std::string hash;
  const kv::Status st = kv::password::Hash(plain, &hash);
  if (!st.ok()) qFatal("hash: %s", st.ToString().c_str());
  return hash;
}

// "-" removes the key.
void StorePassword(const fs::path& ini_file, const std::string& stored) {
  // Writes straight into the settings file, under section kSecKihon and key kKeyPass, where the
  // guard reads the password.
  kv::config::IniFile ini(ini_file);
  // Any value other than "-", including the empty one, is written as it is, so "empty value" and
  // "no key" stay separate cases.
  const kv::Status st =
      stored == "-" ? ini.DeleteKey(kv::settings::kSecKihon, kv::settings::kKeyPass)
                    : ini.WriteString(kv::settings::kSecKihon, kv::settings::kKeyPass, stored);
  if (!st.ok()) qFatal("store: %s", st.ToString().c_str());
}

// A main form on a fresh data folder, with the settings form the start-up would make.
struct Desk {
  // Members are initialised in declaration order, so world exists before folder is made and folder
  // before ini is derived from it.
  DeskWorld world;
  fs::path folder = world.MakeDataFolder("data");
  fs::path ini = folder / kv::settings::kIniFileBaseName;
  std::unique_ptr<kv::desk::TMainForm> main;
  std::unique_ptr<kv::forms::TSetupForm> setup;

  // When made, the settings form is published through kv::forms::SetupForm. Without it, the guard
  // has to read the file itself, which WithoutSettingsFormTheFileIsRead covers.
  explicit Desk(bool with_setup_form = true) {
    world.SetAlias(folder);
    main = std::make_unique<kv::desk::TMainForm>();
    if (with_setup_form) {
      setup = std::make_unique<kv::forms::TSetupForm>(ini);
      kv::forms::SetupForm = setup.get();
    }
  }
  ~Desk() {
    // The global is cleared only while it points at this desk's form, before the unique_ptr frees
    // that form.
    if (kv::forms::SetupForm == setup.get()) kv::forms::SetupForm = nullptr;
  }

  // One guard as the user would answer it; the answer must have been taken.
  bool Check(std::optional<QString> typed) {
    // The answer is queued before PWordCheck so the scripted dialogs can answer the modal password
    // dialog; nullopt presses Cancel.
    auto answered = AnswerPassword(typed);
    const bool ok = main->PWordCheck();
    // A guard whose dialog never came would make the result meaningless, so the run aborts.
    if (!*answered) qFatal("the password dialog did not come");
    return ok;
  }
};

}  // namespace

class PasswordTest : public QObject {
  Q_OBJECT

 private slots:
  void Guard_data();
  void Guard();
  void ChangedPasswordCountsAtOnce();
  void WithoutSettingsFormTheFileIsRead();
  void UnreadablePasswordRefuses_data();
  void UnreadablePasswordRefuses();
  void DialogShowsStars();
  void Input_data();
  void Input();
};

void PasswordTest::Guard_data() {
  // "hash:X" stores the hash of X, so the same typed text is tested against both a hashed value
  // and a plain old value.
  QTest::addColumn<QString>("stored");  // "hash:X" for the hash of X, "-" for no key
  QTest::addColumn<QString>("typed");   // "<cancel>" presses Cancel
  QTest::addColumn<bool>("passes");

  QTest::newRow("hash, right") << "hash:Kura2Ue"
                               << "Kura2Ue" << true;
  // Case matters for hashed values: "kura2ue" does not match the hash of "Kura2Ue".
  QTest::newRow("hash, other case") << "hash:Kura2Ue"
                                    << "kura2ue" << false;
  QTest::newRow("hash, empty typed") << "hash:Kura2Ue"
                                     << "" << false;
  QTest::newRow("hash, cancel") << "hash:Kura2Ue"
                                << "<cancel>" << false;
  // An old plain stored value is still accepted when it matches exactly, and is also
  // case-sensitive.
  QTest::newRow("old plain value, right") << "Tosyo"
                                          << "Tosyo" << true;
  QTest::newRow("old plain value, other case") << "Tosyo"
                                               << "tosyo" << false;
  QTest::newRow("old plain value, cancel") << "Tosyo"
                                           << "<cancel>" << false;
  // An empty value and a missing key both accept only an empty entry; typing anything is wrong,
  // and cancelling still refuses.
  QTest::newRow("empty, empty typed") << ""
                                      << "" << true;
  QTest::newRow("empty, something typed") << ""
                                          << "x" << false;
  QTest::newRow("no key, empty typed") << "-"
                                       << "" << true;
  QTest::newRow("no key, cancel") << "-"
                                  << "<cancel>" << false;
}

void PasswordTest::Guard() {
  QFETCH(QString, stored);
  QFETCH(QString, typed);
  QFETCH(bool, passes);
  Desk desk;
  // mid(5) drops the five characters of "hash:", so "hash:Kura2Ue" stores the hash of "Kura2Ue".
  StorePassword(desk.ini, stored.startsWith("hash:") ? HashOf(stored.mid(5).toStdString())
                                                     : stored.toStdString());
  ScriptedDialogs d;
  const bool cancel = typed == "<cancel>";
  QCOMPARE(desk.Check(cancel ? std::nullopt : std::optional<QString>(typed)), passes);

  // A wrong password is told; a cancel is not.
  if (passes || cancel) {
    QVERIFY(d.shown().empty());
  } else {
    QCOMPARE(d.Messages(), QStringList{kWrong});
    QCOMPARE(d.shown()[0].caption, QStringLiteral("確認"));
    QCOMPARE(d.shown()[0].buttons, int(kv::ui::kOk));
    QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kError);
  }
  // PWordCheck must leave no password dialog behind in the global.
  QVERIFY(kv::forms::PasswordDlg == nullptr);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

// Changes the password mid-session through the settings form's own open IniFile object. The next
// guard must then refuse the old password, with exactly one wrong-password message, and accept the
// new one.
void PasswordTest::ChangedPasswordCountsAtOnce() {
  Desk desk;
  StorePassword(desk.ini, HashOf("alt"));
  ScriptedDialogs d;
  QVERIFY(desk.Check(QStringLiteral("alt")));
  // As the settings form saves a new password: through its open settings object.
  QVERIFY(kv::forms::SetupForm->IniFile()
              .WriteString(kv::settings::kSecKihon, kv::settings::kKeyPass, HashOf("neu"))
              .ok());
  QVERIFY(!desk.Check(QStringLiteral("alt")));
  QVERIFY(desk.Check(QStringLiteral("neu")));
  QCOMPARE(d.Messages(), QStringList{kWrong});
}

void PasswordTest::WithoutSettingsFormTheFileIsRead() {
  // A missing settings form must not turn into "no password set".
  Desk desk(/*with_setup_form=*/false);
  StorePassword(desk.ini, "Tosyo");
  ScriptedDialogs d;
  // With no settings form, the "Tosyo" in the file must still be found, so an empty entry is
  // refused.
  QVERIFY(!desk.Check(QString()));
  QVERIFY(desk.Check(QStringLiteral("Tosyo")));
}

void PasswordTest::UnreadablePasswordRefuses_data() {
  QTest::addColumn<bool>("with_setup_form");
  QTest::addColumn<QString>("damage");
  QTest::newRow("Pass not CP932, through the settings form") << true << "bytes";
  QTest::newRow("Pass not CP932, from the file") << false << "bytes";
  QTest::newRow("a folder where the file should be") << true << "folder";
}

// Settings that cannot be read must never pass for "no password set": an empty entry is
// refused, with a message that says the password could not be checked.
void PasswordTest::UnreadablePasswordRefuses() {
  QFETCH(bool, with_setup_form);
  QFETCH(QString, damage);
  Desk desk(with_setup_form);
  // Removes the file so that the damage written next is its whole content.
  fs::remove(desk.ini);
  if (damage == "bytes") {
    // The Pass value's bytes are not valid CP932, as the row name says, so reading the key fails
    // instead of yielding an empty password.
    std::ofstream(desk.ini, std::ios::binary) << "[\x8a\xee\x96\x7b\x90\xdd\x92\xe8]\r\n"
                                              << "Pass=\x85\x40\r\n";
  } else {
    // A directory at the file's path makes the settings unreadable altogether.
    fs::create_directories(desk.ini);
  }
  ScriptedDialogs d;
  // Even an empty entry is refused here, with one error box saying the password could not be read.
  QVERIFY(!desk.Check(QString()));
  QCOMPARE(d.Messages().size(), 1);
  QVERIFY2(d.Messages()[0].contains(QStringLiteral("パスワードを読めない")),
           qPrintable(d.Messages()[0]));
  QCOMPARE(d.shown()[0].icon, kv::ui::Icon::kError);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

void PasswordTest::DialogShowsStars() {
  // Built directly, without PWordCheck, to check the entry field echoes '*' and that PassOK is
  // false before anything is confirmed.
  kv::forms::TPasswordDlg dlg;
  QCOMPARE(dlg.windowTitle(), QStringLiteral("パスワードダイアログ"));
  QCOMPARE(dlg.Password()->echoMode(), QLineEdit::Password);
  QCOMPARE(dlg.Password()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                              dlg.Password()),
           int('*'));
  QVERIFY(!dlg.PassOK());
}

void PasswordTest::Input_data() {
  // "<cancel:X>" types X and then presses Cancel, to show that typed text is thrown away on
  // cancel.
  QTest::addColumn<QString>("typed");  // "<cancel:X>": X typed, then Cancel
  QTest::addColumn<QString>("default_text");
  QTest::addColumn<QString>("result");

  QTest::newRow("typed") << "800001"
                         << ""
                         << "800001";
  // InputDlg returns the text untouched; any trimming is left to its callers.
  QTest::newRow("blanks kept") << "  12 "
                               << ""
                               << "  12 ";
  // OK on an empty field returns the default, and an empty default gives an empty string.
  QTest::newRow("OK on empty gives the default") << ""
                                                 << "既定"
                                                 << "既定";
  QTest::newRow("OK on empty, empty default") << ""
                                              << ""
                                              << "";
  QTest::newRow("cancel after typing gives the default") << "<cancel:99>"
                                                         << "既定"
                                                         << "既定";
  QTest::newRow("cancel, empty default") << "<cancel:99>"
                                         << ""
                                         << "";
}

void PasswordTest::Input() {
  QFETCH(QString, typed);
  QFETCH(QString, default_text);
  QFETCH(QString, result);
  Desk desk;
  ScriptedDialogs d;
  // Kept so the end of the test can check that InputDlg leaves the global input dialog pointer as
  // start-up made it.
  kv::desk::TF_InputDlg* const startup_instance = kv::desk::F_InputDlg;

  InputSeen seen;
  kv::desktest::Answer answered;
  if (typed.startsWith("<cancel:")) {
    // mid(8) drops "<cancel:" and chopped(1) drops ">", so "<cancel:99>" types "99" before
    // cancelling.
    answered = AnswerInput(std::nullopt, &seen, typed.mid(8).chopped(1));
  } else {
    answered = AnswerInput(typed, &seen);
  }
  const QString value =
      desk.main->InputDlg(QStringLiteral("利用者番号の入力"),
                          QStringLiteral("利用者番号を入力してください。"), default_text, 17);
  QVERIFY(*answered);
  QCOMPARE(value, result);
  QCOMPARE(seen.caption, QStringLiteral("利用者番号の入力"));
  QCOMPARE(seen.prompt, QStringLiteral("利用者番号を入力してください。"));
  // The help context passed to InputDlg, 17 here, must reach the dialog unchanged.
  QCOMPARE(seen.help_context, 17);
  QCOMPARE(kv::desk::F_InputDlg, startup_instance);
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
}

QTEST_MAIN(PasswordTest)
#include "password_test.moc"
