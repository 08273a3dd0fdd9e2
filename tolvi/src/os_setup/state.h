// The operator's answers. They last as long as the program, whichever step is shown.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolvi/src/api/structs/network.h"
#include "tolvi/src/framework/controllers.h"
#include "tolvi/src/handlers/context.h"
#include "tolvi/src/ui/kit/page.h"
#include "tolvi/src/ui/picker/picker.h"

namespace tovak::tolvi::os_setup {

struct NetworkIfaceState {
  SelectableList<NetworkInterface> interfaces;
  bool loading = false;
  bool checking = false;
  bool saving = false;
  std::optional<bool> link_ok;  // None until the selected interface has been checked.
  std::optional<std::string> error;
  std::optional<std::string> saved;  // The interface that vozida holds.

  struct Areas {
    term::Rect list_area;
    std::vector<term::Rect> row_areas;
    size_t scroll_offset = 0;
  } drawn;

  std::string selected_name() const;
  void forget_link_check();
};

enum class Ipv4Mode : uint8_t { kDhcp, kStatic };
enum class Ipv4Focus : uint8_t { kMode, kAddress, kSubnetMask, kGateway, kDns, kProxy };

struct ConnectivityCheckItem {
  std::string text;
  bool ok = false;
};

struct ConnectivityChecklist {
  ConnectivityCheckItem link, gateway;
};

struct Ipv4State {
  static constexpr std::array kInputs = {Ipv4Focus::kAddress, Ipv4Focus::kSubnetMask,
                                         Ipv4Focus::kGateway, Ipv4Focus::kDns, Ipv4Focus::kProxy};
  static TextInput dotted_input() { return {.max_len = 15, .allowed_chars = "0123456789."}; }

  SelectableList<Ipv4Mode> mode{{Ipv4Mode::kDhcp, Ipv4Mode::kStatic}};
  TextInput address = dotted_input();
  TextInput subnet_mask = dotted_input();
  TextInput gateway = dotted_input();
  TextInput dns = dotted_input();
  TextInput proxy{.max_len = 2048};
  Ipv4Focus focus = Ipv4Focus::kMode;

  // Raised whenever the test is cleared, so that a result for other settings is told apart.
  uint64_t run = 0;
  bool busy = false;
  TaskHandle dhcp_task;
  std::optional<DhcpAcquireResponse> dhcp_info;  // The last lease; it outlives its test.
  std::optional<ConnectivityChecklist> checklist;
  std::optional<std::string> error;

  struct Areas {
    ui::Viewport viewport;
    std::array<term::Rect, 2> mode_card_areas;
    std::array<term::Rect, kInputs.size()> input_areas;
  } drawn;

  bool is_static() const { return mode.selected == std::to_underlying(Ipv4Mode::kStatic); }
  // A test passes by running to its end, even with red rows.
  bool test_passed() const { return checklist.has_value(); }
  bool can_apply_static() const;

  // Null for the mode choice.
  TextInput* input(Ipv4Focus which);
  std::vector<Ipv4Focus> focus_order() const;
  void advance_focus();

  // Stops a DHCP test. A static one is half-way through its writes, and is only disregarded.
  void clear_test_state();
};

enum class IdentityFocus : uint8_t { kHostname, kPassword, kConfirmPassword };

struct IdentityState {
  TextInput hostname{
      .max_len = 63,
      .allowed_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"};
  TextInput password{.max_len = 128};
  TextInput confirm_password{.max_len = 128};
  IdentityFocus focus = IdentityFocus::kHostname;
  bool show_password = false;
  bool submit_attempted = false;  // From then on an empty input shows its error too.

  struct Areas {
    ui::Viewport viewport;
    std::array<term::Rect, 3> input_areas;  // By IdentityFocus.
    std::optional<term::Rect> show_toggle_area;
  } drawn;

  TextInput& input(IdentityFocus which);
  bool can_proceed() const;
};

// In the order they are taken.
enum class OsSetupStep : uint8_t {
  kLocalization,
  kKeyboard,
  kNetwork,
  kNetworkConfig,
  kIdentity,
  kReview,
};
inline constexpr size_t kStepCount = std::to_underlying(OsSetupStep::kReview) + 1;

struct OsSetupState {
  OsSetupStep current_step = OsSetupStep::kLocalization;
  LocalizationState localization;
  KeyboardState keyboard;
  NetworkIfaceState network_iface;
  Ipv4State ipv4;
  IdentityState identity;

  bool applying = false;
  // From a successful apply until korvend reports its stage. Applying once more would mark the
  // setup as incomplete again.
  bool awaiting_stage = false;

  std::optional<term::Rect> back_button_area, continue_button_area;

  bool locked() const { return applying || awaiting_stage; }
  bool can_proceed() const;
};

}  // namespace tovak::tolvi::os_setup
