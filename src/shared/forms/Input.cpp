/*
 * Runs the catalogue entry form: a grid and a record view over one data set. In the stand-alone
 * program that is its own TableEdit with MenuInput; in the desk program it is TableZosho with
 * MainMenu (SetUpEmbedded). Data-set changes reach the views through a listener that only
 * schedules SyncViews for the next turn of the event loop. SyncViews reloads the record view, the
 * enabled state and the grid's current row. Edits flow back through CommitEditor, and moves and
 * most commands first call LeaveRecord, so a pending record is stored or dropped before the cursor
 * moves. Registration numbers come from RegistrationCounter through the spin box; the quick search
 * and the query filter work on whichever data set is current.
 */
#include "shared/forms/Input.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "platform/config/config_dir.h"
#include "platform/data/dataset.h"
#include "platform/dbase/table.h"
#include "platform/text/cp932.h"
#include "platform/ui/date_edit.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/navigator.h"
#include "platform/ui/number_edit.h"
#include "platform/ui/on_screen.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/data_module.h"
#include "shared/core/tables.h"
#include "shared/forms/CrFilter.h"
#include "shared/forms/EditSerch.h"
#include "shared/forms/messageF.h"
#include "shared/forms/registration_counter.h"
#include "shared/forms/selection_file.h"
#include "ui_Input.h"

namespace kv::forms {

// Set last in the constructor and cleared by the destructor only while it still points to that
// form; TEditSerchForm's destructor relies on this.
TInputForm* InputForm = nullptr;
std::array<std::string, kImportFields> ImportRecord;

namespace {

using kv::data::DatasetState;
using kv::ui::Dialogs;

// Used by the missing-number check, the jumps, the numbering commands and the quick search's jump
// case.
constexpr char kNumberField[] = "登録番号";
// The template every new table is copied from (TemplatePath). HinagataCheck refuses this name as a
// file to open, create or save to, whatever folder it is in.
constexpr char kTemplateName[] = "Tmodel.dbf";
// The column layout kept in the Windows folder: Button5Click writes it, FormShow reads it and
// N8Click deletes it.
constexpr char kLayoutFileName[] = "Input.clm";
constexpr char kOpenCaption[] = "図書館資料データ入力";
constexpr char kDbfFilter[] = "dBaseファイル|*.dbf";
constexpr char kTsfFilter[] = "図書館資料選択ファイル|*.tsf";
constexpr char kNotOpen[] = "データファイルを開いていません";
constexpr char kSelectFirst[] = "資料を選択してください";
// Button4's text doubles as the quick-filter state: Button4Click compares it with kQuickFilterOn
// to choose between stopping the filter and showing the search window.
constexpr char kQuickFilterOff[] = "絞込";
constexpr char kQuickFilterOn[] = "絞込解除";
// The widest a column starts, in characters, until the librarian widens it.
constexpr int kDefaultColumnChars = 24;

// Key help for the grid page while the insert panel is shown. The embedded variant drops F4, which
// DBGrid1KeyDown ignores while Panel3 is hidden.
const QString kKeyHelpGrid = QStringLiteral(
    "F1:ヘルプ　F2:編集モード　F3:新規　F4:新規(番号付)　F5:画面切替　SHIFT+上下,CTRL+クリック:選択 "
    "CTRL+DEL：削除");
const QString kKeyHelpGridEmbedded = QStringLiteral(
    "F1:ヘルプ　F2:編集モード　F3:新規　F5:画面切替　SHIFT+上下,CTRL+クリック:選択 CTRL+DEL：削除");
const QString kKeyHelpRecord = QStringLiteral("F1:ヘルプ　F3:新規　F5:画面切替　PgUp:前　PgDn:次");

// The input mode a record-view field wants. The desktop input method here takes no mode
// from the program; fields that want none get it switched off, the others keep it on and
// carry the wish as the property "inputMode".
enum class InputMode { kHiragana, kHalfKana, kFullKana, kOff, kUnchanged };

// One row of kBindSpecs: the object name looked up in the form, the data-set field it edits, and
// the input mode it asks for.
struct BindSpec {
  const char* control;
  const char* field;
  InputMode mode;
};

// The record view: control, field, input mode. The first sixteen are the Tab stops.
const BindSpec kBindSpecs[] = {
    {"DBEdit1", "書名", InputMode::kHiragana},
    {"DBEdit2", "書名ｶﾅ", InputMode::kHalfKana},
    {"DBEdit3", "著者名", InputMode::kHiragana},
    {"DBEdit4", "著者名ｶﾅ", InputMode::kHalfKana},
    {"DBEdit5", "叢書名", InputMode::kHiragana},
    {"DBEdit6", "叢書名ｶﾅ", InputMode::kHalfKana},
    {"DBEdit7", "出版者", InputMode::kHiragana},
    {"DBEdit8", "出版年", InputMode::kOff},
    {"DBEdit9", "頁（ｐ）", InputMode::kOff},
    {"DBEdit10", "大きさ", InputMode::kOff},
    {"DBEdit11", "注記", InputMode::kHiragana},
    {"DBEdit12", "ISBN", InputMode::kOff},
    {"DBEdit13", "価格（円）", InputMode::kOff},
    {"DBEdit14", "分類記号", InputMode::kOff},
    {"DBEdit15", "図書記号", InputMode::kFullKana},
    {"DBEdit16", "巻冊記号", InputMode::kOff},
    {"DBEdit17", "登録番号", InputMode::kOff},
    {"DBEdit18", "登録日", InputMode::kOff},
    {"DBEdit19", "分類", InputMode::kOff},
    {"DBEdit20", "請求番号", InputMode::kOff},
    {"DBEdit21", "別置記号", InputMode::kUnchanged},
    {"DBEdit22", "保管場所", InputMode::kHiragana},
    {"DBEdit23", "受入先", InputMode::kHiragana},
    {"DBEdit24", "財源", InputMode::kHiragana},
    {"DBEdit25", "件名", InputMode::kHiragana},
    {"DBEdit26", "除籍理由", InputMode::kHiragana},
    {"DBEdit27", "除籍番号", InputMode::kOff},
    {"DBEdit28", "除籍年月日", InputMode::kOff},
    {"DBEdit29", "TRCDNO", InputMode::kOff},
    {"DBEdit30", "TRCD分類", InputMode::kOff},
    {"DBEdit31", "TRCD図書", InputMode::kFullKana},
    {"DBEdit32", "TRCD巻冊", InputMode::kOff},
    {"DBEdit33", "BARCODE", InputMode::kOff},
    {"DBMemo1", "内容紹介", InputMode::kHiragana},
    {"DBCheckBox1", "禁帯出", InputMode::kUnchanged},
    {"DBCheckBox2", "不明図書", InputMode::kUnchanged},
    {"DBCheckBox3", "選択", InputMode::kUnchanged},
    {"DBCheckBox4", "除籍フラグ", InputMode::kUnchanged},
    {"DBCheckBox5", "貸出中", InputMode::kUnchanged},
    {"DBCheckBox6", "返却済", InputMode::kUnchanged},
};
constexpr int kTabStops = 16;

// kUnchanged gives an empty name, but BindRecordView never sets the property for that mode.
const char* InputModeName(InputMode m) {
  switch (m) {
    case InputMode::kHiragana:
      return "hiragana";
    case InputMode::kHalfKana:
      return "halfwidth-katakana";
    case InputMode::kFullKana:
      return "fullwidth-katakana";
    case InputMode::kOff:
      return "off";
    case InputMode::kUnchanged:
      break;
  }
  return "";
}

// Short UTF-8 conversions between Qt text and std::string.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The folder of a chosen file as the store keeps it: no trailing separator, except for
// the root.
std::string FolderOf(const QString& path) { return S(QFileInfo(path).absolutePath()); }

// The first character of a UTF-8 text.
std::string FirstChar(const std::string& s) {
  if (s.empty()) return s;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, anything
  // else four, clipped to the text's size. For example, "913.6" gives "9", and a kanji with lead
  // byte 0xE6 gives its three bytes.
  const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  return s.substr(0, std::min(n, s.size()));
}


// Gives a catalogue table file made from the template the production index of the 図書
// layout, whose unique tag on 登録番号 makes the engine refuse a duplicate number. A
// template of another layout is left without one.
Status AddProductionIndex(const std::filesystem::path& path) {
  std::unique_ptr<kv::dbase::Table> t;
  kv::dbase::OpenOptions options;
  options.mode = kv::dbase::OpenMode::kExclusive;
  KV_RETURN_IF_ERROR(kv::dbase::Table::Open(path, options, &t));
  std::vector<kv::dbase::FieldDef> layout = kv::tables::ZoshoFields();
  // Fields are compared by count and then by name in order, so the same fields in another order
  // also count as another layout.
  if (t->fields().size() != layout.size()) return Status::OK();
  for (size_t i = 0; i < layout.size(); ++i) {
    if (t->fields()[i].name != layout[i].name) return Status::OK();
  }
  return t->RebuildIndex(&layout);
}

}  // namespace

// One record-view control and its field.
struct TInputForm::Binding {
  // kDate controls are read and marked through QLineEdit's modified flag in CommitEditor and in
  // the date-picked handler, so a date edit is handled as a line edit there.
  enum class Kind { kLine, kDate, kMemo, kCheck };
  QWidget* widget = nullptr;
  std::string field;
  Kind kind = Kind::kLine;
  // Whether Up, Down, Enter and Return in the record view stop at this control (FocusNextTabStop).
  bool tab_stop = false;
};

// --- Creation ----------------------------------------------------------------------------

TInputForm::TInputForm(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TInputForm>()) {
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  setWindowFlag(Qt::Window);
  table_edit_.set_name("TableEdit");

  status_panels_[0] = new QLabel(this);
  status_panels_[0]->setObjectName(QStringLiteral("StatusPanel0"));
  status_panels_[1] = new QLabel(this);
  status_panels_[1]->setObjectName(QStringLiteral("StatusPanel1"));
  status_panels_[1]->setMinimumWidth(50);
  // The key help takes the bar's width; as a fixed minimum of 750 pixels it kept the window
  // from fitting a narrow screen.
  ui_->StatusBar1->addWidget(status_panels_[0], 1);
  ui_->StatusBar1->addWidget(status_panels_[1]);

  grid_model_ = new InputGridModel(this);
  // The grid asks the form to make a row current through GoToRow. A click on another row therefore
  // first stores or drops the record in edit, and the grid gets false when that fails.
  grid_model_->SetMakeCurrent([this](int row) { return GoToRow(row); });
  QTableView* grid = ui_->DBGrid1;
  grid->setModel(grid_model_);
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
  grid->verticalHeader()->setMinimumWidth(18);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  // The filter sees the grid's keys (F3, F4, Ctrl+Del) and its focus-out, which drops an untouched
  // appended row.
  grid->installEventFilter(this);

  ui_->SpinEdit1->SetMaxLength(9);
  // The spin box offers 1 to kMaxRegistrationNumber, with at most 9 characters typed.
  ui_->SpinEdit1->setRange(1, static_cast<int>(kMaxRegistrationNumber));

  // Order matters. ConnectControls needs the selection model that setModel above created, and
  // FormCreate calls SetMenu and SyncViews, which walk both menu bars and bindings_.
  BuildMenus();
  BindRecordView();
  ConnectControls();
  kv::ui::InstallHelp(this, kHelpContext);
  FormCreate();
  InputForm = this;
}

TInputForm::~TInputForm() {
  if (InputForm == this) InputForm = nullptr;
  // The grid and this form listen to the data set, which may outlive the form (the desk's
  // TableZosho) or die with it (TableEdit, a member destroyed before the children).
  grid_model_->SetDataset(nullptr);
  if (data_set_ != nullptr) data_set_->RemoveListener(data_set_listener_);
  data_set_ = nullptr;
  // TableEdit is closed last, after the listeners on it have been removed above.
  table_edit_.Close();
}

void TInputForm::FormCreate() {
  windows_dir_ = kv::config::WindowsDir();
  // TableEdit has no record callback until StartQuickFilter sets one.
  table_edit_.SetOnFilterRecord(nullptr);
  // The spin box starts at the number the counter has stored; SetSpinValue keeps this from
  // counting as the librarian's own choice.
  SetSpinValue(RegistrationCounter(&input_registry_).Stored());
  ui_->PageControl1->setCurrentWidget(ui_->TabSheet1);
  cr_filter_on_ = false;
  // Stand-alone use edits TableEdit; SetUpEmbedded later switches to the desk's TableZosho.
  SetDataSet(&table_edit_);
  SetMenu(Menu::kMenuInput);
  ShowKeyHelp();
}

void TInputForm::BuildMenus() {
  // Both menu bars sit in one holder widget, which becomes the window's menu widget; SetMenu shows
  // one bar and hides the other.
  auto* holder = new QWidget(this);
  holder->setObjectName(QStringLiteral("MenuHolder"));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto add = [this](QWidget* to, const char* name, const QString& text,
                    void (TInputForm::*handler)()) {
    auto* a = new QAction(text, to);
    a->setObjectName(QString::fromLatin1(name));
    if (handler) connect(a, &QAction::triggered, this, handler);
    to->addAction(a);
    return a;
  };
  auto menu = [](QMenuBar* bar, const char* name, const QString& title) {
    QMenu* m = bar->addMenu(title);
    m->setObjectName(QString::fromLatin1(name));
    // The menu's own action carries the name too, so MenuItem finds a menu the same way it finds
    // an item.
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    return m;
  };
  auto separator = [](QMenu* m, const char* name) {
    m->addSeparator()->setObjectName(QString::fromLatin1(name));
  };

  // MenuInput: the stand-alone menu.
  menu_input_ = new QMenuBar(holder);
  menu_input_->setObjectName(QStringLiteral("MenuInput"));
  menu_input_->setNativeMenuBar(false);
  QMenu* file = menu(menu_input_, "File1", QStringLiteral("ファイル(&F)"));
  add(file, "New1", QStringLiteral("新規作成(&N)"), &TInputForm::New1Click);
  add(file, "Open1", QStringLiteral("開く(&O)..."), &TInputForm::Open1Click);
  add(file, "SaveAs1", QStringLiteral("別のテーブルに保存(&A)..."), &TInputForm::SaveAs1Click);
  separator(file, "N2");
  add(file, "N3", QStringLiteral("選択番号ファイル出力"), &TInputForm::N3Click);
  add(file, "N8", QStringLiteral("表示設定リセット"), &TInputForm::N8Click);
  separator(file, "N4");
  add(file, "Exit1", QStringLiteral("終了(&X)"), &TInputForm::Exit1Click);
  QMenu* imports = menu(menu_input_, "N1", QStringLiteral("追加"));
  add(imports, "TRCD1", QStringLiteral("TRCDから"), &TInputForm::TRCD1Click);
  add(imports, "CSV2", QStringLiteral("CSV(カンマ区切りデータから)"), &TInputForm::CSV2Click);
  add(imports, "NDCOPECMARCShiftJIS1", QStringLiteral("NDC-OPEC ダグ付きMARC(ShiftJIS)から"),
      &TInputForm::NDCOPECMARCShiftJIS1Click);
  QAction* n5 = add(menu_input_, "N5", QStringLiteral("画面切替"), &TInputForm::N5Click);
  // F5 is also bound on N6 in MainMenu; SetMenu disables the hidden bar's items, so only one of
  // the two shortcuts is live.
  n5->setShortcut(Qt::Key_F5);
  QMenu* edit = menu(menu_input_, "Edit1", QStringLiteral("編集"));
  const QString tab_copy =
      QStringLiteral("書名・著者名・出版者・請求記号をクリップボードにコピー(タブ区切り)");
  const QString tab_hint =
      QStringLiteral("タブ区切りでコピーするとExcel等にそのまま貼り付けられます。");
  const QString blank_copy =
      QStringLiteral("書名・著者名・出版者・請求記号をクリップボードにコピー(スペース区切り)");
  add(edit, "N15", tab_copy, &TInputForm::N15Click)->setStatusTip(tab_hint);
  add(edit, "Copy1", blank_copy, &TInputForm::Copy1Click);
  add(edit, "N9", QStringLiteral("「分類」付加"), &TInputForm::N9Click);

  // MainMenu: the desk program's menu.
  main_menu_ = new QMenuBar(holder);
  main_menu_->setObjectName(QStringLiteral("MainMenu"));
  main_menu_->setNativeMenuBar(false);
  QAction* n6 = add(main_menu_, "N6", QStringLiteral("画面切替"), &TInputForm::N5Click);
  n6->setShortcut(Qt::Key_F5);
  add(main_menu_, "N7", QStringLiteral("選択番号ファイル出力"), &TInputForm::N7Click);
  add(main_menu_, "GoTo1", QStringLiteral("登録番号検索"), &TInputForm::GoTo1Click);
  QMenu* narrow = menu(main_menu_, "N10", QStringLiteral("絞り込み"));
  add(narrow, "N11", QStringLiteral("実行"), &TInputForm::N11Click);
  add(narrow, "N12", QStringLiteral("解除"), &TInputForm::N12Click);
  add(main_menu_, "N13", QStringLiteral("一覧印刷"), &TInputForm::N13Click);
  QMenu* edit3 = menu(main_menu_, "Edit3", QStringLiteral("編集"));
  add(edit3, "N14", tab_copy, &TInputForm::N15Click)->setStatusTip(tab_hint);
  add(edit3, "Copy3", blank_copy, &TInputForm::Copy1Click);

  layout->addWidget(menu_input_);
  layout->addWidget(main_menu_);
  setMenuWidget(holder);
}

void TInputForm::BindRecordView() {
  int n = 0;
  for (const BindSpec& entry : kBindSpecs) {
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(entry.control));
    // A control the form file lacks is skipped and gets no binding.
    if (w == nullptr) continue;
    auto b = std::make_unique<Binding>();
    b->widget = w;
    b->field = entry.field;
    // Only the controls actually found are counted, so the first sixteen found become tab stops;
    // TabStopFields takes the first sixteen table entries instead.
    b->tab_stop = n++ < kTabStops;
    if (qobject_cast<kv::ui::DateEdit*>(w)) {
      b->kind = Binding::Kind::kDate;
      connect(static_cast<kv::ui::DateEdit*>(w), &kv::ui::DateEdit::DatePicked, this,
              [this, raw = b.get()](const QDate&) {
                // A date picked from the calendar is marked changed and written at once, because
                // CommitEditor writes only a control flagged as modified. raw stays valid after
                // the move into bindings_, since the Binding itself lives on the heap.
                static_cast<QLineEdit*>(raw->widget)->setModified(true);
                CommitEditor(*raw);
              });
    } else if (qobject_cast<QPlainTextEdit*>(w)) {
      b->kind = Binding::Kind::kMemo;
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      b->kind = Binding::Kind::kCheck;
      // A ticked box is a change of the record at once, as a click in the grid would be.
      connect(check, &QCheckBox::clicked, this, [this, raw = b.get()](bool) {
        // Skipped while LoadRecordView sets the boxes from the record.
        if (!loading_record_view_) CommitEditor(*raw);
      });
    }
    if (entry.mode == InputMode::kOff) {
      w->setAttribute(Qt::WA_InputMethodEnabled, false);
    } else if (entry.mode != InputMode::kUnchanged) {
      w->setProperty("inputMode", QString::fromLatin1(InputModeName(entry.mode)));
    }
    if (auto* number = qobject_cast<kv::ui::NumberEdit*>(w)) {
      // As many digits as the fields hold: N(10) for numbers and prices, N(2) for 分類.
      number->SetMaxDigits(entry.field == std::string("分類") ? 2 : 10);
    }
    // Every bound control reports its keys and its focus-out to eventFilter.
    w->installEventFilter(this);
    bindings_.push_back(std::move(b));
  }
}

void TInputForm::ConnectControls() {
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TInputForm::close);
  connect(ui_->Button1, &QPushButton::clicked, this, &TInputForm::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TInputForm::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TInputForm::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TInputForm::Button4Click);
  connect(ui_->Button5, &QPushButton::clicked, this, &TInputForm::Button5Click);
  connect(ui_->Button6, &QPushButton::clicked, this, &TInputForm::Button6Click);
  connect(ui_->nbFirst, &QToolButton::clicked, this, &TInputForm::NavFirst);
  connect(ui_->nbPrior, &QToolButton::clicked, this, &TInputForm::NavPrior);
  connect(ui_->nbNext, &QToolButton::clicked, this, &TInputForm::NavNext);
  connect(ui_->nbLast, &QToolButton::clicked, this, &TInputForm::NavLast);
  connect(ui_->nbInsert, &QToolButton::clicked, this, &TInputForm::NavInsert);
  connect(ui_->nbDelete, &QToolButton::clicked, this, &TInputForm::NavDelete);
  connect(ui_->nbEdit, &QToolButton::clicked, this, &TInputForm::NavEdit);
  connect(ui_->nbPost, &QToolButton::clicked, this, &TInputForm::NavPost);
  connect(ui_->nbCancel, &QToolButton::clicked, this, &TInputForm::NavCancel);
  connect(ui_->nbRefresh, &QToolButton::clicked, this, &TInputForm::NavRefresh);
  // A change of page refreshes the key help and reloads the record view.
  connect(ui_->PageControl1, &QTabWidget::currentChanged, this, [this](int) {
    ShowKeyHelp();
    SyncViews();
  });
  // OnGridRowChanged turns the grid's row moves into record moves.
  connect(ui_->DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { OnGridRowChanged(current.row()); });
  // The librarian's own number is the counter's new start (also a lower one).
  connect(ui_->SpinEdit1, &QSpinBox::valueChanged, this, [this](int value) {
    // Ignores the value changes that SetSpinValue makes itself.
    if (setting_spin_) return;
    Report(RegistrationCounter(&input_registry_).SetByUser(value));
  });
  // Column widths survive the resets of the model (filters, refreshes, reopening).
  auto saved = std::make_shared<std::map<std::string, int>>();
  connect(grid_model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, saved] {
    saved->clear();
    for (const GridColumn& c : CurrentColumns()) (*saved)[c.field] = c.width;
  });
  connect(grid_model_, &QAbstractItemModel::modelReset, this, [this, saved] {
    QHeaderView* header = ui_->DBGrid1->horizontalHeader();
    const auto& cols = grid_model_->columns();
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      auto it = saved->find(cols[i].field);
      int w = 0;
      // Priority: the width saved before the reset, then a fixed layout's own width, then
      // NaturalColumnWidth.
      if (it != saved->end() && it->second > 0) {
        w = it->second;
      } else if (grid_model_->HasFixedColumns() && cols[i].width > 0) {
        w = cols[i].width;
      } else {
        w = NaturalColumnWidth(i);
      }
      header->resizeSection(i, w);
    }
  });
}

// --- Modes and data set ------------------------------------------------------------------

void TInputForm::SetMenu(Menu menu) {
  menu_ = menu;
  QMenuBar* on = menu == Menu::kMenuInput ? menu_input_ : main_menu_;
  QMenuBar* off = menu == Menu::kMenuInput ? main_menu_ : menu_input_;
  // Only the form's menu can be used: the other one is hidden and every item of it
  // disabled, so that its shortcuts (F5 is in both) cannot fire either.
  std::function<void(QWidget*, bool)> set = [&](QWidget* w, bool enabled) {
    for (QAction* a : w->actions()) {
      // Items marked unavailable (the imports) stay disabled in either case; 一覧印刷 needs
      // the register print of the desk program.
      const QVariant mark = a->property("kvAvailable");
      // An item without the kvAvailable property counts as available; one marked false stays
      // disabled in either bar.
      bool available = enabled && (!mark.isValid() || mark.toBool());
      if (a->objectName() == QLatin1String("N13")) available = available && bool(register_print_);
      a->setEnabled(available);
      // Submenu items are judged by their own marks and the bar's `enabled`, not by their parent's
      // result.
      if (a->menu()) set(a->menu(), enabled);
    }
  };
  set(off, false);
  set(on, true);
  off->hide();
  on->show();
}

QAction* TInputForm::MenuItem(const QString& name) const {
  for (QMenuBar* bar : {menu_input_, main_menu_}) {
    // The first match wins: MenuInput before MainMenu, and an item before a menu of the same name.
    for (QAction* a : bar->findChildren<QAction*>(name)) return a;
    for (QMenu* m : bar->findChildren<QMenu*>(name)) return m->menuAction();
  }
  return nullptr;
}

void TInputForm::SetRegisterPrint(RegisterPrintFn fn) {
  register_print_ = std::move(fn);
  // Reapplied so that N13's enabled state follows whether a print function is now set.
  SetMenu(menu_);
}

void TInputForm::SetDataSet(kv::data::Dataset* data_set) {
  if (data_set_ != nullptr) data_set_->RemoveListener(data_set_listener_);
  data_set_ = data_set;
  data_set_listener_ = 0;
  if (data_set_ != nullptr) {
    data_set_listener_ =
        data_set_->AddListener([this](const kv::data::Change&) { ScheduleSync(); });
  }
  grid_model_->SetDataset(data_set_);
  SyncViews();
}

void TInputForm::SetUpEmbedded(kv::core::TDataModule1* dm) {
  // The module's TableZosho becomes the edited data set. N11Click, N12Click and closeEvent hand
  // the same module to TF_CrFilter.
  SetDataModule(dm);
  SetMenu(Menu::kMainMenu);
  SetDataSet(&dm->TableZosho);
  // Hiding Panel3 also switches off F4 and makes ShowKeyHelp pick the text without F4, which is
  // why ShowKeyHelp is called after it.
  ui_->Panel3->hide();
  ShowKeyHelp();
}

void TInputForm::ShowModal() {
  // The local loop ends only on Closed, which closeEvent emits once a close is accepted; a refused
  // close keeps the loop running.
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &TInputForm::Closed, &loop, &QEventLoop::quit);
  show();
  loop.exec();
}

std::filesystem::path TInputForm::TemplatePath() const {
  // Without a set program folder, the template is looked for beside the executable.
  const std::filesystem::path folder =
      program_folder_.empty() ? std::filesystem::path(S(QCoreApplication::applicationDirPath()))
                              : program_folder_;
  return folder / kTemplateName;
}

std::filesystem::path TInputForm::LayoutFile() { return kv::config::WindowsDir() / kLayoutFileName; }

// --- Controls ----------------------------------------------------------------------------

QTabWidget* TInputForm::PageControl1() const { return ui_->PageControl1; }
QWidget* TInputForm::TabSheet1() const { return ui_->TabSheet1; }
QWidget* TInputForm::TabSheet2() const { return ui_->TabSheet2; }
QTableView* TInputForm::DBGrid1() const { return ui_->DBGrid1; }
QFrame* TInputForm::Panel3() const { return ui_->Panel3; }
kv::ui::SpinEdit* TInputForm::SpinEdit1() const { return ui_->SpinEdit1; }
QPushButton* TInputForm::BitBtn1() const { return ui_->BitBtn1; }
QStatusBar* TInputForm::StatusBar1() const { return ui_->StatusBar1; }
QLabel* TInputForm::StatusPanel(int i) const { return status_panels_[i == 0 ? 0 : 1]; }

QPushButton* TInputForm::Button(int n) const {
  // Looked up by object name, so a number with no such button gives null.
  return findChild<QPushButton*>(QStringLiteral("Button%1").arg(n));
}

QToolButton* TInputForm::NavButton(const QString& name) const {
  return findChild<QToolButton*>(name);
}

QWidget* TInputForm::Editor(const std::string& field) const {
  for (const auto& b : bindings_) {
    if (b->field == field) return b->widget;
  }
  return nullptr;
}

const std::vector<std::string>& TInputForm::TabStopFields() {
  static const std::vector<std::string> fields = [] {
    std::vector<std::string> f;
    for (int i = 0; i < kTabStops; ++i) f.push_back(kBindSpecs[i].field);
    return f;
  }();
  return fields;
}

// --- Keeping the views with the data set ---------------------------------------------------

// The data set tells of its changes in the middle of its own steps; the views are brought
// up to date afterwards, at the next turn of the event loop.
void TInputForm::ScheduleSync() {
  // Several changes in one turn of the event loop give a single SyncViews, because the flag stays
  // set until the queued call runs.
  if (sync_scheduled_) return;
  sync_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    sync_scheduled_ = false;
    SyncViews();
  });
}

void TInputForm::SyncViews() {
  LoadRecordView();
  UpdateCommandState();
  if (data_set_ == nullptr || !data_set_->Active()) return;
  // A row the model shows for an appended record takes precedence over the data set's own row.
  const int insert_row = grid_model_->InsertRow();
  const int row = insert_row >= 0 ? insert_row : data_set_->CurrentRow();
  QTableView* grid = ui_->DBGrid1;
  // There is nothing to move when the row is outside the model's range or already current.
  if (row < 0 || row >= grid_model_->rowCount() || grid->currentIndex().row() == row) return;
  // Marks the move as the program's own, so OnGridRowChanged does not treat it as a click and
  // leave the record.
  syncing_grid_ = true;
  const int column = std::max(grid->currentIndex().column(), 0);
  // The column is kept but clamped to the last one; for example, column 5 in a three-column layout
  // becomes column 2.
  grid->selectionModel()->setCurrentIndex(
      grid_model_->index(row, std::min(column, std::max(grid_model_->columnCount() - 1, 0))),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  syncing_grid_ = false;
}

void TInputForm::UpdateCommandState() {
  const bool open = data_set_ != nullptr && data_set_->Active();
  const bool writable = open && data_set_->CanModify();
  const bool pending = open && data_set_->state() != DatasetState::kBrowse;
  kv::ui::EnableNavigator(this, open, writable, pending);
  for (const auto& b : bindings_) {
    if (auto* line = qobject_cast<QLineEdit*>(b->widget)) {
      // Line edits and the memo turn read-only rather than disabled; check boxes and other
      // controls are disabled.
      line->setReadOnly(!writable);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(b->widget)) {
      memo->setReadOnly(!writable);
    } else {
      b->widget->setEnabled(writable);
    }
  }
}

void TInputForm::LoadRecordView() {
  // Guards the check-box click handler while the controls are being filled.
  loading_record_view_ = true;
  const bool open = data_set_ != nullptr && data_set_->Active();
  for (const auto& b : bindings_) {
    kv::data::Field* f = open ? data_set_->FindField(b->field) : nullptr;
    switch (b->kind) {
      case Binding::Kind::kLine:
        // A closed data set or a missing field gives an empty control or an unticked box.
        static_cast<QLineEdit*>(b->widget)->setText(f ? Q(f->AsString()) : QString());
        break;
      case Binding::Kind::kDate: {
        const kv::Date d = f ? f->AsDate() : kv::Date{};
        static_cast<kv::ui::DateEdit*>(b->widget)
            ->SetValue(d.valid() ? QDate(d.year, d.month, d.day) : QDate());
        break;
      }
      case Binding::Kind::kMemo: {
        auto* memo = static_cast<QPlainTextEdit*>(b->widget);
        memo->setPlainText(f ? Q(f->AsString()) : QString());
        // setText already clears a QLineEdit's modified flag; the memo's document has to be
        // cleared by hand.
        memo->document()->setModified(false);
        break;
      }
      case Binding::Kind::kCheck:
        static_cast<QCheckBox*>(b->widget)->setChecked(f != nullptr && f->AsBoolean());
        break;
    }
  }
  loading_record_view_ = false;
}

TInputForm::Binding* TInputForm::BindingOf(QObject* control) {
  for (const auto& b : bindings_) {
    if (b->widget == control) return b.get();
  }
  return nullptr;
}

bool TInputForm::CommitEditor(Binding& b) {
  // A closed data set, or a commit already under way, counts as success. The guard keeps a nested
  // call, such as a focus-out raised while this commit's error box is up, from starting a second
  // commit.
  if (data_set_ == nullptr || !data_set_->Active() || committing_) return true;
  bool modified = false;
  switch (b.kind) {
    case Binding::Kind::kLine:
    case Binding::Kind::kDate:
      modified = static_cast<QLineEdit*>(b.widget)->isModified();
      break;
    case Binding::Kind::kMemo:
      modified = static_cast<QPlainTextEdit*>(b.widget)->document()->isModified();
      break;
    case Binding::Kind::kCheck:
      modified = true;  // called only for a click
      break;
  }
  if (!modified) return true;
  committing_ = true;
  Status st;
  if (data_set_->state() == DatasetState::kBrowse) {
    // Typing into an empty table starts its first record.
    st = data_set_->IsEmpty() ? data_set_->Append() : data_set_->Edit();
  }
  kv::data::Field& f = data_set_->FieldByName(b.field);
  if (st.ok()) {
    switch (b.kind) {
      case Binding::Kind::kLine:
        st = f.SetAsString(S(static_cast<QLineEdit*>(b.widget)->text()));
        break;
      case Binding::Kind::kDate: {
        auto* edit = static_cast<kv::ui::DateEdit*>(b.widget);
        // Text that is not a date gives an error naming the field; an empty edit clears the field
        // to null.
        if (!edit->IsValid()) {
          st = Status::InvalidArgument("「" + b.field + "」の '" + S(edit->text()) +
                                       "' は正しい日付ではありません");
        } else if (edit->IsEmpty()) {
          st = f.Clear();
        } else {
          const QDate d = edit->Value();
          st = f.SetAsDate(kv::Date{d.year(), d.month(), d.day()});
        }
        break;
      }
      case Binding::Kind::kMemo:
        st = f.SetAsString(S(static_cast<QPlainTextEdit*>(b.widget)->toPlainText()));
        break;
      case Binding::Kind::kCheck:
        st = f.SetAsBoolean(static_cast<QCheckBox*>(b.widget)->isChecked());
        break;
    }
  }
  // Only a successful write clears the modified flag. A refused value is therefore offered again
  // at the next focus-out or LeaveRecord, and refused again there.
  if (st.ok()) {
    if (b.kind == Binding::Kind::kLine || b.kind == Binding::Kind::kDate) {
      static_cast<QLineEdit*>(b.widget)->setModified(false);
    } else if (b.kind == Binding::Kind::kMemo) {
      static_cast<QPlainTextEdit*>(b.widget)->document()->setModified(false);
    }
    ScheduleSync();
  }
  const bool ok = Report(st);
  committing_ = false;
  // What was typed stays in the control (still marked changed) to be put right.
  if (!ok && b.kind == Binding::Kind::kCheck) LoadRecordView();
  return ok;
}

bool TInputForm::CommitEditors() {
  for (const auto& b : bindings_) {
    // Check boxes are written when clicked, so only typed controls are committed here; the first
    // refusal stops the walk.
    if (b->kind == Binding::Kind::kCheck) continue;
    if (!CommitEditor(*b)) return false;
  }
  return true;
}

// An empty text counts as null, so a record whose text fields hold only empty strings is still
// untouched; data_set_ must be set.
bool TInputForm::AllFieldsNull() const {
  for (int i = 0; i < data_set_->FieldCount(); ++i) {
    const kv::Value v = data_set_->FieldAt(i).AsValue();
    if (!v.is_null() && !(v.kind() == kv::Value::Kind::kText && v.text().empty())) return false;
  }
  return true;
}

bool TInputForm::LeaveRecord() {
  // True means the record may be left: nothing is open, nothing is pending, an untouched appended
  // record was dropped, or the post succeeded. False keeps the record in edit, and callers stop.
  if (data_set_ == nullptr || !data_set_->Active()) return true;
  if (!CommitEditors()) return false;
  if (data_set_->state() == DatasetState::kInsert && AllFieldsNull()) {
    // An appended record nobody filled in is dropped, not stored empty.
    data_set_->Cancel();
    return true;
  }
  if (data_set_->state() == DatasetState::kBrowse) return true;
  // A browsing record needs nothing; an edited or inserted record is posted, and a refusal is
  // shown.
  return Report(data_set_->Post());
}

bool TInputForm::GoToRow(int row) {
  if (data_set_ == nullptr || !data_set_->Active()) return false;
  // The appended row is already the current one.
  if (row == grid_model_->InsertRow()) return true;
  // Staying on the row being browsed or edited needs no post, so editing goes on.
  if (data_set_->state() == DatasetState::kBrowse && data_set_->CurrentRow() == row) return true;
  if (data_set_->state() == DatasetState::kEdit && data_set_->CurrentRow() == row) return true;
  if (!LeaveRecord()) return false;
  return Report(data_set_->MoveTo(row));
}

void TInputForm::OnGridRowChanged(int current) {
  // Ignored while SyncViews moves the grid itself, and for the appended row, which is already
  // current.
  if (syncing_grid_ || data_set_ == nullptr || !data_set_->Active() || current < 0) return;
  if (current == grid_model_->InsertRow()) return;
  bool ok = LeaveRecord();
  // The post may have moved rows about (the new record into its place in the order); the
  // grid's current index has moved with them.
  const int target = ui_->DBGrid1->currentIndex().row();
  if (ok && target >= 0 && target != grid_model_->InsertRow()) {
    ok = Report(data_set_->MoveTo(target));
  }
  if (!ok) {
    // Back to the record that stays in edit.
    ScheduleSync();
  }
  SyncViews();
}

// --- Status bar, views ------------------------------------------------------------------

void TInputForm::ShowKeyHelp() {
  if (ui_->PageControl1->currentWidget() == ui_->TabSheet1) {
    status_panels_[0]->setText(ui_->Panel3->isHidden() ? kKeyHelpGridEmbedded : kKeyHelpGrid);
  } else {
    status_panels_[0]->setText(kKeyHelpRecord);
  }
}

void TInputForm::ActivateGrid() { ui_->PageControl1->setCurrentWidget(ui_->TabSheet1); }

void TInputForm::N5Click() {
  if (ui_->PageControl1->currentWidget() == ui_->TabSheet1) {
    ui_->PageControl1->setCurrentWidget(ui_->TabSheet2);
  } else {
    ui_->PageControl1->setCurrentWidget(ui_->TabSheet1);
  }
  ShowKeyHelp();
}

void TInputForm::TableEditAfterOpen() {
  // The caption is the program title, an ideographic space (U+3000) and the table name.
  setWindowTitle(QString::fromUtf8(kOpenCaption) + QChar(0x3000) + Q(table_edit_.TableName()));
}

// --- Messages ---------------------------------------------------------------------------

bool TInputForm::Report(const Status& st) {
  // True for an ok status; otherwise the message goes to an error box and the caller is told to
  // stop.
  if (st.ok()) return true;
  ShowError(Q(st.message()));
  return false;
}

void TInputForm::ShowError(const QString& text) {
  Dialogs().MessageBox(text, kv::ui::ApplicationTitle(), kv::ui::kOk, kv::ui::Icon::kError);
}

// --- Checks -----------------------------------------------------------------------------

bool TInputForm::HinagataCheck(const QString& path) {
  QString name = path;
  // The name after the last '\', ':' or '/' is compared case-insensitively, so
  // "D:\data\TMODEL.DBF" is refused wherever it lies.
  const int cut = std::max({int(name.lastIndexOf('\\')), int(name.lastIndexOf(':')),
                            int(name.lastIndexOf('/'))});
  name = name.mid(cut + 1);
  if (name.compare(QString::fromLatin1(kTemplateName), Qt::CaseInsensitive) == 0) {
    Dialogs().MessageBox(QStringLiteral("そのファイルは雛形なので選択できません"),
                         QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kError);
    return false;
  }
  return true;
}

bool TInputForm::CheckTourokuNo() {
  // MessageForm shows while the table is searched and is hidden on every way out.
  if (MessageForm != nullptr) MessageForm->ShowAndPaint();
  auto hide = [] {
    if (MessageForm != nullptr) MessageForm->hide();
  };
  if (data_set_ == nullptr || !data_set_->Active()) {
    hide();
    return true;
  }
  // A record that cannot be stored keeps the form from being left.
  if (!LeaveRecord()) {
    hide();
    return false;
  }
  const int row = data_set_->CurrentRow();
  // Locate with a null value finds a record without a 登録番号. It moves the cursor, which is put back
  // below.
  const Status st = data_set_->Locate(kNumberField, {kv::Value()});
  bool result = true;
  if (st.ok()) {
    hide();
    // Only Cancel here, or a failed LeaveRecord, makes the check fail. A table without the field,
    // or with no such record, passes silently.
    result = Dialogs().MessageBox(
                 QStringLiteral("登録番号が入力されていないデータがありますがよろしいですか"),
                 QStringLiteral("確認"), kv::ui::kOk | kv::ui::kCancel,
                 kv::ui::Icon::kWarning) == kv::ui::kOk;
  } else if (!st.IsNotFound() && data_set_->FindField(kNumberField) != nullptr) {
    // A table that cannot be read must not keep the librarian from leaving it.
    hide();
    Report(st);
  }
  // Back to the row the librarian was on before the search.
  if (row >= 0) data_set_->MoveTo(row);
  hide();
  SyncViews();
  return result;
}

// --- File commands ------------------------------------------------------------------------

bool TInputForm::OpenTableEdit(const QString& path) {
  // On failure TableEdit stays closed and the views go empty.
  table_edit_.Close();
  table_edit_.SetTableName(S(path));
  if (!Report(table_edit_.Open())) {
    SyncViews();
    return false;
  }
  TableEditAfterOpen();
  SyncViews();
  return true;
}

void TInputForm::New1Click() {
  ActivateGrid();
  if (!CheckTourokuNo()) return;
  QString path = Dialogs().SaveFile(QStringLiteral("新規作成"), QString(),
                                    QString::fromUtf8(kDbfFilter), QStringLiteral("dbf"),
                                    QString(), /*ask_overwrite=*/true);
  if (path.isEmpty()) return;
  // A name typed without an extension gets ".dbf" before the template check.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".dbf");
  if (!HinagataCheck(path)) return;
  // The open table is remembered so that it can be reopened if creating fails.
  const QString previous = table_edit_.Active() ? Q(table_edit_.TableName()) : QString();
  table_edit_.Close();
  kv::dbase::CreateOptions options;
  options.overwrite = true;
  Status st = kv::dbase::Table::Copy(TemplatePath(), std::filesystem::path(S(path)), options);
  if (st.ok()) st = AddProductionIndex(std::filesystem::path(S(path)));
  if (!st.ok()) {
    Report(st);
    // Nothing was replaced unless the copy went through; the table in use comes back.
    if (!previous.isEmpty()) OpenTableEdit(previous);
    return;
  }
  // The new table is opened only after the copy and the index have succeeded.
  OpenTableEdit(path);
}

void TInputForm::Open1Click() {
  ActivateGrid();
  if (!CheckTourokuNo()) return;
  // The folder last opened from is kept in the store under Input/RerekiDir, and is written again
  // only after a successful open.
  const QString dir = Q(input_registry_.ReadString("Input", "RerekiDir", ""));
  const QString path = Dialogs().OpenFile(QStringLiteral("開く"), dir,
                                          QString::fromUtf8(kDbfFilter), QStringLiteral("dbf"));
  if (path.isEmpty()) return;
  if (!HinagataCheck(path)) return;
  if (!OpenTableEdit(path)) return;
  // Columns wider than the grid are cut to fit the newly opened table.
  LimitColumnWidths();
  Report(input_registry_.WriteString("Input", "RerekiDir", FolderOf(path)));
}

void TInputForm::SaveAs1Click() {
  ActivateGrid();
  if (!CheckTourokuNo()) return;
  if (!table_edit_.Active()) {
    Dialogs().MessageBox(QString::fromUtf8(kNotOpen), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return;
  }
  QString path = Dialogs().SaveFile(QStringLiteral("別のテーブルに保存"), QString(),
                                    QString::fromUtf8(kDbfFilter), QStringLiteral("dbf"),
                                    QString(), /*ask_overwrite=*/true);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".dbf");
  if (!HinagataCheck(path)) return;
  const QString source = Q(table_edit_.TableName());
  // The table is closed during the copy and reopened at the same row. The copy's error is shown
  // only after reopening, so the form is usable when the box appears.
  const int row = table_edit_.CurrentRow();
  table_edit_.Close();
  kv::dbase::CreateOptions options;
  options.overwrite = true;
  const Status st = kv::dbase::Table::Copy(table_edit_.TablePath(),
                                           std::filesystem::path(S(path)), options);
  // The form goes on with the table it had, not the copy.
  if (OpenTableEdit(source) && row >= 0) table_edit_.MoveTo(row);
  Report(st);
}

void TInputForm::N8Click() {
  std::error_code ec;
  // A missing layout file is no error; the error code is dropped.
  std::filesystem::remove(LayoutFile(), ec);
  Dialogs().ShowMessage(QStringLiteral("一度ファイルを閉じてから有効となります"));
}

void TInputForm::Exit1Click() { close(); }

// --- Grid layout ----------------------------------------------------------------------------

std::vector<GridColumn> TInputForm::CurrentColumns() const {
  std::vector<GridColumn> out = grid_model_->Layout();
  QHeaderView* header = ui_->DBGrid1->horizontalHeader();
  // The model's layout, with each column's current width taken from the header.
  for (int i = 0; i < static_cast<int>(out.size()); ++i) out[i].width = header->sectionSize(i);
  return out;
}

void TInputForm::ApplyColumns(const std::vector<GridColumn>& columns) {
  grid_model_->SetLayout(columns);
  QHeaderView* header = ui_->DBGrid1->horizontalHeader();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    // A width of 0 leaves that column as the header has it.
    if (columns[i].width > 0) header->resizeSection(i, columns[i].width);
  }
}

void TInputForm::LimitColumnWidths() {
  QHeaderView* header = ui_->DBGrid1->horizontalHeader();
  // The grid's width less 50 pixels; for example, 750 for an 800-pixel grid.
  const int limit = ui_->DBGrid1->width() - 50;
  for (int i = 0; i < grid_model_->columnCount(); ++i) {
    if (header->sectionSize(i) > limit) header->resizeSection(i, limit);
  }
}

// Writes the current columns and widths to the layout file that FormShow reads.
void TInputForm::Button5Click() { Report(SaveGridLayout(LayoutFile(), CurrentColumns())); }

void TInputForm::FormShow() {
  std::vector<GridColumn> columns;
  const Status st = LoadGridLayout(LayoutFile(), &columns);
  // A stored layout file wins. A missing one is silent; any other read error is shown before
  // falling back to per-column widths.
  if (st.ok()) {
    ApplyColumns(columns);
    return;
  }
  if (!st.IsNotFound()) Report(st);
  QHeaderView* header = ui_->DBGrid1->horizontalHeader();
  const int limit = ui_->DBGrid1->width() - 50;
  for (int i = 0; i < grid_model_->columnCount(); ++i) {
    // A width the store holds wins; without one the column fits its heading and its field
    // (a fixed 40 pixels showed "19…" for every year and date).
    const int stored = input_registry_.ReadInteger("ColumWidth", std::to_string(i), 0);
    // Stored widths are read by column number from the "ColumWidth" section and cut to the grid
    // width.
    header->resizeSection(i, stored > 0 ? std::min(stored, limit) : NaturalColumnWidth(i));
  }
}

int TInputForm::NaturalColumnWidth(int column) const {
  QTableView* grid = ui_->DBGrid1;
  const int field = grid_model_->FieldIndex(column);
  // A column without a field is sized for 10 characters.
  const int chars = field >= 0 && data_set_ ? data_set_->FieldAt(field).display_width() : 10;
  const QFontMetrics fm = grid->fontMetrics();
  const int char_width = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QChar('0')));
  // The field's own width, but no wider than a short title: the text fields of 254 bytes
  // would each take the whole grid. The heading is read whole up to that width.
  const int widest = kDefaultColumnChars * char_width + 16;
  // Example with 8-pixel digits: a 254-character field is clamped to 24, giving 24 × 8 + 16 = 208.
  // A 2-character field gets 4 × 8 + 16 = 48, widened to a heading hint of 60.
  const int content = std::clamp(chars, 4, kDefaultColumnChars) * char_width + 16;
  const int heading = grid->horizontalHeader()->sectionSizeHint(column);
  const int limit = std::max(grid->width() - 50, 40);
  // The larger of content and heading, capped at 24 characters and at the grid width less 50
  // (never below 40).
  return std::min({std::max(content, heading), widest, limit});
}

void TInputForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the program's own show loads the layout, not a spontaneous one from the window system
  // such as a restore.
  if (!event->spontaneous()) FormShow();
}

// --- Closing ----------------------------------------------------------------------------

void TInputForm::closeEvent(QCloseEvent* event) {
  // The query filter is released first, so TableZosho is back before the number check. It stays
  // released even when the close is then refused.
  if (cr_filter_on_) {
    TF_CrFilter release(this, data_module_, this);
    release.Kaijo();
  }
  // Cancel on the missing-number question keeps the form open.
  if (!CheckTourokuNo()) {
    event->ignore();
    return;
  }
  // The spin box's value goes to the counter as the form closes; a failure is shown but does not
  // stop the close.
  Report(RegistrationCounter(&input_registry_).Close(ui_->SpinEdit1->value()));
  event->accept();
  // Ends ShowModal's local loop.
  emit Closed();
}

// --- Selection file and clipboard -------------------------------------------------------

std::vector<int> TInputForm::SelectedRows() const {
  return SelectedDataRows(ui_->DBGrid1, grid_model_);
}

QStringList TInputForm::SelectedNumbers() const {
  QStringList out;
  if (data_set_ == nullptr || !data_set_->Active()) return out;
  const kv::data::Field* f = data_set_->FindField(kNumberField);
  for (int row : SelectedRows()) {
    // One line per selected row; the line is empty when the table has no 登録番号 field.
    out << (f ? Q(SelectionNumberText(data_set_->ValueAt(row, f->index()))) : QString());
  }
  return out;
}

QStringList TInputForm::SelectedClipLines(ClipSeparator separator) const {
  QStringList out;
  if (data_set_ == nullptr || !data_set_->Active()) return out;
  const QString sep = separator == ClipSeparator::kTab ? QStringLiteral("\t") : QStringLiteral(" ");
  auto value = [this](int row, const char* name) {
    const kv::data::Field* f = data_set_->FindField(name);
    // As the grid shows it: bytes CP932 has no character for go out as the geta mark.
    return f ? Q(kv::data::Field::TextOf(data_set_->ValueAt(row, f->index()))) : QString();
  };
  for (int row : SelectedRows()) {
    // Tab or space between title, author, publisher and call number, but a slash between 分類記号 and
    // 図書記号, e.g. "<title>\t<author>\t<publisher>\t913.6/ナ".
    out << value(row, "書名") + sep + value(row, "著者名") + sep + value(row, "出版者") + sep +
               value(row, "分類記号") + "/" + value(row, "図書記号");
  }
  return out;
}

void TInputForm::WriteNumber() {
  ActivateGrid();
  if (SelectedRows().empty()) {
    Dialogs().MessageBox(QString::fromUtf8(kSelectFirst), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return;
  }
  QString path = Dialogs().SaveFile(QStringLiteral("選択番号ファイル出力"),
                                    Q(input_registry_.ReadString("tsf", "RerekiDir", "")),
                                    QString::fromUtf8(kTsfFilter), QStringLiteral("tsf"),
                                    QStringLiteral("*.tsf"), /*ask_overwrite=*/false);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".tsf");
  std::string text;
  // Each number goes on its own CRLF line, and the file is written as CP932.
  for (const QString& line : SelectedNumbers()) text += S(line) + "\r\n";
  if (!Report(WriteCp932File(path, text))) return;
  Report(input_registry_.WriteString("tsf", "RerekiDir", FolderOf(path)));
}

void TInputForm::CopyClip(ClipSeparator separator) {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  if (SelectedRows().empty()) {
    Dialogs().MessageBox(QString::fromUtf8(kSelectFirst), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return;
  }
  QString text;
  // Every line, the last included, ends in CRLF.
  for (const QString& line : SelectedClipLines(separator)) text += line + QStringLiteral("\r\n");
  QGuiApplication::clipboard()->setText(text);
}

// --- Editing aids -----------------------------------------------------------------------

void TInputForm::SetSpinValue(int64_t value) {
  setting_spin_ = true;
  // Clamped to the spin box's range, so 0 or a negative value shows as 1.
  ui_->SpinEdit1->setValue(
      static_cast<int>(std::clamp<int64_t>(value, 1, kMaxRegistrationNumber)));
  setting_spin_ = false;
}

bool TInputForm::TakeNumber(bool for_new_record, int64_t* number) {
  // The record being numbered may already hold the number (a second press on the last
  // record): that is no clash.
  int64_t own = -1;
  // Only an existing record can already hold a number; a new record, or one being inserted, has
  // none of its own.
  if (!for_new_record && data_set_ != nullptr && data_set_->state() != DatasetState::kInsert) {
    const kv::Value v = data_set_->FieldByName(kNumberField).AsValue();
    if (v.is_number()) own = static_cast<int64_t>(std::llround(v.AsDouble()));
  }
  auto taken = [this, own](int64_t n) {
    // Only TableEdit is checked for holders; with another data set, such as the desk's TableZosho,
    // no number counts as taken here.
    if (data_set_ != &table_edit_) return false;
    int holders = table_edit_.KeyHolders(kv::Value::Integer(n));
    // Example: the record already holds 120 and the key has one holder; taking away its own leaves
    // 0, so 120 is free for it.
    if (n == own) --holders;
    return holders > 0;
  };
  if (!Report(RegistrationCounter(&input_registry_).Take(ui_->SpinEdit1->value(), taken, number))) {
    return false;
  }
  // The spin box moves past the number taken, e.g. to 121 after 120.
  SetSpinValue(*number + 1);
  return true;
}

void TInputForm::Button1Click() {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  if (!LeaveRecord()) return;
  if (!Report(data_set_->Edit())) return;
  // Today's date goes into 登録日; a refusal cancels the edit, so no half-changed record stays.
  if (!Report(data_set_->FieldByName("登録日").SetAsDate(kv::Date::Today()))) {
    data_set_->Cancel();
    return;
  }
  if (!Report(data_set_->Post())) return;
  // Moving on to the next record lets repeated presses stamp the records one after another.
  Report(data_set_->Next());
  SyncViews();
}

void TInputForm::Button2Click() {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  if (!LeaveRecord()) return;
  if (data_set_->IsEmpty()) return;
  int64_t n = 0;
  // An empty table gets no number. The number is taken before Edit, so a refused number leaves the
  // record untouched.
  if (!TakeNumber(/*for_new_record=*/false, &n)) return;
  if (!Report(data_set_->Edit())) return;
  if (!Report(data_set_->FieldByName(kNumberField).SetAsInteger(n))) {
    data_set_->Cancel();
    return;
  }
  if (!Report(data_set_->Post())) return;
  Report(data_set_->Next());
  SyncViews();
}

void TInputForm::Button3Click() {
  if (!table_edit_.Active() || table_edit_.IsEmpty()) return;
  if (!LeaveRecord()) return;
  std::vector<std::string> texts;
  // Fields from index 2 up to kImportFields (or the table's field count, if that is less) are
  // copied; the first two are left empty in the new record.
  const int n = std::min(table_edit_.FieldCount(), static_cast<int>(kImportFields));
  // The values are read before Append, which makes the new, empty record current.
  for (int i = 2; i < n; ++i) texts.push_back(table_edit_.FieldAt(i).AsString());
  if (!Report(table_edit_.Append())) return;
  for (int i = 2; i < n; ++i) {
    if (!Report(table_edit_.FieldAt(i).SetAsString(texts[i - 2]))) {
      table_edit_.Cancel();
      return;
    }
  }
  Report(table_edit_.Post());
  SyncViews();
}

void TInputForm::N9Click() {
  if (!table_edit_.Active()) return;
  if (!LeaveRecord()) return;
  // Walks every row. A record gets 分類 only when 分類 is null and 分類記号 is not empty; e.g. "913.6"
  // gives 9.
  for (int row = 0; row < table_edit_.RecordCount(); ++row) {
    if (!Report(table_edit_.MoveTo(row))) return;
    kv::data::Field& bunrui = table_edit_.FieldByName("分類");
    const std::string mark = table_edit_.FieldByName("分類記号").AsString();
    if (!bunrui.IsNull() || mark.empty()) continue;
    if (!Report(table_edit_.Edit())) return;
    // 分類 holds a number: a mark that does not begin with a digit stops the command here,
    // the records before it keep their new 分類.
    if (!Report(table_edit_.FieldByName("分類").SetAsString(FirstChar(mark)))) {
      table_edit_.Cancel();
      SyncViews();
      return;
    }
    if (!Report(table_edit_.Post())) return;
  }
  SyncViews();
}

void TInputForm::GoTo1Click() {
  QString answer;
  if (!Dialogs().InputQuery(QStringLiteral("検索"), QStringLiteral("登録番号を入力してください"),
                            &answer)) {
    return;
  }
  bool ok = false;
  const qlonglong number = answer.trimmed().toLongLong(&ok);
  // Text that is not a whole number is refused before the record is left.
  if (!ok) {
    Dialogs().MessageBox(QStringLiteral("正しい番号を入力してください"), QStringLiteral("エラー"),
                         kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  // The row before the search, restored when the number is not found.
  const int row = data_set_->CurrentRow();
  const Status st = data_set_->Locate(kNumberField, {kv::Value::Integer(number)});
  if (st.IsNotFound()) {
    if (row >= 0) data_set_->MoveTo(row);
    Dialogs().MessageBox(QStringLiteral("その登録番号の資料はありません"), QStringLiteral("確認"),
                         kv::ui::kOk, kv::ui::Icon::kWarning);
  } else {
    // Any other outcome goes through Report: a found record stays current and no box appears.
    Report(st);
  }
  SyncViews();
}

void TInputForm::N11Click() {
  // Only the desk program has a data module, so the query filter does nothing in the stand-alone
  // program.
  if (data_module_ == nullptr) return;
  if (!LeaveRecord()) return;
  TF_CrFilter dialog(this, data_module_, this);
  dialog.exec();
  // The dialog may have put QueryZosho into the form, and the views follow it.
  SyncViews();
}

void TInputForm::N12Click() {
  if (data_module_ == nullptr) return;
  if (!LeaveRecord()) return;
  TF_CrFilter release(this, data_module_, this);
  release.Kaijo();
  SyncViews();
}

void TInputForm::N13Click() {
  // The list print needs the query filter's result.
  if (!cr_filter_on_) {
    Dialogs().ShowMessage(QStringLiteral("絞込みしてください"));
    return;
  }
  QString title;
  if (!Dialogs().InputQuery(QStringLiteral("印刷台帳のタイトルの入力"),
                            QStringLiteral("印刷したい台帳のタイトルをつけてください"), &title)) {
    // A cancelled title prompt still prints, with an empty title.
    title.clear();
  }
  if (register_print_) register_print_(title);
}

void TInputForm::Button4Click() {
  if (data_set_ == nullptr || !data_set_->Active()) {
    Dialogs().MessageBox(QString::fromUtf8(kNotOpen), QStringLiteral("確認"), kv::ui::kOk,
                         kv::ui::Icon::kError);
    return;
  }
  // The button's text tells whether the filter is on (see kQuickFilterOn).
  if (ui_->Button4->text() == QString::fromUtf8(kQuickFilterOn)) {
    StopQuickFilter();
    return;
  }
  // Without a registered search window, nothing happens.
  if (quick_search_ != nullptr) quick_search_->ShowOver(this);
}

void TInputForm::Button6Click() {
  QPrinter printer(QPrinter::HighResolution);
  if (!Dialogs().PrintSetup(&printer)) return;
  if (!PrintFormImage(&printer)) {
    ShowError(QStringLiteral("印刷できませんでした"));
  }
}

bool TInputForm::PrintFormImage(QPrinter* printer) {
  printer->setPageOrientation(QPageLayout::Landscape);
  // The whole window as shown is printed in landscape, scaled to the page with its proportions
  // kept: a 1000 × 600 image on a 7000 × 5000 page becomes 7000 × 4200.
  const QPixmap image = grab();
  QPainter painter;
  if (!painter.begin(printer)) return false;
  const QRect page = painter.viewport();
  QSize size = image.size();
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRect(page.topLeft(), size), image);
  return painter.end();
}

// --- Keys ---------------------------------------------------------------------------------

bool TInputForm::DBGrid1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // True consumes the key; with no open data set, the grid gets every key.
  if (data_set_ == nullptr || !data_set_->Active()) return false;
  if (key == Qt::Key_F3 && modifiers == Qt::NoModifier) {
    NavInsert();
    return true;
  }
  if (key == Qt::Key_F4 && modifiers == Qt::NoModifier) {
    // Out of reach in the desk program, where the insert panel is hidden.
    if (ui_->Panel3->isHidden()) return true;
    if (!LeaveRecord()) return true;
    int64_t n = 0;
    // The number is taken first, then Append runs, so a refused number appends nothing.
    if (!TakeNumber(/*for_new_record=*/true, &n)) return true;
    if (!Report(data_set_->Append())) return true;
    if (!Report(data_set_->FieldByName(kNumberField).SetAsInteger(n))) {
      data_set_->Cancel();
      return true;
    }
    Report(data_set_->Post());
    SyncViews();
    return true;
  }
  if (key == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
    NavDelete();
    return true;
  }
  return false;
}

void TInputForm::FocusNextTabStop(QWidget* from, bool forward) {
  std::vector<QWidget*> stops;
  for (const auto& b : bindings_) {
    if (b->tab_stop) stops.push_back(b->widget);
  }
  if (stops.empty()) return;
  // A control that is not a tab stop starts from the first stop going forward or the last going
  // back.
  auto it = std::find(stops.begin(), stops.end(), from);
  const int n = static_cast<int>(stops.size());
  int next;
  if (it == stops.end()) {
    next = forward ? 0 : n - 1;
  } else {
    const int i = static_cast<int>(it - stops.begin());
    // The ends wrap round: with 16 stops, forward from stop 15 goes to 0 and back from 0 goes to
    // 15.
    next = forward ? (i + 1) % n : (i + n - 1) % n;
  }
  stops[next]->setFocus(Qt::TabFocusReason);
}

bool TInputForm::DBEdit1KeyDown(QWidget* control, int key) {
  switch (key) {
    case Qt::Key_F3:
      if (data_set_ != nullptr && data_set_->Active()) NavInsert();
      return true;
    case Qt::Key_PageUp:
      if (data_set_ != nullptr && data_set_->Active()) NavPrior();
      return true;
    case Qt::Key_PageDown:
      if (data_set_ != nullptr && data_set_->Active()) NavNext();
      return true;
    case Qt::Key_Up:
      // Up and Down move between tab stops instead of reaching the control, the memo included.
      FocusNextTabStop(control, false);
      return true;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter never reaches the control: the memo gets no line break from it.
      FocusNextTabStop(control, true);
      return true;
    default:
      return false;
  }
}

bool TInputForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == ui_->DBGrid1) {
      if (DBGrid1KeyDown(key->key(), key->modifiers())) return true;
    } else if (Binding* b = BindingOf(watched)) {
      // Only keys without Shift, Ctrl or Alt (the keypad flag aside) are taken over; other keys
      // reach the control unchanged.
      const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
      if (plain && DBEdit1KeyDown(b->widget, key->key())) return true;
    }
  } else if (event->type() == QEvent::FocusOut) {
    if (Binding* b = BindingOf(watched); b != nullptr && b->kind != Binding::Kind::kCheck) {
      // Leaving a typed control writes it; check boxes are written on click instead.
      CommitEditor(*b);
    } else if (watched == ui_->DBGrid1 && data_set_ != nullptr &&
               data_set_->state() == DatasetState::kInsert) {
      // An appended row left as it was goes when the grid loses the focus (not to its own
      // cell editor).
      QWidget* now = QApplication::focusWidget();
      if ((now == nullptr || !ui_->DBGrid1->isAncestorOf(now)) && AllFieldsNull()) {
        data_set_->Cancel();
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- Navigator ---------------------------------------------------------------------------

void TInputForm::NavFirst() {
  // Every move first stores or drops the record in edit; a refusal leaves the cursor where it is.
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->First());
  SyncViews();
}

void TInputForm::NavPrior() {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->Prior());
  SyncViews();
}

void TInputForm::NavNext() {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->Next());
  SyncViews();
}

void TInputForm::NavLast() {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->Last());
  SyncViews();
}

void TInputForm::NavInsert() {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->Append());
  SyncViews();
}

void TInputForm::NavDelete() {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  // An appended record can be deleted even with no current row; otherwise there must be a current
  // row.
  if (data_set_->state() != DatasetState::kInsert && data_set_->CurrentRow() < 0) return;
  if (Dialogs().MessageBox(QStringLiteral("レコードを削除しますか？"), QStringLiteral("確認"),
                           kv::ui::kOk | kv::ui::kCancel, kv::ui::Icon::kQuestion) != kv::ui::kOk) {
    return;
  }
  Report(data_set_->Delete());
  SyncViews();
}

void TInputForm::NavEdit() {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  Report(data_set_->Edit());
  SyncViews();
}

void TInputForm::NavPost() {
  // Editors are committed but the record is not left. Unlike LeaveRecord, this posts an untouched
  // appended record instead of dropping it.
  if (data_set_ == nullptr || !data_set_->Active() || !CommitEditors()) return;
  Report(data_set_->Post());
  SyncViews();
}

void TInputForm::NavCancel() {
  if (data_set_ == nullptr || !data_set_->Active()) return;
  // Nothing is committed: typed text is thrown away when SyncViews reloads the controls.
  data_set_->Cancel();
  SyncViews();
}

void TInputForm::NavRefresh() {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return;
  Report(data_set_->Refresh());
  SyncViews();
}

// --- The quick search ---------------------------------------------------------------------

TInputForm::QuickFilter TInputForm::StartQuickFilter(const std::string& field,
                                                     const std::string& text) {
  if (data_set_ == nullptr || !data_set_->Active() || !LeaveRecord()) return QuickFilter::kFailed;
  quick_field_ = field;
  quick_text_ = text;
  // Checked once here: a filter that met a field it cannot read at every record would
  // otherwise tell so once per record.
  quick_type_error_ = field.empty() || data_set_->FindField(field) == nullptr;
  // Example: with no field chosen this message appears, yet the filter is still set.
  // TableEditFilterRecord then keeps every record, so a non-empty table reports kFound and the
  // button turns to 絞込解除.
  if (quick_type_error_) Dialogs().ShowMessage(QStringLiteral("入力データの型が違います。"));
  // The pass that filters the records now judges them all beforehand, on several cores;
  // later passes (after an edit, a refresh, another program's write) judge each record as
  // they read it, so the judgement made here is used for this pass only.
  JudgeAllRecords();
  Status st = data_set_->SetOnFilterRecord(
      [this](kv::data::Dataset& ds) { return TableEditFilterRecord(ds); });
  if (st.ok()) st = data_set_->SetFiltered(true);
  // Counted while the judgement still exists; it is cleared straight after this first pass.
  const bool none = st.ok() && data_set_->RecordCount() == 0;
  quick_judged_.clear();
  // A failure removes the callback again, so the form is not left half-filtered.
  if (!Report(st)) {
    StopQuickFilter();
    return QuickFilter::kFailed;
  }
  if (none) {
    StopQuickFilter();
    return QuickFilter::kNone;
  }
  ui_->Button4->setText(QString::fromUtf8(kQuickFilterOn));
  SyncViews();
  return QuickFilter::kFound;
}

void TInputForm::StopQuickFilter() {
  if (data_set_ != nullptr) {
    // If the callback cannot be removed, the filter stays on and the button keeps 絞込解除.
    if (!Report(data_set_->SetOnFilterRecord(nullptr))) return;
    if (!Report(data_set_->SetFiltered(false))) return;
  }
  ui_->Button4->setText(QString::fromUtf8(kQuickFilterOff));
  SyncViews();
}

void TInputForm::JudgeAllRecords() {
  quick_judged_.clear();
  // Only a first pass over TableEdit, with non-empty text on a character field, is judged ahead;
  // every other case reads record by record.
  if (data_set_ != &table_edit_ || quick_type_error_ || quick_field_ == kNumberField ||
      quick_text_.empty()) {
    return;
  }
  const kv::dbase::Table* table = table_edit_.table();
  kv::data::Field* f = table_edit_.FindField(quick_field_);
  if (table == nullptr || f == nullptr || f->kind() != kv::data::FieldKind::kData) return;
  const int column = table->FieldIndex(quick_field_);
  // Only dBase type 'C' columns are matched straight from the table.
  if (column < 0 || table->fields()[column].type != 'C') return;
  quick_judged_ = MatchTextField(*table, column, quick_text_);
}

bool TInputForm::TableEditFilterRecord(kv::data::Dataset& data_set) {
  // The registration number is a jump, not a filter.
  if (quick_field_ == kNumberField || quick_type_error_) return true;
  const uint32_t id = data_set.FilterRecordId();
  // An id of 0, an id past the judged list, or an unread entry falls back to reading the record.
  if (&data_set == &table_edit_ && id > 0 && id < quick_judged_.size() &&
      quick_judged_[id] != QuickMatch::kUnread) {
    return quick_judged_[id] == QuickMatch::kYes;
  }
  kv::data::Field* f = data_set.FindField(quick_field_);
  // A data set without the field keeps every record.
  if (f == nullptr) return true;
  // Read once: the value decides both whether it is empty and what it says.
  return QuickValueMatches(f->AsValue(), quick_text_);
}

// --- The desk program's use ------------------------------------------------------------------

void EditCollection(QWidget* owner, kv::core::TDataModule1* dm, RegisterPrintFn register_print) {
  auto* entry = new TInputForm(owner);
  // The search window is owned by `owner`, not by the entry form, and registers itself with the
  // entry form.
  auto* quick = new TEditSerchForm(entry, owner);
  entry->SetUpEmbedded(dm);
  entry->SetRegisterPrint(std::move(register_print));
  entry->ShowModal();
  // The filter dialog may have asked for a live result.
  dm->QueryZosho.SetRequestLive(false);
  // The entry form goes first: its destructor clears InputForm, so the search window's destructor
  // then skips the freed form.
  delete entry;
  delete quick;
}

}  // namespace kv::forms
