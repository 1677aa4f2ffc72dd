/*
 * Builds the field layouts of the library's shared tables as lists of dbase::FieldDef. A small
 * helper packs each field's name, type ('C' text, 'N' number, 'D' date, 'L' logical), length,
 * decimals and index flags, and each layout function returns a new list in the fixed order the
 * table is created with. For 図書 that order is what the position constants in tables.h rely on:
 * 分類記号, for example, is the seventeenth entry, position 16.
 */
#include "shared/core/tables.h"

namespace kv::tables {
namespace {

// Length and decimals are stored in one byte each, so only values up to 255 fit; the widest field
// here is 254.
dbase::FieldDef F(const char* name, char type, int length, int decimals = 0,
                  bool indexed = false, bool unique = false) {
  dbase::FieldDef f;
  f.name = name;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  f.indexed = indexed;
  f.unique = unique;
  return f;
}

}  // namespace

// Only 登録番号 is indexed, and that index is unique; a second book with the same number goes against
// it.
std::vector<dbase::FieldDef> ZoshoFields() {
  return {
      F("登録日", 'D', 8),       F("登録番号", 'N', 10, 0, true, true),
      F("著者名", 'C', 254),     F("著者名ｶﾅ", 'C', 254),
      F("書名", 'C', 254),       F("書名ｶﾅ", 'C', 254),
      F("付記事項", 'C', 80),    F("注記", 'C', 254),
      F("叢書名", 'C', 38),      F("叢書名ｶﾅ", 'C', 58),
      F("出版者", 'C', 40),      F("出版年", 'C', 10),
      F("受入先", 'C', 40),      F("価格（円）", 'N', 10),
      F("別置記号", 'C', 10),    F("分類", 'N', 2),
      F("分類記号", 'C', 7),     F("図書記号", 'C', 4),
      F("巻冊記号", 'C', 4),     F("請求番号", 'C', 20),
      F("財源", 'C', 20),        F("頁（ｐ）", 'C', 20),
      F("保管場所", 'C', 20),    F("内容紹介", 'C', 254),
      F("大きさ", 'C', 20),      F("不明図書", 'L', 1),
      F("除籍理由", 'C', 20),    F("除籍フラグ", 'L', 1),
      F("除籍年月日", 'D', 8),   F("除籍番号", 'N', 10),
      F("選択", 'L', 1),         F("ISBN", 'C', 20),
      F("禁帯出", 'L', 1),       F("件名", 'C', 254),
      F("TRCD分類", 'C', 20),    F("TRCD図書", 'C', 6),
      F("TRCD巻冊", 'C', 11),    F("BARCODE", 'C', 8),
      F("返却済", 'L', 1),       F("貸出中", 'L', 1),
      F("TRCDNO", 'C', 20),
  };
}

// 利用者番号 is indexed but not unique, since one reader has many loans.
std::vector<dbase::FieldDef> KashidashiFields() {
  return {
      F("返却済", 'L', 1),         F("貸出日", 'D', 8),
      F("返却予定日", 'D', 8),     F("返却日", 'D', 8),
      F("利用者番号", 'N', 10, 0, true), F("登録番号", 'N', 10),
      F("貸出月", 'N', 2),         F("利用回数", 'N', 6),
      F("予約", 'L', 1),           F("予約番号", 'N', 10),
  };
}

// 利用者番号 is indexed without uniqueness, so a reader can be entered twice.
std::vector<dbase::FieldDef> RiyoshaFields() {
  return {
      F("利用者番号", 'N', 10, 0, true), F("所属", 'N', 2), F("HRNO", 'C', 4),
      F("氏名", 'C', 20), F("ふりがな", 'C', 20), F("旧HRNO", 'C', 4),
  };
}

// No field of 貸出予約 asks for an index.
std::vector<dbase::FieldDef> YoyakuFields() {
  return {
      F("予約日", 'D', 8),    F("登録番号", 'N', 10), F("利用者番号", 'N', 10),
      F("返却日", 'D', 8),    F("印刷必要", 'L', 1),  F("処理済", 'L', 1),
  };
}

}  // namespace kv::tables
