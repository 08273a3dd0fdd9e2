#include "backend/pkg/setup/summary/summary.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/evaluator.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/crypto/encoding.h"
#include "base/crypto/x509.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

struct CertificateFacts {
  std::string domain;
  std::string expiration;  // "Mar 5, 2027"
};

Result<CertificateFacts> readCertificate(const crypto::PemBlock& block) {
  const auto certificate = TRY(crypto::Certificate::Parse(block.bytes));
  std::string domain = certificate.subject().common_name;
  if (const auto names = certificate.dns_names(); domain.empty() && !names.empty()) {
    domain = names.front();
  }
  const Time end = certificate.not_after();
  const Civil date = Zone::Utc().ToCivil(end);
  return CertificateFacts{
      domain, fmt::format("{} {}, {:04}", Zone::Utc().Format("%b", end), date.day, date.year)};
}

CertificateFacts parseCertificateFromPEM(const std::string& pem) {
  const auto blocks = crypto::PemDecode(pem);
  if (blocks.empty()) {
    launcherlog::Error("[Summary] Failed to decode PEM block from provisioning cert");
    return {};
  }
  const auto facts = readCertificate(blocks.front());
  if (!facts) {
    launcherlog::Error("[Summary] Failed to parse provisioning certificate: {}", facts.error());
    return {};
  }
  launcherlog::Debug("[Summary] Parsed provisioning cert: domain={}, expiration={}", facts->domain,
                     facts->expiration);
  return *facts;
}

CertificateFacts parseCertificateForSummary(const CertificatesState& step) {
  std::optional<CertificateData> chosen;
  if (step.method == "letsencrypt") chosen = step.letsencrypt;
  if (step.method == "upload") chosen = step.upload;
  if (!chosen || chosen->cert.empty()) return {.domain = step.domain};
  const auto blocks = crypto::PemDecode(chosen->cert);
  if (blocks.empty()) return {};
  const auto facts = readCertificate(blocks.front());
  if (!facts) launcherlog::Error("[Summary] Failed to parse certificate: {}", facts.error());
  return facts.value_or(CertificateFacts());
}

CertificateFacts certificateOf(const WizardProgress& progress) {
  if (const auto plan = progress.GetProvisioningData(); plan && !plan->cert.empty()) {
    launcherlog::Debug("[Summary] Using certificate from provisioning data");
    return parseCertificateFromPEM(plan->cert);
  }
  return parseCertificateForSummary(progress.certificates.value_or(CertificatesState()));
}

std::string outboundDisplay(db::Database& db) {
  const auto record = GetOutboundConnectivity(db);
  if (!record) return "";
  if (record->mode == kOutboundDirect) return "Direct connection";
  if (record->mode == kOutboundUpstreamQG) return "Upstream QG";
  if (record->mode == kOutboundCustomProxy) return "Custom proxy";
  return record->mode;
}

std::string profileDisplayName(const ComponentSchema& schema, const std::string& key) {
  const auto profile = schema.profiles.find(key);
  return key.empty() || profile == schema.profiles.end() ? key : profile->second.name;
}

// What the operator entered comes first.
Values shownConfig(const WizardProgress& progress, const ComponentSchema& schema) {
  Values config = progress.config;
  const auto plan = progress.GetProvisioningData();
  if (!plan || progress.component.installation_mode != kModeProvisioned) return config;
  for (const auto& [name, value] : plan->configs) config.try_emplace(name, value);
  const std::string member_parameter = schema.GetMemberNameParameter();
  if (!member_parameter.empty() && !plan->member_name.empty()) {
    config.try_emplace(member_parameter, plan->member_name);
  }
  config.merge(PlanPromptValues(schema, plan->Masked()));
  return config;
}

std::string resolvePlaceholder(std::string_view inner, const SummaryContext& context) {
  if (const auto parts = text::Split(inner, "."); parts.size() >= 2) {
    const auto known = context.placeholders.find(fmt::format("{}.{}", parts[0], parts[1]));
    if (known != context.placeholders.end()) return known->second;
  }
  return fmt::format("{{{}}}", inner);
}

std::string resolveExpression(std::string_view rest, const SummaryContext& context) {
  std::string resolved;
  while (const auto opening = text::Cut(rest, "{")) {
    const auto closing = text::Cut(opening->second, "}");
    if (!closing) break;
    resolved += opening->first;
    resolved += resolvePlaceholder(closing->first, context);
    rest = closing->second;
  }
  return resolved += rest;
}

}  // namespace

SummaryContext buildSummaryContext(db::Database& db, const std::string& base_domain,
                                   const WizardProgress& progress, const ComponentSchema& schema) {
  const WizardComponentState& chosen = progress.component;
  const CertificateFacts certificate = certificateOf(progress);
  return {.placeholders =
              {
                  {"wizard.component", text::ToUpper(chosen.package)},
                  {"wizard.version", chosen.version},
                  {"wizard.base_domain", base_domain},
                  {"wizard.outbound_display", outboundDisplay(db)},
                  {"cert.domain", certificate.domain},
                  {"cert.expiration", certificate.expiration},
                  {"profile.name", chosen.selected_profile},
                  {"profile.display_name", profileDisplayName(schema, chosen.selected_profile)},
              },
          .config = shownConfig(progress, schema)};
}

ResolvedSummary resolveSummary(const Summary& summary, const SummaryContext& context,
                               const ComponentSchema& schema) {
  ResolvedSummary resolved{.description = resolveExpression(summary.description, context)};
  for (const SummaryItem& item : summary.items) {
    ResolvedSummaryItem shown{.label = item.label, .format = item.format};
    if (item.source.starts_with('{')) {
      shown.value = resolveExpression(item.source, context);
    } else {
      const auto entered = context.config.find(item.source);
      if (entered != context.config.end()) shown.value = json::ToText(entered->second);
      const Parameter* parameter = schema.GetParameterByName(item.source);
      if (parameter && parameter->IsPassword()) shown.type = "password";
    }
    resolved.items.push_back(std::move(shown));
  }
  return resolved;
}

ResolvedSummary ResolvedSummary::WithPasswordsMasked() const {
  ResolvedSummary shown = *this;
  for (ResolvedSummaryItem& item : shown.items) {
    if (item.type == "password" && !item.value.empty()) item.value = kMask;
  }
  return shown;
}

}  // namespace tovak::setup
