// Small aids for long-lived connections.

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/net/conn.h"
#include "base/sync/task_group.h"

namespace tovak::util {

// Returns a child of `ctx` that ends as soon as `conn` has data waiting, is closed by the peer or
// fails. Nothing is consumed. The wait is a task of `tasks`, which `conn` must outlive; cancelling
// the child ends it.
Result<CancelContext> PollUntilClosedOrReadable(const Context& ctx, net::Conn& conn,
                                                TaskGroup& tasks);

// Whether the error is a cancellation, as opposed to a time-out or a failure.
bool IsCanceled(const Error& error);

// A connection that reports other addresses than those of the one it wraps.
class CustomAddrConn final : public net::Conn {
 public:
  struct Addresses {
    std::optional<std::string> local, remote;
  };

  CustomAddrConn(std::unique_ptr<net::Conn> inner, Addresses overrides)
      : inner_(std::move(inner)), overrides_(std::move(overrides)) {}

  // Without an override, the inner connection's address if it is a socket, or else empty.
  std::string LocalAddr() const;
  std::string RemoteAddr() const;
  // Fails unless the inner connection is a socket.
  Result<int> fd() const;

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override {
    return inner_->Read(ctx, buffer);
  }
  Result<void> Write(const Context& ctx, std::string_view data) override {
    return inner_->Write(ctx, data);
  }
  Result<void> CloseWrite(const Context& ctx) override { return inner_->CloseWrite(ctx); }
  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override {
    return inner_->WaitReadable(ctx, timeout);
  }

 private:
  std::unique_ptr<net::Conn> inner_;
  Addresses overrides_;
};

}  // namespace tovak::util
