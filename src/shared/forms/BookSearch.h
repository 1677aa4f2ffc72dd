// TBookSearchForm: the readers' catalogue search ("図書検索"). Up to three title words, an
// author, up to three keywords and a main class become one statement over 図書
// (queries::BuildCatalogueSearch, the builder the web search uses too); the hits are shown
// one at a time by TBookResultForm.
//
// Two programs carry it: the desk program's menu creates one per use and shows it modally;
// the reader search program makes it its main window, so closing it ends that program.
// Either way a search never closes the form: the entries stay for the next search.
//
// What a reader types is never part of the statement text: each entry is a bound parameter,
// so quotes and the like are only data while '%' and '_' keep their wildcard meaning. A
// reading typed in hiragana (or with the keyboard's separate voicing marks) also meets the
// half-width readings of the catalogue: the builder adds that alternative.
//
// The kana keyboard (Panel1) lets a reader type without an input method. Its keys never
// take the focus and always write into the search edit that last had it (LastEdit()), also
// while the focus is in the classification box.
//
// The form runs its query on its own connection to the data folder of the alias Tosho,
// looked up at each search, so a missing alias or table shows the engine's message at the
// search and not before. The query stays open with the last result until the next search.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>

#include "platform/data/query_dataset.h"
#include "platform/data/table_dataset.h"
#include "platform/sql/database.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace Ui {
class TBookSearchForm;
}

namespace kv::forms {

class TBookSearchForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 15;
  // Captions of the 58 kana keys, in the order of their object names SpeedButton3 ...
  // SpeedButton60 (row by row: left block, right block, right column).
  static const QStringList& KanaKeyCaptions();

  explicit TBookSearchForm(QWidget* parent = nullptr);
  ~TBookSearchForm() override;

  // --- Controls ---
  QLineEdit* TitleEdit() const;
  QLineEdit* TitleEdit2() const;
  QLineEdit* TitleEdit3() const;
  QLineEdit* AuthorEdit() const;
  QLineEdit* KeyWordEdit() const;
  QLineEdit* KeyWordEdit2() const;
  QLineEdit* KeyWordEdit3() const;
  QComboBox* GruopComboBox() const;
  QPlainTextEdit* Memo1() const;
  // The kana key with this caption, nullptr when there is none.
  QToolButton* KanaKey(const QString& caption) const;
  QToolButton* SpeedButton1() const;   // スペース
  QToolButton* SpeedButton2() const;   // 検索条件クリア
  QToolButton* SpeedButton61() const;  // 一文字削除
  QAbstractButton* BitBtn2() const;    // 検索実行
  QAbstractButton* BitBtn10() const;   // 検索終了(&Q)

  // The search edit the keyboard writes into.
  QLineEdit* LastEdit() const { return last_edit_; }

  // The form's query over 図書: the statement and parameters of the latest search. The
  // search runs it through FindBooks (catalogue_search.h), which answers from a digest of
  // the table; the query itself stays closed.
  kv::data::QueryDataset& QueryZosho() { return query_; }
  // The latest search's hits, in its order (the data source of the result form): 図書
  // read-only, showing only those records. Open while that search's result stands.
  kv::data::Dataset* BookSearchDS() { return &books_; }

  // --- Handlers ---

  // Remembers `edit` as LastEdit (the enter event of the seven edits).
  void EditEnter(QLineEdit* edit);
  // Appends the key's caption to LastEdit, caret to the end.
  void KanaButtonClick(QAbstractButton* key);
  // スペース: appends a half-width blank, caret to the end.
  void SpeedButton1Click();
  // 一文字削除: a backspace in LastEdit (the character before the caret, or the selection).
  void SpeedButton61Click();
  // 検索条件クリア: empties the seven edits, all classes, focus to TitleEdit.
  void Button2Click();
  // 検索実行.
  void BitBtn2Click();
  // 検索終了: closes the form.
  void BitBtn10Click();

  // The search. Nothing entered and all classes: focus to TitleEdit, nothing else. A class
  // box whose text starts with neither a blank nor a class digit 0-9 is refused with a
  // message. Otherwise the statement is run behind the search window; no hit is told, hits
  // are shown in a TBookResultForm (modal; BookResultForm while it is up). An engine error
  // (alias, folder, table) is shown and nothing else happens.
  void BookSerch();

  // `s` without any half-width or full-width blank.
  static QString NoSp(const QString& s);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void BuildKeyboard();
  // Opens (or re-opens, when the alias now names another folder) the connection.
  Status Connect();

  std::unique_ptr<Ui::TBookSearchForm> ui_;
  QLineEdit* last_edit_ = nullptr;
  std::vector<QToolButton*> kana_keys_;
  // Declared before the query: the query runs on it until it is gone.
  std::unique_ptr<kv::sql::Database> db_;
  std::filesystem::path folder_;
  kv::data::QueryDataset query_;
  kv::data::TableDataset books_;
};

// The process-wide instance: the reader search program's main form, or the desk menu's
// search while it is open; nullptr otherwise.
extern TBookSearchForm* BookSearchForm;

}  // namespace kv::forms
