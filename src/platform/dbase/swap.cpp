#include "platform/dbase/swap.h"

#include <algorithm>
#include <random>
#include <string>
#include <system_error>

#include "platform/dbase/file.h"
#include "platform/dbase/journal.h"

namespace kv::dbase {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "KVS1";
constexpr char kEnd[] = "END";
constexpr char kSuffix[] = ".swp";
// The byte the swapping process keeps locked while it lives.
constexpr uint64_t kAliveByte = 0;

SwapStepHook step_hook = nullptr;
void Step(int step) {
  if (step_hook) step_hook(step);
}

std::string Name(const fs::path& p) { return p.filename().string(); }

bool GoodName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '\0') return false;
  }
  return true;
}

// Whether `name` is a named intent, or an intent still being written.
bool IsIntent(const std::string& name) { return name.ends_with(kSuffix); }
bool IsIntentTemp(const std::string& name) {
  return name.starts_with("~") && name.ends_with(".tmp") && name.find(".swp.") != std::string::npos;
}

struct Intent {
  std::vector<std::pair<std::string, std::string>> renames;  // new name -> final name
  bool complete = false;
};

// Reads what an intent says; `complete` only with its end line.
Intent Parse(const std::string& text) {
  Intent in;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a line cut short
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (first) {
      if (line != kMagic) return in;
      first = false;
      continue;
    }
    if (line == kEnd) {
      in.complete = pos == text.size() && !in.renames.empty();
      return in;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return in;
    std::string from = line.substr(0, tab), to = line.substr(tab + 1);
    if (!GoodName(from) || !GoodName(to)) return in;
    in.renames.emplace_back(std::move(from), std::move(to));
  }
  return in;
}

Status ReadAll(const io::File& f, std::string* out) {
  io::FileStamp st;
  KV_RETURN_IF_ERROR(f.Stat(&st));
  out->assign(st.size, '\0');
  size_t got = 0;
  KV_RETURN_IF_ERROR(f.ReadAt(0, out->data(), out->size(), &got));
  out->resize(got);
  return Status::OK();
}

// Does the renames still to be done (a new file that is gone was renamed already).
Status DoRenames(const fs::path& folder, const Intent& in) {
  Status first_failure = Status::OK();
  int step = 3;
  for (const auto& [from, to] : in.renames) {
    const fs::path src = folder / from;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(src, ec))) {
      Status st = io::Publish(src, folder / to, /*overwrite=*/true);
      if (!st.ok() && first_failure.ok()) first_failure = st;
    }
    Step(step++);
  }
  KV_RETURN_IF_ERROR(first_failure);
  KV_RETURN_IF_ERROR(io::SyncFolder(folder));
  Step(step);
  return Status::OK();
}

void RemoveNewFiles(const fs::path& folder, const Intent& in) {
  for (const auto& rename : in.renames) io::RemoveFile(folder / rename.first);
}

// Whether some but not all of the intent's renames are done (a new file that is gone was
// renamed).
bool HalfRenamed(const fs::path& folder, const Intent& in) {
  size_t gone = 0;
  for (const auto& rename : in.renames) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / rename.first, ec))) ++gone;
  }
  return gone != 0 && gone != in.renames.size();
}

bool Names(const Intent& in, const std::string& name) {
  for (const auto& [from, to] : in.renames) {
    if (from == name || to == name) return true;
  }
  return false;
}

}  // namespace

void SetSwapStepHookForTest(SwapStepHook hook) { step_hook = hook; }

Status ReplaceFiles(const FileSwap& new_to_final, bool* committed) {
  if (committed) *committed = false;
  Intent in;
  in.complete = true;
  fs::path folder;
  for (size_t i = 0; i < new_to_final.size(); ++i) {
    const auto& [from, to] = new_to_final[i];
    const fs::path dir = to.parent_path();
    if (i == 0) folder = dir;
    if (dir != folder || from.parent_path() != folder || !GoodName(Name(from)) ||
        !GoodName(Name(to)) || Name(from) == Name(to)) {
      for (const auto& pair : new_to_final) io::RemoveFile(pair.first);
      return Status::InvalidArgument("ファイル「" + Name(to) +
                                     "」はほかのファイルと同じフォルダで置き換えられません");
    }
    in.renames.emplace_back(Name(from), Name(to));
  }
  if (in.renames.empty()) return Status::OK();
  const std::string shown = "「" + in.renames.front().second + "」";

  // Until the intent has its name, a failure leaves the old files as they are.
  auto give_up = [&](const Status& st, const fs::path& temp) {
    if (!temp.empty()) io::RemoveFile(temp);
    RemoveNewFiles(folder, in);
    return Status::IOError(shown + "を置き換えられません（元のままです）: " + st.message());
  };
  const fs::path area = Journal::FolderFor(new_to_final.front().second);
  std::error_code ec;
  // A folder that had no journal area (a copy just made elsewhere) is left without one.
  const bool made_area = fs::create_directory(area, ec);
  if (ec && !fs::is_directory(area)) {
    return give_up(Status::IOError("フォルダ「" + area.string() + "」を作れません: " +
                                   ec.message()),
                   {});
  }
  std::unique_ptr<io::File> intent;
  Status st = io::File::CreateTemp(area / (in.renames.front().second + kSuffix), &intent);
  if (!st.ok()) return give_up(st, {});
  bool got = false;
  st = intent->TryLock(kAliveByte, 1, io::LockKind::kWrite, &got);
  if (st.ok() && !got) st = Status::Locked("置き換えの記録をロックできません");
  std::string text = std::string(kMagic) + "\n";
  for (const auto& [from, to] : in.renames) text += from + "\t" + to + "\n";
  text += std::string(kEnd) + "\n";
  if (st.ok()) st = intent->WriteAt(0, text);
  if (st.ok()) Step(0);
  if (st.ok()) st = intent->Sync();
  if (!st.ok()) return give_up(st, intent->path());
  Step(1);
  // Named under a name no other intent has, and the name made durable: from here on the
  // swap happens, now or at the next opening.
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<uint64_t>(io::NowMicros()));
  fs::path named;
  for (int attempt = 0; attempt < 10 && named.empty(); ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx%s", static_cast<unsigned long long>(rng()),
                  kSuffix);
    fs::path p = area / (in.renames.front().second + suffix);
    if (io::Publish(intent->path(), p, /*overwrite=*/false).ok()) named = p;
  }
  if (named.empty()) return give_up(Status::IOError("置き換えの記録に名前を付けられません"),
                                    intent->path());
  intent->set_path(named);
  st = io::SyncFolder(area);
  if (!st.ok()) {
    // Not known to be durable: taken back, and the old files stay.
    io::RemoveFile(named);
    return give_up(st, {});
  }
  if (committed) *committed = true;
  Step(2);
  st = DoRenames(folder, in);
  if (!st.ok()) {
    // The intent stays and, once this process lets go of it, the next opener finishes the
    // renames.
    return Status::IOError(shown + "を置き換える途中で止まりました。次に表を開くときに" +
                           "置き換えを仕上げます: " + st.message());
  }
  io::RemoveFile(named);
  if (made_area) fs::remove(area, ec);  // only while empty: a writer's journal keeps it
  return Status::OK();
}

Status FinishDeadSwaps(const fs::path& file, bool* live_left) {
  if (live_left) *live_left = false;
  const fs::path area = Journal::FolderFor(file);
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string name = Name(file);
  std::error_code ec;
  if (!fs::is_directory(area, ec)) return Status::OK();
  // A live swapper is half a second away from done at most: wait for it.
  for (int round = 0; round < 200; ++round) {
    bool live_one = false;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string n = Name(it->path());
      if (IsIntent(n) || IsIntentTemp(n)) found.push_back(it->path());
    }
    if (found.empty()) return Status::OK();
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) {
      std::unique_ptr<io::File> f;
      // A program that may not write the folder reads the intent all the same, and asks
      // whether its swapper lives with a read lock, which the swapper's lock keeps off too.
      bool writable = io::File::Open(p, true, &f).ok();
      if (!writable && !io::File::Open(p, false, &f).ok()) continue;  // finished meanwhile
      bool dead = false;
      KV_RETURN_IF_ERROR(f->TryLock(kAliveByte, 1,
                                    writable ? io::LockKind::kWrite : io::LockKind::kRead, &dead));
      std::string text;
      KV_RETURN_IF_ERROR(ReadAll(*f, &text));
      Intent in = Parse(text);
      if (!Names(in, name) && !(IsIntentTemp(Name(p)) && dead && in.renames.empty())) continue;
      if (!dead) {
        live_one = true;
        continue;
      }
      if (IsIntent(Name(p)) && in.complete) {
        if (!writable) {
          // Before its first rename the old files are the table whole, after its last the
          // new ones; between, the files are of two states until a program that may write
          // the folder does the rest of the renames.
          if (!HalfRenamed(folder, in)) continue;
          return Status::Locked("「" + name + "」は前回のファイルの置き換えが途中で止まったままです。"
                                "書き込みのできるプログラムで表を開くと置き換えが仕上がります");
        }
        Status st = DoRenames(folder, in);
        if (!st.ok()) {
          return Status::IOError("「" + name + "」の前回の置き換えを仕上げられません: " +
                                 st.message());
        }
      } else if (writable) {
        RemoveNewFiles(folder, in);
      } else {
        continue;  // never named: no rename was made, and the old files are whole
      }
      io::RemoveFile(p);
    }
    if (!live_one) return Status::OK();
    io::SleepMicros(round < 20 ? 1000 : 5000);
  }
  if (live_left) *live_left = true;
  return Status::OK();
}

}  // namespace kv::dbase
