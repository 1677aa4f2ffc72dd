// TInputForm: the one editor of catalogue records in the 41-field layout of 図書
// ("キラベルデータ入力"). It runs in two ways:
//
//  - stand-alone, as EntryApp's main window: menu MenuInput, its own table TableEdit on a
//    catalogue table file the librarian creates from the template Tmodel.dbf (新規作成),
//    opens (開く) or copies (別のテーブルに保存); the insert panel Panel3 is shown;
//  - embedded, in the desk program, for one modal use on the live 図書 table: menu
//    MainMenu, data set DataModule1.TableZosho, Panel3 hidden (EditCollection below).
//
// Every command works on the data set that DataSet() holds at that moment (TableEdit,
// TableZosho, or QueryZosho while the query filter of TF_CrFilter is in force). The two
// modes differ only in the menu in use and whether Panel3 is shown.
//
// Editing follows the data-aware controls it stands for: a change in a grid cell or a
// record-view field puts the current record in edit (taking its lock) and sets the field;
// the record is posted when the user leaves it (another row, PgUp/PgDn, a command that
// moves) or presses データの登録 on the navigator. A post the engine refuses (a value that
// does not fit, a registration number another record has) is shown and leaves the record
// in edit with everything typed, to be put right or cancelled.
//
// Registration numbers: the insert panel hands out numbers through RegistrationCounter
// (never backwards, see registration_counter.h); TableEdit refuses a number that another
// record of its table has (unique_number_dataset.h), and the live 図書 refuses it through
// its index.
//
// Saved state: the next number and the folders last used in the per-user store
// (kv::config::UserStore, sections 登録番号, Input, tsf, ColumWidth); the grid's columns in
// WindowsDir()/Input.clm, shared by both programs.
//
// User-interface thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/user_store.h"
#include "platform/base/status.h"
#include "shared/forms/input_grid.h"
#include "shared/forms/quick_match.h"
#include "shared/forms/unique_number_dataset.h"

class QAction;
class QFrame;
class QLabel;
class QMenuBar;
class QPrinter;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableView;
class QToolButton;

namespace Ui {
class TInputForm;
}

namespace kv::core {
class TDataModule1;
}

namespace kv::data {
class Dataset;
}

namespace kv::ui {
class SpinEdit;
}

namespace kv::forms {

class TEditSerchForm;

// The record buffer of the TRCD and NDL-OPAC imports: entry i for field i of the 図書
// layout (0 登録日 .. 40 TRCDNO).
inline constexpr int kImportFields = 41;
extern std::array<std::string, kImportFields> ImportRecord;

// Prints the register of the filtered records (一覧印刷) under `title`; set by the desk
// program, which owns the register report.
using RegisterPrintFn = std::function<void(const QString& title)>;

// The separator of the clipboard text.
enum class ClipSeparator { kTab, kBlank };

class TInputForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 46;

  enum class Menu {
    kMenuInput,  // stand-alone (EntryApp)
    kMainMenu,   // embedded (desk program)
  };

  // FormCreate: TableEdit without a record filter, the next number from the store into
  // SpinEdit1, the grid view active, CrFilterOn cleared. The form starts in stand-alone
  // mode with no table open. Sets the global InputForm.
  explicit TInputForm(QWidget* parent = nullptr);
  ~TInputForm() override;

  // --- Modes and what the commands work on ---

  // Makes `menu` the form's menu; the other one's items and shortcuts are out of reach.
  void SetMenu(Menu menu);
  Menu CurrentMenu() const { return menu_; }
  QMenuBar* MenuInput() const { return menu_input_; }
  QMenuBar* MainMenu() const { return main_menu_; }
  // A menu item of either menu by its object name ("New1", "N11"), or nullptr.
  QAction* MenuItem(const QString& name) const;

  // DataSource's data set: what every command works on (nullptr: none).
  kv::data::Dataset* DataSet() const { return data_set_; }
  void SetDataSet(kv::data::Dataset* data_set);
  // The form's own table of the stand-alone mode.
  UniqueNumberDataset& TableEdit() { return table_edit_; }

  // The desk program's data module (TableZosho, QueryZosho for the query filter); not owned.
  void SetDataModule(kv::core::TDataModule1* dm) { data_module_ = dm; }
  kv::core::TDataModule1* DataModule() const { return data_module_; }
  // The register print of 一覧印刷; without it the item is disabled.
  void SetRegisterPrint(RegisterPrintFn fn);

  // The embedded set-up of the desk program: MainMenu, TableZosho, Panel3 hidden.
  void SetUpEmbedded(kv::core::TDataModule1* dm);

  // Shows the form modally and returns after it has closed (the desk program's use).
  void ShowModal();

  // Whether the query filter's result is shown (TF_CrFilter sets and clears it).
  bool CrFilterOn() const { return cr_filter_on_; }
  void SetCrFilterOn(bool on) { cr_filter_on_ = on; }

  // The program folder, where 新規作成 finds Tmodel.dbf; the running program's unless set.
  void SetProgramFolder(const std::filesystem::path& folder) { program_folder_ = folder; }
  std::filesystem::path TemplatePath() const;
  // The grid layout file: WindowsDir()/Input.clm.
  static std::filesystem::path LayoutFile();

  // --- Controls ---

  QTabWidget* PageControl1() const;
  QWidget* TabSheet1() const;
  QWidget* TabSheet2() const;
  QTableView* DBGrid1() const;
  InputGridModel* GridModel() const { return grid_model_; }
  QFrame* Panel3() const;
  kv::ui::SpinEdit* SpinEdit1() const;
  QPushButton* Button(int n) const;  // Button1 .. Button6
  QPushButton* BitBtn1() const;
  QToolButton* NavButton(const QString& name) const;  // nbFirst .. nbRefresh
  QStatusBar* StatusBar1() const;
  QLabel* StatusPanel(int i) const;  // 0: key help, 1: record count of the imports
  // The record-view control bound to `field`, or nullptr.
  QWidget* Editor(const std::string& field) const;
  // The sixteen fields Tab, Enter and the arrows visit in the record view, in order.
  static const std::vector<std::string>& TabStopFields();

  // --- Checks other parts use ---

  // The missing-registration-number check before a file command or closing: true when
  // no record lacks 登録番号 or the librarian answers OK to go on. Posts a pending edit
  // first (a refused post shows its error and gives false).
  bool CheckTourokuNo();
  // False (after the message) when `path` names the template Tmodel.dbf in any case.
  bool HinagataCheck(const QString& path);

  // --- Commands (handlers, public so that tests and the other forms run them) ---

  // ファイル: 新規作成, 開く, 別のテーブルに保存, 表示設定リセット, 終了.
  void New1Click();
  void Open1Click();
  void SaveAs1Click();
  void N8Click();
  void Exit1Click();
  // 追加: the imports into TableEdit (InputImports.cpp). Each checks its file first, lists
  // the lines it cannot take, and writes the records as one unit.
  void TRCD1Click();
  void NDCOPECMARCShiftJIS1Click();
  void CSV2Click();
  // 選択番号ファイル出力 (both menus).
  void N3Click() { WriteNumber(); }
  void N7Click() { WriteNumber(); }
  void WriteNumber();
  // 画面切替 (F5).
  void N5Click();
  // The clipboard copies: N15/N14 with TAB, Copy1/Copy3 with a blank.
  void N15Click() { CopyClip(ClipSeparator::kTab); }
  void Copy1Click() { CopyClip(ClipSeparator::kBlank); }
  void CopyClip(ClipSeparator separator);
  // 「分類」付加.
  void N9Click();
  // 登録番号検索.
  void GoTo1Click();
  // 絞り込み 実行 / 解除.
  void N11Click();
  void N12Click();
  // 一覧印刷.
  void N13Click();
  // The insert panel: today in series, numbers in series, copy, quick search.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  // 表示設定保存.
  void Button5Click();
  // 画面印刷.
  void Button6Click();
  // Draws the form's image onto `printer`, landscape, scaled to fit the page.
  bool PrintFormImage(QPrinter* printer);

  // Grid keys F3 and F4; true when the key was handled.
  bool DBGrid1KeyDown(int key, Qt::KeyboardModifiers modifiers);
  // Record-view keys (F3, PgUp, PgDn, Up, Down, Enter) on `control`; true when handled.
  bool DBEdit1KeyDown(QWidget* control, int key);

  // Navigator commands.
  void NavFirst();
  void NavPrior();
  void NavNext();
  void NavLast();
  void NavInsert();
  void NavDelete();
  void NavEdit();
  void NavPost();
  void NavCancel();
  void NavRefresh();

  // Posts what the record view and grid hold for the current record, and discards an
  // appended record nobody filled in. False (after telling) when the post was refused.
  bool LeaveRecord();

  // The registration numbers (selection file lines) and clipboard lines of the selected
  // grid rows, in data-set order.
  QStringList SelectedNumbers() const;
  QStringList SelectedClipLines(ClipSeparator separator) const;
  // Grid rows selected, ascending (the insert row excluded).
  std::vector<int> SelectedRows() const;

  // --- The quick search (TEditSerchForm) ---

  enum class QuickFilter {
    kFound,   // the filter is on and records remain
    kNone,    // no record passed; the filter was removed again
    kFailed,  // the data set refused (already told); no filter
  };
  // Filters the data set record by record: `field` contains `text` (see
  // TableEditFilterRecord), and 絞込 becomes 絞込解除. A field the data set cannot read
  // shows "入力データの型が違います。" once, and every record passes.
  QuickFilter StartQuickFilter(const std::string& field, const std::string& text);
  void StopQuickFilter();
  // The record filter: the field's value as text contains the text, character for
  // character; an empty value or an empty text never matches.
  bool TableEditFilterRecord(kv::data::Dataset& data_set);
  // Judges every record of TableEdit for the criterion just set, when the filter is on it
  // and the field is a character field (see quick_match.h).
  void JudgeAllRecords();
  void SetQuickSearchForm(TEditSerchForm* form) { quick_search_ = form; }

  // Brings grid and record view up to the data set now, instead of at the next turn of
  // the event loop.
  void SyncViews();

 signals:
  // The form has closed (the close query let it).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Binding;

  void FormCreate();
  void FormShow();
  void BuildMenus();
  void BindRecordView();
  void ConnectControls();
  void TableEditAfterOpen();
  void ShowKeyHelp();
  void ActivateGrid();
  void UpdateCommandState();

  // Opens TableEdit on `path`; on failure shows the error and leaves it closed.
  bool OpenTableEdit(const QString& path);
  void LimitColumnWidths();
  // The width a column starts with when none is saved: its heading and its field's width.
  int NaturalColumnWidth(int column) const;
  std::vector<GridColumn> CurrentColumns() const;
  void ApplyColumns(const std::vector<GridColumn>& columns);

  // Record view.
  void LoadRecordView();
  bool CommitEditor(Binding& b);
  bool CommitEditors();
  Binding* BindingOf(QObject* control);
  void FocusNextTabStop(QWidget* from, bool forward);

  // Moves the data set to grid row `row` (leaving the current record first).
  bool GoToRow(int row);
  void OnGridRowChanged(int current);
  void ScheduleSync();

  // Hands out the next number for the current record or a new one, and shows the one
  // after it in SpinEdit1; false after telling when none can be had.
  bool TakeNumber(bool for_new_record, int64_t* number);
  void SetSpinValue(int64_t value);

  bool Report(const Status& st);  // shows a failed status; returns st.ok()
  void ShowError(const QString& text);
  bool AllFieldsNull() const;

  std::unique_ptr<Ui::TInputForm> ui_;
  QMenuBar* menu_input_ = nullptr;
  QMenuBar* main_menu_ = nullptr;
  Menu menu_ = Menu::kMenuInput;
  QLabel* status_panels_[2] = {nullptr, nullptr};

  UniqueNumberDataset table_edit_;
  kv::data::Dataset* data_set_ = nullptr;
  int data_set_listener_ = 0;
  InputGridModel* grid_model_ = nullptr;
  kv::core::TDataModule1* data_module_ = nullptr;
  RegisterPrintFn register_print_;
  TEditSerchForm* quick_search_ = nullptr;

  kv::config::UserStore input_registry_;  // InputRegistry
  std::filesystem::path windows_dir_;     // WindowsDir
  std::filesystem::path program_folder_;
  bool cr_filter_on_ = false;

  std::vector<std::unique_ptr<Binding>> bindings_;
  bool loading_record_view_ = false;
  bool committing_ = false;
  bool syncing_grid_ = false;
  bool sync_scheduled_ = false;
  bool setting_spin_ = false;

  // The quick search's criterion while its filter is on.
  std::string quick_field_;
  std::string quick_text_;
  bool quick_type_error_ = false;
  // Every record of TableEdit judged at once for the filter's first pass (by record
  // number); empty otherwise.
  std::vector<QuickMatch> quick_judged_;
};

// The process-wide entry form while one exists.
extern TInputForm* InputForm;

// The desk program's 資料ﾃﾞｰﾀ編集: creates the entry form and the quick-search form owned
// by `owner`, sets the entry form up on the live collection of `dm` (embedded), shows it
// modally, then puts QueryZosho back to a non-live request and frees both forms.
// `register_print` is the register print of 一覧印刷 (may be empty).
void EditCollection(QWidget* owner, kv::core::TDataModule1* dm, RegisterPrintFn register_print);

}  // namespace kv::forms
