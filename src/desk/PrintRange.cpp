/*
 * Lets the librarian choose the books or readers to print and then print or preview them with a
 * report picked by job_.kind. There are two modes: a number range in Edit1 and Edit2, or a list in
 * ListBox1 filled from Edit3 or from a .tsf file. Button1Click selects the records, filtering
 * TableRiyosha for a reader job or opening QueryZosho for a book job. It shows the count, the
 * number of sheets and the count on the last sheet, and only then enables print and preview. Any
 * change to an edit or to the list, or a switch of mode, disables them again until the next count.
 * ClearSelection, run from done() and the destructor, puts the reader filter saved at construction
 * back, or unfilters TableZosho.
 */
#include "desk/PrintRange.h"

#include <QAbstractItemModel>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "desk/Barcode.h"
#include "desk/Bunrui.h"
#include "desk/Bunrui2.h"
#include "desk/Daicho.h"
#include "desk/Riyosho.h"
#include "platform/config/user_store.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/forms/messageF.h"
#include "shared/forms/setup.h"
#include "ui_PrintRange.h"

namespace kv::desk {

namespace {

// The reader number field, named in both the text filter of range mode and the record callback of
// list mode.
constexpr char kReaderKey[] = "利用者番号";
const QColor kDisabledColor(0xC0, 0xC0, 0xC0);

void Tell(const QString& text) { kv::ui::Dialogs().ShowMessage(text); }
void Tell(const Status& st) { Tell(QString::fromStdString(st.message())); }

// Trims spaces, then needs the whole rest to be an integer: " 0123 " gives 123 and "12a" fails.
// `n` is written only on success.
bool ParseNumber(const QString& text, int64_t* n) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (ok) *n = v;
  return ok;
}

}  // namespace

// Reads the whole file as bytes, decodes it from CP932 to UTF-8 and splits it on LF. A file that
// cannot be opened or read gives IOError; bad encoding gives Corruption with the byte position.
// The lines are not checked as numbers here; ListNumbers does that.
Status ReadSelectionFile(const std::filesystem::path& file, QStringList* lines) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::IOError("選択番号ファイル「" + file.string() + "」を開けません。");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only bad() counts as a read error; reaching the end of the file sets failbit and is expected.
  if (in.bad()) return Status::IOError("選択番号ファイル「" + file.string() + "」を読めません。");
  std::string utf8;
  const kv::text::ConvResult conv = kv::text::DecodeCp932(bytes.str(), &utf8);
  if (!conv) {
    return Status::Corruption("選択番号ファイル「" + file.string() + "」の " +
                              std::to_string(conv.error_pos) + " バイトめが読めません。" +
                              conv.message);
  }
  QStringList out = QString::fromStdString(utf8).split(QLatin1Char('\n'));
  // A file written on Windows ends its lines in CR LF; the CR is not part of the number.
  for (QString& line : out) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  }
  // Only the empty piece after the final newline is dropped: "1\r\n2\r\n" gives "1" and "2". Blank
  // lines inside the file stay, and ListNumbers skips them.
  if (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
  *lines = std::move(out);
  return Status::OK();
}

// An empty `numbers` selects the inclusive range lo..hi; otherwise it selects exactly the listed
// numbers, each bound as a named parameter. Example: {5, 9, 12} becomes "in (:n1, :n2, :n3)" with
// n1=5, n2=9, n3=12. The query is closed first so the new SQL takes effect.
Status SelectBooks(kv::data::QueryDataset& query, int64_t lo, int64_t hi,
                   const std::vector<int64_t>& numbers) {
  query.Close();
  if (numbers.empty()) {
    query.SetSQL({"select * from 図書", "where 登録番号 >= :lo and 登録番号 <= :hi"});
    query.ParamByName("lo").SetAsInteger(lo);
    query.ParamByName("hi").SetAsInteger(hi);
  } else {
    std::string in;
    for (size_t i = 0; i < numbers.size(); ++i) in += (i ? ", :n" : ":n") + std::to_string(i + 1);
    query.SetSQL({"select * from 図書", "where 登録番号 in (" + in + ")"});
    for (size_t i = 0; i < numbers.size(); ++i) {
      query.ParamByName("n" + std::to_string(i + 1)).SetAsInteger(numbers[i]);
    }
  }
  // The count, and the print after it, need only which records are in the selection: the
  // result keeps their record numbers, and the layout reads each record as it prints it.
  const bool was_from_table = query.RowsFromTable();
  query.SetRowsFromTable(true);
  const Status st = query.Open();
  // Restored whether or not Open succeeded, so the flag holds only for this one open.
  query.SetRowsFromTable(was_from_table);
  return st;
}

TPrintRangeForm::TPrintRangeForm(kv::core::TDataModule1& dm, Job job, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TPrintRangeForm>()), dm_(dm), job_(std::move(job)) {
  ui_->setupUi(this);
  // Taken before this form changes anything; ClearSelection restores exactly this state for a
  // reader job.
  reader_filter_ = dm_.TableRiyosha.SaveFilterState();
  Wire();
  FormCreate();
}

// A form freed without having been closed (never shown) leaves no filter behind either.
TPrintRangeForm::~TPrintRangeForm() { ClearSelection(); }

QRadioButton* TPrintRangeForm::RadioButton1() const { return ui_->RadioButton1; }
QRadioButton* TPrintRangeForm::RadioButton2() const { return ui_->RadioButton2; }
QLineEdit* TPrintRangeForm::Edit1() const { return ui_->Edit1; }
QLineEdit* TPrintRangeForm::Edit2() const { return ui_->Edit2; }
QLineEdit* TPrintRangeForm::Edit3() const { return ui_->Edit3; }
QListWidget* TPrintRangeForm::ListBox1() const { return ui_->ListBox1; }
QLineEdit* TPrintRangeForm::CountEdit() const { return ui_->CountEdit; }
QLineEdit* TPrintRangeForm::Edit5() const { return ui_->Edit5; }
QLineEdit* TPrintRangeForm::Edit6() const { return ui_->Edit6; }
QPushButton* TPrintRangeForm::Button1() const { return ui_->Button1; }
QPushButton* TPrintRangeForm::Button2() const { return ui_->Button2; }
QPushButton* TPrintRangeForm::Button3() const { return ui_->Button3; }
QPushButton* TPrintRangeForm::Button4() const { return ui_->Button4; }
QPushButton* TPrintRangeForm::BitBtn1() const { return ui_->BitBtn1; }
QPushButton* TPrintRangeForm::BitBtn2() const { return ui_->BitBtn2; }

void TPrintRangeForm::SetHelpContext(int context) { kv::ui::InstallHelp(this, context); }

void TPrintRangeForm::Wire() {
  connect(ui_->RadioButton1, &QRadioButton::clicked, this, &TPrintRangeForm::RadioButton1Click);
  connect(ui_->RadioButton2, &QRadioButton::clicked, this, &TPrintRangeForm::RadioButton2Click);
  // All three edits share Edit1Change, so typing in any of them disables printing until the next
  // count.
  for (QLineEdit* e : {ui_->Edit1, ui_->Edit2, ui_->Edit3}) {
    connect(e, &QLineEdit::textChanged, this, &TPrintRangeForm::Edit1Change);
    e->installEventFilter(this);
    // Numbers are typed or scanned: no kana conversion in between.
    e->setAttribute(Qt::WA_InputMethodEnabled, false);
  }
  // Any change of the list (an entry added or deleted, another file loaded) needs a new
  // count before printing, so that an old selection never prints.
  QAbstractItemModel* list = ui_->ListBox1->model();
  connect(list, &QAbstractItemModel::rowsInserted, this, [this] { SetPrintEnabled(false); });
  connect(list, &QAbstractItemModel::rowsRemoved, this, [this] { SetPrintEnabled(false); });
  connect(list, &QAbstractItemModel::modelReset, this, [this] { SetPrintEnabled(false); });
  connect(list, &QAbstractItemModel::dataChanged, this, [this] { SetPrintEnabled(false); });
  connect(ui_->Button1, &QPushButton::clicked, this, &TPrintRangeForm::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TPrintRangeForm::Button2Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TPrintRangeForm::Button4Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TPrintRangeForm::BitBtn1Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TPrintRangeForm::BitBtn2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TPrintRangeForm::Button3Click);
}

// Starts in range mode: Edit3, the list and the file button are off, and printing stays off until
// a count.
void TPrintRangeForm::FormCreate() {
  SetFieldEnabled(ui_->Edit1, true);
  SetFieldEnabled(ui_->Edit2, true);
  SetFieldEnabled(ui_->Edit3, false);
  SetFieldEnabled(ui_->ListBox1, false);
  ui_->Button4->setEnabled(false);
  const int keta = kv::settings::Keta();
  // Each number field accepts at most Keta characters; with Keta 6, "1234567" cannot be typed.
  for (QLineEdit* e : {ui_->Edit1, ui_->Edit2, ui_->Edit3}) e->setMaxLength(keta);
  SetPrintEnabled(false);
}

void TPrintRangeForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TPrintRangeForm::FormShow() { ui_->Edit1->setFocus(); }

// Sets the Base colour for both the current and the disabled state, so a disabled field shows grey
// even under styles that ignore the disabled palette. An enabled field gets the form's own active
// Base colour.
void TPrintRangeForm::SetFieldEnabled(QWidget* w, bool enabled) {
  w->setEnabled(enabled);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Base,
               enabled ? palette().color(QPalette::Active, QPalette::Base) : kDisabledColor);
  pal.setColor(QPalette::Disabled, QPalette::Base, kDisabledColor);
  w->setPalette(pal);
}

void TPrintRangeForm::SetPrintEnabled(bool enabled) {
  ui_->BitBtn2->setEnabled(enabled);
  ui_->Button3->setEnabled(enabled);
}

// Any key field other than 登録番号 makes a reader job, which decides the table used, the filter kind
// and what ClearSelection undoes.
bool TPrintRangeForm::IsReaderJob() const { return job_.key_field != QStringLiteral("登録番号"); }

void TPrintRangeForm::RadioButton1Click() {
  SetFieldEnabled(ui_->Edit1, true);
  SetFieldEnabled(ui_->Edit2, true);
  SetFieldEnabled(ui_->Edit3, false);
  SetFieldEnabled(ui_->ListBox1, false);
  ui_->Edit1->setFocus();
  SetPrintEnabled(false);
  ui_->Button4->setEnabled(false);
}

// List mode: the range edits go grey, and Edit3, the list and the file button become usable; a new
// count is needed.
void TPrintRangeForm::RadioButton2Click() {
  SetFieldEnabled(ui_->Edit1, false);
  SetFieldEnabled(ui_->Edit2, false);
  SetFieldEnabled(ui_->Edit3, true);
  SetFieldEnabled(ui_->ListBox1, true);
  ui_->Edit3->setFocus();
  SetPrintEnabled(false);
  ui_->Button4->setEnabled(true);
}

// Returning true for Enter stops the key here, so it reaches neither the edit nor the dialog's
// default-button handling. FocusOut goes on to the base class after the order check.
bool TPrintRangeForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (watched == ui_->Edit1) {
        Edit1KeyPress();
        return true;
      }
      if (watched == ui_->Edit2) {
        Edit2KeyPress();
        return true;
      }
      if (watched == ui_->Edit3) {
        Edit3KeyPress();
        return true;
      }
    }
  } else if (event->type() == QEvent::FocusOut) {
    if (watched == ui_->Edit1) Edit1Exit();
    if (watched == ui_->Edit2) Edit2Exit();
  }
  return QDialog::eventFilter(watched, event);
}

void TPrintRangeForm::Edit1KeyPress() { ui_->Edit2->setFocus(); }

// Enter in Edit2 puts the range in order, then moves to Button1 to count.
void TPrintRangeForm::Edit2KeyPress() {
  CompareNo();
  ui_->Button1->setFocus();
}

// Adds the text as typed, empty or not a number; ListNumbers rejects bad entries at count time.
// The added row disables printing through rowsInserted.
void TPrintRangeForm::Edit3KeyPress() {
  ui_->ListBox1->addItem(ui_->Edit3->text());
  ui_->Edit3->clear();
}

void TPrintRangeForm::Edit1Exit() { CompareNo(); }
void TPrintRangeForm::Edit2Exit() { CompareNo(); }

void TPrintRangeForm::Edit1Change() { SetPrintEnabled(false); }

// Puts the range in order once both fields are filled: 200 and 50 become 50 and 200. If either
// field is not a number, both are cleared.
void TPrintRangeForm::CompareNo() {
  // The message box below takes the focus, which would run this again.
  if (in_compare_) return;
  if (ui_->Edit1->text().isEmpty() || ui_->Edit2->text().isEmpty()) return;
  in_compare_ = true;
  int64_t first = 0, last = 0;
  if (!ParseNumber(ui_->Edit1->text(), &first) || !ParseNumber(ui_->Edit2->text(), &last)) {
    Tell(QStringLiteral("正しい番号を入力してください"));
    ui_->Edit1->clear();
    ui_->Edit2->clear();
  } else if (first > last) {
    // The texts as typed are swapped, not the parsed values.
    const QString a = ui_->Edit1->text();
    ui_->Edit1->setText(ui_->Edit2->text());
    ui_->Edit2->setText(a);
  }
  in_compare_ = false;
}

// Deletes only an entry that is both current and selected; takeItem detaches it, delete frees it,
// and rowsRemoved disables printing.
void TPrintRangeForm::Button2Click() {
  const int row = ui_->ListBox1->currentRow();
  if (row < 0 || ui_->ListBox1->currentItem() == nullptr ||
      !ui_->ListBox1->currentItem()->isSelected()) {
    return;
  }
  delete ui_->ListBox1->takeItem(row);
}

// Starts in the folder stored under tsf/RerekiDir in the user store. A readable file replaces the
// whole list; a cancelled dialog or an unreadable file leaves the list as it was.
void TPrintRangeForm::Button4Click() {
  kv::config::UserStore store;
  const QString dir = QString::fromStdString(store.ReadString("tsf", "RerekiDir", ""));
  const QString file = kv::ui::Dialogs().OpenFile(
      QStringLiteral("選択番号ファイルを開く"), dir,
      QStringLiteral("図書データ選択番号ファイル|*.tsf"), QStringLiteral("tsf"));
  if (file.isEmpty()) return;
  QStringList lines;
  const Status st = ReadSelectionFile(std::filesystem::path(file.toStdString()), &lines);
  if (!st.ok()) {
    Tell(st);
    return;
  }
  // clear() and addItems() fire the model signals wired in Wire, so printing is disabled until the
  // next count.
  ui_->ListBox1->clear();
  ui_->ListBox1->addItems(lines);
}

// Skips blank entries and drops repeats, keeping the order of first appearance: 3, 1, 3 gives 3,
// 1. At the first entry that is not a number it names that entry and its 1-based row, and returns
// false.
bool TPrintRangeForm::ListNumbers(std::vector<int64_t>* numbers) {
  std::set<int64_t> seen;
  numbers->clear();
  for (int i = 0; i < ui_->ListBox1->count(); ++i) {
    const QString entry = ui_->ListBox1->item(i)->text();
    if (entry.trimmed().isEmpty()) continue;  // a blank line of a selection file selects nothing
    int64_t n = 0;
    if (!ParseNumber(entry, &n)) {
      Tell(QStringLiteral(
               "%1行めの「%2」は番号ではありません。\r番号を直してからもう一度確認してください。")
               .arg(i + 1)
               .arg(entry));
      return false;
    }
    if (seen.insert(n).second) numbers->push_back(n);
  }
  return true;
}

// Counts the selection and fills CountEdit, Edit5 (sheets) and Edit6 (labels on the last sheet),
// then enables print and preview. Every refusal returns with printing still off.
void TPrintRangeForm::Button1Click() {
  const bool range = ui_->RadioButton1->isChecked();
  if (range ? (ui_->Edit1->text().isEmpty() || ui_->Edit2->text().isEmpty())
            : ui_->ListBox1->count() == 0) {
    Tell(QStringLiteral("データを入力してください"));
    return;
  }
  int64_t lo = 0, hi = 0;
  std::vector<int64_t> numbers;
  if (range) {
    // Range mode does not reorder here; with lo > hi the selection is empty and the count reports
    // no data.
    if (!ParseNumber(ui_->Edit1->text(), &lo) || !ParseNumber(ui_->Edit2->text(), &hi)) {
      Tell(QStringLiteral("正しい番号を入力してください"));
      return;
    }
  } else {
    if (!ListNumbers(&numbers)) return;
    if (numbers.empty()) {
      Tell(QStringLiteral("データを入力してください"));
      return;
    }
  }

  int count = 0;
  if (IsReaderJob()) {
    kv::data::TableDataset& readers = dm_.TableRiyosha;
    Status st;
    if (range) {
      // Made from parsed numbers only.
      st = readers.SetOnFilterRecord(nullptr);
      if (st.ok()) {
        st = readers.SetFilter("(" + std::string(kReaderKey) + " >= " + std::to_string(lo) +
                               ") and (" + kReaderKey + " <= " + std::to_string(hi) + ")");
      }
    } else {
      // Held by a shared_ptr so the filter callback keeps the set alive after this method returns.
      auto wanted = std::make_shared<std::set<int64_t>>(numbers.begin(), numbers.end());
      st = readers.SetFilter("");
      if (st.ok()) {
        st = readers.SetOnFilterRecord([wanted](kv::data::Dataset& ds) {
          const kv::data::Field& f = ds.FieldByName(kReaderKey);
          // A reader without a number never matches.
          return !f.IsNull() && wanted->count(f.AsInteger()) > 0;
        });
      }
    }
    if (st.ok()) st = readers.SetFiltered(true);
    if (!st.ok()) {
      // A failed filter step puts the saved reader filter back, so the loan desk never sees a
      // half-set filter.
      ClearSelection();
      Tell(st);
      return;
    }
    count = readers.RecordCount();
    if (count == 0) {
      ClearSelection();
      Tell(QStringLiteral("印刷できるデータがありません"));
      return;
    }
  } else {
    kv::data::QueryDataset& query = dm_.QueryZosho;
    Status st;
    {
      kv::forms::BusyMessage busy;
      // Range mode passes an empty list, which is what makes SelectBooks use lo and hi.
      st = SelectBooks(query, lo, hi, range ? std::vector<int64_t>() : numbers);
    }
    if (!st.ok()) {
      Tell(st);
      return;
    }
    count = query.RecordCount();
    if (count == 0) {
      Tell(QStringLiteral("印刷できるデータがありません"));
      return;
    }
  }

  // At least 1, so the division never fails. Example: 25 records at 12 per sheet give 3 sheets
  // with 1 on the last; 24 give 2 sheets with 12 on the last.
  const int per_sheet = std::max(1, PerSheet());
  ui_->CountEdit->setText(QString::number(count));
  if (count % per_sheet != 0) {
    ui_->Edit5->setText(QString::number(count / per_sheet + 1));
    ui_->Edit6->setText(QString::number(count % per_sheet));
  } else {
    ui_->Edit5->setText(QString::number(count / per_sheet));
    ui_->Edit6->setText(QString::number(per_sheet));
  }
  SetPrintEnabled(true);
}

// Kinds 13, 14 and 15 pick TRiyoshoReport, a TBunrui report and TBarcodeReport; any other kind
// picks TDaichoReport. A report form that already exists globally is used; otherwise this form
// creates its own on first use and keeps it for its lifetime.
kv::report::Report& TPrintRangeForm::Layout() {
  switch (job_.kind) {
    case 13:
      if (RiyoshoReport != nullptr) return RiyoshoReport->QuickRep1();
      if (!own_riyosho_) own_riyosho_ = std::make_unique<TRiyoshoReport>(dm_);
      return own_riyosho_->QuickRep1();
    case 14: {
      // With no setup form, or its Kihara2 box unchecked, TBunruiReport is used.
      const bool kihara2 =
          kv::forms::SetupForm != nullptr && kv::forms::SetupForm->Kihara2()->isChecked();
      if (kihara2) {
        if (BunruiReport2 != nullptr) return BunruiReport2->QuickRep1();
        if (!own_bunrui2_) own_bunrui2_ = std::make_unique<TBunruiReport2>(dm_);
        return own_bunrui2_->QuickRep1();
      }
      if (BunruiReport != nullptr) return BunruiReport->QuickRep1();
      if (!own_bunrui_) own_bunrui_ = std::make_unique<TBunruiReport>(dm_);
      return own_bunrui_->QuickRep1();
    }
    case 15:
      if (BarcodeReport != nullptr) return BarcodeReport->QuickRep1();
      if (!own_barcode_) own_barcode_ = std::make_unique<TBarcodeReport>(dm_);
      return own_barcode_->QuickRep1();
    default: {
      TDaichoReport* daicho = DaichoReport;
      if (daicho == nullptr) {
        if (!own_daicho_) own_daicho_ = std::make_unique<TDaichoReport>(dm_);
        daicho = own_daicho_.get();
      }
      // The title is set on each call, also on a shared DaichoReport.
      daicho->SetTitle(QStringLiteral("基本台帳"));
      return daicho->QuickRep1();
    }
  }
}

// The label count per page comes from the chosen report, which may be created here by
// Button1Click's count.
int TPrintRangeForm::PerSheet() { return Layout().CellsPerPage(); }

void TPrintRangeForm::BitBtn2Click() {
  // The outcome is kept in last_outcome_; the form stays open after printing so it can print
  // again.
  const Status st = Layout().Print(&last_outcome_);
  if (!st.ok()) Tell(st);
}

void TPrintRangeForm::Button3Click() {
  const Status st = Layout().Preview(this, &last_outcome_);
  if (!st.ok()) Tell(st);
}

// A reader job restores the filter saved at construction; a book job switches TableZosho's filter
// off. The returned statuses are ignored. This runs from done() and again from the destructor.
void TPrintRangeForm::ClearSelection() {
  if (IsReaderJob()) {
    (void)dm_.TableRiyosha.RestoreFilterState(reader_filter_);
  } else {
    kv::data::TableDataset& books = dm_.TableZosho;
    (void)books.SetFilter("");
    (void)books.SetFiltered(false);
  }
}

void TPrintRangeForm::BitBtn1Click() { reject(); }

// accept, reject, Esc and the title bar all end here.
void TPrintRangeForm::done(int result) {
  // However the form closes (取り消し, the title bar, Esc), the reader table is left
  // unfiltered for the loan desk.
  ClearSelection();
  QDialog::done(result);
}

}  // namespace kv::desk
