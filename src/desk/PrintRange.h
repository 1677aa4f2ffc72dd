// TPrintRangeForm ("印刷範囲設定"): chooses the records of the four printed products of
// the main menu — reader cards (13), spine labels (14), barcode labels (15) and the book
// register (8) — by a range of numbers or a list of numbers (typed, or read from a
// selection file), counts them, says on which sheet and at which position the last one
// falls, and prints or previews the product's layout.
//
// The form draws nothing: it selects into the data set the layout prints — a filter on
// DataModule1.TableRiyosha for reader cards, the statement of DataModule1.QueryZosho for
// the book products. The numbers typed or read are parsed here and reach the selection
// only as numbers (bound parameters, or a filter made from parsed integers), never as
// the text that was typed. Whichever way the form closes, the reader table gets its
// filter back.
//
// The position on the sheet is worked out with the number of cells a page of the layout
// that will print actually holds, so that it agrees with the paper.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/query_dataset.h"
#include "platform/base/status.h"
#include "platform/report/report.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace Ui {
class TPrintRangeForm;
}

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TBarcodeReport;
class TBunruiReport;
class TBunruiReport2;
class TDaichoReport;
class TRiyoshoReport;

// Reads a selection file (.tsf: CP932 text, one number per line) into *lines, one entry per
// line as written (blank lines kept), whether its lines end in CR LF or LF; a final line
// break does not make an extra entry. IOError when the file cannot be read, Corruption
// when it is not CP932 text; *lines is left alone then.
Status ReadSelectionFile(const std::filesystem::path& file, QStringList* lines);

// The books of a book job's selection into `query` (QueryZosho): those numbered lo..hi, or
// those of `numbers` when it is not empty. The result keeps only which records are in it
// (the layouts read each record as they print it), so that the count comes without
// loading every column of every row.
Status SelectBooks(kv::data::QueryDataset& query, int64_t lo, int64_t hi,
                   const std::vector<int64_t>& numbers);

class TPrintRangeForm : public QDialog {
  Q_OBJECT

 public:
  // What the main menu hands over (TMainForm.PrintKeyField, PrintPerSheet, PrintKind).
  struct Job {
    QString key_field;  // "利用者番号" or "登録番号"
    int per_sheet = 0;  // the menu's idea of it; the layout's own count is used instead
    int kind = 0;       // 13, 14, 15 or 8
  };

  TPrintRangeForm(kv::core::TDataModule1& dm, Job job, QWidget* parent = nullptr);
  ~TPrintRangeForm() override;

  // Controls, by their names.
  QRadioButton* RadioButton1() const;
  QRadioButton* RadioButton2() const;
  QLineEdit* Edit1() const;
  QLineEdit* Edit2() const;
  QLineEdit* Edit3() const;
  QListWidget* ListBox1() const;
  QLineEdit* CountEdit() const;
  QLineEdit* Edit5() const;
  QLineEdit* Edit6() const;
  QPushButton* Button1() const;
  QPushButton* Button2() const;
  QPushButton* Button3() const;
  QPushButton* Button4() const;
  QPushButton* BitBtn1() const;
  QPushButton* BitBtn2() const;

  void SetHelpContext(int context);

  // The report layout this job prints now (the spine-label layout follows the settings
  // form's label choice at this moment), and the cells a sheet of it holds.
  kv::report::Report& Layout();
  int PerSheet();

  // --- Handlers, bound to the controls; public so that tests run them as the user would.
  void FormShow();
  void RadioButton1Click();
  void RadioButton2Click();
  void Edit1KeyPress();  // Enter
  void Edit2KeyPress();  // Enter
  void Edit3KeyPress();  // Enter
  void Edit1Exit();
  void Edit2Exit();
  void Edit1Change();
  void CompareNo();
  void Button1Click();
  void Button2Click();
  void Button4Click();
  void BitBtn1Click();
  void BitBtn2Click();
  void Button3Click();

  // What the last print or preview sent to the printer.
  const kv::report::PrintOutcome& LastOutcome() const { return last_outcome_; }

  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void Wire();
  void SetFieldEnabled(QWidget* w, bool enabled);
  void SetPrintEnabled(bool enabled);
  // The numbers of the list, in list order without repeats; false (after telling the
  // librarian) when an entry is not a number.
  bool ListNumbers(std::vector<int64_t>* numbers);
  bool IsReaderJob() const;
  void ClearSelection();

  std::unique_ptr<Ui::TPrintRangeForm> ui_;
  kv::core::TDataModule1& dm_;
  Job job_;
  bool in_compare_ = false;
  kv::data::FilterState reader_filter_;  // TableRiyosha's filter as the form found it
  kv::report::PrintOutcome last_outcome_;
  // Layouts made here when the program has no process-wide one.
  std::unique_ptr<TBarcodeReport> own_barcode_;
  std::unique_ptr<TBunruiReport> own_bunrui_;
  std::unique_ptr<TBunruiReport2> own_bunrui2_;
  std::unique_ptr<TDaichoReport> own_daicho_;
  std::unique_ptr<TRiyoshoReport> own_riyosho_;
};

}  // namespace kv::desk
