/*
 * Keeps one entry per failing key under a lock: a failure raises its count and sets its next time,
 * Allow reads both, and a success removes it.
 */
#include "backend/pkg/downloadbackoff/backoff.h"

#include <random>

namespace tovak::downloadbackoff {
namespace {

double jitterFactor() {
  std::random_device source;
  return std::uniform_real_distribution(0.85, 1.15)(source);
}

}  // namespace

bool Backoff::Allow(const std::string& key) const {
  auto states = states_.Lock();
  auto found = states->find(key);
  return found == states->end() || found->second.failures < threshold_ ||
         clock_.Monotonic() >= found->second.next_attempt;
}

Backoff::Run Backoff::RecordFailure(const std::string& key) {
  Instant next_attempt = clock_.Monotonic() + FromSeconds(Seconds(interval_) * jitterFactor());
  auto states = states_.Lock();
  State& state = (*states)[key];
  state = {state.failures + 1, next_attempt};
  return {state.failures, state.failures == threshold_};
}

Backoff::Run Backoff::RecordSuccess(const std::string& key) {
  // The lock ends with this statement. The extracted node belongs to this call alone, so reading
  // it below needs no lock.
  auto ended = states_.Lock()->extract(key);
  if (!ended) return {};
  return {ended.mapped().failures, ended.mapped().failures >= threshold_};
}

}  // namespace tovak::downloadbackoff
