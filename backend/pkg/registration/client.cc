#include "backend/pkg/registration/client.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/encoding.h"
#include "base/crypto/secret.h"
#include "base/crypto/x509.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::registration {
namespace {

using launcherlog::Debug;
using launcherlog::Info;

constexpr size_t kMaxReplySize = 1 << 20;

struct RegisterRequest {
  std::string launcher_id;
  std::string csr;  // Base64 of the PEM text, not of the DER.
  bool is_appliance = false;

  static constexpr auto kFields =
      json::Fields(json::Field("launcher_id", &RegisterRequest::launcher_id),
                   json::Field("csr", &RegisterRequest::csr),
                   json::Field("is_appliance", &RegisterRequest::is_appliance).OmitEmpty());
};

struct RegisterResponse {
  std::string certificate;
  std::string ssh_public_key;
  std::string ssh_username;

  static constexpr auto kFields =
      json::Fields(json::Field("certificate", &RegisterResponse::certificate),
                   json::Field("ssh_public_key", &RegisterResponse::ssh_public_key),
                   json::Field("ssh_username", &RegisterResponse::ssh_username));
};

std::string endpoint(std::string_view tenant, std::string_view path) {
  return fmt::format("https://launcher.{}/v1/launcher/{}", tenant, path);
}

Result<std::string> signingRequest(const crypto::PrivateKey& key, const std::string& tenant,
                                   const std::string& launcher_id) {
  const std::string host = fmt::format("{}.{}", launcher_id, tenant);
  const std::string names[] = {host, "*." + host, "dial.launcher." + host,
                               UpdateServiceHost(tenant)};
  const crypto::Name subject{.organization = "Tovak Launcher", .common_name = launcher_id};
  return crypto::PemEncode("CERTIFICATE REQUEST", TRY(crypto::CreateCsr(key, subject, names)));
}

// `action` names the call in its errors.
Result<http::Body> call(const Context& ctx, const http::Client& client, std::string_view action,
                        http::ClientRequest request) {
  auto response = TRY(client.Do(ctx, std::move(request)), "{} request failed", action);
  if (response.status == 200) return std::move(response.body);
  return Fail("{} failed with status {}: {}", action, response.status,
              response.body.ReadUpTo(kMaxReplySize).value_or(""));
}

template <typename T>
Result<T> decode(http::Body& body) {
  return json::ReadFirst<T>(TRY(body.ReadAll(kMaxReplySize)));
}

}  // namespace

std::string GenerateLauncherID() { return "launcher-" + crypto::HexEncode(crypto::RandomBytes(4)); }

std::string UpdateServiceHost(std::string_view tenant) {
  return fmt::format("{}.{}", buildsettings::kUpdateServiceLabel, tenant);
}

Result<RegistrationResult> Client::Register(const Context& ctx, const std::string& tenant,
                                            const std::string& launcher_id,
                                            bool is_appliance) const {
  Info("[Registration] Starting registration for launcher {} with tenant {}", launcher_id, tenant);
  const auto key = TRY(crypto::PrivateKey::GenerateEcdsa(), "failed to generate private key");
  const std::string key_pem = key.TraditionalPem();
  const std::string csr = TRY(signingRequest(key, tenant, launcher_id), "failed to create CSR");
  const RegisterRequest request{launcher_id, crypto::Base64Encode(csr), is_appliance};

  const std::string url = endpoint(tenant, "register");
  Debug("[Registration] Calling: POST {}", url);
  TRY(net::Url::Parse(url), "failed to create request");
  auto body = TRY(call(ctx, http_, "registration", http::JsonRequest("POST", url, request)));
  const auto answer = TRY(decode<RegisterResponse>(body), "failed to decode response");
  // The result replaces a certificate that may still work, so it had better be one.
  TRY(crypto::KeyPair::Parse(answer.certificate, key_pem), "failed to decode response");

  Info("[Registration] Successfully registered launcher {}", launcher_id);
  return RegistrationResult{.launcher_id = launcher_id,
                            .private_key_pem = key_pem,
                            .certificate_pem = answer.certificate,
                            .ovix_ssh_public_key = answer.ssh_public_key,
                            .ovix_ssh_username = answer.ssh_username};
}

Result<BindResponse> Client::Bind(const Context& ctx, const std::string& tenant,
                                  const BindRequest& request) const {
  const std::string url = endpoint(tenant, "bind");
  Info("[Registration] Binding launcher {} to {}/{} via {}", request.launcher_id,
       request.component_type, request.component_id, url);
  TRY(net::Url::Parse(url), "failed to create bind request");
  auto body = TRY(call(ctx, http_, "bind", http::JsonRequest("POST", url, request)));
  const auto answer = decode<BindResponse>(body);
  if (!answer) {
    launcherlog::Warn("[Registration] Bind response decode failed (treating as success): {}",
                      answer.error());
  }
  Info("[Registration] Successfully bound launcher {} to {}/{}", request.launcher_id,
       request.component_type, request.component_id);
  return answer.value_or(BindResponse{.bound = true});
}

Result<void> Client::Unregister(const Context& ctx, const std::string& tenant,
                                const std::string& launcher_id) const {
  const std::string url = endpoint(tenant, "register/" + net::PathEscape(launcher_id));
  Debug("[Registration] Calling: DELETE {}", url);
  TRY(net::Url::Parse(url), "failed to create request");
  TRY(call(ctx, http_, "unregister", {.method = "DELETE", .url = url}));
  Info("[Registration] Successfully unregistered launcher {} from {}", launcher_id, tenant);
  return {};
}

}  // namespace tovak::registration
