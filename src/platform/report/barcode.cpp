/*
 * Makes NW7 text with start and stop letters, turns such text into bars through libzint, and
 * estimates that text's width in the printer font; bars come as fractions of the symbol width, so
 * callers can scale them to any size.
 */
#include "platform/report/barcode.h"

#include <zint.h>

#include <memory>
#include <string>

namespace kv::report {

QString Nw7Text(int64_t n, int digits) {
  QString number = QString::number(n < 0 ? -n : n);
  if (number.size() < digits) number = QString(digits - number.size(), QLatin1Char('0')) + number;
  if (n < 0) number.prepend(QLatin1Char('-'));
  return QStringLiteral("a") + number + QStringLiteral("d");
}

Status CodabarBars(const QString& text, std::vector<Bar>* bars) {
  bars->clear();
  // The deleter frees the symbol on every return path.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
  if (!symbol) return Status::IOError("バーコードを作れません（メモリ不足）。");
  symbol->symbology = BARCODE_CODABAR;
  symbol->show_hrt = 0;  // the layouts print the number themselves where they want it
  symbol->whitespace_width = 0;
  symbol->border_width = 0;
  // libzint takes the start and stop letters in upper case only.
  const QByteArray data = text.toUpper().toLatin1();
  const int rc = ZBarcode_Encode_and_Buffer_Vector(
      symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
      static_cast<int>(data.size()), 0);
  if (rc >= ZINT_ERROR || symbol->vector == nullptr) {
    return Status::InvalidArgument("バーコードにできない文字があります: 「" + text.toStdString() +
                                   "」 (" + symbol->errtxt + ")");
  }
  const double width = symbol->vector->width;
  if (width <= 0) return Status::InvalidArgument("バーコードの幅が求められません。");
  // Each bar is divided by the symbol width: a bar at x 10 in a 200-wide symbol gives 0.05.
  for (const zint_vector_rect* r = symbol->vector->rectangles; r != nullptr; r = r->next) {
    bars->push_back({r->x / width, r->width / width});
  }
  return Status::OK();
}

double Nw7WidthMm(int chars, double points) {
  constexpr double kAdvanceEm = 0.55;
  // Points become mm at 25.4/72: 8 characters at 12 points give 8 × 0.55 × 12 × 25.4 / 72 ≈ 18.6
  // mm.
  return chars * kAdvanceEm * points * 25.4 / 72.0;
}

}  // namespace kv::report
