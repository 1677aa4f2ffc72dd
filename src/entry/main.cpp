// EntryApp: the stand-alone cataloguing program. A librarian enters catalogue records into
// table files of the 図書 layout of their own, made from the template Tmodel.dbf beside the
// program, to be merged into the collection later by the desk program.
//
// It needs no data folder, alias or settings file: only the entry form's per-user store and
// its grid layout file. The desk program starts it by absolute path, without arguments.
#include <QApplication>

#include "platform/ui/dialogs.h"
#include "platform/ui/japanese.h"
#include "platform/ui/kept_bytes.h"
#include "shared/forms/EditSerch.h"
#include "shared/forms/Input.h"
#include "shared/forms/messageF.h"

int main(int argc, char** argv) {
  kv::ui::JapaneseApplication app(argc, argv);
  kv::ui::AskBeforeReplacingKeptBytes();
  QApplication::setApplicationName(QStringLiteral("EntryApp"));
  kv::ui::SetApplicationTitle(QStringLiteral("図書館資料データ入力"));
  QApplication::setApplicationVersion(QStringLiteral(KV_VERSION));

  // The entry form first, as the main window, then the quick search and the progress
  // window that its commands use.
  kv::forms::TInputForm input;
  kv::forms::TEditSerchForm serch(&input, &input);
  kv::forms::TMessageForm message;
  kv::forms::MessageForm = &message;

  // Closing the entry form (終了 or the close box, after its own close check) ends the
  // program, even when the help viewer is still open.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&input, &kv::forms::TInputForm::Closed, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  input.show();
  const int rc = app.exec();
  kv::forms::MessageForm = nullptr;
  return rc;
}
