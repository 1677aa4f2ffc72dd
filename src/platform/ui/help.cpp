/*
 * Keeps one non-modal help window, rebuilt after it is closed, and fills it with the HTML page for
 * a context number from the help folder beside the executable, or with a fallback text naming the
 * form and number. InstallHelp binds F1 on a form to ShowHelp, reading the number and the title
 * when the key is pressed.
 */
#include "platform/ui/help.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kv::ui {
namespace {

// A QPointer, so it becomes null when the delete-on-close window is closed, and EnsureViewer then
// builds a fresh one.
QPointer<QWidget> g_viewer;

QString TopicPage(int context) {
  const QString file = QDir(QApplication::applicationDirPath())
                           .filePath(QStringLiteral("help/%1.html").arg(context));
  QFile f(file);
  // A missing or unreadable page gives an empty string; an empty page file gives the same, so the
  // fallback text is shown for both.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QWidget* EnsureViewer() {
  if (g_viewer) return g_viewer;
  auto* w = new QWidget(nullptr, Qt::Window);
  w->setObjectName(QStringLiteral("HelpViewer"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->resize(420, 300);
  auto* layout = new QVBoxLayout(w);
  auto* heading = new QLabel(w);
  heading->setObjectName(QStringLiteral("Heading"));
  auto* body = new QTextBrowser(w);
  body->setObjectName(QStringLiteral("Body"));
  body->setOpenExternalLinks(true);
  auto* close = new QPushButton(QStringLiteral("閉じる"), w);
  QObject::connect(close, &QPushButton::clicked, w, &QWidget::close);
  layout->addWidget(heading);
  layout->addWidget(body, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
  g_viewer = w;
  return w;
}

}  // namespace

void ShowHelp(int context, const QString& title) {
  QWidget* w = EnsureViewer();
  w->setProperty("helpContext", context);
  w->setWindowTitle(QStringLiteral("ヘルプ"));
  // Found by the object names EnsureViewer gives them; renaming either there breaks these lookups.
  auto* heading = w->findChild<QLabel*>(QStringLiteral("Heading"));
  auto* body = w->findChild<QTextBrowser*>(QStringLiteral("Body"));
  heading->setText(title.isEmpty()
                       ? QStringLiteral("ヘルプ トピック %1").arg(context)
                       : QStringLiteral("%1（ヘルプ トピック %2）").arg(title).arg(context));
  const QString page = TopicPage(context);
  if (!page.isEmpty()) {
    body->setHtml(page);
  } else {
    body->setPlainText(QStringLiteral("この画面（%1）のヘルプはまだ用意されていません。\n"
                                      "トピック番号: %2")
                           .arg(title.isEmpty() ? QStringLiteral("-") : title)
                           .arg(context));
  }
  w->show();
  w->raise();
  w->activateWindow();
}

void InstallHelp(QWidget* form, int context) {
  form->setProperty("helpContext", context);
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), form);
  // Active while the form's window is the active one, not only while the form itself has focus.
  f1->setContext(Qt::WindowShortcut);
  QObject::connect(f1, &QShortcut::activated, form, [form] {
    // The property is read at each press, so changing "helpContext" later changes the topic shown.
    ShowHelp(form->property("helpContext").toInt(), form->windowTitle());
  });
}

QWidget* HelpViewer() { return g_viewer; }

}  // namespace kv::ui
