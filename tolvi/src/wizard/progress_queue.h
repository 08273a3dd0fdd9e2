#pragma once

#include <memory>
#include <optional>

#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi::wizard {

// Sends the changes of the saved progress one at a time and in their order: a late reset would
// erase a newer save. For the event loop's thread; no call waits.
class ProgressQueue {
 public:
  using Write = std::move_only_function<Result<>(const Task&)>;

  explicit ProgressQueue(HandlerContext& ctx) : ctx_(ctx) { answered_.Fire(); }

  // A failure raises the banner.
  void write(Write request);
  // The same; replaces a save that is last in the queue and not sent yet.
  void save(WizardProgress progress);

  // Starts a task once all that is queued by now has been answered. For requests that korvend
  // answers from the saved progress.
  TaskHandle then(std::move_only_function<void(const Task&)> work);

 private:
  using UnsentSave = Guarded<std::optional<WizardProgress>>;

  HandlerContext& ctx_;
  Signal answered_;  // Of the last write.
  std::weak_ptr<UnsentSave> last_save_;
};

}  // namespace tovak::tolvi::wizard
