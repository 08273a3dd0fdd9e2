// The console's only connection: korvend's HTTP API, and through its proxy vozida's.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.h"
#include "base/http/event_stream.h"
#include "tolvi/src/api/error.h"
#include "tolvi/src/api/structs/certificates.h"
#include "tolvi/src/api/structs/component.h"
#include "tolvi/src/api/structs/connectivity.h"
#include "tolvi/src/api/structs/launch.h"
#include "tolvi/src/api/structs/media.h"
#include "tolvi/src/api/structs/network.h"
#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/api/structs/schema.h"
#include "tolvi/src/api/structs/status.h"
#include "tolvi/src/api/structs/wizard_progress.h"

namespace tovak::tolvi {

// The data of the next event that is not a keep-alive; none at the end of the stream.
Result<std::optional<std::string>> next_event_data(http::EventReader& reader);

// The records of a server-sent event stream. Dropping it closes the connection.
//
//   while (auto event = TRY(stream.next())) ...
template <typename T>
class EventStream {
 public:
  explicit EventStream(http::Body body) : reader_(std::move(body)) {}

  // None at the end. An event that is no T fails, and the stream goes on after it.
  Result<std::optional<T>> next() {
    auto data = TRY(next_event_data(reader_));
    if (!data) return std::nullopt;
    auto record = json::ReadStrict<T>(*data);
    if (!record) return fail({ApiError::Kind::kInvalidResponse, record.error().message()});
    return *std::move(record);
  }

 private:
  http::EventReader reader_;
};

// Every call blocks, so only tasks make them. Every error carries an ApiError. Safe for any number
// of threads.
class ApiClient {
 public:
  explicit ApiClient(std::string_view base_url);

  // For any route. A path includes its query. A body is a record, written in the order of its
  // field table, or a json::Value, written with the keys of every object sorted; without one,
  // nothing is sent. The reply is read strictly as a Reply, or not at all for void.
  //
  //   api.get<LaunchSummaryResponse>(ctx, "/api/wizard/summary")
  //   api.post(ctx, "/api/wizard/state/reset", WizardStateResetRequest{fields})
  template <typename Reply = void, typename... Body>
    requires(sizeof...(Body) <= 1)
  Result<Reply> send(const Context& ctx, std::string_view method, std::string_view path,
                     const Body&... body) const {
    http::Body reply = TRY(exchange(ctx, method, path, body_text(body)...));
    if constexpr (std::is_void_v<Reply>) {
      return {};
    } else {
      std::string text = TRY(read_body(reply));
      auto record = json::ReadStrict<Reply>(text);
      if (!record) return fail({ApiError::Kind::kDecode, "error decoding response body"});
      return record;
    }
  }
  template <typename Reply = void>
  Result<Reply> get(const Context& ctx, std::string_view path) const {
    return send<Reply>(ctx, "GET", path);
  }
  template <typename Reply = void, typename... Body>
  Result<Reply> post(const Context& ctx, std::string_view path, const Body&... body) const {
    return send<Reply>(ctx, "POST", path, body...);
  }

  Result<DaemonStatus> get_daemon_status(const Context& ctx) const;

  Result<WizardProgress> get_wizard_state(const Context& ctx) const;
  Result<> save_wizard_state(const Context& ctx, const WizardProgress& progress) const;
  Result<OutboundConnectivityResponse> get_connectivity(const Context& ctx) const;
  Result<CheckTenantResponse> check_tenant(const Context& ctx) const;
  Result<RemoteAccessStatusResponse> get_remote_access_status(const Context& ctx) const;
  Result<std::vector<ComponentInfo>> get_components(const Context& ctx) const;
  Result<ComponentSchema> get_component_schema(const Context& ctx, const std::string& component,
                                               const std::string& arch) const;
  Result<CertificateValidateResponse> validate_certificates(const Context& ctx,
                                                            std::string_view certificate,
                                                            std::string_view private_key) const;

  // These return when the reply begins, whatever its status: an error reply holds no events.
  Result<EventStream<DownloadProgress>> download_package_sse(
      const Context& ctx, const std::string& component, const std::string& arch,
      const std::optional<std::string>& version) const;
  Result<EventStream<LetsEncryptEvent>> letsencrypt_sse(const Context& ctx,
                                                        const std::string& domain) const;
  Result<EventStream<LaunchEvent>> launch_sse(const Context& ctx) const;

  // These reach vozida, and answer 404 in a container.
  Result<OsConfig> get_os_config(const Context& ctx) const;
  Result<json::Value> patch_os_config_section(const Context& ctx, std::string_view section,
                                              const json::Value& value) const;
  Result<> apply_os_config(const Context& ctx) const;
  Result<OsConnectivityChecks> check_os_connectivity(const Context& ctx,
                                                     OsConnectivityCheckRequest request) const;
  Result<CurrentNetworkAddressResponse> get_current_network_address(const Context& ctx) const;
  Result<std::vector<MediaDevice>> list_media(const Context& ctx) const;
  Result<std::vector<MediaFile>> list_media_files(const Context& ctx,
                                                  std::string_view device_id) const;
  Result<std::string> read_media_file(const Context& ctx, std::string_view device_id,
                                      std::string_view path) const;

  // The web console shares the API's scheme and port.
  std::string web_ui_url(std::string_view address) const;

 private:
  Result<http::Response> open(const Context& ctx, http::ClientRequest request) const;
  template <typename Body>
  static std::string body_text(const Body& body) {
    if constexpr (std::same_as<Body, json::Value>) {
      return json::Dump(json::Sorted(body));
    } else {
      return json::Write(body);
    }
  }
  Result<http::Body> exchange(const Context& ctx, std::string_view method, std::string_view path,
                              std::optional<std::string> body = std::nullopt) const;
  template <typename T>
  Result<EventStream<T>> stream(const Context& ctx, std::string_view path, Duration timeout) const;
  static Result<std::string> read_body(http::Body& body);

  std::string base_url_;
  http::Client http_;
};

}  // namespace tovak::tolvi
