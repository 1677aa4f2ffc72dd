// TAnimeForm: the small "検索中" window with a search animation, shown by the catalogue
// search while its query opens. One instance for the whole run (AnimeForm). It stays on
// top of every other window, has no title-bar buttons, and centres on the window it
// belongs to (its parent, the main form) or on the screen.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TAnimeForm;
}

namespace kv::ui {
class BusyIndicator;
}

namespace kv::forms {

class TAnimeForm : public QWidget {
  Q_OBJECT

 public:
  // `centre_on`: the main form the window centres on (not its parent: a top-level window
  // of its own, so that hiding the main form's modal children does not take it along).
  explicit TAnimeForm(QWidget* centre_on = nullptr);
  ~TAnimeForm() override;

  kv::ui::BusyIndicator* Animate1() const;
  void SetCentreOn(QWidget* window) { centre_on_ = window; }

  // Shows the window and has it drawn before the caller's step (see TMessageForm).
  void ShowAndPaint();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::TAnimeForm> ui_;
  QWidget* centre_on_ = nullptr;
};

extern TAnimeForm* AnimeForm;

}  // namespace kv::forms
