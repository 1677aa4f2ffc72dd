// TWaitForm: the progress window of the per-class loan count ("しばらくお待ちください"),
// a progress bar whose maximum and position the counting form sets, advancing by one per
// loan read. One instance for the whole run (WaitForm). Stays on top, no title-bar
// buttons, centred on the screen.
#pragma once

#include <QWidget>
#include <memory>

class QProgressBar;

namespace Ui {
class TWaitForm;
}

namespace kv::forms {

class TWaitForm : public QWidget {
  Q_OBJECT

 public:
  explicit TWaitForm(QWidget* parent = nullptr);
  ~TWaitForm() override;

  QProgressBar* ProgressBar() const;
  // Advances the bar by its step (1). The count runs without returning to the event loop,
  // so the bar is redrawn here, but only when the filled part would grow by a pixel or
  // more: redrawing for each of many thousand loans would cost more than the count.
  void StepIt();

  // Shows the window and has it drawn before the caller's step (see TMessageForm).
  void ShowAndPaint();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int FilledPixels() const;

  std::unique_ptr<Ui::TWaitForm> ui_;
  int last_painted_ = -1;
};

extern TWaitForm* WaitForm;

}  // namespace kv::forms
