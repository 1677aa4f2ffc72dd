// TSplashForm: the start-up picture of the desk program, shown before anything else while
// the program checks its data folder and creates its forms.
//
// A white window without frame or caption, always on top, centred on the screen; its client
// area is the picture Image1 (364 x 243, drawn in code) with the version line Label1 in the
// lower left corner. It frees itself as soon as another window of the program comes up (the
// main menu or a message box): that is the moment it would lose activation on a desktop
// with a window manager, and without one (a bare X server) activation never moves, so the
// appearance of the other window is what counts.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kv::desk {

class TSplashForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 364;
  static constexpr int kHeight = 243;

  explicit TSplashForm(QWidget* parent = nullptr);
  ~TSplashForm() override;

  // The program's file version, compiled in ("3.6.1.0").
  static QString GetFileVersion();

  QLabel* Image1() const { return image_; }
  QLabel* Label1() const { return label_; }

  // Shows the window centred on the screen and has it drawn at once, before the start-up
  // goes on without returning to the event loop.
  void ShowAndPaint();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FormCreate();
  // Releases the window (deleted later; the global is cleared at once).
  void FormDeactivate();

  QLabel* image_ = nullptr;
  QLabel* label_ = nullptr;
  bool releasing_ = false;
};

// The start-up picture while it exists, else nullptr.
extern TSplashForm* SplashForm;

}  // namespace kv::desk
