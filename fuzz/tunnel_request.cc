// A request through the tunnel means the same however it is cut, and a refusal is one line of JSON.

#include "core/pkg/cmd/connector/protocol/server.h"
#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

// The request as JSON; none when it is refused.
std::optional<std::string> serve(std::string_view input, size_t piece_size) {
  const Context ctx;
  ScriptedConn conn(input, piece_size);
  protocol::Server server(conn);
  const auto request = server.GetProxyRequest(ctx);
  if (request) return json::Write(*request);

  Require(server.Nack(ctx, request.error()).has_value());
  const std::string& answer = conn.written();
  Require(answer.find('\n') == answer.size() - 1);
  Require(!json::Read<protocol::ServerAck>(answer).value().error.empty());
  return std::nullopt;
}

}  // namespace

void Fuzz(std::string_view input) { Require(serve(input, SIZE_MAX) == serve(input, 1)); }

}  // namespace tovak::fuzz
