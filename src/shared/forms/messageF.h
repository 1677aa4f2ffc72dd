// TMessageForm: the "処理中 / しばらくお待ちください" window shown while a handler runs a
// long database step on the user-interface thread. One instance for the whole run
// (MessageForm, created by the program's start-up); callers show it with ShowAndPaint(),
// may put a step name into Label1(), run the step, and hide it.
//
// Modeless and without a close button: the user cannot close it from the title bar (a
// close that comes from the window system is refused; hide() and close() from code work).
#pragma once

#include <QWidget>
#include <memory>

class QLabel;

namespace Ui {
class TMessageForm;
}

namespace kv::ui {
class BusyIndicator;
}

namespace kv::forms {

class TMessageForm : public QWidget {
  Q_OBJECT

 public:
  // Background colour value 15918802 (0x00F2E6D2, blue-green-red bytes): a pale blue.
  static constexpr QRgb kBackground = 0xFFD2E6F2;

  explicit TMessageForm(QWidget* parent = nullptr);
  ~TMessageForm() override;

  // The text under the caption; callers may replace it (and repaint, or ShowAndPaint).
  QLabel* Label1() const;
  kv::ui::BusyIndicator* Animate1() const;

  // Shows the window centred on the screen and has it drawn before returning, so that it is
  // seen while the caller's step keeps the event loop busy (the animation then stands
  // still; see busy_indicator.h).
  void ShowAndPaint();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::TMessageForm> ui_;
};

// The process-wide instance; set by the start-up that creates it.
extern TMessageForm* MessageForm;

// Shows MessageForm (when there is one) while it lives, and hides it on every way out.
class BusyMessage {
 public:
  BusyMessage() {
    if (MessageForm != nullptr) MessageForm->ShowAndPaint();
  }
  ~BusyMessage() {
    if (MessageForm != nullptr) MessageForm->hide();
  }
  BusyMessage(const BusyMessage&) = delete;
  BusyMessage& operator=(const BusyMessage&) = delete;
};

}  // namespace kv::forms
