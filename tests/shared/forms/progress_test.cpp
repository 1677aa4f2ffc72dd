// The progress windows: how they look, that ShowAndPaint draws them before a blocking
// step, and that the user cannot close them.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QWindow>
#include <QtTest>

#include "platform/ui/busy_indicator.h"
#include "shared/forms/Anime.h"
#include "shared/forms/Wait.h"
#include "shared/forms/messageF.h"

using kv::forms::TAnimeForm;
using kv::forms::TMessageForm;
using kv::forms::TWaitForm;

namespace {

// Counts paint events of a widget and its children.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) {
    w->installEventFilter(this);
    for (QWidget* c : w->findChildren<QWidget*>()) c->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

// A step that keeps the thread busy without returning to the event loop.
void BlockingStep() {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 50) {
  }
}

}  // namespace

class ProgressTest : public QObject {
  Q_OBJECT

 private slots:
  void MessageFormLooks();
  void AnimeFormLooks();
  void WaitFormLooks();
  void ShownAndPaintedBeforeTheStep_data();
  void ShownAndPaintedBeforeTheStep();
  void UserCannotClose_data();
  void UserCannotClose();
  void WaitFormSteps();
};

void ProgressTest::MessageFormLooks() {
  TMessageForm f;
  QCOMPARE(f.objectName(), QString("MessageForm"));
  QCOMPARE(f.windowTitle(), QString("処理中"));
  QCOMPARE(f.size(), QSize(243, 50));
  QCOMPARE(f.Label1()->text(), QString("しばらくお待ちください"));
  // 15918802 = 0x00F2E6D2 in blue-green-red order.
  QCOMPARE(f.palette().color(QPalette::Window), QColor(0xD2, 0xE6, 0xF2));
  QVERIFY(f.autoFillBackground());
  QVERIFY(!(f.windowFlags() & Qt::WindowCloseButtonHint));
  QVERIFY(!(f.windowFlags() & Qt::WindowSystemMenuHint));
  QVERIFY(f.Animate1()->IsRunning());
  QCOMPARE(f.Animate1()->size(), QSize(16, 16));
  QVERIFY(f.Animate1()->geometry().right() < f.Label1()->geometry().left());
}

void ProgressTest::AnimeFormLooks() {
  TAnimeForm f;
  QCOMPARE(f.objectName(), QString("AnimeForm"));
  QCOMPARE(f.windowTitle(), QString("検索中"));
  QCOMPARE(f.size(), QSize(104, 82));
  QVERIFY(f.windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(!(f.windowFlags() & Qt::WindowCloseButtonHint));
  QCOMPARE(f.Animate1()->geometry(), f.rect());
  QVERIFY(f.Animate1()->IsRunning());
}

void ProgressTest::WaitFormLooks() {
  TWaitForm f;
  QCOMPARE(f.objectName(), QString("WaitForm"));
  QCOMPARE(f.windowTitle(), QString("しばらくお待ちください"));
  QVERIFY(f.windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(!(f.windowFlags() & Qt::WindowCloseButtonHint));
  QCOMPARE(f.ProgressBar()->objectName(), QString("ProgressBar"));
}

void ProgressTest::ShownAndPaintedBeforeTheStep_data() {
  QTest::addColumn<int>("which");
  QTest::newRow("MessageForm") << 0;
  QTest::newRow("AnimeForm") << 1;
  QTest::newRow("WaitForm") << 2;
}

void ProgressTest::ShownAndPaintedBeforeTheStep() {
  QFETCH(int, which);
  TMessageForm m;
  TAnimeForm a;
  TWaitForm w;
  QWidget* const forms[] = {&m, &a, &w};
  QWidget* form = forms[which];
  PaintCounter painted(form);
  if (which == 0) m.ShowAndPaint();
  if (which == 1) a.ShowAndPaint();
  if (which == 2) w.ShowAndPaint();
  // No event loop ran since: what was drawn, was drawn inside ShowAndPaint.
  QVERIFY(form->isVisible());
  QVERIFY(painted.count > 0);
  BlockingStep();
  // A caller's new step text, repainted at once as the callers do.
  if (which == 0) {
    const int before = painted.count;
    m.Label1()->setText("テーブルの再構築");
    m.repaint();
    QVERIFY(painted.count > before);
  }
  form->hide();
  QVERIFY(!form->isVisible());
}

void ProgressTest::UserCannotClose_data() { ShownAndPaintedBeforeTheStep_data(); }

void ProgressTest::UserCannotClose() {
  QFETCH(int, which);
  TMessageForm m;
  TAnimeForm a;
  TWaitForm w;
  QWidget* const forms[] = {&m, &a, &w};
  QWidget* form = forms[which];
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form));
  // A close from the window system (title bar, Alt+F4) is refused ...
  QCloseEvent from_window_system;
  QApplication::sendEvent(form->windowHandle(), &from_window_system);
  QVERIFY(form->isVisible());
  // ... one from the program is not.
  QVERIFY(form->close());
  QVERIFY(!form->isVisible());
}

void ProgressTest::WaitFormSteps() {
  TWaitForm f;
  f.ShowAndPaint();
  QProgressBar* bar = f.ProgressBar();
  bar->setMaximum(12);
  bar->setMaximum(3);
  bar->setValue(0);
  f.StepIt();
  f.StepIt();
  QCOMPARE(bar->value(), 2);
  f.StepIt();
  QCOMPARE(bar->value(), 3);
  f.StepIt();  // past the end it starts over
  QCOMPARE(bar->value(), 0);
  f.hide();
}

QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
