// DatasetModel: a Qt table model over a kv::data::Dataset, for grids bound to a table or
// a query. Columns are fields (all of them, or the ones chosen, with captions); rows are
// the dataset's visible records, read by row number without moving its cursor. The model
// follows the dataset's change notifications: open, close, filter and refresh reset it,
// posts and deletes change, insert or remove single rows.
//
// Editing, where asked: setData moves the dataset to the row, Edit, sets the field from
// the text (a bool for logical fields), Post. When any step fails, the pending change is
// cancelled, the Status message is shown through the dialog service (an error box) and
// setData returns false; the record stays as it was. Look-up fields and read-only
// datasets are never editable.
//
// The dataset is not owned and must outlive the model. User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "platform/base/status.h"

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
  };

  explicit DatasetModel(kv::data::Dataset* dataset, QObject* parent = nullptr);
  ~DatasetModel() override;

  kv::data::Dataset* dataset() const { return dataset_; }

  // Shows these columns, in this order. Without a call, every field of the dataset is a
  // column, captioned with its name, editable as SetEditable says.
  void SetColumns(std::vector<Column> columns);
  // Makes every column editable or not (also the chosen ones).
  void SetEditable(bool editable);

  // The dataset field of `column`, -1 when the dataset has no such field (now).
  int FieldIndex(int column) const;
  // The status of the last failed setData (ok after a successful one).
  const Status& LastError() const { return last_error_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  void OnChange(const kv::data::Change& change);
  void Rebind();
  bool Fail(const Status& st);

  kv::data::Dataset* dataset_;
  int listener_ = 0;
  bool explicit_columns_ = false;
  bool editable_ = false;
  std::vector<Column> columns_;
  std::vector<int> field_of_column_;
  Status last_error_;
  bool in_reset_ = false;
};

}  // namespace kv::ui
