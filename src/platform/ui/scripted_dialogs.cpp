/*
 * Stands in for the dialog service during tests, answering from a queue instead of showing
 * windows. Each dialog method fills a Shown record, and every dialog except an OK-only message
 * passes it to Take. Take consumes the front answer when its kind matches, and otherwise logs and
 * stores an unexpected line. Every call ends up in shown_ in call order, and the accessors,
 * Messages and Problems read that state back once the form has run.
 */
#include "platform/ui/scripted_dialogs.h"

#include <QDebug>

namespace kv::ui {

// Remembers the current service before installing itself. Because the destructor puts that one
// back, nested instances must be destroyed in reverse order of construction.
ScriptedDialogs::ScriptedDialogs() : previous_(&DialogService::Instance()) {
  DialogService::SetInstance(this);
}

ScriptedDialogs::~ScriptedDialogs() { DialogService::SetInstance(previous_); }

const char* ScriptedDialogs::KindName(Kind kind) {
  switch (kind) {
    case Kind::kMessage:
      return "ShowMessage";
    case Kind::kMessageBox:
      return "MessageBox";
    case Kind::kSelectFolder:
      return "SelectFolder";
    case Kind::kOpenFile:
      return "OpenFile";
    case Kind::kSaveFile:
      return "SaveFile";
    case Kind::kPrintSetup:
      return "PrintSetup";
    case Kind::kInputQuery:
      return "InputQuery";
    case Kind::kChooseColor:
      return "ChooseColor";
  }
  return "?";
}

void ScriptedDialogs::AnswerMessageBox(int button) {
  answers_.push_back({Kind::kMessageBox, button});
}
void ScriptedDialogs::AnswerSelectFolder(const QString& folder) {
  answers_.push_back({Kind::kSelectFolder, folder});
}
void ScriptedDialogs::AnswerOpenFile(const QString& file) {
  answers_.push_back({Kind::kOpenFile, file});
}
void ScriptedDialogs::AnswerOpenFiles(const QStringList& files) {
  // Kept as one text; no file name holds a line feed.
  answers_.push_back({Kind::kOpenFile, files.join(QLatin1Char('\n'))});
}
void ScriptedDialogs::AnswerSaveFile(const QString& file) {
  answers_.push_back({Kind::kSaveFile, file});
}
void ScriptedDialogs::AnswerPrintSetup(bool ok) { answers_.push_back({Kind::kPrintSetup, ok}); }
void ScriptedDialogs::AnswerInputQuery(std::optional<QString> text) {
  answers_.push_back({Kind::kInputQuery, std::move(text)});
}
void ScriptedDialogs::AnswerChooseColor(std::optional<QColor> color) {
  answers_.push_back({Kind::kChooseColor, std::move(color)});
}

// Includes OK-only boxes and unexpected boxes too, since every call is recorded in shown_.
QStringList ScriptedDialogs::Messages() const {
  QStringList out;
  for (const Shown& s : shown_) {
    if (s.kind == Kind::kMessage || s.kind == Kind::kMessageBox) out << s.text;
  }
  return out;
}

QStringList ScriptedDialogs::Problems() const {
  QStringList out = unexpected_;
  for (const Answer& a : answers_) {
    out << QStringLiteral("unused answer for %1").arg(QLatin1String(KindName(a.kind)));
  }
  return out;
}

std::optional<ScriptedDialogs::Payload> ScriptedDialogs::Take(Shown shown) {
  // Only the front is checked: a front answer of another kind stays queued and may still answer a
  // later dialog of its own kind.
  const bool match = !answers_.empty() && answers_.front().kind == shown.kind;
  shown.expected = match;
  shown_.push_back(shown);
  if (match) {
    Payload p = std::move(answers_.front().payload);
    answers_.pop_front();
    return p;
  }
  // E.g. "unexpected MessageBox [Title]: Save? (next answer is for OpenFile)"; the caption and
  // text parts are dropped when empty.
  QString line = QStringLiteral("unexpected %1").arg(QLatin1String(KindName(shown.kind)));
  if (!shown.caption.isEmpty()) line += QStringLiteral(" [%1]").arg(shown.caption);
  if (!shown.text.isEmpty()) line += QStringLiteral(": %1").arg(shown.text);
  if (!answers_.empty()) {
    line += QStringLiteral(" (next answer is for %1)")
                .arg(QLatin1String(KindName(answers_.front().kind)));
  }
  // Also to the log at once: a test that then fails elsewhere still shows why.
  qWarning().noquote() << "ScriptedDialogs:" << line;
  unexpected_ << line;
  return std::nullopt;
}

void ScriptedDialogs::ShowMessage(const QString& text) {
  Shown s{Kind::kMessage};
  s.text = text;
  s.buttons = kOk;
  shown_.push_back(s);
}

int ScriptedDialogs::MessageBox(const QString& text, const QString& caption, int buttons, Icon icon,
                                int default_button) {
  Shown s{Kind::kMessageBox};
  s.text = text;
  s.caption = caption;
  s.buttons = buttons;
  s.icon = icon;
  s.default_button = default_button;
  // Buttons masked with 0x7f that equal kOk, or nothing, leave no choice to make: the box is
  // recorded and answered kOk without touching the queue.
  if ((buttons & 0x7f) == kOk || (buttons & 0x7f) == 0) {
    shown_.push_back(s);
    return kOk;
  }
  if (auto p = Take(s)) {
    // Each Answer method pairs a kind with exactly one payload type, so a matching kind guarantees
    // an int here.
    const int answer = std::get<int>(*p);
    // A queued button the box does not offer is logged as a problem but still returned.
    if (!(answer & buttons)) {
      unexpected_
          << QStringLiteral("answer %1 is not a button of the box: %2").arg(answer).arg(text);
    }
    return answer;
  }
  // An unexpected box gets the most cautious button it offers; e.g. kYes|kNo gives kNo.
  if (buttons & kCancel) return kCancel;
  if (buttons & kNo) return kNo;
  return kOk;
}

QString ScriptedDialogs::SelectFolder(const QString& caption, const QString& start_dir) {
  Shown s{Kind::kSelectFolder};
  s.caption = caption;
  s.proposed = start_dir;
  auto p = Take(s);
  return p ? std::get<QString>(*p) : QString();
}

QString ScriptedDialogs::OpenFile(const QString& caption, const QString& dir, const QString& filter,
                                  const QString& /*default_ext*/) {
  Shown s{Kind::kOpenFile};
  s.caption = caption;
  s.filter = filter;
  s.proposed = dir;
  auto p = Take(s);
  return p ? std::get<QString>(*p) : QString();
}

QStringList ScriptedDialogs::OpenFiles(const QString& caption, const QString& dir,
                                       const QString& filter) {
  // Shares the kOpenFile kind and record, so either AnswerOpenFile or AnswerOpenFiles answers it.
  const QString joined = OpenFile(caption, dir, filter, QString());
  // An empty answer means cancelled and gives an empty list rather than one empty name; "a\nb"
  // gives {"a", "b"}.
  return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char('\n'));
}

// The directory, default extension and overwrite flag are ignored; only the caption, filter and
// proposed name are recorded.
QString ScriptedDialogs::SaveFile(const QString& caption, const QString& /*dir*/,
                                  const QString& filter, const QString& /*default_ext*/,
                                  const QString& proposed_name, bool /*ask_overwrite*/) {
  Shown s{Kind::kSaveFile};
  s.caption = caption;
  s.filter = filter;
  s.proposed = proposed_name;
  auto p = Take(s);
  return p ? std::get<QString>(*p) : QString();
}

bool ScriptedDialogs::PrintSetup(QPrinter* /*printer*/) {
  auto p = Take(Shown{Kind::kPrintSetup});
  return p && std::get<bool>(*p);
}

bool ScriptedDialogs::InputQuery(const QString& caption, const QString& prompt, QString* value) {
  Shown s{Kind::kInputQuery};
  s.caption = caption;
  s.text = prompt;
  // value must not be null; it is read before answering and left unchanged when the answer is
  // nullopt or the query is unexpected.
  s.proposed = *value;
  auto p = Take(s);
  if (!p) return false;
  const auto& answer = std::get<std::optional<QString>>(*p);
  if (!answer) return false;
  *value = *answer;
  return true;
}

bool ScriptedDialogs::ChooseColor(QColor* color) {
  auto p = Take(Shown{Kind::kChooseColor});
  if (!p) return false;
  const auto& answer = std::get<std::optional<QColor>>(*p);
  if (!answer) return false;
  *color = *answer;
  return true;
}

}  // namespace kv::ui
