#pragma once

#include <array>

#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/ui/picker/picker.h"

namespace tovak::tolvi::operating {

// In the order shown.
enum class SystemRow : uint8_t {
  kReboot,
  kShutdown,
  kKeyboardLayout,
  kTimezone,
  kSshPort,
  kWebUi,
  kSnmp,
  kAdminPassword,
};
inline constexpr size_t kSystemRows = std::to_underlying(SystemRow::kAdminPassword) + 1;

enum class SystemModal : uint8_t {
  kConfirmReboot,
  kConfirmShutdown,
  kKeyboard,
  kTimezone,
  kSshPort,
  kWebUi,
  kSnmp,
  kPassword,
};

// The tab orders of the dialogs. Each ends with the same two buttons.
enum class ConfirmFocus : uint8_t { kCancelButton, kApplyButton };
enum class SingleControlFocus : uint8_t { kControl, kCancelButton, kApplyButton };
enum class PasswordFocus : uint8_t { kPassword, kConfirmation, kCancelButton, kApplyButton };
enum class SnmpModalFocus : uint8_t {
  kEnabledSwitch,
  kSourcesField,
  kUsernameField,
  kAuthPassphraseField,
  kPrivPassphraseField,
  kCancelButton,
  kApplyButton,
};

// The rule that an input breaks. A dialog shows these only after an edit or a submit.
using FieldError = std::optional<std::string_view>;

struct PasswordForm {
  TextInput password_input{.max_len = 128};
  TextInput confirm_input{.max_len = 128};
  PasswordFocus password_focus = PasswordFocus::kPassword;
  bool password_touched = false;

  FieldError password_field_error() const;
  FieldError confirm_field_error() const;
  bool can_submit_password() const { return !password_field_error() && !confirm_field_error(); }
};

struct SshPortForm {
  TextInput ssh_port_input{.max_len = 5};
  SingleControlFocus ssh_port_focus = SingleControlFocus::kControl;
  bool ssh_port_touched = false;

  FieldError ssh_port_field_error() const;
  std::optional<uint16_t> parsed_ssh_port() const;
};

// vozida never returns the passphrases; left empty, they stay as they are.
struct SnmpForm {
  SnmpForm() = default;
  explicit SnmpForm(const OsSnmpConfig& config);

  OsSnmpConfig loaded;
  bool snmp_enabled = false;
  TextInput snmp_sources_input{.max_len = 1024};
  TextInput snmp_username_input{.max_len = 32};
  TextInput snmp_auth_input{.max_len = 64};
  TextInput snmp_priv_input{.max_len = 64};
  SnmpModalFocus snmp_focus = SnmpModalFocus::kEnabledSwitch;
  bool snmp_touched = false;

  // The inputs are passed over while the agent is off.
  void move_focus(bool forward);
  // Null on the switch and the buttons.
  TextInput* focused_input();

  std::vector<std::string> snmp_source_list() const;
  bool snmp_passphrases_required() const;
  FieldError snmp_sources_error() const;
  FieldError snmp_username_error() const;
  FieldError snmp_auth_error() const { return passphrase_error(snmp_auth_input, snmp_priv_input); }
  FieldError snmp_priv_error() const { return passphrase_error(snmp_priv_input, snmp_auth_input); }
  bool can_submit_snmp() const;
  bool snmp_has_changes() const;
  json::Value snmp_patch_body() const;

 private:
  FieldError passphrase_error(const TextInput& own, const TextInput& other) const;
};

struct SystemTabState {
  // As vozida stores them.
  std::string loaded_timezone;
  std::string loaded_keyboard_layout;
  uint16_t ssh_port = 22;
  bool restrict_web_ui = false;
  OsSnmpConfig snmp;

  bool loading = false;
  bool loaded = false;                    // Clearing it has the next tick load them again.
  bool busy = false;                      // With a change, a reboot or a shutdown.
  std::optional<std::string> error_text;  // Shown in place of the rows.

  size_t selected_row = 0;
  std::optional<SystemModal> modal;

  // Each is filled afresh when its dialog opens.
  ConfirmFocus confirm_focus = ConfirmFocus::kApplyButton;
  KeyboardState keyboard;
  LocalizationState timezone;
  SshPortForm ssh_port_form;
  bool web_ui_choice = false;  // The new `restrict_web_ui`.
  SingleControlFocus web_ui_focus = SingleControlFocus::kControl;
  SnmpForm snmp_form;
  PasswordForm password_form;

  // As last drawn.
  struct Areas {
    std::array<term::Rect, kSystemRows> row_buttons;
    std::array<term::Rect, 5> controls;  // Of the dialog, by its focus enumeration.
    term::Rect cancel, apply;
  } areas;

  void open_confirm_modal(SystemModal kind);
  void open_keyboard_modal();
  void open_timezone_modal();
  void open_ssh_port_modal();
  void open_web_ui_modal();
  void open_snmp_modal();
  void open_password_modal();
  // Also forgets the secrets that were typed.
  void close_modal();

  void apply_config_load_error(std::string text);
  // The end of any request but the load. The dialog stays open.
  void finish_request(std::optional<std::string> error);
  // The end of a change: a success also closes the dialog and has the settings loaded again.
  void apply_config_result(std::optional<std::string> error);
};

}  // namespace tovak::tolvi::operating
