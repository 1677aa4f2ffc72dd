// TableTool: the table utility — view, edit, filter and copy any dBASE table file, opened
// by path. It uses no alias, data folder or settings file.
#include <QApplication>

#include "platform/ui/dialogs.h"
#include "platform/ui/japanese.h"
#include "platform/ui/kept_bytes.h"
#include "tabletool/TableToolMain.h"

int main(int argc, char** argv) {
  kv::ui::JapaneseApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TableTool"));
  kv::ui::SetApplicationTitle(QString::fromUtf8(kv::tabletool::kAppTitle));
  QApplication::setApplicationVersion(QStringLiteral(KV_VERSION));
  kv::ui::AskBeforeReplacingKeptBytes();
  kv::tabletool::TDBForm form;
  form.show();
  return app.exec();
}
