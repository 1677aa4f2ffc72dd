// The number and date edits, and F1 opening the help stand-in.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextBrowser>
#include <QtTest>

#include "platform/ui/date_edit.h"
#include "platform/ui/help.h"
#include "platform/ui/number_edit.h"

namespace {
// Types `text` one character at a time as key presses with that text (QTest::keyClicks
// takes Latin-1 only; a full-width digit arrives like this from an input method off).
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    // The key code is 0, so the widget can go only by the event's text; this is how full-width
    // characters reach it, since keyClicks cannot send them.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}
}  // namespace

class WidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void NumberEditTyping_data();
  void NumberEditTyping();
  void NumberEditPasteKeepsDigitsOnly();
  void DateEditValues_data();
  void DateEditValues();
  void DateEditRoundTrip();
  void F1ShowsTheFormsTopic();
};

// Only ASCII 0–9 are kept, and typing stops counting at max_digits. For example, "80012345" with 6
// digits leaves "800123", and "１２3" keeps only "3".
void WidgetsTest::NumberEditTyping_data() {
  QTest::addColumn<int>("max_digits");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("text");
  QTest::newRow("digits") << 6 << "800123"
                          << "800123";
  QTest::newRow("cut at max") << 6 << "80012345"
                              << "800123";
  QTest::newRow("letters dropped") << 9 << "12a3b"
                                   << "123";
  QTest::newRow("sign and blank dropped") << 9 << "-1 2"
                                          << "12";
  QTest::newRow("full-width digits dropped") << 9 << "１２3"
                                             << "3";
}

void WidgetsTest::NumberEditTyping() {
  QFETCH(int, max_digits);
  QFETCH(QString, typed);
  QFETCH(QString, text);
  kv::ui::NumberEdit e;
  e.SetMaxDigits(max_digits);
  Type(&e, typed);
  QCOMPARE(e.text(), text);
  // value() is the shown text read as a number, so "800123" gives 800123.
  QCOMPARE(e.value().value_or(-1), text.toLongLong());
}

void WidgetsTest::NumberEditPasteKeepsDigitsOnly() {
  kv::ui::NumberEdit e;
  e.SetMaxDigits(6);
  QApplication::clipboard()->setText("12x34");
  // Unlike typing, which drops letters one by one, a paste with any non-digit is refused as a
  // whole.
  e.paste();
  QCOMPARE(e.text(), QString());  // the validator refuses the paste whole
  QApplication::clipboard()->setText("1234");
  e.paste();
  QCOMPARE(e.text(), QString("1234"));
  e.clear();
  // A cleared edit has no value at all rather than 0.
  QVERIFY(!e.value().has_value());
  e.SetValue(800000);
  QCOMPARE(e.text(), QString("800000"));
}

void WidgetsTest::DateEditValues_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QDate>("value");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<QString>("short_text");
  // Eight typed digits fill a yyyy/MM/dd text. "20230229" still shows as text, but 2023 has no 29
  // February, so Value() is null and IsValid() is false, while an empty edit counts as valid.
  QTest::newRow("date") << "20240905" << QDate(2024, 9, 5) << true << "2024/09/05";
  QTest::newRow("empty") << "" << QDate() << true << "";
  QTest::newRow("no such day") << "20230229" << QDate() << false << "2023/02/29";
  QTest::newRow("letters ignored") << "2025ab0110" << QDate(2025, 1, 10) << true << "2025/01/10";
}

void WidgetsTest::DateEditValues() {
  QFETCH(QString, typed);
  QFETCH(QDate, value);
  QFETCH(bool, valid);
  QFETCH(QString, short_text);
  kv::ui::DateEdit e;
  e.setFocus();
  // The cursor is put at the start so the typed digits fill the date from its first position.
  e.setCursorPosition(0);
  Type(&e, typed);
  QCOMPARE(e.Value(), value);
  QCOMPARE(e.IsValid(), valid);
  QCOMPARE(e.ShortDateText(), short_text);
}

void WidgetsTest::DateEditRoundTrip() {
  kv::ui::DateEdit e;
  e.SetValue(QDate(2025, 3, 31));
  QCOMPARE(e.text(), QString("2025/03/31"));
  QCOMPARE(e.Value(), QDate(2025, 3, 31));
  e.SetValue(QDate());
  QVERIFY(e.IsEmpty());
  QCOMPARE(e.ShortDateText(), QString());
}

void WidgetsTest::F1ShowsTheFormsTopic() {
  QWidget form;
  form.setWindowTitle("初期設定");
  auto* edit = new QLineEdit(&form);
  // This ties the form to help context 44; the F1 pressed in the child edit below opens that
  // topic.
  kv::ui::InstallHelp(&form, 44);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  edit->setFocus();
  // No viewer exists before the first F1.
  QVERIFY(!kv::ui::HelpViewer());
  QTest::keyClick(edit, Qt::Key_F1);
  QWidget* viewer = kv::ui::HelpViewer();
  QVERIFY(viewer);
  QVERIFY(viewer->isVisible());
  QCOMPARE(viewer->property("helpContext").toInt(), 44);
  const QString heading = viewer->findChild<QLabel*>("Heading")->text();
  // The heading names the form's window title and the context number.
  QVERIFY2(heading.contains("初期設定") && heading.contains("44"), qPrintable(heading));
  // A second form's F1 reuses the one viewer.
  kv::ui::ShowHelp(56, "休館日設定");
  QCOMPARE(kv::ui::HelpViewer(), viewer);
  QCOMPARE(viewer->property("helpContext").toInt(), 56);
  viewer->close();
}

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
