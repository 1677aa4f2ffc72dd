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
// set lacks stays empty).
//
// User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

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

class InputGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit InputGridModel(QObject* parent = nullptr);
  ~InputGridModel() override;

  // The data set shown (not owned; nullptr: none). REQUIRES: it outlives the model, or is
  // replaced first.
  void SetDataset(kv::data::Dataset* dataset);
  kv::data::Dataset* dataset() const { return dataset_; }

  // A fixed column list (from the layout file).
  void SetColumns(std::vector<GridColumn> columns);
  // Back to one column per field of the data set.
  void UseFieldColumns();
  bool HasFixedColumns() const { return fixed_; }
  const std::vector<GridColumn>& columns() const { return columns_; }
  // The data set field shown in `column`, -1 when the data set has none of that name.
  int FieldIndex(int column) const;

  // The row of the record in insert state, -1 when there is none.
  int InsertRow() const { return insert_row_shown_ ? RecordRows() : -1; }
  // Rows of posted records (without the insert row).
  int RecordRows() const;

  // Makes `row` the data set's current record before a cell of it is edited; false (after
  // telling the user) when that is refused. Set by the form.
  void SetMakeCurrent(std::function<bool(int row)> fn) { make_current_ = std::move(fn); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Edits the field of the row's record (see above). A value the field refuses is shown as
  // an error and the cell keeps its value.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  void OnChange(const kv::data::Change& change);
  void Rebind();
  void SyncInsertRow();
  void Detach();

  kv::data::Dataset* dataset_ = nullptr;
  int listener_ = 0;
  bool fixed_ = false;
  std::vector<GridColumn> columns_;
  std::vector<int> field_of_column_;
  bool insert_row_shown_ = false;
  bool in_reset_ = false;
  int marked_row_ = -1;  // the row whose indicator shows the cursor
  std::function<bool(int)> make_current_;
};

}  // namespace kv::forms
