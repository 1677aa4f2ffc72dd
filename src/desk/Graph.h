// TGraphForm: the charts of the class window ("クラス別統計グラフ"): the line of the year's
// monthly totals (all classes with a row, staff, graduates and others included), or bars of
// the pupil classes for one month or the whole year. It reads the figures of the class
// window it was opened from, never counting or reading the settings again, so the chart
// always agrees with the grid beside it. The chart prints on its own.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "platform/report/chart_item.h"

class QChartView;
class QPushButton;

namespace Ui {
class TGraphForm;
}

namespace kv::desk {

class TClassForm;

class TGraphForm : public QDialog {
  Q_OBJECT

 public:
  // The month buttons and "年間総計", with the grid column each shows.
  struct MonthButton {
    const char* name;
    int column;
  };
  static const MonthButton kMonthButtons[13];

  // `classes`: the open class window (must outlive this window).
  TGraphForm(const TClassForm& classes, QWidget* parent = nullptr);
  ~TGraphForm() override;

  QChartView* Chart1() const;
  QPushButton* Button(const char* name) const;
  const kv::report::ChartLook& ChartLook() const { return chart_; }
  int SelectedColumn() const { return column_; }

  void FormShow();
  // Bars of the pupil classes for the selected column.
  void MakeGraph();
  // The line of the year.
  void NenkanSuii();
  // A month button or "年間総計": selects its column and draws the bars.
  void MonthClick(int column);
  void Button14Click();
  void BitBtn2Click();

 private:
  void Draw();

  std::unique_ptr<Ui::TGraphForm> ui_;
  const TClassForm& classes_;
  kv::report::ChartLook line_;
  kv::report::ChartLook chart_;
  int column_ = 13;
};

}  // namespace kv::desk
