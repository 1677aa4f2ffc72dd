/*
 * Builds the readers' catalogue search dialog: a kana keyboard laid out in Panel1 from a fixed
 * table, seven search edits whose focus is tracked so the keyboard writes into the last one, and a
 * class box. BookSerch reads the entries, has queries::BuildCatalogueQuery make the statement, and
 * stores it with its parameters in query_. It then connects through Connect and loads the record
 * numbers FindBooks returns into books_, which it opens as the data source of a modal
 * TBookResultForm. The connection is kept between searches and reopened only when the data folder
 * changes. books_ and query_ are closed before each new search and before the connection is
 * dropped.
 */
#include "shared/forms/BookSearch.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "platform/config/alias_store.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/on_screen.h"
#include "shared/core/catalogue_search.h"
#include "shared/core/queries.h"
#include "shared/core/tables.h"
#include "shared/core/settings.h"
#include "shared/forms/Anime.h"
#include "shared/forms/BookResult.h"
#include "ui_BookSearch.h"

namespace kv::forms {

TBookSearchForm* BookSearchForm = nullptr;

namespace {

// Edge lengths in pixels of the square large kana keys and of the smaller keys in the side column.
constexpr int kBigKey = 57;
constexpr int kSmallKey = 46;

QString FromStd(const std::string& s) { return QString::fromStdString(s); }
std::string ToStd(const QString& s) { return s.toStdString(); }

// Where a kana key sits: the left or right block of large keys (row, column 0-4), or the
// column of small keys at the right (row, column 0-2).
enum class Block { kLeft, kRight, kSide };
// One entry of the keyboard table: the caption as UTF-8 text, the grid of the block it goes into,
// and its cell in that grid.
struct KeyPlace {
  const char* caption;
  Block block;
  int row;
  int column;
};

// Row by row; the object names SpeedButton3 ... follow this order.
// clang-format off
constexpr KeyPlace kKanaKeys[] = {
    {"あ", Block::kLeft, 0, 0}, {"い", Block::kLeft, 0, 1}, {"う", Block::kLeft, 0, 2},
    {"え", Block::kLeft, 0, 3}, {"お", Block::kLeft, 0, 4},
    {"は", Block::kRight, 0, 0}, {"ひ", Block::kRight, 0, 1}, {"ふ", Block::kRight, 0, 2},
    {"へ", Block::kRight, 0, 3}, {"ほ", Block::kRight, 0, 4},
    {"ゃ", Block::kSide, 0, 0}, {"ゅ", Block::kSide, 0, 1}, {"ょ", Block::kSide, 0, 2},

    {"か", Block::kLeft, 1, 0}, {"き", Block::kLeft, 1, 1}, {"く", Block::kLeft, 1, 2},
    {"け", Block::kLeft, 1, 3}, {"こ", Block::kLeft, 1, 4},
    {"ま", Block::kRight, 1, 0}, {"み", Block::kRight, 1, 1}, {"む", Block::kRight, 1, 2},
    {"め", Block::kRight, 1, 3}, {"も", Block::kRight, 1, 4},
    {"ぁ", Block::kSide, 1, 0}, {"ぃ", Block::kSide, 1, 1}, {"ぅ", Block::kSide, 1, 2},

    {"さ", Block::kLeft, 2, 0}, {"し", Block::kLeft, 2, 1}, {"す", Block::kLeft, 2, 2},
    {"せ", Block::kLeft, 2, 3}, {"そ", Block::kLeft, 2, 4},
    {"や", Block::kRight, 2, 0}, {"ゆ", Block::kRight, 2, 2}, {"よ", Block::kRight, 2, 4},
    {"ぇ", Block::kSide, 2, 0}, {"ぉ", Block::kSide, 2, 1},

    {"た", Block::kLeft, 3, 0}, {"ち", Block::kLeft, 3, 1}, {"つ", Block::kLeft, 3, 2},
    {"て", Block::kLeft, 3, 3}, {"と", Block::kLeft, 3, 4},
    {"ら", Block::kRight, 3, 0}, {"り", Block::kRight, 3, 1}, {"る", Block::kRight, 3, 2},
    {"れ", Block::kRight, 3, 3}, {"ろ", Block::kRight, 3, 4},
    {"ー", Block::kSide, 3, 0}, {"っ", Block::kSide, 3, 1},

    {"な", Block::kLeft, 4, 0}, {"に", Block::kLeft, 4, 1}, {"ぬ", Block::kLeft, 4, 2},
    {"ね", Block::kLeft, 4, 3}, {"の", Block::kLeft, 4, 4},
    {"わ", Block::kRight, 4, 0}, {"を", Block::kRight, 4, 1}, {"ん", Block::kRight, 4, 2},
    {"ﾞ", Block::kRight, 4, 3}, {"ﾟ", Block::kRight, 4, 4},
};
// clang-format on
constexpr int kFirstKanaKey = 3;  // SpeedButton3

// Builds one fixed-size key; its object name lets SpeedButton1() and SpeedButton61() find the two
// wide keys again with findChild.
QToolButton* MakeKey(QWidget* parent, const QString& name, const QString& caption, QSize size) {
  auto* key = new QToolButton(parent);
  key->setObjectName(name);
  key->setText(caption);
  key->setFixedSize(size);
  // The keys must leave the focus where the reader was typing.
  key->setFocusPolicy(Qt::NoFocus);
  return key;
}

void ShowError(const Status& st) {
  kv::ui::Dialogs().MessageBox(FromStd(st.message()), kv::ui::ApplicationTitle(), kv::ui::kOk,
                               kv::ui::Icon::kError);
}

// The builder numbers its parameters ?1, ?2, ...; the query takes names. Its text holds
// nothing else that a '?' could stand in.
std::string NamedParameters(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  for (char c : sql) {
    // Each '?' becomes ":p" and the digits after it are kept, so "?1" turns into ":p1" and "?12"
    // into ":p12", the names BookSerch binds as "p1" and "p12".
    if (c == '?') {
      out += ":p";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Built once, on the first call, from kKanaKeys, so the list matches the keys BuildKeyboard made,
// in the same order.
const QStringList& TBookSearchForm::KanaKeyCaptions() {
  static const QStringList captions = [] {
    QStringList list;
    for (const KeyPlace& k : kKanaKeys) list << QString::fromUtf8(k.caption);
    return list;
  }();
  return captions;
}

TBookSearchForm::TBookSearchForm(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TBookSearchForm>()) {
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  kv::ui::InstallHelp(this, kHelpContext);
  query_.set_name("QueryZosho");
  books_.set_name("BookSearchDS");
  // books_ is marked read-only and opened with read-only options, so the hit list cannot write to
  // 図書.
  books_.SetReadOnly(true);
  dbase::OpenOptions read_only;
  read_only.mode = dbase::OpenMode::kReadOnly;
  books_.SetOpenOptions(read_only);
  ui_->BitBtn2->setDefault(true);
  BuildKeyboard();

  for (QLineEdit* edit : {ui_->TitleEdit, ui_->TitleEdit2, ui_->TitleEdit3, ui_->AuthorEdit,
                          ui_->KeyWordEdit, ui_->KeyWordEdit2, ui_->KeyWordEdit3}) {
    edit->installEventFilter(this);
  }
  ui_->GruopComboBox->installEventFilter(this);
  // The editable box's own line edit gets the filter too, since key presses go to it rather than
  // to the box.
  ui_->GruopComboBox->lineEdit()->installEventFilter(this);
  // Until an edit has been entered, the keyboard writes into TitleEdit.
  last_edit_ = ui_->TitleEdit;

  connect(ui_->SpeedButton2, &QToolButton::clicked, this, &TBookSearchForm::Button2Click);
  connect(ui_->BitBtn2, &QPushButton::clicked, this, &TBookSearchForm::BitBtn2Click);
  connect(ui_->BitBtn10, &QPushButton::clicked, this, &TBookSearchForm::BitBtn10Click);
  FormCreate();
}

TBookSearchForm::~TBookSearchForm() {
  // Cleared only while it still names this form, so destroying one instance does not clear the
  // pointer to another.
  if (BookSearchForm == this) BookSearchForm = nullptr;
  query_.Close();
}

QLineEdit* TBookSearchForm::TitleEdit() const { return ui_->TitleEdit; }
QLineEdit* TBookSearchForm::TitleEdit2() const { return ui_->TitleEdit2; }
QLineEdit* TBookSearchForm::TitleEdit3() const { return ui_->TitleEdit3; }
QLineEdit* TBookSearchForm::AuthorEdit() const { return ui_->AuthorEdit; }
QLineEdit* TBookSearchForm::KeyWordEdit() const { return ui_->KeyWordEdit; }
QLineEdit* TBookSearchForm::KeyWordEdit2() const { return ui_->KeyWordEdit2; }
QLineEdit* TBookSearchForm::KeyWordEdit3() const { return ui_->KeyWordEdit3; }
QComboBox* TBookSearchForm::GruopComboBox() const { return ui_->GruopComboBox; }
QPlainTextEdit* TBookSearchForm::Memo1() const { return ui_->Memo1; }
QToolButton* TBookSearchForm::SpeedButton2() const { return ui_->SpeedButton2; }
QAbstractButton* TBookSearchForm::BitBtn2() const { return ui_->BitBtn2; }
QAbstractButton* TBookSearchForm::BitBtn10() const { return ui_->BitBtn10; }

// The wide keys are created in code rather than in the form description, so they are looked up by
// object name under Panel1.
QToolButton* TBookSearchForm::SpeedButton1() const {
  return ui_->Panel1->findChild<QToolButton*>("SpeedButton1");
}

QToolButton* TBookSearchForm::SpeedButton61() const {
  return ui_->Panel1->findChild<QToolButton*>("SpeedButton61");
}

// A linear search by caption. The 58 captions are all different, so the first match is the only
// one; the two wide keys are not in kana_keys_ and are never returned.
QToolButton* TBookSearchForm::KanaKey(const QString& caption) const {
  for (QToolButton* key : kana_keys_) {
    if (key->text() == caption) return key;
  }
  return nullptr;
}

void TBookSearchForm::BuildKeyboard() {
  // The keys are a fixed table (captions and places) rather than 58 entries of the form
  // description, so that the set and its order are visible in one place.
  auto* panel = ui_->Panel1;
  auto* row = new QHBoxLayout(panel);
  row->setSpacing(14);
  // One grid per Block, indexed by the enum's value: left block 0, right block 1, side column 2.
  // The stretch after them keeps the blocks at the left.
  QGridLayout* grids[3];
  for (QGridLayout*& g : grids) {
    g = new QGridLayout();
    g->setSpacing(3);
    row->addLayout(g);
  }
  row->addStretch(1);
  for (size_t i = 0; i < std::size(kKanaKeys); ++i) {
    const KeyPlace& k = kKanaKeys[i];
    const bool side = k.block == Block::kSide;
    const int edge = side ? kSmallKey : kBigKey;
    QToolButton* key =
        MakeKey(panel, QStringLiteral("SpeedButton%1").arg(kFirstKanaKey + static_cast<int>(i)),
                QString::fromUtf8(k.caption), QSize(edge, edge));
    if (side) key->setProperty("smallKey", true);
    grids[static_cast<int>(k.block)]->addWidget(key, k.row, k.column);
    connect(key, &QToolButton::clicked, this, [this, key] { KanaButtonClick(key); });
    kana_keys_.push_back(key);
  }
  // A wide key spans the side column's three small keys and their two 3-pixel gaps: 3 * 46 + 2 * 3
  // = 144 pixels wide, 46 high.
  const QSize wide(3 * kSmallKey + 2 * 3, kSmallKey);
  QToolButton* erase = MakeKey(panel, "SpeedButton61", QStringLiteral("一文字削除"), wide);
  QToolButton* space = MakeKey(panel, "SpeedButton1", QStringLiteral("スペース"), wide);
  for (QToolButton* key : {erase, space}) key->setProperty("wideKey", true);
  // Rows 0 to 3 of the side grid hold small keys, so the wide keys take rows 4 and 5 across all
  // three columns; the stretch in row 6 keeps them at the top.
  grids[2]->addWidget(erase, 4, 0, 1, 3);
  grids[2]->addWidget(space, 5, 0, 1, 3);
  grids[2]->setRowStretch(6, 1);
  connect(erase, &QToolButton::clicked, this, &TBookSearchForm::SpeedButton61Click);
  connect(space, &QToolButton::clicked, this, &TBookSearchForm::SpeedButton1Click);
}

void TBookSearchForm::FormCreate() {
  // One item per main class 0 to 9. Each text starts with its digit, then a blank and the class
  // name from settings; BookSerch reads the class back from that first character.
  for (int i = 0; i <= 9; ++i) {
    ui_->GruopComboBox->addItem(QString::number(i) + " " + FromStd(settings::BunruiHyoji(i)));
  }
  ui_->GruopComboBox->setCurrentIndex(0);
}

bool TBookSearchForm::eventFilter(QObject* watched, QEvent* event) {
  // Only filtered widgets reach this point. The class box's line edit is left out, so focusing the
  // box keeps the keyboard writing into the last search edit.
  if (event->type() == QEvent::FocusIn) {
    if (auto* edit = qobject_cast<QLineEdit*>(watched);
        edit != nullptr && edit != ui_->GruopComboBox->lineEdit()) {
      EditEnter(edit);
    }
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Taken here so that the dialog's default button does not search a second time.
      BookSerch();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TBookSearchForm::keyPressEvent(QKeyEvent* event) {
  // Escape would close the dialog, and with it the reader search program: only the close
  // button and the window's close box end a search.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TBookSearchForm::EditEnter(QLineEdit* edit) {
  if (edit != nullptr) last_edit_ = edit;
}

void TBookSearchForm::KanaButtonClick(QAbstractButton* key) {
  if (key == nullptr || last_edit_ == nullptr) return;
  // The caption is always appended at the end, not at the caret; end(false) then moves the caret
  // there without selecting.
  last_edit_->setText(last_edit_->text() + key->text());
  last_edit_->end(false);
}

void TBookSearchForm::SpeedButton1Click() {
  if (last_edit_ == nullptr) return;
  last_edit_->setText(last_edit_->text() + QLatin1Char(' '));
  last_edit_->end(false);
}

void TBookSearchForm::SpeedButton61Click() {
  if (last_edit_ == nullptr) return;
  // A synthetic Backspace press and release let the line edit apply its own rule: it deletes the
  // selection if there is one, else the character before the caret.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
  QCoreApplication::sendEvent(last_edit_, &press);
  QCoreApplication::sendEvent(last_edit_, &release);
}

void TBookSearchForm::Button2Click() {
  for (QLineEdit* edit : {ui_->TitleEdit, ui_->TitleEdit2, ui_->TitleEdit3, ui_->AuthorEdit,
                          ui_->KeyWordEdit, ui_->KeyWordEdit2, ui_->KeyWordEdit3}) {
    edit->clear();
  }
  ui_->GruopComboBox->setCurrentIndex(0);
  // An edited text of the box is not an item: put the first item's text back too.
  ui_->GruopComboBox->setEditText(ui_->GruopComboBox->itemText(0));
  ui_->TitleEdit->setFocus();
}

void TBookSearchForm::BitBtn2Click() { BookSerch(); }

void TBookSearchForm::BitBtn10Click() { close(); }

QString TBookSearchForm::NoSp(const QString& s) { return FromStd(queries::NoSp(ToStd(s))); }

Status TBookSearchForm::Connect() {
  std::filesystem::path folder;
  // The data folder is read at every search, so a changed alias takes effect on the next search.
  KV_RETURN_IF_ERROR(kv::config::DataFolder(&folder));
  if (db_ != nullptr && folder == folder_) return Status::OK();
  // Both datasets are closed and the query detached before the old connection is dropped, since
  // they must not use it once it is gone.
  books_.Close();
  query_.Close();
  query_.SetDatabase(nullptr);
  db_.reset();
  std::unique_ptr<kv::sql::Database> db;
  // If Open fails, db_ stays null, so the next call tries again rather than reusing a connection.
  KV_RETURN_IF_ERROR(kv::sql::Database::Open(folder, &db));
  db_ = std::move(db);
  folder_ = folder;
  query_.SetDatabase(db_.get());
  books_.SetDatabaseFolder(folder_);
  books_.SetTableName(tables::kZosho);
  return Status::OK();
}

void TBookSearchForm::BookSerch() {
  queries::CatalogueSearch in;
  in.title1 = ToStd(ui_->TitleEdit->text());
  in.title2 = ToStd(ui_->TitleEdit2->text());
  in.title3 = ToStd(ui_->TitleEdit3->text());
  in.author = ToStd(ui_->AuthorEdit->text());
  in.keyword1 = ToStd(ui_->KeyWordEdit->text());
  in.keyword2 = ToStd(ui_->KeyWordEdit2->text());
  in.keyword3 = ToStd(ui_->KeyWordEdit3->text());

  // The class is the first character of the box: a blank (the first item) or nothing means
  // every class, a digit 0-9 that class. Anything else was typed over the list and names
  // no class.
  const QString box = ui_->GruopComboBox->currentText();
  // The first character decides. An empty box or a leading blank means all classes, and a digit
  // means that class: "3 ..." gives bunrui "3", while "" gives " ".
  const QChar c = box.isEmpty() ? QChar(' ') : box.front();
  const bool all_classes = c == QLatin1Char(' ');
  if (!all_classes && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
    kv::ui::Dialogs().MessageBox(
        QStringLiteral("分類は一覧から選んでください（0 から 9 の数字で始まる項目です）。"),
        QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kWarning);
    ui_->GruopComboBox->setFocus();
    return;
  }
  // Only a blank or an ASCII digit reaches this line, so narrowing the code unit to one char keeps
  // its value.
  in.bunrui = all_classes ? std::string(" ") : std::string(1, static_cast<char>(c.unicode()));

  const bool nothing_typed = in.title1.empty() && in.title2.empty() && in.title3.empty() &&
                             in.author.empty() && in.keyword1.empty() && in.keyword2.empty() &&
                             in.keyword3.empty();
  // With no words and no class there is nothing to search; the focus goes back without a message.
  if (nothing_typed && all_classes) {
    ui_->TitleEdit->setFocus();
    return;
  }

  books_.Close();
  query_.Close();
  query_.ClearSQL();
  const queries::CatalogueQuery q = queries::BuildCatalogueQuery(in, queries::SearchKind::kDesk);
  query_.SetSQLText(NamedParameters(q.sql.sql));
  // The builder's parameter i is bound under the name "p" + (i + 1), so the first value goes to
  // p1, matching NamedParameters.
  for (size_t i = 0; i < q.sql.params.size(); ++i) {
    query_.ParamByName("p" + std::to_string(i + 1)).SetValue(q.sql.params[i]);
  }

  // The wait window covers connecting, searching and opening, and is hidden before any message,
  // whether or not there was an error.
  if (AnimeForm != nullptr) AnimeForm->ShowAndPaint();
  queries::CatalogueHits hits;
  Status st = Connect();
  if (st.ok()) st = queries::FindBooks(folder_, q, &hits);
  if (st.ok()) {
    // books_ then shows only the hit records, in the order FindBooks gave them.
    books_.SetRecordList(std::move(hits.recnos));
    st = books_.Open();
  }
  const int count = st.ok() ? books_.RecordCount() : 0;
  if (AnimeForm != nullptr) AnimeForm->hide();
  if (!st.ok()) {
    // Closed on error so that BookSearchDS is not left open over a partial hit list.
    books_.Close();
    ShowError(st);
    return;
  }

  if (count == 0) {
    kv::ui::Dialogs().ShowMessage(QStringLiteral("該当する本がありません"));
    return;
  }
  // The result form lives in this stack frame. BookResultForm points at it only during exec() and
  // is reset before the form is destroyed. The hit count is set before exec, as the result form
  // expects.
  TBookResultForm result(&books_, db_.get(), this);
  BookResultForm = &result;
  result.YukoKenSu()->setText(QString::number(count));
  result.exec();
  BookResultForm = nullptr;
}

}  // namespace kv::forms
