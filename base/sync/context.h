// Cancellation. Every call that can block takes a Context and returns promptly once it is done.

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/error/error.h"
#include "base/sync/clock.h"
#include "base/sync/waitable.h"

namespace tovak {

inline constexpr ErrorKind kErrCanceled{"context canceled"};
inline constexpr ErrorKind kErrDeadlineExceeded{"context deadline exceeded"};

class CancelContext;

// A node in a tree: it is done once it is cancelled, its deadline has passed, or its parent is
// done. Copies refer to the same node. As a Waitable it is ready when done.
class Context : public Waitable {
 public:
  // The root, which is never done.
  Context() = default;
  static Context Background() { return {}; }

  [[nodiscard]] CancelContext WithCancel() const;
  [[nodiscard]] CancelContext WithTimeout(Duration timeout, Clock& clock = SystemClock()) const;

  bool Done() const;
  // Fails with kErrCanceled or kErrDeadlineExceeded once done: TRY(ctx.Check()).
  Result<void> Check() const;
  // Blocks until done.
  void Wait() const;
  // Returns false, early, when the context is done.
  bool Sleep(Duration duration, Clock& clock = SystemClock()) const;

  // For poll(): becomes readable once done, and stays so. Valid while this Context is; -1, which
  // poll() skips, for the root and while the process has no descriptor to spare. Do not read or
  // close it.
  int fd() const;
  // How long a poll() that watches fd() may block, in milliseconds, given the caller's own limit
  // (-1 for none): that limit when fd() can wake it, and a moment at most when this context can
  // end but has no descriptor, so that the caller looks at Done() again before it waits on.
  int PollLimit(int milliseconds) const;

  // Calls `action` once when done: on the cancelling thread, or here if done already. It must be
  // brief and not block. After the registration's destructor it is not running and never will.
  class Registration;
  [[nodiscard]] Registration OnDone(std::function<void()> action) const;

  bool Ready() const override { return Done(); }

 protected:
  friend class CancelContext;
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  Watchers* watchers() const override;

  std::shared_ptr<Node> node_;
};

// A Context together with the right to cancel it. Dropping it cancels nothing.
class CancelContext : public Context {
 public:
  // A child of the root.
  CancelContext();

  void Cancel() const;

 private:
  friend class Context;
  explicit CancelContext(const Context& parent, std::nullptr_t);
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&& other) noexcept;
  ~Registration();

 private:
  friend class Context;
  void withdraw();

  std::shared_ptr<Node> node_;
};

}  // namespace tovak
