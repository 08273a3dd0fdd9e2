/*
 * Runs tasks beside the event loop and brings their messages back to it. A task's handle travels
 * in every envelope it sends, so take_message can drop those of a cancelled task at delivery. The
 * loop's own messages come first.
 */
#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi {

Task::Task(const Context& ctx, HandlerContext& owner, TaskHandle handle)
    : Context(ctx), api(owner.api_), owner_(owner), handle_(std::move(handle)) {}

bool Task::sleep(Duration duration) const { return Sleep(duration, owner_.clock); }

void Task::send(AppMessage message) const {
  owner_.channel_.Send(*this, {handle_, std::move(message)});
}

void Task::run_together(std::initializer_list<std::function<void()>> calls) {
  TaskGroup group;
  for (const auto& call : calls) {
    // If the group takes no more work, the call runs right here, because join reads every result
    // afterwards. Wait also keeps the captured references valid.
    if (!group.Go([&call](const Context&) { call(); })) call();
  }
  group.Wait();
}

TaskHandle HandlerContext::spawn(std::move_only_function<void(const Task&)> work) {
  TaskHandle handle;
  auto run = [this, handle, work = std::move(work)](const Context& ctx) mutable {
    work(Task(ctx, *this, handle));
  };
  // This goes to the loop's own queue, which never blocks, unlike the channel.
  if (!tasks_.Go(handle, std::move(run))) post(ShowError{"Unable to start a background task."});
  return handle;
}

std::optional<AppMessage> HandlerContext::take_message() {
  if (!own_messages_.empty()) {
    AppMessage message = std::move(own_messages_.front());
    own_messages_.pop_front();
    return message;
  }
  while (auto envelope = channel_.TryReceive()) {
    if (!envelope->sender.Done()) return std::move(envelope->message);
  }
  return std::nullopt;
}

}  // namespace tovak::tolvi
