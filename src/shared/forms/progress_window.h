// What the progress windows (TMessageForm, TAnimeForm, TWaitForm) share: where they
// appear, and that only the program closes them.
#pragma once

class QCloseEvent;
class QWidget;

namespace kv::forms {

// Moves `window` so that it is centred on `over` (a window), or on the screen it is on when
// `over` is nullptr.
void CentreWindow(QWidget* window, QWidget* over);

// Refuses a close asked for by the user (title bar, Alt+F4): the step behind the window
// is still running. Closes that the program makes go through.
void RefuseUserClose(QCloseEvent* event);

}  // namespace kv::forms
