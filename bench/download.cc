// download URL FILE SHA256: fetches and verifies a file as korvend does, then prints its own
// process status, which tells the peak memory.

#include "backend/pkg/artifactcache/artifactcache.h"
#include "base/os/file.h"

namespace tovak {
namespace {

Result<std::string> run(const std::string& url, const std::string& path, std::string_view hash) {
  TRY(artifactcache::DownloadWithOptions({}, nullptr, url, path, [](int64_t, int64_t) {}));
  TRY(artifactcache::VerifySHA256({}, path, hash));
  return os::ReadFile("/proc/self/status");
}

}  // namespace
}  // namespace tovak

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto status = tovak::run(argv[1], argv[2], argv[3]);
  fmt::print(status ? stdout : stderr, "{}\n", status ? *status : status.error().message());
  return status ? 0 : 1;
}
