// KioskStartup: the start-up of the reader search program (KioskApp), a catalogue search
// for readers on a library PC. It has no menu, password or single-instance guard and never
// writes the tables or the settings file.
//
//   1  the application title, caption of the plain message boxes;
//   2  the alias Tosho: when missing, a folder dialog asks for the data folder and the
//      alias is made, so that every program on the PC finds it from then on; when the
//      dialog is cancelled (or the alias cannot be stored) start-up goes on without it, and
//      each search then tells that the data cannot be found;
//   3  the search form as the main window, then the search window;
//   4  the catalogue's digest kept ready beside the window (queries::CatalogueDigestKeeper):
//      made once at start when the one in the cache folder is not the table's, and again
//      after each change of 図書, so that no reader's search waits for it.
//
// The object owns the two forms; keep it alive for the whole run. Closing the search form
// (its close button or the window's close box) quits the application's event loop.
//
// User-interface thread only; needs a QApplication.
#pragma once

#include <memory>

namespace kv::forms {
class TAnimeForm;
class TBookSearchForm;
}  // namespace kv::forms

namespace kv::queries {
class CatalogueDigestKeeper;
}

namespace kv::kiosk {

inline constexpr char kAppTitle[] = "図書館資料検索";

class KioskStartup {
 public:
  KioskStartup();
  ~KioskStartup();
  KioskStartup(const KioskStartup&) = delete;
  KioskStartup& operator=(const KioskStartup&) = delete;

  // Runs the start-up and shows the search form; the caller then runs the event loop.
  void Run();

  kv::forms::TBookSearchForm* search_form() const { return search_form_.get(); }

 private:
  void EnsureAlias();

  std::unique_ptr<kv::forms::TBookSearchForm> search_form_;
  std::unique_ptr<kv::forms::TAnimeForm> anime_form_;
  std::unique_ptr<kv::queries::CatalogueDigestKeeper> digest_keeper_;
};

}  // namespace kv::kiosk
