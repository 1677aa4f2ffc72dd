// The entry form's 追加 menu: TRCD data, NDL-OPAC downloads and CSV files into the table
// file open in the form (TableEdit).
//
// The two catalogue imports read their file(s) whole, build each record (TrcdRecord,
// OpacRecord), normalise it (Adjust) and check it against the table before anything is
// written; the librarian sees the lines that cannot be taken and writes the good records or
// nothing. The records are written as one unit, and the form's grid hears of them once.
#include <QLabel>
#include <filesystem>
#include <vector>

#include "platform/data/table_dataset.h"
#include "platform/ui/dialogs.h"
#include "shared/forms/CsvCnv.h"
#include "shared/forms/Input.h"
#include "shared/forms/import_dialogs.h"
#include "shared/forms/messageF.h"
#include "shared/imports/book_import.h"
#include "shared/imports/opac.h"
#include "shared/imports/trcd.h"

namespace kv::forms {
namespace {

using kv::ui::Dialogs;

// The open table file of the form, or nullptr after telling that none is open.
kv::data::TableDataset* OpenTable(kv::data::Dataset* data_set) {
  auto* table = dynamic_cast<kv::data::TableDataset*>(data_set);
  if (table == nullptr || !table->Active() || table->table() == nullptr) {
    Dialogs().MessageBox(QStringLiteral("データファイルを開いていません"), QStringLiteral("確認"),
                         kv::ui::kOk, kv::ui::Icon::kError);
    return nullptr;
  }
  return table;
}

using ReadFn = std::function<Status(std::vector<kv::imports::SourceRecord>*,
                                    std::vector<kv::imports::Problem>*, int*)>;

// Reads, checks and (when the librarian agrees) writes catalogue records.
void ImportBooks(TInputForm* form, kv::data::TableDataset* table, const ReadFn& read) {
  kv::imports::ImportPlan plan;
  Status st;
  {
    if (MessageForm != nullptr) MessageForm->ShowAndPaint();
    std::vector<kv::imports::SourceRecord> records;
    int skipped = 0;
    st = read(&records, &plan.summary.problems, &skipped);
    plan.summary.skipped = skipped;
    if (st.ok()) st = kv::imports::PlanBooks(table->table(), records, &plan);
    if (MessageForm != nullptr) MessageForm->hide();
  }
  if (!st.ok()) {
    Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return;
  }
  // A file that is not of the kind asked for is told at once, in a box of its own.
  for (const auto& p : plan.summary.problems) {
    if (p.own_box) Dialogs().ShowMessage(QString::fromStdString(p.message));
  }
  if (!ConfirmPlan(plan)) return;
  WritePlanShowing(form, table, &plan, form->StatusPanel(1), QStringLiteral("件処理済"));
}

std::filesystem::path ToPath(const QString& s) { return std::filesystem::path(s.toStdString()); }

}  // namespace

void TInputForm::TRCD1Click() {
  ActivateGrid();
  kv::data::TableDataset* table = OpenTable(DataSet());
  if (table == nullptr) return;
  const QString file = Dialogs().OpenFile(QString(), QString(), QString(), QString());
  if (file.isEmpty() || !LeaveRecord()) return;
  ImportBooks(this, table, [&](auto* records, auto* problems, int* skipped) {
    return kv::imports::ReadTrcdFile(ToPath(file), records, problems, skipped);
  });
}

void TInputForm::NDCOPECMARCShiftJIS1Click() {
  ActivateGrid();
  kv::data::TableDataset* table = OpenTable(DataSet());
  if (table == nullptr) return;
  const QStringList files = Dialogs().OpenFiles(
      QString(), QString(), QStringLiteral("NDL-OPACダウンロードデータ (*.dat)|*.dat"));
  if (files.isEmpty() || !LeaveRecord()) return;
  std::vector<std::filesystem::path> paths;
  for (const QString& f : files) paths.push_back(ToPath(f));
  ImportBooks(this, table, [&](auto* records, auto* problems, int* skipped) {
    return kv::imports::ReadOpacFiles(paths, records, problems, skipped);
  });
}

void TInputForm::CSV2Click() {
  ActivateGrid();
  kv::data::TableDataset* table = OpenTable(DataSet());
  if (table == nullptr || !LeaveRecord()) return;
  TCsvCnvForm dialog(this, table, TCsvCnvForm::Mode::kRecords);
  // A table file without its index keeps its registration numbers apart all the same.
  dialog.SetUniqueFields({"登録番号"});
  dialog.LoadFile();
}

}  // namespace kv::forms
