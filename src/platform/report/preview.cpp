/*
 * Shows one page of a Document at a time as a rendered image on a grey desk, with zoom and page
 * buttons, and prints the whole document. When a PageSource is given, pages are laid out as the
 * dialog runs: a zero-delay timer calls LayOutMore for kPagesPerStep pages per turn, and page
 * jumps past what exists call EnsurePages at once. While that source is kept in more_, PageCount
 * leaves out the last laid-out page. A failing source stores its status in failure_ and closes the
 * dialog through reject. Each successful print adds to outcome_, which ShowPreview returns after
 * the modal run.
 */
#include "platform/report/preview.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/report/render.h"
#include "platform/ui/dialogs.h"

namespace kv::report {
namespace {

// Zoom is pixels per millimetre: at 0.5 an A4 page renders 105 x 149 px (297 × 0.5 = 148.5,
// rounded up by lround).
constexpr double kMinZoom = 0.5;  // px per mm
constexpr double kMaxZoom = 16.0;
constexpr int kPaperMargin = 12;  // px of grey around the paper
// Pages asked of the source by each LayOutMore call.
constexpr int kPagesPerStep = 20;  // laid out between two events while the window is up

}  // namespace

// The image is k pixels per millimetre, rounded and never below 1 px a side; at k = 2 an A4
// portrait page is 420 x 594 px.
QImage RenderPageImage(const Page& page, double k) {
  const QSize size(std::max(1, static_cast<int>(std::lround(page.size.width() * k))),
                   std::max(1, static_cast<int>(std::lround(page.size.height() * k))));
  QImage image(size, QImage::Format_RGB32);
  // Fonts are sized in points through the image's resolution, so that text keeps its
  // proportion to the page at every zoom.
  const int dots_per_metre = static_cast<int>(std::lround(k * 1000));
  // k px per mm is k × 1000 dots per metre, so k = 2 gives 2000.
  image.setDotsPerMeterX(dots_per_metre);
  image.setDotsPerMeterY(dots_per_metre);
  // A new QImage's pixels are uninitialised, so the paper is filled white before anything is
  // painted.
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  PaintPage(p, page, k);
  return image;
}

// The paper on a grey desk; the image is made again only when page or zoom change.
class PreviewWindow::PageView : public QWidget {
 public:
  PageView() {
    setObjectName(QStringLiteral("PageView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
  }

  // Rendering is skipped when the same page at the same zoom is already held. The fixed size adds
  // a margin on every side, so the scroll area shows scroll bars once paper and margin outgrow the
  // viewport.
  void Update(const Page& page, int index, double zoom) {
    if (index != index_ || zoom != zoom_ || image_.isNull()) {
      image_ = RenderPageImage(page, zoom);
      index_ = index;
      zoom_ = zoom;
    }
    setFixedSize(image_.size() + QSize(2 * kPaperMargin, 2 * kPaperMargin));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The image is centred; the dark rectangle 3 px down and right is drawn first so the paper
    // covers all but its shadow edge.
    const QPoint at((width() - image_.width()) / 2, (height() - image_.height()) / 2);
    p.fillRect(QRect(at + QPoint(3, 3), image_.size()), QColor(0x40, 0x40, 0x40));
    p.drawImage(at, image_);
  }

 private:
  QImage image_;
  int index_ = -1;
  double zoom_ = 0;
};

// Only a pointer to doc is kept, so the Document must outlive the window.
PreviewWindow::PreviewWindow(const Document& doc, QWidget* parent, PageSource more)
    : QDialog(parent), doc_(&doc), more_(std::move(more)) {
  setObjectName(QStringLiteral("PreviewWindow"));
  setWindowTitle(doc_->title.isEmpty() ? QStringLiteral("印刷プレビュー")
                                      : doc_->title + QStringLiteral(" - 印刷プレビュー"));
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);

  auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* fit =
      button("FitButton", QStringLiteral("全体表示"), QStringLiteral("ページ全体を表示します"));
  QPushButton* zoom_in =
      button("ZoomInButton", QStringLiteral("拡大"), QStringLiteral("拡大します"));
  QPushButton* zoom_out =
      button("ZoomOutButton", QStringLiteral("縮小"), QStringLiteral("縮小します"));
  first_ = button("FirstButton", QStringLiteral("|◀"), QStringLiteral("最初のページ"));
  prior_ = button("PriorButton", QStringLiteral("◀"), QStringLiteral("前のページ (PageUp)"));
  next_ = button("NextButton", QStringLiteral("▶"), QStringLiteral("次のページ (PageDown)"));
  last_ = button("LastButton", QStringLiteral("▶|"), QStringLiteral("最後のページ"));
  QPushButton* print =
      button("PrintButton", QStringLiteral("印刷(&P)"), QStringLiteral("印刷します"));
  QPushButton* close =
      button("CloseButton", QStringLiteral("閉じる(&C)"), QStringLiteral("プレビューを閉じます"));
  page_label_ = new QLabel(this);
  page_label_->setObjectName(QStringLiteral("PageLabel"));
  page_label_->setMinimumWidth(70);
  page_label_->setAlignment(Qt::AlignCenter);
  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("StatusLabel"));

  auto* bar = new QHBoxLayout();
  for (QWidget* w : std::initializer_list<QWidget*>{fit, zoom_in, zoom_out}) bar->addWidget(w);
  bar->addSpacing(16);
  for (QWidget* w : std::initializer_list<QWidget*>{first_, prior_, page_label_, next_, last_}) {
    bar->addWidget(w);
  }
  bar->addSpacing(16);
  bar->addWidget(print);
  bar->addWidget(status_label_, 1);
  bar->addWidget(close);

  area_ = new QScrollArea(this);
  area_->setObjectName(QStringLiteral("PageArea"));
  area_->setAlignment(Qt::AlignCenter);
  area_->setBackgroundRole(QPalette::Dark);
  view_ = new PageView();
  area_->setWidget(view_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(area_, 1);

  connect(fit, &QPushButton::clicked, this, &PreviewWindow::ZoomToFit);
  connect(zoom_in, &QPushButton::clicked, this, &PreviewWindow::ZoomIn);
  connect(zoom_out, &QPushButton::clicked, this, &PreviewWindow::ZoomOut);
  connect(first_, &QPushButton::clicked, this, &PreviewWindow::FirstPage);
  connect(prior_, &QPushButton::clicked, this, &PreviewWindow::PriorPage);
  connect(next_, &QPushButton::clicked, this, &PreviewWindow::NextPage);
  connect(last_, &QPushButton::clicked, this, &PreviewWindow::LastPage);
  connect(print, &QPushButton::clicked, this, &PreviewWindow::PrintClick);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  // Most of the screen: a page fitted into it is readable.
  QRect avail(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) avail = screen->availableGeometry();
  // For example, an available area of 1920 x 1040 gives a 1536 x 936 window; small screens still
  // get at least 640 x 480.
  resize(std::max(640, avail.width() * 4 / 5), std::max(480, avail.height() * 9 / 10));
  Refresh();
  // Laying out more pages starts only once the event loop runs, so the window appears with the
  // pages already there.
  if (more_) QTimer::singleShot(0, this, &PreviewWindow::LayOutMore);
}

// Returns true at once without a source or with enough pages. When the source reports done or
// fails, more_ is cleared; this stops LayOutMore and makes PageCount count the last page. On
// failure reject is queued rather than called, so ShowPage or PrintClick returns first.
bool PreviewWindow::EnsurePages(int pages) {
  if (!more_ || PageCount() >= pages) return true;
  bool done = false;
  const Status st = more_(pages, &done);
  if (done || !st.ok()) more_ = nullptr;
  if (!st.ok()) {
    failure_ = st;
    QTimer::singleShot(0, this, &QDialog::reject);
    return false;
  }
  return true;
}

// A few pages at a time between events, so that the window answers while the page count is
// worked out.
void PreviewWindow::LayOutMore() {
  if (!more_) return;
  if (!EnsurePages(PageCount() + kPagesPerStep)) return;
  Refresh();
  // Scheduled again only while the source remains, one step per event-loop turn.
  if (more_) QTimer::singleShot(0, this, &PreviewWindow::LayOutMore);
}

PreviewWindow::~PreviewWindow() = default;

int PreviewWindow::PageCount() const {
  const int laid_out = static_cast<int>(doc_->pages.size());
  // With a source, 21 laid-out pages count as 20, and none laid out counts as 0.
  return more_ ? std::max(0, laid_out - 1) : laid_out;
}

QString PreviewWindow::PageText() const {
  // The trailing ellipsis marks a total that is still growing.
  if (more_) return QStringLiteral("%1 / %2…").arg(page_ + 1).arg(PageCount());
  return QStringLiteral("%1 / %2").arg(page_ + 1).arg(PageCount());
}

void PreviewWindow::ShowPage(int index) {
  // A page past those counted makes the source lay out index + 1 pages before showing it. INT_MAX
  // is passed unchanged, since adding one would overflow; it asks for the whole run.
  if (index >= PageCount() && more_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = EnsurePages(index == std::numeric_limits<int>::max() ? index : index + 1);
    QGuiApplication::restoreOverrideCursor();
    if (!ok) return;
  }
  // Keeps the index in range: PriorPage on page 0 asks for -1 and stays at 0.
  page_ = std::clamp(index, 0, std::max(0, PageCount() - 1));
  Refresh();
}
void PreviewWindow::FirstPage() { ShowPage(0); }
void PreviewWindow::PriorPage() { ShowPage(page_ - 1); }
void PreviewWindow::NextPage() { ShowPage(page_ + 1); }
// With a source the last page is unknown, so the whole run is laid out first.
void PreviewWindow::LastPage() { ShowPage(more_ ? std::numeric_limits<int>::max() : PageCount() - 1); }

void PreviewWindow::ZoomToFit() {
  if (PageCount() == 0) return;
  // The room is the viewport less the margins and 2 px. For example, 800 x 600 leaves 774 x 574;
  // an A4 page gives min(774/210, 574/297) = min(3.69, 1.93) = 1.93 px per mm.
  const QSize room = area_->viewport()->size() - QSize(2 * kPaperMargin + 2, 2 * kPaperMargin + 2);
  const QSizeF paper = doc_->pages[page_].size;
  const double k = std::min(room.width() / paper.width(), room.height() / paper.height());
  SetZoom(k, true);
}

// Each step is a factor of 1.25; SetZoom clamps to 0.5–16, so zooming in at 16 stays at 16.
void PreviewWindow::ZoomIn() { SetZoom(zoom_ * 1.25, false); }
void PreviewWindow::ZoomOut() { SetZoom(zoom_ / 1.25, false); }

void PreviewWindow::SetZoom(double zoom, bool fit) {
  // fit records whether the zoom follows the viewport; resizeEvent and showEvent fit again only
  // while it is set, and manual zoom clears it.
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  fit_ = fit;
  Refresh();
}

void PreviewWindow::Refresh() {
  // With no pages there is nothing to draw, and page_ would not index a page.
  if (PageCount() == 0) return;
  view_->Update(doc_->pages[page_], page_, zoom_);
  page_label_->setText(PageText());
  first_->setEnabled(page_ > 0);
  prior_->setEnabled(page_ > 0);
  // While a source remains, more pages may come, so next and last stay enabled.
  next_->setEnabled(page_ + 1 < PageCount() || more_);
  last_->setEnabled(page_ + 1 < PageCount() || more_);
}

void PreviewWindow::PrintClick() {
  // Every page goes to the printer: the rest of the run is laid out first.
  if (more_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // If this fails, EnsurePages has already queued the dialog's close, so no message is shown
    // here.
    const bool ok = EnsurePages(std::numeric_limits<int>::max());
    QGuiApplication::restoreOverrideCursor();
    if (!ok) return;
    Refresh();
  }
  std::unique_ptr<QPrinter> printer;
  Status st = MakeDialogPrinter(*doc_, &printer);
  if (st.ok()) {
    // A cancelled print setup returns quietly, with no status text or message.
    if (!ui::Dialogs().PrintSetup(printer.get())) return;
    PrintOutcome sent;
    st = PrintDocument(*doc_, printer.get(), &sent);
    if (st.ok()) {
      // Outcomes add up over several prints from one preview: sent stays true once any print was
      // sent, and the pages are appended.
      outcome_.sent = outcome_.sent || sent.sent;
      outcome_.pages.insert(outcome_.pages.end(), sent.pages.begin(), sent.pages.end());
      status_label_->setText(QStringLiteral("%1 ページを印刷しました").arg(sent.pages.size()));
      return;
    }
  }
  // Reached when either making the printer or printing fails; st holds the message of whichever
  // failed.
  status_label_->setText(QStringLiteral("印刷できませんでした"));
  ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("印刷"), ui::kOk,
                           ui::Icon::kError);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (fit_) ZoomToFit();
}

void PreviewWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (fit_) ZoomToFit();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_PageDown:
      NextPage();
      return;
    case Qt::Key_PageUp:
      PriorPage();
      return;
    case Qt::Key_Home:
      // Home and End act only with Ctrl; otherwise they go to QDialog like every other key.
      if (event->modifiers() & Qt::ControlModifier) {
        FirstPage();
        return;
      }
      break;
    case Qt::Key_End:
      if (event->modifiers() & Qt::ControlModifier) {
        LastPage();
        return;
      }
      break;
    default:
      break;
  }
  QDialog::keyPressEvent(event);
}

// An empty document opens no window and returns a default outcome. exec blocks until the dialog is
// accepted or rejected.
PrintOutcome ShowPreview(const Document& doc, QWidget* parent, PageSource more) {
  if (doc.empty()) return {};
  PreviewWindow window(doc, parent, std::move(more));
  window.exec();
  return window.outcome();
}

}  // namespace kv::report
