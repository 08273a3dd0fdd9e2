#pragma once

#include "base/error/error.h"
#include "base/sync/guarded.h"
#include "base/time/time.h"

namespace tovak::util {

// A back-off that remembers why it backs off. Safe for any thread.
class BackoffErr {
 public:
  struct Options {
    Duration initial{};  // Half of the first wait.
    Duration max{};
    Duration jitter{};  // Up to this much is added to a wait.
  };
  struct Advice {
    Duration wait;
    Result<void> last;
  };

  explicit BackoffErr(Options options) : options_(options) {}

  // Records an attempt: a failure doubles the wait and a success clears it.
  void Error(const Result<void>& outcome);
  // How long the caller should sleep before the next attempt.
  Advice Sleep() const;

 private:
  Options options_;
  Guarded<Advice> advice_;
};

}  // namespace tovak::util
