// TCsvCnvForm: "CSVファイルからの変換" — appends the lines of a comma-separated text file
// (カンマ区切りデータファイル, CP932) as records to the table its opener gives it, after the
// librarian has paired the table's fields with the file's columns. For the reader table it
// can instead change pupils already at school, found by their previous homeroom number
// (在校生(年度更新), the pupil panel Panel1).
//
// Use (the opener creates one dialog per import and frees it afterwards):
//
//   TCsvCnvForm dlg(this, &table_dataset, TCsvCnvForm::Mode::kReaders);  // or kRecords
//   dlg.LoadFile();  // asks for the file, fills the lists, runs modally
//
// `kRecords` is every use but the readers': the entry program's table file, any table of
// the table utility. `kReaders` shows Panel1 (新入生 / 在校生 and the column holding the old
// homeroom number).
//
// The file is checked before anything is written: a line that cannot be taken (a value its
// field cannot hold, a duplicate of a unique value, for new pupils a 利用者番号 that is
// blank, in the book range or another reader's, in pupil mode a homeroom number that
// matches several readers) is listed with its line number, and the librarian writes either
// the good lines or nothing. A pupil line that matches nobody is only told, in the summary. The write is one unit (all or nothing), and the
// closing summary gives what was written, left out and cut. A number checked free that
// another desk has given a reader by the time of the write refuses the whole write.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/imports/import_plan.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace Ui {
class TCsvCnvForm;
}

namespace kv::data {
class TableDataset;
}

namespace kv::forms {

class TCsvCnvForm : public QDialog {
  Q_OBJECT

 public:
  enum class Mode {
    kRecords,  // every line appends a record (Panel1 hidden)
    kReaders,  // the reader table: Panel1 shown
  };

  // A dialog without a target; the opener sets DataSource1 (SetDataSet) and, for readers,
  // shows Panel1. Sets the global CsvCnvForm.
  explicit TCsvCnvForm(QWidget* owner = nullptr);
  // The usual set-up in one step. `target` is not owned and must stay open while the
  // dialog runs.
  TCsvCnvForm(QWidget* owner, kv::data::TableDataset* target, Mode mode);
  ~TCsvCnvForm() override;

  // DataSource1's data set: the table the lines go into.
  void SetDataSet(kv::data::TableDataset* target) { target_ = target; }
  kv::data::TableDataset* DataSet() const { return target_; }
  // Fields (by name) whose values must not repeat besides those with a unique index, such
  // as 登録番号 of a catalogue table file without its index.
  void SetUniqueFields(std::vector<std::string> names) { unique_names_ = std::move(names); }

  // Asks for the file (OpenDialog1), fills the lists and runs the dialog modally; returns
  // when it closes. Returns at once when the file choice is cancelled or the file cannot be
  // read (after telling).
  void LoadFile();
  // LoadFile's steps without the file dialog and the modal run: the field rows of the
  // target, the column rows of the file's first line. False (after telling) when the file
  // cannot be read or there is no open target.
  bool PrepareFile(const QString& path);
  const QString& FileName() const { return file_; }

  // Splits one line into `list` (emptied first); returns the item count.
  static int CsvSeparate(const QString& line, QStringList* list);
  // Pairs field row `field_row` with column row `column_row`, or unpairs it (-1). Does
  // nothing for a row that is not there.
  void ConnectData(int field_row, int column_row);
  // The column paired with each field, in field order (-1: none).
  const std::vector<int>& Pairing() const { return pairing_; }

  // 選択された項目同士を結合, 結合を解除, 順番通りに結合, 実行, キャンセル.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void RadioButton2Click();

  // The figures of the last import run by Button4Click.
  const kv::imports::Summary& LastSummary() const { return last_summary_; }

  // Controls.
  QListWidget* ListBox1() const;
  QListWidget* ListBox2() const;
  QComboBox* ComboBox1() const;
  QCheckBox* CheckBox1() const;
  QFrame* Panel1() const;
  QRadioButton* RadioButton1() const;
  QRadioButton* RadioButton2() const;
  QPushButton* Button(int n) const;  // Button1 .. Button5
  QStatusBar* StatusBar1() const;
  QLabel* StatusPanel(int i) const;  // 0: the count, 1: hints

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FieldRowText(int row);

  std::unique_ptr<Ui::TCsvCnvForm> ui_;
  QStatusBar* status_bar_ = nullptr;
  QLabel* status_panels_[2] = {nullptr, nullptr};
  kv::data::TableDataset* target_ = nullptr;
  std::vector<std::string> unique_names_;
  QString file_;
  std::vector<QString> field_heads_;  // field row up to and including "="
  std::vector<int> pairing_;
  kv::imports::Summary last_summary_;
};

// The process-wide dialog while one exists.
extern TCsvCnvForm* CsvCnvForm;

}  // namespace kv::forms
