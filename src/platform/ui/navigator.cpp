/*
 * Enables or disables the navigator's tool buttons in three groups, driven by the dataset's open,
 * writable and pending flags.
 */
#include "platform/ui/navigator.h"

#include <QToolButton>
#include <QWidget>

namespace kv::ui {

void EnableNavigator(QWidget* owner, bool open, bool writable, bool pending) {
  auto enable = [owner](std::initializer_list<const char*> names, bool on) {
    for (const char* name : names) {
      // Buttons are looked up by object name among the owner's descendants, so a window lacking
      // one just skips it.
      if (auto* b = owner->findChild<QToolButton*>(QString::fromLatin1(name))) b->setEnabled(on);
    }
  };
  enable({"nbFirst", "nbPrior", "nbNext", "nbLast", "nbRefresh"}, open);
  enable({"nbInsert", "nbDelete", "nbEdit"}, writable);
  enable({"nbPost", "nbCancel"}, pending);
}

}  // namespace kv::ui
