/*
 * ConfirmPlan separates notices from the problems that leave records out, and then chooses among
 * four outcomes: nothing to write (a message, false), only problems already shown in their own box
 * (false, silently), nothing lost (true without asking), or an OK/Cancel question whose Cancel
 * leads to ShowCancelled. WritePlanShowing runs WritePlan with a progress callback, resynchronises
 * the data set once the write ends whatever its result, and then shows either the failure or
 * SummaryText. ShowCancelled works on a copy of the summary; ConfirmPlan does not change the plan.
 */
#include "shared/forms/import_dialogs.h"

#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/data/table_dataset.h"
#include "platform/ui/dialogs.h"

namespace kv::forms {
namespace {

using kv::ui::Dialogs;

const QString kCaption = QStringLiteral("取り込み");

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool ConfirmPlan(const kv::imports::ImportPlan& plan) {
  const auto& s = plan.summary;
  std::vector<kv::imports::Problem> left_out;
  for (const auto& p : s.problems) {
    // Notices never block a write; only the other problems count as left out.
    if (!p.notice) left_out.push_back(p);
  }
  if (plan.rows.empty()) {
    if (left_out.empty()) {
      QString text = QStringLiteral("取り込むデータがありません");
      // With no rows and only notices, all problems are still listed; trimmed() drops the list's
      // trailing whitespace.
      if (!s.problems.empty()) text += QStringLiteral("\n\n") + Q(kv::imports::ProblemList(s.problems));
      Dialogs().MessageBox(text.trimmed(), QStringLiteral("確認"), kv::ui::kOk,
                           kv::ui::Icon::kInformation);
      return false;
    }
    // A file told in a box of its own as not of the kind asked for needs no second box.
    if (std::all_of(left_out.begin(), left_out.end(), [](const auto& p) { return p.own_box; })) {
      return false;
    }
    Dialogs().MessageBox(QStringLiteral("取り込めるデータがありません。何も取り込みませんでした。\n\n") +
                             Q(kv::imports::ProblemList(left_out)),
                         QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return false;
  }
  // Only what the librarian would lose is asked about: records left out, values cut. Lines
  // that were never records are told in the closing summary.
  if (left_out.empty() && s.cut == 0) return true;
  QString text;
  if (!left_out.empty()) {
    // The count shown is summary.skipped as set by the reader and the check, not the number of
    // listed problems.
    text += QStringLiteral("次のデータは取り込めません（%1件）。\n\n").arg(s.skipped) +
            Q(kv::imports::ProblemList(left_out)) + QStringLiteral("\n");
  }
  if (s.cut > 0) {
    text += QStringLiteral("項目の長さを超えるため切り詰める値が%1件あります。\n\n").arg(s.cut);
  }
  text += (left_out.empty() ? QStringLiteral("このまま%1件を取り込むときはOKを、")
                            : QStringLiteral("問題のない%1件だけを取り込むときはOKを、"))
              .arg(plan.rows.size()) +
          QStringLiteral("何も取り込まないときはキャンセルを押してください。");
  if (Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk | kv::ui::kCancel,
                           kv::ui::Icon::kWarning) == kv::ui::kOk) {
    return true;
  }
  ShowCancelled(plan);
  return false;
}

void ShowCancelled(const kv::imports::ImportPlan& plan) {
  // Every planned row is counted as skipped: for example, 3 skipped and 10 planned are shown as 13
  // skipped and 0 imported.
  kv::imports::Summary s = plan.summary;
  s.imported = 0;
  s.skipped += static_cast<int>(plan.rows.size());
  s.cut = 0;
  Dialogs().MessageBox(QStringLiteral("取り込みをやめました。何も書き込んでいません。\n\n") +
                           Q(kv::imports::SummaryText(s)),
                       kCaption, kv::ui::kOk, kv::ui::Icon::kInformation);
}

bool WritePlanShowing(QWidget* window, kv::data::TableDataset* data_set,
                      kv::imports::ImportPlan* plan, QLabel* count_label,
                      const QString& count_suffix) {
  // A null label just means the count is not shown.
  auto show_count = [&](int n) {
    if (count_label != nullptr) count_label->setText(QString::number(n) + count_suffix);
  };
  Status st;
  {
    // The data set hears of the new records once, when they are all there: the display is
    // not redrawn per record.
    struct Resync {
      kv::data::TableDataset* ds;
      // Refresh runs in the destructor when the block ends, so even a failed write is followed by
      // a resync before any message box.
      ~Resync() { ds->Refresh(); }
    } resync{data_set};
    int next_paint = 0;
    st = kv::imports::WritePlan(data_set->table(), plan, [&](int written) {
      // Paints roughly every 50 records: if the first callback brings 1, painting happens at 1,
      // 51, 101 and so on.
      if (written >= next_paint) {
        show_count(written);
        if (window != nullptr && window->isVisible()) window->repaint();
        next_paint = written + 50;
      }
    });
  }
  if (!st.ok()) {
    // Shows the number actually written before the failure.
    show_count(plan->summary.imported);
    QString text = QStringLiteral("取り込めませんでした。\n") + Q(st.message());
    // The table is said to be unchanged only when no record was written.
    if (plan->summary.imported == 0) text += QStringLiteral("\nテーブルは取り込み前のままです。");
    Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return false;
  }
  show_count(plan->summary.imported);
  Dialogs().MessageBox(Q(kv::imports::SummaryText(plan->summary)), kCaption, kv::ui::kOk,
                       kv::ui::Icon::kInformation);
  return true;
}

}  // namespace kv::forms
