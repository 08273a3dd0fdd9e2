#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;

constexpr std::string_view kAlreadyInstalled = "appliance already installed; use factory-reset";

struct ResetRequest {
  std::optional<std::vector<std::string>> fields;

  static constexpr auto kFields = json::Fields(json::Field("fields", &ResetRequest::fields));
};

bool isInstalled(Service& service) { return state::IsOperating(service.daemon().GetState()); }

// None when the request has been answered.
template <typename T>
std::optional<T> decode(Request& request, ResponseWriter& reply, std::string_view what) {
  auto record = request.ReadJson<T>();
  if (record) return *std::move(record);
  launcherlog::Error("decoding {}: {}", what, record.error());
  reply.Error(400, kInvalidBody);
  return std::nullopt;
}

// `doing` is "getting" and the like, and `verb` the same as "get".
void storeFailed(ResponseWriter& reply, std::string_view doing, std::string_view verb,
                 const Error& error) {
  launcherlog::Error("{} wizard progress: {}", doing, error);
  reply.Error(500, fmt::format("Failed to {} wizard state", verb));
}

void replyUpdated(ResponseWriter& reply, std::string_view what, const Result<void>& outcome) {
  if (outcome) return ReplyOk(reply);
  launcherlog::Error("updating {}: {}", what, outcome.error());
  reply.Error(500, fmt::format("Failed to update {}", what));
}

// The consoles show a token's tenant and no more.
void hideSecrets(ProvisioningData& plan) {
  plan.key.clear();
  if (auto halves = text::Cut(plan.token, "@")) {
    plan.token = fmt::format("{}@****", halves->first);
  } else if (!plan.token.empty()) {
    plan.token = "****";
  }
  if (plan.parsed_token.contains("plan_id")) plan.parsed_token["plan_id"] = "****";
}

void getWizardState(Service& service, ResponseWriter& reply) {
  auto progress = GetWizardProgress(service.db());
  if (!progress) return storeFailed(reply, "getting", "get", progress.error());
  for (auto& [component, plan] : progress->provisioning) hideSecrets(plan);

  const WizardComponentState& chosen = progress->component;
  const auto plan = progress->GetProvisioningData();
  launcherlog::Debug(
      "[Wizard State] Loading: component={}, mode={}, profile={}, version={}, profiles={}, "
      "hasResourceValidation={}, hasCertificates={}, hasProvisioning={}, provisioningConfigs={}",
      chosen.package, chosen.installation_mode, chosen.selected_profile, chosen.version,
      chosen.profiles.size(), !progress->validations.resources.empty(),
      progress->certificates.has_value(), !progress->provisioning.empty(),
      plan ? plan->configs.size() : 0);
  reply.Json(200, *progress);
}

void postWizardState(Service& service, Request& request, ResponseWriter& reply) {
  auto posted = decode<WizardProgress>(request, reply, "wizard progress");
  if (!posted) return;
  if (posted->component.package.empty() && isInstalled(service)) {
    return reply.Error(409, kAlreadyInstalled);
  }
  auto saved = MergeWizardProgress(service.db(), *std::move(posted));
  if (!saved) return storeFailed(reply, "saving", "save", saved.error());
  ReplyOk(reply);
}

void resetEverything(db::Database& db, ResponseWriter& reply) {
  auto cleared = ClearWizardProgress(db);
  if (!cleared) return storeFailed(reply, "clearing", "clear", cleared.error());
  (void)db.SetStateValue("tenant_detected", "");
  (void)db.SetStateValue("tenant_detected_domain", "");
  reply.Json(200, {{"status", "ok"}, {"cleared", "all"}});
}

void resetField(WizardProgress& progress, const std::string& field) {
  if (field == "config") {
    progress.config.clear();
  } else if (field == "ui_state") {
    progress.ui_state.reset();
  } else if (field == "component") {
    progress.component = {};
  } else if (field == "config_data") {
    progress.config_data = nullptr;
  } else if (field == "validations") {
    progress.validations = {};
  } else {
    launcherlog::Warn("Unknown field to reset: {}", field);
  }
}

}  // namespace

void handleWizardState(Service& service, Request& request, ResponseWriter& reply) {
  if (request.method == "GET") return getWizardState(service, reply);
  if (http::RequireMethod(request, reply, "POST")) postWizardState(service, request, reply);
}

void handleResetWizardState(Service& service, Request& request, ResponseWriter& reply) {
  auto posted = decode<ResetRequest>(request, reply, "reset request");
  if (!posted) return;
  const auto fields = posted->fields.value_or(std::vector<std::string>());
  auto drops_component = [](const std::string& f) { return f == "all" || f == "component"; };
  if (std::ranges::any_of(fields, drops_component) && isInstalled(service)) {
    return reply.Error(409, kAlreadyInstalled);
  }
  if (fields.size() == 1 && fields[0] == "all") return resetEverything(service.db(), reply);

  auto saved = UpdateWizardProgress(service.db(), [&](WizardProgress& progress) {
    for (const std::string& field : fields) resetField(progress, field);
  });
  if (saved) return reply.Json(200, {{"status", "ok"}, {"cleared", json::ToValue(posted->fields)}});
  if (saved.error().Is(kErrProgressUnreadable))
    return storeFailed(reply, "getting", "get", saved.error());
  storeFailed(reply, "saving", "save", saved.error());
}

void handleUpdateComponentState(Service& service, Request& request, ResponseWriter& reply) {
  auto component = decode<WizardComponentState>(request, reply, "component state");
  if (!component) return;
  if (component->package.empty() && isInstalled(service))
    return reply.Error(409, kAlreadyInstalled);
  launcherlog::Debug("[Wizard Component] Updating: package={}, mode={}, docker_digest={}",
                     component->package, component->installation_mode, component->docker_digest);
  replyUpdated(reply, "component state", UpdateComponentState(service.db(), *component));
}

void handleUpdateValidations(Service& service, Request& request, ResponseWriter& reply) {
  if (auto results = decode<ValidationResults>(request, reply, "validations")) {
    replyUpdated(reply, "validations", UpdateValidationResults(service.db(), *results));
  }
}

void handleUpdateConfiguration(Service& service, Request& request, ResponseWriter& reply) {
  if (auto config = decode<Values>(request, reply, "configuration")) {
    replyUpdated(reply, "configuration", UpdateConfiguration(service.db(), *config));
  }
}

}  // namespace tovak::setup
