#include "base/http/reverse_proxy.h"

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::Must;

// A body that comes in these pieces, of a length not told in advance.
Body inPieces(std::vector<std::string> pieces) {
  return Body(
      [pieces = std::move(pieces),
       next = size_t{0}](std::span<char> buffer) mutable -> Result<size_t> {
        if (next == pieces.size()) return 0;
        return pieces[next++].copy(buffer.data(), buffer.size());
      },
      std::nullopt);
}

TEST(ReverseProxy, CanTakeTheWholeBodyBeforeItDials) {
  const test::TempDir dir;
  const test::HttpServer back(
      [](Request& request, ResponseWriter& reply) { reply.Write(Must(request.body.ReadAll())); },
      {.unix_socket = dir / "sock"});
  const test::HttpServer front(
      ReverseProxy({.unix_socket = dir / "sock", .buffer_request_body = 8}));
  const Client client;
  auto send = [&](Body body) {
    auto response =
        Must(client.Do({}, {.method = "PUT", .url = front.url("/"), .body = std::move(body)}));
    return fmt::format("{} {}", response.status, Must(response.body.ReadAll()));
  };

  EXPECT_EQ(send(inPieces({"abc", "defgh"})), "200 abcdefgh");
  const auto seen = back.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.Get("Content-Length"), "8");
  EXPECT_FALSE(seen[0].headers.Has("Transfer-Encoding"));

  EXPECT_EQ(send("abcdefghi"), "413 Request body too large\n");
  EXPECT_EQ(send(inPieces({"abcd", "efgh", "i"})), "413 Request body too large\n");
  EXPECT_EQ(back.seen().size(), 1u);
}

}  // namespace
}  // namespace tovak::http
