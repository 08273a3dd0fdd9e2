#include "core/pkg/cmd/util/backoff.h"

#include <algorithm>
#include <random>

#include "base/sync/clock.h"

namespace tovak::util {
namespace {

Duration randomBelow(Duration limit) {
  static Guarded<std::mt19937_64> source(std::mt19937_64(SystemClock().Now().unix_nano()));
  return Duration(std::uniform_int_distribution<int64_t>(0, limit.count() - 1)(*source.Lock()));
}

}  // namespace

void BackoffErr::Error(const Result<void>& outcome) {
  auto advice = advice_.Lock();
  Duration previous = advice->wait > 0s ? advice->wait : options_.initial;
  *advice = {outcome ? 0s : std::min(2 * previous, options_.max), outcome};
}

BackoffErr::Advice BackoffErr::Sleep() const {
  Advice advice = advice_.Get();
  if (advice.wait > 0s && options_.jitter > 0s) advice.wait += randomBelow(options_.jitter);
  return advice;
}

}  // namespace tovak::util
