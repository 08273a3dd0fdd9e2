#include "backend/pkg/setup/certificates/certificates.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

constexpr char kDevelopmentCertificate[] = "/certs/cert.pem";
constexpr char kDevelopmentKey[] = "/certs/key.pem";

bool isFor(std::string_view chain_pem, std::string_view domain) {
  const auto chain = crypto::Certificate::ParsePem(chain_pem);
  if (!chain || chain->empty()) return false;
  std::vector<std::string> names = chain->front().dns_names();
  names.push_back(chain->front().subject().common_name);
  return std::ranges::any_of(names, [&](auto& name) { return text::EqualFold(name, domain); });
}

}  // namespace

Result<crypto::KeyPair> ValidateCertificateKeyPair(std::string_view certificate_pem,
                                                   std::string_view key_pem) {
  return TRY(crypto::KeyPair::Parse(certificate_pem, key_pem), "certificate/key validation failed");
}

bool UseMockCertificates() { return os::Getenv("LAUNCHER_MOCK_CERTS") == "true"; }

Result<certer::Issued> ReadDevelopmentPair(std::string_view domain) {
  if (!UseMockCertificates()) return Fail("development certificates are not enabled");
  launcherlog::Debug("[Mock] Using certificate from {} for domain {}", kDevelopmentCertificate,
                     domain);
  auto certificate = TRY(os::ReadFile(kDevelopmentCertificate),
                         "failed to read certificate from {}", kDevelopmentCertificate);
  auto key =
      TRY(os::ReadFile(kDevelopmentKey), "failed to read private key from {}", kDevelopmentKey);
  return certer::Issued{std::move(certificate), std::move(key)};
}

Result<certer::Issued> Enroller::Request(const Context& ctx, const std::string& domain,
                                         const std::string& service_url) {
  const std::lock_guard turn(turn_);
  TRY(ctx.Check());
  const std::string prefix = os::Join(dir_, "letsencrypt");
  auto enrol = [&] {
    return certer::RequestCertificate(ctx, client_ ? &*client_ : nullptr, domain, prefix,
                                      service_url, clock_);
  };

  const bool resumes = os::Exists(prefix + ".state");
  auto issued = enrol();
  if (!resumes || !issued || isFor(issued->certificate_pem, domain)) return issued;
  launcherlog::Warn("[Let's Encrypt] The resumed request was not for {}; requesting anew", domain);
  return enrol();
}

}  // namespace tovak::setup
