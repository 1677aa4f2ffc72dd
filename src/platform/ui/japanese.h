// The programs speak Japanese whatever the system's language is: Qt's own texts (the
// buttons of message boxes, the file and folder dialogs, the calendars' month and day
// names) come from Qt's Japanese translations, and dates and numbers follow the Japanese
// locale. Every program's main calls SetUpJapanese right after making its application
// object, before any window is made (widgets take the default locale when they are made).
#pragma once

class QCoreApplication;

namespace kv::ui {

// Sets the Japanese locale as the default and installs Qt's Japanese translations
// (qt_ja, qtbase_ja from Qt's translations folder) on `app`. Returns false when no
// translation could be loaded (the package is missing): the program still runs, with
// Qt's own texts in English, and the locale is set all the same.
bool SetUpJapanese(QCoreApplication& app);

}  // namespace kv::ui
