/*
 * Shows a Dataset as a flat Qt table model and writes cell edits back into it. SetDataset
 * registers a listener, and OnChange turns the dataset's paired before/after notices into Qt's
 * begin/end reset, insert and remove calls. Columns are either one per dataset field or a list the
 * caller supplies. Rebind maps each column to a field index, and data, flags and setData read that
 * map. setData makes the row current, calls Edit, sets the field, and posts when post_each_edit_
 * is set. Any failure is stored in last_error_ and shown in a message box.
 */
#include "platform/ui/dataset_model.h"

#include <QApplication>

#include "platform/data/dataset.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"

namespace kv::ui {

using kv::data::ChangeKind;
using kv::data::DatasetState;

DatasetModel::DatasetModel(kv::data::Dataset* dataset, QObject* parent)
    : QAbstractTableModel(parent) {
  SetDataset(dataset);
}

DatasetModel::~DatasetModel() { Detach(); }

// The listener's lambda captures this, so it must be removed before the model goes away or the
// dataset changes.
void DatasetModel::Detach() {
  if (dataset_ != nullptr) dataset_->RemoveListener(listener_);
  dataset_ = nullptr;
  listener_ = 0;
}

void DatasetModel::SetDataset(kv::data::Dataset* dataset) {
  beginResetModel();
  // The old dataset's listener is dropped first; Rebind then runs inside the reset so views ask
  // for every row and column again.
  Detach();
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    listener_ = dataset_->AddListener([this](const kv::data::Change& c) { OnChange(c); });
  }
  Rebind();
  endResetModel();
}

void DatasetModel::SetColumns(std::vector<Column> columns) {
  beginResetModel();
  explicit_columns_ = true;
  columns_ = std::move(columns);
  Rebind();
  endResetModel();
}

void DatasetModel::UseFieldColumns() {
  beginResetModel();
  explicit_columns_ = false;
  Rebind();
  endResetModel();
}

void DatasetModel::SetEditable(bool editable) {
  editable_ = editable;
  // This overrides the editable flag of explicit columns too; field columns rebuilt later take
  // editable_.
  for (Column& c : columns_) c.editable = editable;
  if (rowCount() > 0 && columnCount() > 0) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }
}

void DatasetModel::Rebind() {
  // Explicit columns are kept as they are. Only field columns are rebuilt from the dataset's
  // current fields.
  if (!explicit_columns_) {
    columns_.clear();
    if (dataset_ != nullptr) {
      for (int i = 0; i < dataset_->FieldCount(); ++i) {
        columns_.push_back({dataset_->FieldAt(i).name(), QString(), editable_});
      }
    }
  }
  field_of_column_.clear();
  for (const Column& c : columns_) {
    const kv::data::Field* f = dataset_ ? dataset_->FindField(c.field) : nullptr;
    // A column naming no field maps to -1; data then returns nothing for it, and flags never makes
    // it editable.
    field_of_column_.push_back(f ? f->index() : -1);
  }
}

void DatasetModel::OnChange(const kv::data::Change& change) {
  switch (change.kind) {
    case ChangeKind::kAboutToReset:
      // in_reset_ keeps a repeated kAboutToReset from nesting beginResetModel calls.
      if (!in_reset_) {
        in_reset_ = true;
        beginResetModel();
      }
      break;
    case ChangeKind::kReset:
      // Rebind runs even when no kAboutToReset came before; in that case no reset signals are
      // sent.
      Rebind();
      if (in_reset_) {
        in_reset_ = false;
        BeginRowsChange();
        endResetModel();
        EndRowsChange();
      }
      break;
    case ChangeKind::kAboutToInsert:
      BeginRowsChange();
      // Each notice covers one row, so the first and last rows passed are both change.row.
      beginInsertRows(QModelIndex(), change.row, change.row);
      break;
    case ChangeKind::kRowInserted:
      endInsertRows();
      EndRowsChange();
      break;
    case ChangeKind::kAboutToRemove:
      BeginRowsChange();
      beginRemoveRows(QModelIndex(), change.row, change.row);
      break;
    case ChangeKind::kRowRemoved:
      endRemoveRows();
      EndRowsChange();
      break;
    case ChangeKind::kRowChanged:
    case ChangeKind::kStateChanged:
      // A state change may show pending values of the row in edit, or drop them.
      if (change.row >= 0 && change.row < rowCount() && columnCount() > 0) {
        emit dataChanged(index(change.row, 0), index(change.row, columnCount() - 1));
      }
      break;
    case ChangeKind::kCursorMoved:
      break;
  }
}

int DatasetModel::FieldIndex(int column) const {
  if (column < 0 || column >= static_cast<int>(field_of_column_.size())) return -1;
  return field_of_column_[column];
}

int DatasetModel::RecordRows() const {
  // An inactive dataset shows zero rows even when it is attached.
  if (dataset_ == nullptr || !dataset_->Active()) return 0;
  return dataset_->RecordCount();
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return RecordRows();
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(columns_.size());
}

kv::Value DatasetModel::CellValue(int row, int field) const {
  // No null check is made here: callers reach this only after FieldIndex returns a field, which
  // needs a dataset.
  return dataset_->ValueAt(row, field);
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
  // checkIndex also rejects rows and columns past rowCount and columnCount.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const int field = FieldIndex(index.column());
  if (field < 0) return {};
  const char type = dataset_->FieldAt(field).type();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    {
      const kv::Value v = CellValue(index.row(), field);
      // Bytes CP932 cannot decode show as geta marks; written back unchanged, the field
      // keeps them (Field::SetValue).
      return QString::fromStdString(v.kind() == kv::Value::Kind::kText ? kv::text::ShownText(v.text())
                                                                        : v.ToString());
    }
    case Qt::TextAlignmentRole:
      // Fields of type 'N' and 'F' are aligned right; all others are aligned left.
      if (type == 'N' || type == 'F') return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < columnCount()) {
    const Column& c = columns_[section];
    // A column with an empty caption is headed by its field name.
    return c.caption.isEmpty() ? QString::fromStdString(c.field) : c.caption;
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!index.isValid() || dataset_ == nullptr) return f;
  const int field = FieldIndex(index.column());
  // A cell is editable only when its column is editable, the dataset CanModify, and the field is a
  // non-read-only data field.
  if (field >= 0 && columns_[index.column()].editable && dataset_->CanModify()) {
    const kv::data::Field& fd = dataset_->FieldAt(field);
    if (fd.kind() == kv::data::FieldKind::kData && !fd.read_only()) f |= Qt::ItemIsEditable;
  }
  return f;
}

bool DatasetModel::Fail(const Status& st) {
  last_error_ = st;
  // Posting each edit, nothing of a failed one may stay pending; a row posted later keeps
  // its other changes.
  if (post_each_edit_ && (dataset_->state() == DatasetState::kEdit ||
                          dataset_->state() == DatasetState::kInsert)) {
    dataset_->Cancel();
  }
  Dialogs().MessageBox(QString::fromStdString(st.message()), kv::ui::ApplicationTitle(), kOk,
                       Icon::kError);
  // Returning false lets each caller write return Fail(st).
  return false;
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
      !(flags(index) & Qt::ItemIsEditable)) {
    return false;
  }
  const int field = FieldIndex(index.column());
  const int row = index.row();
  // The row's record must be the current one to be edited; moving there first posts
  // whatever else was pending, as the grid did.
  if (make_current_) {
    // When the make_current_ hook refuses, setData returns false without a message from here and
    // leaves last_error_ as it was.
    if (!make_current_(row)) return false;
  } else if (dataset_->CurrentRow() != row) {
    Status st = dataset_->MoveTo(row);
    if (!st.ok()) return Fail(st);
  }
  Status st = dataset_->Edit();
  if (!st.ok()) return Fail(st);
  kv::data::Field& f = dataset_->FieldAt(field);
  // Only an 'L' field given a bool variant is set as a boolean; every other value goes in as its
  // string form.
  if (f.type() == 'L' && value.typeId() == QMetaType::Bool) {
    st = f.SetAsBoolean(value.toBool());
  } else {
    st = f.SetAsString(value.toString().toStdString());
  }
  if (!st.ok()) return Fail(st);
  if (post_each_edit_) {
    st = dataset_->Post();
    if (!st.ok()) return Fail(st);
  } else {
    // Without a post, the row's pending value is shown by signalling the whole row as changed.
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  }
  // last_error_ is cleared only when an edit fully succeeds.
  last_error_ = Status::OK();
  return true;
}

}  // namespace kv::ui
