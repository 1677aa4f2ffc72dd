// The record navigator of a data form: tool buttons named nbFirst, nbPrior, nbNext, nbLast,
// nbInsert, nbDelete, nbEdit, nbPost, nbCancel and nbRefresh among the children of a window.
#pragma once

class QWidget;

namespace kv::ui {

// Enables the navigator's buttons as the dataset stands: moving and refreshing need an
// open dataset, inserting, deleting and editing a writable one, posting and cancelling a
// record in edit. Buttons the window does not have are skipped.
void EnableNavigator(QWidget* owner, bool open, bool writable, bool pending);

}  // namespace kv::ui
