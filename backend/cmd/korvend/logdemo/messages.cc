/*
 * Supplies the text of the generated log lines and reads a level back out of such a line. A line
 * is drawn at random from a fixed table by component name, or made from a generic pattern when the
 * table lacks the name. The level is not stored beside the samples: it follows from how the text
 * begins, so a new sample must start in one of the known styles to count as anything but INFO. The
 * tables are constant and each thread has its own generator, so nothing here needs a lock.
 */
#include "backend/cmd/korvend/logdemo/messages.h"

#include <fmt/format.h>

#include <array>
#include <random>

namespace tovak::logdemo {
namespace {

struct Samples {
  // Compared whole and case-sensitively with the name that the caller asks for.
  std::string_view component;
  // The size is fixed at 15 for each component. A shorter list would still compile, but its tail
  // would be empty views that can be drawn as blank log lines; a longer one does not compile.
  std::array<std::string_view, 15> lines;
};

// How often a level turns up depends on its share of the 15 lines. For ovix two are WARN and one
// is DEBUG; guacd and rdp-proxy have one WARN each, and launcher has INFO alone.
constexpr Samples kSamples[] = {
    {"launcher",
     {
         "[Supervisor] Health check passed for ovix",
         "[Supervisor] Health check passed for guacd",
         "[Supervisor] Sub-component rdp-proxy is running",
         "[FSM:ovix] Transition starting -> running",
         "[FSM:ovix] Startup pattern seen after 1.2s",
         "[Metrics] Collected 42 samples",
         "[Metrics] CPU 12.5%, memory 38.1%",
         "[Metrics] Downsampled 240 rows",
         "[VersionService] Checking for a new version of ovix",
         "[VersionService] ovix 1.0.0 is up to date",
         "[API] GET /api/status",
         "[API] GET /api/metrics/current",
         "[API] Event stream client connected",
         "[LogManager] Log directory at 84MB of 500MB",
         "[LogManager] Rotated the log of guacd",
     }},
    {"ovix",
     {
         "I [ovix] Access granted to alice@example.com for wiki.example.com",
         "I [ovix] Access granted to bob@example.com for build.example.com",
         "I [ovix] GET /dashboard 200 12ms",
         "I [ovix] POST /api/sessions 201 48ms",
         "I [ovix] GET /health 200 1ms",
         "I [ovix] Session opened from 192.0.2.17",
         "I [ovix] Session closed after 14m32s",
         "I [ovix] Policy refreshed: 27 rules",
         "I [ovix] Token renewed for carol@example.com",
         "I [ovix] WebSocket upgraded for desktop.example.com",
         "I [ovix] Upstream connection established",
         "I [ovix] Request forwarded to 198.51.100.4:8443",
         "W [ovix] Access denied to mallory@example.com: no matching policy",
         "W [ovix] Slow answer from build.example.com: 2.4s",
         "D [ovix] Certificate cache hit for wiki.example.com",
     }},
    {"guacd",
     {
         "INFO: New client for protocol rdp",
         "INFO: New client for protocol ssh",
         "INFO: User joined the connection (1 present)",
         "INFO: User left the connection (0 remain)",
         "INFO: Negotiating security with the server",
         "INFO: Keyboard layout is en-us",
         "INFO: Display resized to 1920x1080",
         "INFO: Clipboard channel connected",
         "INFO: Clipboard received 512 bytes",
         "INFO: Audio stream started",
         "INFO: Upload of report.pdf started",
         "INFO: Upload of report.pdf finished",
         "INFO: Session recording started",
         "INFO: Connection closed",
         "WARN: Client is not responding",
     }},
    {"rdp-proxy",
     {
         "[INFO] [listener] - Accepted a connection from 192.0.2.31",
         "[INFO] [listener] - 3 sessions active",
         "[INFO] [auth] - Credentials accepted for alice",
         "[INFO] [auth] - Token is valid for 15 more minutes",
         "[INFO] [tls] - Handshake finished with TLS 1.3",
         "[INFO] [session] - Connecting to 198.51.100.20:3389",
         "[INFO] [session] - Session established",
         "[INFO] [session] - Session ended by the client",
         "[INFO] [display] - Resolution changed to 2560x1440",
         "[INFO] [display] - Second monitor attached",
         "[INFO] [clipboard] - Copied 1.2 kB to the server",
         "[INFO] [drive] - Drive redirection enabled",
         "[INFO] [drive] - Transferred budget.xlsx (86 kB)",
         "[INFO] [health] - Health check passed",
         "[WARN] [session] - High latency to the server: 310ms",
     }},
};

// None of these prefixes begins another, so their order does not matter. The styles for INFO need
// no entry, since INFO is the fallback.
constexpr std::pair<std::string_view, std::string_view> kLevelPrefixes[] = {
    {"D ", "DEBUG"},       {"DEBUG:", "DEBUG"}, {"DEBUG ", "DEBUG"},  {"[DEBUG]", "DEBUG"},
    {"W ", "WARN"},        {"WARN:", "WARN"},   {"WARNING:", "WARN"}, {"[WARN]", "WARN"},
    {"[WARNING]", "WARN"}, {"E ", "ERROR"},     {"ERROR:", "ERROR"},  {"[ERROR]", "ERROR"},
};

size_t randomBelow(size_t bound) {
  // One generator per thread, seeded at that thread's first call.
  thread_local std::minstd_rand generator(std::random_device{}());
  // The distribution includes both its ends, hence the minus one: a bound of 15 gives 0 to 14. The
  // bound must not be 0, as the subtraction would wrap round.
  return std::uniform_int_distribution<size_t>(0, bound - 1)(generator);
}

}  // namespace

std::string GetRandomLogMessage(std::string_view component) {
  for (const auto& [name, lines] : kSamples) {
    if (name == component) return std::string(lines[randomBelow(lines.size())]);
  }
  // The number runs from 0 to 999.
  return fmt::format("[{}] Generic log message #{}", component, randomBelow(1000));
}

std::string_view ExtractLevelFromMessage(std::string_view message) {
  for (const auto& [prefix, level] : kLevelPrefixes) {
    // "W [ovix] Slow answer" gives WARN through "W ". A bare "W " is under three characters and
    // stays INFO. The returned view points to a literal, so it may outlive the message.
    if (message.size() >= 3 && message.starts_with(prefix)) return level;
  }
  return "INFO";
}

}  // namespace tovak::logdemo
