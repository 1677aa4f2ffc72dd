// TF_KyuKanbi: the closed-days editor ("休館日設定"). It keeps the library's future closed
// days in the 休館日 section of Kiravel.ini, as keys "0", "1", ... holding yyyy/mm/dd in
// ascending order; the due-date rule moves a due date off them.
//
// Opened only from the settings form, on the settings form's shared settings object, so
// its save reaches the file at once whatever the settings form's OK or Cancel does later.
// Each opening starts from the file: the list is loaded at creation, dropping days before
// today; "設定" rewrites the section whole (erased, then the list), "キャンセル" or the
// close box leave the file alone. Adding a listed day or one before today, or deleting
// with nothing selected, does nothing: the editor shows no messages of its own.
//
// User-interface thread only.
#pragma once

#include <QDate>
#include <QDialog>
#include <QStringList>
#include <memory>

#include "platform/config/ini_file.h"
#include "platform/base/status.h"

class QCalendarWidget;
class QListWidget;

namespace Ui {
class TF_KyuKanbi;
}

namespace kv::forms {

class TF_KyuKanbi : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 56;

  // Creates the editor on `ini` (not owned; the settings form's IniFile()) and loads the
  // list. When a stored value is not a date, loading stops: LoadStatus() holds the error to
  // show and the editor must not be shown.
  explicit TF_KyuKanbi(kv::config::IniFile& ini, QWidget* parent = nullptr);
  ~TF_KyuKanbi() override;

  const Status& LoadStatus() const { return load_status_; }

  // The list as shown (ascending text, which is date order for yyyy/mm/dd).
  QStringList Items() const;
  QCalendarWidget* MonthCalendar1() const;
  QListWidget* ListBox1() const;

  // --- Handlers ---

  // Double-click on the calendar: adds its selected day unless listed or before today.
  void MonthCalendar1DblClick();
  // "選択した日を削除".
  void Button1Click();
  // "設定": writes the list and closes with Accepted. A refused write shows its message and
  // leaves the editor open (the section may then hold part of the list).
  void Button2Click();
  // "キャンセル".
  void Button3Click();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TF_KyuKanbi> ui_;
  kv::config::IniFile& ini_;
  Status load_status_;
  QDate today_;
};

}  // namespace kv::forms
