// The librarian's side of every import: the question when the check of a file found
// problems, the write with its running count, and the closing summary.
//
// User-interface thread only.
#pragma once

#include <QString>

#include "shared/imports/import_plan.h"

class QLabel;
class QWidget;

namespace kv::data {
class TableDataset;
}

namespace kv::forms {

// Whether to write `plan` after its check: true when nothing is left out or cut (notices
// wait for the closing summary); otherwise what is left out and how many values are cut
// are listed and the librarian chooses between the good records (OK) and nothing at all
// (Cancel). With no good record left, tells so and gives false.
bool ConfirmPlan(const kv::imports::ImportPlan& plan);

// Writes `plan` into the table of `data_set` as one unit, showing the count written in
// `count_label` as "<n><count_suffix>" and repainting `window` now and then; the data set
// is brought up to the table afterwards on every path. Ends with the summary (or the
// refusal, after which nothing is written). True when the records were written.
bool WritePlanShowing(QWidget* window, kv::data::TableDataset* data_set,
                      kv::imports::ImportPlan* plan, QLabel* count_label,
                      const QString& count_suffix);

// The summary of an import the librarian called off (nothing written).
void ShowCancelled(const kv::imports::ImportPlan& plan);

}  // namespace kv::forms
