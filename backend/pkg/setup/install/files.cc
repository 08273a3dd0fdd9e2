#include "backend/pkg/setup/install/files.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/config_file.h"
#include "backend/pkg/setup/config/environment.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;
using launcherlog::Warn;

struct Content {
  std::string text;  // Empty for none.
  bool secret = false;
};

Content resolvePlanField(const ProvisioningData& plan, const std::string& field) {
  constexpr std::string_view kConfigs = "configs.";
  if (field.starts_with(kConfigs)) {
    const std::string key = field.substr(kConfigs.size());
    if (plan.configs.contains(key)) return {plan.configs.at(key)};
    Warn("[Install] Config key {} not found in provisioning data", key);
    return {};
  }
  if (plan.parsed_token.contains(field)) return {plan.parsed_token.at(field), field == "plan_id"};
  if (field == "key") return {plan.key, true};
  if (field == "token") return {plan.token, true};
  if (field == "cert") return {plan.cert};
  if (field == "member_name") return {plan.member_name};
  Warn("[Install] Unknown provisioning field: {}", field);
  return {};
}

// A reference such as "{provisioning.key}". These are no expressions: they reach parts of the join
// plan that expressions must not see.
Content resolveBinding(std::string_view binding, const InstallOptions& options) {
  const std::string_view reference = text::TrimSuffix(text::TrimPrefix(binding, "{"), "}");
  auto halves = text::Cut(reference, ".");
  if (!halves) {
    Warn("[Install] Invalid binding format: {}", reference);
  } else if (halves->first == "launcher") {
    Warn("[Install] Unknown launcher field: {}", halves->second);
  } else if (halves->first != "provisioning") {
    Warn("[Install] Unknown binding namespace: {}", halves->first);
  } else if (auto plan = options.wizard_state.GetProvisioningData()) {
    return resolvePlanField(*plan, std::string(halves->second));
  } else {
    Warn("[Install] No provisioning data available for binding: {}", reference);
  }
  return {};
}

Content resolvePopulateWith(const json::Value& source, const InstallOptions& options) {
  const std::string& mode = options.component_choice.installation_mode;
  auto setting = [&](std::string_view key) {
    const json::Value& overridden = json::Member(json::Member(source, "mode_override"), mode);
    std::string text = json::AsString(json::Member(overridden, key)).value_or("");
    if (mode.empty() || text.empty()) text = json::AsString(json::Member(source, key)).value_or("");
    return text;
  };

  const std::string binding = setting("binding");
  const std::string format = setting("format");
  Content content = binding.empty() ? Content() : resolveBinding(binding, options);
  if (!content.text.empty() && !format.empty()) content.text = applyTransform(content.text, format);
  return content;
}

// The operator's answer beats the join plan, even an empty one.
Content contentOf(const Parameter& parameter, const InstallOptions& options) {
  Content content = resolvePopulateWith(parameter.populate_with, options);
  auto answer = options.config.find(parameter.name);
  if (parameter.populate_with_prompt && answer != options.config.end() &&
      answer->second.is_string()) {
    content.text = answer->second.get<std::string>();
  }
  content.secret |= parameter.IsPassword();
  return content;
}

Result<std::string> encode(const Parameter& parameter, const Content& content) {
  if (parameter.format != "binary_uint32") return content.text;
  auto number = text::ToInt<uint32_t>(text::TrimSpace(content.text), 16);
  if (!number) {
    return Fail("invalid hex value {} for binary_uint32 param {}",
                text::Quote(content.secret ? "****" : content.text), parameter.name);
  }
  std::string bytes;
  for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(*number >> shift);
  return bytes;
}

Result<void> makeFolder(const Parameter& parameter, const std::string& path) {
  const mode_t mode = parameter.Permissions().value_or(0755);
  Debug("[Install] Creating folder: {} (mode: {:04o})", path, mode);
  TRY(os::MkdirAll(path, mode), "failed to create folder {}", path);
  return {};
}

Result<void> makeFile(const Parameter& parameter, const std::string& path,
                      const InstallOptions& options) {
  TRY(os::MkdirAll(os::Dir(path)), "failed to create parent directory {}", os::Dir(path));
  const Content content = contentOf(parameter, options);
  if (content.text.empty()) {
    Debug("[Install] Parent directory prepared for: {}", path);
    return {};
  }
  const std::string bytes = TRY(encode(parameter, content));
  const mode_t mode = parameter.Permissions().value_or(content.secret ? 0600 : 0644);
  TRY(ReplaceConfigFile(path, bytes, mode), "failed to write file {}", path);
  Debug("[Install] Wrote file: {} (mode: {:04o})", path, mode);
  return {};
}

Result<CertificateData> planCertificate(const WizardProgress& progress) {
  auto plan = progress.GetProvisioningData();
  if (!plan || plan->cert.empty() || plan->key.empty()) {
    Warn("[Install] Provisioned mode but no provisioning certificates found!");
    return Fail("provisioned mode requires certificates from cluster API");
  }
  Info("[Install] Using certificates from provisioning data (member: {})", plan->member_name);
  return CertificateData{.cert = plan->cert, .key = plan->key};
}

std::optional<CertificateData> wizardCertificate(const WizardProgress& progress) {
  const auto& choice = progress.certificates;
  if (!choice) {
    Warn("[Install] No certificates found in wizard state");
    return std::nullopt;
  }
  const bool has_issued = choice->letsencrypt && !choice->letsencrypt->cert.empty();
  const bool use_issued =
      choice->method == "letsencrypt" || (choice->method != "upload" && has_issued);
  const auto& picked = use_issued ? choice->letsencrypt : choice->upload;
  if (!picked || picked->cert.empty() || picked->key.empty()) {
    Warn("[Install] No valid certificate data found (method: {})", choice->method);
    return std::nullopt;
  }
  return picked;
}

mode_t specialMode(const ComponentSchema& schema, std::string_view name, mode_t fallback) {
  for (const Parameter& parameter : schema.GetSpecialParameters()) {
    if (auto mode = parameter.Permissions(); mode && parameter.name == name) return *mode;
  }
  return fallback;
}

}  // namespace

Result<void> writeConfiguration(const ComponentDirs& dirs, const InstallOptions& options) {
  Info("[Install] Writing configuration files...");
  const std::string& mode = options.component_choice.installation_mode;
  for (const Parameter& parameter : options.schema.GetFixedParameters()) {
    if (!parameter.IsPath()) continue;
    if (parameter.GetCategoryForMode(mode) == "ignore") {
      Debug("[Install] Skipping {}: ignored in {} mode", parameter.name, mode);
    } else if (auto path = parameter.PathIn(dirs)) {
      TRY(parameter.type == "folder" ? makeFolder(parameter, *path)
                                     : makeFile(parameter, *path, options));
    }
  }
  return {};
}

Result<void> writeCertificates(const std::string& data_dir, const InstallOptions& options) {
  const std::optional<CertificateData> pair =
      options.component_choice.installation_mode == kModeProvisioned
          ? TRY(planCertificate(options.wizard_state))
          : wizardCertificate(options.wizard_state);
  if (!pair) return {};

  // The schema's CERT and KEY parameters may have made the directory already, open to all.
  const std::string dir = os::Join(data_dir, "certs");
  TRY(os::MkdirAll(dir, 0700));
  TRY(os::Chmod(dir, 0700));
  TRY(ReplaceConfigFile(os::Join(dir, "cert.pem"), pair->cert,
                        specialMode(options.schema, "CERT", 0644)));
  TRY(ReplaceConfigFile(os::Join(dir, "key.pem"), pair->key,
                        specialMode(options.schema, "KEY", 0600)));
  Info("[Install] Wrote certificates to {}", dir);
  return {};
}

}  // namespace tovak::setup
