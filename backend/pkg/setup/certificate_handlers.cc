#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/routes.h"
#include "base/http/event_stream.h"
#include "base/os/file.h"
#include "base/sync/channel.h"
#include "base/sync/timer.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;
using launcherlog::Debug;
using launcherlog::Info;
using certResult = Result<certer::Issued>;

constexpr Duration kEnrolmentLimit = 600s;

struct CertificateEvent {
  std::string certificate;
  bool complete = false;
  std::string error;
  std::string private_key;
  std::string stage;
  int64_t timeout_seconds = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("certificate", &CertificateEvent::certificate).OmitEmpty(),
                   json::Field("complete", &CertificateEvent::complete),
                   json::Field("error", &CertificateEvent::error).OmitEmpty(),
                   json::Field("private_key", &CertificateEvent::private_key).OmitEmpty(),
                   json::Field("stage", &CertificateEvent::stage),
                   json::Field("timeout_seconds", &CertificateEvent::timeout_seconds));
};

struct ValidateRequest {
  std::string certificate;
  std::string private_key;

  static constexpr auto kFields =
      json::Fields(json::Field("certificate", &ValidateRequest::certificate),
                   json::Field("private_key", &ValidateRequest::private_key));
};

struct GenerateRequest {
  std::string domain;

  static constexpr auto kFields = json::Fields(json::Field("domain", &GenerateRequest::domain));
};

CertificateEvent delivery(std::string stage, const certer::Issued& issued) {
  return {.certificate = issued.certificate_pem,
          .complete = true,
          .private_key = issued.key_pem,
          .stage = std::move(stage)};
}

// One request for a certificate. Both flows send their progress, and return the last event.
struct CertificateStream {
  Result<CertificateEvent> Enrol() const;
  Result<CertificateEvent> Pretend() const;

  certResult awaitEnrolment(const std::string& service_url) const;
  void report(std::string_view stage, std::chrono::seconds left) const {
    events.SendJson("",
                    CertificateEvent{.stage = std::string(stage), .timeout_seconds = left.count()});
  }

  Service& service;
  const Context& ctx;
  http::EventWriter& events;
  std::string domain;
};

Result<CertificateEvent> CertificateStream::Enrol() const {
  Info("[Let's Encrypt] Using real certer service");
  if (const auto made = os::MkdirAll(service.enroller().dir()); !made) {
    launcherlog::Error("[Let's Encrypt] Failed to create cert directory: {}", made.error());
    return Fail("Internal error: failed to create certificate directory.");
  }
  const std::string base = service.daemon().GetBaseDomain();
  const std::string url = fmt::format("https://{}.{}", buildsettings::kServicesLabel, base);
  if (!domain.ends_with("." + base)) {
    launcherlog::Error("[Let's Encrypt] Domain {} does not match environment base domain {}",
                       text::Quote(domain), text::Quote(base));
    return Fail(
        "Domain {} is not compatible with the current environment (.{}). Let's Encrypt "
        "certificates can only be issued for .{} domains via {}.",
        text::Quote(domain), base, base, url);
  }
  Info("[Let's Encrypt] Requesting certificate from {} for domain {}", url, domain);
  return delivery("Certificate obtained successfully",
                  TRY(awaitEnrolment(url), "Certificate request failed"));
}

// The enrolment has a task of its own, which goes on when the client leaves.
certResult CertificateStream::awaitEnrolment(const std::string& service_url) const {
  const auto outcome = std::make_shared<Channel<certResult>>(1);
  auto enrol = [&service = service, domain = domain, service_url, outcome](const Context& ctx) {
    certResult issued = service.enroller().Request(ctx, domain, service_url);
    if (issued) {
      Info("[Let's Encrypt] Certificate obtained successfully");
    } else {
      launcherlog::Error("[Let's Encrypt] Certificate request failed: {}", issued.error());
    }
    outcome->TrySend(std::move(issued));
  };
  if (!service.Go(enrol)) return Fail(kErrCanceled);

  const Instant start = service.clock().Monotonic();
  Ticker tick(service.clock(), 1s);
  do {
    const Duration left = std::max(Duration(), kEnrolmentLimit - service.clock().Since(start));
    report("Requesting certificate from Let's Encrypt...",
           std::chrono::floor<std::chrono::seconds>(left));
  } while (WaitAny(ctx, *outcome, tick) == 2 && tick.Take());
  return outcome->TryReceive().value_or(Fail(kErrCanceled));
}

Result<CertificateEvent> CertificateStream::Pretend() const {
  constexpr std::pair<std::string_view, std::chrono::seconds> kStages[] = {
      {"Generating private key", 600s},
      {"Creating certificate signing request", 595s},
      {"Submitting request to Let's Encrypt", 590s},
      {"Checking for certificate completion...", 587s},
  };
  Debug("[Let's Encrypt] MOCK_CERTS enabled - using mock flow");
  Debug("[MOCK Let's Encrypt] Starting mock certificate generation for {}", domain);
  for (const auto& [stage, left] : kStages) {
    report(stage, left);
    ctx.Sleep(500ms, service.clock());
  }

  const auto pair = ReadDevelopmentPair(domain);
  if (!pair) {
    launcherlog::Error("[MOCK Let's Encrypt] Failed to generate certificate: {}", pair.error());
    return Fail(pair.error(), "Certificate generation failed");
  }
  if (const auto valid = ValidateCertificateKeyPair(pair->certificate_pem, pair->key_pem); !valid) {
    launcherlog::Error("[MOCK Let's Encrypt] Generated certificate failed validation: {}",
                       valid.error());
    return Fail(valid.error(), "Certificate validation failed");
  }
  Info("[MOCK Let's Encrypt] Mock certificate generated and validated successfully for {}", domain);
  return delivery("Certificate issued successfully", *pair);
}

json::Value describeValid(const crypto::Certificate& leaf, Time now) {
  auto show = [](Time time) { return Zone::Utc().Format("%E4Y-%m-%d %H:%M:%S", time); };
  const int64_t days = (leaf.not_after() - now) / 24h;
  Info("[Certificate] Validation successful: subject={}, expires={} ({} days)",
       leaf.subject().common_name, Zone::Utc().Format("%E4Y-%m-%d", leaf.not_after()), days);
  return {{"days_remaining", days},
          {"issuer", leaf.issuer().common_name},
          {"subject", leaf.subject().common_name},
          {"valid", true},
          {"valid_from", show(leaf.not_before())},
          {"valid_until", show(leaf.not_after())}};
}

}  // namespace

void handleLetsEncryptCertificate(Service& service, Request& request, ResponseWriter& reply) {
  const std::string domain = request.query.Get("domain");
  if (domain.empty()) return reply.Error(400, "missing domain parameter");
  Info("[Let's Encrypt] Starting certificate request for domain={}", domain);

  http::EventWriter events(reply);
  if (!events.Open()) return;
  const CertificateStream stream{service, request.ctx, events, domain};
  const auto last = UseMockCertificates() ? stream.Pretend() : stream.Enrol();
  events.SendJson("", last ? *last : CertificateEvent{.error = last.error().message()});
}

void handleValidateCertificate(Service& service, Request& request, ResponseWriter& reply) {
  const auto posted = request.ReadJson<ValidateRequest>();
  if (!posted) return reply.Error(400, kInvalidBody);
  if (posted->certificate.empty() || posted->private_key.empty()) {
    return reply.Error(400, "missing certificate or private_key");
  }
  Debug("[Certificate] Validating certificate/key pair");
  const auto pair = ValidateCertificateKeyPair(posted->certificate, posted->private_key);
  if (pair) return reply.Json(200, describeValid(pair->chain.front(), service.clock().Now()));
  launcherlog::Error("[Certificate] Validation failed: {}", pair.error());
  reply.Json(200, {{"error", pair.error().message()}, {"valid", false}});
}

void handleGenerateCertificate(Service&, Request& request, ResponseWriter& reply) {
  const auto posted = request.ReadJson<GenerateRequest>();
  if (!posted) return reply.Error(400, kInvalidBody);
  if (posted->domain.empty()) return reply.Error(400, "missing domain");
  Info("[Certificate] Generating self-signed certificate for {}", posted->domain);
  const auto pair = ReadDevelopmentPair(posted->domain);
  if (!pair) {
    launcherlog::Error("[Certificate] Failed to generate certificate: {}", pair.error());
    return reply.Error(500, fmt::format("Failed to generate certificate: {}", pair.error()));
  }
  reply.Json(200, {{"certificate", pair->certificate_pem},
                   {"message", "Self-signed certificate generated successfully"},
                   {"private_key", pair->key_pem}});
}

void handleClusterCertificates(Service&, Request&, ResponseWriter& reply) {
  Info("[Certificate] Fetching certificates from cluster API");
  reply.Error(501, "Cluster certificate retrieval not applicable - use provisioning data");
}

}  // namespace tovak::setup
