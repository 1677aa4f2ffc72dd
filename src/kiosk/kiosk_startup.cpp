#include "kiosk/kiosk_startup.h"

#include <QApplication>
#include <QLocale>

#include "platform/config/alias_store.h"
#include "platform/ui/dialogs.h"
#include "shared/core/catalogue_search.h"
#include "shared/forms/Anime.h"
#include "shared/forms/BookResult.h"
#include "shared/forms/BookSearch.h"

namespace kv::kiosk {

KioskStartup::KioskStartup() = default;

KioskStartup::~KioskStartup() {
  digest_keeper_.reset();
  if (kv::forms::AnimeForm == anime_form_.get()) kv::forms::AnimeForm = nullptr;
  anime_form_.reset();
  if (kv::forms::BookSearchForm == search_form_.get()) kv::forms::BookSearchForm = nullptr;
  search_form_.reset();
}

void KioskStartup::Run() {
  kv::ui::SetApplicationTitle(QString::fromUtf8(kAppTitle));
  // The short date format of the Japanese locale, whatever the system's language is.
  kv::forms::TBookResultForm::SetShortDateFormat(
      QLocale(QLocale::Japanese, QLocale::Japan).dateFormat(QLocale::ShortFormat));

  EnsureAlias();

  search_form_ = std::make_unique<kv::forms::TBookSearchForm>();
  kv::forms::BookSearchForm = search_form_.get();
  anime_form_ = std::make_unique<kv::forms::TAnimeForm>(search_form_.get());
  kv::forms::AnimeForm = anime_form_.get();
  // Closing the search form ends the program, even with the help viewer still open.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(search_form_.get(), &QDialog::finished, qApp, &QApplication::quit,
                   Qt::QueuedConnection);
  search_form_->show();
  std::filesystem::path folder;
  if (kv::config::DataFolder(&folder).ok()) {
    digest_keeper_ = std::make_unique<kv::queries::CatalogueDigestKeeper>(
        folder, kv::queries::CatalogueDigestKeeper::Options{});
  }
}

void KioskStartup::EnsureAlias() {
  kv::config::AliasStore store;
  if (store.Exists(kv::config::kToshoAlias)) return;
  // The folder dialog's title bar cuts a long caption short: the instruction comes first,
  // in a message of its own.
  const QString instruction =
      QStringLiteral("データがある場所が設定されていないので、設定してください");
  kv::ui::Dialogs().ShowMessage(instruction);
  const QString folder = kv::ui::Dialogs().SelectFolder(instruction, QString());
  if (folder.isEmpty()) return;
  const Status st = store.Add(kv::config::kToshoAlias, {"PATH=" + folder.toStdString()});
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QString::fromUtf8(kAppTitle),
                                 kv::ui::kOk, kv::ui::Icon::kError);
  }
}

}  // namespace kv::kiosk
