/*
 * Paints page-model items onto a QPainter at k device pixels per millimetre, and wraps that for
 * PDF files and printers. PaintPage does the drawing for WritePdf and PrintDocument alike.
 * NewPrinter builds every printer: the process-wide file from SetPrintToFile comes first, then the
 * system printer, and for the dialog a proposed PDF when no printer is set up. PrintDocument then
 * paints the chosen page range and fills PrintOutcome only once the printer has reported no error.
 */
#include "platform/report/render.h"

#include <QFontMetricsF>

#include <QDir>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

#include "platform/report/barcode.h"

namespace kv::report {
namespace {

// Function-local static holding the print-to-file path for the whole process; empty means a real
// printer is used.
QString& PrintFile() {
  static QString file;
  return file;
}

// Scales a rect given in millimetres to device pixels: at 1200 dpi k is about 47.24, so a 10 mm
// wide rect becomes about 472 pixels wide.
QRectF Px(const QRectF& mm, double k) {
  return QRectF(mm.left() * k, mm.top() * k, mm.width() * k, mm.height() * k);
}

// Text is always anchored to the top of its rect; only the horizontal alignment and word wrapping
// come from the item.
int Flags(const PageItem& item) {
  int flags = Qt::AlignTop;
  switch (item.align) {
    case Align::kLeft:
      flags |= Qt::AlignLeft;
      break;
    case Align::kCenter:
      flags |= Qt::AlignHCenter;
      break;
    case Align::kRight:
      flags |= Qt::AlignRight;
      break;
  }
  if (item.wrap) flags |= Qt::TextWordWrap;
  return flags;
}

// An invalid colour gives no pen, so no outline is drawn. The width is never below one device
// pixel: 0.1 mm at k of about 3.78 gives 0.38 pixels, which is drawn as 1.
QPen PenOf(const PageItem& item, double k) {
  if (!item.color.isValid()) return Qt::NoPen;
  QPen pen(item.color.color());
  pen.setWidthF(std::max(double{item.pen_width} * k, 1.0));
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

QString FileName(const std::filesystem::path& file) {
  return QString::fromStdString(file.string());
}

}  // namespace

// The save/restore pair around the whole page keeps the font, pen and brush set here from reaching
// the caller's painter.
void PaintPage(QPainter& p, const Page& page, double k) {
  p.save();
  page.ForEachItem([&](const PageItem& item) {
    const QRectF r = Px(item.rect, k);
    switch (item.kind) {
      case PageItem::Kind::kText: {
        if (item.fill.isValid()) p.fillRect(r, item.fill.color());
        if (item.text.isEmpty()) break;
        QFont font(QString::fromUtf8(item.font.family));
        font.setPointSizeF(item.font.points);
        font.setBold(item.font.bold);
        // Wrapped text is never shrunk. For example, text needing 120 px in a 100 px rect is drawn
        // at points × 100/120 × 0.98, about 0.82 of its size. The needed > 0 test guards the
        // division.
        if (item.shrink_to_fit && !item.wrap) {
          // Measured on the device drawn on: screen and printer differ in resolution.
          const double needed = QFontMetricsF(font, p.device()).horizontalAdvance(item.text);
          if (needed > r.width() && needed > 0) {
            font.setPointSizeF(item.font.points * r.width() / needed * 0.98);
          }
        }
        p.setFont(font);
        p.setPen(item.color.isValid() ? item.color.color() : QColor(Qt::black));
        p.save();
        // The clip keeps text that still overflows from drawing over its neighbours.
        p.setClipRect(r);
        p.drawText(r, Flags(item), item.text);
        p.restore();
        break;
      }
      case PageItem::Kind::kLine:
        p.setPen(PenOf(item, k));
        p.drawLine(QLineF(item.line.p1() * k, item.line.p2() * k));
        break;
      case PageItem::Kind::kRect:
      case PageItem::Kind::kEllipse:
        p.setPen(PenOf(item, k));
        p.setBrush(item.fill.isValid() ? QBrush(item.fill.color()) : QBrush(Qt::NoBrush));
        // Only ellipses are antialiased; lines and rectangles stay sharp. The hint and brush are
        // reset afterwards for the next item.
        p.setRenderHint(QPainter::Antialiasing, item.kind == PageItem::Kind::kEllipse);
        if (item.kind == PageItem::Kind::kEllipse) {
          p.drawEllipse(r);
        } else {
          p.drawRect(r);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(Qt::NoBrush);
        break;
      case PageItem::Kind::kDrawing:
        // The callback's drawing sits between save and restore, so anything it changes on the
        // painter is undone.
        if (item.draw && *item.draw) {
          p.save();
          (*item.draw)(p, r);
          p.restore();
        }
        break;
      case PageItem::Kind::kBarcode: {
        std::vector<Bar> bars;
        // The text was checked when the page was made; a failure here draws nothing.
        if (!CodabarBars(item.text, &bars).ok()) break;
        // Bar positions and widths are fractions of the rect's width, so the code is stretched to
        // fill the rect.
        for (const Bar& b : bars) {
          p.fillRect(QRectF(r.left() + b.x * r.width(), r.top(), b.width * r.width(), r.height()),
                     Qt::black);
        }
        break;
      }
    }
  });
  p.restore();
}

// Refuses an empty document. QSaveFile writes to a temporary file and only commit() replaces the
// target. The inner scope ends the painter and writer before that commit.
Status WritePdf(const Document& doc, const std::filesystem::path& file, int resolution) {
  if (doc.empty()) return Status::InvalidArgument("印刷するデータがありません。");
  QSaveFile out(FileName(file));
  if (!out.open(QIODevice::WriteOnly)) {
    return Status::IOError("PDFファイル「" + file.string() +
                           "」を作れません: " + out.errorString().toStdString());
  }
  {
    QPdfWriter writer(&out);
    writer.setResolution(resolution);
    writer.setTitle(doc.title);
    writer.setCreator(QStringLiteral("Kiravel"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                     doc.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer)) {
      out.cancelWriting();
      return Status::IOError("PDFファイル「" + file.string() + "」に書けません。");
    }
    // Dots per millimetre from dpi: 1200 / 25.4 is about 47.24.
    const double k = resolution / 25.4;
    for (size_t i = 0; i < doc.pages.size(); ++i) {
      // The writer opens with one page already, so newPage comes before every page except the
      // first.
      if (i > 0) writer.newPage();
      PaintPage(painter, doc.pages[i], k);
    }
    painter.end();
  }
  if (!out.commit()) {
    return Status::IOError("PDFファイル「" + file.string() +
                           "」を書き終えられません: " + out.errorString().toStdString());
  }
  return Status::OK();
}

namespace {

// The file a print to PDF proposes: the document's title, as a file name, in the user's
// documents folder (the home folder when there is none).
QString ProposedPdfFile(const Document& doc) {
  QString name = doc.title.isEmpty() ? QStringLiteral("Kiravel") : doc.title;
  // Replaces backslash, slash, colon, *, ?, quote, <, >, | and control characters with
  // underscores: "Loans 3/4" becomes "Loans 3_4.pdf".
  static const QRegularExpression kNotInNames(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
  name.replace(kNotInNames, QStringLiteral("_"));
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir(folder).filePath(name + QStringLiteral(".pdf"));
}

// A set print file always wins. With no printers installed, the plain printer fails with NotFound,
// while the dialog printer starts as a PDF output. Every branch then forces A4, the document's
// orientation and full-page output.
Status NewPrinter(const Document& doc, bool dialog, std::unique_ptr<QPrinter>* printer) {
  auto pr = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!PrintFile().isEmpty()) {
    pr->setOutputFormat(QPrinter::PdfFormat);
    pr->setOutputFileName(PrintFile());
  } else if (QPrinterInfo::availablePrinters().isEmpty()) {
    if (!dialog) {
      return Status::NotFound(
          "プリンタが見つかりません。プリンタを設定してから印刷してください。");
    }
    pr->setOutputFormat(QPrinter::PdfFormat);
    pr->setOutputFileName(ProposedPdfFile(doc));
  }
  pr->setFullPage(true);
  pr->setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                doc.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                QMarginsF(0, 0, 0, 0)));
  pr->setDocName(doc.title.isEmpty() ? QStringLiteral("Kiravel") : doc.title);
  *printer = std::move(pr);
  return Status::OK();
}

}  // namespace

Status MakePrinter(const Document& doc, std::unique_ptr<QPrinter>* printer) {
  return NewPrinter(doc, false, printer);
}

Status MakeDialogPrinter(const Document& doc, std::unique_ptr<QPrinter>* printer) {
  return NewPrinter(doc, true, printer);
}

Status PrintDocument(const Document& doc, QPrinter* printer, PrintOutcome* outcome) {
  *outcome = PrintOutcome();
  if (doc.empty()) return Status::OK();
  const int count = static_cast<int>(doc.pages.size());
  int from = 1, to = count;
  // A range applies only when the dialog set one with fromPage > 0. With 5 pages, from 2 to 0
  // prints pages 2 to 5, and from 9 becomes 5 to 5.
  if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
    from = std::clamp(printer->fromPage(), 1, count);
    to = std::clamp(printer->toPage() > 0 ? printer->toPage() : count, from, count);
  }
  // The page layout may have been changed in the print dialog; the pages are A4 whatever
  // it says, so put it back.
  printer->setFullPage(true);
  printer->setPageOrientation(doc.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(printer)) {
    return Status::IOError("プリンタに出力できません。プリンタの状態を確かめてください。");
  }
  const double k = printer->resolution() / 25.4;
  std::vector<int> sent;
  for (int n = from; n <= to; ++n) {
    // A failed page break ends the painter and returns; the outcome reset above still says nothing
    // was sent.
    if (n > from && !printer->newPage()) {
      painter.end();
      return Status::IOError("印刷の途中でプリンタに出力できなくなりました。");
    }
    PaintPage(painter, doc.pages[n - 1], k);
    sent.push_back(n);
  }
  painter.end();
  // Some printers report a failure only once painting has ended, so the state is checked after
  // end(). An error or abort leaves the outcome empty.
  if (printer->printerState() == QPrinter::Error || printer->printerState() == QPrinter::Aborted) {
    return Status::IOError("プリンタが印刷を受け付けませんでした。");
  }
  outcome->sent = true;
  outcome->pages = std::move(sent);
  return Status::OK();
}

// An empty string routes prints back to the real printer.
void SetPrintToFile(const QString& pdf_file) { PrintFile() = pdf_file; }
const QString& PrintToFile() { return PrintFile(); }

}  // namespace kv::report
