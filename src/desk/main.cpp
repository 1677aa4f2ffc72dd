// DeskApp: the library desk program.
#include <QApplication>

#include "desk/MainForm.h"
#include "desk/Splash.h"
#include "desk/desk_startup.h"
#include "platform/ui/japanese.h"
#include "platform/ui/kept_bytes.h"

int main(int argc, char** argv) {
  kv::ui::JapaneseApplication app(argc, argv);
  kv::ui::AskBeforeReplacingKeptBytes();
  QApplication::setApplicationName(QStringLiteral("Kiravel"));
  QApplication::setApplicationVersion(kv::desk::TSplashForm::GetFileVersion());

  // The start-up picture stays up while the data folder is checked and the forms are made,
  // and goes as soon as another window comes up.
  auto* splash = new kv::desk::TSplashForm();
  splash->ShowAndPaint();

  int rc = 0;
  {
    kv::desk::DeskStartup startup;
    if (startup.Run() == kv::desk::DeskStartup::Outcome::kRunning) {
      // Closing the main menu ends the program even when other windows (the help viewer)
      // are still open.
      QApplication::setQuitOnLastWindowClosed(false);
      QObject::connect(startup.main_form(), &kv::desk::TMainForm::Closed, &app, &QApplication::quit,
                       Qt::QueuedConnection);
      rc = app.exec();
    }
  }
  delete kv::desk::SplashForm;
  return rc;
}
