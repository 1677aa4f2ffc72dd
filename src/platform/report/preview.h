// The print preview: a modal window over a generated document, zoomed to fit the window,
// with page stepping, zoom and printing.
//
// Printing from it goes through the dialog service's print dialog and then to the printer
// chosen there (render.h); the window remembers whether a print really went out and which
// pages it held, so that callers act only on what reached paper (see PrintOutcome).
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>

#include "platform/base/status.h"

#include "platform/report/page_model.h"
#include "platform/report/report.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace kv::report {

// Lays out more of a document being shown: until it holds `pages` whole pages, or to its
// end (*done). A failure ends the run.
using PageSource = std::function<Status(int pages, bool* done)>;

class PreviewWindow : public QDialog {
  Q_OBJECT

 public:
  // Shows `doc` without copying it. With `more`, the document is still being laid out: its
  // last page is not whole yet, and the window asks for the rest a few pages at a time
  // while it is idle, or at once when a page not yet laid out is wanted (stepping, printing).
  // REQUIRES: doc has at least one page and outlives the window.
  explicit PreviewWindow(const Document& doc, QWidget* parent = nullptr, PageSource more = {});
  ~PreviewWindow() override;

  // Whole pages laid out so far; all of them once PageCountKnown().
  int PageCount() const;
  bool PageCountKnown() const { return !more_; }
  // The status that ended the run, when the run failed while the window was up.
  const Status& failure() const { return failure_; }
  int PageIndex() const { return page_; }  // 0-based
  // Pixels a millimetre at which the page is shown.
  double Zoom() const { return zoom_; }
  bool FitMode() const { return fit_; }
  // "1 / 3" as shown beside the stepping buttons.
  QString PageText() const;

  void ShowPage(int index);  // clamped to the pages there are
  void FirstPage();
  void PriorPage();
  void NextPage();
  void LastPage();
  // Fits the whole page into the window (the mode it opens in; kept while resizing).
  void ZoomToFit();
  void ZoomIn();
  void ZoomOut();
  // The print dialog, then the printer. Failures are told to the librarian.
  void PrintClick();

  // What was printed from this window so far.
  const PrintOutcome& outcome() const { return outcome_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class PageView;
  void SetZoom(double zoom, bool fit);
  void Refresh();
  // Lays out pages until `pages` are whole; false when the run failed (the window closes).
  bool EnsurePages(int pages);
  void LayOutMore();

  const Document* doc_;
  PageSource more_;
  Status failure_;
  int page_ = 0;
  double zoom_ = 2.0;
  bool fit_ = true;
  PrintOutcome outcome_;
  QScrollArea* area_ = nullptr;
  PageView* view_ = nullptr;
  QLabel* page_label_ = nullptr;
  QLabel* status_label_ = nullptr;
  QPushButton* first_ = nullptr;
  QPushButton* prior_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* last_ = nullptr;
};

// Shows the preview of `doc` modally over `parent` (laying out the rest through `more`, see
// PreviewWindow) and returns what was printed from it. An empty document shows nothing (and
// nothing was printed).
PrintOutcome ShowPreview(const Document& doc, QWidget* parent, PageSource more = {});

// The page drawn as an image at `dots_per_mm` (white paper), as the preview shows it.
QImage RenderPageImage(const Page& page, double dots_per_mm);

}  // namespace kv::report
