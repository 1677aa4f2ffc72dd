#include "shared/forms/import_dialogs.h"

#include <QLabel>
#include <QWidget>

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
  if (s.problems.empty()) {
    if (!plan.rows.empty()) return true;
    Dialogs().MessageBox(QStringLiteral("取り込むデータがありません"), QStringLiteral("確認"),
                         kv::ui::kOk, kv::ui::Icon::kInformation);
    return false;
  }
  const QString list = Q(kv::imports::ProblemList(s.problems));
  if (plan.rows.empty()) {
    Dialogs().MessageBox(QStringLiteral("取り込めるデータがありません。何も取り込みませんでした。\n\n") +
                             list,
                         QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return false;
  }
  const QString text =
      QStringLiteral("次のデータは取り込めません（%1件）。\n\n").arg(s.skipped) + list +
      QStringLiteral("\n問題のない%1件だけを取り込むときはOKを、何も取り込まないときは"
                     "キャンセルを押してください。")
          .arg(plan.rows.size());
  if (Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk | kv::ui::kCancel,
                           kv::ui::Icon::kWarning) == kv::ui::kOk) {
    return true;
  }
  ShowCancelled(plan);
  return false;
}

void ShowCancelled(const kv::imports::ImportPlan& plan) {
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
  auto show_count = [&](int n) {
    if (count_label != nullptr) count_label->setText(QString::number(n) + count_suffix);
  };
  Status st;
  {
    // The data set hears of the new records once, when they are all there: the display is
    // not redrawn per record.
    struct Resync {
      kv::data::TableDataset* ds;
      ~Resync() { ds->Refresh(); }
    } resync{data_set};
    int next_paint = 0;
    st = kv::imports::WritePlan(data_set->table(), plan, [&](int written) {
      if (written >= next_paint) {
        show_count(written);
        if (window != nullptr && window->isVisible()) window->repaint();
        next_paint = written + 50;
      }
    });
  }
  if (!st.ok()) {
    show_count(plan->summary.imported);
    QString text = QStringLiteral("取り込めませんでした。\n") + Q(st.message());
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
