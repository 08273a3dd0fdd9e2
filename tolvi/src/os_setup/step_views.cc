/*
 * Draws the body of each setup step from its state. Every step but the review also writes to that
 * state, or hands it to a picker to draw; the areas kept in drawn are those of the latest drawing.
 * render_step_frame() shares out the height first, and what does not fit is then dropped, joined
 * or scrolled: spacers and rules go first, and a Page scrolls to the focused input.
 */
#include "base/text/text.h"
#include "tolvi/src/os_setup/view.h"
#include "tolvi/src/ui/kit/step_layout.h"
#include "tolvi/src/utils/identity.h"

namespace tovak::tolvi::ui {
namespace {

using namespace os_setup;

struct StepFrame {
  std::string_view title, subtitle;
  int content_height = 0;  // What the step would like to have.
  int footer_height = 0;
};

// Draws the heading, and returns the content and the footer, both indented.
std::pair<Rect, Rect> render_step_frame(Buffer& frame, Rect area, const StepFrame& step) {
  const StepLayout layout = compute_step_layout(area, {.footer_height = step.footer_height,
                                                       .subtitle_height = 2,
                                                       .content_min = step.content_height});
  render_step_header(frame, layout, step.title, step.subtitle);
  // The free line under the heading is there only when the step gets more than it asked for: with
  // 14 wanted, 15 rows have it and 14 do not.
  const int margin = layout.content.height > step.content_height ? 1 : 0;
  // Without a footer in the layout the second area is an empty Rect.
  return {layout.content.inset(2).rows(margin), layout.footer.value_or(Rect()).inset(2)};
}

Rect render_picker_frame(Buffer& frame, Rect area, std::string_view title,
                         std::string_view subtitle) {
  // 13 rows are asked for, and no footer, so only the content area is returned.
  return render_step_frame(frame, area, {title, subtitle, 13}).first;
}

Line with_icon(std::string_view icon, std::string_view text, Style style) {
  return {fmt::format("{} {}", icon, text), style};
}

// The order matters. A failed check also uses the error text, so it is tested before the plain
// error, which would otherwise hide that Enter still goes on.
Line link_status(const NetworkIfaceState& state) {
  if (state.checking) return with_icon(symbols::pending(), "Testing link...", theme::subtitle());
  // True only for a check that failed; an interface not yet checked has no value and does not
  // equal false.
  if (state.link_ok == false) {
    const std::string reason = state.error.value_or("No link detected");
    // The dots at the end of the reason are cut, so "No carrier.." reads "No carrier. Press Enter
    // to continue anyway."
    return with_icon(
        symbols::warning_icon(),
        fmt::format("{}. Press Enter to continue anyway.", text::TrimRight(reason, ".")),
        theme::warning_color());
  }
  if (state.error) return with_icon(symbols::error_icon(), *state.error, theme::error_color());
  if (!state.link_ok) return {};
  return with_icon(symbols::success_icon(), "Link is UP", theme::success_color());
}

void render_interfaces(Buffer& frame, Rect area, NetworkIfaceState& state) {
  std::vector<std::string> rows;
  for (const auto& [name, mac, link_up] : state.interfaces.items) {
    rows.push_back(mac.empty() ? name : fmt::format("{} ({})", name, mac));
  }
  const size_t selected = state.interfaces.selected;
  // The two rows taken off are the borders of the list, so the selection is centered among the
  // rows that can be seen.
  const size_t offset = centered_scroll(selected, rows.size(), area.height - 2);
  // Areas and offset are stored together, because row_areas hold only what was drawn at this
  // offset.
  state.drawn = {area, render_selectable_list(frame, area, rows, selected, offset), offset};
}

void render_network_iface_step(Buffer& frame, Rect area, NetworkIfaceState& state) {
  const auto [body, status] = render_step_frame(
      frame, area,
      {"Network Interface", "Select the network interface to use for connectivity.", 8,
       area.height > 9 ? 3 : 1});
  // Loading comes before the empty list, or "No network interfaces found." would flash up while
  // the first reply is awaited.
  if (state.loading) {
    draw_line(frame, body,
              with_icon(symbols::pending(), "Loading interfaces...", theme::subtitle()));
  } else if (state.interfaces.items.empty()) {
    draw_line(frame, body, "No network interfaces found.");
  } else {
    render_interfaces(frame, body, state);
  }
  // The status is drawn in the lower part of the footer, and wraps because a warning can be longer
  // than a line.
  draw_paragraph(frame, status.rows(status.height - 2), {link_status(state)},
                 {.wrap = Wrap::kWords});
}

std::string dhcp_description(const std::optional<DhcpAcquireResponse>& lease) {
  if (!lease) return "Automatically obtain IP address and DNS routing";
  // Only the first DNS server is named, though the lease may hold more.
  return fmt::format("Acquired: {} | DNS: {}", lease->ip,
                     lease->dns.empty() ? "n/a" : lease->dns.front());
}

void render_static_inputs(Page& page, Rect area, Ipv4State& state) {
  constexpr struct {
    std::string_view label, placeholder;
  } kFields[] = {
      {"IP Address*", "192.168.1.150"},
      {"Subnet Mask*", "255.255.255.0"},
      {"Gateway*", "192.168.1.1"},
      {"Primary DNS*", "8.8.8.8"},
      {"Proxy URL (Optional)", "http://proxy.example.com:8080"},
  };
  // The gaps and then the card's padding go before an address loses a digit.
  constexpr int kRowWidth = 4 * 18;
  // Three gaps of 2 columns make the 6: from a width of 78 the boxes stand apart, below it they
  // touch.
  const int gap = area.width >= kRowWidth + 6 ? 2 : 0;
  // Takes one column of padding on either side. An area 70 wide becomes 72, which is just enough
  // for four boxes of 18.
  if (area.width < kRowWidth) area = {area.x - 1, area.y, area.width + 2, area.height};
  const auto quarters = split_columns(area.rows(0, 3), {Min(0), Min(0), Min(0), Min(0)}, gap);
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Ipv4Focus field = Ipv4State::kInputs[i];
    // kFields and kInputs share one order. The first four are the quarters of the upper row, and
    // the fifth, the proxy, gets the whole width below.
    const Rect box = state.drawn.input_areas[i] = i < quarters.size() ? quarters[i] : area.rows(3);
    render_textarea_input_ex(
        page, box, kFields[i].label, state.input(field)->area,
        {.placeholder = kFields[i].placeholder, .focused = state.focus == field});
    // Brings the focused box into view when the page is taller than its area.
    if (state.focus == field) page.reveal(box);
  }
}

void render_mode_cards(Buffer& frame, Rect area, Ipv4State& state) {
  const bool is_static = state.is_static();
  Page page(area);
  // Braces evaluate from left to right, so the DHCP card is always the upper one. The static card
  // grows from 4 to 10 rows: the 6 more hold two lines of inputs, 3 rows each.
  const auto& cards = state.drawn.mode_card_areas = {page.take(4), page.take(is_static ? 10 : 4)};
  // The bool is the index: 0 for DHCP, 1 for static. An input in focus is revealed later, by
  // render_static_inputs().
  page.reveal(cards[is_static]);
  render_expandable_radio_card(page, cards[0], "DHCP (Automatic)",
                               dhcp_description(state.dhcp_info), !is_static, false, 0);
  const Rect form = render_expandable_radio_card(page, cards[1], "Static Configuration",
                                                 "Manually assign IP, Subnet, and Gateway",
                                                 is_static, is_static, 6);
  if (is_static) render_static_inputs(page, form, state);
  state.drawn.viewport = page.show(frame);
}

// In a low box the details stand beside their labels.
void render_checklist(Buffer& frame, Rect area, const Ipv4State& state, SpinnerState spinner) {
  const Rect inner = render_box(frame, area, theme::border(), {},
                                {{.line = {" Connectivity Validation ", theme::text_primary()}}});
  Lines lines;
  // The member pointer chooses the row of the checklist. Before there is a checklist the item is
  // null, and the row shows a spinner without details.
  const auto add = [&](std::string_view label, ConnectivityCheckItem ConnectivityChecklist::* row) {
    const ConnectivityCheckItem* item = state.checklist ? &(*state.checklist.*row) : nullptr;
    const Span mark = !item      ? Span(symbols::spinner(spinner), theme::primary())
                      : item->ok ? Span(symbols::success_icon(), theme::success_color())
                                 : Span(symbols::error_icon(), theme::error_color());
    lines.push_back({{"[", theme::subtitle()}, mark, {"] ", theme::subtitle()}, {label}});
    if (!item) return;
    // Two checks with a line of details each need 4 lines. With fewer, the text is added to the
    // line of the label.
    if (inner.height >= 4) lines.emplace_back("  ");
    lines.back().add("  " + item->text, theme::subtitle());
  };
  add("Interface Link Check", &ConnectivityChecklist::link);
  add("Gateway Reachability Check", &ConnectivityChecklist::gateway);
  draw_paragraph(frame, inner.inset(1), lines);
}

void render_network_config_step(Buffer& frame, Rect area, Ipv4State& state, SpinnerState spinner) {
  // Also true after the test has ended, for as long as its checklist is kept.
  const bool testing = state.busy || state.checklist;
  // From 23 rows on the space is always reserved, so the cards do not jump when a test begins. A
  // lower area gives up 4 rows only when there is something to show.
  const int outcome_height = area.height >= 23 ? 7 : testing || state.error ? 4 : 0;
  const auto [body, outcome] = render_step_frame(
      frame, area,
      {"Network Configuration", "Configure IP address, gateway, DNS, and optional proxy.", 14,
       outcome_height});
  render_mode_cards(frame, body, state);
  if (testing) {
    // A running test or its result wins over an error, as both use the same place.
    render_checklist(frame, outcome, state, spinner);
  } else if (state.error) {
    render_alert(frame, outcome, AlertKind::kError, *state.error);
  }
}

void render_caption(Page& page, std::string_view text) {
  draw_wrapped(page, page.take(wrapped_height(text, page.area().width)), text, theme::subtitle());
  render_divider(page, page.take(1));
}

void render_identity_step(Buffer& frame, Rect area, IdentityState& state) {
  const Rect body =
      render_step_frame(frame, area,
                        {"System Identity & Access", "Set the hostname and admin password.", 15})
          .first;
  Page page(body);
  // Draws one input and returns what the input drawing gives back, which for the password is the
  // area of its badge.
  const auto field = [&](IdentityFocus which, std::string_view label,
                         std::optional<std::string_view> error, InputLook look) {
    const TextInput& input = state.input(which);
    const Rect box = state.drawn.input_areas[std::to_underlying(which)] = page.take(3);
    // An input still empty shows no error until the operator has tried to submit; one with text
    // shows it at once.
    if (state.submit_attempted || !input.trimmed().empty()) look.error = error;
    look.focused = state.focus == which;
    if (look.focused) page.reveal(box);
    return render_textarea_input_ex(page, box, label, input.area, look);
  };
  const std::string& password = state.password.text();
  const bool shown = state.show_password;

  render_caption(page, "Machine hostname for this appliance.");
  field(IdentityFocus::kHostname, "Hostname*", hostname_error(state.hostname.text()),
        {.placeholder = "tovak-launcher"});
  // The spacer between hostname and password is dropped when the body has less than the 15 rows
  // asked for.
  if (body.height >= 15) page.take(1);
  render_caption(page,
                 "Password for the tovak-admin account — used to sign in to the console TUI, the "
                 "TTY2 shell, and SSH.");
  // Stored anew at each drawing, because the badge moves as the page scrolls.
  state.drawn.show_toggle_area =
      field(IdentityFocus::kPassword, "Password*", password_error(password),
            {.placeholder = "At least 12 characters",
             .masked = !shown,
             .badge = Badge{shown ? "[ hide ]" : "[ show ]", shown}});
  field(IdentityFocus::kConfirmPassword, "Confirm Password*",
        confirm_password_error(password, state.confirm_password.text()),
        {.placeholder = "Re-enter password to confirm", .masked = !shown});
  state.drawn.viewport = page.show(frame);
}

struct SummaryRow {
  std::string_view label;
  std::string value;  // Empty when missing.
};

// Lists the answers for the review. The first four rows, the hostname and the password are always
// there, and stay empty when missing, while the address rows appear only when they have text.
std::vector<SummaryRow> summary_rows(const OsSetupState& state) {
  const NetworkInterface* interface = state.network_iface.interfaces.current();
  const Ipv4State& form = state.ipv4;
  std::vector<SummaryRow> rows = {
      {"Timezone", state.localization.selected_timezone().value_or("")},
      {"Keyboard Layout", state.keyboard.selected_layout_label().value_or("")},
      {"Network Interface", interface ? interface->name : ""},
      {"Network Mode", form.is_static() ? "Static" : "DHCP (Automatic)"},
  };
  const auto add_if_given = [&](std::string_view label, const TextInput& input) {
    if (!input.trimmed().empty()) rows.push_back({label, input.trimmed()});
  };
  add_if_given("IP Address", form.address);
  // A mask means nothing without its address, so it is left out when there is none.
  if (!form.address.trimmed().empty()) add_if_given("Subnet Mask", form.subnet_mask);
  add_if_given("Gateway", form.gateway);
  add_if_given("Primary DNS", form.dns);
  // The form may still hold a proxy from before a change to DHCP, where it is not used.
  if (form.is_static()) add_if_given("Proxy URL", form.proxy);
  rows.push_back({"Hostname", state.identity.hostname.trimmed()});
  rows.push_back({"Admin Password", ""});
  // Eight marks for a password of whatever length; none when it is missing.
  if (!state.identity.password.text().empty()) {
    for (int i = 0; i < 8; ++i) rows.back().value += symbols::mask();
  }
  return rows;
}

// The rules between the rows go before any row does.
void render_summary(Buffer& frame, Rect area, const std::vector<SummaryRow>& rows) {
  const int count = static_cast<int>(rows.size());
  // Text rows, the rules between them and two borders make count + (count - 1) + 2. Ten rows need
  // 21 lines with rules and 12 without.
  const bool ruled = area.height >= 2 * count + 1;
  Rect rest = render_box(frame, area.rows(0, ruled ? 2 * count + 1 : count + 2), theme::border(),
                         theme::card_style());
  // Labels take 45 percent but at least 14 columns: a width of 76 gives 34, and a width of 30
  // gives 14 instead of 13.
  const int label_width = std::max(14, rest.width * 45 / 100);
  for (const auto& [label, value] : rows) {
    draw_line(frame, rest.columns(1, label_width - 1), {label, theme::subtitle()});
    // An empty value is shown as a mark, so that a missing answer stands out before the apply.
    draw_line(frame, rest.columns(label_width, rest.width - label_width - 2),
              {value.empty() ? symbols::missing_value() : value, theme::text_primary()});
    if (ruled) render_divider(frame, rest.row(1).inset(1));
    rest = rest.rows(ruled ? 2 : 1);
  }
}

void render_review_step(Buffer& frame, Rect area, const OsSetupState& state, SpinnerState spinner) {
  const Rect body =
      render_step_frame(
          frame, area,
          {"Review & Apply",
           "Review your configuration. Press Apply Configuration to write the settings.", 13})
          .first;
  // The summary gives way to the progress box while applying, and also after success until the
  // next stage is entered.
  if (!state.locked()) return render_summary(frame, body, summary_rows(state));
  // At most 46 columns wide, and 2 less than the body when that is narrower than 48.
  const Rect box = body.centered(std::min(body.width, 48) - 2, 5);
  // The text takes 26 of the 28 columns and leaves the rest to the spinner.
  draw_line(frame, render_box(frame, box, theme::border()).centered(28, 1),
            {{symbols::spinner(spinner), theme::primary()}, {" Applying configuration..."}});
}

}  // namespace

// Draws only the current step, so the areas stored for other steps remain those of their last
// drawing.
void render_os_setup_step(Buffer& frame, Rect area, OsSetupState& state, SpinnerState spinner) {
  switch (state.current_step) {
    case OsSetupStep::kLocalization:
      area = render_picker_frame(frame, area, "Localization", "Configure timezone.");
      return render_timezone_picker(frame, area, state.localization);
    case OsSetupStep::kKeyboard:
      area = render_picker_frame(frame, area, "Keyboard Layout",
                                 "Select keyboard layout for the console.");
      return render_keyboard_picker(frame, area, state.keyboard);
    case OsSetupStep::kNetwork:
      return render_network_iface_step(frame, area, state.network_iface);
    case OsSetupStep::kNetworkConfig:
      return render_network_config_step(frame, area, state.ipv4, spinner);
    case OsSetupStep::kIdentity:
      return render_identity_step(frame, area, state.identity);
    case OsSetupStep::kReview:
      return render_review_step(frame, area, state, spinner);
  }
}

}  // namespace tovak::tolvi::ui
