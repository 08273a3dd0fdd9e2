#include "tolvi/src/wizard/certificates/step.h"

#include "base/text/text.h"
#include "tolvi/src/framework/focus.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/handlers/file_import_modal.h"

namespace tovak::tolvi::wizard::certificates {
namespace {

using enum CertificateFocus;
using enum CertificateMethod;
using term::Key;

CertificatesValidated check_pair(const Task& task, std::string_view certificate,
                                 std::string_view key) {
  auto reply = task.api.validate_certificates(task, certificate, key);
  if (!reply) return {.error = failure_message(reply)};
  if (!reply->valid) return {.error = reply->error};
  return {CertificateDetails{reply->subject, reply->issuer, reply->valid_from, reply->valid_until,
                             reply->days_remaining},
          reply->error};
}

Result<CertificateIssued> issue(const Task& task, const std::string& domain) {
  auto stream = task.api.letsencrypt_sse(task, domain);
  if (!stream) return Fail("Unable to start Let's Encrypt request.");
  while (auto event = TRY(stream->next())) {
    if (event->error) return Fail("{}", *event->error);
    if (event->complete == true) {
      if (!event->certificate || !event->private_key) {
        return Fail("Let's Encrypt completed but certificate or key was missing in the response.");
      }
      // The check only supplies the details; the pair is good without them.
      return CertificateIssued{
          .certificate = *event->certificate,
          .private_key = *event->private_key,
          .details = check_pair(task, *event->certificate, *event->private_key).details};
    }
    if (event->stage || event->timeout_seconds) {
      task.post(CertificateProgress{event->stage.value_or(""), event->timeout_seconds.value_or(0)});
    }
  }
  return Fail("Request failed");
}

std::optional<std::string> domain_to_certify(const Wizard& wizard) {
  const auto& own = wizard.certificates.domain;
  if (own && !text::TrimSpace(*own).empty()) return own;
  return wizard.remote_access.tenant_domain ? wizard.remote_access.tenant_domain
                                            : wizard.connectivity.tenant_domain;
}

void request_letsencrypt_certificate(Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  if (state.requesting || state.uploading()) return;
  const std::string domain = domain_to_certify(wizard).value_or("");
  if (domain.empty() || domain == "localhost" || domain.starts_with("127.")) {
    wizard.app.error_message = "Tenant domain is missing.";
    return;
  }
  state.domain = domain;
  state.invalidate();
  state.requesting.start(wizard.ctx.spawn([domain](const Task& task) {
    auto issued = issue(task, domain);
    task.post(issued ? *std::move(issued) : CertificateIssued{.error = failure_message(issued)});
  }));
}

void validate_certificates(Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  if (state.requesting || !state.uploading()) return;
  state.validation_error.reset();
  state.requesting.start(
      wizard.ctx.spawn([certificate = state.certificate_input.text(), key = state.key_input.text()](
                           const Task& task) { task.post(check_pair(task, certificate, key)); }));
}

// A verdict belongs to the source it was given for.
void select_source(CertificatesState& state, size_t index) {
  const CertificateMethod before = state.method;
  state.select(static_cast<CertificateMethod>(index));
  if (state.method != before) state.invalidate();
}

void on_enter(Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  state.letsencrypt_available = !wizard.connectivity.airgapped();
  state.focus = kMethod;
  state.domain = domain_to_certify(wizard);
  const bool untouched = !state.validated && !state.accepted_certificate &&
                         state.certificate_input.trimmed().empty() &&
                         state.key_input.trimmed().empty();
  select_source(state, std::to_underlying(untouched ? kLetsEncrypt : state.method));
}

TextInput* active_input(Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  if (state.focus == kCertificate) return &state.certificate_input;
  return state.focus == kPrivateKey ? &state.key_input : nullptr;
}

void activate(Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  switch (state.focus) {
    case kMethod:
      state.focus = state.card_controls().front();
      break;
    case kRequestButton:
      request_letsencrypt_certificate(wizard);
      break;
    case kCertificate:
      state.focus = kPrivateKey;
      break;
    case kPrivateKey:
      validate_certificates(wizard);
      break;
  }
}

void move_to_tab_stop(CertificatesState& state, bool forward) {
  using Stop = RadioTabStop<CertificateFocus>;
  const size_t selected = std::to_underlying(state.method);
  const Stop current = state.focus == kMethod ? Stop(RadioGroup{selected}) : Stop(state.focus);
  const auto stops = radio_tab_stops(CertificatesState::kMethods, selected, state.card_controls());
  const Stop next = radio_tab_step(stops, current, forward).value();
  const auto* card = std::get_if<RadioGroup>(&next);
  state.focus = card ? kMethod : std::get<CertificateFocus>(next);
  if (card) select_source(state, card->index);
}

KeyOutcome offer_to_control(Wizard& wizard, Key key) {
  CertificatesState& state = wizard.certificates;
  if (TextInput* input = active_input(wizard)) return input->handle_key(key);
  if (state.focus == kRequestButton) return ButtonController::handle_key(key);
  size_t index = std::to_underlying(state.method);
  const KeyOutcome outcome = handle_list_key(key, index, CertificatesState::kMethods);
  select_source(state, index);
  return outcome;
}

bool handle_key(Wizard& wizard, Key key) {
  CertificatesState& state = wizard.certificates;
  if (key == Key(term::KeyCode::kF7) && wizard.app.is_appliance && active_input(wizard)) {
    file_import::open_modal(wizard.ctx);
    return true;
  }
  switch (offer_to_control(wizard, key)) {
    case KeyOutcome::kIgnored:
      return false;
    case KeyOutcome::kHandled:
      state.invalidate();
      break;
    case KeyOutcome::kActivate:
      if (state.validated) return false;
      activate(wizard);
      break;
    case KeyOutcome::kFocusNext:
      move_to_tab_stop(state, /*forward=*/true);
      break;
    case KeyOutcome::kFocusPrev:
      move_to_tab_stop(state, /*forward=*/false);
      break;
    case KeyOutcome::kCancel:
      state.invalidate();
      if (state.focus == kMethod) return false;
      state.focus = state.focus == kPrivateKey ? kCertificate : kMethod;
      break;
  }
  return true;
}

bool handle_mouse(Wizard& wizard, const term::Mouse& event) {
  CertificatesState& state = wizard.certificates;
  const CertificateHitMap& areas = state.hit_map;
  const term::Mouse mouse = areas.viewport.to_page(event);
  if (clicked(mouse, areas.request_button_area)) {
    state.focus = kRequestButton;
    request_letsencrypt_certificate(wizard);
  } else if (clicked(mouse, areas.certificate_area)) {
    state.focus = kCertificate;
  } else if (clicked(mouse, areas.key_area)) {
    state.focus = kPrivateKey;
  } else if (const auto card = clicked_index(mouse, areas.method_areas)) {
    if (*card == std::to_underlying(kLetsEncrypt) && !state.letsencrypt_available) return true;
    select_source(state, *card);
    state.invalidate();
    state.focus = state.card_controls().front();
  } else {
    return false;
  }
  return true;
}

std::vector<term::KeyHint> key_hints(const Wizard& wizard) {
  const term::KeyHint tab{"Tab/Shift+Tab", "Move focus"};
  const term::KeyHint back{"Esc", "Back"};
  switch (wizard.certificates.focus) {
    case kMethod:
      return {{"↑↓", "Select source"}, tab, {"Enter", "Confirm"}, back};
    case kRequestButton:
      return {tab, {"Enter", "Request certificate"}, back};
    case kCertificate:
      return {{"Type", "Enter certificate"}, tab, {"Enter", "Next"}, back};
    case kPrivateKey:
      return {{"Type", "Enter private key"}, tab, {"Enter", "Validate"}, back};
  }
  std::unreachable();
}

}  // namespace

const Step kStep = {.on_enter = on_enter,
                    .on_exit = [](Wizard& wizard) { wizard.certificates.cancel_request(); },
                    .active_input = active_input,
                    .on_edit = [](Wizard& wizard) { wizard.certificates.invalidate(); },
                    .handle_key = handle_key,
                    .handle_mouse = handle_mouse,
                    .render = render_certificates_step,
                    .key_hints = key_hints};

void handle_message(Wizard& wizard, CertificatesValidated result) {
  CertificatesState& state = wizard.certificates;
  state.requesting.end();
  state.validated = result.details.has_value();
  state.validation_error = std::move(result.error);
  state.details = std::move(result.details);
  if (!state.validated) return;
  state.accepted_certificate = state.certificate_input.text();
  wizard.save_wizard_progress();
}

void handle_message(Wizard& wizard, CertificateProgress progress) {
  wizard.certificates.progress = std::move(progress);
}

void handle_message(Wizard& wizard, CertificateIssued result) {
  CertificatesState& state = wizard.certificates;
  state.cancel_request();
  state.validated = !result.error;
  state.validation_error = std::move(result.error);
  state.details = std::move(result.details);
  if (!state.validated) return;
  state.certificate_input.set_text(result.certificate);
  state.key_input.set_text(result.private_key);
  state.accepted_certificate = std::move(result.certificate);
  wizard.save_wizard_progress();
}

}  // namespace tovak::tolvi::wizard::certificates
