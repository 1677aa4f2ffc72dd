// ScriptedDialogs: the dialog service of tests. A test installs one (the constructor does
// it, the destructor restores the previous service), queues the answers of the dialogs it
// expects, drives the form, and then checks what was shown and that nothing went wrong.
//
// Answers are consumed in the order queued, and each must match the kind of dialog that
// comes: an answer for a folder choice does not answer a question. Boxes that offer only
// an OK button (ShowMessage, and MessageBox with kOk alone) need no answer: they are
// recorded and answered OK.
//
// A dialog that the script did not expect (the queue is empty, or its front is another
// kind) never blocks: it is recorded as a problem and answered as if cancelled (Cancel,
// else No, else OK; no folder or file; PrintSetup/InputQuery/ChooseColor false). Problems()
// lists those and the answers left unused; a test ends with QVERIFY2(d.Problems().isEmpty(),
// ...) or kv::test's helper.
//
// Not thread-safe: the user-interface thread only, like the real service.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "platform/ui/dialogs.h"

namespace kv::ui {

class ScriptedDialogs final : public DialogService {
 public:
  enum class Kind {
    kMessage,
    kMessageBox,
    kSelectFolder,
    kOpenFile,
    kSaveFile,
    kPrintSetup,
    kInputQuery,
    kChooseColor
  };

  // One dialog as it came.
  struct Shown {
    explicit Shown(Kind k) : kind(k) {}
    Kind kind;
    QString text;     // message, prompt (InputQuery); empty for the others
    QString caption;  // caption as passed (ShowMessage: empty, the real one shows the title)
    int buttons = 0;  // MessageBox
    Icon icon = Icon::kNone;
    int default_button = 0;
    QString filter;        // OpenFile / SaveFile, as passed
    QString proposed;      // SaveFile: proposed name; InputQuery: the value passed in
    bool expected = true;  // false when the script had no answer for it
  };

  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // Queue the answer of the next dialog of that kind.
  void AnswerMessageBox(int button);
  void AnswerSelectFolder(const QString& folder);  // empty = cancelled
  void AnswerOpenFile(const QString& file);        // empty = cancelled
  // The answer of a multiple file choice (OpenFiles); empty = cancelled.
  void AnswerOpenFiles(const QStringList& files);
  void AnswerSaveFile(const QString& file);        // empty = cancelled
  void AnswerPrintSetup(bool ok);
  void AnswerInputQuery(std::optional<QString> text);   // nullopt = cancelled
  void AnswerChooseColor(std::optional<QColor> color);  // nullopt = cancelled

  // Everything shown, in order.
  const std::vector<Shown>& shown() const { return shown_; }
  // The texts of the message boxes shown (ShowMessage and MessageBox), in order.
  QStringList Messages() const;
  // Forgets what was shown (answers still queued stay).
  void ClearShown() { shown_.clear(); }
  // Answers queued and not yet used.
  size_t PendingAnswers() const { return answers_.size(); }
  // Unexpected dialogs and unused answers, one line each; empty when the script went as
  // planned.
  QStringList Problems() const;

  void ShowMessage(const QString& text) override;
  int MessageBox(const QString& text, const QString& caption, int buttons, Icon icon,
                 int default_button = 0) override;
  QString SelectFolder(const QString& caption, const QString& start_dir) override;
  QString OpenFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext) override;
  QStringList OpenFiles(const QString& caption, const QString& dir,
                        const QString& filter) override;
  QString SaveFile(const QString& caption, const QString& dir, const QString& filter,
                   const QString& default_ext, const QString& proposed_name,
                   bool ask_overwrite) override;
  bool PrintSetup(QPrinter* printer) override;
  bool InputQuery(const QString& caption, const QString& prompt, QString* value) override;
  bool ChooseColor(QColor* color) override;

  static const char* KindName(Kind kind);

 private:
  using Payload = std::variant<int, QString, bool, std::optional<QString>, std::optional<QColor>>;
  struct Answer {
    Kind kind;
    Payload payload;
  };
  // The front answer when it is for `kind` (removed from the queue); else records the
  // dialog as unexpected and returns nullopt.
  std::optional<Payload> Take(Shown shown);

  std::deque<Answer> answers_;
  std::vector<Shown> shown_;
  QStringList unexpected_;
  DialogService* previous_ = nullptr;
};

}  // namespace kv::ui
