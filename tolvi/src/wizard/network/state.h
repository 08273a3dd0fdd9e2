// The first step's answers: how the appliance reaches the services, its upstream and the network.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/pkg/buildsettings/settings.h"
#include "tolvi/src/framework/controllers.h"
#include "tolvi/src/ui/kit/page.h"
#include "tolvi/src/utils/connectivity.h"
#include "tolvi/src/wizard/request.h"

namespace tovak::tolvi::wizard {

using ServicesEnv = RouterTarget;
enum class AirgapUpstream : uint8_t { kTopLevel, kExistingGateway };
enum class TenantType : uint8_t { kSame, kDifferent };

enum class ConnectivitySection : uint8_t { kServices, kUpstream, kNetwork };

// In the order of the sections.
enum class NetworkFocus : uint8_t {
  kServicesAccessChoice,
  kServicesTargetChoice,
  kUpstreamChoice,
  kRouterTargetChoice,
  kTenantTypeChoice,
  kAirgapUpstreamChoice,
  kGatewayAddress,
  kGatewaySni,
  kNetworkAccessChoice,
  kProxyUrl,
};

// A choice between two options. Which enumeration they belong to is known only to Either.
struct Choice {
  size_t selected = 0;
  bool horizontal = false;

  KeyOutcome handle_key(term::Key key) { return handle_list_key(key, selected, 2, horizontal); }
};

template <typename Option>
struct Either : Choice {
  bool is(Option option) const { return selected == std::to_underlying(option); }
  void select(Option option) { selected = std::to_underlying(option); }
};

// All but the reset button lie on the page.
struct NetworkHitMap {
  ui::Viewport viewport;
  std::vector<term::Rect> services_rows, upstream_rows, airgap_rows, network_rows;
  std::vector<term::Rect> services_target_options, router_target_options, tenant_type_options;
  term::Rect services_summary_area, upstream_summary_area;
  term::Rect qg_address_area, qg_sni_area, proxy_url_area;
  term::Rect reset_button;
};

struct ConnectivityState {
  static constexpr size_t kMaxInput = 2048;

  Either<ServicesAccess> services_access;
  Either<ServicesEnv> services_target{{.horizontal = true}};
  Either<UpstreamKind> upstream;
  Either<ServicesEnv> router_target{{.horizontal = true}};
  Either<TenantType> tenant_type{{.horizontal = true}};
  Either<AirgapUpstream> airgap_upstream;
  Either<NetworkAccess> network_access;
  TextInput qg_address_input{.max_len = kMaxInput};
  TextInput qg_sni_input{.max_len = kMaxInput};
  TextInput proxy_url_input{.max_len = kMaxInput};

  // An option counts only once its question has been answered.
  bool services_chosen = false;
  bool upstream_chosen = false;
  bool airgap_upstream_chosen = false;
  bool network_access_chosen = false;
  bool router_target_chosen = false;
  bool router_confirmed = false;

  std::string services_domain = buildsettings::kDefaultBaseDomain;
  std::optional<std::string> tenant_domain;  // Known even when the tenant cannot be reached.

  Request testing;
  Request tenant_check;
  bool verified = false;  // These very answers passed a test.
  std::optional<std::string> test_error;
  std::optional<std::string> test_message;

  NetworkFocus focus = NetworkFocus::kServicesAccessChoice;
  NetworkHitMap hit_map;

  bool airgapped() const;
  bool top_level() const;
  bool gateway_chosen() const;
  bool uses_proxy() const;
  bool development_domain() const { return is_development_domain(services_domain); }
  bool services_target_visible() const;
  bool router_env_visible() const;
  bool gateway_is_ip() const { return address_is_ip(qg_address_input.text()); }
  bool qg_sni_visible() const { return tenant_type.is(TenantType::kSame) && gateway_is_ip(); }
  bool qg_address_valid() const { return is_valid_upstream_addr(qg_address_input.trimmed()); }
  bool qg_sni_valid_if_needed() const;
  bool can_test() const;

  std::string effective_services_domain() const;
  RouterEndpoint router() const;
  std::string effective_upstream() const;
  std::string effective_sni() const;
  json::Value test_request() const;

  std::string services_summary() const;
  std::string upstream_summary() const;

  // The section on screen, which is that of the focus.
  ConnectivitySection section() const;
  NetworkFocus upstream_question() const;
  // The controls that can be reached now.
  std::vector<NetworkFocus> focus_order() const;
  void regress_focus();
  // Moves the focus off a control that the answers hide.
  void enforce_focus_invariant();

  // Forgets the last test, and supersedes a running one.
  void invalidate();
  // Keeps the services domain.
  void clear();
  void set_tenant_domain(const std::optional<std::string>& domain);
  // Fills in the answers that lead to what korvend has stored, if that was verified.
  void apply_proxy_settings(const OutboundConnectivityResponse& stored);
};

// What the console knows of the appliance's registration with its tenant.
struct RemoteAccessState {
  RemoteAccessStatus status = RemoteAccessStatus::kUnregistered;
  std::optional<std::string> launcher_id;
  std::optional<std::string> tenant_domain;
  Request resetting;
  std::optional<std::string> reset_error;

  bool registered() const { return status == RemoteAccessStatus::kRegistered; }
};

}  // namespace tovak::tolvi::wizard
