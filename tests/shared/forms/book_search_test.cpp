// The catalogue search form: its kana keyboard, the statement it sends for what was typed,
// the books it finds and in what order, and what it tells when there is nothing to show.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include "catalogue_fixture.h"
#include "platform/ui/help.h"
#include "platform/ui/scripted_dialogs.h"
#include "shared/forms/Anime.h"
#include "shared/forms/BookResult.h"
#include "shared/forms/BookSearch.h"

using kv::cataloguetest::Library;
using kv::cataloguetest::ModalWatcher;
using kv::forms::TBookResultForm;
using kv::forms::TBookSearchForm;
using kv::ui::ScriptedDialogs;

namespace {

// The 登録番号 of the hits, in order.
QList<int> Found(TBookSearchForm& f) {
  // Collects the 登録番号 of each row of the form's result dataset, in the dataset's row order, which
  // the search tests check as the reading order.
  QList<int> numbers;
  kv::data::Dataset& q = *f.BookSearchDS();
  // A refused or never-run search leaves the dataset inactive, so it yields an empty list and
  // compares equal to an expected empty list.
  if (!q.Active()) return numbers;
  for (int row = 0; row < q.RecordCount(); ++row) {
    // The number is read through AsDouble and then truncated to int, so a stored 123 comes back as
    // 123.
    numbers << static_cast<int>(q.ValueAt(row, q.FieldByName("登録番号").index()).AsDouble());
  }
  return numbers;
}

// The form shown and active, so that focus moves as for a reader.
void ShowActive(TBookSearchForm& f) {
  f.show();
  f.activateWindow();
  // QVERIFY here returns only from this helper, not from the calling test, so a caller that goes
  // on afterwards must check QTest::currentTestFailed itself.
  QVERIFY(QTest::qWaitForWindowActive(&f));
}

void Focus(QWidget* w) {
  // A closed result form does not give the activation back by itself here.
  w->window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w->window()));
  // After the window is active, focus is set on the widget itself, not only on the window.
  w->setFocus(Qt::MouseFocusReason);
  // QTRY_VERIFY keeps running the event loop until focus has arrived, because the focus change may
  // be delivered after setFocus returns.
  QTRY_VERIFY(w->hasFocus());
}

// What a search left behind.
struct Outcome {
  // The number of result forms the watcher answered during one search; the tests expect 0 or 1.
  int result_forms = 0;
  QString count;      // the result form's hit count
  QStringList shown;  // message boxes
};

// Runs a search with `go`, closing the result form when one comes.
Outcome Search(const std::function<void()>& go) {
  // Created before go() runs, so that message boxes raised during the search are collected in d
  // and end up in out.shown.
  ScriptedDialogs d;
  Outcome out;
  // The watcher's lambda reads the YukoKenSu text before reject() closes the result form, because
  // the count can no longer be read after the form is gone.
  ModalWatcher<TBookResultForm> watch([&](TBookResultForm* r) {
    out.count = r->YukoKenSu()->text();
    r->reject();
  });
  // The watcher's timer can fire only while go() is running an event loop, as a modal result form
  // does.
  go();
  // Read after go() returns, because d and the watcher are destroyed when this function ends.
  out.result_forms = watch.count();
  out.shown = d.Messages();
  return out;
}

}  // namespace

// Each slot builds its own Library, which makes new 図書 and 貸出返却 tables and points the alias at
// them, so no test depends on data left by another.
class BookSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void FormLooks();
  void ClassListTakesTheNamesOfTheSettings();
  void EveryKeyWritesItsCaption();
  void KeyboardWritesIntoTheEditLastFocused();
  void DeleteKeyRemovesTheCharacterBeforeTheCaret();
  void StatementOfTheForm_data();
  void StatementOfTheForm();
  void FindsTheRightBooksInReadingOrder_data();
  void FindsTheRightBooksInReadingOrder();
  void ReadingTypedOnTheKeyboardFindsTheBook();
  void NothingEnteredDoesNothing();
  void ClassBoxIsCheckedAgainstTheClasses_data();
  void ClassBoxIsCheckedAgainstTheClasses();
  void NoHitIsTold();
  void EngineErrorsAreShown_data();
  void EngineErrorsAreShown();
  void EnterSearchesOnceAndTheFormStays();
  void ClearEmptiesTheEntries();
  void EscapeDoesNotClose();
};

void BookSearchTest::FormLooks() {
  Library lib;
  TBookSearchForm f;
  QCOMPARE(f.objectName(), QString("BookSearchForm"));
  QCOMPARE(f.windowTitle(), QString("図書検索"));
  QCOMPARE(f.findChild<QLabel*>("Heading")->text(), QString("図 書 館 資 料 検 索"));
  QCOMPARE(f.property("helpContext").toInt(), 15);
  QCOMPARE(f.Memo1()->toPlainText().split('\n'),
           QStringList(
               {"注意事項",
                "わかるところだけ言葉を入れ、検索ボタンを押してください。ひらがな、漢字、カタカナ"
                "のいずれでも検索できます。",
                "読みで入力するときは助詞は、「は」→「わ」、「へ」→「え」、「を」→「お」で入力"
                "してください。"}));
  QCOMPARE(f.BitBtn2()->text(), QString("検索実行"));
  QCOMPARE(f.BitBtn10()->text(), QString("検索終了(&Q)"));
  QCOMPARE(f.SpeedButton1()->text(), QString("スペース"));
  QCOMPARE(f.SpeedButton61()->text(), QString("一文字削除"));
  QCOMPARE(f.SpeedButton2()->text(), QString("検索条件クリア"));
  f.TitleEdit()->ensurePolished();
  // ensurePolished applies the style first, so that font() reports the 27-pixel size the form
  // sets.
  QCOMPARE(f.TitleEdit()->font().pixelSize(), 27);
  // The keys: 46 hiragana, nine small kana, the long vowel mark and the two half-width
  // voicing marks; large keys 57 pixels square with 33-pixel characters.
  const QStringList captions = TBookSearchForm::KanaKeyCaptions();
  // 58 = 46 + 9 + 1 + 2, the key groups counted in the comment above.
  QCOMPARE(captions.size(), 58);
  QString all = captions.join("");
  for (const QChar k :
       QString("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよ"
               "らりるれろわをんぁぃぅぇぉっゃゅょーﾞﾟ")) {
    // Each of the 58 listed characters must occur once among the captions. Together with the 58
    // captions and a joined length of 58, this means each caption is a single character and there
    // are no other captions.
    QVERIFY2(captions.count(QString(k)) == 1, qPrintable(QString(k)));
  }
  QCOMPARE(all.size(), 58);
  for (int i = 0; i < captions.size(); ++i) {
    // Caption i sits on SpeedButton(i+3): the first caption is on SpeedButton3 and the 58th on
    // SpeedButton60. SpeedButton1, 2 and 61 are the space, clear and delete buttons.
    auto* key = f.findChild<QToolButton*>(QString("SpeedButton%1").arg(i + 3));
    QVERIFY(key != nullptr);
    QCOMPARE(key->text(), captions[i]);
    // With NoFocus, clicking a key leaves focus in the edit being typed into.
    QCOMPARE(key->focusPolicy(), Qt::NoFocus);
  }
  QCOMPARE(f.KanaKey("あ")->size(), QSize(57, 57));
  f.KanaKey("あ")->ensurePolished();
  QCOMPARE(f.KanaKey("あ")->font().pixelSize(), 33);
  // The small kana keys are narrower than the 57-pixel large keys.
  QVERIFY(f.KanaKey("ゃ")->width() < 57);
}

void BookSearchTest::ClassListTakesTheNamesOfTheSettings() {
  Library lib;
  // Only the name of class 4 is written to the settings; the expected list shows that the other
  // classes keep their own names.
  lib.WriteSetting(kv::settings::kSecBunruiHyoji, "4", "しぜん");
  TBookSearchForm f;
  QComboBox* box = f.GruopComboBox();
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  QCOMPARE(items, QStringList({"  すべての分類", "0 総記", "1 哲学", "2 歴史", "3 社会科学",
                               "4 しぜん", "5 技術", "6 産業", "7 芸術", "8 言語", "9 文学"}));
  QCOMPARE(box->currentText(), QString("  すべての分類"));
  // The box is editable, so text can be typed over it; ClassBoxIsCheckedAgainstTheClasses checks
  // how such text is treated.
  QVERIFY(box->isEditable());
}

void BookSearchTest::EveryKeyWritesItsCaption() {
  Library lib;
  TBookSearchForm f;
  for (const QString& caption : TBookSearchForm::KanaKeyCaptions()) {
    // Each caption starts from the same one-character text, which shows that a key appends to the
    // text and does not replace it.
    f.TitleEdit()->setText("x");
    f.KanaKey(caption)->click();
    QCOMPARE(f.TitleEdit()->text(), "x" + caption);
  }
  // A voicing mark is a character of its own after the kana, never joined with it.
  f.TitleEdit()->clear();
  f.KanaKey("か")->click();
  f.KanaKey("ﾞ")->click();
  QCOMPARE(f.TitleEdit()->text(), QString("かﾞ"));
  // SpeedButton1 is the space key: it appends a half-width blank after the voicing mark.
  f.SpeedButton1()->click();
  QCOMPARE(f.TitleEdit()->text(), QString("かﾞ "));
}

void BookSearchTest::KeyboardWritesIntoTheEditLastFocused() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  // Before any focus moves, the keys write into the title edit.
  QCOMPARE(f.LastEdit(), f.TitleEdit());
  QVERIFY(f.TitleEdit()->hasFocus());

  f.KanaKey("ね")->click();
  Focus(f.AuthorEdit());
  f.KanaKey("な")->click();
  f.KanaKey("つ")->click();
  // The classification box never receives kana: the keys go on writing into the author.
  Focus(f.GruopComboBox());
  f.KanaKey("め")->click();
  // The kana still went to the author edit, as the checks below show.
  QVERIFY(f.GruopComboBox()->hasFocus());  // the key took no focus
  Focus(f.KeyWordEdit3());
  f.SpeedButton1()->click();
  f.KanaKey("こ")->click();

  QCOMPARE(f.TitleEdit()->text(), QString("ね"));
  QCOMPARE(f.AuthorEdit()->text(), QString("なつめ"));
  QCOMPARE(f.GruopComboBox()->currentText(), QString("  すべての分類"));
  // The space key and こ both went into KeyWordEdit3, in the order clicked.
  QCOMPARE(f.KeyWordEdit3()->text(), QString(" こ"));
  QCOMPARE(f.LastEdit(), f.KeyWordEdit3());

  // A key appends at the end and puts the caret there, wherever it was.
  f.AuthorEdit()->setCursorPosition(1);
  Focus(f.AuthorEdit());
  f.AuthorEdit()->setCursorPosition(1);
  f.KanaKey("ー")->click();
  QCOMPARE(f.AuthorEdit()->text(), QString("なつめー"));
  // 4 is the length of なつめー, so the caret is at the end.
  QCOMPARE(f.AuthorEdit()->cursorPosition(), 4);
}

void BookSearchTest::DeleteKeyRemovesTheCharacterBeforeTheCaret() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  struct Case {
    const char* text;
    int caret;
    int select_from;  // -1: no selection
    const char* after;
  } cases[] = {
      {"ぐりとぐら", 5, -1, "ぐりとぐ"},
      {"ぐりとぐら", 2, -1, "ぐとぐら"},  // the caret in the middle
      {"ぐりとぐら", 0, -1, "ぐりとぐら"},
      {"ぐりとぐら", 4, 1, "ぐら"},  // the selection goes
      {"", 0, -1, ""},
  };
  Focus(f.KeyWordEdit2());
  // One focused edit serves every case; each case sets its own text and caret first. With the
  // caret at 2, り goes; at 0, or on empty text, nothing changes.
  for (const Case& c : cases) {
    QLineEdit* e = f.KeyWordEdit2();
    e->setText(QString::fromUtf8(c.text));
    if (c.select_from >= 0) {
      // setSelection(start, length) leaves the caret at start + length. For example, from 1 with
      // length 3 it selects りとぐ, and the delete key leaves ぐら.
      e->setSelection(c.select_from, c.caret - c.select_from);
    } else {
      e->setCursorPosition(c.caret);
    }
    f.SpeedButton61()->click();
    QCOMPARE(e->text(), QString::fromUtf8(c.after));
  }
}

void BookSearchTest::StatementOfTheForm_data() {
  QTest::addColumn<QStringList>("entries");  // T1 T2 T3 A K1 K2 K3, then the class box
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QStringList>("params");
  // :p1 is the title text wrapped in %, bound once and used in every column.
  const QString title1 =
      "where ((書名 like :p1) or (書名ｶﾅ like :p1) or (叢書名 like :p1) or (叢書名ｶﾅ like :p1) or "
      "(注記 like :p1))";
  // :p2 is the half-width katakana form of the title, tried only on 書名ｶﾅ and 叢書名ｶﾅ.
  const QString title1h =
      "where ((書名 like :p1) or (書名ｶﾅ like :p1) or (書名ｶﾅ like :p2) or (叢書名 like :p1) or "
      "(叢書名ｶﾅ like :p1) or (叢書名ｶﾅ like :p2) or (注記 like :p1))";
  const QString select = "select * from 図書";
  const QString order = "order by 書名ｶﾅ";
  const QString all = "  すべての分類";
  // Sets only the first title; the other edits stay empty and the class box is at all classes.
  auto only_title = [&](const QString& t) { return QStringList{t, "", "", "", "", "", "", all}; };
  // What was typed never changes the statement, only the values bound to it.
  QTest::newRow("percent") << only_title("100%") << QStringList{select, title1, order}
                           << QStringList{"%100%%"};
  QTest::newRow("underscore") << only_title("A_B") << QStringList{select, title1, order}
                              << QStringList{"%A_B%"};
  QTest::newRow("double quotes") << only_title("\"猫\"") << QStringList{select, title1, order}
                                 << QStringList{"%\"猫\"%"};
  QTest::newRow("single quote") << only_title("O'Reilly") << QStringList{select, title1, order}
                                << QStringList{"%O'Reilly%"};
  QTest::newRow("quoted condition")
      << only_title("\") or (\"1\"=\"1") << QStringList{select, title1, order}
      << QStringList{"%\") or (\"1\"=\"1%"};
  QTest::newRow("a colon parameter typed")
      << only_title(":p1 or 1=1") << QStringList{select, title1, order}
      << QStringList{"%:p1 or 1=1%"};
  // A reading typed in hiragana is also sought in half-width katakana.
  QTest::newRow("hiragana") << only_title("ねこ") << QStringList{select, title1h, order}
                            << QStringList{"%ねこ%", "%ﾈｺ%"};
  // An empty title still binds :p1 as %%, which matches everything. The class adds a line whose
  // value is the box's leading digit plus %, so 3 社会科学 gives 3%.
  QTest::newRow("class only") << QStringList{"", "", "", "", "", "", "", "3 社会科学"}
                              << QStringList{select, title1, "AND 分類記号 like :p2", order}
                              << QStringList{"%%", "3%"};
  // :p2 is the author as typed, :p3 the same text with the full-width blank removed, and :p4 the
  // text with it turned into a half-width blank. Only :p2 and :p4 are tried on 著者名ｶﾅ.
  QTest::newRow("author with a full-width blank")
      << QStringList{"", "", "", "夏目　漱石", "", "", "", all}
      << QStringList{select, title1,
                     "AND ((著者名 like :p2) or (著者名 like :p3) or (著者名ｶﾅ like :p2) or "
                     "(著者名ｶﾅ like :p4))",
                     order}
      << QStringList{"%%", "%夏目　漱石%", "%夏目漱石%", "%夏目 漱石%"};
}

void BookSearchTest::StatementOfTheForm() {
  QFETCH(QStringList, entries);
  QFETCH(QStringList, lines);
  QFETCH(QStringList, params);
  Library lib;
  TBookSearchForm f;
  QLineEdit* edits[] = {f.TitleEdit(),   f.TitleEdit2(),   f.TitleEdit3(),  f.AuthorEdit(),
                        f.KeyWordEdit(), f.KeyWordEdit2(), f.KeyWordEdit3()};
  // The seven edits follow the order of the entries column; the eighth entry goes into the class
  // box as edit text.
  for (int i = 0; i < 7; ++i) edits[i]->setText(entries[i]);
  f.GruopComboBox()->setEditText(entries[7]);
  // Search answers any result form, so the click returns; the Outcome itself is not needed here.
  Search([&] { f.BitBtn2()->click(); });
  // The statement's lines, joined with newlines, must match exactly.
  QCOMPARE(QString::fromStdString(f.QueryZosho().SQLText()), lines.join('\n'));
  QCOMPARE(f.QueryZosho().ParamCount(), params.size());
  for (int i = 0; i < params.size(); ++i) {
    // Parameters are named p1, p2 and so on, in the order of the params column.
    const std::string name = "p" + std::to_string(i + 1);
    QCOMPARE(QString::fromStdString(f.QueryZosho().ParamByName(name).value().ToString()),
             params[i]);
  }
}

void BookSearchTest::FindsTheRightBooksInReadingOrder_data() {
  QTest::addColumn<QStringList>("entries");  // T1 T2 T3 A K1 K2 K3 class
  QTest::addColumn<QList<int>>("books");
  const QString all = "  すべての分類";
  auto title = [&](const QString& t) { return QStringList{t, "", "", "", "", "", "", all}; };
  // Readings: ｳﾁｭｳﾉﾊﾅｼ 128, ｴｰｾﾞｯﾄﾋﾞｰﾉﾊﾅｼ 129, ｴｰﾋﾞｰﾆｭｳﾓﾝ 127, ｵﾗｲﾘｰﾉﾎﾝ 130, ｶﾚﾊﾈｺﾄｲｯﾀ 125,
  // ｸﾞﾘﾄｸﾞﾗ 124, ﾋｬｸﾊﾟｰｾﾝﾄﾉｺｲ 126, ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ 123.
  QTest::newRow("kanji in title and note") << title("猫") << QList<int>{128, 125, 123};
  // ねこ is also sought as ﾈｺ, which appears in the readings of 125 and 123.
  QTest::newRow("hiragana reading") << title("ねこ") << QList<int>{125, 123};
  QTest::newRow("katakana reading") << title("ワガハイ") << QList<int>{123};
  QTest::newRow("half-width reading") << title("ｸﾞﾘ") << QList<int>{124};
  QTest::newRow("% keeps its meaning") << title("100%") << QList<int>{126};
  // A_B matches both A_B入門 (127) and AZBの話 (129). 129 comes first because ｴｰｾﾞ sorts before ｴｰﾋﾞ.
  QTest::newRow("_ matches one character") << title("A_B") << QList<int>{129, 127};
  QTest::newRow("quotes are data") << title("\"猫\"") << QList<int>{125};
  QTest::newRow("apostrophe is data") << title("O'Reilly") << QList<int>{130};
  // The whole typed text is a single bound value, and no title contains it literally, so nothing
  // is found.
  QTest::newRow("quoted condition finds nothing") << title("\") or (\"1\"=\"1") << QList<int>{};
  // Both words must match: 猫 finds 123, 125 and 128, and 文庫 is only in the 叢書名 of 125.
  QTest::newRow("two title words")
      << QStringList{"猫", "文庫", "", "", "", "", "", all} << QList<int>{125};
  // The 著者名 of 123 is 夏目漱石 with no blank, which the blank-free form of the author matches.
  QTest::newRow("author typed with a blank, stored without")
      << QStringList{"", "", "", "夏目　漱石", "", "", "", all} << QList<int>{123};
  QTest::newRow("author reading in hiragana")
      << QStringList{"", "", "", "なかがわ　りえこ", "", "", "", all} << QList<int>{124};
  QTest::newRow("keyword in the subject")
      << QStringList{"", "", "", "", "計算機", "", "", all} << QList<int>{127};
  // いわなみ finds 125 through its 叢書名ｶﾅ ｲﾜﾅﾐﾌﾞﾝｺ.
  QTest::newRow("keyword reading")
      << QStringList{"", "", "", "", "", "", "いわなみ", all} << QList<int>{125};
  // The three books of class 007 come in reading order: ｴｰｾﾞ, ｴｰﾋﾞ, ｵﾗ.
  QTest::newRow("class only") << QStringList{"", "", "", "", "", "", "", "0 総記"}
                              << QList<int>{129, 127, 130};
  // の is in the titles of 126, 128, 129 and 130; class 9 leaves only 126, whose class is 913.
  QTest::newRow("title and class")
      << QStringList{"の", "", "", "", "", "", "", "9 文学"} << QList<int>{126};
}

void BookSearchTest::FindsTheRightBooksInReadingOrder() {
  QFETCH(QStringList, entries);
  QFETCH(QList<int>, books);
  Library lib;
  TBookSearchForm f;
  QLineEdit* edits[] = {f.TitleEdit(),   f.TitleEdit2(),   f.TitleEdit3(),  f.AuthorEdit(),
                        f.KeyWordEdit(), f.KeyWordEdit2(), f.KeyWordEdit3()};
  for (int i = 0; i < 7; ++i) edits[i]->setText(entries[i]);
  f.GruopComboBox()->setEditText(entries[7]);
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  QCOMPARE(Found(f), books);
  // No hits must bring up no result form. Hits bring up exactly one, whose count text is the
  // number of books found.
  QCOMPARE(out.result_forms, books.isEmpty() ? 0 : 1);
  if (!books.isEmpty()) QCOMPARE(out.count, QString::number(books.size()));
}

void BookSearchTest::ReadingTypedOnTheKeyboardFindsTheBook() {
  // Typed with the keys alone: く ﾞ り と く ﾞ ら — the voicing marks as keys of their own.
  Library lib;
  TBookSearchForm f;
  for (const char* key : {"く", "ﾞ", "り", "と", "く", "ﾞ", "ら"}) {
    f.KanaKey(QString::fromUtf8(key))->click();
  }
  // The voicing marks stay separate characters, so the text is not ぐりとぐら. The book with reading
  // ｸﾞﾘﾄｸﾞﾗ must still be found.
  QCOMPARE(f.TitleEdit()->text(), QString("くﾞりとくﾞら"));
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  QCOMPARE(Found(f), QList<int>{124});
  QCOMPARE(out.result_forms, 1);
}

void BookSearchTest::NothingEnteredDoesNothing() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  // Focus starts elsewhere, so the last check shows that the form moved it back to the title edit.
  Focus(f.KeyWordEdit());
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  QCOMPARE(out.result_forms, 0);
  QVERIFY(out.shown.isEmpty());
  QVERIFY(!f.BookSearchDS()->Active());
  // No statement was set, which shows that the empty search stopped before building a query.
  QVERIFY(f.QueryZosho().SQL().empty());
  QTRY_VERIFY(f.TitleEdit()->hasFocus());
}

void BookSearchTest::ClassBoxIsCheckedAgainstTheClasses_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<bool>("refused");
  QTest::addColumn<QList<int>>("books");  // with the title word の
  QTest::newRow("an item") << "9 文学" << false << QList<int>{126};
  // A lone 0 is accepted and narrows the の titles to class 007: 129 and 130.
  QTest::newRow("a digit typed") << "0" << false << QList<int>{129, 130};
  // An empty box means all classes: 128, 129, 130 and 126, in reading order ｳ, ｴ, ｵ, ﾋ.
  QTest::newRow("emptied: all classes") << "" << false << QList<int>{128, 129, 130, 126};
  QTest::newRow("a letter") << "x" << true << QList<int>{};
  QTest::newRow("a wildcard") << "%" << true << QList<int>{};
  // A full-width digit is refused even though it is a digit.
  QTest::newRow("a full-width digit") << "９" << true << QList<int>{};
  QTest::newRow("a quote") << "\"" << true << QList<int>{};
}

void BookSearchTest::ClassBoxIsCheckedAgainstTheClasses() {
  QFETCH(QString, box);
  QFETCH(bool, refused);
  QFETCH(QList<int>, books);
  Library lib;
  TBookSearchForm f;
  f.TitleEdit()->setText("の");
  f.GruopComboBox()->setEditText(box);
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  if (refused) {
    QCOMPARE(out.shown,
             QStringList{"分類は一覧から選んでください（0 から 9 の数字で始まる項目です）。"});
    // A refused box runs no search at all.
    QVERIFY(!f.BookSearchDS()->Active());
    QCOMPARE(f.GruopComboBox()->currentText(), box);  // kept for correction
    QCOMPARE(f.TitleEdit()->text(), QString("の"));
  } else {
    QVERIFY(out.shown.isEmpty());
    QCOMPARE(Found(f), books);
  }
}

void BookSearchTest::NoHitIsTold() {
  Library lib;
  TBookSearchForm f;
  f.TitleEdit()->setText("存在しない本");
  f.AuthorEdit()->setText("誰か");
  // Built directly rather than through Search, because the kind of the dialog is checked as well
  // as its text.
  ScriptedDialogs d;
  ModalWatcher<TBookResultForm> watch([](TBookResultForm* r) { r->reject(); });
  f.BitBtn2()->click();
  QCOMPARE(watch.count(), 0);
  QCOMPARE(d.shown().size(), size_t{1});
  QCOMPARE(d.shown()[0].kind, ScriptedDialogs::Kind::kMessage);  // the plain box, no icon
  QCOMPARE(d.shown()[0].text, QString("該当する本がありません"));
  QCOMPARE(f.TitleEdit()->text(), QString("存在しない本"));
  QCOMPARE(f.AuthorEdit()->text(), QString("誰か"));
}

void BookSearchTest::EngineErrorsAreShown_data() {
  QTest::addColumn<QString>("what");
  QTest::newRow("no alias") << "alias";
  QTest::newRow("alias to a folder without the table") << "table";
  QTest::newRow("alias to a folder that is not there") << "folder";
}

void BookSearchTest::EngineErrorsAreShown() {
  QFETCH(QString, what);
  Library lib;
  if (what == "alias") lib.RemoveAlias();
  if (what == "table") {
    // The folder exists and the alias points at it, but it holds no 図書.dbf.
    std::filesystem::create_directories(lib.root() / "empty");
    lib.SetAlias(lib.root() / "empty");
  }
  // The gone folder is never created.
  if (what == "folder") lib.SetAlias(lib.root() / "gone");
  kv::forms::TAnimeForm anime;
  // The global AnimeForm points at the local form only for this search, and is reset to nullptr
  // before anime is destroyed.
  kv::forms::AnimeForm = &anime;
  int shown = 0;
  // Counts Show events on the anime form; returning false lets each event go on as usual.
  struct ShowCounter : QObject {
    int* n;
    explicit ShowCounter(int* count) : n(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show) ++*n;
      return false;
    }
  } counter(&shown);
  anime.installEventFilter(&counter);

  TBookSearchForm f;
  f.TitleEdit()->setText("猫");
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  kv::forms::AnimeForm = nullptr;
  QCOMPARE(out.result_forms, 0);
  QCOMPARE(out.shown.size(), 1);
  QVERIFY2(!out.shown[0].isEmpty(), qPrintable(what));
  QCOMPARE(shown, 1);           // the search window came up...
  QVERIFY(!anime.isVisible());  // ...and went, although the search failed
  QCOMPARE(f.TitleEdit()->text(), QString("猫"));

  // Put right, the next search works without starting again.
  lib.SetAlias(lib.folder());
  out = Search([&] { f.BitBtn2()->click(); });
  // The same three hits as the 猫 row of FindsTheRightBooksInReadingOrder.
  QCOMPARE(Found(f), (QList<int>{128, 125, 123}));
}

void BookSearchTest::EnterSearchesOnceAndTheFormStays() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  // Return is pressed in two edits and in the class box, with the title reset to 猫 each time.
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.TitleEdit(), f.KeyWordEdit3(), f.GruopComboBox()}) {
    f.TitleEdit()->setText("猫");
    Focus(w);
    // Focus reports a failure only by leaving itself, so this check stops the loop after a failed
    // focus.
    QVERIFY(!QTest::currentTestFailed());
    Outcome out = Search([&] { QTest::keyClick(w, Qt::Key_Return); });
    QCOMPARE(out.result_forms, 1);
    QVERIFY(f.isVisible());
    // A QDialog's result stays Rejected unless the dialog is accepted or given another result, so
    // this shows that the search did not accept the form.
    QCOMPARE(f.result(), int(QDialog::Rejected));  // not closed by the search
  }
  // The button too leaves the form open.
  Outcome out = Search([&] { f.BitBtn2()->click(); });
  QCOMPARE(out.result_forms, 1);
  QVERIFY(f.isVisible());
  QCOMPARE(f.TitleEdit()->text(), QString("猫"));
}

void BookSearchTest::ClearEmptiesTheEntries() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  QLineEdit* edits[] = {f.TitleEdit(),   f.TitleEdit2(),   f.TitleEdit3(),  f.AuthorEdit(),
                        f.KeyWordEdit(), f.KeyWordEdit2(), f.KeyWordEdit3()};
  for (QLineEdit* e : edits) e->setText("猫");
  // A class entry is selected, so that resetting the box to all classes can be seen.
  f.GruopComboBox()->setCurrentIndex(4);
  Search([&] { f.BitBtn2()->click(); });
  // The search ran, which gives the clear button a result it must not touch.
  QVERIFY(f.BookSearchDS()->Active());
  Focus(f.KeyWordEdit2());
  f.SpeedButton2()->click();
  for (QLineEdit* e : edits) QVERIFY(e->text().isEmpty());
  QCOMPARE(f.GruopComboBox()->currentText(), QString("  すべての分類"));
  QTRY_VERIFY(f.TitleEdit()->hasFocus());
  QVERIFY(f.BookSearchDS()->Active());  // the last result is not touched
  // A text typed over the box goes as well.
  f.GruopComboBox()->setEditText("x");
  f.SpeedButton2()->click();
  QCOMPARE(f.GruopComboBox()->currentText(), QString("  すべての分類"));
}

void BookSearchTest::EscapeDoesNotClose() {
  Library lib;
  TBookSearchForm f;
  ShowActive(f);
  // Escape in the title edit leaves the form open; only BitBtn10 hides it.
  QTest::keyClick(f.TitleEdit(), Qt::Key_Escape);
  QVERIFY(f.isVisible());
  f.BitBtn10()->click();
  QVERIFY(!f.isVisible());
}

QTEST_MAIN(BookSearchTest)
#include "book_search_test.moc"
