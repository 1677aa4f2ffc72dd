/*
 * Shows a frameless, always-on-top start-up window holding a picture painted in code and a version
 * line. The constructor registers the window as SplashForm and as an application-wide event
 * filter. The first Show of another top-level window of the program (not a tooltip or popup), or
 * this window's own deactivation, calls FormDeactivate. FormDeactivate removes the filter, clears
 * the global, hides the window and schedules its deletion; releasing_ stops later events from
 * repeating that release.
 */
#include "desk/Splash.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>

#include "platform/ui/paint_now.h"

#ifndef KV_VERSION
#error "KV_VERSION must be defined by the build (the program's file version)"
#endif

namespace kv::desk {

TSplashForm* SplashForm = nullptr;

namespace {

// The start-up picture: a teal band with the program's name over a shelf of books.
QPixmap StartupPicture() {
  const int w = TSplashForm::kWidth;
  const int h = TSplashForm::kHeight;
  QPixmap pm(w, h);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);

  // The gradient runs vertically, from its first colour at the top to its second at the bottom.
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0.0, QColor(0x1f, 0x8a, 0x8a));
  sky.setColorAt(1.0, QColor(0x0b, 0x4f, 0x5c));
  p.fillRect(0, 0, w, h, sky);

  // A shelf with books of different heights and colours.
  const QColor spines[] = {QColor(0xe8, 0x6f, 0x51), QColor(0xf4, 0xa2, 0x61),
                           QColor(0xe9, 0xc4, 0x6a), QColor(0x8a, 0xb1, 0x7d),
                           QColor(0x2a, 0x9d, 0x8f), QColor(0xb5, 0x83, 0x8d),
                           QColor(0x6d, 0x6a, 0x75)};
  const int shelf_y = 196;
  int x = 28;
  int i = 0;
  // Books are laid left to right until within 40 px of the right edge. Widths cycle through 14..24
  // and heights through 52..81: i=0 gives 14×52, i=1 gives 21×65 and i=2 gives 17×78, with a 2 px
  // gap between books.
  while (x < w - 40) {
    const int bw = 14 + (i * 7) % 11;
    const int bh = 52 + (i * 13) % 30;
    p.fillRect(x, shelf_y - bh, bw, bh, spines[i % 7]);
    // A translucent white band 8 px below each book's top, inset 3 px on both sides.
    p.fillRect(x + 3, shelf_y - bh + 8, bw - 6, 3, QColor(255, 255, 255, 110));
    x += bw + 2;
    ++i;
  }
  // The board sits directly under the books, from y 196 to 202.
  p.fillRect(18, shelf_y, w - 36, 6, QColor(0x5a, 0x3e, 0x2b));

  QFont title(QStringLiteral("IPAGothic"));
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 22, w, 50), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("キラベル"));
  QFont sub(QStringLiteral("IPAGothic"));
  sub.setPixelSize(15);
  p.setFont(sub);
  p.drawText(QRect(0, 70, w, 22), Qt::AlignHCenter | Qt::AlignVCenter,
             QStringLiteral("Kiravel  学校図書館システム"));
  return pm;
}

}  // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("SplashForm"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setFixedSize(kWidth, kHeight);

  image_ = new QLabel(this);
  image_->setObjectName(QStringLiteral("Image1"));
  image_->setGeometry(0, 0, kWidth, kHeight);
  image_->setPixmap(StartupPicture());

  // This text is replaced straight away by FormCreate with the compiled-in version.
  label_ = new QLabel(QStringLiteral("Version 0.0.0.0 "), this);
  label_->setObjectName(QStringLiteral("Label1"));
  QFont f = label_->font();
  f.setBold(true);
  f.setItalic(true);
  label_->setFont(f);
  // Transparent, so the picture shows behind the white text.
  label_->setAttribute(Qt::WA_TranslucentBackground);
  label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

  FormCreate();
  SplashForm = this;
  // The application-wide filter sees the Show events of every widget in the program, which is what
  // eventFilter relies on.
  qApp->installEventFilter(this);
}

TSplashForm::~TSplashForm() {
  if (SplashForm == this) SplashForm = nullptr;
}

// KV_VERSION must be a string literal; the #error above stops the build without it.
QString TSplashForm::GetFileVersion() { return QStringLiteral(KV_VERSION); }

void TSplashForm::FormCreate() {
  label_->setText(QStringLiteral("Version ") + GetFileVersion() + QStringLiteral(" "));
  label_->adjustSize();
  // adjustSize runs first so the height is known; the label then sits 6 px from the left and 4 px
  // from the bottom.
  label_->move(6, kHeight - label_->height() - 4);
}

void TSplashForm::ShowAndPaint() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the window on the available area of the primary screen; without a screen it stays
    // where it is.
    move(area.center() - rect().center());
  }
  kv::ui::ShowAndPaint(this);
}

bool TSplashForm::eventFilter(QObject* watched, QEvent* event) {
  // releasing_ ignores Show events that still arrive after a release has begun.
  if (!releasing_ && event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    const Qt::WindowType type = w->windowType();
    if (w->isWindow() && w != this && type != Qt::ToolTip && type != Qt::Popup) {
      FormDeactivate();
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool TSplashForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate && !releasing_) FormDeactivate();
  return QWidget::event(event);
}

// The flag is set first so nothing triggers a second release. deleteLater lets the object survive
// the event or filter call currently running on it.
void TSplashForm::FormDeactivate() {
  releasing_ = true;
  qApp->removeEventFilter(this);
  if (SplashForm == this) SplashForm = nullptr;
  hide();
  deleteLater();
}

}  // namespace kv::desk
