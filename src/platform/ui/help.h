// The help stand-in. The programs' help file is keyed by the context numbers of their
// forms; here a small viewer window shows the topic of a context number: the page
// help/<number>.html beside the program when there is one, else the number and the title
// of the form it was asked from.
//
// User-interface thread only.
#pragma once

#include <QString>

class QWidget;

namespace kv::ui {

// Shows the topic of `context` in the viewer (one window, reused and raised; not modal).
// `title` names the form asked from.
void ShowHelp(int context, const QString& title = {});

// Makes F1 anywhere in `form` show the topic `context` with the form's window title.
// The number is also kept as the form's property "helpContext".
void InstallHelp(QWidget* form, int context);

// The viewer window when it has been opened, else nullptr; its object name is
// "HelpViewer". The context shown is its property "helpContext".
QWidget* HelpViewer();

}  // namespace kv::ui
