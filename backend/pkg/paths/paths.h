// Where korvend keeps things.

#pragma once

#include <string>

namespace tovak::paths {

inline constexpr char kDefaultRoot[] = "/host/tovak";

// TOVAK_HOME, or the default, as it was on the first call. Take a directory as a parameter
// wherever a test will want its own.
const std::string& Root();

std::string LauncherDir();  // launcher
std::string DBPath();       // launcher/launcher.db
std::string ConfigPath();   // launcher/config/launcher.yaml
std::string CacheDir();     // launcher/cache
std::string CertDir();      // launcher/certs
std::string SoftwareDir();  // software
std::string DataDir();      // data
std::string LogDir();       // logs
std::string LogDBDir();     // logs/logdb
std::string SeedDir();      // seeds, unless LAUNCHER_SEED_DIR names another at the time of the call

}  // namespace tovak::paths
