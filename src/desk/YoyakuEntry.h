// The reservation entry of the main menu ("予約(&3)", TMainForm::Button3Click): a reader
// reserves a book that is out on loan. Asks for the book's registration number, checks that
// the book is out, asks for the reader's number (the book's title in the caption), checks
// the reader and that this reader has not reserved this book yet, and appends the
// reservation to 貸出予約 (予約日 today). When the book comes back, or its borrower asks for
// a renewal, the circulation desk flags the first reservation for its notice.
//
// Every refusal (not a number, a book not out, an unknown reader, a repeated reservation)
// says why and stores nothing. Numbers are read strictly, as at the counter.
//
// User-interface thread only.
#pragma once

#include "desk/KashidashiLinks.h"

namespace kv::desk {

// Help topic of the two questions.
inline constexpr int kYoyakuHelpContext = 7;

// Runs the entry once. REQUIRES: links.data_module created; links.input_dlg set.
void YoyakuEntry(const DeskLinks& links);

}  // namespace kv::desk
