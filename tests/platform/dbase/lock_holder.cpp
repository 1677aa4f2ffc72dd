// dbase_lock_holder <table> <what>: takes a write lock on the table as another dBASE IV
// program would, prints "locked" and holds it until its standard input closes (or it is
// killed). <what> is a record number, "append" (the append byte) or "file" (the whole-file
// range). Deliberately plain fcntl, sharing no code with the engine under test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dbase_lock_holder <table> <recno|append|file>\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  std::string what = argv[2];
  if (what == "append") {
    fl.l_start = 0xEFFFFFFF;
    fl.l_len = 1;
  } else if (what == "file") {
    fl.l_start = 0x40000000;
    fl.l_len = 0xB0000000;
  } else {
    fl.l_start = static_cast<off_t>(0xEFFFFFFEull - std::strtoull(argv[2], nullptr, 10));
    fl.l_len = 1;
  }
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    std::perror("fcntl");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
