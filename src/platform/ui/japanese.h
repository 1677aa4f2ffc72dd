// The programs speak Japanese whatever the system's language is: Qt's own texts (the
// buttons of message boxes, the file and folder dialogs, the calendars' month and day
// names) come from Qt's Japanese translations, and dates and numbers follow the Japanese
// locale, the system locale included (the file dialogs show dates in it).
//
// Every program with windows starts the same way:
//
//   int main(int argc, char** argv) {
//     kv::ui::JapaneseApplication app(argc, argv);
//     ...
#pragma once

#include <QApplication>

class QCoreApplication;
class QWidget;

namespace kv::ui {

// The application object of the programs with windows: PrepareJapaneseLocale before Qt
// reads the system's locale, SetUpJapanese before any window is made.
//
// When the environment variable KIRAVEL_QT_TEXTS names a file, the program writes into it
// the texts Qt gives a standard question's buttons and its own file dialog, one
// "name=text" line each, and ends at once: the check that a program speaks Japanese
// whatever LANG says, made on the program itself.
class JapaneseApplication : public QApplication {
 public:
  JapaneseApplication(int& argc, char** argv);
};

// Makes the application object about to be created take Japanese as the system's locale
// (Qt reads it from the environment then). SetUpJapanese puts the environment back, so that
// the C library and the programs started from this one see the user's own.
void PrepareJapaneseLocale();

// Sets the Japanese locale as the default and installs Qt's Japanese translations
// (qt_ja, qtbase_ja from Qt's translations folder) on `app`, with the few texts of Qt's
// file and print dialogs that they lack. Returns false when Qt's translations could not be
// loaded (the package is missing): the program still runs, with some of Qt's texts in
// English, and the locale is set all the same.
bool SetUpJapanese(QCoreApplication& app);

// Gives `widget` (and its children) a Japanese proportional gothic font, the Windows one or
// this system's in its place, so that its Latin letters and digits come from the same font
// as its kana and kanji rather than from a Western font beside a fallback. The size stays.
void UseJapaneseFont(QWidget* widget);

}  // namespace kv::ui
