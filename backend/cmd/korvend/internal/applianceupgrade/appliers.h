// Hands a claimed upgrade to whoever installs it. Neither applier sees the outcome: korvend does
// not run when it falls, so the reconciler finds it afterwards.

#pragma once

#include <functional>

#include "backend/cmd/korvend/internal/applianceupgrade/environment.h"

namespace tovak::applianceupgrade {

// The Detail of an applier's error, whose own text names the step in the operator's words.
struct Cause {
  Error error;
};

// Gets a row in phase applying. Success leaves it in flight, for the reconciler.
using Applier = std::function<Result<void>(const Context&, const Row&)>;

// Writes corrin's activation request, and has korvend exit through `signal_core_update`.
Applier ApplianceCoreApplier(Environment env, std::function<Result<void>()> signal_core_update);
// Has vozida write the image into the idle slot, make that the one to boot, and reboot. What a
// failure leaves on the machine is not undone.
Applier OSImageApplier(Environment env);

// What ties corrin's result to the request. Empty for a row without a digest.
std::string applianceCoreUpdateID(const Row& row);

}  // namespace tovak::applianceupgrade
