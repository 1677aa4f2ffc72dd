// kv-mktemplate: writes Tmodel.dbf, the empty 図書 table that the cataloguing program copies
// when it starts a new table file of its own. The build runs it so that the template lies
// beside the programs.
//
//   kv-mktemplate <path of Tmodel.dbf>
#include <cstdio>

#include "platform/dbase/table.h"
#include "shared/core/tables.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv-mktemplate <Tmodel.dbf>\n");
    return 2;
  }
  kv::dbase::CreateOptions options;
  options.overwrite = true;
  kv::Status st = kv::dbase::Table::Create(argv[1], kv::tables::ZoshoFields(), options);
  if (!st.ok()) {
    std::fprintf(stderr, "kv-mktemplate: %s\n", st.ToString().c_str());
    return 1;
  }
  return 0;
}
