#include "ferrow/src/worker.h"

#include "ferrow/src/engine/engine.h"
#include "ferrow/src/stub.h"

namespace tovak::ferrow {

Result<std::unique_ptr<Worker>> spawn_worker(const std::string& disk, bool stub) {
  auto worker = std::make_unique<Worker>();
  const auto started =
      worker->thread.Go([&events = worker->events, disk, stub](const Context& ctx) {
        const Defer close([&events] { events.Close(); });
        if (stub) {
          stub_worker(ctx, events);
        } else {
          install_worker({.events = events, .disk = disk});
        }
      });
  if (!started) return Fail("failed to start the worker thread");
  return worker;
}

}  // namespace tovak::ferrow
