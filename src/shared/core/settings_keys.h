// The sections and keys of Kiravel.ini and the default each reader uses, in one place, so
// that the settings routines, the settings form, the closed-days editor, the due-date rule,
// the user card, the maintenance program and the web search read and write the same names.
//
// These names and texts are the file format shared with every PC that uses the data
// folder: do not change them.
//
// Where the settings form and another reader use different defaults for the same key,
// both are here (kFormXxx for the form, the others named after their reader).
#pragma once

#include <array>
#include <string_view>

#include "platform/dbase/value.h"

namespace kv::settings {

inline constexpr char kIniFileBaseName[] = "Kiravel.ini";

// 基本設定: school, address, administrator password, KVMaint's backup folder.
inline constexpr char kSecKihon[] = "基本設定";
inline constexpr char kKeySchoolName[] = "学校名";
inline constexpr char kKeyAddress[] = "アドレス";
inline constexpr char kKeyPass[] = "Pass";                          // plain text; default empty
inline constexpr char kKeyBackupFolder[] = "バックアップフォルダ";  // default HomeDir()
// The school year of the last renewal of the readers (year number); default none.
inline constexpr char kKeyLastRenewal[] = "年度更新";
inline constexpr char kDefaultSchoolName[] = "○○高等学校";          // settings form, SchoolName
inline constexpr char kCardSchoolName[] = "学校名が入ります";
inline constexpr char kFormAddress[] = "鈴鳴県○○市 X-X-X ℡0XXX-XX-XXXX";
inline constexpr char kCardAddress[] = "住所・電話番号が入ります";

// 利用証: texts and colour of the user card.
inline constexpr char kSecRiyosho[] = "利用証";
inline constexpr char kKeyTime1[] = "時間1";
inline constexpr char kKeyTime2[] = "時間2";
inline constexpr char kKeyMes1[] = "Mes1";
inline constexpr char kKeyMes21[] = "Mes21";   // pupils' cards
inline constexpr char kKeyMes22[] = "Mes22";   // staff cards (class 71); default empty
inline constexpr char kKeyMes23[] = "Mes23";   // general cards (72 and above); default empty
inline constexpr char kKeyColor[] = "カラー";  // 0x00BBGGRR, written in decimal
inline constexpr char kFormTime1[] = "月曜日～金曜日　8：30～4：55";
inline constexpr char kCardTime1[] = "平日の開館時間が入ります";
inline constexpr char kFormTime2[] = "土曜日　　　　　8：30～12：10";
inline constexpr char kCardTime2[] = "土曜日の開館時間が入ります";
inline constexpr char kFormMes1[] = "通常２週間、本は5冊、CD等は2組まで本を借りられます。";
inline constexpr char kCardMes1[] = "貸出期間・冊数が入ります";
inline constexpr char kFormMes21[] = "利用者カードは、○○高校在学時のみ有効です。";
inline constexpr int kDefaultColor = 65535;  // yellow, for laser printers

// 貸出期間: loan period and due dates.
inline constexpr char kSecKashidashiKikan[] = "貸出期間";
inline constexpr char kKeyTsujo[] = "通常";  // whole number of days, stored as typed
inline constexpr char kKeyNatsu[] = "夏";    // due date of July/August loans, as typed
inline constexpr char kKeyFuyu[] = "冬";     // due date of December loans, as typed
inline constexpr char kKeyTokubetsuBi[] = "特別日";
inline constexpr char kKeyTokubetsuHenkyakuBi[] = "特別返却日";
inline constexpr char kDefaultTsujo[] = "14";
// The settings form's defaults for 夏 and 冬 are built from the school year:
// Nendo(today) + kFormNatsuSuffix and Nendo(today) + 1 + kFormFuyuSuffix.
inline constexpr char kFormNatsuSuffix[] = "/9/5";
inline constexpr char kFormFuyuSuffix[] = "/1/10";
// The due-date rule's fallbacks.
inline constexpr Date kRuleNatsu{2001, 9, 5};
inline constexpr Date kRuleFuyu{2001, 1, 10};
inline constexpr Date kRuleTokubetsuBi{2000, 1, 1};
inline constexpr Date kRuleTokubetsuHenkyakuBi{2001, 9, 5};

// 休館日: keys "0", "1", ... holding yyyy/mm/dd in ascending order; the list ends at the
// first key that is missing or empty. Written only by the closed-days editor.
inline constexpr char kSecKyukanbi[] = "休館日";

// Webキラベル: the web search page's message.
inline constexpr char kSecWeb[] = "Webキラベル";
inline constexpr char kKeyWebMessage[] = "メッセージ";
inline constexpr char kFormWebMessage[] = "図書館の資料検索ができます。";
inline constexpr char kWebSearchMessage[] = "図書館資料の検索ができます。";

// 分類表示: keys "0" to "9", display names of the NDC main classes.
inline constexpr char kSecBunruiHyoji[] = "分類表示";
inline constexpr std::array<std::string_view, 10> kDefaultBunrui = {
    "総記", "哲学", "歴史", "社会科学", "自然科学", "技術", "産業", "芸術", "言語", "文学"};

// 番号設定: the numbering scheme.
inline constexpr char kSecBango[] = "番号設定";
inline constexpr char kKeyKeta[] = "桁";
inline constexpr char kKeyRiyoshaBango[] = "利用者番号";
inline constexpr char kKeyTumeMoji[] = "詰め文字";
inline constexpr char kKeyHyojun[] = "標準";
inline constexpr int kDefaultKeta = 6;
inline constexpr int kDefaultRiyoshaNOStart = 800000;
inline constexpr bool kDefaultTumeMoji = false;  // "False"
inline constexpr bool kDefaultHyojun = true;     // "True"
// The digits and first reader number of the standard scheme.
inline constexpr int kStandardKeta = 6;
inline constexpr int kStandardRiyoshaNOStart = 800000;

// ラベル: the classification-label sheet; 2 selects キハラ60663, any other value キハラ60533.
inline constexpr char kSecLabel[] = "ラベル";
inline constexpr char kKeyBunruiLabel[] = "分類ラベル";
inline constexpr int kLabelKihara60533 = 1;
inline constexpr int kLabelKihara60663 = 2;
inline constexpr int kDefaultBunruiLabel = kLabelKihara60663;

// 所属名: keys "11" to "73", the class names (see ShozokuKey in settings.h).
inline constexpr char kSecShozokuMei[] = "所属名";
inline constexpr int kFirstShozokuKey = 11;
inline constexpr int kLastShozokuKey = 73;
// Keys 71 to 73 always hold these; the settings form writes them on every save.
inline constexpr std::array<std::string_view, 3> kFixedShozokuNames = {"職員", "OB", "その他"};

}  // namespace kv::settings
