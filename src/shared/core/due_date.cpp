/*
 * Computes the due date of a loan made today, and the loan period, from the settings, which are
 * read afresh on each call. DayOfHenkyaku first picks a fixed date: 特別返却日 when 特別日 is today, 夏 in
 * July or August, 冬 in December. It drops that date if it lies before today, naming the key in
 * *stale; otherwise it falls back to today plus the days LoanPeriodDays reads. The result is then
 * moved past the listed closed days. Every failure returns InvalidArgument before *due is written.
 */
#include "shared/core/due_date.h"

#include <optional>
#include <string>
#include <vector>

#include "shared/core/settings_keys.h"

namespace kv::core {
namespace {

using namespace kv::settings;

// Dates the tables can hold: dBASE keeps four digits of year.
constexpr int kLastYear = 9999;

// Gives the "［section］の「key」" phrase that every message uses to point the librarian at the setting
// to mend.
std::string SettingName(const char* section, const std::string& key) {
  return std::string("［") + section + "］の「" + key + "」";
}

}  // namespace

Status LoanPeriodDays(const config::IniFile& ini, int* days) {
  const std::string text = ini.ReadString(kSecKashidashiKikan, kKeyTsujo, kDefaultTsujo);
  const std::optional<int> n = config::ParseProfileInteger(text);
  // Only a missing key falls back to kDefaultTsujo; text that is present but unreadable is an
  // error, never a guessed period.
  if (!n) {
    return Status::InvalidArgument(
        "貸出期間の設定" + SettingName(kSecKashidashiKikan, kKeyTsujo) + "が「" + text +
        "」になっていて、日数として読めません。初期設定で貸出期間を日数（整数）で入れ直して"
        "ください。");
  }
  // Zero is accepted: the book is then due today, unless today is a listed closed day.
  if (*n < 0) {
    return Status::InvalidArgument(
        "貸出期間の設定" + SettingName(kSecKashidashiKikan, kKeyTsujo) + "が「" + text +
        "」になっています。0 以上の日数を初期設定で入れ直してください。");
  }
  *days = *n;
  return Status::OK();
}

Status DayOfHenkyaku(const config::IniFile& ini, Date today, Date* due, std::string* stale) {
  if (stale != nullptr) stale->clear();
  // A fixed date from the settings, with the key it came from; none in a normal month.
  std::optional<Date> fixed;
  const char* fixed_key = nullptr;
  const char* fixed_form = nullptr;  // where the librarian brings it up to date
  const Date special_day = ini.ReadDate(kSecKashidashiKikan, kKeyTokubetsuBi, kRuleTokubetsuBi);
  // The override applies on that exact day only; on any other day its return date is not even
  // read.
  if (special_day == today) {
    fixed = ini.ReadDate(kSecKashidashiKikan, kKeyTokubetsuHenkyakuBi, kRuleTokubetsuHenkyakuBi);
    fixed_key = kKeyTokubetsuHenkyakuBi;
    fixed_form = "返却日変更";
  } else if (today.month == 7 || today.month == 8) {
    fixed = ini.ReadDate(kSecKashidashiKikan, kKeyNatsu, kRuleNatsu);
    fixed_key = kKeyNatsu;
    fixed_form = "初期設定の貸出期間設定";
  } else if (today.month == 12) {
    fixed = ini.ReadDate(kSecKashidashiKikan, kKeyFuyu, kRuleFuyu);
    fixed_key = kKeyFuyu;
    fixed_form = "初期設定の貸出期間設定";
  }
  // A fixed date equal to today is kept; only an earlier one is dropped, so a loan is never
  // overdue on the day it is made.
  if (fixed && *fixed < today) {
    if (stale != nullptr) {
      *stale = "貸出期間の設定" + SettingName(kSecKashidashiKikan, fixed_key) + "の返却日 " +
               fixed->Slash() + " が過ぎているので、通常の貸出期間で返却日を決めました。" +
               fixed_form + "で返却日を新しくしてください。";
    }
    fixed.reset();
  }

  Date d;
  if (fixed) {
    d = *fixed;
  } else {
    int days = 0;
    KV_RETURN_IF_ERROR(LoanPeriodDays(ini, &days));
    const int64_t last = Date{kLastYear, 12, 31}.ToDays();
    // For example, a loan on 9999/12/20 with 14 days would end past 9999/12/31, so it is refused
    // rather than given a five-digit year.
    if (today.ToDays() + days > last) {
      return Status::InvalidArgument(
          "貸出期間の設定" + SettingName(kSecKashidashiKikan, kKeyTsujo) + "の「" +
          std::to_string(days) + "」日では返却日が" + std::to_string(kLastYear) +
          "年を越えます。初期設定で貸出期間を入れ直してください。");
    }
    d = Date::FromDays(today.ToDays() + days);
  }

  // The closed days from today on, as stored: they are compared as text below.
  std::vector<std::string> closed;
  for (int k = 0;; ++k) {
    const std::string key = std::to_string(k);
    const std::string text = ini.ReadString(kSecKyukanbi, key, "");
    // Keys are read as 0, 1, 2 and so on, so the first missing or empty key ends the list; days
    // listed after a gap are never seen.
    if (text.empty()) break;
    const std::optional<Date> day = config::ParseShortDate(text);
    if (!day) {
      return Status::InvalidArgument("休館日の設定" + SettingName(kSecKyukanbi, key) + "が「" +
                                     text +
                                     "」になっていて、日付として読めません。休館日設定で直して"
                                     "ください。");
    }
    // The due date is never before today, so closed days that are already past could never match
    // and are left out.
    if (*day >= today) closed.push_back(text);
  }
  // Each step moves past one listed day, so this ends within closed.size() steps.
  for (bool moved = true; moved;) {
    moved = false;
    // The scan restarts after each move because the list need not be sorted. For example, with
    // 2024/05/04 and 2024/05/03 listed, a due date of 2024/05/03 moves to 05/04 and then to 05/05.
    const std::string text = d.Slash();
    for (const std::string& c : closed) {
      if (c == text) {
        d = Date::FromDays(d.ToDays() + 1);
        moved = true;
        break;
      }
    }
  }
  // A run of closed days at the very end of 9999 can push the date into year 10000 even after the
  // check above.
  if (d.year > kLastYear) {
    return Status::InvalidArgument("休館日を避けると返却日が" + std::to_string(kLastYear) +
                                   "年を越えます。休館日の設定を確かめてください。");
  }
  *due = d;
  return Status::OK();
}

}  // namespace kv::core
