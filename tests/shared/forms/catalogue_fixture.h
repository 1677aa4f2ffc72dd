// A small library for the catalogue search and result form tests: a data folder with 図書
// and 貸出返却, the alias Tosho pointing at it (in a configuration folder of the test's own),
// and a watcher that answers the result form the search shows modally.
//
// The books:
//   123 吾輩は猫である   ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ   夏目漱石 / ﾅﾂﾒ ｿｳｾｷ    913   open loan due 2025/01/20
//   124 ぐりとぐら       ｸﾞﾘﾄｸﾞﾗ        中川 李枝子 / ﾅｶｶﾞﾜ ﾘｴｺ 726   its loans all returned
//   125 彼は"猫"と言った ｶﾚﾊﾈｺﾄｲｯﾀ      (叢書 岩波文庫)        913   loan with 返却済 blank
//   126 100%の恋         ﾋｬｸﾊﾟｰｾﾝﾄﾉｺｲ   村上 春樹              913
//   127 A_B入門          ｴｰﾋﾞｰﾆｭｳﾓﾝ     件名 計算機            007
//   128 宇宙の話         ｳﾁｭｳﾉﾊﾅｼ       注記 猫も出てくる      440
//   129 AZBの話          ｴｰｾﾞｯﾄﾋﾞｰﾉﾊﾅｼ                         007
//   130 O'Reilly の本    ｵﾗｲﾘｰﾉﾎﾝ                              007
// Header-only: each form test program includes it.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"
#include "temp_dir.h"

namespace kv::cataloguetest {

namespace fs = std::filesystem;
using Fields = std::map<std::string, kv::Value>;

inline kv::Value T(const std::string& s) { return kv::Value::Text(s); }
inline kv::Value I(int64_t i) { return kv::Value::Integer(i); }
inline kv::Value D(int y, int m, int d) { return kv::Value::FromDate(kv::Date{y, m, d}); }
inline kv::Value B(bool b) { return kv::Value::Logical(b); }

inline void Append(const fs::path& file, const std::vector<Fields>& records) {
  std::unique_ptr<kv::dbase::Table> t;
  kv::Status st = kv::dbase::Table::Open(file, {}, &t);
  if (!st.ok()) qFatal("fixture open: %s", st.ToString().c_str());
  for (const Fields& r : records) {
    std::vector<kv::Value> row(t->fields().size());
    for (const auto& [name, value] : r) {
      const int i = t->FieldIndex(name);
      if (i < 0) qFatal("fixture: no field %s", name.c_str());
      row[i] = value;
    }
    st = t->Append(row);
    if (!st.ok()) qFatal("fixture append: %s", st.ToString().c_str());
  }
}

class Library {
 public:
  Library() : old_config_(qgetenv("KIRAVEL_CONFIG_DIR")) {
    fs::create_directories(config_dir());
    qputenv("KIRAVEL_CONFIG_DIR", QByteArray::fromStdString(config_dir().string()));
    fs::create_directories(folder());
    Make(kv::tables::kZosho, kv::tables::ZoshoFields());
    Make(kv::tables::kKashidashi, kv::tables::KashidashiFields());
    // clang-format off
    Append(folder() / "図書.dbf", {
        {{"登録番号", I(123)}, {"登録日", D(2001, 4, 1)}, {"書名", T("吾輩は猫である")}, {"書名ｶﾅ", T("ﾜｶﾞﾊｲﾊﾈｺﾃﾞｱﾙ")}, {"著者名", T("夏目漱石")}, {"著者名ｶﾅ", T("ﾅﾂﾒ ｿｳｾｷ")}, {"分類記号", T("913")}, {"図書記号", T("ﾅ")}, {"巻冊記号", T("1")}, {"出版者", T("岩波書店")}, {"出版年", T("1990")}, {"頁（ｐ）", T("450")}, {"大きさ", T("15")}, {"受入先", T("寄贈")}, {"保管場所", T("開架")}, {"内容紹介", T("猫の目から見た人間")}},
        {{"登録番号", I(124)}, {"書名", T("ぐりとぐら")}, {"書名ｶﾅ", T("ｸﾞﾘﾄｸﾞﾗ")}, {"著者名", T("中川 李枝子")}, {"著者名ｶﾅ", T("ﾅｶｶﾞﾜ ﾘｴｺ")}, {"分類記号", T("726")}},
        {{"登録番号", I(125)}, {"書名", T("彼は\"猫\"と言った")}, {"書名ｶﾅ", T("ｶﾚﾊﾈｺﾄｲｯﾀ")}, {"叢書名", T("岩波文庫")}, {"叢書名ｶﾅ", T("ｲﾜﾅﾐﾌﾞﾝｺ")}, {"分類記号", T("913")}},
        {{"登録番号", I(126)}, {"書名", T("100%の恋")}, {"書名ｶﾅ", T("ﾋｬｸﾊﾟｰｾﾝﾄﾉｺｲ")}, {"著者名", T("村上 春樹")}, {"分類記号", T("913")}},
        {{"登録番号", I(127)}, {"書名", T("A_B入門")}, {"書名ｶﾅ", T("ｴｰﾋﾞｰﾆｭｳﾓﾝ")}, {"件名", T("計算機")}, {"分類記号", T("007")}},
        {{"登録番号", I(128)}, {"書名", T("宇宙の話")}, {"書名ｶﾅ", T("ｳﾁｭｳﾉﾊﾅｼ")}, {"注記", T("猫も出てくる")}, {"分類記号", T("440")}},
        {{"登録番号", I(129)}, {"書名", T("AZBの話")}, {"書名ｶﾅ", T("ｴｰｾﾞｯﾄﾋﾞｰﾉﾊﾅｼ")}, {"分類記号", T("007")}},
        {{"登録番号", I(130)}, {"書名", T("O'Reilly の本")}, {"書名ｶﾅ", T("ｵﾗｲﾘｰﾉﾎﾝ")}, {"分類記号", T("007")}},
    });
    Append(folder() / "貸出返却.dbf", {
        Loan(B(false), 800001, 123, D(2025, 1, 6), D(2025, 1, 20)),
        Loan(B(true), 800002, 124, D(2024, 5, 1), D(2024, 5, 15)),
        Loan(B(true), 800003, 124, D(2024, 6, 1), D(2024, 6, 15)),
        Loan(kv::Value::Null(), 800001, 125, D(2025, 2, 1), D(2025, 2, 15)),
        Loan(B(true), 800002, 123, D(2023, 1, 1), D(2023, 1, 15)),
    });
    // clang-format on
    SetAlias(folder());
  }
  ~Library() { qputenv("KIRAVEL_CONFIG_DIR", old_config_); }

  const fs::path& root() const { return dir_.path(); }
  fs::path config_dir() const { return root() / "config"; }
  fs::path folder() const { return root() / "data"; }

  void SetAlias(const fs::path& data) {
    kv::config::AliasStore store;
    const std::string param = "PATH=" + data.string();
    const kv::Status st = store.Exists(kv::config::kToshoAlias)
                              ? store.Modify(kv::config::kToshoAlias, {param})
                              : store.Add(kv::config::kToshoAlias, {param});
    if (!st.ok()) qFatal("fixture alias: %s", st.ToString().c_str());
  }
  void RemoveAlias() { fs::remove(config_dir() / kv::config::kAliasFileName); }

  void WriteSetting(const char* section, const std::string& key, const std::string& value) {
    kv::config::IniFile ini(folder() / kv::settings::kIniFileBaseName);
    const kv::Status st = ini.WriteString(section, key, value);
    if (!st.ok()) qFatal("fixture ini: %s", st.ToString().c_str());
  }

 private:
  static Fields Loan(kv::Value returned, int64_t reader, int64_t book, kv::Value lent,
                     kv::Value due) {
    return {{"返却済", returned},
            {"貸出日", lent},
            {"返却予定日", due},
            {"利用者番号", I(reader)},
            {"登録番号", I(book)}};
  }

  void Make(const char* name, const std::vector<kv::dbase::FieldDef>& fields) {
    const kv::Status st = kv::dbase::Table::Create(folder() / (std::string(name) + ".dbf"), fields);
    if (!st.ok()) qFatal("fixture table: %s", st.ToString().c_str());
  }

  kv::test::TempDir dir_;
  QByteArray old_config_;
};

// Runs `fn` on every modal window of class T that comes up while the watcher lives (polled
// every few milliseconds), and counts them. `fn` must close the window.
template <typename T>
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(T*)> fn) : fn_(std::move(fn)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      T* w = qobject_cast<T*>(QApplication::activeModalWidget());
      if (w == nullptr || !w->isVisible() || w == last_) return;
      last_ = w;
      ++count_;
      fn_(w);
    });
    timer_.start();
  }
  int count() const { return count_; }

 private:
  std::function<void(T*)> fn_;
  QTimer timer_;
  QPointer<T> last_;
  int count_ = 0;
};

}  // namespace kv::cataloguetest
