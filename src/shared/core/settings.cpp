/*
 * Reads Kiravel.ini afresh on every call: OpenIni resolves the path through IniFileName and opens
 * the file, and each reader takes one value with its default. Keta and RiyoshaNOStart go through
 * NumberingValue, so the standard-scheme flag is checked first. ShozokuKey and KeyToShozoku map
 * class codes to 所属名 keys and back without reading the file.
 */
#include "shared/core/settings.h"

#include <algorithm>
#include <cstdio>

#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"

namespace kv::settings {

namespace {

// The settings file of this moment. Without the alias there is no file to read: an
// IniFile on an empty path reads nothing, so every reader gets its default.
config::IniFile OpenIni() {
  std::filesystem::path path;
  IniFileName(&path).ok();  // failure leaves the path empty
  return config::IniFile(path);
}

// Keta and RiyoshaNOStart: the standard scheme wins without reading further.
int NumberingValue(const char* key, int standard, int fallback) {
  config::IniFile ini = OpenIni();
  if (ini.ReadBool(kSecBango, kKeyHyojun, kDefaultHyojun)) return standard;
  return ini.ReadInteger(kSecBango, key, fallback);
}

}  // namespace

Status IniFileName(std::filesystem::path* path) {
  path->clear();
  std::filesystem::path folder;
  // On error the path stays cleared by the line above, so OpenIni gets an empty path.
  KV_RETURN_IF_ERROR(config::DataFolder(&folder));
  *path = config::IniFile(folder / kIniFileBaseName).ActualPath();
  return Status::OK();
}

std::optional<int> ShozokuKey(int code) {
  int tens = code / 10, units = code % 10;
  // Example: code 30 has tens 3 and units 0, so its key is 40; code 35 keeps key 35. Code 70 has
  // tens 7, falls through, and fails the 71..73 test below.
  if (tens >= 1 && tens <= 6) return units == 0 ? code + 10 : code;
  if (code >= 71 && code <= 73) return code;
  return std::nullopt;
}

int16_t KeyToShozoku(int16_t key) {
  // Example: key 40 gives code 30; keys 11 and 73 come back unchanged.
  if (key >= 20 && key <= 70 && key % 10 == 0) return static_cast<int16_t>(key - 10);
  return key;
}

std::string ShozokuName(int code) {
  std::optional<int> key = ShozokuKey(code);
  if (!key) return "";
  return OpenIni().ReadString(kSecShozokuMei, std::to_string(*key), "");
}

std::string BunruiHyoji(int n) {
  // The range check keeps the index into the ten-entry kDefaultBunrui in bounds.
  if (n < 0 || n > 9) return "";
  return OpenIni().ReadString(kSecBunruiHyoji, std::to_string(n),
                              kDefaultBunrui[static_cast<size_t>(n)]);
}

int ShozokuCount() {
  config::IniFile ini = OpenIni();
  int count = 0;
  // One IniFile is opened and reused for every key.
  for (int key = kFirstShozokuKey; key <= kLastShozokuKey; ++key) {
    if (!ini.ReadString(kSecShozokuMei, std::to_string(key), "").empty()) ++count;
  }
  return count;
}

// Example: 2024-03-31 gives 2023, and 2024-04-01 gives 2024.
int Nendo(const Date& date) { return date.month <= 3 ? date.year - 1 : date.year; }

std::string SchoolName() {
  return OpenIni().ReadString(kSecKihon, kKeySchoolName, kDefaultSchoolName);
}

bool TumeMoji() { return OpenIni().ReadBool(kSecBango, kKeyTumeMoji, kDefaultTumeMoji); }

int Keta() { return NumberingValue(kKeyKeta, kStandardKeta, kDefaultKeta); }

int RiyoshaNOStart() {
  return NumberingValue(kKeyRiyoshaBango, kStandardRiyoshaNOStart, kDefaultRiyoshaNOStart);
}

std::string BangoHyoji(int64_t n, bool tume_moji, int keta) {
  if (!tume_moji) return std::to_string(n);
  char buf[96];
  // The %.*lld precision zero-pads to at least keta digits: 42 with keta 6 gives "000042", and -42
  // gives "-000042". 96 bytes hold 64 digits, a sign and the terminator.
  std::snprintf(buf, sizeof buf, "%.*lld", std::clamp(keta, 1, 64), static_cast<long long>(n));
  return buf;
}

std::string BangoHyoji(int64_t n) { return BangoHyoji(n, TumeMoji(), Keta()); }

}  // namespace kv::settings
