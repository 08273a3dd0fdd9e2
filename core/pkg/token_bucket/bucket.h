#pragma once

#include <cstdint>

#include "base/time/time.h"

namespace tovak::token_bucket {

struct Params {
  uint32_t max_capacity = 0;
  Duration unit_refill_rate{};  // The time that earns one token.
};

// A token bucket that is told the time, and bears with a clock that steps back. It starts full.
// Its owner serialises the calls.
class Bucket {
 public:
  struct Outcome {
    bool taken;
    uint32_t left;
  };

  Bucket(Params params, Time now)
      : params_(params), tokens_(params.max_capacity), last_update_(now) {}

  // Takes all `count` tokens or none.
  Outcome Take(Time now, uint32_t count);

 private:
  void updateTokens(Time now);

  Params params_;
  uint32_t tokens_;
  Time last_update_;
};

}  // namespace tovak::token_bucket
