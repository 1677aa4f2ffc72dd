// TTotalBunyaForm: loans of one school year by class of book ("分野別貸出状況"), as a pie
// chart: the year is chosen with the up-down and counted again with "再集計"; the chart
// prints on its own.
//
// The years offered run from the school year of the earliest loan (so that the January to
// March loans of that year can be shown) to the present one; with no loan at all, only the
// present year, counted as zero.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "platform/dbase/value.h"
#include "platform/report/chart_item.h"
#include "shared/core/statistics.h"

class QChartView;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace Ui {
class TTotalBunyaForm;
}

namespace kv::desk {

class TTotalBunyaForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 22;

  // Sets the year range and counts the present school year (FormCreate).
  TTotalBunyaForm(const std::filesystem::path& folder, Date today, QWidget* parent = nullptr);
  ~TTotalBunyaForm() override;

  // The label of class index 0-10 (padded to 13 bytes), "不明" for any other.
  static QString Bunrui(int index);

  QSpinBox* UpDown1() const;
  QToolButton* SpeedButton1() const;
  QPushButton* BitBtn1() const;
  QPushButton* BitBtn2() const;
  QChartView* Chart1() const;
  const kv::report::ChartLook& ChartLook() const { return chart_; }
  const kv::stats::BunyaCount& counts() const { return counts_; }

  void FormCreate();
  // Counts the year the up-down shows and redraws the chart.
  void Shukei();
  void SpeedButton1Click();
  void BitBtn2Click();

 private:
  std::unique_ptr<Ui::TTotalBunyaForm> ui_;
  std::filesystem::path folder_;
  Date today_;
  kv::stats::BunyaCount counts_;
  kv::report::ChartLook chart_;
};

}  // namespace kv::desk
