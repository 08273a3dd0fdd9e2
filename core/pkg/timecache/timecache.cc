/*
 * Formats a clock's time ahead of need: a background task replaces the whole reading at each tick,
 * and Get hands out the latest.
 */
#include "core/pkg/timecache/timecache.h"

#include "base/sync/timer.h"
#include "core/pkg/clock/clock.h"

namespace tovak::timecache {
namespace {

Reading readClock(const Clock& source) {
  Time now = clock::Now(source);
  return {now, Zone::Utc().Format("%a, %d %b %Y %H:%M:%S GMT", now), now.Rfc3339()};
}

}  // namespace

Cache::Cache(Clock& source) : reading_(readClock(source)) {
  // The clock is held by reference and must outlive the cache.
  tasks_.Go([this, &source](const Context& ctx) {
    for (Ticker tick(source, 1s); tick.Wait(ctx);) reading_.Set(readClock(source));
  });
}

}  // namespace tovak::timecache
