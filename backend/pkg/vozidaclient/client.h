// Calls to vozida, which owns the operating system, over its unix socket.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/json/json.h"

namespace tovak::vozidaclient {

inline constexpr char kDefaultSocket[] = "/run/vozida.sock";
// What a path is appended to. The host only fills the URL: the socket decides where a call goes.
inline constexpr char kOrigin[] = "http://vozida";

// An empty path is the default one. A time-out of 0 is none.
http::Client NewHTTPClient(const std::string& socket_path, Duration timeout = {});

struct Call {
  std::string method;
  std::string path;
  std::optional<json::Value> request{};
  std::vector<int> accepted{};  // Empty accepts 200 to 299.
};

// Makes one call and returns the answer's body. Only the context limits how long that takes. Safe
// for any thread.
using VozidaJSONFunc = std::function<Result<std::string>(const Context&, const Call&)>;

VozidaJSONFunc NewVozidaJSON(const std::string& socket_path);

// A call whose answer is a record.
template <typename T>
Result<T> Fetch(const Context& ctx, const VozidaJSONFunc& vozida, const Call& call) {
  auto body = TRY(vozida(ctx, call));
  return TRY(json::Read<T>(body), "decode vozida response");
}

struct OSImageMetadata {
  std::string version;
  int64_t release = 0;
  std::string build_id;
  std::string architecture;
  std::string built_at;

  static constexpr auto kFields =
      json::Fields(json::Field("version", &OSImageMetadata::version),
                   json::Field("release", &OSImageMetadata::release),
                   json::Field("build_id", &OSImageMetadata::build_id),
                   json::Field("architecture", &OSImageMetadata::architecture),
                   json::Field("built_at", &OSImageMetadata::built_at));
};

struct PartitionInfo {
  std::string id;
  bool active = false;
  std::optional<OSImageMetadata> os_image;  // None when the slot's metadata is unreadable.

  static constexpr auto kFields = json::Fields(json::Field("id", &PartitionInfo::id),
                                               json::Field("active", &PartitionInfo::active),
                                               json::Field("os_image", &PartitionInfo::os_image));
};

struct PartitionStatusResponse {
  std::string active_partition;  // The slot that booted: "a" or "b".
  std::vector<PartitionInfo> partitions;
  bool bootloader_ok = false;

  // The image that runs now; all empty when that is not known.
  OSImageMetadata ActiveOSImage() const;

  static constexpr auto kFields =
      json::Fields(json::Field("active_partition", &PartitionStatusResponse::active_partition),
                   json::Field("partitions", &PartitionStatusResponse::partitions),
                   json::Field("bootloader_ok", &PartitionStatusResponse::bootloader_ok));
};

Result<PartitionStatusResponse> GetPartitionStatus(const Context& ctx,
                                                   const VozidaJSONFunc& vozida);

}  // namespace tovak::vozidaclient
