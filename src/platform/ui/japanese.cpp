#include "platform/ui/japanese.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace kv::ui {
namespace {

bool g_prepared = false;
bool g_had_lc_all = false;
QByteArray g_old_lc_all;

// Texts of Qt's own dialogs that Qt's Japanese translations leave in English: the type
// column of the file dialogs, and the print dialog's options and its properties dialog.
// Asked only for what Qt's translations, installed after this one, do not give.
struct QtText {
  const char* context;
  const char* source;
  const char* japanese;
};
constexpr QtText kMissingQtTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "フォルダー"},
    {"QAbstractFileIconProvider", "Drive", "ドライブ"},
    {"QAbstractFileIconProvider", "File", "ファイル"},
    {"QAbstractFileIconProvider", "%1 File", "%1 ファイル"},
    {"QAbstractFileIconProvider", "File Folder", "フォルダー"},
    {"QAbstractFileIconProvider", "Alias", "エイリアス"},
    {"QAbstractFileIconProvider", "Shortcut", "ショートカット"},
    {"QAbstractFileIconProvider", "Unknown", "不明"},
    {"QPrintSettingsOutput", "Pages", "ページ指定"},
    {"QPrintSettingsOutput",
     "Specify pages or ranges separated by commas. Ranges are specified by two numbers "
     "separated by a hyphen. E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
     "ページ、またはページの範囲をコンマで区切って指定します。範囲は二つの数字をハイフンで"
     "つなぎます。例えば 3,5-7,9 で 3、5、6、7、9 ページを印刷します。"},
    {"QPrintSettingsOutput", "Double Sided Printing", "両面印刷"},
    {"QPrintSettingsOutput", "Off", "しない"},
    {"QPrintSettingsOutput", "Long side binding", "長辺とじ"},
    {"QPrintSettingsOutput", "Short side binding", "短辺とじ"},
    {"QPrintPropertiesWidget", "Advanced", "詳細設定"},
    {"QPrintPropertiesWidget", "There are conflicts in some options. Please fix them.",
     "矛盾する設定があります。設定を直してください。"},
};

class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (context == nullptr || source == nullptr) return {};
    // Qt's versions ask the file dialogs' type texts under either context name.
    if (std::strcmp(context, "QFileIconProvider") == 0) context = "QAbstractFileIconProvider";
    for (const QtText& t : kMissingQtTexts) {
      if (std::strcmp(context, t.context) == 0 && std::strcmp(source, t.source) == 0) {
        return QString::fromUtf8(t.japanese);
      }
    }
    return {};
  }
};

int& PrepareFor(int& argc) {
  PrepareJapaneseLocale();
  return argc;
}

// Writes the texts of KIRAVEL_QT_TEXTS (see the header) and ends the program.
void WriteQtTextsIfAsked() {
  const QString file = qEnvironmentVariable("KIRAVEL_QT_TEXTS");
  if (file.isEmpty()) return;
  QString out;
  {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    out += QStringLiteral("yes=") + box.button(QMessageBox::Yes)->text() + u'\n';
    out += QStringLiteral("no=") + box.button(QMessageBox::No)->text() + u'\n';
  }
  {
    QFileDialog dlg;
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    for (const QLabel* label : dlg.findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) out += QStringLiteral("file=") + label->text() + u'\n';
    }
  }
  out += QStringLiteral("date=") + QLocale().toString(QDate(2026, 12, 28), QLocale::ShortFormat) +
         u'\n';
  QFile f(file);
  const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       f.write(out.toUtf8()) == out.toUtf8().size() && f.flush();
  f.close();
  // No destructors of a half-started program: the probe ends it as if it never ran.
  ::_exit(written ? 0 : 1);
}

}  // namespace

JapaneseApplication::JapaneseApplication(int& argc, char** argv)
    : QApplication(PrepareFor(argc), argv) {
  SetUpJapanese(*this);
  WriteQtTextsIfAsked();
}

void PrepareJapaneseLocale() {
  g_had_lc_all = qEnvironmentVariableIsSet("LC_ALL");
  g_old_lc_all = qgetenv("LC_ALL");
  qputenv("LC_ALL", "ja_JP.UTF-8");
  g_prepared = true;
}

bool SetUpJapanese(QCoreApplication& app) {
  if (g_prepared) {
    g_prepared = false;
    if (g_had_lc_all) {
      qputenv("LC_ALL", g_old_lc_all);
    } else {
      qunsetenv("LC_ALL");
    }
    // The C library's locale as the user has it (ja_JP may not be installed), in UTF-8 as
    // Qt wants it.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  QLocale::setDefault(japanese);
  // Installed first, so that Qt's own translations, installed after, are asked first.
  QCoreApplication::installTranslator(new MissingQtTexts(&app));
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool any = false;
  // qt_ja alone covers the older modules; qtbase_ja holds the widgets' and dialogs' texts.
  for (const char* name : {"qtbase", "qt"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(japanese, QString::fromLatin1(name), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      any = true;
    } else {
      delete translator;
    }
  }
  return any;
}

void UseJapaneseFont(QWidget* widget) {
  QFont f = widget->font();
  f.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                 QStringLiteral("IPAPGothic"), QStringLiteral("IPAPゴシック"),
                 QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic")});
  widget->setFont(f);
}

}  // namespace kv::ui
