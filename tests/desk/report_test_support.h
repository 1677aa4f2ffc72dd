// What the tests of the desk's printed products share: a data folder with the data module
// open on it, settings, a dialog service that can also narrow the print dialog to some
// pages, and driving the preview window.
#pragma once

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QPrinter>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../platform/report/pdf_tools.h"
#include "desk_helpers.h"
#include "platform/config/ini_file.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"
#include "platform/ui/dialogs.h"
#include "shared/core/data_module.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"

namespace kv::reporttest {

namespace fs = std::filesystem;
using desktest::Row;
using kv::Value;

// A data folder "data" with the four tables and Kiravel.ini (school 試験小学校), the alias
// pointing at it, and the data module open once Open() is called.
class ReportWorld {
 public:
  ReportWorld() : folder_(world_.MakeDataFolder("data")) { world_.SetAlias(folder_); }
  ~ReportWorld() { kv::report::SetPrintToFile(QString()); }

  const fs::path& folder() const { return folder_; }
  fs::path root() const { return world_.root(); }
  fs::path table(const char* name) const { return folder_ / (std::string(name) + ".dbf"); }

  void Books(const std::vector<Row>& rows) {
    desktest::AppendRows(table(kv::tables::kZosho), rows);
  }
  void Readers(const std::vector<Row>& rows) {
    desktest::AppendRows(table(kv::tables::kRiyosha), rows);
  }
  void Loans(const std::vector<Row>& rows) {
    desktest::AppendRows(table(kv::tables::kKashidashi), rows);
  }
  void Reservations(const std::vector<Row>& rows) {
    desktest::AppendRows(table(kv::tables::kYoyaku), rows);
  }
  void Setting(const char* section, const std::string& key, const std::string& value) {
    kv::config::IniFile ini(folder_ / kv::settings::kIniFileBaseName);
    const Status st = ini.WriteString(section, key, value);
    if (!st.ok()) qFatal("ini: %s", st.ToString().c_str());
  }

  kv::core::TDataModule1& dm() {
    if (!dm_) {
      dm_ = std::make_unique<kv::core::TDataModule1>();
      const Status st = dm_->Create(folder_);
      if (!st.ok()) qFatal("data module: %s", st.ToString().c_str());
    }
    return *dm_;
  }

  // Prints from now on go into this PDF file of the test folder.
  fs::path PrintToFile(const std::string& name) {
    const fs::path file = root() / name;
    kv::report::SetPrintToFile(QString::fromStdString(file.string()));
    return file;
  }

 private:
  desktest::DeskWorld world_;
  fs::path folder_;
  std::unique_ptr<kv::core::TDataModule1> dm_;
};

inline Row Book(int64_t number, const std::string& title, const std::string& call = "913",
                const std::string& mark = "ア", const std::string& volume = "1") {
  return {{"登録番号", Value::Integer(number)},
          {"書名", Value::Text(title)},
          {"著者名", Value::Text("著者" + std::to_string(number))},
          {"出版者", Value::Text("出版社" + std::to_string(number % 3))},
          {"分類記号", Value::Text(call)},
          {"図書記号", Value::Text(mark)},
          {"巻冊記号", Value::Text(volume)},
          {"登録日", Value::FromDate({2024, 4, 1})},
          {"価格（円）", Value::Integer(1500)},
          {"出版年", Value::Text("2020")}};
}

inline Row Reader(int64_t number, int shozoku, const std::string& name,
                  const std::string& hrno = "") {
  return {{"利用者番号", Value::Integer(number)},
          {"所属", Value::Integer(shozoku)},
          {"氏名", Value::Text(name)},
          {"HRNO", Value::Text(hrno)},
          {"ふりがな", Value::Text(name)}};
}

// A dialog service for these tests: message boxes are recorded and answered from a queue
// (OK when it is empty); the print dialog accepts or not, and may ask for pages from..to.
class TestDialogs final : public kv::ui::DialogService {
 public:
  TestDialogs() { SetInstance(this); }
  ~TestDialogs() override { SetInstance(nullptr); }

  struct Box {
    QString text, caption;
    int buttons = 0;
    kv::ui::Icon icon = kv::ui::Icon::kNone;
  };
  std::vector<Box> boxes;
  std::deque<int> answers;                   // for MessageBox
  bool print_ok = true;                      // print dialog
  std::optional<std::pair<int, int>> pages;  // print dialog's page range
  int print_dialogs = 0;
  QString open_file;  // OpenFile's answer
  QString open_dir;   // the folder OpenFile was started in

  QStringList Texts() const {
    QStringList out;
    for (const Box& b : boxes) out << b.text;
    return out;
  }

  void ShowMessage(const QString& text) override {
    boxes.push_back({text, QString(), kv::ui::kOk});
  }
  int MessageBox(const QString& text, const QString& caption, int buttons, kv::ui::Icon icon,
                 int) override {
    boxes.push_back({text, caption, buttons, icon});
    if (answers.empty()) return buttons & kv::ui::kOk ? kv::ui::kOk : kv::ui::kNo;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  QString SelectFolder(const QString&, const QString&) override { return {}; }
  QString OpenFile(const QString&, const QString& dir, const QString&, const QString&) override {
    open_dir = dir;
    return open_file;
  }
  QString SaveFile(const QString&, const QString&, const QString&, const QString&, const QString&,
                   bool) override {
    return {};
  }
  bool PrintSetup(QPrinter* printer) override {
    ++print_dialogs;
    if (pages) {
      printer->setPrintRange(QPrinter::PageRange);
      printer->setFromTo(pages->first, pages->second);
    }
    return print_ok;
  }
  bool InputQuery(const QString&, const QString&, QString*) override { return false; }
  bool ChooseColor(QColor*) override { return false; }
};

// Runs `fn` on the next preview window as soon as it is up, then closes it. The returned
// flag turns true once it ran.
inline std::shared_ptr<bool> OnPreview(std::function<void(kv::report::PreviewWindow*)> fn) {
  auto ran = std::make_shared<bool>(false);
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, ran] {
    auto* w = qobject_cast<kv::report::PreviewWindow*>(QApplication::activeModalWidget());
    if (w == nullptr || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    *ran = true;
    fn(w);
    w->accept();
  });
  timer->start();
  return ran;
}

// Prints every page from the next preview, then closes it.
inline std::shared_ptr<bool> PrintFromPreview() {
  return OnPreview([](kv::report::PreviewWindow* w) { w->PrintClick(); });
}

inline bool Near(double a, double b) { return std::abs(a - b) < 0.01; }

// The texts of the items named `name` on a page, in order.
inline QStringList TextsOf(const kv::report::Page& page, const std::string& name) {
  QStringList out;
  for (const kv::report::PageItem* it : page.ItemsNamed(name)) out << it->text;
  return out;
}

// Where a text item's text lies across the page as printed (mm, left and right end): its
// width at its size on a printer, or no wider than its cell where it shrinks to fit, placed
// in its cell by its alignment. Wider than the cell, it is cut there.
inline std::pair<double, double> PrintedExtent(const kv::report::PageItem& item) {
  QBuffer sink;
  sink.open(QIODevice::WriteOnly);
  QPdfWriter printer(&sink);
  printer.setResolution(1200);
  QFont font(QString::fromUtf8(item.font.family));
  font.setPointSizeF(item.font.points);
  font.setBold(item.font.bold);
  double width = QFontMetricsF(font, &printer).horizontalAdvance(item.text) / 1200.0 * 25.4;
  if (item.shrink_to_fit) width = std::min(width, item.rect.width());
  switch (item.align) {
    case kv::report::Align::kLeft:
      return {item.rect.left(), item.rect.left() + width};
    case kv::report::Align::kRight:
      return {item.rect.right() - width, item.rect.right()};
    case kv::report::Align::kCenter:
      break;
  }
  return {item.rect.center().x() - width / 2, item.rect.center().x() + width / 2};
}

}  // namespace kv::reporttest
