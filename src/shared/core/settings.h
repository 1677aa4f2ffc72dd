// The settings routines: small readers of Kiravel.ini (in the data folder) and the rules
// built on it that every program shares — number display, class codes, school year.
//
// Each routine that reads takes no settings object: it finds the file through the alias
// Tosho, opens it, reads and lets it go, every call. So a value saved by the settings form,
// or by another PC, is seen by the next call anywhere. Forms that need a value many times
// read it once when they open.
//
// When the alias Tosho is missing (or unreadable), IniFileName() returns the error for the
// caller to show; the reading routines then answer their defaults, as for a missing file,
// since program start-up has made sure of the alias before any of them runs.
//
// Keys and defaults are in settings_keys.h. Thread-compatible: the routines keep nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/status.h"
#include "platform/dbase/value.h"
#include "shared/core/settings_keys.h"

namespace kv::settings {

// The full path of Kiravel.ini: the data folder of the alias Tosho + "Kiravel.ini", as the
// folder spells it when its name differs in case (KIRAVEL.INI).
// On failure *path is empty and the Status (NotFound when the alias or its PATH is missing,
// IOError when the alias store cannot be read) carries a Japanese message to show.
Status IniFileName(std::filesystem::path* path);

// The name of the class with this code (所属名, key ShozokuKey(code)); empty for a code
// without a key, read nothing then.
std::string ShozokuName(int code);

// The display name of NDC main class n (分類表示, key n), defaults 総記 .. 文学; empty for n
// outside 0..9.
std::string BunruiHyoji(int n);

// How many of the 所属名 keys 11..73 hold a non-empty name (a class is in use when named).
int ShozokuCount();

// The school year of a date: its year for April to December, the year before for
// January to March.
int Nendo(const Date& date);

// The class code listed under 所属名 key `key`: 20 -> 10, 30 -> 20, ..., 70 -> 60; every
// other number unchanged. The inverse of ShozokuKey for the homeroom codes.
int16_t KeyToShozoku(int16_t key);

// The 所属名 key that holds the name of class `code`:
//   11-19, 21-29, ..., 61-69 and 71-73 -> the code itself;
//   10, 20, 30, 40, 50, 60 (the tenth class of a group) -> code + 10;
//   anything else (70, 99 "no class", ...) -> nullopt, the class has no name.
// So keys 11..73 in order list the classes as the settings grid shows them:
// 11-19, 10, 21-29, 20, ..., 61-69, 60, 71, 72, 73.
std::optional<int> ShozokuKey(int code);

// 基本設定 学校名, default "○○高等学校".
std::string SchoolName();

// Whether numbers are shown zero-padded: 番号設定 詰め文字 is exactly "True".
bool TumeMoji();

// Digits of a number: 6 when 番号設定 標準 (default "True") is exactly "True", else 桁 as an
// integer (default 6). No range check: a value put in the file by hand comes back as is.
int Keta();

// The first reader number; numbers below it are books. 800000 under the standard scheme,
// else 利用者番号 as an integer (default 800000), read as Keta reads 桁.
int RiyoshaNOStart();

// The number display rule: zero-padded on the left to at least `keta` digits when
// `tume_moji`, a longer number shown whole (never cut); as stored otherwise. `keta` is
// taken within 1..64 (a hand-edited file must not make a giant text).
std::string BangoHyoji(int64_t n, bool tume_moji, int keta);
// The same with TumeMoji() and Keta() read now (two reads of the file).
std::string BangoHyoji(int64_t n);

}  // namespace kv::settings
