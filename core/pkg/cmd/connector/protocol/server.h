// The connector protocol: the client names a target in one JSON object, the server answers with
// another, and from then on raw bytes flow.

#pragma once

#include <string>

#include "base/json/json.h"
#include "base/net/conn.h"

namespace tovak::protocol {

struct ProxyRequest {
  std::string network;
  std::string address;
  std::string requester_id;
  std::string protocol;

  static constexpr auto kFields =
      json::Fields(json::Field("network", &ProxyRequest::network),
                   json::Field("address", &ProxyRequest::address),
                   json::Field("requester_id", &ProxyRequest::requester_id),
                   json::Field("protocol", &ProxyRequest::protocol));
};

struct ServerAck {
  std::string error;  // Empty when the request was accepted.

  static constexpr auto kFields = json::Fields(json::Field("error", &ServerAck::error));
};

// The server's side, on a connection that is already secured.
class Server {
 public:
  explicit Server(net::Conn& conn) : conn_(conn) {}

  // Also drops whatever arrived together with the request, such as its closing line break. A client
  // must wait for the answer before it sends more.
  Result<ProxyRequest> GetProxyRequest(const Context& ctx);

  Result<void> Ack(const Context& ctx) { return answer(ctx, {}); }
  Result<void> Nack(const Context& ctx, const Error& reason) {
    return answer(ctx, {reason.message()});
  }

 private:
  Result<void> answer(const Context& ctx, const ServerAck& ack);

  net::Conn& conn_;
};

}  // namespace tovak::protocol
