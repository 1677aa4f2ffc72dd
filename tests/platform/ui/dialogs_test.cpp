// The dialog service: the script double that tests rely on, and the real Qt dialogs.
#include "platform/ui/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/ui/scripted_dialogs.h"
#include "temp_dir.h"

using kv::ui::Dialogs;
using kv::ui::Icon;
using kv::ui::ScriptedDialogs;
namespace ui = kv::ui;
// Registering std::function with the meta-type system lets it serve as a QTest data column type
// (the lambdas in the `_data` functions) and as the type given to QFETCH.
Q_DECLARE_METATYPE(std::function<bool()>)
Q_DECLARE_METATYPE(std::function<void(const QString&)>)

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void FilterTranslation_data();
  void FilterTranslation();
  void ScriptAnswersInOrder();
  void UnexpectedDialogIsReportedNotHung_data();
  void UnexpectedDialogIsReportedNotHung();
  void WrongKindAndUnusedAnswersAreProblems();
  void OkOnlyBoxesNeedNoAnswer();
  void InstallAndRestore();
  void RealMessageBox_data();
  void RealMessageBox();
  void RealShowMessageUsesApplicationTitle();
  void RealFileDialogsShowTheirColumnsWhole_data();
  void RealFileDialogsShowTheirColumnsWhole();

 private:
  // This is a member rather than a local so that the folder XDG_CONFIG_HOME points at stays in
  // place for every test slot after initTestCase.
  std::unique_ptr<kv::test::TempDir> qt_settings_;
};

void DialogsTest::initTestCase() {
  // Qt's file dialogs keep their column widths and history in the user's configuration:
  // here they keep them in a folder of the test's own, and start from nothing.
  qt_settings_ = std::make_unique<kv::test::TempDir>();
  // QtTest runs initTestCase before any other slot, so the variable is set before any real file
  // dialog reads or writes its settings.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(qt_settings_->path().string()));
}

void DialogsTest::FilterTranslation_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::newRow("one") << "CSVファイル|*.csv"
                       << "CSVファイル (*.csv)";
  QTest::newRow("two") << "CSVファイル|*.csv|テキストファイル|*.txt"
                       << "CSVファイル (*.csv);;テキストファイル (*.txt)";
  QTest::newRow("several patterns") << "データ|*.dbf;*.DBF"
                                    << "データ (*.dbf *.DBF)";
  QTest::newRow("dangling description") << "全て|*.*|説明だけ"
                                        << "全て (*.*)";
  QTest::newRow("empty") << ""
                         << "";
}

void DialogsTest::FilterTranslation() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  QCOMPARE(ui::ToQtFilter(in), out);
}

// Constructing a ScriptedDialogs makes Dialogs() return it, and each call below takes the next
// queued answer. The answers are queued in exactly the order the calls come.
void DialogsTest::ScriptAnswersInOrder() {
  ScriptedDialogs d;
  d.AnswerMessageBox(ui::kNo);
  d.AnswerSelectFolder("/tmp/backup");
  d.AnswerSaveFile("/tmp/out.csv");
  d.AnswerInputQuery(QStringLiteral("800001"));
  // An empty answer acts as a cancel for the second InputQuery.
  d.AnswerInputQuery(std::nullopt);
  d.AnswerChooseColor(QColor(0x11, 0x22, 0x33));
  d.AnswerPrintSetup(true);

  // The last argument asks for kNo as the default button; the scripted answer, not the default,
  // decides the result.
  QCOMPARE(Dialogs().MessageBox("消しますか", "確認", ui::kYes | ui::kNo, Icon::kQuestion, ui::kNo),
           int(ui::kNo));
  QCOMPARE(Dialogs().SelectFolder("フォルダ", "/"), QString("/tmp/backup"));
  QCOMPARE(Dialogs().SaveFile("名前を付けて保存", "", "CSVファイル|*.csv", "csv", "a.csv", true),
           QString("/tmp/out.csv"));
  QString value = "x";
  QVERIFY(Dialogs().InputQuery("予約", "番号", &value));
  QCOMPARE(value, QString("800001"));
  QVERIFY(!Dialogs().InputQuery("予約", "番号", &value));
  QCOMPARE(value, QString("800001"));  // a cancel leaves the value alone
  QColor c;
  QVERIFY(Dialogs().ChooseColor(&c));
  QCOMPARE(c, QColor(0x11, 0x22, 0x33));
  // The printer argument is null; the scripted true is returned without touching it.
  QVERIFY(Dialogs().PrintSetup(nullptr));

  // On failure, the message lists every problem, one per line.
  QVERIFY2(d.Problems().isEmpty(), qPrintable(d.Problems().join('\n')));
  // Each dialog is recorded once, so seven calls give seven entries: index 0 is the message box, 1
  // the folder choice and 2 the save dialog.
  QCOMPARE(d.shown().size(), size_t(7));
  const auto& box = d.shown()[0];
  QCOMPARE(box.caption, QString("確認"));
  QCOMPARE(box.icon, Icon::kQuestion);
  QCOMPARE(box.buttons, int(ui::kYes | ui::kNo));
  QCOMPARE(box.default_button, int(ui::kNo));
  QCOMPARE(d.shown()[2].filter, QString("CSVファイル|*.csv"));
  QCOMPARE(d.shown()[2].proposed, QString("a.csv"));
  // Only message-box texts are collected, so the folder, save, input, colour and print calls add
  // nothing here.
  QCOMPARE(d.Messages(), QStringList{"消しますか"});
}

// Each dialog kind, coming with nothing queued, returns at once with a cancel-like answer
// and leaves a problem behind.
void DialogsTest::UnexpectedDialogIsReportedNotHung_data() {
  QTest::addColumn<std::function<bool()>>("call");
  QTest::addColumn<QString>("kind");
  // With no answer queued, a box with a Cancel button yields kCancel, while a plain yes/no box
  // (next row) yields kNo.
  QTest::newRow("yes/no/cancel") << std::function<bool()>([] {
    return Dialogs().MessageBox("保存しますか", "確認", ui::kYes | ui::kNo | ui::kCancel,
                                Icon::kQuestion) == ui::kCancel;
  }) << "MessageBox";
  QTest::newRow("yes/no") << std::function<bool()>([] {
    return Dialogs().MessageBox("続けますか", "確認", ui::kYes | ui::kNo, Icon::kQuestion) ==
           ui::kNo;
  }) << "MessageBox";
  QTest::newRow("folder") << std::function<bool()>([] {
    return Dialogs().SelectFolder("フォルダ", "/").isEmpty();
  }) << "SelectFolder";
  QTest::newRow("open") << std::function<bool()>([] {
    return Dialogs().OpenFile("開く", "/", "CSV|*.csv", "csv").isEmpty();
  }) << "OpenFile";
  QTest::newRow("save") << std::function<bool()>([] {
    return Dialogs().SaveFile("保存", "/", "CSV|*.csv", "csv", "", true).isEmpty();
  }) << "SaveFile";
  QTest::newRow("print") << std::function<bool()>([] { return !Dialogs().PrintSetup(nullptr); })
                         << "PrintSetup";
  QTest::newRow("input") << std::function<bool()>([] {
    QString v = "keep";
    return !Dialogs().InputQuery("入力", "番号", &v) && v == "keep";
  }) << "InputQuery";
  QTest::newRow("colour") << std::function<bool()>([] {
    QColor c(Qt::red);
    return !Dialogs().ChooseColor(&c) && c == QColor(Qt::red);
  }) << "ChooseColor";
}

// Each row gets a fresh ScriptedDialogs with an empty queue. The row's lambda both makes the call
// and checks its cancel-like result, and the dialog is still recorded in shown(), marked as not
// expected.
void DialogsTest::UnexpectedDialogIsReportedNotHung() {
  QFETCH(std::function<bool()>, call);
  QFETCH(QString, kind);
  ScriptedDialogs d;
  QVERIFY(call());
  QCOMPARE(d.Problems().size(), 1);
  QVERIFY2(d.Problems()[0].startsWith("unexpected " + kind), qPrintable(d.Problems()[0]));
  QVERIFY(!d.shown().back().expected);
}

// The answers are queued as SelectFolder first, then MessageBox. The question that comes first
// meets a queue whose head is the wrong kind, so it takes the cancel-like kNo and consumes
// nothing.
void DialogsTest::WrongKindAndUnusedAnswersAreProblems() {
  ScriptedDialogs d;
  d.AnswerSelectFolder("/tmp");
  d.AnswerMessageBox(ui::kYes);
  // A question comes while the script waits for a folder choice: the answer is not used.
  QCOMPARE(Dialogs().MessageBox("消しますか", "確認", ui::kYes | ui::kNo, Icon::kQuestion),
           int(ui::kNo));
  const QStringList p = d.Problems();
  // One problem for the kind mismatch, then one for each answer still left in the queue when
  // Problems() is called.
  QCOMPARE(p.size(), 3);
  QVERIFY(p[0].contains("next answer is for SelectFolder"));
  QCOMPARE(p[1], QString("unused answer for SelectFolder"));
  QCOMPARE(p[2], QString("unused answer for MessageBox"));
  // Neither answer was taken, so both are still pending.
  QCOMPARE(d.PendingAnswers(), size_t(2));

  // An answer that is not a button of the box is a script error too.
  ScriptedDialogs d2;
  // kRetry is not among the box's buttons kYes | kNo.
  d2.AnswerMessageBox(ui::kRetry);
  Dialogs().MessageBox("消しますか", "確認", ui::kYes | ui::kNo, Icon::kQuestion);
  QCOMPARE(d2.Problems().size(), 1);
}

// ShowMessage and a box whose only button is kOk return without consuming the queued kYes.
void DialogsTest::OkOnlyBoxesNeedNoAnswer() {
  ScriptedDialogs d;
  d.AnswerMessageBox(ui::kYes);
  Dialogs().ShowMessage("保存しました");
  QCOMPARE(Dialogs().MessageBox("パスワードが違います", "確認", ui::kOk, Icon::kError),
           int(ui::kOk));
  // ... and leave the queued answer for the question that follows.
  QCOMPARE(Dialogs().MessageBox("消しますか", "確認", ui::kYes | ui::kNo, Icon::kQuestion),
           int(ui::kYes));
  QVERIFY(d.Problems().isEmpty());
  // ShowMessage texts are collected along with MessageBox texts, in call order.
  QCOMPARE(d.Messages(), (QStringList{"保存しました", "パスワードが違います", "消しますか"}));
  // ShowMessage took index 0, so the error box is entry 1.
  QCOMPARE(d.shown()[1].icon, Icon::kError);
}

// Installation works as a stack: each ScriptedDialogs replaces the current service while it lives,
// and its destruction brings back the one before it.
void DialogsTest::InstallAndRestore() {
  // This is taken before any ScriptedDialogs exists, so it is the real service that everything
  // must return to.
  ui::DialogService* real = &Dialogs();
  {
    ScriptedDialogs outer;
    QCOMPARE(&Dialogs(), static_cast<ui::DialogService*>(&outer));
    {
      ScriptedDialogs inner;
      QCOMPARE(&Dialogs(), static_cast<ui::DialogService*>(&inner));
    }
    QCOMPARE(&Dialogs(), static_cast<ui::DialogService*>(&outer));
  }
  QCOMPARE(&Dialogs(), real);
}

// The real service: the box that appears has the caption, icon, buttons and default asked
// for, and the button pressed comes back. A timer answers the modal box; it always closes
// it, so the test cannot hang.
void DialogsTest::RealMessageBox_data() {
  // A default_button of 0 asks for no default. expected_default is then what the box picks itself,
  // here the first button, such as kYes in yes/no or kOk in ok/cancel.
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("default_button");
  QTest::addColumn<int>("expected_default");
  QTest::addColumn<int>("press");  // 0: Escape key
  QTest::addColumn<int>("result");
  // With no default asked for, kYes is the default; pressing No returns kNo.
  QTest::newRow("yes/no default first")
      << int(ui::kYes | ui::kNo) << 0 << int(ui::kYes) << int(ui::kNo) << int(ui::kNo);
  QTest::newRow("yes/no default no")
      << int(ui::kYes | ui::kNo) << int(ui::kNo) << int(ui::kNo) << int(ui::kYes) << int(ui::kYes);
  // Escape on a box that has a Cancel button returns kCancel.
  QTest::newRow("ok/cancel escape")
      << int(ui::kOk | ui::kCancel) << 0 << int(ui::kOk) << 0 << int(ui::kCancel);
  QTest::newRow("yes/no/cancel escape")
      << int(ui::kYes | ui::kNo | ui::kCancel) << 0 << int(ui::kYes) << 0 << int(ui::kCancel);
}

void DialogsTest::RealMessageBox() {
  QFETCH(int, buttons);
  QFETCH(int, default_button);
  QFETCH(int, expected_default);
  QFETCH(int, press);
  QFETCH(int, result);
  bool seen = false;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString default_text;
  QStringList texts;
  auto answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    caption = box->windowTitle();
    icon = box->icon();
    default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
    for (QAbstractButton* b : box->buttons()) texts << b->text();
    if (press == 0) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // This maps the test's button ids to QMessageBox standard buttons, and any other value
      // clicks Ok.
      box->button(press == ui::kYes  ? QMessageBox::Yes
                  : press == ui::kNo ? QMessageBox::No
                                     : QMessageBox::Ok)
          ->click();
    }
    // Whatever happened, the box must not stay open.
    if (box->isVisible()) box->done(QMessageBox::Cancel);
  };
  // The modal box runs its own event loop, so a zero-delay timer fires inside it while MessageBox
  // is still blocking.
  QTimer::singleShot(0, this, answer);
  const int got =
      Dialogs().MessageBox("本当に削除しますか", "確認", buttons, Icon::kWarning, default_button);
  QVERIFY(seen);
  QCOMPARE(got, result);
  QCOMPARE(caption, QString("確認"));
  QCOMPARE(icon, QMessageBox::Warning);
  // The box must carry exactly one button per flag set in buttons; for example, kYes | kNo gives
  // 2.
  QCOMPARE(texts.size(), __builtin_popcount(buttons));
  // A throw-away box supplies the standard text of the expected default in the current language,
  // so the comparison does not depend on translations.
  QMessageBox probe;
  const auto std_default = expected_default == ui::kYes  ? QMessageBox::Yes
                           : expected_default == ui::kNo ? QMessageBox::No
                                                         : QMessageBox::Ok;
  QCOMPARE(default_text, probe.addButton(std_default)->text());
}

void DialogsTest::RealShowMessageUsesApplicationTitle() {
  // The title must be set before ShowMessage, because the box takes its caption from it.
  ui::SetApplicationTitle("キラベル");
  QString caption, text;
  QTimer::singleShot(0, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    caption = box->windowTitle();
    text = box->text();
    box->done(QMessageBox::Ok);
  });
  Dialogs().ShowMessage("パスワードは変更されませんでした。");
  QCOMPARE(text, QString("パスワードは変更されませんでした。"));
  QCOMPARE(caption, QString("キラベル"));
}

// Every file and folder choice opens its list with the name, size, type and date columns
// in view and each shown whole.
void DialogsTest::RealFileDialogsShowTheirColumnsWhole_data() {
  // The same registered std::function meta-type lets each row carry the call that opens its dialog
  // on a given folder.
  QTest::addColumn<std::function<void(const QString&)>>("open");
  using Open = std::function<void(const QString&)>;
  QTest::newRow("open") << Open([](const QString& dir) {
    Dialogs().OpenFile("開く", dir, "dBASE 表|*.dbf|すべて|*.*", "dbf");
  });
  QTest::newRow("open several") << Open(
      [](const QString& dir) { Dialogs().OpenFiles("開く", dir, "すべて|*.*"); });
  QTest::newRow("save") << Open([](const QString& dir) {
    Dialogs().SaveFile("保存", dir, "CSV|*.csv|すべて|*.*", "csv", "統計.csv", true);
  });
  QTest::newRow("folder") << Open(
      [](const QString& dir) { Dialogs().SelectFolder("フォルダの選択", dir); });
}

// The folder gets one subfolder and two files, the .dbf one 123456 bytes long, so that the size,
// type and date columns all have text to fit.
void DialogsTest::RealFileDialogsShowTheirColumnsWhole() {
  QFETCH(std::function<void(const QString&)>, open);
  kv::test::TempDir dir;
  std::filesystem::create_directory(dir / "バックアップ");
  std::ofstream(dir / "図書.dbf") << std::string(123456, ' ');
  std::ofstream(dir / "統計.csv") << "1";
  QStringList problems;
  int tries = 0;
  bool seen = false;
  // This polls every 10 ms for at most 500 tries until every row's column 3 (the date) has text.
  // It then measures the header and closes the dialog, so open() returns.
  std::function<void()> look = [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* list = dlg ? dlg->findChild<QTreeView*>() : nullptr;
    // The list fills in the background: every row with its date.
    bool loaded = list && list->model()->rowCount(list->rootIndex()) > 0;
    for (int row = 0; loaded && row < list->model()->rowCount(list->rootIndex()); ++row) {
      loaded = !list->model()->index(row, 3, list->rootIndex()).data().toString().isEmpty();
    }
    // After 500 tries the check goes on with loaded false, and seen stays false so the test fails
    // instead of waiting forever.
    if (!loaded && ++tries < 500) {
      QTimer::singleShot(10, look);
      return;
    }
    seen = loaded;
    if (dlg) {
      if (loaded) {
        QHeaderView* header = list->header();
        const QFontMetrics metrics(list->font());
        for (int col = 0; col < header->count(); ++col) {
          if (header->isSectionHidden(col)) problems << QString("column %1 hidden").arg(col);
          // A column whose right end passes the viewport width would need scrolling to be seen.
          const int end = header->sectionViewportPosition(col) + header->sectionSize(col);
          if (end > list->viewport()->width())
            problems << QString("column %1 out of view").arg(col);
          if (col == 0) continue;  // names are as long as they are; the column takes the rest
          for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QString text =
                list->model()->index(row, col, list->rootIndex()).data().toString();
            // The check uses >=, so text exactly as wide as its section also counts as cut.
            if (metrics.horizontalAdvance(text) >= header->sectionSize(col)) {
              problems
                  << QString("「%1」 cut to %2 pixels").arg(text).arg(header->sectionSize(col));
            }
          }
          const QString title = list->model()->headerData(col, Qt::Horizontal).toString();
          if (metrics.horizontalAdvance(title) >= header->sectionSize(col)) {
            problems << QString("heading 「%1」 cut").arg(title);
          }
        }
      }
      // The dialog is rejected whether or not it loaded, which ends the modal loop inside open();
      // the empty result is ignored.
      dlg->reject();
    }
  };
  QTimer::singleShot(0, look);
  // open() blocks in the dialog's modal loop, where the timer queued just before runs look.
  open(QString::fromStdString(dir.path().string()));
  QVERIFY(seen);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
