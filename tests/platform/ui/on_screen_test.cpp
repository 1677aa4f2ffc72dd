// Windows kept on the screen: too large, placed beyond an edge or off every screen, with a
// minimum size larger than the screen, and one that fits (left alone).
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "platform/ui/on_screen.h"

class OnScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void Fits_data();
  void Fits();
  void MinimumSizeWins();
  void FitsOnEveryShow();
};

namespace {
QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
}  // namespace

void OnScreenTest::Fits_data() {
  const QRect a = Area();
  QTest::addColumn<QRect>("placed");
  QTest::addColumn<bool>("shrinks");
  QTest::newRow("larger than the screen")
      << QRect(a.topLeft(), a.size() + QSize(300, 300)) << true;
  QTest::newRow("below the bottom edge")
      << QRect(a.left() + 10, a.bottom() - 50, a.width() / 2, a.height() / 2) << false;
  QTest::newRow("beyond the right edge")
      << QRect(a.right() - 20, a.top() + 10, a.width() / 2, a.height() / 2) << false;
  QTest::newRow("above and left of the screen")
      << QRect(a.left() - 500, a.top() - 500, a.width() / 2, a.height() / 2) << false;
  QTest::newRow("off every screen")
      << QRect(a.right() + 5000, a.bottom() + 5000, a.width() / 2, a.height() / 2) << false;
}

void OnScreenTest::Fits() {
  QFETCH(QRect, placed);
  QFETCH(bool, shrinks);
  QWidget w;
  w.setGeometry(placed);
  kv::ui::FitOnScreen(&w);
  QVERIFY2(Area().contains(w.frameGeometry()),
           qPrintable(QStringLiteral("%1,%2 %3x%4")
                          .arg(w.x())
                          .arg(w.y())
                          .arg(w.width())
                          .arg(w.height())));
  QCOMPARE(w.size() != placed.size(), shrinks);
}

void OnScreenTest::MinimumSizeWins() {
  // It cannot be made smaller than it can be laid out: its top left (the title bar) stays
  // on the screen.
  const QRect a = Area();
  QWidget w;
  w.setMinimumSize(a.size() + QSize(100, 100));
  w.setGeometry(QRect(a.topLeft() + QPoint(50, 50), w.minimumSize()));
  kv::ui::FitOnScreen(&w);
  QCOMPARE(w.size(), w.minimumSize());
  QCOMPARE(w.frameGeometry().topLeft(), a.topLeft());
}

void OnScreenTest::FitsOnEveryShow() {
  const QRect a = Area();
  QWidget w;
  kv::ui::KeepOnScreen(&w);
  w.setGeometry(QRect(a.topLeft() + QPoint(20, 20), a.size() / 2));
  const QRect fitting = w.geometry();
  w.show();
  QCOMPARE(w.geometry(), fitting);  // on screen already: left alone
  w.hide();
  w.setGeometry(QRect(a.bottomRight() - QPoint(10, 10), a.size() / 2));
  w.show();
  QVERIFY(Area().contains(w.frameGeometry()));
}

QTEST_MAIN(OnScreenTest)
#include "on_screen_test.moc"
