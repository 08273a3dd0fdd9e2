// What a schema's expressions see. The field tables give the names that they use.

#pragma once

#include <map>
#include <string>

#include "backend/pkg/db/db.h"
#include "base/json/json.h"

namespace tovak::setup {

// Read by expressions as `launcher.outbound_connectivity.<name>`.
struct OutboundConnectivityState {
  std::string mode;
  std::string upstream;
  std::string upstream_sni;
  std::string proxy_url;
  std::string proxy_url_no_auth;
  // Expressions can read this, so a value made from any expression may carry a secret and must be
  // masked in the log.
  std::string proxy_credentials;
  bool verified = false;

  // The quoted names are what schemas write. Renaming one, or leaving a member out, makes
  // expressions that use it fail to compile, even where the C++ still builds.
  static constexpr auto kFields =
      json::Fields(json::Field("mode", &OutboundConnectivityState::mode),
                   json::Field("upstream", &OutboundConnectivityState::upstream),
                   json::Field("upstream_sni", &OutboundConnectivityState::upstream_sni),
                   json::Field("proxy_url", &OutboundConnectivityState::proxy_url),
                   json::Field("proxy_url_no_auth", &OutboundConnectivityState::proxy_url_no_auth),
                   json::Field("proxy_credentials", &OutboundConnectivityState::proxy_credentials),
                   json::Field("verified", &OutboundConnectivityState::verified));
};

// Describes the component chosen in the wizard, read as `launcher.component.<name>`. The texts are
// empty when there is no readable choice.
struct ComponentState {
  std::string choice;
  std::string package;
  std::string version;
  std::string sha256;
  std::string flavor;  // Another name for the profile.
  std::string profile;
  std::string installation_mode;
  std::string docker_digest;

  static constexpr auto kFields =
      json::Fields(json::Field("choice", &ComponentState::choice),
                   json::Field("package", &ComponentState::package),
                   json::Field("version", &ComponentState::version),
                   json::Field("sha256", &ComponentState::sha256),
                   json::Field("flavor", &ComponentState::flavor),
                   json::Field("profile", &ComponentState::profile),
                   json::Field("installation_mode", &ComponentState::installation_mode),
                   json::Field("docker_digest", &ComponentState::docker_digest));
};

// The evaluator keeps this as a struct for plain templates, which need base_domain, and also as
// JSON for expressions.
struct LauncherState {
  std::string base_domain;
  OutboundConnectivityState outbound_connectivity;
  ComponentState component;

  static constexpr auto kFields =
      json::Fields(json::Field("base_domain", &LauncherState::base_domain),
                   json::Field("outbound_connectivity", &LauncherState::outbound_connectivity),
                   json::Field("component", &LauncherState::component));
};

// BindingEvaluator fills this by position, so the order of the members matters: swapping
// member_name and token would still compile and would exchange their values.
struct ProvisioningState {
  // The keys come from the plan, so they are not known in advance; the evaluator marks this as a
  // text map for that reason.
  std::map<std::string, std::string> configs;
  std::string member_name;
  std::string token;

  static constexpr auto kFields =
      json::Fields(json::Field("configs", &ProvisioningState::configs),
                   json::Field("member_name", &ProvisioningState::member_name),
                   json::Field("token", &ProvisioningState::token));
};

// The root of all names: an expression begins with `launcher` or `provisioning`, and other names
// are unknown to the compiler.
struct ExpressionEnvironment {
  LauncherState launcher;
  ProvisioningState provisioning;

  static constexpr auto kFields =
      json::Fields(json::Field("launcher", &ExpressionEnvironment::launcher),
                   json::Field("provisioning", &ExpressionEnvironment::provisioning));
};

// A snapshot of the stored records. One that cannot be read leaves only its own section empty.
LauncherState BuildLauncherState(db::Database& db, std::string base_domain);

}  // namespace tovak::setup
