#include "backend/pkg/clocksync/applier.h"

#include <linux/capability.h>

#include <ctime>

#include "backend/pkg/vozidaclient/client.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::clocksync {

bool HasSysTimeCapability() { return parseCapEff(os::ReadFile("/proc/self/status").value_or("")); }

bool parseCapEff(std::string_view status) {
  constexpr std::string_view kKey = "CapEff:";
  for (std::string_view line : text::Lines(status)) {
    if (!line.starts_with(kKey)) continue;
    auto capabilities = text::ParseUint64(text::TrimSpace(line.substr(kKey.size())), 16);
    return (capabilities.value_or(0) >> CAP_SYS_TIME & 1) != 0;
  }
  return false;
}

Result<void> DirectApplier::Apply(const Context&, Duration offset) {
  const Time target = SystemClock().Now() + offset;
  const timespec time{.tv_sec = target.unix_seconds(), .tv_nsec = target.nanosecond()};
  if (clock_settime(CLOCK_REALTIME, &time) != 0) return FailErrno("clock_settime");
  return {};
}

VozidaClockApplier::VozidaClockApplier(const std::string& socket_path, Clock& clock)
    : client_(vozidaclient::NewHTTPClient(socket_path, 15s)), clock_(clock) {}

Result<void> VozidaClockApplier::Apply(const Context& ctx, Duration offset) {
  return post(ctx, {{"target_unix_ms", (clock_.Now() + offset).unix_milli()}});
}

Result<void> VozidaClockApplier::Heartbeat(const Context& ctx) {
  return post(ctx, {{"heartbeat", true}});
}

Result<void> VozidaClockApplier::post(const Context& ctx, const json::Value& body) const {
  const std::string url = fmt::format("{}/api/v1/clock", vozidaclient::kOrigin);
  auto response = TRY(client_.Do(ctx, http::JsonRequest("POST", url, body)), "vozida clock call");
  if (response.status == 200) return {};
  return Fail("vozida clock call returned {}: {}", response.status,
              text::TrimSpace(response.body.ReadUpTo(512).value_or("")));
}

}  // namespace tovak::clocksync
