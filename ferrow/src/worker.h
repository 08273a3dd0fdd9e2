#pragma once

#include <memory>
#include <string>

#include "base/sync/task_group.h"
#include "ferrow/src/engine/events.h"

namespace tovak::ferrow {

// One attempt at an installation, on a thread of its own. A real one is never broken off: dropping
// its worker waits for the end.
struct Worker {
  Events events;  // Closed when the attempt is over.
  TaskGroup thread;
};

Result<std::unique_ptr<Worker>> spawn_worker(const std::string& disk, bool stub);

}  // namespace tovak::ferrow
