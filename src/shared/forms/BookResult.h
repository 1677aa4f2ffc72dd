// TBookResultForm: the hits of a catalogue search, one book at a time ("検索結果"): the
// running position, the call number as on the spine label, the bibliographic data, whether
// the book is out on loan and until when, and a button telling the reader how to reserve.
//
// Made, shown modally and freed by TBookSearchForm::BookSerch for each search with hits.
// Its data controls show the current record of the search's open query (BookSearchDS);
// the caller sets YukoKenSu() to the hit count and leaves the query on its first record.
// The position counter moves only with the four navigator buttons, as the count it shows
// is the reader's "n-th of N", not read from the query.
//
// The loan note comes from the open loan of the book in 貸出返却 (返却済 not true; a book
// has at most one), looked up for each book shown with a statement on the search's own
// connection, prepared when the first book is shown. That reads the loans file once per
// book, some 20 ms for 300,000 loans, where a filtered table in reader order would first
// read and order the whole index. An error (the loans file missing) is shown and the form
// stays. The form never writes anything.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "platform/data/dataset.h"
#include "platform/sql/database.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace Ui {
class TBookResultForm;
}

namespace kv::forms {

class TBookResultForm : public QDialog {
  Q_OBJECT

 public:
  // The navigator's buttons.
  enum class NavButton { kFirst, kPrior, kNext, kLast };

  // Dates are shown in this format (QDate's notation); the desk programs' yyyy/MM/dd unless
  // a program sets its own (the reader search program takes the system's).
  static void SetShortDateFormat(const QString& format);
  static QString ShortDateFormat();

  // `books`: the search's open query; `db`: the connection it ran on, over the data folder
  // that holds 貸出返却. Neither owned; both outlive the form.
  TBookResultForm(kv::data::Dataset* books, kv::sql::Database* db, QWidget* parent = nullptr);
  ~TBookResultForm() override;

  // --- Controls ---
  QLabel* YukoKenSu() const;        // hit count, set by the caller
  QLabel* RecoNO() const;           // position of the book shown
  QLabel* Kashidashityu() const;    // the red loan note
  QLabel* TNo() const;              // registration number as displayed
  QLabel* DBText2() const;          // 分類記号
  QLabel* DBText1() const;          // 図書記号
  QLabel* DBText3() const;          // 巻冊記号
  QLineEdit* DBEdit1() const;       // 登録日
  QLineEdit* DBEdit5() const;       // 書名ｶﾅ
  QPlainTextEdit* DBMemo2() const;  // 書名
  QLineEdit* DBEdit6() const;       // 著者名
  QToolButton* NavigatorButton(NavButton button) const;
  QAbstractButton* BitBtn1() const;  // OK
  QAbstractButton* Button1() const;  // 予約

  // --- Handlers ---

  // The loan note and the number text for the record shown.
  void DBEditTourokuChange();
  // After the navigator moved the cursor: the position counter.
  void DBNavigator1Click(NavButton button);
  void BitBtn1Click();
  // 予約: how to reserve (a message box).
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  // Fills the data controls from the current record, then DBEditTourokuChange.
  void ShowRecord();
  void Navigate(NavButton button);
  QString NumberText() const;

  std::unique_ptr<Ui::TBookResultForm> ui_;
  kv::data::Dataset* books_;
  kv::sql::Database* db_;
  // The open loan of one book: ?1 its registration number.
  std::unique_ptr<kv::sql::Statement> loan_;
  QString keta_text_;
  bool tume_flag_ = false;
};

// The process-wide instance while a search shows its hits; nullptr otherwise.
extern TBookResultForm* BookResultForm;

}  // namespace kv::forms
