/*
 * Installs a confirmation on every dataset that lists the affected fields in 「」 marks, separated
 * by 、, and asks through the dialog service whether to save; only a Yes answer lets the
 * replacement go ahead.
 */
#include "platform/ui/kept_bytes.h"

#include <QApplication>
#include <QString>

#include "platform/data/dataset.h"
#include "platform/ui/dialogs.h"

namespace kv::ui {

void AskBeforeReplacingKeptBytes() {
  data::Dataset::SetKeptBytesConfirm(
      [](const std::string&, const std::vector<std::string>& fields) {
        QString names;
        for (const std::string& f : fields) {
          if (!names.isEmpty()) names += QStringLiteral("、");
          names += QStringLiteral("「") + QString::fromStdString(f) + QStringLiteral("」");
        }
        const QString text =
            names +
            QStringLiteral("には Shift_JIS として読めない文字（〓で表示しています）があります。\n"
                           "保存すると、元の文字は画面に表示されているとおりの文字に置き換わります。\n"
                           "保存しますか？");
        // The default button is No, so pressing Enter keeps the original bytes, and any answer
        // other than Yes returns false.
        return Dialogs().MessageBox(text, QStringLiteral("読めない文字の置き換え"), kYes | kNo,
                                    Icon::kQuestion, kNo) == kYes;
      });
}

}  // namespace kv::ui
