// TMainForm: the desk program's main window, a fixed menu of buttons in eight framed groups
// from which the librarian opens every other function.
//
// It shows the school's name, keeps the administrator password (PWordCheck) in front of
// the maintenance functions, offers once per start to take over the previous version's
// settings file (IniVersionUp), lists the open loans itself (Button7Click), starts the
// cataloguing program, and on "閉じる(&Q)" reminds the librarian of reservation notices still
// to print. Closing the window ends the program (the Closed signal).
//
// The buttons keep the object names and handlers of the menu; which of them this build can
// open is listed in menu_functions.h, and the others are shown disabled.
//
// Other windows call PWordCheck() and InputDlg() on the one main form (MainForm).
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class TMainForm;
}

namespace kv::desk {

// The address behind the link label "キラベル(Kiravel)のホームページへ".
inline constexpr char kHomePageUrl[] = "https://kiravel.example.jp/";
// The cataloguing program, started from the folder of the desk program.
inline constexpr char kEntryAppName[] = "EntryApp";

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // The help file's contents.
  static constexpr int kHelpContext = 0;
  // Colour of the link label while the mouse is over it, and at rest.
  static constexpr QRgb kLinkHoverColor = 0xFF7EA802;
  static constexpr QRgb kLinkColor = 0xFF0000FF;

  // Runs FormCreate, which may ask the settings takeover question (IniVersionUp).
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The button of that object name, or nullptr.
  QPushButton* Button(const char* name) const;
  QLabel* Label1() const;
  QLabel* Label3() const;
  QPlainTextEdit* Memo1() const;

  // --- Read by the print-range form, set by Button14Click before it opens. ---
  const QString& PrintKeyField() const { return print_key_field_; }
  int PrintPerSheet() const { return print_per_sheet_; }
  int PrintKind() const { return print_kind_; }

  // --- The administrator password guard and the one-line input. ---

  // Shows the password dialog; true when the right password was typed and OK pressed.
  bool PWordCheck();
  // Shows a new TF_InputDlg with this caption, prompt and help topic; returns the text as
  // typed (no trimming), or `default_text` when the field was left empty or the dialog
  // cancelled.
  QString InputDlg(const QString& caption, const QString& prompt, const QString& default_text,
                   int help_context);

  // --- Handlers, one per button, bound in the constructor; public so that tests and
  // other forms run them as the user would. ---

  void Button5Click();
  void Button3Click();
  void Button4Click();
  void Button10Click();
  void Button20Click();
  void Button24Click();
  void Button25Click();
  void Button1Click();
  void Button6Click();
  void Button7Click();
  void Button16Click();
  void Button11Click();
  void Button12Click();
  void Button21Click();
  void Button22Click();
  // Button9 (reminders) and Button18 (overdue list).
  void Button9Click(QPushButton* sender);
  // Button8 (register), Button13 (reader cards), Button14 (spine labels), Button15
  // (barcode labels): sets the three print fields, then the print-range form.
  void Button14Click(QPushButton* sender);
  void Button19Click();
  void Button17Click();
  void Button23Click();
  // "閉じる(&Q)": the reservation-notice check, then closes the window.
  void BitBtn1Click();
  // "ヘルプ": the help contents.
  void BitBtn2Click();

  // Switches the open-loan filter on and opens the catalogue search.
  void Serch();
  // Prints the reservation notices that are due.
  void YoyakuRep();

  // Takes over wimdow.ini of the Windows folder as Kiravel.ini of the data folder, after
  // asking, when the first exists and the second does not. Never overwrites.
  void IniVersionUp();

  // The link label: colour while the mouse is over it, back to blue when it leaves; a
  // click opens the web page after the password.
  void Label3Click();
  void Label3MouseMove();
  void CMMouseLeave(QObject* left);

  // The number of reservations whose notice is due and not yet handled, as the close
  // check counts them; 0 when the reservation table cannot be read.
  int DueNoticeCount();

  // The folder EntryApp is started from: the desk program's own folder unless set
  // (tests start a stand-in).
  QString ProgramFolder() const;
  void SetProgramFolder(const QString& folder) { program_folder_ = folder; }

  // The colour the link label shows now.
  QRgb LinkColor() const { return link_color_; }

 signals:
  // The window was closed: the program ends.
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void Wire();
  void ApplyMenuFunctions();
  void SetLinkColor(QRgb color);

  std::unique_ptr<Ui::TMainForm> ui_;
  QString print_key_field_;
  int print_per_sheet_ = 0;
  int print_kind_ = 0;
  QRgb link_color_ = kLinkColor;
  QString program_folder_;
  bool placed_ = false;
};

// The main form while it exists.
extern TMainForm* MainForm;

}  // namespace kv::desk
