// Keeping windows on the screen: a form laid out for a large screen, or one placed where a
// screen used to be, is shrunk and moved so that the whole of it, title bar included, lies
// in the screen's available area (without the task bar).
#pragma once

class QWidget;

namespace kv::ui {

// Shrinks `window` (a top-level widget) to the available area of its screen, no smaller
// than its minimum size, then moves it so that its frame lies inside that area, as far as
// it fits. A window on no screen goes to the primary one. A window that fits is left as it
// is.
void FitOnScreen(QWidget* window);

// Fits `window` each time it is shown by the program (see FitOnScreen), before it is put on
// the screen.
void KeepOnScreen(QWidget* window);

}  // namespace kv::ui
