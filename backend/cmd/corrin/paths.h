// Where things lie under the appliance's data root.

#pragma once

#include <string>

#include "backend/pkg/manifest/manifest.h"
#include "base/os/env.h"
#include "base/os/path.h"

namespace tovak::corrin::paths {

inline std::string Home() { return os::Getenv("TOVAK_HOME", "/opt/tovak"); }

inline std::string CorrinLog() { return os::Join(Home(), "logs/launcher/corrin.log"); }
inline std::string CorrinCrashLog() { return os::Join(Home(), "logs/launcher/corrin.crash"); }
inline std::string VozidaConsoleLog() { return os::Join(Home(), "logs/vozida/console.log"); }

// This directory belongs to the korvend user, who may have put a link under any name in it.
inline std::string LauncherDir() { return os::Join(Home(), "launcher"); }
inline std::string KorvendSymlink() { return os::Join(LauncherDir(), "korvend"); }
inline std::string InstalledManifest() { return os::Join(LauncherDir(), manifest::kInstalledFile); }
inline std::string UpdateResult() { return os::Join(LauncherDir(), manifest::kUpdateResultFile); }
inline std::string StagedDir() {
  return os::Getenv("LAUNCHER_STAGED_DIR", os::Join(LauncherDir(), "staged"));
}
inline std::string Activation() { return os::Join(StagedDir(), manifest::kActivationFile); }

inline std::string VozidaDir() { return os::Join(Home(), "vozida"); }
inline std::string VozidaBinary() { return os::Join(VozidaDir(), "vozida"); }
inline std::string VozidaStagedBinary() { return os::Join(VozidaDir(), "staged/vozida"); }
inline std::string VozidaConfigPath() { return os::Join(VozidaDir(), "config.json"); }
inline std::string VozidaSocket() {
  return os::Getenv("LAUNCHER_VOZIDA_SOCKET", "/run/vozida.sock");
}

inline std::string TOLVIDir() { return os::Join(Home(), "tolvi"); }
inline std::string TOLVIBinary() { return os::Join(TOLVIDir(), "tolvi"); }

// The name that tells one build of a program from another: "korvend-0123456789abcdef".
inline std::string BuildName(const std::string& program, const std::string& digest) {
  return program + "-" + digest.substr(0, 16);
}

}  // namespace tovak::corrin::paths
