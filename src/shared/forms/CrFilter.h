// TF_CrFilter: the query filter of the catalogue editor ("絞り込み"), opened from the desk
// program's entry form (絞り込み, 実行). Up to two conditions "field contains text", three
// flags that must be true and a range of registration dates become one statement over 図書;
// its result, live (editable), takes the place of the whole collection in the entry form
// until 解除 (Kaijo).
//
// The statement is built by BuildCrFilter alone, without the dialog, as its lines plus the
// values of its named parameters: a typed text is never statement text. Each text is bound
// as '%text%', so a '%' or '_' the librarian types keeps its wildcard meaning while a quote
// is only a character.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace Ui {
class TF_CrFilter;
}

namespace kv::core {
class TDataModule1;
}

namespace kv::ui {
class DateEdit;
}

namespace kv::forms {

class TInputForm;

// The fields a condition may name, in the order of the drop-down lists (after their
// empty first entry).
extern const char* const kCrFilterFields[11];

// What the dialog holds when 検索 is pressed.
struct CrFilterInput {
  std::string field1;  // empty: no first condition
  std::string text1;
  bool or_join = false;  // the second condition joins with "または" (else "かつ")
  std::string field2;    // empty: no second condition
  std::string text2;
  bool fumei = false;    // 不明図書
  bool no_rent = false;  // 禁帯出
  bool joseki = false;   // 除籍
  bool date_range = false;  // 登録日 ticked
  std::optional<kv::Date> from, to;  // the date edits; nullopt when empty
};

// The statement: its lines (joined with line breaks they make the text that runs) and the
// value of each named parameter (name without its ':').
struct CrFilterStatement {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, kv::Value>> params;
};

// Builds the statement:
//   select * from 図書
//   where (<field1> like :atai1)          or  where ('' = '')  without a first field
//    AND  /  OR                            } only with a second field
//   (<field2> like :atai2)                 }
//   And (不明図書 = true)                   } each ticked flag, in this order
//   And (禁帯出 = true)
//   And (除籍フラグ = true)
//   And (登録日 >= :tourokubiS)             } with the range ticked, for each date given
//   And (登録日 <= :TourokubiE)
// As the lines stand, AND binds before OR: with または a flag or date applies to the second
// condition only. InvalidArgument for a field that is not one of kCrFilterFields (the
// lists offer no other; the check keeps any other text out of the statement).
Status BuildCrFilter(const CrFilterInput& input, CrFilterStatement* out);

class TF_CrFilter : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 46;

  // `entry`: the entry form whose data set the result replaces; `dm`: the data module
  // with TableZosho and QueryZosho. Neither is owned.
  TF_CrFilter(TInputForm* entry, kv::core::TDataModule1* dm, QWidget* parent = nullptr);
  ~TF_CrFilter() override;

  // The controls, by their names.
  QComboBox* koumoku1() const;
  QComboBox* koumoku2() const;
  QComboBox* ComboBox5() const;
  QLineEdit* atai1() const;
  QLineEdit* atai2() const;
  QCheckBox* TourokubiCheck() const;
  kv::ui::DateEdit* tourokubiS() const;
  kv::ui::DateEdit* TourokubiE() const;
  QCheckBox* FumeiCheck() const;
  QCheckBox* NoRentCheck() const;
  QCheckBox* JosekiCheck() const;
  QPlainTextEdit* MemoSQL() const;

  // What the controls hold, as BuildCrFilter takes it. A date edit that holds no real
  // date gives InvalidArgument with the message to show.
  Status ReadInput(CrFilterInput* input) const;

  // --- Handlers ---

  // "検索": builds the statement, runs it on QueryZosho (live) and, when it found records,
  // shows the count and puts QueryZosho into the entry form (CrFilterOn set). Nothing found
  // shows "該当する資料はありません". Either way the dialog closes (Accepted). A bad date or
  // a statement the engine refuses is shown as an error; the dialog stays open and the
  // entry form keeps what it showed.
  void Button1Click();
  // "キャンセル".
  void Button2Click();
  // Releases the query filter: the entry form goes back to TableZosho, CrFilterOn is
  // cleared, QueryZosho is closed and reset to "select * from 図書".
  void Kaijo();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TF_CrFilter> ui_;
  TInputForm* entry_;
  kv::core::TDataModule1* dm_;
};

// The process-wide dialog while one exists (the entry form creates and frees it).
extern TF_CrFilter* F_CrFilter;

}  // namespace kv::forms
