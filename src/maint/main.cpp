// KVMaint: the maintenance program — table rebuild, deletion of old loans, backup of the
// data folder.
#include <QApplication>

#include "maint/maint_startup.h"
#include "maint/mente.h"
#include "platform/ui/japanese.h"

namespace {

// Closing the window ends the program, even with the help viewer still open.
class CloseWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Qt reads the system's locale when the application object is made; its own texts (the
  // buttons of every message box) come in Japanese only with its translations installed.
  kv::ui::PrepareJapaneseLocale();
  QApplication app(argc, argv);
  kv::ui::SetUpJapanese(app);
  QApplication::setApplicationName(QStringLiteral("KVMaint"));
  QApplication::setApplicationVersion(QStringLiteral(KV_VERSION));
  kv::maint::MaintStartup startup;
  QApplication::setQuitOnLastWindowClosed(false);
  startup.Run();
  CloseWatcher watcher;
  startup.main_form()->installEventFilter(&watcher);
  return app.exec();
}
