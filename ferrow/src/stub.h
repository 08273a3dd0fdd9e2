// What --stub shows in place of the machine's disks and of an installation.

#pragma once

#include <vector>

#include "base/sync/context.h"
#include "ferrow/src/disks.h"
#include "ferrow/src/engine/events.h"

namespace tovak::ferrow {

std::vector<DiskInfo> stub_disks();

// Sends the events of a successful run over some twelve seconds, and touches nothing.
void stub_worker(const Context& ctx, Events& events);

}  // namespace tovak::ferrow
