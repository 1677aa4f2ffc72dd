// kv-demodata: makes a demo data folder (see generator.h) and, on request, points the
// alias Tosho at it so that the programs find it.
//
//   kv-demodata <folder> [--books N] [--readers N] [--loans N] [--seed S]
//               [--today yyyy/mm/dd] [--force] [--set-alias] [--only-alias]
//
// The data is written into a fresh folder beside the target and moved into place only
// when complete, so a failure leaves nothing half-written.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "demo/generator.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table_file.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;

// Parses the command line into Args, then, unless only the alias is wanted, generates the tables
// into a hidden work folder beside the target and moves them into place. The alias step runs after
// that, and only if generation succeeded or was skipped. Argument errors end with exit code 2, and
// failures in generation or the alias step end with 1.
constexpr char kUsage[] =
    "使い方: kv-demodata <フォルダ> [--books 冊数] [--readers 人数] [--loans 件数]\n"
    "                    [--seed 種] [--today yyyy/mm/dd] [--force] [--set-alias] "
    "[--only-alias]\n"
    "  デモ用のデータフォルダ (図書・貸出返却・利用者・貸出予約の各表と Kiravel.ini) を作ります。\n"
    "  --force       フォルダにある表を置き換えます\n"
    "  --set-alias   別名 Tosho が未設定 (または表のないフォルダを指す) "
    "ならこのフォルダに向けます\n"
    "  --only-alias  データは作らず、--set-alias の設定だけを行います\n";

struct Args {
  fs::path folder;
  kv::demo::Options options;
  bool force = false;
  bool set_alias = false;
  bool only_alias = false;
};

// Accepts only an all-digit decimal string in 0..max. Trailing text ("12x"), an empty string or an
// overflow give nullopt, and a leading minus parses but is caught by v < 0.
std::optional<int64_t> ParseCount(std::string_view text, int64_t max) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > max) {
    return std::nullopt;
  }
  return v;
}

// Prints the message followed by the usage text to stderr and returns false, so that callers can
// simply write return Fail(...).
bool Fail(const std::string& message) {
  std::fprintf(stderr, "kv-demodata: %s\n%s", message.c_str(), kUsage);
  return false;
}

// Today defaults to the system date before the loop, so that a later --today overrides it. Options
// may come in any order, and exactly one non-option argument, the folder, must remain.
bool ParseArgs(int argc, char** argv, Args* a) {
  a->options.today = kv::Date::Today();
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as the option's value by advancing i, so the loop never reads that
    // value again as an option.
    auto value = [&](std::string_view* out) {
      if (i + 1 >= argc) return Fail(std::string(arg) + " の後に値がありません。");
      *out = argv[++i];
      return true;
    };
    std::string_view v;
    if (arg == "--books" || arg == "--readers" || arg == "--loans") {
      if (!value(&v)) return false;
      // Registration numbers must stay below the first reader number.
      int64_t max = arg == "--books" ? 799999 : arg == "--readers" ? 199999 : 5000000;
      auto n = ParseCount(v, max);
      if (!n) {
        return Fail(std::string(arg) + " の値「" + std::string(v) + "」は 0 から " +
                    std::to_string(max) + " までの整数で指定してください。");
      }
      // Binds a reference to the field named by the option. Each max is at most 5000000, so the
      // cast below fits in int.
      int& field = arg == "--books"     ? a->options.books
                   : arg == "--readers" ? a->options.readers
                                        : a->options.loans;
      field = static_cast<int>(*n);
    } else if (arg == "--seed") {
      if (!value(&v)) return false;
      uint64_t seed = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seed);
      if (ec != std::errc() || end != v.data() + v.size()) {
        return Fail("--seed の値「" + std::string(v) + "」は 0 以上の整数で指定してください。");
      }
      a->options.seed = seed;
    } else if (arg == "--today") {
      if (!value(&v)) return false;
      auto d = kv::Date::Parse(v);
      // Besides a parse failure, any date before 1990 is refused.
      if (!d || d->year < 1990) {
        return Fail("--today の値「" + std::string(v) +
                    "」は yyyy/mm/dd の日付で指定してください。");
      }
      a->options.today = *d;
    } else if (arg == "--force") {
      a->force = true;
    } else if (arg == "--set-alias") {
      a->set_alias = true;
    } else if (arg == "--only-alias") {
      // --only-alias implies --set-alias, so main still runs SetAlias while skipping Generate.
      a->set_alias = a->only_alias = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg.starts_with("--")) {
      return Fail("知らないオプションです: " + std::string(arg));
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.size() != 1) return Fail("データフォルダを一つ指定してください。");
  std::error_code ec;
  // "data/" becomes "<cwd>/data/". Its filename is empty, so the next line drops the trailing
  // separator, giving "<cwd>/data", whose filename() later names the work folder.
  a->folder = fs::absolute(fs::path(rest[0]), ec).lexically_normal();
  if (ec) return Fail("フォルダ名を解釈できません: " + std::string(rest[0]));
  if (a->folder.has_filename() == false) a->folder = a->folder.parent_path();
  return true;
}

// The five files that Generate writes. Without --force, the existence check refuses if any one of
// them is already present.
std::vector<std::string> OutputNames() {
  return {std::string(kv::tables::kZosho) + ".dbf", std::string(kv::tables::kKashidashi) + ".dbf",
          std::string(kv::tables::kRiyosha) + ".dbf", std::string(kv::tables::kYoyaku) + ".dbf",
          "Kiravel.ini"};
}

int Generate(const Args& a) {
  std::error_code ec;
  bool exists = fs::exists(a.folder, ec);
  if (exists && !fs::is_directory(a.folder, ec)) {
    std::fprintf(stderr, "kv-demodata: %s はフォルダではありません。\n", a.folder.c_str());
    return 1;
  }
  // Only an existing folder can hold earlier output. A new folder skips the check.
  if (exists && !a.force) {
    for (const auto& name : OutputNames()) {
      fs::path found;
      if (kv::dbase::FindTableFile(a.folder, name, &found)) {
        std::fprintf(stderr,
                     "kv-demodata: %s にはすでに %s があります。置き換えるときは --force を付けて"
                     "ください。\n",
                     a.folder.c_str(), found.filename().c_str());
        return 1;
      }
    }
  }
  fs::path parent = a.folder.parent_path();
  // Errors here are ignored. A missing parent then shows up as the failure of create_directory
  // below.
  fs::create_directories(parent, ec);
  // For a target /x/demo and pid 4242, the work folder is /x/.demo.kv-demodata-4242. Any leftover
  // folder of that name is removed first.
  fs::path work =
      parent / ("." + a.folder.filename().string() + ".kv-demodata-" + std::to_string(getpid()));
  fs::remove_all(work, ec);
  if (!fs::create_directory(work, ec)) {
    std::fprintf(stderr, "kv-demodata: 作業フォルダ %s を作れません: %s\n", work.c_str(),
                 ec.message().c_str());
    return 1;
  }

  kv::demo::Summary s;
  kv::Status st = kv::demo::Generate(work, a.options, &s);
  if (st.ok()) {
    // A new target gets the whole work folder renamed onto it. An existing target gets the files
    // moved in one by one, stopping at the first error.
    if (!exists) {
      fs::rename(work, a.folder, ec);
    } else {
      for (const auto& entry : fs::directory_iterator(work, ec)) {
        // Over the file of the same name in another case (図書.DBF), never beside it.
        fs::rename(entry.path(), kv::dbase::TableFileIn(a.folder, entry.path().filename().string()),
                   ec);
        if (ec) break;
      }
    }
    // A failed move turns a successful generation into an IOError, so the summary is not printed.
    if (ec) st = kv::Status::IOError(a.folder.string() + " へ移せません: " + ec.message());
  }
  std::error_code ignored;
  // Runs on every path and ignores errors. After a whole-folder rename the work folder is already
  // gone.
  fs::remove_all(work, ignored);
  if (!st.ok()) {
    std::fprintf(stderr, "kv-demodata: データを作れませんでした: %s\n", st.message().c_str());
    return 1;
  }
  std::printf(
      "デモデータを作りました: %s\n"
      "  図書 %d 冊 (除籍 %d, 不明 %d)、利用者 %d 人 (%d 学級)、貸出 %d 件 (貸出中 %d, 延滞 %d)、"
      "予約 %d 件\n",
      a.folder.c_str(), s.books, s.withdrawn, s.missing, s.readers, s.classes, s.loans,
      s.open_loans, s.overdue, s.reservations);
  return 0;
}

// Points Tosho at the folder unless it already leads to a data folder with tables: a
// working set-up of the user is never taken over.
int SetAlias(const Args& a) {
  kv::config::AliasStore store;
  const std::string param = "PATH=" + a.folder.string();
  kv::Status st;
  // A missing alias is simply added with PATH set to the target folder.
  if (!store.Exists(kv::config::kToshoAlias)) {
    st = store.Add(kv::config::kToshoAlias, {param});
  } else {
    fs::path current;
    fs::path books;  // found as the programs find it: 図書.DBF is the same table
    // If the current alias resolves to a folder that has the 図書 table, it is kept and the function
    // returns 0. A notice is printed only when that folder differs from the target.
    if (kv::config::DataFolder(&current).ok() &&
        kv::dbase::FindTableFile(current, std::string(kv::tables::kZosho) + ".dbf", &books)) {
      if (current != a.folder) {
        std::printf("別名 Tosho はすでに %s を指しています。そのままにします。\n", current.c_str());
      }
      return 0;
    }
    // The alias exists but leads nowhere usable, so it is pointed at the target.
    st = store.Modify(kv::config::kToshoAlias, {param});
  }
  if (!st.ok()) {
    std::fprintf(stderr, "kv-demodata: 別名 Tosho を設定できません: %s\n", st.message().c_str());
    return 1;
  }
  std::printf("別名 Tosho を %s に設定しました。\n", a.folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  // Argument errors exit with 2. A failed Generate returns its code before the alias is touched.
  if (!ParseArgs(argc, argv, &a)) return 2;
  if (!a.only_alias) {
    if (int rc = Generate(a)) return rc;
  }
  if (a.set_alias) return SetAlias(a);
  return 0;
}
