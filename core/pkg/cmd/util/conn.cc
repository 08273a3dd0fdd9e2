#include "core/pkg/cmd/util/conn.h"

#include <typeinfo>

#include "base/net/socket.h"

namespace tovak::util {
namespace {

const net::Socket* asSocket(const net::Conn& conn) {
  return dynamic_cast<const net::Socket*>(&conn);
}

}  // namespace

Result<CancelContext> PollUntilClosedOrReadable(const Context& ctx, net::Conn& conn,
                                                TaskGroup& tasks) {
  CancelContext idle = ctx.WithCancel();
  auto started = tasks.Go(idle, [&conn, idle](const Context& task) {
    (void)conn.WaitReadable(task, std::nullopt);
    idle.Cancel();
  });
  if (!started) return Fail("poll: no task to wait with");
  return idle;
}

bool IsCanceled(const Error& error) {
  return error.Is(kErrCanceled) ||
         (error.Is(net::kErrNetwork) && error.message().ends_with("operation was canceled"));
}

std::string CustomAddrConn::LocalAddr() const {
  const net::Socket* socket = asSocket(*inner_);
  return overrides_.local.value_or(socket ? socket->LocalAddress() : "");
}

std::string CustomAddrConn::RemoteAddr() const {
  const net::Socket* socket = asSocket(*inner_);
  return overrides_.remote.value_or(socket ? socket->RemoteAddress() : "");
}

Result<int> CustomAddrConn::fd() const {
  const net::Conn& inner = *inner_;
  if (const net::Socket* socket = asSocket(inner)) return socket->fd();
  return Fail("{} is not a syscall.conn", typeid(inner).name());
}

}  // namespace tovak::util
