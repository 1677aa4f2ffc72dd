// Helpers of the back-office tests (merge, stock check, reader renewal): a kill in the
// middle of a bulk change, and what it leaves.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

namespace kv::backtest {

// Runs `work` in a child process and kills it (SIGKILL) after `delay_us` microseconds,
// or lets it end when it is quicker. True when the child was killed before it ended.
bool KillMidway(const std::function<void()>& work, int delay_us);

// How long `work` takes from the fork of a child that runs it, as KillMidway runs it, to the
// child's end, in microseconds; -1 when the child does not end saying so (work() true).
int64_t WholeRunUs(const std::function<bool()>& work);

// One kill of KillAtRandomMoments: the copy of the folder it worked on, which of the measured
// ways of running the operation it ran, and the seed, kill and moment for messages.
struct Kill {
  std::filesystem::path folder;
  int way = 0;
  QString where;
};

// Kills an operation `kills` times at random moments across its measured run: each kill
// copies `base` to a folder of its own beside it, runs `operation` on the copy in a child,
// kills it at a moment from 0 to half as long again as `took_us[way]` (kill i runs way
// i % took_us.size()), then `check`s what it left, setting *before when that is the state
// before the operation; the copy is removed after. Stops at the first failed check, and
// says under `label` how many kills saw each state, with the seed.
void KillAtRandomMoments(const char* label, const std::filesystem::path& base, int kills,
                         const std::vector<int64_t>& took_us,
                         const std::function<void(const Kill&)>& operation,
                         const std::function<void(const Kill&, bool* before)>& check);

// Copies every file of `from` into `to` (made), for computing the "after" state of a bulk
// change on a copy.
void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `table` opens as the programs open it, its header's count of records is all
// there in the file, and every tag of its index agrees with the records.
bool TableIsSound(const std::filesystem::path& table);

// The first of `tables` (names without ".dbf") in `folder` that is not sound as TableIsSound
// says; empty when every one is.
QString UnsoundTable(const std::filesystem::path& folder,
                     std::initializer_list<const char*> tables);

}  // namespace kv::backtest
