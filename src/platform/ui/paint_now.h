// Showing a window before a long step that blocks the user-interface thread.
#pragma once

class QWidget;

namespace kv::ui {

// Shows `window` in front and has it drawn on the screen before returning, so that it is
// seen although the caller then runs a long step without returning to the event loop.
//
// show() alone only queues the drawing. Here the window is repainted at once, and pending
// events are processed, without user input, until the window system has put the window
// on the screen (a bounded wait): mouse clicks and keys typed meanwhile wait for the end of
// the step, as they would anyway. Timers and other non-input events do run during that
// short wait.
void ShowAndPaint(QWidget* window);

}  // namespace kv::ui
