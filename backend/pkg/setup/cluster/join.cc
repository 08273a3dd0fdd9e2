#include "backend/pkg/setup/cluster/join.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/crypto/x509.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

// The client's errors begin with the quoted URL, which ends in the plan id.
std::string_view causeOf(const Error& error) {
  auto halves = text::Cut(error.message(), "\": ");
  return halves ? halves->second : error.message();
}

Result<JoinPlan> readPlan(http::Body& body) {
  return json::ReadFirst<JoinPlan>(TRY(body.ReadAll(http::Body::kLargeReplyLimit)));
}

Failure logged(Failure failure) {
  launcherlog::Error("[API] {}", failure.error());
  return failure;
}

std::map<std::string, std::string> mockConfigs(std::string_view type) {
  const std::string upstream = fmt::format("tcp.{}", buildsettings::kDevelopmentDomain);
  std::map<std::string, std::string> configs{{"ID", "0a0b0c0d"},
                                             {"SITE", "mock-site"},
                                             {"UPSTREAM", upstream + ":443"},
                                             {"UPSTREAM_SNI", upstream}};
  if (type != "vctl") configs["UPSTREAM_QUIC"] = "false";
  if (type == "ovix") {
    const std::string proxy = fmt::format("proxy.{}", buildsettings::kDevelopmentDomain);
    configs.insert({{"CERT", "certs/cert.pem"},
                    {"KEY", "certs/key.pem"},
                    {"PROXY_ADDR", proxy + ":443"},
                    {"PROXY_SNI", proxy},
                    {"CLUSTER_JOIN", "true"},
                    {"ANALYTICS", "false"}});
  }
  return configs;
}

}  // namespace

std::map<std::string, std::string> parseTokenFormat(std::string_view token) {
  const auto parts = text::Split(token, "@");
  if (parts.size() != 2) return {};
  return {{"tenant", std::string(parts[0])}, {"plan_id", std::string(parts[1])}};
}

Result<JoinPlan> FetchJoinPlan(const Context& ctx, const http::Client& client,
                               const std::string& token, const std::string& component) {
  auto parts = parseTokenFormat(token);
  if (!ValidateUpstreamSNI(parts["tenant"])) return Fail(kErrTokenFormat);
  launcherlog::Info("[API] Fetching cluster config from tenant {} for {}", parts["tenant"],
                    component);

  const std::string host = fmt::format("{}.{}", buildsettings::kPlanServiceLabel, parts["tenant"]);
  const std::string url = fmt::format("https://{}/v1/consume/", host);
  launcherlog::Debug("[API] Calling cluster API: {}****", url);
  auto response = client.Get(ctx, url + net::PathEscape(parts["plan_id"]));
  if (!response) {
    return logged(Fail("Failed to fetch cluster config: {}: {}", host, causeOf(response.error())));
  }
  if (response->status != 200) {
    return logged(Fail("Cluster API returned status {}", response->status));
  }

  auto plan = readPlan(response->body);
  if (!plan) {
    launcherlog::Error("[API] Failed to parse cluster config response: {}", plan.error());
    return Fail("Failed to parse cluster config response");
  }
  return plan;
}

Result<JoinPlan> getMockJoinPlan(const std::string& token, const std::string& component, Time now) {
  const std::string type = component == "vctl" || component == "brenlo" ? component : "ovix";
  const std::string member = "mock-" + type;
  const auto key = TRY(crypto::PrivateKey::GenerateEcdsa());
  const auto certificate =
      TRY(crypto::CreateSelfSigned(key, {.common_name = member}, now, now + 365 * 24h));
  return JoinPlan{.id = "mockplan",
                  .member_name = member,
                  .type = type,
                  .configs = mockConfigs(type),
                  .cert = certificate.Pem(),
                  .key = key.Pem(),
                  .token = token};
}

Result<ProvisioningData> AcceptJoinPlan(const JoinPlan& plan, const std::string& token,
                                        const std::string& component, Time now) {
  launcherlog::Info("[API] Received plan for member {} (type={}) with {} config entries",
                    text::Quote(plan.member_name), plan.type, plan.configs.size());
  const std::string type = plan.type == buildsettings::kControllerTypeAlias ? "vctl" : plan.type;
  if (!type.empty() && type != component) {
    launcherlog::Warn(
        "[API] Token type mismatch: token is for {} (normalized: {}) but requested component is {}",
        text::Quote(plan.type), text::Quote(type), text::Quote(component));
    return Fail("This token is for a {}, not a {}", type, component);
  }
  return ProvisioningData{.token = token,
                          .parsed_token = parseTokenFormat(token),
                          .member_name = plan.member_name,
                          .cert = plan.cert,
                          .key = plan.key,
                          .configs = plan.configs,
                          .version = plan.version,
                          .docker_digest = plan.docker_digest,
                          .fetched_at = now};
}

}  // namespace tovak::setup
