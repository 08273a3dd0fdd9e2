#include "tolvi/src/api/error.h"

#include "base/text/text.h"

namespace tovak::tolvi {
namespace {

using enum ApiError::Kind;

constexpr std::pair<std::string_view, std::string_view> kFieldLabels[] = {
    {"proxy", "Proxy"},
    {"hostname", "Hostname"},
    {"ssh.port", "SSH port"},
    {"dns.servers", "DNS server"},
    {"ntp.servers", "NTP server"},
    {"network.mode", "Network mode"},
    {"network.address", "IP address"},
    {"network.gateway", "Gateway"},
    {"network.interface", "Network interface"},
    {"keyboard.layout", "Keyboard layout"},
};

std::string labelled(const std::string& problem) {
  auto halves = text::Cut(problem, ": ");
  if (!halves) return problem;
  std::string_view path = halves->first.substr(0, halves->first.find('['));
  for (auto [field, label] : kFieldLabels) {
    if (field == path) return fmt::format("{}: {}", label, halves->second);
  }
  return problem;
}

std::string full_text(const ApiError& error) {
  switch (error.kind) {
    case kNetwork:
    case kDecode:
      return "Network error - " + error.message;
    case kStream:
      return "Event stream error - " + error.message;
    case kServer:
      return fmt::format("Server error ({}) - {}", error.status, error.message);
    case kInvalidResponse:
      return "Invalid response format - " + error.message;
    case kConfig:
      return "API configuration error - " + error.message;
  }
  std::unreachable();
}

}  // namespace

Failure fail(ApiError error) { return Fail(Error(full_text(error)).With(error)); }

ApiError server_error(int status, std::string_view body) {
  std::string message = text::ToValidUtf8(body);
  if (auto reply = json::Parse(message)) {
    auto details = validation_details(*reply);
    message = details.empty() ? json::AsString(json::Member(*reply, "error")).value_or(message)
                              : text::Join(details, "; ");
  }
  return {kServer, std::move(message), status};
}

std::vector<std::string> validation_details(const json::Value& reply) {
  std::vector<std::string> details;
  const json::Value& problems = json::Member(reply, "errors");
  if (!problems.is_array()) return details;
  for (const json::Value& entry : problems) {
    if (auto problem = json::AsString(entry)) details.push_back(labelled(*problem));
  }
  return details;
}

std::string user_message(const Error& error) {
  const auto* api = error.Detail<ApiError>();
  if (!api) return error.message();
  switch (api->kind) {
    case kNetwork:
      return "Unable to reach the Korvend..";
    case kDecode:
    case kStream:
    case kInvalidResponse:
      return "Received invalid data from the server.";
    case kServer:
      if (api->status == 401 || api->status == 403) {
        return "The request was not authorised; please check the credentials.";
      }
      return api->status == 404 ? "Resource not found." : api->message;
    case kConfig:
      return api->message;
  }
  std::unreachable();
}

std::optional<UnavailableService> unavailable_service(const Error& error) {
  const auto* api = error.Detail<ApiError>();
  if (!api) return std::nullopt;
  if (api->kind == kNetwork || api->kind == kStream) return UnavailableService::kKorvend;
  bool from_proxy = api->kind == kServer && api->status >= 502 && api->status <= 504;
  if (from_proxy && unavailable_service_from_message(api->message) == UnavailableService::kVozida) {
    return UnavailableService::kVozida;
  }
  return std::nullopt;
}

std::optional<UnavailableService> unavailable_service_from_message(std::string_view message) {
  std::string lower = text::ToLower(message);
  if (lower.contains("vozida unavailable")) return UnavailableService::kVozida;
  if (lower.contains("unable to reach the korvend") || lower.contains("failed to reach korvend")) {
    return UnavailableService::kKorvend;
  }
  return std::nullopt;
}

}  // namespace tovak::tolvi
