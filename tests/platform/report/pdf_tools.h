// Reading PDF files back in tests with the poppler and zbar tools: the text of a page,
// the page sizes, and the barcodes a scanner would read from the printed page.
//
// Header-only so that the desk's report tests use the same readers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <vector>

namespace kv::test {

// Runs `program` with `args`; true with its standard output (UTF-8) in *out when it ran
// and exited 0, else false with its error output in *error.
inline bool RunTool(const QString& program, const QStringList& args, QString* out,
                    QString* error = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (error != nullptr) {
      *error = program + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
    }
    return false;
  }
  if (out != nullptr) *out = QString::fromUtf8(p.readAllStandardOutput());
  return true;
}

inline QString PathText(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

// The text of page `page` (1-based; 0: all pages), in the order it was drawn ("-raw"), so
// that the two halves of a line split by a wide blank stay together.
// pdftotext gives U+301C for the full-width tilde the IPA fonts carry: folded back to ～.
inline QString PdfText(const std::filesystem::path& pdf, int page = 0) {
  QStringList args;
  if (page > 0)
    args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
         << QString::number(page);
  args << QStringLiteral("-raw") << PathText(pdf) << QStringLiteral("-");
  QString text;
  RunTool(QStringLiteral("pdftotext"), args, &text);
  text.replace(QChar(0x301C), QChar(0xFF5E));
  return text;
}

// The text with every blank, line break and full-width space removed: wrapped lines join
// up again, so a test can look for a whole sentence.
inline QString Squeeze(QString text) {
  text.remove(QRegularExpression(QStringLiteral("[\\s\\x{3000}]")));
  return text;
}

// Page sizes in millimetres, one per page.
inline std::vector<QSizeF> PdfPageSizes(const std::filesystem::path& pdf) {
  std::vector<QSizeF> sizes;
  QString info;
  RunTool(QStringLiteral("pdfinfo"),
          {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("9999"),
           PathText(pdf)},
          &info);
  static const QRegularExpression re(
      QStringLiteral("Page\\s+\\d+\\s+size:\\s+([0-9.]+) x ([0-9.]+) pts"));
  auto it = re.globalMatch(info);
  while (it.hasNext()) {
    const auto m = it.next();
    sizes.emplace_back(m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72);
  }
  return sizes;
}

// The barcodes zbarimg reads from page `page` rendered at 300 dpi, as it reports them
// ("A000057D"), sorted, into *codes. False when a tool failed (*error says why).
inline bool PdfBarcodes(const std::filesystem::path& pdf, int page, QStringList* codes,
                        QString* error = nullptr) {
  codes->clear();
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("page"));
  if (!RunTool(QStringLiteral("pdftoppm"),
               {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-f"),
                QString::number(page), QStringLiteral("-l"), QString::number(page),
                QStringLiteral("-png"), QStringLiteral("-singlefile"), PathText(pdf), base},
               nullptr, error)) {
    return false;
  }
  QProcess p;
  p.start(QStringLiteral("zbarimg"),
          {QStringLiteral("--raw"), QStringLiteral("-q"), base + QStringLiteral(".png")});
  p.waitForFinished(120000);
  // zbarimg exits 4 when it found nothing: an empty list, not a failure.
  if (p.exitStatus() != QProcess::NormalExit || (p.exitCode() != 0 && p.exitCode() != 4)) {
    if (error != nullptr)
      *error = QStringLiteral("zbarimg: ") + QString::fromUtf8(p.readAllStandardError());
    return false;
  }
  *codes =
      QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& c : *codes) c = c.trimmed();
  codes->sort();
  return true;
}

}  // namespace kv::test
