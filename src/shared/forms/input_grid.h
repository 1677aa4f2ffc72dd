// The grid view of the entry form: a table model over the form's data set that edits the
// current record the way a data-aware grid does, and the grid layout file Input.clm.
//
// Editing: a cell edit makes its row the data set's current record (the form decides how:
// MakeCurrent), starts its edit and sets the field; the record is posted when the user
// moves to another row (or by a command), not at every cell, so a row is written once with
// all its changes and a refused post leaves it in edit to be put right. A record appended
// with F3 (insert state) is shown as an extra last row until it is posted or cancelled.
//
// Columns are either the data set's fields (the default, following each open) or a fixed
// list read from the layout file, kept whatever table opens (a column whose field the data
// set lacks stays empty). The data set is shown as DatasetModel shows it (dataset_model.h).
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QTableView>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/ui/dataset_model.h"

namespace kv::data {
class Dataset;
struct Change;
}  // namespace kv::data

namespace kv::forms {

// One grid column: the field it shows, its title and its width in pixels.
struct GridColumn {
  std::string field;
  QString title;  // empty: the field name
  int width = 0;
  bool operator==(const GridColumn&) const = default;
};

// The layout file: the columns in display order, whole, as JSON in UTF-8. Saving replaces
// the file atomically (a failure leaves the old one). Loading gives NotFound for a missing
// file and Corruption for one that does not hold a column list.
Status SaveGridLayout(const std::filesystem::path& file, const std::vector<GridColumn>& columns);
Status LoadGridLayout(const std::filesystem::path& file, std::vector<GridColumn>* columns);

// The catalogue grid: a DatasetModel (every data field editable while the data set can be
// modified, a row posted when the user leaves it) with the insert row and the indicator.
class InputGridModel : public kv::ui::DatasetModel {
  Q_OBJECT

 public:
  explicit InputGridModel(QObject* parent = nullptr);
  ~InputGridModel() override;

  // A fixed column list (from the layout file): SetColumns in the layout file's terms.
  void SetLayout(const std::vector<GridColumn>& columns);
  // The columns shown, in the layout file's terms (the widths as set, not as seen).
  std::vector<GridColumn> Layout() const;

  // The row of the record in insert state, -1 when there is none.
  int InsertRow() const { return insert_row_shown_ ? RecordRows() : -1; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 protected:
  void OnChange(const kv::data::Change& change) override;
  void Rebind() override;
  kv::Value CellValue(int row, int field) const override;

 private:
  void SyncInsertRow();
  void MarkCurrentRow();

  bool insert_row_shown_ = false;
  int marked_row_ = -1;  // the row whose indicator shows the cursor
};

// The data rows selected in `grid` (the insert row left out), in order, each once.
std::vector<int> SelectedDataRows(const QTableView* grid, const InputGridModel* model);

}  // namespace kv::forms
