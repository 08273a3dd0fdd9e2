#include "tolvi/src/operating/system/submit.h"

#include "base/crypto/secret.h"
#include "tolvi/src/operating/requests.h"

namespace tovak::tolvi::operating::system {
namespace {

constexpr int kBcryptCost = 12;

void send_change(HandlerContext& ctx, SystemTabState& state, SectionChange change) {
  state.busy = true;
  ctx.request<SystemChangeFinished>(
      [change = std::move(change)](const Task& task) { return change_os_config(task, {change}); });
}

template <typename Requested>
void execute_confirm_action(HandlerContext& ctx, SystemTabState& state, const char* path) {
  state.busy = true;
  ctx.request<Requested>([path](const Task& task) { return task.api.post(task, path); });
}

void apply_keyboard(HandlerContext& ctx, SystemTabState& state) {
  if (auto code = state.keyboard.selected_layout_code()) {
    send_change(ctx, state, {"keyboard", {{"layout", *code}, {"variant", ""}}});
  }
}

void apply_timezone(HandlerContext& ctx, SystemTabState& state) {
  if (auto zone = state.timezone.selected_timezone()) {
    send_change(ctx, state, {"timezone", {{"timezone", *zone}}});
  }
}

void apply_ssh_port(HandlerContext& ctx, SystemTabState& state) {
  SshPortForm& form = state.ssh_port_form;
  form.ssh_port_touched = true;
  if (form.ssh_port_field_error()) return;
  send_change(ctx, state, {"ssh", {{"port", *form.parsed_ssh_port()}}});
}

void apply_web_ui(HandlerContext& ctx, SystemTabState& state) {
  if (state.web_ui_choice == state.restrict_web_ui) return state.close_modal();
  send_change(ctx, state, {"firewall", {{"restrict_web_ui", state.web_ui_choice}}});
}

void submit_snmp(HandlerContext& ctx, SystemTabState& state) {
  SnmpForm& form = state.snmp_form;
  form.snmp_touched = true;
  if (!form.can_submit_snmp()) return;
  if (!form.snmp_has_changes()) return state.close_modal();
  send_change(ctx, state, {"snmp", form.snmp_patch_body()});
}

// Only the hash leaves the console. It is slow by design, and so is made in the task.
void apply_password(HandlerContext& ctx, SystemTabState& state) {
  PasswordForm& form = state.password_form;
  form.password_touched = true;
  if (!form.can_submit_password()) return;
  state.busy = true;
  ctx.request<SystemChangeFinished>(
      [password = form.password_input.text()](const Task& task) -> Result<> {
        const auto hash = crypto::BcryptHash(password, kBcryptCost);
        if (!hash) return Fail("Password hash failed: {}", hash.error());
        return change_os_config(task, {{"admin_password", {{"admin_password_hash", *hash}}}});
      });
}

}  // namespace

void submit(HandlerContext& ctx, SystemTabState& state) {
  switch (*state.modal) {
    case SystemModal::kConfirmReboot:
      return execute_confirm_action<RebootFinished>(ctx, state, "/api/system/api/v1/reboot");
    case SystemModal::kConfirmShutdown:
      return execute_confirm_action<ShutdownFinished>(ctx, state, "/api/system/api/v1/shutdown");
    case SystemModal::kKeyboard:
      return apply_keyboard(ctx, state);
    case SystemModal::kTimezone:
      return apply_timezone(ctx, state);
    case SystemModal::kSshPort:
      return apply_ssh_port(ctx, state);
    case SystemModal::kWebUi:
      return apply_web_ui(ctx, state);
    case SystemModal::kSnmp:
      return submit_snmp(ctx, state);
    case SystemModal::kPassword:
      return apply_password(ctx, state);
  }
}

}  // namespace tovak::tolvi::operating::system
