// Downloads one package and installs it, as the wizard does: package_install URL SHA256 HOME.
// Prints its peak memory in kB. Driven by package_install.py.

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/install/install.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/packages/download.h"
#include "base/os/file.h"
#include "base/text/regex.h"

namespace tovak::setup {
namespace {

// Offers the one package, so that no package service is needed.
class OnePackage : public AirgapSource {
 public:
  OnePackage(std::string url, std::string sha256)
      : url_(std::move(url)), sha256_(std::move(sha256)) {}

  Result<PackageMetadataResponse> getPackageMetadataAirgapped(
      const Context&, const PackageMetadataRequest&) override {
    return PackageMetadataResponse{
        .component = "ovix", .version = "1", .architecture = kDefaultArch, .sha256 = sha256_};
  }
  std::optional<std::string> probeLocalUpdateService(const Context&) override { return url_; }
  Result<DownloadURLResponse> fetchDownloadURLFrom(const Context&, const std::string& url,
                                                   const PackageMetadataRequest&) override {
    return DownloadURLResponse{.download_url = url};
  }
  Result<DownloadURLResponse> fetchSubDownloadURLFrom(const Context&, const std::string&,
                                                      const SubComponentDownloadRequest&) override {
    return Fail("no sub-components");
  }

 private:
  const std::string url_;
  const std::string sha256_;
};

Result<void> run(const std::string& url, const std::string& sha256, const std::string& home) {
  auto db = TRY(db::Database::New(os::Join(home, "db")));
  TRY(SaveOutboundConnectivity(*db, {.mode = kOutboundAirgapped}));
  OnePackage source(url, sha256);
  PackageCache cache(os::Join(home, "cache"));
  const PackageService packages({.db = *db, .cache = cache, .airgap = &source});
  Downloads downloads(packages);
  auto fetched = downloads.DownloadPackageWithProgress({}, "ovix", kDefaultArch, "", [](auto&) {});
  if (!fetched.success) return Fail("{}", fetched.message);

  const InstallHost host{*db, SystemClock(), {}, [] { return Result<void>(); }};
  const InstallOptions options{
      .component_choice = {.package = "ovix", .version = "1", .sha256 = sha256},
      .cache_dir = cache.dir(),
      .target_root = home};
  TRY(PerformInstallWithProgress({}, host, options, nullptr));

  const std::string status = TRY(os::ReadFile("/proc/self/status"));
  fmt::print("{}\n", text::Regex(R"(VmHWM:\s*(\d+))").Find(status).at(1));
  return {};
}

}  // namespace
}  // namespace tovak::setup

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  tovak::launcherlog::SetMinLevel(tovak::launcherlog::Level::kError);
  auto outcome = tovak::setup::run(argv[1], argv[2], argv[3]);
  if (!outcome) fmt::print(stderr, "{}\n", outcome.error());
  return outcome ? 0 : 1;
}
