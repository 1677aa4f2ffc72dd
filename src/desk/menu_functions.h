// Which functions of the main menu this build can open.
//
// Every button of the menu is listed here once. A function whose window is not part of the
// program yet is marked unavailable: the menu shows its button disabled rather than a button
// that does nothing. The task that brings such a window switches its line to true and fills
// in the handler named in the comment (TMainForm, MainForm.cpp). 雑誌貸出 (Button2) is not
// offered at all and stays disabled.
#pragma once

#include <string_view>

namespace kv::desk {

struct MenuFunction {
  const char* button;  // object name of the button in TMainForm
  bool available;
};

inline constexpr MenuFunction kMenuFunctions[] = {
    // 貸出返却
    {"Button5", true},   // Button5Click: circulation desk TKashidashiForm
    {"Button2", false},  // 雑誌貸出: not supported
    {"Button3", true},   // Button3Click: reservation entry
    {"Button4", true},   // Button4Click -> YoyakuRep: reservation notices
    // マスタ管理
    {"Button10", true},   // Button10Click: reader maintenance TRiyoshaForm
    {"Button20", true},   // Button20Click: catalogue editor TInputForm + TEditSerchForm
    {"Button24", true},   // Button24Click: merge TMergeForm
    {"Button25", true},   // Button25Click: starts EntryApp
    // 検索
    {"Button1", true},    // Button1Click -> Serch: catalogue search TBookSearchForm
    {"Button6", true},    // Button6Click: reader search TRiyouSerchForm
    {"Button7", true},    // Button7Click: open loans TKashidashiIchiranForm
    {"Button16", true},   // Button16Click: holdings statistics TZoshoBunruiForm
    // 貸出統計
    {"Button11", true},   // Button11Click: TKOJINForm
    {"Button12", true},   // Button12Click: TClassForm
    {"Button21", true},   // Button21Click: TTotalBooksForm
    {"Button22", true},   // Button22Click: TTotalBunyaForm
    // 表印刷
    {"Button9", true},    // Button9Click(Button9): reminders
    {"Button8", true},    // Button14Click(Button8): register via TPrintRangeForm
    {"Button18", true},   // Button9Click(Button18): overdue list
    {"Button19", true},   // Button19Click: class barcode list TQR_Classbar
    // ラベル印刷
    {"Button13", true},   // Button14Click(Button13): reader cards via TPrintRangeForm
    {"Button14", true},   // Button14Click(Button14): spine labels via TPrintRangeForm
    {"Button15", true},   // Button14Click(Button15): barcode labels via TPrintRangeForm
    // 蔵書点検
    {"Button17", true},   // Button17Click: stock check TF_Tenken
    // 設定
    {"Button23", true},  // Button23Click: SetupForm
};

// Whether the button of that name opens its function in this build (false for a name not
// listed).
constexpr bool MenuFunctionAvailable(std::string_view button) {
  for (const MenuFunction& f : kMenuFunctions) {
    if (button == f.button) return f.available;
  }
  return false;
}

}  // namespace kv::desk
