// TEditSerchForm: the quick search of the entry form ("絞り込み"), opened from the insert
// panel's 絞込 (so only in EntryApp, where the panel is shown). A small window on top of
// the entry form, not modal.
//
// 登録番号 jumps to the record with the number typed. 著者名, 書名 and 出版者 filter the
// entry form's data set record by record: a record stays when the field's text contains
// the text typed, character for character (TInputForm::TableEditFilterRecord); 絞込 turns
// into 絞込解除 while the filter is on.
//
// Made with the entry form and living as long as it (only hidden and shown).
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class TEditSerchForm;
}

namespace kv::forms {

class TInputForm;

class TEditSerchForm : public QDialog {
  Q_OBJECT

 public:
  // The quick search of `entry` (not owned; the form registers with it). Sets the global
  // EditSerchForm.
  explicit TEditSerchForm(TInputForm* entry, QWidget* parent = nullptr);
  ~TEditSerchForm() override;

  QComboBox* ComboBox1() const;
  QLineEdit* Edit1() const;
  QPushButton* Button1() const;

  // Shows the window centred on `over`, without blocking it.
  void ShowOver(QWidget* over);

  // "絞り込み実行" (see above). With "項目名" nothing happens. A number that is not a whole
  // number is refused with a message; a number no record has moves nothing, silently; the
  // window closes after a jump. A filter that leaves no record says
  // "該当するものはありません" and is removed again, the window staying open.
  void Button1Click();

 private:
  std::unique_ptr<Ui::TEditSerchForm> ui_;
  TInputForm* entry_;
};

// The process-wide quick-search window while one exists.
extern TEditSerchForm* EditSerchForm;

}  // namespace kv::forms
