/*
 * Keeps cancellation as a tree of shared nodes, in which a Context without a node is the root.
 * Cancel, a clock alarm or a finished parent all lead to Node::Finish, which records the first
 * reason, passes it to the children, wakes the waiters and runs the action. OnDone hangs a child
 * node with an action under the context, and fd lends poll() an eventfd that Finish makes
 * readable.
 */
#include "base/sync/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <vector>

#include "base/sync/timer.h"

namespace tovak {

// A node keeps its parent alive and knows its children only weakly, so a context that nobody holds
// any more leaves the tree by itself.
struct Context::Node {
  using Children = std::list<std::weak_ptr<Node>>;

  ~Node() {
    if (clock) clock->CancelAlarm(deadline);
    if (descriptor >= 0) close(descriptor);
    if (!parent) return;
    std::lock_guard lock(parent->mutex);
    parent->children.erase(place);
  }

  static std::shared_ptr<Node> Under(const std::shared_ptr<Node>& parent,
                                     std::function<void()> action = nullptr) {
    auto node = std::make_shared<Node>();
    node->action = std::move(action);
    if (!parent) return node;
    {
      std::lock_guard lock(parent->mutex);
      node->parent = parent;
      node->place = parent->children.insert(parent->children.end(), node);
    }
    // Read only after the child is linked: a parent that finished earlier shows its reason here,
    // and one that finishes later finds the child in its list. If both happen, the second Finish
    // returns at once.
    if (const ErrorKind* reason = parent->reason) node->Finish(*reason);
    return node;
  }

  // The caller holds a reference, since a woken thread may drop all the others.
  void Finish(const ErrorKind& why) {
    // Copied so that the lock is free while children finish: dropping a child's last reference
    // runs ~Node, which takes this same mutex.
    Children below;
    {
      std::lock_guard lock(mutex);
      if (reason) return;
      reason = &why;
      // Nothing reads the count back, so the descriptor stays readable.
      if (descriptor >= 0) eventfd_write(descriptor, 1);
      below = children;
    }
    for (const auto& weak : below) {
      if (auto child = weak.lock()) child->Finish(why);
    }
    watchers.Wake();
    // Held while the action runs, so that withdraw waits for it. An action must therefore not
    // destroy its own registration.
    std::lock_guard lock(action_mutex);
    if (action) action();
  }

  std::atomic<const ErrorKind*> reason = nullptr;
  Watchers watchers;

  std::shared_ptr<Node> parent;
  Children::iterator place;

  Clock* clock = nullptr;
  Clock::Alarm deadline;

  std::mutex mutex;
  Children children;
  int descriptor = -1;

  std::mutex action_mutex;
  std::function<void()> action;
};

CancelContext Context::WithCancel() const { return CancelContext(*this, nullptr); }

CancelContext Context::WithTimeout(Duration timeout, Clock& clock) const {
  CancelContext child = WithCancel();
  if (timeout <= 0s) {
    child.node_->Finish(kErrDeadlineExceeded);
    return child;
  }
  child.node_->clock = &clock;
  // A strong reference would keep the node alive until the deadline, and ~Node could not cancel
  // the alarm early.
  child.node_->deadline = clock.SetAlarm(timeout, [weak = std::weak_ptr(child.node_)] {
    if (auto node = weak.lock()) node->Finish(kErrDeadlineExceeded);
  });
  return child;
}

bool Context::Done() const { return node_ && node_->reason; }

Result<void> Context::Check() const {
  if (Done()) return Fail(*node_->reason.load());
  return {};
}

void Context::Wait() const { WaitAny(*this); }

bool Context::Sleep(Duration duration, Clock& clock) const {
  return WaitAny(*this, Timer(clock, duration)) != 0;
}

int Context::fd() const {
  if (!node_) return -1;
  std::lock_guard lock(node_->mutex);
  // Under the mutex that Finish takes, so a reason is either seen here, as a starting count of 1,
  // or written by Finish afterwards.
  if (node_->descriptor < 0) node_->descriptor = eventfd(Done(), EFD_CLOEXEC | EFD_NONBLOCK);
  return node_->descriptor;
}

int Context::PollLimit(int milliseconds) const {
  // Short enough for a deadline to be kept closely, and long enough to cost nothing while the
  // process waits for descriptors to come back.
  constexpr int kBlindWait = 100;
  if (!node_ || fd() >= 0) return milliseconds;
  if (Done()) return 0;
  return milliseconds < 0 ? kBlindWait : std::min(milliseconds, kBlindWait);
}

Context::Registration Context::OnDone(std::function<void()> action) const {
  Registration registration;
  if (node_) registration.node_ = Node::Under(node_, std::move(action));
  return registration;
}

Watchers* Context::watchers() const { return node_ ? &node_->watchers : nullptr; }

CancelContext::CancelContext() : CancelContext(Context(), nullptr) {}

CancelContext::CancelContext(const Context& parent, std::nullptr_t)
    : Context(Node::Under(parent.node_)) {}

void CancelContext::Cancel() const {
  // The copy keeps the node alive through Finish even if a woken thread destroys this object.
  if (auto node = node_) node->Finish(kErrCanceled);
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  // Merely replacing node_ would not wait for an action already running on another thread.
  withdraw();
  node_ = std::move(other.node_);
  return *this;
}

Context::Registration::~Registration() { withdraw(); }

void Context::Registration::withdraw() {
  if (!node_) return;
  std::lock_guard lock(node_->action_mutex);
  node_->action = nullptr;
}

}  // namespace tovak
