#include "backend/pkg/setup/outbound/gateway.h"

#include "base/crypto/hash.h"
#include "base/net/address.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

constexpr size_t kCredentialLength = 16;

std::string mixed(const std::string& text) {
  return HashID(text + buildsettings::kGatewayCredentialWord);
}

}  // namespace

std::string trimPrefixBeforeDot(std::string_view text) {
  auto halves = text::Cut(text, ".");
  return std::string(halves ? halves->second : text);
}

std::string HashID(std::string_view text) { return crypto::Sha1Hex(text); }

std::string BasicAuthUsername(std::string_view tenant) {
  return mixed(trimPrefixBeforeDot(tenant)).substr(0, kCredentialLength);
}

std::string BasicAuthPassword(std::string_view tenant) {
  return mixed(mixed(trimPrefixBeforeDot(tenant))).substr(0, kCredentialLength);
}

std::string LimitedProxyHost(std::string_view domain) {
  if (net::Ip::Parse(domain)) return buildsettings::kDefaultGatewayProxyHost;
  return fmt::format("qg-proxy.{}", domain);
}

std::string GenerateProxyURL(std::string_view domain, std::string_view tenant, bool secure) {
  return fmt::format("{}://{}:{}@{}:{}", secure ? "https" : "http", BasicAuthUsername(tenant),
                     BasicAuthPassword(tenant), LimitedProxyHost(domain), secure ? 443 : 80);
}

}  // namespace tovak::setup
