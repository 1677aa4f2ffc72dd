/*
 * Turns the narrowing conditions of the entry form into a select over 図書 and runs it on the data
 * module's shared QueryZosho. BuildCrFilter only builds: it checks the two field names against
 * kCrFilterFields, binds the typed texts and dates as parameters, and returns the statement as
 * lines, which Button1Click also shows in MemoSQL. Button1Click reads the controls through
 * ReadInput and puts the new statement into the query. On success it hands the query to the entry
 * form with the filter flag on; if the engine refuses the statement, the query's old statement,
 * parameters and state are put back. Kaijo points the entry form at the table again and resets the
 * query.
 */
#include "shared/forms/CrFilter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/date_edit.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/data_module.h"
#include "shared/forms/Input.h"
#include "shared/forms/messageF.h"
#include "ui_CrFilter.h"

namespace kv::forms {

TF_CrFilter* F_CrFilter = nullptr;

// Only these names pass KnownField. A field name is put into the statement text itself, while the
// typed texts are bound as parameters.
const char* const kCrFilterFields[11] = {"書名",   "書名ｶﾅ", "著者名",   "著者名ｶﾅ",
                                         "叢書名", "叢書名ｶﾅ", "出版者", "出版年",
                                         "分類記号", "保管場所", "財源"};

namespace {

constexpr char kBaseLine[] = "select * from 図書";

bool KnownField(const std::string& f) {
  for (const char* k : kCrFilterFields) {
    if (f == k) return true;
  }
  return false;
}

Status UnknownField(const std::string& f) {
  return Status::InvalidArgument("「" + f + "」では絞り込めません");
}

// Wraps the text for a contains match: "山" becomes "%山%", and an empty text gives "%%".
std::string Contains(const std::string& text) { return "%" + text + "%"; }

}  // namespace

Status BuildCrFilter(const CrFilterInput& in, CrFilterStatement* out) {
  // Built in a local and moved out at the end, so *out is untouched when a field name is refused.
  CrFilterStatement s;
  s.lines.push_back(kBaseLine);
  if (!in.field1.empty()) {
    if (!KnownField(in.field1)) return UnknownField(in.field1);
    s.lines.push_back("where (" + in.field1 + " like :atai1)");
    s.params.emplace_back("atai1", kv::Value::Text(Contains(in.text1)));
  } else {
    // An always-true condition, so that the lines added below, which start with OR, AND or And,
    // always follow a where clause.
    s.lines.push_back("where ('' = '')");
  }
  if (!in.field2.empty()) {
    if (!KnownField(in.field2)) return UnknownField(in.field2);
    s.lines.push_back(in.or_join ? " OR " : " AND ");
    s.lines.push_back("(" + in.field2 + " like :atai2)");
    s.params.emplace_back("atai2", kv::Value::Text(Contains(in.text2)));
  }
  if (in.fumei) s.lines.push_back("And (不明図書 = true)");
  if (in.no_rent) s.lines.push_back("And (禁帯出 = true)");
  if (in.joseki) s.lines.push_back("And (除籍フラグ = true)");
  // Each bound is added only when it was entered; the check with both dates empty adds nothing.
  if (in.date_range) {
    if (in.from) {
      s.lines.push_back("And (登録日 >= :tourokubiS)");
      s.params.emplace_back("tourokubiS", kv::Value::FromDate(*in.from));
    }
    if (in.to) {
      s.lines.push_back("And (登録日 <= :TourokubiE)");
      s.params.emplace_back("TourokubiE", kv::Value::FromDate(*in.to));
    }
  }
  *out = std::move(s);
  return Status::OK();
}

TF_CrFilter::TF_CrFilter(TInputForm* entry, kv::core::TDataModule1* dm, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TF_CrFilter>()), entry_(entry), dm_(dm) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  kv::ui::InstallHelp(this, kHelpContext);
  connect(ui_->Button1, &QPushButton::clicked, this, &TF_CrFilter::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TF_CrFilter::Button2Click);
  FormCreate();
  F_CrFilter = this;
}

TF_CrFilter::~TF_CrFilter() {
  // Cleared only while it still names this dialog.
  if (F_CrFilter == this) F_CrFilter = nullptr;
}

void TF_CrFilter::FormCreate() {
  // The leading empty item lets a field be cleared. With index -1 the box shows nothing and
  // currentText is empty, which BuildCrFilter takes as no condition.
  QStringList items{QString()};
  for (const char* f : kCrFilterFields) items << QString::fromUtf8(f);
  ui_->koumoku1->addItems(items);
  ui_->koumoku2->addItems(items);
  ui_->koumoku1->setCurrentIndex(-1);
  ui_->koumoku2->setCurrentIndex(-1);
  // "かつ" (index 0) joins with AND; ReadInput treats only "または" as OR.
  ui_->ComboBox5->addItems({QStringLiteral("かつ"), QStringLiteral("または")});
  ui_->ComboBox5->setCurrentIndex(0);
}

QComboBox* TF_CrFilter::koumoku1() const { return ui_->koumoku1; }
QComboBox* TF_CrFilter::koumoku2() const { return ui_->koumoku2; }
QComboBox* TF_CrFilter::ComboBox5() const { return ui_->ComboBox5; }
QLineEdit* TF_CrFilter::atai1() const { return ui_->atai1; }
QLineEdit* TF_CrFilter::atai2() const { return ui_->atai2; }
QCheckBox* TF_CrFilter::TourokubiCheck() const { return ui_->TourokubiCheck; }
kv::ui::DateEdit* TF_CrFilter::tourokubiS() const { return ui_->tourokubiS; }
kv::ui::DateEdit* TF_CrFilter::TourokubiE() const { return ui_->TourokubiE; }
QCheckBox* TF_CrFilter::FumeiCheck() const { return ui_->FumeiCheck; }
QCheckBox* TF_CrFilter::NoRentCheck() const { return ui_->NoRentCheck; }
QCheckBox* TF_CrFilter::JosekiCheck() const { return ui_->JosekiCheck; }
QPlainTextEdit* TF_CrFilter::MemoSQL() const { return ui_->MemoSQL; }

Status TF_CrFilter::ReadInput(CrFilterInput* in) const {
  CrFilterInput r;
  r.field1 = ui_->koumoku1->currentText().toStdString();
  r.text1 = ui_->atai1->text().toStdString();
  r.or_join = ui_->ComboBox5->currentText() == QStringLiteral("または");
  r.field2 = ui_->koumoku2->currentText().toStdString();
  r.text2 = ui_->atai2->text().toStdString();
  r.fumei = ui_->FumeiCheck->isChecked();
  r.no_rent = ui_->NoRentCheck->isChecked();
  r.joseki = ui_->JosekiCheck->isChecked();
  r.date_range = ui_->TourokubiCheck->isChecked();
  if (r.date_range) {
    for (auto [edit, out] : {std::pair{ui_->tourokubiS, &r.from}, std::pair{ui_->TourokubiE, &r.to}}) {
      // An empty date edit leaves that bound unset. An invalid one stops the read with its text in
      // the message and leaves *in unchanged.
      if (edit->IsEmpty()) continue;
      if (!edit->IsValid()) {
        return Status::InvalidArgument("'" + edit->text().toStdString() +
                                       "' は正しい日付ではありません");
      }
      const QDate d = edit->Value();
      *out = kv::Date{d.year(), d.month(), d.day()};
    }
  }
  *in = std::move(r);
  return Status::OK();
}

void TF_CrFilter::Button1Click() {
  auto fail = [this](const Status& st) {
    // The progress window is hidden before the error box is shown.
    if (MessageForm != nullptr) MessageForm->hide();
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), kv::ui::ApplicationTitle(),
                                 kv::ui::kOk, kv::ui::Icon::kError);
  };
  if (MessageForm != nullptr) MessageForm->ShowAndPaint();
  CrFilterInput input;
  CrFilterStatement statement;
  Status st = ReadInput(&input);
  if (st.ok()) st = BuildCrFilter(input, &statement);
  if (!st.ok()) return fail(st);
  ui_->MemoSQL->clear();
  for (const std::string& line : statement.lines) {
    ui_->MemoSQL->appendPlainText(QString::fromStdString(line));
  }

  kv::data::QueryDataset& q = dm_->QueryZosho;
  // What the query held, to put back when the engine refuses the new statement: the entry
  // form may be showing it.
  const std::vector<std::string> old_lines = q.SQL();
  std::vector<std::pair<std::string, kv::Value>> old_params;
  // Only the four parameter names this form uses are saved, along with the active and live flags.
  for (const char* name : {"atai1", "atai2", "tourokubiS", "TourokubiE"}) {
    if (kv::data::QueryParam* p = q.FindParam(name)) old_params.emplace_back(name, p->value());
  }
  const bool was_open = q.Active();
  const bool was_live = q.RequestLive();

  q.Close();
  q.SetSQL(statement.lines);
  for (const auto& [name, value] : statement.params) q.ParamByName(name).SetValue(value);
  q.SetRequestLive(true);
  st = q.Open();
  if (!st.ok()) {
    q.SetSQL(old_lines);
    for (const auto& [name, value] : old_params) q.ParamByName(name).SetValue(value);
    q.SetRequestLive(was_live);
    // Reopened only if it was open before, since the entry form may be showing it.
    if (was_open) q.Open();
    return fail(st);
  }
  if (MessageForm != nullptr) MessageForm->hide();
  const int count = q.RecordCount();
  // With hits, the entry form switches to the query. With none, it keeps its data set while the
  // query holds the empty result. Both paths end the dialog with accept.
  if (count > 0) {
    kv::ui::Dialogs().ShowMessage(QString::number(count) + QStringLiteral("件該当しました"));
    entry_->SetDataSet(&q);
    entry_->SetCrFilterOn(true);
  } else {
    kv::ui::Dialogs().ShowMessage(QStringLiteral("該当する資料はありません"));
  }
  accept();
}

void TF_CrFilter::Button2Click() { reject(); }

void TF_CrFilter::Kaijo() {
  // The entry form is switched to the table first; then the query is closed and left holding only
  // the base line, with no conditions.
  entry_->SetDataSet(&dm_->TableZosho);
  entry_->SetCrFilterOn(false);
  kv::data::QueryDataset& q = dm_->QueryZosho;
  q.Close();
  q.ClearSQL();
  q.SetSQL({kBaseLine});
}

}  // namespace kv::forms
