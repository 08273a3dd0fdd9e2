#pragma once

#include <array>

#include "base/time/time.h"
#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/framework/controllers.h"

namespace tovak::tolvi::operating {

enum class NetworkFocus : uint8_t { kDhcp, kAddress, kGateway, kDns, kProxy, kButtons };
enum class NetworkButton : uint8_t { kApply, kCancel };

// A form over a copy of vozida's network, DNS and proxy settings. It is loaded once, and is the
// operator's from then on.
struct NetworkTabState {
  std::string interface = "eth0";
  bool dhcp = false;
  TextInput address_input{.max_len = 64, .allowed_chars = "0123456789./"};
  TextInput gateway_input{.max_len = 64, .allowed_chars = "0123456789."};
  TextInput dns_input{.max_len = 256, .allowed_chars = "0123456789., "};
  TextInput proxy_input{.max_len = 2048};

  NetworkFocus focus = NetworkFocus::kDhcp;
  NetworkButton selected_button = NetworkButton::kApply;

  std::optional<OsConfig> loaded_config;
  bool loading = false;
  bool applying = false;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  Instant notice_at;

  // As last drawn. A field that cannot be edited has none.
  struct Areas {
    std::array<term::Rect, 5> controls;  // By NetworkFocus.
    term::Rect apply, cancel;
  } click_areas;

  // Fills the form.
  void apply_config(OsConfig config);
  void apply_config_load_error(std::string text);
  bool is_dirty() const;
  // The first reason not to send the form.
  std::optional<std::string_view> validation_error() const;

  // Null for what is not a text field.
  TextInput* input(NetworkFocus field);
  // Whether this is a text field that takes keys; DHCP locks all but the proxy.
  bool editable(NetworkFocus field) const;
  void move_focus(bool forward);
};

}  // namespace tovak::tolvi::operating
