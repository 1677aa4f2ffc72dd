/*
 * Builds the maintenance program's objects in a fixed order and publishes each through the global
 * pointer other forms use: the data module, a check of the library's tables, the window, the
 * progress form and the settings form. A failed data module start is only reported, and the later
 * steps test data_folder() themselves. The destructor releases the objects in reverse order.
 */
#include "maint/maint_startup.h"

#include <QApplication>

#include "maint/Datamodule_Unit.h"
#include "maint/maint_ops.h"
#include "maint/mente.h"
#include "platform/ui/dialogs.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/messageF.h"
#include "shared/forms/setup.h"

namespace kv::maint {

MaintStartup::MaintStartup() = default;

MaintStartup::~MaintStartup() {
  // Each global is cleared only while it still names this object's form, so a pointer that other
  // code set since then is left as it is.
  if (kv::forms::SetupForm == setup_form_.get()) kv::forms::SetupForm = nullptr;
  setup_form_.reset();
  if (kv::forms::MessageForm == message_form_.get()) kv::forms::MessageForm = nullptr;
  message_form_.reset();
  mente_.reset();
  if (DataModule_KV == data_module_.get()) DataModule_KV = nullptr;
  data_module_.reset();
}

void MaintStartup::Run() {
  kv::ui::SetApplicationTitle(QString::fromUtf8(kAppTitle));

  data_module_ = std::make_unique<TDataModule_KV>();
  DataModule_KV = data_module_.get();
  // A failed Create does not stop start-up: the librarian is told to set the data location, and
  // the window still opens.
  if (Status st = data_module_->Create(); !st.ok()) {
    kv::ui::Dialogs().MessageBox(
        QString::fromStdString(st.message()) +
            QStringLiteral("\rキラベルを起動してデータのある場所を設定してから、もう一度起動してください。"),
        QString::fromUtf8(kAppTitle), kv::ui::kOk, kv::ui::Icon::kError);
  }
  // With no data folder there are no tables to check, so the check is skipped rather than reported
  // as a problem.
  if (!data_module_->data_folder().empty()) {
    // A table cut short or an index of an older state: told before anything is done, so that
    // the librarian knows what the rebuild is for.
    const std::string problems = TableProblemsText(LibraryTableStates(data_module_->data_folder()));
    if (!problems.empty()) {
      kv::ui::Dialogs().MessageBox(QString::fromStdString(problems), QString::fromUtf8(kAppTitle),
                                   kv::ui::kOk, kv::ui::Icon::kWarning);
    }
  }

  mente_ = std::make_unique<TF_Mente>(data_module_.get());
  message_form_ = std::make_unique<kv::forms::TMessageForm>();
  kv::forms::MessageForm = message_form_.get();
  // The settings form reads the ini file inside the data folder, so it is made only when a folder
  // is known; otherwise SetupForm stays null.
  if (!data_module_->data_folder().empty()) {
    setup_form_ = std::make_unique<kv::forms::TSetupForm>(data_module_->data_folder() /
                                                          kv::settings::kIniFileBaseName);
    kv::forms::SetupForm = setup_form_.get();
  }

  mente_->show();
}

}  // namespace kv::maint
