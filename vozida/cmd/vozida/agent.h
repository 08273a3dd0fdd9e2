#pragma once

#include <string>

#include "vozida/internal/server/server.h"

namespace tovak::vozida {

// Brings the operating system in line with the stored record, then serves the API until SIGINT or
// SIGTERM. Returns the status to exit with.
int RunAgent(const server::Options& options, const std::string& config_path);

}  // namespace tovak::vozida
