// One fixed request whose status code is all that matters does not call for the HTTP client, whose
// libraries alone would take more memory than the rest of this program.

#include "backend/cmd/corrin/probe.h"

#include "backend/cmd/corrin/paths.h"
#include "base/net/socket.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

constexpr Duration kRequestTimeout = 5s;
constexpr Duration kPause = 2s;
constexpr std::string_view kRequest =
    "GET /api/v1/status HTTP/1.1\r\nHost: vozida\r\nConnection: close\r\n\r\n";

Result<int> requestStatus() {
  const Context ctx = Context().WithTimeout(kRequestTimeout);
  net::Socket socket = TRY(net::DialUnix(ctx, paths::VozidaSocket()));
  TRY(socket.Write(ctx, kRequest));

  std::string start(std::string_view("HTTP/1.1 200").size(), '\0');
  TRY(socket.ReadFull(ctx, start));
  auto status = text::ToInt(start.substr(start.size() - 3));
  if (!start.starts_with("HTTP/1.") || !status) {
    return Fail("malformed HTTP response {}", text::Quote(start));
  }
  return *status;
}

}  // namespace

bool AwaitVozida(Duration timeout, Clock& clock,
                 const std::function<void(const Result<int>& status)>& missed) {
  for (const Instant start = clock.Monotonic(); clock.Since(start) < timeout;) {
    const Result<int> status = requestStatus();
    if (status == 200) return true;
    if (missed) missed(status);
    Context().Sleep(kPause, clock);
  }
  return false;
}

}  // namespace tovak::corrin
