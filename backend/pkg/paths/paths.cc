#include "backend/pkg/paths/paths.h"

#include <cstdlib>
#include <filesystem>

namespace tovak::paths {
namespace {

std::string envOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : std::move(fallback);
}

std::string under(std::string_view relative) {
  return (std::filesystem::path(Root()) / relative).lexically_normal();
}

}  // namespace

const std::string& Root() {
  static const std::string root = envOr("TOVAK_HOME", kDefaultRoot);
  return root;
}

std::string LauncherDir() { return under("launcher"); }
std::string DBPath() { return under("launcher/launcher.db"); }
std::string ConfigPath() { return under("launcher/config/launcher.yaml"); }
std::string CacheDir() { return under("launcher/cache"); }
std::string CertDir() { return under("launcher/certs"); }
std::string SoftwareDir() { return under("software"); }
std::string DataDir() { return under("data"); }
std::string LogDir() { return under("logs"); }
std::string LogDBDir() { return under("logs/logdb"); }
std::string SeedDir() { return envOr("LAUNCHER_SEED_DIR", under("seeds")); }

}  // namespace tovak::paths
