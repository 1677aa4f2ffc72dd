// kv_bench_cold: one look-up in a process of its own, as a program started for one answer (a
// CGI request for a book's page) makes it: open 図書 shared, find one book by 登録番号 through
// the production index, decode its record.
//
//   kv_bench_cold <folder> <登録番号>
//   kv_bench_cold --start-only
//
// Prints "rows=<books found> title=<書名>" and exits 0, or a message on stderr and exits 1.
// What is measured is the whole process, start-up included (scripts/bench runs it under
// kv_bench_run), so this program links the engine alone and does nothing else. With
// --start-only it returns at once: the cost of starting this program, which the look-up
// cannot go below.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbase/table.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--start-only") return 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: kv_bench_cold <folder> <登録番号>\n");
    return 1;
  }
  using kv::dbase::Table;
  std::unique_ptr<Table> t;
  kv::Status st =
      Table::Open(std::filesystem::path(argv[1]) / "図書.dbf", {kv::dbase::OpenMode::kShared}, &t);
  int key = st.ok() ? t->FieldIndex("登録番号") : -1;
  int title = st.ok() ? t->FieldIndex("書名") : -1;
  if (st.ok() && (key < 0 || title < 0))
    st = kv::Status::NotFound("図書に登録番号か書名がありません");
  std::vector<uint32_t> recnos;
  if (st.ok() && !t->has_index()) st = kv::Status::NotFound("図書に索引がありません");
  if (st.ok()) st = t->Seek(key, kv::Value::Integer(std::atoll(argv[2])), &recnos);
  kv::dbase::Record rec;
  kv::Value v;
  std::string shown;
  for (size_t i = 0; st.ok() && i < recnos.size(); ++i) {
    st = t->Read(recnos[i], &rec);
    for (int f = 0; st.ok() && f < static_cast<int>(t->fields().size()); ++f) {
      st = rec.Get(f, &v);
      if (st.ok() && f == title) shown = v.ToString();
    }
  }
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.ToString().c_str());
    return 1;
  }
  std::printf("rows=%zu title=%s\n", recnos.size(), shown.c_str());
  return 0;
}
