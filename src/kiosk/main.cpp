// KioskApp: the catalogue search for readers.
#include <QApplication>

#include "kiosk/kiosk_startup.h"
#include "platform/ui/japanese.h"

// Runs the reader search: the Japanese application, then the start-up that shows the search form,
// then the event loop.
int main(int argc, char** argv) {
  kv::ui::JapaneseApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kiravel"));
  kv::kiosk::KioskStartup startup;
  startup.Run();
  return app.exec();
}
