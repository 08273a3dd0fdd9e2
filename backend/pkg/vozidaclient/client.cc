#include "backend/pkg/vozidaclient/client.h"

#include <algorithm>

namespace tovak::vozidaclient {

http::Client NewHTTPClient(const std::string& socket_path, Duration timeout) {
  return http::Client({.timeout = timeout,
                       .dial_timeout = 5s,
                       .unix_socket = socket_path.empty() ? kDefaultSocket : socket_path});
}

VozidaJSONFunc NewVozidaJSON(const std::string& socket_path) {
  return [client = NewHTTPClient(socket_path)](const Context& ctx,
                                               const Call& call) -> Result<std::string> {
    const std::string url = kOrigin + call.path;
    auto request = call.request ? http::JsonRequest(call.method, url, *call.request)
                                : http::ClientRequest{.method = call.method, .url = url};
    auto response = TRY(client.Do(ctx, std::move(request)), "vozida request failed");
    auto body = TRY(response.body.ReadAll(http::Body::kLargeReplyLimit), "read vozida response");
    const bool accepted = call.accepted.empty()
                              ? response.ok()
                              : std::ranges::count(call.accepted, response.status) > 0;
    if (!accepted) return Fail("vozida returned {}: {}", response.status, body);
    return body;
  };
}

OSImageMetadata PartitionStatusResponse::ActiveOSImage() const {
  for (const PartitionInfo& partition : partitions) {
    if (partition.active && partition.os_image) return *partition.os_image;
  }
  return {};
}

Result<PartitionStatusResponse> GetPartitionStatus(const Context& ctx,
                                                   const VozidaJSONFunc& vozida) {
  return Fetch<PartitionStatusResponse>(
      ctx, vozida, {.method = "GET", .path = "/api/v1/partitions/status", .accepted = {200}});
}

}  // namespace tovak::vozidaclient
