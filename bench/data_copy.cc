// Copies a data directory as an upgrade does. Driven by data_copy.py.

#include <cstdio>

#include "backend/pkg/supervisor/install/tree.h"
#include "base/os/file.h"

namespace tovak {

Result<void> Copy(const std::string& from, const std::string& to, bool sync) {
  TRY(os::MkdirAll(to));
  TRY(supervisor::copyTree({}, from, to));
  return sync ? supervisor::syncTree({}, to) : Result<void>();
}

}  // namespace tovak

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: data_copy FROM TO [sync]\n");
    return 2;
  }
  auto copied = tovak::Copy(argv[1], argv[2], argc > 3);
  if (!copied) fmt::print(stderr, "{}\n", copied.error());
  return copied ? 0 : 1;
}
