// The dialog service: every message box, question, folder/file choice, print dialog and
// one-line input of the programs goes through here, so that tests answer them from a
// script instead of clicking real modal windows.
//
// Use from the user-interface thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QColor;
class QPrinter;
class QWidget;

namespace kv::ui {

enum class Icon { kNone, kInformation, kWarning, kError, kQuestion };

// Buttons of the system message box; combine with |. The result of MessageBox is one of them.
enum Button : int {
  kOk = 0x01,
  kCancel = 0x02,
  kYes = 0x04,
  kNo = 0x08,
  kAbort = 0x10,
  kRetry = 0x20,
  kIgnore = 0x40,
};

class DialogService {
 public:
  virtual ~DialogService() = default;

  // The plain message box: OK only, the application title as caption, no icon.
  virtual void ShowMessage(const QString& text) = 0;
  // The system message box with its own caption, buttons, icon and default button (0 = the
  // first of `buttons`). Returns the button pressed (kCancel when closed by Esc / the title
  // bar where Cancel is offered).
  virtual int MessageBox(const QString& text, const QString& caption, int buttons, Icon icon,
                         int default_button = 0) = 0;
  // Folder choice; empty when cancelled.
  virtual QString SelectFolder(const QString& caption, const QString& start_dir) = 0;
  // File choice for opening / saving; empty when cancelled. `filter` in the
  // "説明|*.ext|説明2|*.ext2" form of the programs' dialogs.
  virtual QString OpenFile(const QString& caption, const QString& dir, const QString& filter,
                           const QString& default_ext) = 0;
  // Choice of one or more files to open; empty when cancelled. A service that offers no
  // multiple choice gives the one file of OpenFile.
  virtual QStringList OpenFiles(const QString& caption, const QString& dir,
                                const QString& filter) {
    const QString one = OpenFile(caption, dir, filter, QString());
    return one.isEmpty() ? QStringList() : QStringList{one};
  }
  virtual QString SaveFile(const QString& caption, const QString& dir, const QString& filter,
                           const QString& default_ext, const QString& proposed_name,
                           bool ask_overwrite) = 0;
  // The print dialog for `printer`; false when cancelled.
  virtual bool PrintSetup(QPrinter* printer) = 0;
  // One-line input box; false when cancelled (*value left as it was).
  virtual bool InputQuery(const QString& caption, const QString& prompt, QString* value) = 0;
  // The colour dialog; on OK *color is the chosen colour and the result true; false when
  // cancelled (*color left as it was). The dialog does not start from *color.
  virtual bool ChooseColor(QColor* color) = 0;

  // The service in use: the real one (Qt dialogs) unless a test installed another.
  static DialogService& Instance();
  // Installs `service` (not owned) as the one in use; nullptr restores the real one.
  static void SetInstance(DialogService* service);
};

// The Qt file-dialog filter for a filter in the programs' "説明|*.ext|説明2|*.a;*.b" form:
// "説明 (*.ext);;説明2 (*.a *.b)". A trailing description without a pattern is dropped.
QString ToQtFilter(const QString& filter);

// The application's title: the caption of the plain message box and of the programs'
// messages that have none of their own (empty: the application name). Kept apart from Qt's
// application display name, which the window system would add to every window's and every
// box's caption ("… — name"): a window's caption is what its form says.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Shorthand for DialogService::Instance().
inline DialogService& Dialogs() { return DialogService::Instance(); }

}  // namespace kv::ui
