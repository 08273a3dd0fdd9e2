#include "tolvi/src/wizard/progress_queue.h"

namespace tovak::tolvi::wizard {
namespace {

// Lets the next write go, even if the task that holds it could not be started.
struct Turn {
  Signal over;

  ~Turn() { over.Fire(); }
};

}  // namespace

void ProgressQueue::write(Write request) {
  auto turn = std::make_unique<Turn>();
  Signal over = turn->over;
  then([request = std::move(request), turn = std::move(turn)](const Task& task) mutable {
    if (auto failure = failure_message(request(task))) task.post(ShowError{*failure});
    turn.reset();
  });
  answered_ = over;
  last_save_.reset();
}

void ProgressQueue::save(WizardProgress progress) {
  if (auto last = last_save_.lock()) {
    if (auto unsent = last->Lock(); *unsent) {
      *unsent = std::move(progress);
      return;
    }
  }
  auto unsent = std::make_shared<UnsentSave>(std::move(progress));
  write([unsent](const Task& task) {
    return task.api.save_wizard_state(task, unsent->Set(std::nullopt).value());
  });
  last_save_ = unsent;
}

TaskHandle ProgressQueue::then(std::move_only_function<void(const Task&)> work) {
  return ctx_.spawn([before = answered_, work = std::move(work)](const Task& task) mutable {
    if (before.Wait(task)) work(task);
  });
}

}  // namespace tovak::tolvi::wizard
