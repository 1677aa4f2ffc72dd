// DatasetModel: a Qt table model over a kv::data::Dataset, for grids bound to a table or
// a query. Columns are fields (all of them, or the ones chosen, with captions); rows are
// the dataset's visible records, read by row number without moving its cursor. The model
// follows the dataset's change notifications: open, close, filter and refresh reset it,
// posts and deletes change, insert or remove single rows.
//
// Editing, where asked: setData makes the row's record the current one (by default it
// moves the dataset there), Edit, sets the field from the text (a bool for logical
// fields), and Post. When any step fails, the Status message is shown through the dialog
// service (an error box) and setData returns false; the pending change is cancelled, so
// the record stays as it was. Look-up fields and read-only datasets are never editable.
//
// A grid that posts a row only when the user leaves it (SetPostEachEdit(false)) keeps the
// record in edit after a cell: a refused value is shown and the row keeps its other
// changes, to be put right or posted later.
//
// Subclasses add rows or state of their own by overriding OnChange (calling this one) and
// Rebind (called under every reset, the dataset's and the model's own).
//
// The dataset is not owned and must outlive the model, or be replaced first (SetDataset).
// User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace kv {
class Value;
}

namespace kv::data {
class Dataset;
struct Change;
}  // namespace kv::data

namespace kv::ui {

class DatasetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    std::string field;  // field name in the dataset
    QString caption;    // header text; empty: the field name
    bool editable = false;
    int width = 0;  // the width a view may start the column with; 0: its own choice
  };

  // `dataset` may be nullptr: no rows, no columns until SetDataset.
  explicit DatasetModel(kv::data::Dataset* dataset, QObject* parent = nullptr);
  ~DatasetModel() override;

  kv::data::Dataset* dataset() const { return dataset_; }
  // Shows another dataset (nullptr: none); the chosen columns stay.
  void SetDataset(kv::data::Dataset* dataset);

  // Shows these columns, in this order, whatever the dataset opens with (a column whose
  // field the dataset lacks stays empty). Without a call, every field of the dataset is a
  // column, captioned with its name, editable as SetEditable says.
  void SetColumns(std::vector<Column> columns);
  // Back to one column per field of the dataset.
  void UseFieldColumns();
  bool HasFixedColumns() const { return explicit_columns_; }
  const std::vector<Column>& columns() const { return columns_; }
  // Makes every column editable or not (also the chosen ones).
  void SetEditable(bool editable);
  // Whether setData posts the record at once (the default) or leaves it in edit.
  void SetPostEachEdit(bool post) { post_each_edit_ = post; }
  // Makes `row` the dataset's current record before a cell of it is edited; false (after
  // telling the user) when that is refused. Default: move there, showing an error.
  void SetMakeCurrent(std::function<bool(int row)> fn) { make_current_ = std::move(fn); }

  // The dataset field of `column`, -1 when the dataset has no such field (now).
  int FieldIndex(int column) const;
  // The dataset's visible records (rowCount without rows a subclass adds).
  int RecordRows() const;
  // The status of the last failed setData (ok after a successful one).
  const Status& LastError() const { return last_error_; }
  // True while rows change under the model: from the dataset's notice before an insert, a
  // removal or a reset to its notice after (or during such a change a subclass makes). A
  // view's current cell that Qt moves meanwhile (off a row being removed) follows the
  // rows, not the user: a form that moves the dataset after the view's current cell skips
  // those moves (the dataset is in the middle of its own step) and puts the view on the
  // dataset's record afterwards.
  bool RowsChanging() const { return rows_changing_ > 0 || in_reset_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 protected:
  // Follows one change of the dataset (see above).
  virtual void OnChange(const kv::data::Change& change);
  // Works out which field each column shows; the field list may change with every open.
  // Runs between beginResetModel and endResetModel.
  virtual void Rebind();
  // The value shown in (row, field) of the dataset.
  virtual kv::Value CellValue(int row, int field) const;
  // Bracket rows a subclass inserts or removes of its own (see RowsChanging).
  void BeginRowsChange() { ++rows_changing_; }
  void EndRowsChange() { --rows_changing_; }

 private:
  void Detach();
  bool Fail(const Status& st);

  kv::data::Dataset* dataset_ = nullptr;
  int listener_ = 0;
  bool explicit_columns_ = false;
  bool editable_ = false;
  bool post_each_edit_ = true;
  std::vector<Column> columns_;
  std::vector<int> field_of_column_;
  std::function<bool(int)> make_current_;
  Status last_error_;
  bool in_reset_ = false;
  int rows_changing_ = 0;
};

}  // namespace kv::ui
