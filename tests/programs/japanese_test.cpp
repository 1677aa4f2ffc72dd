// Every program with windows speaks Japanese under an English or C system locale: the
// program itself is run with LANG=C.UTF-8 and asked for the texts Qt gives its standard
// question and its file dialog.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

#include "temp_dir.h"

// Runs each windowed program as a child process under LANG=C.UTF-8 with an offscreen platform, and
// reads the key=value lines it writes to the file named by KIRAVEL_QT_TEXTS. The yes and no button
// texts, stripped of accelerators, must be Japanese, and no file-dialog label may keep the English
// wording. At least one label must hold a Japanese character, and the single date line must match.
// Each program name is one data row, so each is checked on its own.
class ProgramsJapaneseTest : public QObject {
  Q_OBJECT

 private slots:
  void QuestionAndFileDialogAreJapanese_data();
  void QuestionAndFileDialogAreJapanese();
};

namespace {

// A button's text without its accelerator: "はい(&Y)" -> "はい", "&Yes" -> "Yes".
QString Plain(QString text) {
  // The bracketed accelerator goes first, so "はい(&Y)" loses "(&Y)" whole rather than leaving
  // "はい(Y)".
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  return text.remove(u'&');
}

bool HasJapanese(const QString& text) {
  for (QChar c : text) {
    // Any code unit at or above 0x3000 counts, so kana and kanji pass while ASCII and Latin
    // letters such as "Ä" do not.
    if (c.unicode() >= 0x3000) return true;
  }
  return false;
}

}  // namespace

void ProgramsJapaneseTest::QuestionAndFileDialogAreJapanese_data() {
  QTest::addColumn<QString>("program");
  for (const char* name : {"DeskApp", "EntryApp", "TableTool", "KVMaint", "KioskApp"}) {
    QTest::newRow(name) << QString::fromLatin1(name);
  }
}

void ProgramsJapaneseTest::QuestionAndFileDialogAreJapanese() {
  QFETCH(QString, program);
  kv::test::TempDir dir;
  const QString texts = QString::fromStdString((dir.path() / "texts.txt").string());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each of these can override LANG for some category, so all are removed before LANG alone
  // decides.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANGUAGE"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert("LANG", "C.UTF-8");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("KIRAVEL_CONFIG_DIR", QString::fromStdString(dir.path().string()));
  env.insert("KIRAVEL_QT_TEXTS", texts);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString((kv::test::BinDir() / program.toStdString()).string()), {});
  QVERIFY(p.waitForStarted(10000));
  // The hung child is killed and reaped before failing, so it does not outlive the test.
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    QFAIL("the program did not write its texts and end");
  }
  QCOMPARE(p.exitCode(), 0);

  QFile f(texts);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QMap<QString, QStringList> seen;
  for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
    // A line with no '=' gives -1 here, so left(-1) and mid(0) both return the whole line, which
    // becomes its own key and value.
    const qsizetype eq = line.indexOf(u'=');
    seen[line.left(eq)] << line.mid(eq + 1);
  }
  // Exactly one "yes" line is required, so first() takes its only value.
  QCOMPARE(seen.value("yes").size(), 1);
  QCOMPARE(Plain(seen.value("yes").first()), QStringLiteral("はい"));
  QCOMPARE(Plain(seen.value("no").first()), QStringLiteral("いいえ"));
  const QStringList labels = seen.value("file");
  QVERIFY(!labels.isEmpty());
  for (const QString& label : labels) {
    QVERIFY2(!label.contains(QStringLiteral("Look in")) && !label.contains(QStringLiteral("File name")) &&
                 !label.contains(QStringLiteral("Files of type")),
             qPrintable(label));
  }
  QVERIFY2(std::any_of(labels.begin(), labels.end(), HasJapanese), qPrintable(labels.join(" | ")));
  QCOMPARE(seen.value("date"), QStringList{QStringLiteral("2026/12/28")});
}

QTEST_GUILESS_MAIN(ProgramsJapaneseTest)
#include "japanese_test.moc"
