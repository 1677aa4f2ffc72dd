// The due-date rule: the day a book lent today must come back, from the settings that every
// desk PC of the data folder shares (Kiravel.ini, sections 貸出期間 and 休館日), so that all
// of them give the same date on the same day.
//
//   Date due;
//   Status st = DayOfHenkyaku(SetupForm->IniFile(), Date::Today(), &due);
//   if (!st.ok()) ... st.message() names the setting to mend; nothing may be written
//
// The rule, in order:
//   1. 特別日 equal to today (a one-day override set at the counter): 特別返却日;
//   2. else a loan made in July or August: 夏; in December: 冬 (as stored, whatever year);
//   3. else, or when the date of 1. or 2. lies before today (a setting left from an earlier
//      year, or the fixed fallback), today + 通常 days: a loan is never overdue on the day
//      it is made. The setting passed over is named in *stale, for the counter to show;
//   4. then, while the date written yyyy/mm/dd equals one of the closed days (休館日 keys
//      0, 1, 2, ... up to the first missing or empty one) that are not before today, one
//      day later. The comparison is between texts, so a closed day stored as 2024/10/5
//      never matches; Saturdays and Sundays are not skipped unless listed.
// 特別日, 特別返却日, 夏 and 冬 missing or not a date give fixed fallbacks (settings_keys.h).
// 通常 and the closed days have none: a bad value is an error, never a guessed date.
//
// The file is read afresh on every call (another PC may have changed it); nothing is kept.
// Thread-compatible.
#pragma once

#include <string>

#include "platform/config/ini_file.h"
#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::core {

// The due date of a loan made on `today`, in *due.
// Errors (InvalidArgument, with a Japanese message that names the section, the key and the
// value found, and *due left alone):
//   - 通常 is present but not a whole number, or is negative;
//   - a closed day is not a date;
//   - the date would fall past the year 9999 (a 通常 too large to be meant).
// When `stale` is given, it is set to a Japanese note naming the 夏, 冬 or 特別返却日
// setting that was passed over because its date lies before today, or cleared.
Status DayOfHenkyaku(const config::IniFile& ini, Date today, Date* due,
                     std::string* stale = nullptr);

// The loan period 通常 as the rule reads it (default 14), with the errors above.
Status LoanPeriodDays(const config::IniFile& ini, int* days);

}  // namespace kv::core
