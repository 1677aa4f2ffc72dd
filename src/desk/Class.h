// TClassForm: the present school year's loans by the readers' classes and months
// ("クラス別統計"): a grid of the named classes (in the order of the 所属名 keys 11..73)
// by month April..March with the year's sum per class and the months' sums. The grid
// exports as a TokeiCsv file; "グラフ作成" opens the chart window on these figures.
//
// A loan counts under the class its reader has now. Loans of readers whose class has no
// row (an unnamed class, 99 after the renewal, a blank class) are in no row and no sum; the
// window says how many there are, so the sums are never taken for all the loans unawares.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/dbase/value.h"
#include "shared/core/statistics.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace Ui {
class TClassForm;
}

namespace kv::desk {

class TClassForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 20;

  struct ClassRow {
    int code = 0;
    QString name;
  };
  // The rows of the grid from the class names of the settings, in the order of the 所属名
  // keys 11..73: every code with a name gets a row.
  static std::vector<ClassRow> ReadClassRows();

  // Counts while it is made (FormCreate). `today` gives the present school year.
  TClassForm(const std::filesystem::path& folder, Date today, QWidget* parent = nullptr);
  ~TClassForm() override;

  QTableWidget* StringGrid1() const;
  QLabel* Label1() const;
  // "このほか…": the loans that have no row; hidden when there are none.
  QLabel* Label2() const;
  QPushButton* Button1() const;
  QPushButton* Button2() const;
  QPushButton* BitBtn1() const;

  // Row r (1-based) of the grid is rows()[r - 1]; the 月計 row follows them.
  const std::vector<ClassRow>& rows() const { return rows_; }
  int year() const { return year_; }
  // Loans of the year counted, and those of them that have no row.
  int64_t loans() const { return counts_.loans; }
  int64_t outside_rows() const { return outside_; }
  // What the engine reported of the tables counted (TablesNotice); empty when nothing.
  const QString& table_notice() const { return table_notice_; }

  void FormCreate();
  void total();
  void Button1Click();
  void Button2Click();

 private:
  std::unique_ptr<Ui::TClassForm> ui_;
  std::filesystem::path folder_;
  Date today_;
  int year_ = 0;
  std::vector<ClassRow> rows_;
  kv::stats::ClassMonths counts_;
  int64_t outside_ = 0;
  QString table_notice_;
};

// The class window while its chart window may ask for it.
extern TClassForm* ClassForm;

}  // namespace kv::desk
