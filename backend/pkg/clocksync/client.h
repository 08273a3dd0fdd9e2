// Measures the wall clock against a service that answers an HTTPS GET with the Unix time.

#pragma once

#include <string>

#include "backend/pkg/clocksync/source.h"
#include "base/net/tls.h"
#include "base/sync/context.h"

namespace tovak::clocksync {

struct Sample {
  Duration offset{};      // To add to the local clock. Saturates.
  Duration round_trip{};  // Connection and handshake included.
  Time claimed_time;
  bool claimed_time_tls = false;  // The chain was valid only at the claimed time.
};

// A clock that is far off makes a good certificate look expired. The client then asks again, and
// believes the answer only if the chain verifies at the very time that the answer claims.
class Client {
 public:
  struct Options {
    Duration timeout = 15s;  // For each request.
    int samples = 5;         // At least one.
    bool insecure = false;
    std::string roots_pem;  // Empty means the system's.
  };

  Client(Source source, Options options, Clock& clock = SystemClock())
      : source_(std::move(source)), options_(std::move(options)), clock_(clock) {}

  // The sample with the shortest round trip. Fails only when all of them do.
  Result<Sample> Measure(const Context& ctx) const;

 private:
  Result<Sample> fetchOnce(const Context& ctx) const;
  // With a `capture`, the server's chain is recorded there instead of being verified.
  Result<Sample> doTimedGet(const Context& ctx, net::Chain* capture) const;

  const Source source_;
  const Options options_;
  Clock& clock_;
};

}  // namespace tovak::clocksync
