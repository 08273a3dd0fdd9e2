#include "tolvi/src/operating/system/state.h"

#include "base/net/address.h"
#include "tolvi/src/operating/texts.h"
#include "tolvi/src/utils/identity.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi::operating {
namespace {

bool is_address_or_network(std::string_view source) {
  const auto halves = text::Cut(source, "/");
  if (!halves) return net::Ip::Parse(source).has_value();
  const auto [address, prefix] = *halves;
  const int length = parse_unsigned<uint8_t>(prefix).value_or(0);
  return net::Ip::Parse(address) && length >= 1 && length <= (address.contains(':') ? 128 : 32);
}

bool fits_username(char c) {
  return text::IsLetter(c) || text::IsDigit(c) || c == '.' || c == '_' || c == '-';
}

bool fits_passphrase(char c) { return c >= '!' && c <= '~' && c != '"' && c != '#' && c != '\\'; }

}  // namespace

FieldError PasswordForm::password_field_error() const {
  return password_error(password_input.text());
}

FieldError PasswordForm::confirm_field_error() const {
  return confirm_password_error(password_input.text(), confirm_input.text());
}

FieldError SshPortForm::ssh_port_field_error() const {
  if (ssh_port_input.trimmed().empty()) return "Port is required";
  const auto port = parse_unsigned<uint32_t>(ssh_port_input.trimmed());
  if (!port) return "Port must be a number";
  if (*port == 2222 || *port == 2223) return "Ports 2222 and 2223 are reserved for Tovak services";
  if (*port == 0 || *port > 65535) return "Port must be between 1 and 65535";
  return std::nullopt;
}

std::optional<uint16_t> SshPortForm::parsed_ssh_port() const {
  return parse_unsigned<uint16_t>(ssh_port_input.trimmed());
}

SnmpForm::SnmpForm(const OsSnmpConfig& config) : loaded(config), snmp_enabled(config.enabled) {
  snmp_sources_input.set_text(text::Join(config.allowed_sources, ", "));
  snmp_username_input.set_text(config.username);
}

void SnmpForm::move_focus(bool forward) {
  constexpr size_t kStops = std::to_underlying(SnmpModalFocus::kApplyButton) + 1;
  do {
    snmp_focus =
        static_cast<SnmpModalFocus>(step_index(std::to_underlying(snmp_focus), kStops, forward));
  } while (!snmp_enabled && focused_input());
}

TextInput* SnmpForm::focused_input() {
  TextInput* const inputs[] = {nullptr,          &snmp_sources_input, &snmp_username_input,
                               &snmp_auth_input, &snmp_priv_input,    nullptr,
                               nullptr};
  return inputs[std::to_underlying(snmp_focus)];
}

std::vector<std::string> SnmpForm::snmp_source_list() const {
  return parse_csv(snmp_sources_input.text());
}

bool SnmpForm::snmp_passphrases_required() const {
  return loaded.provisioned_user.empty() ||
         loaded.provisioned_user != snmp_username_input.trimmed();
}

FieldError SnmpForm::snmp_sources_error() const {
  if (!snmp_enabled) return std::nullopt;
  const std::vector<std::string> sources = snmp_source_list();
  if (sources.empty()) return "At least one NMS address is required";
  if (sources.size() > 32) return "At most 32 addresses";
  if (std::ranges::all_of(sources, is_address_or_network)) return std::nullopt;
  return "Use IPs or CIDRs, e.g. 10.0.0.5, 10.1.0.0/24";
}

FieldError SnmpForm::snmp_username_error() const {
  const std::string name = snmp_username_input.trimmed();
  if (name.empty() && snmp_enabled) return "Username is required";
  if (name.size() <= 32 && std::ranges::all_of(name, fits_username)) return std::nullopt;
  return "Letters, digits, '.', '_' and '-' only";
}

FieldError SnmpForm::passphrase_error(const TextInput& own, const TextInput& other) const {
  if (!snmp_enabled) return std::nullopt;
  const std::string& phrase = own.text();
  if (phrase.empty()) {
    if (snmp_passphrases_required()) return "Required for a new or renamed user";
    if (!other.text().empty()) return "Set both passphrases to change them";
  } else if (phrase.size() < 12 || phrase.size() > 64 ||
             !std::ranges::all_of(phrase, fits_passphrase)) {
    return R"(12-64 chars, no spaces, '"', '\' or '#')";
  }
  return std::nullopt;
}

bool SnmpForm::can_submit_snmp() const {
  return !snmp_sources_error() && !snmp_username_error() && !snmp_auth_error() &&
         !snmp_priv_error();
}

bool SnmpForm::snmp_has_changes() const {
  if (snmp_enabled != loaded.enabled) return true;
  return snmp_enabled &&
         (snmp_source_list() != loaded.allowed_sources ||
          snmp_username_input.trimmed() != loaded.username || !snmp_auth_input.text().empty());
}

json::Value SnmpForm::snmp_patch_body() const {
  json::Value body = {{"enabled", snmp_enabled},
                      {"allowed_sources", snmp_source_list()},
                      {"username", snmp_username_input.trimmed()}};
  if (snmp_enabled && !snmp_auth_input.text().empty()) {
    body["auth_passphrase"] = snmp_auth_input.text();
    body["priv_passphrase"] = snmp_priv_input.text();
  }
  return json::Sorted(std::move(body));
}

void SystemTabState::open_confirm_modal(SystemModal kind) {
  modal = kind;
  confirm_focus = ConfirmFocus::kApplyButton;
}

void SystemTabState::open_keyboard_modal() {
  modal = SystemModal::kKeyboard;
  keyboard = {};
  keyboard.list_focused = false;
  keyboard.select_layout_code(loaded_keyboard_layout);
}

void SystemTabState::open_timezone_modal() {
  modal = SystemModal::kTimezone;
  timezone = {};
  timezone.list.select_first([&](const std::string& zone) { return zone == loaded_timezone; });
}

void SystemTabState::open_ssh_port_modal() {
  modal = SystemModal::kSshPort;
  ssh_port_form = {};
  ssh_port_form.ssh_port_input.set_text(std::to_string(ssh_port));
}

void SystemTabState::open_web_ui_modal() {
  modal = SystemModal::kWebUi;
  web_ui_choice = restrict_web_ui;
  web_ui_focus = SingleControlFocus::kControl;
}

void SystemTabState::open_snmp_modal() {
  modal = SystemModal::kSnmp;
  snmp_form = SnmpForm(snmp);
}

void SystemTabState::open_password_modal() {
  modal = SystemModal::kPassword;
  password_form = {};
}

void SystemTabState::close_modal() {
  modal.reset();
  snmp_form = {};
  password_form = {};
}

void SystemTabState::apply_config_load_error(std::string text) {
  loading = false;
  error_text = std::move(text);
}

void SystemTabState::finish_request(std::optional<std::string> error) {
  busy = false;
  error_text = std::move(error);
}

void SystemTabState::apply_config_result(std::optional<std::string> error) {
  finish_request(std::move(error));
  if (error_text) return;
  close_modal();
  loaded = false;
}

}  // namespace tovak::tolvi::operating
