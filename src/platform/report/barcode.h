// NW7 (Codabar) barcodes: the text form the desk prints, and its bars through libzint.
//
// The labels and cards were designed for a printer font that draws NW7 bars from text such
// as "a000057d"; that font is not part of this system, so the bars are computed with libzint
// and drawn as rectangles, at the width that text would have taken in the font.
//
// Thread-compatible: no shared state.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/base/status.h"

namespace kv::report {

// "a", then n in decimal with leading zeros to at least `digits` digits (a longer number
// keeps all of them), then "d": the start and stop letters the scanners expect. A negative
// n keeps its sign after the zeros are counted without it ("a-00042d"), which no scanner
// reads: callers pass registration and reader numbers, which are never negative.
QString Nw7Text(int64_t n, int digits);

// One bar: left edge and width as fractions of the symbol's width (0..1).
struct Bar {
  double x = 0;
  double width = 0;
};

// The bars of the Codabar symbol for `text` (start and stop letters A-D in either case,
// digits and -$:/.+ between). InvalidArgument, with libzint's reason, for a text Codabar
// cannot carry.
Status CodabarBars(const QString& text, std::vector<Bar>* bars);

// How wide (mm) the NW7 printer font would draw `chars` characters at `points`: each
// character of that face is a little over half an em wide.
double Nw7WidthMm(int chars, double points);

}  // namespace kv::report
