// The contents of the operating system's files, from the record alone.

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vozida/internal/config/config.h"

namespace tovak::vozida::applier {

inline constexpr char kSNMPPersistentDir[] = "/opt/tovak/snmp";

struct OSFile {
  std::string path;
  mode_t mode;
  std::string content;
};

// In the order of writing. A file that the record has nothing to say about is not among them.
std::vector<OSFile> GenerateFiles(const config::Config& record, bool keymap_present);
// The table "inet tovak_fw"; empty when there is nothing to filter.
std::string GenerateNftRuleset(const config::Config& cfg);

// An empty layout means "us".
std::string KeymapPath(std::string_view layout);
// The zone's file; none for an empty name, or one that would lead out of the zone database.
std::optional<std::string> ZoneinfoPath(std::string_view timezone);

}  // namespace tovak::vozida::applier
