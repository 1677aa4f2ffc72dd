// TMergeWaitForm: the small "併合中 / しばらくお待ちください" window in front while the merge
// runs. Always on top, centred on its owner; it has no code of its own: the merge shows it
// and frees it when it ends, on every path.
#pragma once

#include <QWidget>

class QLabel;

namespace kv::desk {

class TMergeWaitForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMergeWaitForm(QWidget* owner);

  QLabel* Label1() const { return label1_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label1_;
};

}  // namespace kv::desk
