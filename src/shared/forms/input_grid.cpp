#include "shared/forms/input_grid.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/ui/dialogs.h"

namespace kv::forms {

using kv::data::ChangeKind;
using kv::data::DatasetState;

// --- The layout file ------------------------------------------------------------------

Status SaveGridLayout(const std::filesystem::path& file, const std::vector<GridColumn>& columns) {
  QJsonArray list;
  for (const GridColumn& c : columns) {
    QJsonObject o;
    o["field"] = QString::fromStdString(c.field);
    o["title"] = c.title;
    o["width"] = c.width;
    list.append(o);
  }
  QJsonObject root;
  root["columns"] = list;
  const QString name = QString::fromStdString(file.string());
  QSaveFile out(name);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
    return Status::IOError("表示設定を保存できませんでした（" + file.string() +
                           "）: " + out.errorString().toStdString());
  }
  return Status::OK();
}

Status LoadGridLayout(const std::filesystem::path& file, std::vector<GridColumn>* columns) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.exists()) return Status::NotFound("表示設定のファイルがありません（" + file.string() + "）");
  if (!in.open(QIODevice::ReadOnly)) {
    return Status::IOError("表示設定のファイルを読めません（" + file.string() + "）");
  }
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject() ||
      !doc.object().value("columns").isArray()) {
    return Status::Corruption("表示設定のファイルが壊れています（" + file.string() + "）");
  }
  std::vector<GridColumn> out;
  for (const QJsonValue& v : doc.object().value("columns").toArray()) {
    const QJsonObject o = v.toObject();
    GridColumn c;
    c.field = o.value("field").toString().toStdString();
    c.title = o.value("title").toString();
    c.width = o.value("width").toInt();
    if (c.field.empty()) {
      return Status::Corruption("表示設定のファイルが壊れています（" + file.string() + "）");
    }
    out.push_back(std::move(c));
  }
  *columns = std::move(out);
  return Status::OK();
}

// --- The model ------------------------------------------------------------------------

InputGridModel::InputGridModel(QObject* parent) : QAbstractTableModel(parent) {}

InputGridModel::~InputGridModel() { Detach(); }

void InputGridModel::Detach() {
  if (dataset_ != nullptr) dataset_->RemoveListener(listener_);
  dataset_ = nullptr;
  listener_ = 0;
}

void InputGridModel::SetDataset(kv::data::Dataset* dataset) {
  beginResetModel();
  Detach();
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    listener_ = dataset_->AddListener([this](const kv::data::Change& c) { OnChange(c); });
  }
  Rebind();
  insert_row_shown_ = dataset_ != nullptr && dataset_->state() == DatasetState::kInsert;
  marked_row_ = -1;
  endResetModel();
}

void InputGridModel::SetColumns(std::vector<GridColumn> columns) {
  beginResetModel();
  fixed_ = true;
  columns_ = std::move(columns);
  Rebind();
  endResetModel();
}

void InputGridModel::UseFieldColumns() {
  beginResetModel();
  fixed_ = false;
  Rebind();
  endResetModel();
}

void InputGridModel::Rebind() {
  if (!fixed_) {
    columns_.clear();
    if (dataset_ != nullptr) {
      for (int i = 0; i < dataset_->FieldCount(); ++i) {
        columns_.push_back({dataset_->FieldAt(i).name(), QString(), 0});
      }
    }
  }
  field_of_column_.clear();
  for (const GridColumn& c : columns_) {
    const kv::data::Field* f = dataset_ ? dataset_->FindField(c.field) : nullptr;
    field_of_column_.push_back(f ? f->index() : -1);
  }
}

int InputGridModel::FieldIndex(int column) const {
  if (column < 0 || column >= static_cast<int>(field_of_column_.size())) return -1;
  return field_of_column_[column];
}

int InputGridModel::RecordRows() const {
  if (dataset_ == nullptr || !dataset_->Active()) return 0;
  return dataset_->RecordCount();
}

void InputGridModel::SyncInsertRow() {
  const bool want = dataset_ != nullptr && dataset_->state() == DatasetState::kInsert;
  if (want == insert_row_shown_) return;
  // The visible records do not change with Append or with the state change of a post (the
  // posted record comes as its own insert after it), so the insert row is always the last.
  const int n = RecordRows();
  if (want) {
    beginInsertRows(QModelIndex(), n, n);
    insert_row_shown_ = true;
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), n, n);
    insert_row_shown_ = false;
    endRemoveRows();
  }
}

void InputGridModel::OnChange(const kv::data::Change& change) {
  switch (change.kind) {
    case ChangeKind::kAboutToReset:
      if (!in_reset_) {
        in_reset_ = true;
        beginResetModel();
      }
      break;
    case ChangeKind::kReset:
      Rebind();
      insert_row_shown_ = dataset_->state() == DatasetState::kInsert;
      marked_row_ = -1;
      if (in_reset_) {
        in_reset_ = false;
        endResetModel();
      }
      break;
    case ChangeKind::kAboutToInsert:
      beginInsertRows(QModelIndex(), change.row, change.row);
      break;
    case ChangeKind::kRowInserted:
      endInsertRows();
      break;
    case ChangeKind::kAboutToRemove:
      beginRemoveRows(QModelIndex(), change.row, change.row);
      break;
    case ChangeKind::kRowRemoved:
      endRemoveRows();
      break;
    case ChangeKind::kStateChanged:
      SyncInsertRow();
      [[fallthrough]];
    case ChangeKind::kRowChanged:
      if (change.row >= 0 && change.row < rowCount() && columnCount() > 0) {
        emit dataChanged(index(change.row, 0), index(change.row, columnCount() - 1));
      }
      [[fallthrough]];
    case ChangeKind::kCursorMoved: {
      // The indicator column marks the current record (and its state).
      const int old = marked_row_;
      marked_row_ = InsertRow() >= 0 ? InsertRow() : dataset_->CurrentRow();
      const int lo = std::min(old, marked_row_), hi = std::max(old, marked_row_);
      if (hi >= 0 && hi < rowCount()) {
        emit headerDataChanged(Qt::Vertical, std::max(lo, 0), hi);
      }
      break;
    }
  }
}

int InputGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return RecordRows() + (insert_row_shown_ ? 1 : 0);
}

int InputGridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(columns_.size());
}

QVariant InputGridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const int field = FieldIndex(index.column());
  if (field < 0) return {};
  const kv::data::Field& f = dataset_->FieldAt(field);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      const kv::Value v = index.row() == InsertRow() ? f.AsValue()
                                                     : dataset_->ValueAt(index.row(), field);
      return QString::fromStdString(v.ToString());
    }
    case Qt::TextAlignmentRole:
      if (f.type() == 'N' || f.type() == 'F') return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant InputGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    const GridColumn& c = columns_[section];
    return c.title.isEmpty() ? QString::fromStdString(c.field) : c.title;
  }
  // The indicator: the current record, with its state.
  if (dataset_ == nullptr || !dataset_->Active()) return QString();
  if (section == InsertRow()) return QStringLiteral("＊");
  if (InsertRow() < 0 && section == dataset_->CurrentRow()) {
    return dataset_->state() == DatasetState::kEdit ? QStringLiteral("✎") : QStringLiteral("▶");
  }
  return QString();
}

Qt::ItemFlags InputGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!index.isValid() || dataset_ == nullptr) return f;
  const int field = FieldIndex(index.column());
  if (field >= 0 && dataset_->CanModify()) {
    const kv::data::Field& fd = dataset_->FieldAt(field);
    if (fd.kind() == kv::data::FieldKind::kData && !fd.read_only()) f |= Qt::ItemIsEditable;
  }
  return f;
}

bool InputGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
      !(flags(index) & Qt::ItemIsEditable)) {
    return false;
  }
  const int field = FieldIndex(index.column());
  if (make_current_ && !make_current_(index.row())) return false;
  auto fail = [](const Status& st) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()),
                                 QApplication::applicationDisplayName(), kv::ui::kOk,
                                 kv::ui::Icon::kError);
    return false;
  };
  Status st = dataset_->Edit();
  if (!st.ok()) return fail(st);
  kv::data::Field& f = dataset_->FieldAt(field);
  if (f.type() == 'L' && value.typeId() == QMetaType::Bool) {
    st = f.SetAsBoolean(value.toBool());
  } else {
    st = f.SetAsString(value.toString().toStdString());
  }
  if (!st.ok()) return fail(st);
  const int row = index.row();
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

}  // namespace kv::forms
