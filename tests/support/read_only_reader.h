// A reader that may read a folder but not write it, as a web server's user or a read-only
// mount gives it: for the tests of what such a program may show.
#pragma once

#include <filesystem>
#include <functional>

namespace kv::test {

// Runs `read` in a child process that may read everything under `tree` but write none of
// it, and returns the child's exit code (-1 when it did not exit). As root, whom the rights
// of files do not stop, the child becomes the user nobody, after `tree` (and the temporary
// folders above it) were opened to every reader; otherwise `tree` loses its write rights
// while the child runs, and gets them back after.
int RunAsReadOnlyReader(const std::filesystem::path& tree, const std::function<int()>& read);

}  // namespace kv::test
