/*
 * Runs the reservation dialogue: two questions, each followed by checks, and the run stops at the
 * first refusal. A Circulation object is built over the data module, the ini settings and the day
 * in use. The book number is parsed and its open loan looked up, then the reader number is parsed
 * and looked up in TableRiyosha to get the name. Reserve then stores the reservation, unless this
 * reader already holds one for this book.
 */
#include "desk/YoyakuEntry.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/config/ini_file.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "shared/core/circulation.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"

namespace kv::desk {
namespace {

void Refuse(const QString& text, const QString& caption = QStringLiteral("確認")) {
  kv::ui::Dialogs().MessageBox(text, caption, kv::ui::kOk, kv::ui::Icon::kError);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Text read from a table, shown as every other window shows it (the geta mark for bytes
// CP932 has no character for).
QString Shown(const std::string& stored) {
  return QString::fromStdString(kv::text::ShownText(stored));
}

}  // namespace

void YoyakuEntry(const DeskLinks& links) {
  // Without the data module or the input dialog the entry returns silently.
  if (links.data_module == nullptr || !links.input_dlg) return;
  kv::core::TDataModule1& dm = *links.data_module;
  const kv::config::IniFile ini(links.ini_file);
  // links.today can set the day used, for example in tests; otherwise the clock's date is used.
  const auto today = links.today ? links.today : [] { return kv::Date::Today(); };
  kv::core::Circulation circulation(dm, ini, today);
  // Read once, so both numbers are parsed with the same digit count.
  const int keta = kv::settings::Keta();

  const QString book_text = links.input_dlg(
      QStringLiteral("予約希望資料入力"),
      QStringLiteral("予約したい資料の登録番号を入力してください"), QString(), kYoyakuHelpContext);
  // Cancel or a blank answer ends the entry with no message.
  if (book_text.isEmpty()) return;
  int64_t book = 0;
  kv::Status st = kv::core::ParseCounterNumber(book_text.toStdString(), keta, &book);
  if (!st.ok()) {
    Refuse(Q(st.message()));
    return;
  }
  std::optional<kv::core::OpenLoan> loan;
  st = circulation.FindOpenLoan(book, &loan);
  if (!st.ok()) {
    Refuse(Q(st.message()));
    return;
  }
  // A book with no open loan is on the shelf and cannot be reserved.
  if (!loan) {
    Refuse(QStringLiteral("その資料は現在貸し出されていません。"));
    return;
  }

  const QString title = Shown(loan->title);
  const QString reader_text = links.input_dlg(
      QStringLiteral("『") + title + QStringLiteral("』の予約"),
      QStringLiteral("あなたの利用者番号を入力してください。"), QString(), kYoyakuHelpContext);
  if (reader_text.isEmpty()) return;
  int64_t reader = 0;
  st = kv::core::ParseCounterNumber(reader_text.toStdString(), keta, &reader);
  if (!st.ok()) {
    Refuse(Q(st.message()));
    return;
  }
  std::vector<kv::Value> found;
  st = dm.TableRiyosha.Lookup("利用者番号", {kv::Value::Integer(reader)}, "氏名", &found);
  // An unknown reader gets its own message; any other failure shows the lookup's own text.
  if (st.IsNotFound()) {
    Refuse(QStringLiteral("登録されていない利用者です"));
    return;
  }
  if (!st.ok()) {
    Refuse(Q(st.message()));
    return;
  }
  // Uses the first 氏名 value the lookup returned.
  const QString name = Shown(found[0].ToString());

  bool already = false;
  // A repeat reservation is not an error status: Reserve reports it through already, checked only
  // after the status is ok.
  st = circulation.Reserve(book, reader, &already);
  if (!st.ok()) {
    Refuse(Q(st.message()));
    return;
  }
  if (already) {
    Refuse(QStringLiteral("すでに予約されています"), QStringLiteral("重複予約の確認"));
    return;
  }
  kv::ui::Dialogs().ShowMessage(title + QStringLiteral("\n\n上記の資料は") + name +
                                QStringLiteral("さんによって予約されました。"));
}

}  // namespace kv::desk
