// Painting the page model: onto any QPainter, into a PDF file, or to a printer.
//
// Millimetres become device pixels through the device's resolution; fonts are given in
// points, which Qt scales by the same resolution, so a page looks the same on the screen,
// on paper and in a PDF.
//
// Which printer: the system's default printer; a test (or a site without one) may route
// every print of the process into a PDF file instead (SetPrintToFile).
//
// User-interface thread only (QPainter on printers and fonts).
#pragma once

#include <QString>
#include <filesystem>
#include <memory>

#include "platform/base/status.h"
#include "platform/report/page_model.h"
#include "platform/report/report.h"

class QPainter;
class QPrinter;

namespace kv::report {

// Paints `page` with `dots_per_mm` device pixels a millimetre; (0, 0) is the paper's corner.
void PaintPage(QPainter& painter, const Page& page, double dots_per_mm);

// Writes every page of `doc` to a PDF file at `resolution` dpi. The file is written beside
// its final place and renamed, so a failure leaves an existing file as it was. An empty
// document is refused (there is nothing to print).
Status WritePdf(const Document& doc, const std::filesystem::path& file, int resolution = 1200);

// A printer set up for `doc` (A4, its orientation, no margins of its own, the document's
// title as job name): the default printer, or the file of SetPrintToFile. NotFound with a
// message for the librarian when there is no printer.
Status MakePrinter(const Document& doc, std::unique_ptr<QPrinter>* printer);

// A printer for `doc` that the print dialog is shown with: as MakePrinter, but a PC with
// no printer set up is no error. The printer then starts as the dialog's print to a PDF
// file (named after the document, in the user's documents folder), which the librarian
// may keep, rename, or leave for a printer set up meanwhile.
Status MakeDialogPrinter(const Document& doc, std::unique_ptr<QPrinter>* printer);

// Sends the pages of `doc` that `printer`'s page range asks for (all when none) to it.
// *outcome tells whether the job was handed over and which pages it held. A printer that
// cannot be opened, or that reports an error at the end, is an IOError and *outcome says
// nothing was sent.
Status PrintDocument(const Document& doc, QPrinter* printer, PrintOutcome* outcome);

// Routes prints into `pdf_file` (empty: back to the real printer).
void SetPrintToFile(const QString& pdf_file);
const QString& PrintToFile();

}  // namespace kv::report
