#pragma once

#include <optional>

#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi::wizard {

// A busy flag together with the task it stands for. Whatever a request has posted is dropped once
// it is ended or superseded, so a handler only ever hears of the newest one.
class Request {
 public:
  void start(TaskHandle task) {
    end();
    task_ = std::move(task);
  }
  // For the handler of its last message, and for whoever no longer wants it.
  void end() {
    if (task_) task_->Cancel();
    task_.reset();
  }

  explicit operator bool() const { return task_.has_value(); }

 private:
  std::optional<TaskHandle> task_;
};

// The operator's text for a failure. One that shows korvend out of reach also raises the banner.
inline std::string report(const Task& task, const Error& error) {
  std::string text = user_message(error);
  if (unavailable_service(error) == UnavailableService::kKorvend) task.post(ShowError{text});
  return text;
}

}  // namespace tovak::tolvi::wizard
