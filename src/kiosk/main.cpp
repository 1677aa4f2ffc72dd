// KioskApp: the catalogue search for readers.
#include <QApplication>

#include "kiosk/kiosk_startup.h"
#include "platform/ui/japanese.h"

int main(int argc, char** argv) {
  // Qt reads the system's locale when the application object is made.
  kv::ui::PrepareJapaneseLocale();
  QApplication app(argc, argv);
  kv::ui::SetUpJapanese(app);
  QApplication::setApplicationName(QStringLiteral("Kiravel"));
  kv::kiosk::KioskStartup startup;
  startup.Run();
  return app.exec();
}
