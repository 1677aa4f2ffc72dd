// The question a program asks before a record's text that holds bytes CP932 cannot decode
// (shown as geta marks) is written over with what the librarian sees.
#pragma once

namespace kv::ui {

// Makes every dataset of the program ask through the dialog service before such a text is
// replaced (data::Dataset::SetKeptBytesConfirm). Called once at start-up by the programs
// that edit records.
void AskBeforeReplacingKeptBytes();

}  // namespace kv::ui
