/*
 * SaveGridLayout writes each column's field, title and width as an object in a "columns" JSON
 * array, through QSaveFile; LoadGridLayout reads the file back and rejects all of it when any
 * column has no field. InputGridModel is an editable DatasetModel that does not post each edit;
 * while the data set is in insert state it adds one row after the records that shows the pending
 * values, and it keeps the vertical header marking the current record. OnChange syncs that extra
 * row on a state change before the base model handles the change, then moves the marker.
 * SelectedDataRows turns a grid selection into sorted, distinct record rows without the insert
 * row.
 */
#include "shared/forms/input_grid.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "platform/data/dataset.h"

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
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves the old layout in place.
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
  // A missing file is NotFound, apart from IOError, so that callers can tell "no layout yet" from
  // "cannot read".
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
    // An entry that is not an object reads as an empty object; its field is then empty and the
    // file is rejected.
    const QJsonObject o = v.toObject();
    GridColumn c;
    c.field = o.value("field").toString().toStdString();
    c.title = o.value("title").toString();
    // A missing or non-numeric width reads as 0.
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

InputGridModel::InputGridModel(QObject* parent) : kv::ui::DatasetModel(nullptr, parent) {
  SetEditable(true);
  SetPostEachEdit(false);
}

InputGridModel::~InputGridModel() = default;

void InputGridModel::SetLayout(const std::vector<GridColumn>& columns) {
  std::vector<Column> shown;
  shown.reserve(columns.size());
  // Every column of the layout is shown.
  for (const GridColumn& c : columns) shown.push_back({c.field, c.title, true, c.width});
  SetColumns(std::move(shown));
}

std::vector<GridColumn> InputGridModel::Layout() const {
  std::vector<GridColumn> out;
  out.reserve(columns().size());
  for (const Column& c : columns()) out.push_back({c.field, c.caption, c.width});
  return out;
}

void InputGridModel::Rebind() {
  DatasetModel::Rebind();
  // The insert row is taken from the new data set's state without row signals, and the marker is
  // forgotten.
  insert_row_shown_ = dataset() != nullptr && dataset()->state() == DatasetState::kInsert;
  marked_row_ = -1;
}

void InputGridModel::SyncInsertRow() {
  const bool want = dataset() != nullptr && dataset()->state() == DatasetState::kInsert;
  // No change means no row signals, so repeated state changes cost nothing.
  if (want == insert_row_shown_) return;
  // The visible records do not change with Append or with the state change of a post (the
  // posted record comes as its own insert after it), so the insert row is always the last.
  const int n = RecordRows();
  BeginRowsChange();
  if (want) {
    beginInsertRows(QModelIndex(), n, n);
    // The flag changes between begin and end, so rowCount() already gives the new count when the
    // view asks after the signal.
    insert_row_shown_ = true;
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), n, n);
    insert_row_shown_ = false;
    endRemoveRows();
  }
  EndRowsChange();
}

void InputGridModel::MarkCurrentRow() {
  // The indicator column marks the current record (and its state).
  const int old = marked_row_;
  // Because dataset() is dereferenced here, it must be set whenever this runs.
  marked_row_ = InsertRow() >= 0 ? InsertRow() : dataset()->CurrentRow();
  // The old and new marked rows are refreshed in one range: for example, from 3 to 7 refreshes
  // headers 3..7, and from -1 to 2 refreshes 0..2.
  const int lo = std::min(old, marked_row_), hi = std::max(old, marked_row_);
  if (hi >= 0 && hi < rowCount()) {
    emit headerDataChanged(Qt::Vertical, std::max(lo, 0), hi);
  }
}

void InputGridModel::OnChange(const kv::data::Change& change) {
  // The extra row is synced first, so the row count is already right when the base model reacts to
  // the same change.
  if (change.kind == ChangeKind::kStateChanged) SyncInsertRow();
  DatasetModel::OnChange(change);
  switch (change.kind) {
    case ChangeKind::kStateChanged:
    case ChangeKind::kRowChanged:
    case ChangeKind::kCursorMoved:
      MarkCurrentRow();
      break;
    default:
      break;
  }
}

int InputGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return RecordRows() + (insert_row_shown_ ? 1 : 0);
}

kv::Value InputGridModel::CellValue(int row, int field) const {
  // The record being appended is not among the data set's rows yet: its pending values.
  if (row == InsertRow()) return dataset()->FieldAt(field).AsValue();
  return DatasetModel::CellValue(row, field);
}

QVariant InputGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal || role != Qt::DisplayRole) {
    return DatasetModel::headerData(section, orientation, role);
  }
  // The indicator: the current record, with its state.
  if (dataset() == nullptr || !dataset()->Active()) return QString();
  // The indicator shows "＊" on the insert row, and "✎" (editing) or "▶" (browsing) on the current
  // record.
  if (section == InsertRow()) return QStringLiteral("＊");
  if (InsertRow() < 0 && section == dataset()->CurrentRow()) {
    return dataset()->state() == DatasetState::kEdit ? QStringLiteral("✎") : QStringLiteral("▶");
  }
  return QString();
}

std::vector<int> SelectedDataRows(const QTableView* grid, const InputGridModel* model) {
  std::vector<int> rows;
  const int insert_row = model->InsertRow();
  for (const QModelIndex& i : grid->selectionModel()->selectedRows()) {
    // The insert row is left out because it is not a record of the data set.
    if (i.row() != insert_row) rows.push_back(i.row());
  }
  std::sort(rows.begin(), rows.end());
  // std::unique only removes neighbours, so the sort above is what makes the rows distinct.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace kv::forms
