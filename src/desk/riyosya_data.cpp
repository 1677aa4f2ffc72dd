#include "desk/riyosya_data.h"

#include <memory>
#include <vector>

#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "platform/dbase/value.h"
#include "shared/core/settings_keys.h"

namespace kv::desk::riyosha {

namespace fs = std::filesystem;

namespace {

// Codes from here up are not pupils: staff, former pupils, others, 99 itself.
constexpr int64_t kFirstNonPupilCode = 71;
constexpr int64_t kUnassigned = 99;

int64_t AsWhole(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  if (v.kind() == Value::Kind::kReal) return static_cast<int64_t>(v.real());
  return 0;
}

}  // namespace

Status Renew(const fs::path& riyosha_dbf, int* count, const std::function<void(int)>& progress) {
  *count = 0;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(riyosha_dbf, dbase::OpenOptions{}, &t));
  return Renew(t.get(), count, progress);
}

Status Renew(dbase::Table* t, int* count, const std::function<void(int)>& progress) {
  *count = 0;
  const int f_code = t->FieldIndex("所属");
  const int f_hrno = t->FieldIndex("HRNO");
  const int f_old = t->FieldIndex("旧HRNO");
  if (f_code < 0 || f_hrno < 0 || f_old < 0) {
    return Status::NotFound(t->path().filename().string() + "に所属・HRNO・旧HRNOがありません");
  }
  dbase::BatchGuard batch(t);
  KV_RETURN_IF_ERROR(batch.Begin());
  int done = 0;
  // Through the table in order: the engine reads, keeps and writes the records in runs.
  KV_RETURN_IF_ERROR(t->UpdateRun(
      1, t->RecordCount(),
      [&](const dbase::Record& rec, std::vector<std::pair<int, Value>>* changes) -> Status {
        if (rec.deleted()) return Status::OK();
        Value code, hrno;
        KV_RETURN_IF_ERROR(rec.Get(f_code, &code));
        KV_RETURN_IF_ERROR(rec.Get(f_hrno, &hrno));
        changes->emplace_back(f_old, hrno.kind() == Value::Kind::kText ? hrno : Value::Text(""));
        changes->emplace_back(f_hrno, Value::Null());
        if (AsWhole(code) < kFirstNonPupilCode) {
          changes->emplace_back(f_code, Value::Integer(kUnassigned));
        }
        ++done;
        if (progress) progress(done);
        return Status::OK();
      }));
  KV_RETURN_IF_ERROR(batch.Commit());
  *count = done;
  return Status::OK();
}

int LastRenewalYear(const fs::path& ini_file) {
  kv::config::IniFile ini(ini_file);
  return ini.ReadInteger(kv::settings::kSecKihon, kv::settings::kKeyLastRenewal, 0);
}

Status SaveRenewalYear(const fs::path& ini_file, int year) {
  kv::config::IniFile ini(ini_file);
  return ini.WriteInteger(kv::settings::kSecKihon, kv::settings::kKeyLastRenewal, year);
}

std::string ReaderNumberProblem(const fs::path& riyosha_dbf, int64_t number, uint32_t own_recno,
                                int64_t first_reader) {
  if (number < first_reader) {
    return "利用者番号 " + std::to_string(number) + " は図書の登録番号の範囲です。\n利用者番号は" +
           std::to_string(first_reader) + "以上にしてください";
  }
  std::unique_ptr<dbase::Table> t;
  if (!dbase::Table::Open(riyosha_dbf, {dbase::OpenMode::kReadOnly}, &t).ok()) return {};
  const int f = t->FieldIndex("利用者番号");
  if (f < 0) return {};
  std::vector<uint32_t> hits;
  if (!t->Seek(f, Value::Integer(number), &hits).ok()) return {};
  for (uint32_t r : hits) {
    if (r != own_recno) {
      return "利用者番号 " + std::to_string(number) + " はほかの利用者が使っています";
    }
  }
  return {};
}

}  // namespace kv::desk::riyosha
