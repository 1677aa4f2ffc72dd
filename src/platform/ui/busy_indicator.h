// BusyIndicator: a small looping animation telling that the program is at work, drawn by
// ourselves (the platform has no built-in clips): kSpinner is a ring of dots for the
// "please wait" window, kSearch a magnifier circling over a page for the search window.
//
// The animation moves on a timer of the user-interface thread. While a caller's long step
// blocks that thread, the timer cannot fire and the picture stands still at its last
// frame; it moves on when the step ends. That is accepted: the window itself, painted
// before the step starts, is what tells the user to wait.
#pragma once

#include <QTimer>
#include <QWidget>

namespace kv::ui {

class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  enum class Style { kSpinner, kSearch };

  // The default arguments let form descriptions (.ui) create one; SetStyle picks the clip.
  explicit BusyIndicator(QWidget* parent = nullptr, Style style = Style::kSpinner);

  void SetStyle(Style style);
  Style style() const { return style_; }

  void Start();
  void Stop();
  bool IsRunning() const { return timer_.isActive(); }
  int Frame() const { return frame_; }
  int FrameCount() const;
  // Shows the next frame (the timer calls it).
  void Advance();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintSpinner(class QPainter& p);
  void PaintSearch(class QPainter& p);

  Style style_ = Style::kSpinner;
  int frame_ = 0;
  QTimer timer_;
};

}  // namespace kv::ui
