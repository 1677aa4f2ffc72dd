// The closed-days editor on a settings file: what it loads, adds, deletes, and how it
// writes the section back.
#include "shared/forms/Kyukanbi.h"

#include <QCalendarWidget>
#include <QListWidget>
#include <QtTest>

#include "platform/config/ini_file.h"
#include "platform/ui/scripted_dialogs.h"
#include "temp_dir.h"
#include "test_helpers.h"

using kv::config::IniFile;
using kv::forms::TF_KyuKanbi;

namespace {

const char kSec[] = "休館日";

QString Day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy/MM/dd"); }

// The section as the due-date rule reads it: keys 0, 1, ... up to the first empty one.
QStringList ReadList(const IniFile& ini) {
  QStringList out;
  for (int i = 0;; ++i) {
    const std::string v = ini.ReadString(kSec, std::to_string(i), "");
    if (v.empty()) break;
    out << QString::fromStdString(v);
  }
  return out;
}

// Writes a settings file whose 休館日 section holds `entries` ("key=value" lines), between
// two other sections that must survive every save unchanged.
void WriteFile(const std::filesystem::path& file, const QStringList& entries) {
  std::string text = "[基本設定]\r\n学校名=鈴鳴高校\r\n[休館日]\r\n";
  for (const QString& e : entries) text += e.toStdString() + "\r\n";
  text += "[貸出期間]\r\n通常=14\r\n";
  kv::test::WriteCp932(file, text);
}

}  // namespace

class KyukanbiTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<kv::test::TempDir>();
    file_ = dir_->path() / "Kiravel.ini";
  }
  void cleanup() { dir_.reset(); }

  void LoadsAndRewrites_data();
  void LoadsAndRewrites();
  void AddAndDelete();
  void CancelLeavesTheFile();
  void BadDateStopsLoading();
  void LooksAsDesigned();

 private:
  std::unique_ptr<kv::test::TempDir> dir_;
  std::filesystem::path file_;
};

void KyukanbiTest::LoadsAndRewrites_data() {
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<QStringList>("shown");
  QTest::addColumn<QStringList>("saved");
  QTest::newRow("past dropped, order by date")
      << QStringList{"0=" + Day(-3), "1=" + Day(10), "2=" + Day(0)} << QStringList{Day(0), Day(10)}
      << QStringList{Day(0), Day(10)};
  QTest::newRow("list ends at a gap") << QStringList{"0=" + Day(5), "1=" + Day(6), "3=" + Day(7)}
                                      << QStringList{Day(5), Day(6)} << QStringList{Day(5), Day(6)};
  QTest::newRow("ends at an empty value") << QStringList{"0=" + Day(5), "1=", "2=" + Day(7)}
                                          << QStringList{Day(5)} << QStringList{Day(5)};
  QTest::newRow("duplicates kept") << QStringList{"0=" + Day(4), "1=" + Day(4)}
                                   << QStringList{Day(4), Day(4)} << QStringList{Day(4), Day(4)};
  QTest::newRow("no section") << QStringList{} << QStringList{} << QStringList{};
}

void KyukanbiTest::LoadsAndRewrites() {
  QFETCH(QStringList, entries);
  QFETCH(QStringList, shown);
  QFETCH(QStringList, saved);
  WriteFile(file_, entries);
  IniFile ini(file_);
  kv::ui::ScriptedDialogs dialogs;
  TF_KyuKanbi f(ini);
  QVERIFY(f.LoadStatus().ok());
  QCOMPARE(f.Items(), shown);
  f.Button2Click();
  QCOMPARE(f.result(), int(QDialog::Accepted));
  QCOMPARE(ReadList(ini), saved);
  // Nothing but keys 0..n-1: dropped days and keys after a gap are gone.
  std::vector<std::string> keys = ini.ReadSection(kSec);
  QCOMPARE(int(keys.size()), saved.size());
  for (size_t i = 0; i < keys.size(); ++i) QCOMPARE(keys[i], std::to_string(i));
  // The other sections are untouched.
  QCOMPARE(ini.ReadString("基本設定", "学校名", ""), std::string("鈴鳴高校"));
  QCOMPARE(ini.ReadString("貸出期間", "通常", ""), std::string("14"));
  QVERIFY(dialogs.shown().empty());
}

void KyukanbiTest::AddAndDelete() {
  WriteFile(file_, {"0=" + Day(10)});
  IniFile ini(file_);
  TF_KyuKanbi f(ini);
  QCalendarWidget* cal = f.MonthCalendar1();
  QCOMPARE(cal->minimumDate(), QDate::currentDate());

  // A double-click (the calendar's activated signal) adds the day, in date order.
  cal->setSelectedDate(QDate::currentDate().addDays(3));
  emit cal->activated(cal->selectedDate());
  QCOMPARE(f.Items(), (QStringList{Day(3), Day(10)}));
  // A listed day is not added twice.
  f.MonthCalendar1DblClick();
  QCOMPARE(f.Items(), (QStringList{Day(3), Day(10)}));
  // Today may be added; a day before today cannot even be selected.
  cal->setSelectedDate(QDate::currentDate());
  f.MonthCalendar1DblClick();
  cal->setSelectedDate(QDate::currentDate().addDays(-1));
  f.MonthCalendar1DblClick();
  QCOMPARE(f.Items(), (QStringList{Day(0), Day(3), Day(10)}));

  // Delete with nothing selected does nothing; with a selection, that item goes.
  f.ListBox1()->clearSelection();
  f.ListBox1()->setCurrentRow(-1);
  f.Button1Click();
  QCOMPARE(f.Items().size(), 3);
  f.ListBox1()->setCurrentRow(1);
  f.Button1Click();
  QCOMPARE(f.Items(), (QStringList{Day(0), Day(10)}));

  f.Button2Click();
  QCOMPARE(ReadList(ini), (QStringList{Day(0), Day(10)}));
}

void KyukanbiTest::CancelLeavesTheFile() {
  WriteFile(file_, {"0=" + Day(-1), "1=" + Day(8)});
  const std::string before = kv::test::ReadBytes(file_);
  IniFile ini(file_);
  TF_KyuKanbi f(ini);
  f.MonthCalendar1()->setSelectedDate(QDate::currentDate().addDays(2));
  f.MonthCalendar1DblClick();
  f.ListBox1()->setCurrentRow(0);
  f.Button1Click();
  f.Button3Click();
  QCOMPARE(f.result(), int(QDialog::Rejected));
  QCOMPARE(kv::test::ReadBytes(file_), before);
}

void KyukanbiTest::BadDateStopsLoading() {
  WriteFile(file_, {"0=" + Day(3), "1=2024/13/01"});
  const std::string before = kv::test::ReadBytes(file_);
  IniFile ini(file_);
  TF_KyuKanbi f(ini);
  QVERIFY(!f.LoadStatus().ok());
  QVERIFY(f.LoadStatus().message().find("2024/13/01") != std::string::npos);
  QCOMPARE(kv::test::ReadBytes(file_), before);
}

void KyukanbiTest::LooksAsDesigned() {
  IniFile ini(file_);
  TF_KyuKanbi f(ini);
  QCOMPARE(f.objectName(), QString("F_KyuKanbi"));
  QCOMPARE(f.windowTitle(), QString("休館日設定"));
  QCOMPARE(f.property("helpContext").toInt(), 56);
  QVERIFY(f.ListBox1()->isSortingEnabled());
  for (const char* name : {"Label1", "Label2", "Button1", "Button2", "Button3"}) {
    QVERIFY2(f.findChild<QWidget*>(name), name);
  }
  // No file: an empty list, and a save creates the file with an empty section at most.
  QVERIFY(f.Items().isEmpty());
  f.Button2Click();
  QVERIFY(ReadList(ini).isEmpty());
}

QTEST_MAIN(KyukanbiTest)
#include "kyukanbi_test.moc"
