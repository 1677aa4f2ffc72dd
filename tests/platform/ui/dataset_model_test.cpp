// DatasetModel over a small table: Qt's model checker watches every change the dataset
// announces, and edits go through the dataset (and its refusals through the dialogs).
#include "platform/ui/dataset_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>
#include <fstream>
#include <memory>

#include "platform/data/table_dataset.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "platform/ui/kept_bytes.h"
#include "platform/ui/scripted_dialogs.h"
#include "temp_dir.h"

using kv::Value;
using kv::data::TableDataset;
using kv::ui::DatasetModel;

namespace {

// 利用者 in small: number, name (10 bytes), a flag.
void MakeTable(const std::filesystem::path& file) {
  using kv::dbase::FieldDef;
  std::vector<FieldDef> fields = {{"番号", 'N', 6, 0}, {"氏名", 'C', 10, 0}, {"済", 'L', 1, 0}};
  fields[0].indexed = true;
  QVERIFY(kv::dbase::Table::Create(file, fields).ok());
  std::unique_ptr<kv::dbase::Table> t;
  QVERIFY(kv::dbase::Table::Open(file, {}, &t).ok());
  for (auto [n, name, done] :
       {std::tuple{800003, "佐藤", false}, {800001, "鈴木", true}, {800002, "ﾀﾅｶ", false}}) {
    QVERIFY(t->Append({Value::Integer(n), Value::Text(name), Value::Logical(done)}).ok());
  }
}

QStringList Column(const QAbstractItemModel& m, int col) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, col).data().toString();
  return out;
}

}  // namespace

class DatasetModelTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void RowsColumnsAndCaptions();
  void FollowsTheDatasetUnderTheChecker();
  void KeyEditAndDeleteUnderTheChecker();
  void ViewMovesDuringADatasetStepAreTold();
  void EditWritesThroughToTheFile();
  void RefusedEditIsShownAndUndone();
  void EditableOnlyWhereAsked();
  void ReplacedDatasetIsLeftAlone();
  void UndecodableBytesShowAsGetaMarksAndStay();

 private:
  std::unique_ptr<kv::test::TempDir> dir_;
  std::unique_ptr<TableDataset> ds_;
};

void DatasetModelTest::init() {
  dir_ = std::make_unique<kv::test::TempDir>();
  MakeTable(*dir_ / "riyo.dbf");
  ds_ = std::make_unique<TableDataset>();
  ds_->SetTableName((*dir_ / "riyo.dbf").string());
  QVERIFY(ds_->SetIndexName("番号").ok());
  QVERIFY(ds_->Open().ok());
}

void DatasetModelTest::cleanup() {
  ds_.reset();
  dir_.reset();
}

void DatasetModelTest::RowsColumnsAndCaptions() {
  DatasetModel all(ds_.get());
  QCOMPARE(all.columnCount(), 3);
  QCOMPARE(all.rowCount(), 3);
  QCOMPARE(all.headerData(1, Qt::Horizontal).toString(), QString("氏名"));
  QCOMPARE(Column(all, 0), (QStringList{"800001", "800002", "800003"}));  // index order
  QCOMPARE(Column(all, 2), (QStringList{"True", "False", "False"}));
  QCOMPARE(all.index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
           int(Qt::AlignRight));

  DatasetModel chosen(ds_.get());
  chosen.SetColumns({{"氏名", "名前"}, {"番号", "利用者番号"}, {"無い", "無い列"}});
  QCOMPARE(chosen.columnCount(), 3);
  QCOMPARE(chosen.headerData(0, Qt::Horizontal).toString(), QString("名前"));
  QCOMPARE(Column(chosen, 0), (QStringList{"鈴木", "ﾀﾅｶ", "佐藤"}));
  QCOMPARE(Column(chosen, 2), (QStringList{"", "", ""}));  // an unknown field shows empty
  QCOMPARE(chosen.FieldIndex(2), -1);
}

void DatasetModelTest::FollowsTheDatasetUnderTheChecker() {
  DatasetModel model(ds_.get());
  model.SetEditable(true);
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  // Filter: a reset.
  QVERIFY(ds_->SetFilter("済 = True").ok());
  QVERIFY(ds_->SetFiltered(true).ok());
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(reset.count() >= 1);
  QVERIFY(ds_->SetFiltered(false).ok());
  QCOMPARE(model.rowCount(), 3);

  // Append: one row comes, in key order.
  QVERIFY(ds_->Append().ok());
  QVERIFY(ds_->FieldByName("番号").SetAsInteger(800000).ok());
  QVERIFY(ds_->FieldByName("氏名").SetAsString("新人").ok());
  QVERIFY(ds_->Post().ok());
  QCOMPARE(model.rowCount(), 4);
  QCOMPARE(Column(model, 1), (QStringList{"新人", "鈴木", "ﾀﾅｶ", "佐藤"}));
  QCOMPARE(inserted.count(), 1);

  // Close and open: empty, then full again.
  ds_->Close();
  QCOMPARE(model.rowCount(), 0);
  QVERIFY(ds_->Open().ok());
  QCOMPARE(model.rowCount(), 4);
  QCOMPARE(model.columnCount(), 3);
}

// Rows leave at the cursor: while the row goes, the rows around it must already read
// their own records.
void DatasetModelTest::KeyEditAndDeleteUnderTheChecker() {
  DatasetModel model(ds_.get());
  model.SetEditable(true);
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

  // An edit of the key through the model moves the row.
  QVERIFY(model.setData(model.index(0, 0), "800009"));
  QCOMPARE(Column(model, 0), (QStringList{"800002", "800003", "800009"}));

  // Delete: a row goes.
  QVERIFY(ds_->First().ok());
  QVERIFY(ds_->Delete().ok());
  QCOMPARE(model.rowCount(), 2);
  QCOMPARE(Column(model, 1), (QStringList{"佐藤", "鈴木"}));
  QCOMPARE(removed.count(), 2);
}

// Qt moves a view's current cell off a row that goes, in the middle of the dataset's own
// step: the model says so, and a form following the cell leaves the dataset alone then.
void DatasetModelTest::ViewMovesDuringADatasetStepAreTold() {
  DatasetModel model(ds_.get());
  model.SetEditable(true);
  QTableView view;
  view.setModel(&model);
  QList<bool> changing;  // RowsChanging at each move of the current row
  connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [&] { changing << model.RowsChanging(); });
  view.setCurrentIndex(model.index(1, 0));
  QCOMPARE(changing, QList<bool>{false});
  // A key edit takes the row to its place in the order (out, then in again), a delete
  // takes one out; the cell is moved off each by Qt.
  QVERIFY(model.setData(model.index(1, 0), "800009"));
  QVERIFY(ds_->MoveTo(view.currentIndex().row()).ok());
  QVERIFY(ds_->Delete().ok());
  QVERIFY(changing.size() >= 3);
  QCOMPARE(changing.mid(1), QList<bool>(changing.size() - 1, true));
  QVERIFY(!model.RowsChanging());
}

void DatasetModelTest::EditWritesThroughToTheFile() {
  kv::ui::ScriptedDialogs dialogs;
  DatasetModel model(ds_.get());
  model.SetEditable(true);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QVERIFY(model.setData(model.index(1, 1), "田中"));
  QVERIFY(model.setData(model.index(1, 2), true));
  QCOMPARE(model.index(1, 1).data().toString(), QString("田中"));
  QVERIFY(changed.count() >= 1);
  QCOMPARE(ds_->state(), kv::data::DatasetState::kBrowse);

  // Another dataset on the file sees the record written.
  TableDataset other;
  other.SetTableName((*dir_ / "riyo.dbf").string());
  QVERIFY(other.Open().ok());
  QVERIFY(other.Locate("番号", {Value::Integer(800002)}).ok());
  QCOMPARE(other.FieldByName("氏名").AsString(), std::string("田中"));
  QVERIFY(other.FieldByName("済").AsBoolean());
  QVERIFY(dialogs.Problems().isEmpty());
  QVERIFY(dialogs.shown().empty());
}

void DatasetModelTest::RefusedEditIsShownAndUndone() {
  struct Case {
    const char* what;
    int column;
    QString text;
  } cases[] = {
      {"too wide for 10 bytes", 1, "とても長い名前です"},
      {"not a number", 0, "abc"},
  };
  for (const Case& c : cases) {
    kv::ui::ScriptedDialogs dialogs;
    DatasetModel model(ds_.get());
    model.SetEditable(true);
    const QString before = model.index(0, c.column).data().toString();
    QVERIFY2(!model.setData(model.index(0, c.column), c.text), c.what);
    QVERIFY2(!model.LastError().ok(), c.what);
    QCOMPARE(model.index(0, c.column).data().toString(), before);
    QCOMPARE(ds_->state(), kv::data::DatasetState::kBrowse);
    QCOMPARE(dialogs.shown().size(), size_t(1));
    QCOMPARE(dialogs.shown()[0].icon, kv::ui::Icon::kError);
    QCOMPARE(dialogs.shown()[0].text, QString::fromStdString(model.LastError().message()));
  }
}

void DatasetModelTest::EditableOnlyWhereAsked() {
  DatasetModel model(ds_.get());
  QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
  QVERIFY(!model.setData(model.index(0, 1), "x"));
  model.SetColumns({{"番号", "", false}, {"氏名", "", true}});
  QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
  QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

  ds_->Close();
  ds_->SetReadOnly(true);
  QVERIFY(ds_->Open().ok());
  QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

// A model given another dataset (or none) stops following the old one: its changes reach
// neither the model nor its views.
void DatasetModelTest::ReplacedDatasetIsLeftAlone() {
  DatasetModel model(ds_.get());
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.SetDataset(nullptr);
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(model.columnCount(), 0);
  QSignalSpy any(&model, &QAbstractItemModel::modelReset);
  QVERIFY(ds_->SetFilter("済 = True").ok());
  QVERIFY(ds_->SetFiltered(true).ok());
  QCOMPARE(any.count(), 0);

  model.SetDataset(ds_.get());
  QCOMPARE(model.rowCount(), 1);
  QCOMPARE(model.columnCount(), 3);
  // The model may outlive the dataset once it has let go of it.
  model.SetDataset(nullptr);
  ds_.reset();
  QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(DatasetModelTest)
// A name whose last character an old program cut in half shows the geta mark in the grid;
// written back as shown (or another column edited) it keeps its bytes, and a new name is
// asked for before it replaces them.
void DatasetModelTest::UndecodableBytesShowAsGetaMarksAndStay() {
  const std::filesystem::path file = *dir_ / "riyo.dbf";
  ds_->Close();
  auto name_bytes = [&] {
    std::unique_ptr<kv::dbase::Table> t;
    if (!kv::dbase::Table::Open(file, {kv::dbase::OpenMode::kReadOnly}, &t).ok()) return std::string();
    kv::dbase::Record rec;
    if (!t->Read(2, &rec).ok()) return std::string();
    return std::string(rec.Raw(1));
  };
  {
    std::unique_ptr<kv::dbase::Table> t;
    QVERIFY(kv::dbase::Table::Open(file, {kv::dbase::OpenMode::kReadOnly}, &t).ok());
    const uint64_t at = t->header().header_length + t->header().record_length +
                        t->fields()[1].offset + 3;  // 鈴木: the second byte of 木
    t.reset();
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(at));
    io.put(' ');
  }
  const std::string damaged = name_bytes();
  QVERIFY(ds_->Open().ok());
  kv::ui::AskBeforeReplacingKeptBytes();
  kv::ui::ScriptedDialogs dialogs;
  DatasetModel model(ds_.get());
  model.SetEditable(true);
  QCOMPARE(model.index(0, 1).data().toString(), QString("鈴〓"));
  if (qEnvironmentVariableIsSet("KV_GRID_SHOT")) {
    QTableView view;
    view.setModel(&model);
    view.resize(360, 160);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.grab().save(qEnvironmentVariable("KV_GRID_SHOT"));
  }

  QVERIFY(model.setData(model.index(0, 2), false));
  QVERIFY(model.setData(model.index(0, 1), "鈴〓"));
  QVERIFY(dialogs.shown().empty());
  QCOMPARE(name_bytes(), damaged);

  dialogs.AnswerMessageBox(kv::ui::kNo);
  QVERIFY(!model.setData(model.index(0, 1), "鈴木"));
  QVERIFY(!dialogs.shown().empty());
  QVERIFY(dialogs.shown().front().text.contains("「氏名」"));
  QCOMPARE(name_bytes(), damaged);

  dialogs.AnswerMessageBox(kv::ui::kYes);
  QVERIFY(model.setData(model.index(0, 1), "鈴木"));
  QCOMPARE(model.index(0, 1).data().toString(), QString("鈴木"));
  QCOMPARE(name_bytes(), kv::text::ToCp932("鈴木      "));
  kv::data::Dataset::SetKeptBytesConfirm({});
}

#include "dataset_model_test.moc"
