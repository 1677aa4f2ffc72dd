// Replacing several files of a data folder as one unit: a table and its index after a pack,
// or a work table made anew, so that no program ever opens the new table with the old
// index, or the other way round, and a process killed half-way leaves either the old set
// or the new one.
//
// The new files are written and synced beside the old ones by the caller. ReplaceFiles
// then writes an intent naming every rename into the folder's journal area
// (`.kiravel-journal`, journal.h), syncs it, does the renames, syncs the folder and removes
// the intent. While it works it holds a lock on the intent, as a writer does on its
// journal; an intent whose lock can be taken belongs to a dead process. Whoever opens one of
// the files next (FinishDeadSwaps, which Table::Open and Refresh call) finishes the renames
// of a dead process's intent, or, when the intent was never completed, removes the new
// files it names: the old set stays.
//
// Intent (UTF-8 text): "KVS1", then one line per file "<new name>\t<final name>", then
// "END"; names are those of files in one folder. It is written under a temporary name
// (`~<final>.swp.<random>.tmp`) and gets its name `<final>.<random>.swp` once synced:
// only a named intent is complete.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace kv::dbase {

using FileSwap = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Renames each new file over its final name (which may not exist yet), all or none.
// Every file must lie in one folder, the new ones already synced. On failure before any
// rename the new files are removed and the old ones are untouched. Should a rename fail
// after the intent is complete, the rest are still done; what cannot be is left to the
// next opener (the intent stays), and the status says the files will be put in place at
// the next opening rather than that nothing changed. *committed (optional) tells the two
// apart: true once the swap is sure to happen, now or at the next opening.
Status ReplaceFiles(const FileSwap& new_to_final, bool* committed = nullptr);

// Finishes or undoes the swaps that dead processes left over `file` (named as a new or a
// final file of the intent) in its folder. An intent of a live process (still renaming) is
// waited for a moment: its renames take microseconds. Cheap when the journal area holds no
// intent (one look at the folder). *live_left (optional): a live process's swap of `file`
// was still under way when the wait ended. A program that may not write the folder cannot
// finish a dead swap: Locked then, since its files are of two states.
Status FinishDeadSwaps(const std::filesystem::path& file, bool* live_left = nullptr);

// Tests: called at each step of ReplaceFiles (0: intent written, 1: intent synced, 2: intent
// named, 3 + i: after the i-th rename, then once more after the folder's sync), so that a
// test can end the process at a step it picks.
using SwapStepHook = void (*)(int step);
void SetSwapStepHookForTest(SwapStepHook hook);

}  // namespace kv::dbase
