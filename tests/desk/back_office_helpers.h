// Helpers of the back-office tests (merge, stock check, reader renewal): a kill in the
// middle of a bulk change, and what it leaves.
#pragma once

#include <filesystem>
#include <functional>

namespace kv::backtest {

// Runs `work` in a child process and kills it (SIGKILL) after `delay_us` microseconds,
// or lets it end when it is quicker. True when the child was killed before it ended.
bool KillMidway(const std::function<void()>& work, int delay_us);

// Copies every file of `from` into `to` (made), for computing the "after" state of a bulk
// change on a copy.
void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `table` opens as the programs open it, its header's count of records is all
// there in the file, and every tag of its index agrees with the records.
bool TableIsSound(const std::filesystem::path& table);

}  // namespace kv::backtest
