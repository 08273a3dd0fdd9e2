/*
 * Draws the connectivity step from the edges inward: the reset offer and the test status take rows
 * from the bottom of the body, and the section that has the focus gets the rest as a page. Drawing
 * also records in the hit map where the controls ended up, and click handling reads those areas
 * until the next frame. Option cards are recorded in the order they are drawn, so a card's place
 * in its list is the option's index. Controls inside a card get rows only while that card is
 * selected.
 */
#include "tolvi/src/wizard/view.h"

#include "tolvi/src/wizard/network/step.h"

namespace tovak::tolvi::wizard::network {
namespace {

using enum NetworkFocus;
using buildsettings::kDefaultBaseDomain;
using buildsettings::kDevelopmentDomain;

constexpr int kInputRows = 3;

std::string hide_password(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t colon = url.find(':', scheme == url.npos ? 0 : scheme + 3);
  // The last "@" ends the password, so one that contains an "@" is still masked as a whole.
  const size_t at = url.rfind('@');
  if (at == url.npos || colon > at) return std::string(url);
  return fmt::format("{}{}{}", url.substr(0, colon + 1),
                     masked(url.substr(colon + 1, at - colon - 1)), url.substr(at));
}

// Draws the section that has the focus, and fills the hit map.
class SectionView {
 public:
  SectionView(Rect window, ConnectivityState& state)
      : page_(window), gap_(gap_rows(window)), state_(state), hits_(state.hit_map) {}

  void render(Buffer& frame) {
    // Sections already answered shrink to clickable summaries above the current one, so the focus
    // alone decides what is drawn in full.
    switch (state_.section()) {
      case ConnectivitySection::kServices:
        render_services();
        break;
      case ConnectivitySection::kUpstream:
        render_summaries(/*with_upstream=*/false);
        state_.airgapped() ? render_airgap_upstream() : render_cloud_upstream();
        break;
      case ConnectivitySection::kNetwork:
        render_summaries(/*with_upstream=*/true);
        render_network_access();
        break;
    }
    // Recorded after drawing, because show() reports how the page was placed. Clicks are converted
    // to page coordinates with it.
    hits_.viewport = page_.show(frame);
  }

 private:
  Rect render_summary(const std::string& text) {
    // With a gap of 1 the summary takes two rows whatever its length; with a gap of 0 it takes one
    // or two. A larger gap would put the lower bound above the upper one, which std::clamp doesn't
    // allow.
    const Rect area = page_.take(std::clamp(wrapped_height(text, page_.area().width), 1 + gap_, 2));
    draw_wrapped(page_, area, text, theme::subtitle());
    return area;
  }

  void render_summaries(bool with_upstream) {
    hits_.services_summary_area =
        render_summary(state_.services_summary() + " | Press Tab to change");
    // Without the upstream line its hit area stays as the new frame left it, empty.
    if (with_upstream) {
      hits_.upstream_summary_area =
          render_summary(state_.upstream_summary() + " | Press Tab to change upstream");
    }
    render_divider(page_, page_.take(1));
    page_.take(gap_);
  }

  void render_section_header(std::string_view title, std::string_view description) {
    draw_paragraph(page_, page_.take(2),
                   {{title, theme::text_primary()}, {description, theme::subtitle()}});
  }

  // The next option of `choice`. Returns the area for `inner_rows` rows of its own controls.
  Rect render_card(const Choice& choice, std::vector<Rect>& cards, std::string_view title,
                   std::string_view description, int inner_rows = 0) {
    // The number of cards drawn so far is this option's index: the first call draws option 0, the
    // second option 1. Calls must therefore follow the order of the options in the choice, for
    // drawing as well as for clicks.
    const bool selected = choice.selected == cards.size();
    // A card that isn't selected collapses to its four rows and offers no room for controls,
    // whatever the caller asked for.
    if (!selected) inner_rows = 0;
    page_.take(gap_);
    const Rect card = cards.emplace_back(page_.take(4 + inner_rows));
    // Keeps the selected card in view when the page is taller than its window.
    if (selected) page_.reveal(card);
    return render_expandable_radio_card(page_, card, title, description, selected, inner_rows > 0,
                                        inner_rows);
  }

  HitList render_options(Rect area, std::string_view label, const Choice& choice,
                         const std::vector<std::string>& options, bool active = true) {
    // A collapsed card has no area for options, and the empty list returned then leaves nothing to
    // click. Otherwise the label takes the first row and the radios the next, which is why callers
    // ask for two rows.
    if (area.empty()) return {};
    draw_line(page_, area, {label, theme::text_primary()});
    return render_inline_radio_group(page_, area.row(1), "", options, choice.selected, active);
  }

  Rect render_input(Rect area, NetworkFocus control, std::string_view label, const TextArea& text,
                    std::string_view placeholder) {
    area = area.rows(0, kInputRows);
    // An empty area comes back as it is and serves as the hit area of an input that isn't drawn.
    if (area.empty()) return area;
    const bool focused = state_.focus == control;
    render_textarea_input_ex(page_, area, label, text,
                             {.placeholder = placeholder, .focused = focused});
    if (focused) page_.reveal(area);
    return area;
  }

  // Three rows for the address, and three more for the server name that an IP address needs.
  int gateway_input_rows() const { return kInputRows * (state_.gateway_is_ip() ? 2 : 1); }

  void render_gateway_inputs(Rect area) {
    // Cutting the area to the needed height decides whether the server name appears. For an IP,
    // rows 0 to 2 hold the address and rows 3 to 5 the name; for a host name nothing is left from
    // row 3 on, so the second input is skipped.
    area = area.rows(0, gateway_input_rows());
    hits_.qg_address_area = render_input(area, kGatewayAddress, "QG Address (host:port)",
                                         state_.qg_address_input.area, "qg.example.com:443");
    hits_.qg_sni_area = render_input(area.rows(kInputRows), kGatewaySni, "QG SNI (required for IP)",
                                     state_.qg_sni_input.area, "tcp.tenant.example.com");
  }

  void render_services() {
    render_section_header(
        "Tovak Services Access",
        "Whether this environment can reach Tovak-hosted services on the internet.");
    const Rect inner = render_card(
        state_.services_access, hits_.services_rows, "Tovak Cloud",
        state_.development_domain()
            ? "Software and updates come from Tovak-hosted services | Press Tab to change"
            : fmt::format("Software and updates come from Tovak-hosted services (services.{})",
                          state_.services_domain),
        state_.focus == kServicesTargetChoice ? 2 : 0);
    hits_.services_target_options =
        render_options(inner, "Services target:", state_.services_target,
                       {fmt::format("Production (services.{})", kDefaultBaseDomain),
                        fmt::format("Development (services.{})", kDevelopmentDomain)});
    render_card(state_.services_access, hits_.services_rows, "Airgapped (OVIX v8.x+ tenants)",
                "No internet access to Tovak services - local update service and seed bundles");
  }

  void render_airgap_upstream() {
    render_section_header("Upstream",
                          "The upstream this system connects to within the airgapped environment.");
    render_card(
        state_.airgap_upstream, hits_.airgap_rows, "Top Level Quillon Gateway",
        "This machine is the environment's first component - there is no upstream to connect to");
    // Must follow the top level card, as its place in airgap_rows makes it option 1.
    const Rect inner = render_card(
        state_.airgap_upstream, hits_.airgap_rows, "Existing Quillon Gateway",
        "Connect through an existing Quillon Gateway in this environment", gateway_input_rows());
    render_gateway_inputs(inner.columns(0, 56));
  }

  void render_cloud_upstream() {
    render_section_header("Upstream",
                          "The Tovak endpoint this system connects to for secure access.");
    const Rect inner =
        render_card(state_.upstream, hits_.upstream_rows, "Tovak Router",
                    state_.development_domain()
                        ? "Connect to the Tovak Router"
                        : fmt::format("Connect to the Tovak Router ({})", state_.router().address),
                    state_.focus == kRouterTargetChoice ? 2 : 0);
    hits_.router_target_options = render_options(
        inner, "Router target:", state_.router_target,
        {fmt::format("Production ({})", router_values(kDevelopmentDomain, false).address),
         fmt::format("Development ({})", router_values(kDevelopmentDomain, true).address)});
    // Adds the second card to upstream_rows, so it has to come after the router card.
    render_gateway_card();
  }

  void render_gateway_card() {
    const bool names_tenant = state_.tenant_domain && state_.tenant_type.is(TenantType::kSame);
    // Two rows of tenant options plus 3 or 6 rows of inputs give 5 or 8. The tenant notice below
    // them adds 3, for a card of up to 11 inner rows.
    const int form_rows = 2 + gateway_input_rows();
    const Rect inner =
        render_card(state_.upstream, hits_.upstream_rows, "Quillon Gateway",
                    "Connect to a self-hosted Quillon Gateway instead of the Tovak Router",
                    state_.gateway_chosen() ? form_rows + (names_tenant ? 3 : 0) : 0);
    // The options are shown as inactive while the focus is still on the choice between router and
    // gateway.
    hits_.tenant_type_options =
        render_options(inner, "Quillon Gateway tenant:", state_.tenant_type,
                       {"Same tenant", "Different tenant"}, state_.focus != kUpstreamChoice);
    // Starts below the two rows of tenant options; the notice starts at form_rows, below the
    // inputs.
    render_gateway_inputs(inner.rows(2).columns(0, 50));
    if (names_tenant) {
      render_alert(page_, inner.rows(form_rows).columns(0, 50), AlertKind::kInfo,
                   "Tenant: " + *state_.tenant_domain);
    }
  }

  void render_network_access() {
    const bool airgapped = state_.airgapped();
    render_section_header(airgapped ? "Network Access" : "Internet Access",
                          airgapped
                              ? "How this system reaches the Quillon Gateway on the network."
                              : "How this system reaches the internet to connect to its upstream.");
    // The three inner rows are for the gateway notice, so they are requested only if a gateway is
    // chosen.
    const Rect direct =
        render_card(state_.network_access, hits_.network_rows,
                    airgapped ? "Direct Network Access" : "Direct Internet Access",
                    airgapped ? "No proxy required - connect directly over the network"
                              : "No proxy required - connect directly to the internet",
                    state_.gateway_chosen() ? 3 : 0);
    render_alert(page_, direct.columns(0, 64), AlertKind::kInfo,
                 "Outbound access will use the Quillon Gateway as a proxy.");

    const Rect proxy = render_card(state_.network_access, hits_.network_rows, "Custom Web Proxy",
                                   "Use a corporate proxy server for internet access", kInputRows);
    const TextArea& url = state_.proxy_url_input.area;
    // The URL is shown as typed only while its field has the focus, since it can't be edited
    // behind a mask. Otherwise a copy with the password hidden is drawn, and the input itself
    // stays unchanged.
    const TextArea discreet(hide_password(url.text()));
    hits_.proxy_url_area =
        render_input(proxy.columns(0, 60), kProxyUrl, "Proxy URL",
                     state_.focus == kProxyUrl ? url : discreet, "http://proxy.example.com:8080");
  }

  Page page_;
  const int gap_;
  // Held as const, so drawing can change the hit map and nothing else in the state.
  const ConnectivityState& state_;
  NetworkHitMap& hits_;
};

struct Verdict {
  AlertKind kind;
  std::string text;
  int max_width;
};

std::optional<Verdict> verdict_of(const ConnectivityState& state) {
  // An error is shown ahead of anything else. A verified top level gateway gets no message.
  if (state.test_error) return {{AlertKind::kError, *state.test_error, 60}};
  if (!state.verified || state.top_level()) return std::nullopt;
  const std::string usual = state.airgapped() ? "Airgapped installation source verified"
                                              : fmt::format("Access to services.{} verified",
                                                            state.effective_services_domain());
  // The text that came with the test result wins over the usual one.
  return {{AlertKind::kSuccess, state.test_message.value_or(usual), 76}};
}

// Both draw at the bottom of `body`, and leave it what is above.

void render_test_status(Buffer& frame, Rect& body, const Wizard& wizard) {
  const ConnectivityState& state = wizard.connectivity;
  // While a test runs, the spinner takes the place of the previous verdict.
  if (state.testing) {
    const Rect area = take_bottom(body, 3);
    render_spinner(frame, area,
                   state.airgapped() ? " Checking local update service and seed bundles..."
                                     : " Testing connection to Tovak package repository...",
                   wizard.app.spinner);
    // How far the test has got isn't known, so the bar stays half full and shows no percentage.
    render_progress(frame, area.rows(1).columns(0, 40), "Testing", /*show_percent=*/false, 0.5);
  } else if (auto verdict = verdict_of(state)) {
    // The height is computed from the width really available, because a narrower alert wraps onto
    // more rows.
    const int width = std::min(verdict->max_width, body.width);
    const Rect area = take_bottom(body, alert_height(verdict->kind, verdict->text, width));
    render_alert(frame, area.columns(0, width), verdict->kind, verdict->text);
  }
}

// Returns the button's area.
Rect render_reset_offer(Buffer& frame, Rect& body, const RemoteAccessState& state) {
  // An unregistered machine has nothing to reset, so no rows are taken and the button's area stays
  // empty.
  if (!state.registered()) return {};
  const Rect area = take_bottom(body, state.reset_error ? 2 : 1);
  const Rect label = draw_line(frame, area, {"Registered for remote access  ", theme::subtitle()});
  if (state.reset_error) draw_line(frame, area.row(1), {*state.reset_error, theme::error_color()});
  // The button follows the label on the same row. Its area is returned even during a reset; the
  // click handler ignores it then.
  return draw_line(frame, area.columns(label.width),
                   state.resetting ? Line("[ Resetting... ]", theme::button_disabled())
                                   : Line("[ F8 Disconnect and reset ]", emph(theme::primary())));
}

}  // namespace

void render_network_step(Buffer& frame, Rect area, Wizard& wizard) {
  const StepLayout layout = compute_step_layout(area, {.content_min = 26});
  render_step_header(frame, layout, "Outbound Connectivity",
                     "Configure services access, upstream routing, and network access.");

  Rect body = step_body(layout);
  // Assigning a new hit map also empties the card lists of the last frame. The section appends to
  // those lists, so without this the card indexes would keep growing and no option would look
  // selected. It has to happen before the section is drawn.
  wizard.connectivity.hit_map = {.reset_button =
                                     render_reset_offer(frame, body, wizard.remote_access)};
  render_test_status(frame, body, wizard);
  // Drawn last, because the two calls above have by then cut their rows off the body.
  SectionView(body, wizard.connectivity).render(frame);
}

}  // namespace tovak::tolvi::wizard::network
