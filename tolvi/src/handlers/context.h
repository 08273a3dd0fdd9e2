// No handler waits on the network. It marks its screen busy, starts a task and returns; the task
// owns copies of what it needs and reports by messages.
//
//   state.loading = true;
//   ctx.request<ConfigLoaded, ConfigFailed>([](const Task& t) { return t.api.get_os_config(t); });

#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>

#include "base/sync/channel.h"
#include "base/sync/task_group.h"
#include "tolvi/src/api/client.h"
#include "tolvi/src/handlers/messages.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi {

class HandlerContext;

// Cancel() stops the task, and none of its messages is delivered afterwards, even if it was posted
// before. Dropping the handle lets the task run on. The default one has no task.
using TaskHandle = CancelContext;

// All that a task may touch. It is also the Context for the task's blocking calls.
class Task : public Context {
 public:
  const ApiClient& api;

  // Waits while the event loop is behind.
  void post(auto message) const { send(to_message(std::move(message))); }

  // False when the task was cancelled meanwhile.
  [[nodiscard]] bool sleep(Duration duration) const;

  // Makes the calls at the same time, and returns a tuple of their results.
  template <typename... Calls>
  auto join(Calls... calls) const {
    std::tuple<std::optional<std::invoke_result_t<Calls>>...> results;
    return std::apply(
        [&](auto&... result) {
          run_together({[&] { result.emplace(calls()); }...});
          return std::tuple(std::move(result).value()...);
        },
        results);
  }

 private:
  friend class HandlerContext;

  Task(const Context& ctx, HandlerContext& owner, TaskHandle handle);
  void send(AppMessage message) const;
  static void run_together(std::initializer_list<std::function<void()>> calls);

  HandlerContext& owner_;
  TaskHandle handle_;
};

// What every handler is given. For the event loop's thread only; its end stops every task.
class HandlerContext {
 public:
  HandlerContext(ApiClient api, Clock& clock) : clock(clock), api_(std::move(api)) {}

  AppState app;
  Clock& clock;

  TaskHandle spawn(std::move_only_function<void(const Task&)> work);

  // Runs `call`, which takes the Task and returns a Result. Posts Loaded{value}, or
  // Failed{user message}.
  template <typename Loaded, typename Failed>
  TaskHandle request(auto call) {
    return spawn([call = std::move(call)](const Task& task) {
      auto result = call(task);
      if (!result) {
        task.post(Failed{user_message(result.error())});
      } else if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        task.post(Loaded{});
      } else {
        task.post(Loaded{*std::move(result)});
      }
    });
  }

  // The same with one message for both outcomes: Done{result} if it holds a Result, and otherwise
  // Done{user message, or none for a success}.
  template <typename Done>
  TaskHandle request(auto call) {
    return spawn([call = std::move(call)](const Task& task) {
      auto result = call(task);
      if constexpr (requires { Done{std::move(result)}; }) {
        task.post(Done{std::move(result)});
      } else {
        task.post(Done{failure_message(result)});
      }
    });
  }

  // From a handler to the loop's next turn. Never waits.
  void post(auto message) { own_messages_.push_back(to_message(std::move(message))); }
  TaskHandle post_after(Duration delay, auto message) {
    return spawn([delay, message = std::move(message)](const Task& task) {
      if (task.sleep(delay)) task.post(message);
    });
  }

  // For the event loop. Never waits.
  std::optional<AppMessage> take_message();
  // Whether no task runs and no message waits.
  bool idle() const {
    return tasks_.running() == 0 && channel_.size() == 0 && own_messages_.empty();
  }

 private:
  friend class Task;

  struct Envelope {
    TaskHandle sender;
    AppMessage message;
  };
  static constexpr size_t kChannelCapacity = 100;

  const ApiClient api_;
  std::deque<AppMessage> own_messages_;
  Channel<Envelope> channel_{kChannelCapacity};
  TaskGroup tasks_;
};

}  // namespace tovak::tolvi
