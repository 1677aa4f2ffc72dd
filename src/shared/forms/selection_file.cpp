/*
 * Turns registration-number values into selection-file text and writes that text whole in CP932;
 * the encoding runs before the file is opened, so text with an unencodable character leaves the
 * file untouched.
 */
#include "shared/forms/selection_file.h"

#include <QSaveFile>
#include <cmath>

#include "platform/text/cp932.h"

namespace kv::forms {

std::string SelectionNumberText(const kv::Value& v) {
  if (v.kind() == kv::Value::Kind::kInteger) return std::to_string(v.integer());
  // A real is rounded half away from zero: 12.5 gives "13", not to_string's "12.500000".
  if (v.kind() == kv::Value::Kind::kReal) return std::to_string(std::llround(v.real()));
  return v.ToString();
}

Status WriteCp932File(const QString& path, const std::string& text) {
  std::string bytes;
  const kv::text::ConvResult conv = kv::text::EncodeCp932(text, &bytes);
  if (!conv.ok) return Status::InvalidArgument("シフトJISで書けない文字があります: " + conv.message);
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 || !out.commit()) {
    return Status::IOError("「" + path.toStdString() + "」に書き込めませんでした: " +
                           out.errorString().toStdString());
  }
  return Status::OK();
}

}  // namespace kv::forms
