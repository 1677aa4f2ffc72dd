// The registration-number selection file (図書館資料選択ファイル, .tsf): one number per line,
// written by the entry form and the table utility, read by the desk's print-range form.
#pragma once

#include <QString>
#include <string>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::forms {

// A registration number as the selection file writes it: decimal digits, no padding.
std::string SelectionNumberText(const kv::Value& v);

// Writes `text` (UTF-8) to `path` in CP932, replacing the file whole or not at all.
Status WriteCp932File(const QString& path, const std::string& text);

}  // namespace kv::forms
