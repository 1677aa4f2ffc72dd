// A one-line text marked to shrink prints whole in a smaller font when it would not fit its
// box, where a plain text is cut at the box's edges.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "platform/report/page_model.h"
#include "platform/report/render.h"

namespace {

using kv::report::Align;
using kv::report::Page;
using kv::report::PageItem;

constexpr double kDotsPerMm = 12;  // about 300 dpi

// The columns (in dots) that hold ink, painting `item` alone on a blank page.
std::pair<int, int> InkColumns(const PageItem& item) {
  Page page;
  page.size = QSizeF(60, 20);
  page.items.push_back(item);
  // The 60 × 20 mm page becomes an image of 720 × 240 dots, filled white so that only the item's
  // ink is dark.
  QImage img(page.size.toSize() * kDotsPerMm, QImage::Format_RGB32);
  img.setDotsPerMeterX(static_cast<int>(kDotsPerMm * 1000));
  img.setDotsPerMeterY(static_cast<int>(kDotsPerMm * 1000));
  img.fill(Qt::white);
  {
    // The painter lives in its own block so that painting has ended before the pixels are read.
    QPainter p(&img);
    kv::report::PaintPage(p, page, kDotsPerMm);
  }
  int first = -1, last = -1;
  // Columns are scanned left to right, and the first dark pixel in a column (grey below 128) marks
  // it as inked and ends that column's scan; so first is the leftmost inked column and last the
  // rightmost.
  for (int x = 0; x < img.width(); ++x) {
    for (int y = 0; y < img.height(); ++y) {
      if (qGray(img.pixel(x, y)) < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  // Both stay -1 when nothing was painted.
  return {first, last};
}

}  // namespace

class ShrinkTest : public QObject {
  Q_OBJECT

 private slots:
  void TextInANarrowBox_data();
  void TextInANarrowBox();
};

void ShrinkTest::TextInANarrowBox_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("width");  // mm
  QTest::addColumn<int>("align");
  QTest::addColumn<bool>("shrink");
  QTest::addColumn<bool>("whole");  // ink clear of both edges of the box
  // The first three rows are marked to shrink; the fourth fits already and must come out
  // unchanged, still clear of both edges.
  QTest::newRow("call number, centred, shrinks") << "210.25" << 6.0 << int(Align::kCenter) << true
                                                 << true;
  QTest::newRow("size, centred, shrinks") << "21cm" << 4.0 << int(Align::kCenter) << true << true;
  QTest::newRow("number, right, shrinks") << "1234567" << 7.0 << int(Align::kRight) << true << true;
  QTest::newRow("fits already: printed as it is") << "12" << 20.0 << int(Align::kCenter) << true
                                                  << true;
  // The same text and box as the first row, but without the mark, so the ink reaches the box's
  // edges and whole is false.
  QTest::newRow("not marked: cut at the edges") << "210.25" << 6.0 << int(Align::kCenter) << false
                                                << false;
}

void ShrinkTest::TextInANarrowBox() {
  QFETCH(QString, text);
  QFETCH(double, width);
  QFETCH(int, align);
  QFETCH(bool, shrink);
  QFETCH(bool, whole);
  PageItem item;
  item.kind = PageItem::Kind::kText;
  item.rect = QRectF(10, 5, width, 5);
  item.text = text;
  item.font.points = 9;
  item.align = static_cast<Align>(align);
  item.shrink_to_fit = shrink;
  const auto [first, last] = InkColumns(item);
  QVERIFY(first >= 0);
  const int left = static_cast<int>(10 * kDotsPerMm);
  // For a 6 mm box, left is 120 and right is (16 × 12) − 1 = 191, the box's last column; ink
  // counts as whole only if it stays strictly inside both.
  const int right = static_cast<int>((10 + width) * kDotsPerMm) - 1;
  const bool clear = first > left && last < right;
  QVERIFY2(clear == whole, qPrintable(QStringLiteral("ink %1..%2, box %3..%4")
                                          .arg(first)
                                          .arg(last)
                                          .arg(left)
                                          .arg(right)));
}

QTEST_MAIN(ShrinkTest)
#include "shrink_test.moc"
