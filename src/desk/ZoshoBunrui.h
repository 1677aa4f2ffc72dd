// TZoshoBunruiForm: the holdings statistics ("蔵書統計"): every book of 図書 counted by
// class of book (the first character of 分類記号: 0-9, else その他), with its share and
// the books registered in this and the last school year, as a grid and a pie chart. The
// grid exports as a TokeiCsv file; the chart prints on its own.
//
// Also the pieces the per-class statistics share with it: the statistics grid (fixed
// first row and column, numbers right-aligned) and its TokeiCsv export.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbase/value.h"
#include "platform/report/chart_item.h"
#include <initializer_list>

#include "shared/core/statistics.h"

class QChartView;
class QPushButton;
class QTableWidget;
class QWidget;

namespace Ui {
class TZoshoBunruiForm;
}

namespace kv::desk {

// Sets `grid` up as a statistics grid of rows x columns: the first row and column fixed
// (shaded, headings), column 0 left-aligned, the others right-aligned, nothing editable.
void SetUpStatGrid(QTableWidget* grid, int rows, int columns);
// Writes a cell, aligned as the grid aligns its column.
void SetStatCell(QTableWidget* grid, int row, int column, const QString& text);
QString StatCell(const QTableWidget* grid, int row, int column);
// Every cell of the grid, row by row, as the file holds them.
std::vector<std::vector<std::string>> StatGridCells(const QTableWidget* grid);
// "ファイル出力": the save dialog, then the grid as a TokeiCsv file titled `title`. A
// cancelled dialog writes nothing; a failure is told to the librarian.
void ExportStatGrid(const QTableWidget* grid, const QString& title);
// Tells the librarian that a count could not be made (`what` names it), and why.
void ShowCountError(const QString& what, const Status& status);
// Enables what takes a count out of the window (export, print, chart) only when the count
// succeeded: a failed one must not go out as a table of zeros.
void ShowCounted(bool counted, std::initializer_list<QWidget*> outputs);
// A print asked for on a list without a line: said so, and the window stays.
void ShowNothingToPrint();
// Empties every cell but the headings (row 0 and column 0).
void ClearStatCells(QTableWidget* grid);
// What the engine reports of the tables `tables` of `folder` a window counts from (a table
// cut short, an index of an older state), in the words the desk's start-up uses; empty when
// nothing.
QString TablesNotice(const std::filesystem::path& folder,
                     std::initializer_list<const char*> tables);
// Shows `notice` in `window` above everything else (the window's child "TableNotice", made
// the first time), or hides it when `notice` is empty: a count over a damaged table is
// never shown without a word.
void ShowTableNotice(QDialog* window, const QString& notice);

class TZoshoBunruiForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 18;
  // Headings of columns 1-11, padded with half-width blanks to nine bytes.
  static const char* const kHeadings[kv::stats::kClassCount];

  // Counts when shown (FormShow). `today` gives the present school year.
  TZoshoBunruiForm(const std::filesystem::path& folder, Date today, QWidget* parent = nullptr);
  ~TZoshoBunruiForm() override;

  QTableWidget* StringGrid1() const;
  QChartView* Chart1() const;
  QPushButton* Button1() const;
  QPushButton* BitBtn1() const;
  QPushButton* BitBtn2() const;
  // The chart as drawn (and printed).
  const kv::report::ChartLook& ChartLook() const { return chart_; }
  const kv::stats::Holdings& holdings() const { return holdings_; }

  void FormShow();
  // Counts and fills the grid and the chart.
  void Tokei();
  void Button1Click();
  void BitBtn1Click();
  void BitBtn2Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TZoshoBunruiForm> ui_;
  std::filesystem::path folder_;
  Date today_;
  kv::stats::Holdings holdings_;
  kv::report::ChartLook chart_;
};

}  // namespace kv::desk
