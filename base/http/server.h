// An HTTP/1.1 server with a thread for each connection.
//
//   auto listener = TRY(net::Listener::Tcp(":8080"));
//   return http::Serve(ctx, listener, router);

#pragma once

#include <optional>

#include "base/http/handler.h"
#include "base/net/socket.h"
#include "base/net/tls.h"

namespace tovak::http {

struct ServerOptions {
  // How long a connection may lie between two requests. There is no other time-out.
  std::optional<Duration> idle_timeout;
  std::optional<net::TlsOptions> tls;
};

// Serves until the context is done, which is success, or the listener fails. It then breaks all
// connections and waits for their handlers.
//
// A malformed request is answered 400 and oversized headers 431, without reaching the handler. An
// exception from the handler ends its connection and goes to TaskGroup::OnException.
Result<void> Serve(const Context& ctx, net::Listener& listener, const Handler& handler,
                   const ServerOptions& options = {});

}  // namespace tovak::http
