/*
 * Turns each API call into an HTTP request and its reply into a typed record or an ApiError.
 * Ordinary calls go from get, post or send through exchange, which opens the request and rejects
 * error statuses, and then through read_body to strict JSON parsing. Event streams go from stream
 * to open alone and hand the unread body to an EventStream, which pulls records through
 * next_event_data. Names that come from the caller are checked or escaped where they enter a
 * route. The methods are const and share only the base URL and the HTTP client.
 */
#include "tolvi/src/api/client.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::tolvi {
namespace {

using enum ApiError::Kind;

// The client's default. The other two go with the requests that open a stream.
constexpr Duration kRequestTimeout = 180s;
constexpr Duration kDownloadTimeout = 3600s;
constexpr Duration kStreamTimeout = 600s;

// The body of an error reply goes into the error, since it may hold the server's own messages. If
// it cannot be read, a fixed text takes its place, so the status still reaches the caller.
Result<http::Body> handle_response(http::Response response) {
  if (response.ok()) return std::move(response.body);
  return fail(
      server_error(response.status, response.body.ReadAll().value_or("Unknown server error")));
}

// Lets a name stand unescaped in a path or query. An empty name, "../x" and "a&b" all fail,
// because dots, slashes and ampersands are not in the set.
bool is_identifier(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || c == '-' || c == '_';
  });
}

// Escaping keeps the id within one path segment: "../reboot?" becomes "..%2Freboot%3F" and cannot
// reach another route.
std::string media_route(std::string_view device_id, std::string_view action) {
  return fmt::format("/api/system/api/v1/media/{}/{}", net::PathEscape(device_id), action);
}

}  // namespace

// A failed read becomes a kStream error, while an orderly end is an empty optional, so callers can
// tell the two apart. Keep-alives are recognised by their exact data and never leave the loop.
Result<std::optional<std::string>> next_event_data(http::EventReader& reader) {
  for (;;) {
    auto event = reader.Next();
    if (!event) return fail({kStream, event.error().message()});
    if (!*event) return std::nullopt;
    if ((*event)->data != "keep-alive-text") return std::move((*event)->data);
  }
}

ApiClient::ApiClient(std::string_view base_url)
    : base_url_(text::TrimRight(base_url, "/")),
      http_({.timeout = kRequestTimeout, .user_agent = "tolvi/1.0"}) {}

// Fails only when no response arrives. A response with an error status is a success here; exchange
// checks the status afterwards, and stream does not.
Result<http::Response> ApiClient::open(const Context& ctx, http::ClientRequest request) const {
  request.url.insert(0, base_url_);
  auto response = http_.Do(ctx, std::move(request));
  if (!response) return fail({kNetwork, response.error().message()});
  return response;
}

Result<http::Body> ApiClient::exchange(const Context& ctx, std::string_view method,
                                       std::string_view path,
                                       std::optional<std::string> body) const {
  http::ClientRequest request{.method = std::string(method), .url = std::string(path)};
  // Without a body no Content-Type is set either, as for the POST in apply_os_config.
  if (body) {
    request.headers.Set("Content-Type", "application/json");
    request.body = *std::move(body);
  }
  return handle_response(TRY(open(ctx, std::move(request))));
}

// A reply over the limit did arrive, so it counts as kDecode; other read failures are kNetwork.
Result<std::string> ApiClient::read_body(http::Body& body) {
  auto text = body.ReadAll(http::Body::kLargeReplyLimit);
  if (text) return text;
  return fail(
      {text.error().Is(http::kErrBodyTooLarge) ? kDecode : kNetwork, text.error().message()});
}

// This definition is visible only in this source file, so the methods that open streams must be
// defined here too.
template <typename T>
Result<EventStream<T>> ApiClient::stream(const Context& ctx, std::string_view path,
                                         Duration timeout) const {
  auto response = TRY(open(ctx, {.url = std::string(path), .timeout = timeout}));
  return EventStream<T>(std::move(response.body));
}

Result<DaemonStatus> ApiClient::get_daemon_status(const Context& ctx) const {
  // Read as plain JSON rather than as a record, so that a missing stage and an unknown one each
  // get their own message. Other fields are ignored, and a missing deployment_mode means this is
  // no appliance.
  auto status = TRY(get<json::Value>(ctx, "/api/status"));
  auto name = json::AsString(json::Member(status, "stage"));
  if (!name) return fail({kConfig, "Missing 'stage' field in status response"});
  auto stage = json::FromName<Stage>(*name);
  if (!stage) return fail({kConfig, "Unknown daemon stage: " + *name});
  return DaemonStatus{*stage,
                      json::AsString(json::Member(status, "deployment_mode")) == "appliance"};
}

Result<WizardProgress> ApiClient::get_wizard_state(const Context& ctx) const {
  return get<WizardProgress>(ctx, "/api/wizard/state");
}

Result<> ApiClient::save_wizard_state(const Context& ctx, const WizardProgress& progress) const {
  return post(ctx, "/api/wizard/state", progress);
}

Result<OutboundConnectivityResponse> ApiClient::get_connectivity(const Context& ctx) const {
  return get<OutboundConnectivityResponse>(ctx, "/api/connectivity");
}

Result<CheckTenantResponse> ApiClient::check_tenant(const Context& ctx) const {
  return get<CheckTenantResponse>(ctx, "/api/remote-access/check-tenant");
}

Result<RemoteAccessStatusResponse> ApiClient::get_remote_access_status(const Context& ctx) const {
  return get<RemoteAccessStatusResponse>(ctx, "/api/remote-access");
}

Result<std::vector<ComponentInfo>> ApiClient::get_components(const Context& ctx) const {
  return build_component_list(
      TRY(get<ComponentAvailabilityResponse>(ctx, "/api/components/availability")));
}

Result<ComponentSchema> ApiClient::get_component_schema(const Context& ctx,
                                                        const std::string& component,
                                                        const std::string& arch) const {
  // Both names are put into the route as they are, so they are checked before anything is sent.
  if (!is_identifier(component) || !is_identifier(arch)) {
    return fail({kConfig, "Invalid component or architecture for schema request"});
  }
  return get<ComponentSchema>(ctx,
                              fmt::format("/api/v1/components/{}/schema?arch={}", component, arch));
}

Result<CertificateValidateResponse> ApiClient::validate_certificates(
    const Context& ctx, std::string_view certificate, std::string_view private_key) const {
  json::Value pair = {{"certificate", certificate}, {"private_key", private_key}};
  return post<CertificateValidateResponse>(ctx, "/api/certificates/validate", pair);
}

Result<EventStream<DownloadProgress>> ApiClient::download_package_sse(
    const Context& ctx, const std::string& component, const std::string& arch,
    const std::optional<std::string>& version) const {
  if (!is_identifier(component) || !is_identifier(arch)) {
    return fail({kConfig, "Invalid component or architecture for download"});
  }
  // The version is not held to the identifier rule, so it relies on Encode: "1&2" is sent as
  // version=1%262 and cannot add a parameter. Without a version the parameter is left out.
  net::Query query{{"component", component}, {"arch", arch}};
  if (version) query.Add("version", *version);
  return stream<DownloadProgress>(ctx, "/api/package/download?" + query.Encode(), kDownloadTimeout);
}

Result<EventStream<LetsEncryptEvent>> ApiClient::letsencrypt_sse(const Context& ctx,
                                                                 const std::string& domain) const {
  return stream<LetsEncryptEvent>(
      ctx, "/api/certificates/letsencrypt?domain=" + net::QueryEscape(domain), kStreamTimeout);
}

Result<EventStream<LaunchEvent>> ApiClient::launch_sse(const Context& ctx) const {
  return stream<LaunchEvent>(ctx, "/api/wizard/launch", kStreamTimeout);
}

Result<OsConfig> ApiClient::get_os_config(const Context& ctx) const {
  return get<OsConfig>(ctx, "/api/system/api/v1/config");
}

Result<json::Value> ApiClient::patch_os_config_section(const Context& ctx, std::string_view section,
                                                       const json::Value& value) const {
  return send<json::Value>(ctx, "PATCH", fmt::format("/api/system/api/v1/config/{}", section),
                           value);
}

Result<> ApiClient::apply_os_config(const Context& ctx) const {
  return post(ctx, "/api/system/api/v1/apply");
}

Result<OsConnectivityChecks> ApiClient::check_os_connectivity(
    const Context& ctx, OsConnectivityCheckRequest request) const {
  return post<OsConnectivityChecks>(ctx, "/api/system/api/v1/connectivity/check", request);
}

Result<CurrentNetworkAddressResponse> ApiClient::get_current_network_address(
    const Context& ctx) const {
  return get<CurrentNetworkAddressResponse>(ctx, "/api/system/api/v1/network/current-address");
}

Result<std::vector<MediaDevice>> ApiClient::list_media(const Context& ctx) const {
  return TRY(get<MediaListResponse>(ctx, "/api/system/api/v1/media")).media;
}

Result<std::vector<MediaFile>> ApiClient::list_media_files(const Context& ctx,
                                                           std::string_view device_id) const {
  return TRY(get<MediaFilesResponse>(ctx, media_route(device_id, "files"))).files;
}

Result<std::string> ApiClient::read_media_file(const Context& ctx, std::string_view device_id,
                                               std::string_view path) const {
  // The path travels in the JSON body, so its slashes need no escaping; only the device id is part
  // of the route.
  json::Value file = {{"path", path}};
  return TRY(post<MediaReadResponse>(ctx, media_route(device_id, "read"), file)).content;
}

std::string ApiClient::web_ui_url(std::string_view address) const {
  // A base URL without a scheme counts as http, and all of it is then the rest.
  auto [scheme, rest] = text::Cut(base_url_, "://").value_or(text::Halves{"http", base_url_});
  std::string url = fmt::format("{}://{}", scheme, address);
  // Cutting at the first slash keeps a colon in the path from being taken for a port. The digit
  // check does the same for IPv6: "[::1]" splits at its last colon into "[:" and "1]", which is no
  // port, while "[::1]:81" yields 81.
  auto authority = text::CutLast(rest.substr(0, rest.find('/')), ":");
  if (authority && text::IsDigits(authority->second)) url += fmt::format(":{}", authority->second);
  return url;
}

}  // namespace tovak::tolvi
