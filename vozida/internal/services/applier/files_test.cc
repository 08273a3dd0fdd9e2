/*
 * Checks the generated files as text, without touching a system: which files an empty record
 * yields, and that a value with a line break in it cannot add a line to any of them.
 */
#include "vozida/internal/services/applier/files.h"

#include "base/testing/testing.h"

namespace tovak::vozida::applier {
namespace {

using Contents = std::map<std::string, std::string>;

// Drops all up to the first blank line: "# note\n\nPort 22\n" becomes "Port 22\n". Each generated
// file must therefore have a blank line after its banner.
Contents belowTheBanner(const config::Config& cfg) {
  Contents contents;
  for (const OSFile& file : GenerateFiles(cfg, false)) {
    contents[file.path] = file.content.substr(file.content.find("\n\n") + 2);
  }
  return contents;
}

TEST(FilesTest, AnEmptyRecordLeavesTheOptionalFilesAlone) {
  Contents files = belowTheBanner({});
  for (const char* path : {"/etc/resolv.conf", "/etc/hostname", "/etc/chrony/chrony.conf"}) {
    EXPECT_FALSE(files.contains(path)) << path;
  }
  // Indexing a missing path yields an empty string, so an absent file fails the comparison.
  EXPECT_THAT(files["/etc/network/interfaces"], testing::EndsWith("iface eth0 inet dhcp\n"));
  EXPECT_EQ(files["/etc/timezone"], "UTC\n");
  EXPECT_EQ(files["/etc/ssh/sshd_config.d/port.conf"], "Port 22\n");
}

TEST(FilesTest, NoValueOfAnInvalidRecordAddsALine) {
  const std::string bad = "x\nINJECTED";
  const Contents files = belowTheBanner(
      {.hostname = bad,
       .network = {.interface = bad, .mode = "static", .address = bad, .gateway = bad},
       .dns = {.servers = {bad, "192.0.2.53"}, .search_domains = {bad}},
       .timezone = bad,
       .ntp = {.enabled = true, .servers = {bad}},
       .snmp = {.enabled = true, .username = bad}});
  for (const auto& [path, content] : files) EXPECT_FALSE(content.contains("INJECTED")) << path;
  // The bad server is dropped by itself, and the good one beside it survives.
  EXPECT_EQ(files.at("/etc/resolv.conf"), "nameserver 192.0.2.53\n");
}

}  // namespace
}  // namespace tovak::vozida::applier
