/*
 * Routes messages, keys and mouse events to the whole application's state, the file import or the
 * current mode's screens. Results of tasks come in through handle_message, which first looks for a
 * service that startup cannot do without. A DaemonStatus selects the mode and enters its screens.
 * While startup_loading is set, input is held back from the screens, apart from the request to
 * quit.
 */
#include "tolvi/src/handlers/dispatcher.h"

#include "term/mode.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/handlers/file_import_modal.h"
#include "tolvi/src/handlers/startup.h"
#include "tolvi/src/utils/clipboard.h"

namespace tovak::tolvi {
namespace {

constexpr Duration kWebUiAddressInterval = 5s;

// Finds the service in one of three ways, chosen at compile time: the message names it, its failed
// result implies it, or it is read from the error text. A successful result names none.
template <typename Message>
std::optional<UnavailableService> service_named_by(const Message& message) {
  if constexpr (std::same_as<Message, ServiceUnavailable>) {
    return message.service;
  } else if constexpr (requires { message.result; }) {
    return message.result ? std::nullopt : unavailable_service(message.result.error());
  } else {
    return error_text(message).and_then(unavailable_service_from_message);
  }
}

}  // namespace

// The order must follow the values of Stage, because screens() uses the mode as an index.
Dispatcher::Dispatcher(HandlerContext& ctx, const Modes& modes)
    : ctx_(ctx),
      app_(ctx.app),
      screens_{modes.os_setup(ctx), modes.wizard(ctx), modes.operating(ctx)} {}

void Dispatcher::handle_message(AppMessage message) {
  if (auto service = missing_service(message)) return enter_service_unavailable(*service);

  Overloaded apply{
      [&](DaemonStatus status) { enter_stage(status); },
      [&](ServiceUnavailable) {},  // Too late to matter: a screen is up.
      [&](StartupFailed failure) { handlers::report_startup_failure(ctx_, failure.error); },
      [&](RetryStartup) {
        app_.recheck_scheduled = false;
        handlers::init(ctx_);
      },
      [&](ShowError failure) { app_.error_message = std::move(failure.error); },
      [&](WebUiAddress address) { store(std::move(address)); },
      [&](MediaListed reply) { file_import::handle_message(app_.file_import, std::move(reply)); },
      [&](MediaFilesListed reply) {
        file_import::handle_message(app_.file_import, std::move(reply));
      },
      [&](MediaFileRead reply) { file_import::handle_message(app_.file_import, std::move(reply)); },
      [&](ClipboardRead clipboard) { paste_into_active_input(clipboard.text); },
      [&](Tick) { on_tick(); },
      [&](Idle) { app_.quit_requested = true; },
      [&](ModeMessage sealed) {
        // A reply meant for a mode that has since been left is dropped.
        if (sealed.mode == app_.mode) screens().handle_message(std::move(sealed));
      },
  };
  std::visit(apply, std::move(message));
}

// Once a screen is up it shows its own errors, and the console stays where it is.
std::optional<UnavailableService> Dispatcher::missing_service(const AppMessage& message) const {
  // A StartupFailed counts as starting by itself, even when neither flag is set.
  bool starting = app_.startup_loading || app_.awaited_service ||
                  std::holds_alternative<StartupFailed>(message);
  if (!starting) return std::nullopt;
  return std::visit([](const auto& kind) { return service_named_by(kind); }, message);
}

void Dispatcher::enter_service_unavailable(UnavailableService service) {
  // Every mode gives up its requests, not just the current one. The import keeps no handle to
  // cancel, so only its flag is reset; left set, it would limit the modal to Esc.
  for (const auto& mode : screens_) mode->abandon_requests();
  app_.file_import.loading = false;
  handlers::wait_for_service(ctx_, service);
}

void Dispatcher::enter_stage(DaemonStatus status) {
  app_.error_message.reset();
  app_.status_message.reset();
  app_.awaited_service.reset();
  app_.recheck_scheduled = false;
  app_.startup_loading = true;
  app_.is_appliance = status.is_appliance;
  // Must come before screens(), which picks the screens by this mode.
  app_.mode = status.stage;
  screens().on_enter();
}

void Dispatcher::store(WebUiAddress address) {
  app_.web_ui_address = std::move(address.url);
  app_.web_ui_local_only = address.local_only;
  // Once the system configuration is loaded, its values win. Until then the reply fills them in,
  // and a missing one leaves the old value.
  if (app_.system_config_loaded) return;
  app_.timezone = address.timezone.value_or(app_.timezone);
  app_.ssh_port = address.ssh_port.value_or(app_.ssh_port);
}

void Dispatcher::on_tick() {
  app_.spinner.tick();
  // While a service is awaited only the spinner moves on.
  if (!app_.awaited_service) screens().on_tick();

  if (app_.mode == Stage::kOsSetup || app_.web_ui_address) return;
  // The first fetch happens at once, later ones when at least 5 s have passed, until an address is
  // stored.
  if (!app_.web_ui_fetched_at ||
      ctx_.clock.Since(*app_.web_ui_fetched_at) >= kWebUiAddressInterval) {
    handlers::fetch_web_ui_address(ctx_);
  }
}

bool Dispatcher::importing_file() const {
  return app_.mode == Stage::kTovakWizard && app_.file_import.is_open;
}

// Nothing but Control+c may act behind the loading screen: on a screen that nobody sees, an arrow
// key is enough to erase the saved progress.
void Dispatcher::handle_key(term::Key key) {
  if (key == term::Key(U'c', term::kControl)) app_.quit_requested = true;
  if (app_.quit_requested || app_.startup_loading) return;
  if (key.is('v') && key.has(term::kControl)) return try_paste_clipboard();

  // Cleared before the key is handled, so that an error raised by the handling stays visible.
  app_.error_message.reset();
  if (!importing_file()) return screens().handle_key(key);
  // Text comes back only when a previewed file is confirmed. The modal is closed by then, and the
  // content goes where a paste would go.
  if (auto text = file_import::handle_key(ctx_, key)) paste_into_active_input(*text);
}

void Dispatcher::handle_mouse(const term::Mouse& mouse) {
  // Recorded ahead of the loading check, so the position stays current while clicks are held back.
  if (!term::full_color()) app_.mouse_position = mouse;
  if (app_.startup_loading) return;
  if (is_click(mouse)) app_.error_message.reset();
  if (importing_file()) return file_import::handle_mouse(ctx_, mouse);
  screens().handle_mouse(mouse);
}

void Dispatcher::paste_into_active_input(std::string_view text) {
  // A clipboard reply can arrive after loading has begun again, so the check is needed here as
  // well as in handle_key.
  if (!app_.startup_loading) screens().paste_into_active_input(text);
}

void Dispatcher::try_paste_clipboard() {
  if (!term::full_color()) return;
  // Reading may block, so a task does it and the text returns as a ClipboardRead. If there is
  // none, nothing is posted.
  ctx_.spawn([](const Task& task) {
    if (auto text = read_clipboard(task)) task.post(ClipboardRead{*std::move(text)});
  });
}

}  // namespace tovak::tolvi
