// Helpers of the desk program's tests: a data folder with the four tables, the alias that
// points at it, and answering the program's own modal dialogs (the password and input
// dialogs are real forms, not boxes of the dialog service).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbase/value.h"
#include "temp_dir.h"

namespace kv::desktest {

namespace fs = std::filesystem;

// One record: field name -> value; fields not named stay blank.
using Row = std::map<std::string, kv::Value>;

// A test's own world: a temporary folder whose "config" subfolder is the configuration
// folder (KIRAVEL_CONFIG_DIR points there while the object lives) and "runtime" the runtime
// folder (XDG_RUNTIME_DIR). Everything goes when the object does.
class DeskWorld {
 public:
  DeskWorld();
  ~DeskWorld();

  const fs::path& root() const { return dir_.path(); }
  fs::path config_dir() const { return root() / "config"; }
  fs::path runtime_dir() const { return root() / "runtime"; }
  fs::path lock_file() const { return runtime_dir() / "Kiravel.lock"; }

  // A data folder `name` under the root with the four tables, empty, and (unless
  // `with_ini` is false) a Kiravel.ini naming the school. `skip` leaves that table out.
  fs::path MakeDataFolder(const std::string& name, const std::string& skip = {},
                          bool with_ini = true);
  // Points the alias Tosho at `folder` (made when missing).
  void SetAlias(const fs::path& folder);
  // The folder of the alias Tosho, empty when there is none.
  fs::path AliasFolder() const;

 private:
  kv::test::TempDir dir_;
  QByteArray old_config_;
  QByteArray old_runtime_;
};

// Appends `rows` to the table file `table` (a .dbf path).
void AppendRows(const fs::path& table, const std::vector<Row>& rows);

// False when `dialog` was already answered by an earlier AnswerNextModal; otherwise marks
// it answered and returns true. So two answers waiting at once take two dialogs, in the
// order they were queued.
bool TakeIfFresh(QWidget* dialog);

// An answer waiting for its dialog. It stops waiting when it goes, so an answer whose
// dialog never came cannot act in a later test.
struct ModalAnswer {
  bool done = false;  // the answer has been given
  QPointer<QTimer> timer;
  ~ModalAnswer() { delete timer.data(); }
  explicit operator bool() const { return done; }
};
using Answer = std::shared_ptr<ModalAnswer>;

// Answers the next modal dialog of class T: `fn` runs on it as soon as it is the active
// modal widget (polled every few milliseconds). When no such dialog comes within
// `timeout_ms`, any other modal dialog that is up is rejected so that the test cannot hang.
template <typename T>
Answer AnswerNextModal(std::function<void(T*)> fn, int timeout_ms = 5000) {
  auto answer = std::make_shared<ModalAnswer>();
  std::weak_ptr<ModalAnswer> weak = answer;
  auto* timer = new QTimer();
  answer->timer = timer;
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    T* dlg = qobject_cast<T*>(modal);
    if (dlg != nullptr && dlg->isVisible() && TakeIfFresh(dlg)) {
      timer->stop();
      if (auto a = weak.lock()) a->done = true;
      fn(dlg);
      return;
    }
    if (since->elapsed() >= timeout_ms) {
      timer->stop();
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
    }
  });
  timer->start();
  return answer;
}

// Types `text` into the password dialog and presses OK; nullopt presses Cancel.
Answer AnswerPassword(std::optional<QString> text);
// Types `text` into the input dialog and presses OK; nullopt types `typed_before_cancel`
// and presses Cancel. The caption, prompt and help topic seen are stored in *seen when
// given.
struct InputSeen {
  QString caption;
  QString prompt;
  int help_context = -1;
};
Answer AnswerInput(std::optional<QString> text, InputSeen* seen = nullptr,
                   const QString& typed_before_cancel = {});

// Saves a picture of `w` as <name>.png in the folder KV_SHOT_DIR names, when it is set (a
// run under Xvfb, to look at the window); does nothing otherwise.
void SaveShot(QWidget* w, const QString& name);

}  // namespace kv::desktest
