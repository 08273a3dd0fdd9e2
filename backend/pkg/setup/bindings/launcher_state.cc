/*
 * Copies the stored connectivity and wizard records into the structure that expressions read.
 */
#include "backend/pkg/setup/bindings/launcher_state.h"

#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {

LauncherState BuildLauncherState(db::Database& db, std::string base_domain) {
  // Each record falls back on its own, so one failure does not empty the other. The fallback's
  // mode is empty, unlike the "direct" of a database with no such record.
  const auto outbound = GetOutboundConnectivity(db).value_or(OutboundConnectivity());
  const auto chosen = GetWizardChoice(Context(), db).value_or(WizardProgress()).component;
  // The selected profile is given out twice, as flavor and as profile, so expressions may use
  // either name.
  return {
      .base_domain = std::move(base_domain),
      .outbound_connectivity = {.mode = outbound.mode,
                                .upstream = outbound.upstream,
                                .upstream_sni = outbound.upstream_sni,
                                .proxy_url = outbound.proxy_url,
                                .proxy_url_no_auth = outbound.proxy_url_no_auth,
                                .proxy_credentials = outbound.proxy_credentials,
                                .verified = outbound.verified},
      .component = {.choice = chosen.choice,
                    .package = chosen.package,
                    .version = chosen.version,
                    .sha256 = chosen.sha256,
                    .flavor = chosen.selected_profile,
                    .profile = chosen.selected_profile,
                    .installation_mode = chosen.installation_mode},
  };
}

}  // namespace tovak::setup
