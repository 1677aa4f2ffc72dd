// The Japanese set-up: Qt's own texts and the default locale are Japanese whatever LANG is.
#include "platform/ui/japanese.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <functional>

QByteArray g_lc_all_before;

class JapaneseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void DatesAndNumbers_data();
  void DatesAndNumbers();
  void MessageBoxButtons_data();
  void MessageBoxButtons();
  void CalendarAndFileDialogAreJapanese();
  void PrintDialogIsJapanese();
  void SystemLocaleIsJapaneseAndTheEnvironmentIsTheUsers();
};

void JapaneseTest::initTestCase() {
  // As under LANG=C.UTF-8: the default locale says English until the set-up.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QVERIFY2(kv::ui::SetUpJapanese(*qApp), "Qt's Japanese translations are not installed");
}

void JapaneseTest::DatesAndNumbers_data() {
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("expected");
  const QLocale l;
  QTest::newRow("short date") << l.toString(QDate(2026, 12, 28), QLocale::ShortFormat)
                              << "2026/12/28";
  QTest::newRow("month name") << l.monthName(12) << "12月";
  QTest::newRow("day name") << l.dayName(1, QLocale::ShortFormat) << "月";
  QTest::newRow("number") << l.toString(1234567) << "1,234,567";
}

void JapaneseTest::DatesAndNumbers() {
  QFETCH(QString, shown);
  QFETCH(QString, expected);
  QCOMPARE(shown, expected);
}

void JapaneseTest::MessageBoxButtons_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<QString>("english");
  QTest::newRow("yes") << int(QMessageBox::Yes) << "Yes";
  QTest::newRow("no") << int(QMessageBox::No) << "No";
  QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Cancel";
}

void JapaneseTest::MessageBoxButtons() {
  QFETCH(int, button);
  QFETCH(QString, english);
  QMessageBox box;
  box.setStandardButtons(QMessageBox::StandardButton(button));
  const QString text = box.button(QMessageBox::StandardButton(button))->text().remove('&');
  QVERIFY2(!text.contains(english), qPrintable(text));
  QVERIFY2(!text.isEmpty() && text.at(0).unicode() > 0x7f, qPrintable(text));
}

void JapaneseTest::CalendarAndFileDialogAreJapanese() {
  QCalendarWidget cal;
  QCOMPARE(cal.locale().language(), QLocale::Japanese);
  QFileDialog dlg;
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  // The labels of Qt's own file dialog ("Look in:", "File name:") come translated.
  bool any_japanese = false;
  for (const QLabel* label : dlg.findChildren<QLabel*>()) {
    QVERIFY2(!label->text().contains(QStringLiteral("Look in")), qPrintable(label->text()));
    for (QChar c : label->text()) any_japanese = any_japanese || c.unicode() > 0x3000;
  }
  QVERIFY(any_japanese);
  // The type column of the file list.
  QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
           QStringLiteral("フォルダー"));
}

namespace {

// The texts `dialog` shows (captions, labels, group titles, tabs, tips) that hold an
// English word: three Latin letters in a row, "PDF" apart.
QStringList EnglishTexts(QWidget* dialog) {
  QStringList texts;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    QStringList shown{w->toolTip()};
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown << b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) shown << l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) shown << g->title();
    if (auto* t = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) shown << t->tabText(i);
    }
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    for (const QString& text : shown) {
      if (QString(text).remove(QStringLiteral("PDF")).contains(word)) {
        texts << w->objectName() + QStringLiteral(": ") + text;
      }
    }
  }
  return texts;
}

}  // namespace

void JapaneseTest::PrintDialogIsJapanese() {
  QPrinter printer;
  QPrintDialog dialog(&printer);
  QStringList english = EnglishTexts(&dialog);
  // Its properties dialog, opened by its button as the user opens it.
  auto* properties = dialog.findChild<QPushButton*>(QStringLiteral("properties"));
  QVERIFY(properties);
  bool seen = false;
  std::function<void()> answer = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QDialog*>(modal); box && box != &dialog) {
      seen = true;
      english += EnglishTexts(box);
      box->reject();
    } else {
      QTimer::singleShot(10, answer);
    }
  };
  QTimer::singleShot(0, answer);
  properties->click();
  QVERIFY(seen);
  QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral("\n"))));
}

void JapaneseTest::SystemLocaleIsJapaneseAndTheEnvironmentIsTheUsers() {
  // The file dialogs' dates follow the system locale.
  QCOMPARE(QLocale::system().language(), QLocale::Japanese);
  QCOMPARE(QLocale::system().toString(QDate(2026, 12, 28), QLocale::ShortFormat),
           QStringLiteral("2026/12/28"));
  // The environment as it was (the tests run without LC_ALL), for the programs started
  // from this one.
  QCOMPARE(qgetenv("LC_ALL"), g_lc_all_before);
}

int main(int argc, char** argv) {
  g_lc_all_before = qgetenv("LC_ALL");
  kv::ui::PrepareJapaneseLocale();
  QApplication app(argc, argv);
  JapaneseTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "japanese_test.moc"
