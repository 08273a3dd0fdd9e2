#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/secrets.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;

constexpr std::string_view kAlreadyInstalled = "appliance already installed; use factory-reset";

struct StoreFailure {
  std::string_view logged;
  std::string_view answered;
};
constexpr StoreFailure kGetFailed{"getting wizard progress", "Failed to get wizard state"};
constexpr StoreFailure kSaveFailed{"saving wizard progress", "Failed to save wizard state"};
constexpr StoreFailure kClearFailed{"clearing wizard progress", "Failed to clear wizard state"};

struct ResetRequest {
  std::optional<std::vector<std::string>> fields;

  static constexpr auto kFields = json::Fields(json::Field("fields", &ResetRequest::fields));
};

bool isInstalled(Service& service) { return state::IsOperating(service.daemon().GetState()); }

// What tells the record's passwords from its other values. None when it cannot be had, and then
// every value counts as a password.
std::optional<ComponentSchema> schemaOf(Service& service, const Context& ctx,
                                        const std::string& package) {
  if (package.empty()) return std::nullopt;
  auto schema = service.schemas().GetWizardComponentSchema(ctx, package, kDefaultArch);
  if (schema) return *std::move(schema);
  launcherlog::Warn("[Wizard State] Masking every entered value: schema of {}: {}", package,
                    schema.error());
  return std::nullopt;
}

// Once the component is installed the record's secrets are only shown as masks, and a mask that a
// console posts back leaves the secret as it is. Before that the consoles resume from them.
PostedProgressFilter keepingSecrets(Service& service, const Context& ctx) {
  if (!isInstalled(service)) return {};
  // Looked up before the store's lock is taken, as the lookup reads the record too.
  const auto progress = GetWizardChoice(ctx, service.db());
  auto schema = schemaOf(service, ctx, progress ? progress->component.package : "");
  return [schema = std::move(schema)](const WizardProgress& stored, WizardProgress& posted) {
    KeepMaskedSecrets(schema ? &*schema : nullptr, stored, posted);
  };
}

// None when the request has been answered.
template <typename T>
std::optional<T> decode(Request& request, ResponseWriter& reply, std::string_view doing) {
  auto record = request.ReadJson<T>();
  if (record) return *std::move(record);
  launcherlog::Error("{}: {}", doing, record.error());
  reply.Error(400, kInvalidBody);
  return std::nullopt;
}

// The cause goes to the log only.
void fail(ResponseWriter& reply, const StoreFailure& failure, const Error& cause) {
  launcherlog::Error("{}: {}", failure.logged, cause);
  reply.Error(500, failure.answered);
}

// A request that ended while it waited for the store was not done, and gets no answer of its own:
// the server says why it ended.
void finish(const Request& request, ResponseWriter& reply, const Result<void>& outcome,
            const StoreFailure& failure) {
  if (outcome) return ReplyOk(reply);
  if (!request.ctx.Done()) fail(reply, failure, outcome.error());
}

void getWizardState(Service& service, Request& request, ResponseWriter& reply) {
  // The record and the reply's text are each about as large as the saved text, and are held
  // until the reply has been handed to the connection; a client that takes it too slowly, or
  // whose room another peer needs more, loses it with its connection.
  const Context& ctx = request.ctx;
  const auto size = WizardProgressSize(ctx, service.db());
  if (size && !http::Reserve(request, 2 * *size)) return;
  auto progress = GetWizardProgress(ctx, service.db());
  // Nor is a record of megabytes written out for a request that ended meanwhile.
  if (ctx.Done()) return;
  if (!progress) return fail(reply, kGetFailed, progress.error());
  for (auto& [component, plan] : progress->provisioning) plan = plan.Masked();
  if (isInstalled(service)) {
    const auto schema = schemaOf(service, ctx, progress->component.package);
    progress = MaskSecrets(schema ? &*schema : nullptr, *std::move(progress));
  }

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
  auto posted = decode<WizardProgress>(request, reply, "decoding wizard progress");
  if (!posted) return;
  if (posted->component.package.empty() && isInstalled(service)) {
    return reply.Error(409, kAlreadyInstalled);
  }
  const Context& ctx = request.ctx;
  finish(request, reply,
         MergeWizardProgress(ctx, service.db(), *std::move(posted), keepingSecrets(service, ctx)),
         kSaveFailed);
}

void resetEverything(const Context& ctx, db::Database& db, ResponseWriter& reply) {
  auto cleared = ClearWizardProgress(ctx, db);
  if (!cleared && ctx.Done()) return;
  if (!cleared) return fail(reply, kClearFailed, cleared.error());
  ForgetDetectedTenant(db);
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
  if (request.method == "GET") return getWizardState(service, request, reply);
  if (http::RequireMethod(request, reply, "POST")) postWizardState(service, request, reply);
}

void handleResetWizardState(Service& service, Request& request, ResponseWriter& reply) {
  auto posted = decode<ResetRequest>(request, reply, "decoding reset request");
  if (!posted) return;
  const auto fields = posted->fields.value_or(std::vector<std::string>());
  auto drops_component = [](const std::string& f) { return f == "all" || f == "component"; };
  if (std::ranges::any_of(fields, drops_component) && isInstalled(service)) {
    return reply.Error(409, kAlreadyInstalled);
  }
  const Context& ctx = request.ctx;
  if (fields.size() == 1 && fields[0] == "all") return resetEverything(ctx, service.db(), reply);

  // The parts that a reset may empty are named by their own keys.
  ProgressParts reset;
  for (std::string_view part : {"config", "ui_state", "component", "config_data", "validations"}) {
    if (std::ranges::find(fields, part) != fields.end()) reset.push_back(part);
  }
  auto saved = UpdateWizardProgress(ctx, service.db(), reset, [&](WizardProgress& progress) {
    for (const std::string& field : fields) resetField(progress, field);
  });
  if (saved) return reply.Json(200, {{"status", "ok"}, {"cleared", json::ToValue(posted->fields)}});
  if (ctx.Done()) return;
  fail(reply, saved.error().Is(kErrProgressUnreadable) ? kGetFailed : kSaveFailed, saved.error());
}

void handleUpdateComponentState(Service& service, Request& request, ResponseWriter& reply) {
  auto component = decode<WizardComponentState>(request, reply, "decoding component state");
  if (!component) return;
  if (component->package.empty() && isInstalled(service))
    return reply.Error(409, kAlreadyInstalled);
  launcherlog::Debug("[Wizard Component] Updating: package={}, mode={}, docker_digest={}",
                     component->package, component->installation_mode, component->docker_digest);
  finish(request, reply, UpdateComponentState(request.ctx, service.db(), *component),
         {"updating component state", "Failed to update component state"});
}

void handleUpdateValidations(Service& service, Request& request, ResponseWriter& reply) {
  if (auto results = decode<ValidationResults>(request, reply, "decoding validations")) {
    finish(request, reply, UpdateValidationResults(request.ctx, service.db(), *results),
           {"updating validations", "Failed to update validations"});
  }
}

void handleUpdateConfiguration(Service& service, Request& request, ResponseWriter& reply) {
  if (auto config = decode<Values>(request, reply, "decoding configuration")) {
    const Context& ctx = request.ctx;
    finish(request, reply,
           UpdateConfiguration(ctx, service.db(), *config, keepingSecrets(service, ctx)),
           {"updating configuration", "Failed to update configuration"});
  }
}

}  // namespace tovak::setup
