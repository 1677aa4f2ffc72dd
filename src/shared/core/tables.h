// The layouts of the library's four shared tables, as every program creates them.
//
// The field order of 図書 is part of the format: imports, the merge, the copy command and
// the web detail page address its fields by position.
#pragma once

#include <vector>

#include "platform/dbase/table.h"

namespace kv::tables {

inline constexpr char kZosho[] = "図書";
inline constexpr char kKashidashi[] = "貸出返却";
inline constexpr char kRiyosha[] = "利用者";
inline constexpr char kYoyaku[] = "貸出予約";
inline constexpr char kTenken[] = "点検";

// 図書: 41 fields from 登録日 to TRCDNO; 登録番号 carries the (unique) index.
std::vector<dbase::FieldDef> ZoshoFields();
// 貸出返却: 返却済 .. 登録番号, then the four fields no program uses; index on 利用者番号.
std::vector<dbase::FieldDef> KashidashiFields();
// 利用者: 利用者番号 .. 旧HRNO; index on 利用者番号.
std::vector<dbase::FieldDef> RiyoshaFields();
// 貸出予約: no index.
std::vector<dbase::FieldDef> YoyakuFields();

// Positions of the 図書 fields that code addresses by number.
enum ZoshoField {
  kTourokuBi = 0,
  kTourokuBango = 1,
  kChoshamei = 2,
  kChoshameiKana = 3,
  kShomei = 4,
  kShomeiKana = 5,
  kBunrui = 15,
  kBunruiKigou = 16,
  kTrcdNo = 40,
  kZoshoFieldCount = 41,
};

}  // namespace kv::tables
