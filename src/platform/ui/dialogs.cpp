/*
 * Implements the dialog service on Qt's message, file, print, input and colour dialogs, each
 * parented to the active modal widget or active window, and keeps the installable instance and the
 * application title. Instance returns a test-installed service when one is set, otherwise a single
 * Qt-backed one made on first use. MessageBox maps the flag-style Button set onto a QMessageBox in
 * system order and maps the pressed button back; the file dialogs share one sizing step and
 * translate the programs' pipe-separated filters with ToQtFilter.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

namespace kv::ui {
namespace {

// Display order of the system message box, which is also the order that picks the
// default button when none is named.
constexpr Button kButtonOrder[] = {kAbort, kRetry, kIgnore, kYes, kNo, kOk, kCancel};

QMessageBox::StandardButton ToQt(Button b) {
  switch (b) {
    case kOk:
      return QMessageBox::Ok;
    case kCancel:
      return QMessageBox::Cancel;
    case kYes:
      return QMessageBox::Yes;
    case kNo:
      return QMessageBox::No;
    case kAbort:
      return QMessageBox::Abort;
    case kRetry:
      return QMessageBox::Retry;
    case kIgnore:
      return QMessageBox::Ignore;
  }
  return QMessageBox::NoButton;
}

QMessageBox::Icon ToQt(Icon icon) {
  switch (icon) {
    case Icon::kNone:
      return QMessageBox::NoIcon;
    case Icon::kInformation:
      return QMessageBox::Information;
    case Icon::kWarning:
      return QMessageBox::Warning;
    case Icon::kError:
      return QMessageBox::Critical;
    case Icon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Dialogs belong to whatever window the user is working in, so that they stay in front
// of it and centre on it.
QWidget* Parent() {
  // A modal dialog open over a window comes first, so a box raised from it stays above it; with no
  // window active the result is nullptr and the box has no parent.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

QString& Title() {
  // Empty until SetApplicationTitle; ApplicationTitle then falls back to the application name.
  static QString title;
  return title;
}

// A file dialog at a size that shows its list's columns whole: Qt's own opens at some
// 630 by 410 pixels with fixed column widths that cut the type, size and date. The name
// column takes what the others leave.
void FitFileDialog(QFileDialog& dlg) {
  QScreen* screen = dlg.parentWidget() ? dlg.parentWidget()->screen() : dlg.screen();
  QSize size(960, 600);
  // Capped at nine tenths of the available screen area: on an 800 by 600 area the dialog opens at
  // 720 by 540.
  if (screen) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dlg.resize(size);
  if (auto* list = dlg.findChild<QTreeView*>()) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 1; i < header->count(); ++i) {
      header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    }
  }
}

QString Suffix(const QString& default_ext) {
  QString ext = default_ext;
  while (ext.startsWith('.')) ext.remove(0, 1);
  return ext;
}

class QtDialogService final : public DialogService {
 public:
  void ShowMessage(const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, Parent());
    box.exec();
  }

  int MessageBox(const QString& text, const QString& caption, int buttons, Icon icon,
                 int default_button) override {
    // No known button bit set (0, or only bits above kIgnore) means OK alone.
    if ((buttons & 0x7f) == 0) buttons = kOk;
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::NoButton, Parent());
    Button first = kOk;
    bool have_first = false;
    // Buttons are added in system order, not flag order, and the first one present is kept as the
    // fallback default.
    for (Button b : kButtonOrder) {
      if (!(buttons & b)) continue;
      box.addButton(ToQt(b));
      if (!have_first) {
        first = b;
        have_first = true;
      }
    }
    // A default not among the offered buttons is ignored: with kYes|kNo|kCancel and default 0 the
    // default is kYes; with default kNo it is kNo.
    const Button def = (default_button & buttons) ? static_cast<Button>(default_button) : first;
    box.setDefaultButton(ToQt(def));
    // Esc answers Cancel only when Cancel is offered.
    if (buttons & kCancel) box.setEscapeButton(QMessageBox::Cancel);
    const int pressed = box.exec();
    for (Button b : kButtonOrder) {
      // exec returns the pressed standard button's value, so comparing it with each mapped button
      // finds the matching Button flag.
      if (pressed == ToQt(b)) return b;
    }
    // Closed some other way (title bar): as the system box answers then.
    return (buttons & kCancel) ? kCancel : first;
  }

  QString SelectFolder(const QString& caption, const QString& start_dir) override {
    QFileDialog dlg(Parent(), caption, start_dir);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    FitFileDialog(dlg);
    // An accepted dialog with no selection also yields the empty string, the same as cancelling.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
  }

  QString OpenFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext) override {
    QFileDialog dlg(Parent(), caption, dir, ToQtFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    FitFileDialog(dlg);
    dlg.setDefaultSuffix(Suffix(default_ext));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
  }

  QStringList OpenFiles(const QString& caption, const QString& dir,
                        const QString& filter) override {
    QFileDialog dlg(Parent(), caption, dir, ToQtFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    FitFileDialog(dlg);
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.selectedFiles();
  }

  QString SaveFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext, const QString& proposed_name,
                   bool ask_overwrite) override {
    QFileDialog dlg(Parent(), caption, dir, ToQtFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    FitFileDialog(dlg);
    dlg.setDefaultSuffix(Suffix(default_ext));
    if (!proposed_name.isEmpty()) dlg.selectFile(proposed_name);
    // Inverted: ask_overwrite false turns off Qt's replace question.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !ask_overwrite);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
  }

  bool PrintSetup(QPrinter* printer) override {
    QPrintDialog dlg(printer, Parent());
    return dlg.exec() == QDialog::Accepted;
  }

  bool InputQuery(const QString& caption, const QString& prompt, QString* value) override {
    bool ok = false;
    const QString text =
        QInputDialog::getText(Parent(), caption, prompt, QLineEdit::Normal, *value, &ok);
    // Only on OK is the caller's value replaced; the box also starts from that value.
    if (ok) *value = text;
    return ok;
  }

  bool ChooseColor(QColor* color) override {
    // The dialog starts at white; an invalid colour means the user cancelled.
    const QColor chosen = QColorDialog::getColor(Qt::white, Parent());
    if (!chosen.isValid()) return false;
    *color = chosen;
    return true;
  }
};

// Not owned; SetInstance(nullptr) clears it and Instance falls back to the Qt service.
DialogService* g_installed = nullptr;

}  // namespace

void SetApplicationTitle(const QString& title) { Title() = title; }

QString ApplicationTitle() { return Title().isEmpty() ? QApplication::applicationName() : Title(); }

DialogService& DialogService::Instance() {
  if (g_installed) return *g_installed;
  static QtDialogService real;
  return real;
}

void DialogService::SetInstance(DialogService* service) { g_installed = service; }

QString ToQtFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  // Parts are read as description/pattern pairs; an odd trailing description adds nothing, and an
  // empty filter gives an empty result.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // Patterns split on ';' with empty pieces dropped and spaces trimmed: "Text|*.txt|Both|*.a;
    // *.b" becomes "Text (*.txt);;Both (*.a *.b)".
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    out << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(' '));
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace kv::ui
