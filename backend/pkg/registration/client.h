// The client of a tenant's registration endpoint, https://launcher.<tenant domain>.

#pragma once

#include <string>
#include <string_view>

#include "base/http/client.h"
#include "base/json/json.h"

namespace tovak::registration {

struct RegistrationResult {
  std::string launcher_id;
  std::string private_key_pem;
  std::string certificate_pem;      // The chain as it was received. It fits the key.
  std::string ovix_ssh_public_key;  // Both may be empty.
  std::string ovix_ssh_username;
};

struct BindRequest {
  std::string launcher_id;
  std::string component_id;
  std::string component_type;
  bool is_appliance = false;

  static constexpr auto kFields =
      json::Fields(json::Field("launcher_id", &BindRequest::launcher_id),
                   json::Field("component_id", &BindRequest::component_id),
                   json::Field("component_type", &BindRequest::component_type),
                   json::Field("is_appliance", &BindRequest::is_appliance).OmitEmpty());
};

struct BindResponse {
  bool bound = false;
  std::string ssh_public_key;
  std::string ssh_username;

  static constexpr auto kFields =
      json::Fields(json::Field("bound", &BindResponse::bound),
                   json::Field("ssh_public_key", &BindResponse::ssh_public_key),
                   json::Field("ssh_username", &BindResponse::ssh_username));
};

// "launcher-" and eight random hexadecimal digits.
std::string GenerateLauncherID();

// The name that a certificate must carry to be let into the tenant's air-gapped update service.
std::string UpdateServiceHost(std::string_view tenant);

// Any thread may call it. Only status 200 is success, and nothing is retried. A tenant is given
// without a leading "*.".
class Client {
 public:
  explicit Client(http::Client http) : http_(std::move(http)) {}

  // Has the tenant certify a new key.
  Result<RegistrationResult> Register(const Context& ctx, const std::string& tenant,
                                      const std::string& launcher_id, bool is_appliance) const;
  // Ties the launcher to its main component. An answer that does not decode counts as bound.
  Result<BindResponse> Bind(const Context& ctx, const std::string& tenant,
                            const BindRequest& request) const;
  Result<void> Unregister(const Context& ctx, const std::string& tenant,
                          const std::string& launcher_id) const;

 private:
  http::Client http_;
};

}  // namespace tovak::registration
