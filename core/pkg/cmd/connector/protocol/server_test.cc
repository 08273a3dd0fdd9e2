/*
 * Drives Server over a connected socket pair, once for reading requests and once for the exact
 * bytes of its answers.
 */
#include "core/pkg/cmd/connector/protocol/server.h"

#include "base/net/socket.h"
#include "base/testing/testing.h"

namespace tovak::protocol {
namespace {

using test::ErrorOf;
using test::Must;

// Closes the sending side, so that an incomplete request ends in an error instead of waiting for
// more.
Result<ProxyRequest> receive(const std::string& sent) {
  auto [client, conn] = Must(net::Socket::Pair());
  Must(client.Write({}, sent));
  Must(client.CloseWrite({}));
  return Server(conn).GetProxyRequest({});
}

TEST(ProtocolTest, ReadsOneObject) {
  // Longer than the 4096-byte read buffer, so the scanner must remember between reads that it is
  // inside a string. The escaped backslash and escaped quote before it must not end that string.
  std::string padding(5000, '}');
  auto request = Must(receive(R"( {"x":{"y":"\\\")" + padding + R"("},"Address":"a:1"})" + "\n"));
  EXPECT_EQ(request.address, "a:1");
  EXPECT_EQ(ErrorOf(receive("")), "EOF");
  EXPECT_EQ(ErrorOf(receive("{")), "unexpected EOF");
  EXPECT_FALSE(receive("GET / HTTP/1.1"));
  EXPECT_EQ(ErrorOf(receive(std::string(70'000, '{'))), "request is larger than 65536 bytes");
}

TEST(ProtocolTest, AnswersInOneLine) {
  auto [client, conn] = Must(net::Socket::Pair());
  Must(Server(conn).Nack({}, Error("a<b")));
  Must(Server(conn).Ack({}));
  char buffer[100];
  // The accepted answer still carries its empty error field.
  EXPECT_EQ(std::string_view(buffer, Must(client.Read({}, buffer))),
            "{\"error\":\"a\\u003cb\"}\n{\"error\":\"\"}\n");
}

}  // namespace
}  // namespace tovak::protocol
