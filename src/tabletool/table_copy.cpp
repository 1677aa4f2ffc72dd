#include "tabletool/table_copy.h"

#include <cctype>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dbase/file.h"
#include "platform/dbase/table.h"
#include "platform/dbase/table_file.h"

namespace kv::tabletool {

namespace fs = std::filesystem;

namespace {

fs::path Normal(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : out;
}

// An index file left beside a table file that now has none would be taken for its index.
void RemoveIndexBeside(const fs::path& table) {
  std::error_code ec;
  for (int i = 0; i < 8; ++i) {  // .MDX, .mdx, .Mdx, ...: as many as are there
    const fs::path mdx = dbase::FileBeside(table, ".MDX");
    if (!fs::remove(mdx, ec)) break;
  }
}

// Removes the temporary files of a copy unless it completed.
struct TempFiles {
  std::vector<fs::path> files;
  ~TempFiles() {
    std::error_code ec;
    for (const fs::path& f : files) {
      fs::remove(f, ec);
      RemoveIndexBeside(f);
    }
  }
};

// Keeps only the records whose 1-based position is (or, with keep = false, is not) in
// `positions` (ascending): the others are deleted and the table packed.
Status KeepOnly(const fs::path& table, const std::vector<uint32_t>& positions, bool keep) {
  dbase::OpenOptions o;
  o.mode = dbase::OpenMode::kExclusive;
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(table, o, &t));
  size_t next = 0;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    const bool listed = next < positions.size() && positions[next] == r;
    if (listed) ++next;
    if (listed != keep) KV_RETURN_IF_ERROR(t->Delete(r));
  }
  return t->Pack();
}

// The records of `table` (which has no deleted ones) holding a value that cannot be
// decoded, by 1-based position, and the number of records.
Status FindUndecodable(const fs::path& table, std::vector<uint32_t>* bad, uint32_t* count) {
  std::unique_ptr<dbase::Table> t;
  KV_RETURN_IF_ERROR(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t));
  const int fields = static_cast<int>(t->fields().size());
  *count = t->RecordCount();
  dbase::Record rec;
  Value v;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    KV_RETURN_IF_ERROR(t->Read(r, &rec));
    for (int f = 0; f < fields; ++f) {
      if (!rec.Get(f, &v).ok()) {
        bad->push_back(r);
        break;
      }
    }
  }
  return Status::OK();
}

bool StartsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

bool EndsWithNoCase(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) !=
        std::tolower(static_cast<unsigned char>(tail[i]))) {
      return false;
    }
  }
  return true;
}

// A save-as killed half-way leaves its copy under the temporary name (".~<name>.dbf"), or
// the engine's file it was writing that copy into ("~.~<name>.dbf.<hex>.tmp"). The next
// save-as into the folder removes those no program holds and nobody has touched for a
// while, so that another save-as running now keeps its own.
void ClearLeftovers(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((StartsWith(name, ".~") && EndsWithNoCase(name, ".dbf")) ||
        (StartsWith(name, "~.~") && EndsWithNoCase(name, ".tmp"))) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& p : found) {
    bool removed = false;
    dbase::io::RemoveIfLeftBehind(p, dbase::io::kLeftBehindIdleSeconds, &removed);
  }
}

Status Rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Status::IOError("「" + to.string() + "」を書き込めません: " + ec.message());
  RemoveIndexBeside(to);
  return Status::OK();
}

}  // namespace

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  return Normal(a) == Normal(b);
}

Status SaveTableAs(const fs::path& from, const fs::path& to, SaveAsReport* report) {
  *report = SaveAsReport{};
  if (SameFile(from, to)) {
    return Status::InvalidArgument("開いているテーブルと同じファイルには保存できません。別の名前を指定してください");
  }
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const fs::path problem = folder / kProblemTable;
  ClearLeftovers(folder);

  TempFiles temps;
  const fs::path copy_temp = folder / (".~" + to.filename().string());
  temps.files.push_back(copy_temp);
  dbase::CreateOptions replace;
  replace.overwrite = true;
  KV_RETURN_IF_ERROR(dbase::Table::Copy(from, copy_temp, replace));
  // Checked on the copy itself, which no other program writes.
  std::vector<uint32_t> bad;
  uint32_t live = 0;
  KV_RETURN_IF_ERROR(FindUndecodable(copy_temp, &bad, &live));
  if (!bad.empty()) {
    if (SameFile(problem, from) || SameFile(problem, to)) {
      return Status::InvalidArgument(std::string("コピーできないレコードの保存先「") + kProblemTable +
                                     "」と同じファイルには保存できません");
    }
    const fs::path problem_temp = folder / (std::string(".~") + kProblemTable);
    temps.files.push_back(problem_temp);
    KV_RETURN_IF_ERROR(dbase::Table::Copy(copy_temp, problem_temp, replace));
    KV_RETURN_IF_ERROR(KeepOnly(copy_temp, bad, /*keep=*/false));
    KV_RETURN_IF_ERROR(KeepOnly(problem_temp, bad, /*keep=*/true));
    KV_RETURN_IF_ERROR(Rename(problem_temp, problem));
    report->problem_table = problem;
  }
  KV_RETURN_IF_ERROR(Rename(copy_temp, to));
  report->copied = static_cast<int>(live - bad.size());
  report->problems = static_cast<int>(bad.size());
  return Status::OK();
}

}  // namespace kv::tabletool
