/*
 * Serves the stored configuration over HTTP and carries it over to the machine. Handlers change
 * the record through Store::Update, directly when the change can be refused and through edit when
 * it cannot; where a failed update ends the request, RefuseUpdate picks the answer. Storing a
 * record does not put it into effect: handleApply does that, under apply_mutex_. The keyboard load
 * works the other way round and touches the machine before the record.
 */
#include "base/os/path.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/server/server.h"
#include "vozida/internal/services/applier/files.h"

namespace tovak::vozida::server {
namespace {

using config::Config;

struct KeyboardRequest {
  std::string layout;
  static constexpr auto kFields = json::Fields(json::Field("layout", &KeyboardRequest::layout));
};

struct ResetRequest {
  std::string mode;
  static constexpr auto kFields = json::Fields(json::Field("mode", &ResetRequest::mode));
};

}  // namespace

// Gives back the record as it stands after the change, so that a caller can go on with exactly
// what it stored instead of reading again and perhaps meeting a later write.
Result<Config> Server::edit(const std::function<void(Config&)>& change) {
  return store_.Update([&](Config& cfg) -> Result<void> {
    change(cfg);
    return {};
  });
}

Result<void> Server::validateKeyboardLayout(const std::string& layout) {
  const std::string path = applier::KeymapPath(layout);
  // An empty layout and "us" pass without a keymap file. For the rest the name is checked first,
  // so the disk is not searched for a path built from an unsafe name.
  if (layout.empty() || layout == "us" || (os::IsSafeName(layout) && exec_.FileExists(path)))
    return {};
  return Refuse(400,
                fmt::format("keyboard.layout: keymap data {} not present on this system", path));
}

Reply Server::handleConfig(http::Request& request) {
  if (request.method == "GET") return json::ToValue(store_.Get().WithoutPassphrases());

  const std::string body = TRY(ReadBody(request, "failed to read request body"));
  Config next = TRY(OrBadRequest(json::Read<Config>(body), "invalid request bodyJSON: "));
  const auto stored = store_.Update([&](Config& cfg) -> Result<void> {
    // An unchanged layout is not checked again, so a record whose keymap has since vanished can
    // still be saved with other changes.
    if (next.keyboard.layout != cfg.keyboard.layout)
      TRY(validateKeyboardLayout(next.keyboard.layout));
    // Taken from the stored record whatever the client sent: a PUT cannot set it.
    next.snmp.provisioned_user = cfg.snmp.provisioned_user;
    // No client ever sees the pending passphrases, so none could send them back.
    if (!next.snmp.HasPendingCredentials()) {
      next.snmp.auth_passphrase = cfg.snmp.auth_passphrase;
      next.snmp.priv_passphrase = cfg.snmp.priv_passphrase;
    }
    // Has to come last, since the lines above compare with and copy from the old record, and the
    // move leaves nothing usable in `next`.
    cfg = std::move(next);
    return {};
  });
  if (!stored) return RefuseUpdate(stored.error());
  return json::ToValue(stored->WithoutPassphrases());
}

Reply Server::handleConfigSection(http::Request& request) {
  // "/api/v1/config/keyboard" gives "keyboard". The view points into the request's path, which
  // must stay unchanged while the handler runs.
  const std::string_view name = text::TrimPrefix(request.path, "/api/v1/config/");
  if (name.empty()) return Refuse(400, "missing section name, valid: " + config::SectionNames());
  if (request.method == "GET") {
    if (auto section = store_.Get().GetSection(name)) return *std::move(section);
    return Refuse(404, fmt::format("unknown section: {}, valid: {}", name, config::SectionNames()));
  }
  if (request.method != "PATCH") return MethodNotAllowed();

  const std::string body = TRY(ReadBody(request));
  const auto stored = store_.Update([&](Config& cfg) -> Result<void> {
    TRY(cfg.PatchSection(name, body), "patch failed");
    // Looks at the patched record rather than the body, as that is what would be stored. Unlike a
    // PUT, this checks the layout even when it has not changed.
    if (name == "keyboard") TRY(validateKeyboardLayout(cfg.keyboard.layout));
    return {};
  });
  if (!stored) return RefuseUpdate(stored.error(), "validation failed after patch");
  // Dereferenced without a check, so PatchSection must fail for any name that GetSection does not
  // know.
  return *stored->GetSection(name);
}

Reply Server::handleKeyboardLoad(http::Request& request) {
  const std::string layout =
      TRY(OrBadRequest(DecodeFirst<KeyboardRequest>(request), "invalid request body: ")).layout;
  if (layout.empty()) return Refuse(400, "layout is required");
  TRY(validateKeyboardLayout(layout));
  // Loaded before it is stored, so a layout that fails to load does not reach the record.
  TRY(applier_.LoadKeymap(request.ctx, layout));
  const auto stored = edit([&](Config& cfg) { cfg.keyboard = {layout, layout}; });
  if (!stored) return RefuseUpdate(stored.error());
  return json::Value{{"status", "loaded"}, {"layout", layout}};
}

Reply Server::handleApply(http::Request&) {
  std::lock_guard lock(apply_mutex_);
  const auto stored = edit([&](Config& cfg) { snapshotInterfaceMAC(cfg); });
  if (!stored) Log("[server] apply: could not persist interface MAC: {}", stored.error());
  // A failed MAC snapshot does not stop the apply; the record is then used as it was.
  const Config applied = stored ? *stored : store_.Get();
  TRY(applier_.Apply(lifetime_, applied), "apply failed");
  // Passes the SNMP settings that were applied, because a config request does not take
  // apply_mutex_ and may have stored others meanwhile. A failure here is only logged, as the
  // machine has already changed.
  const auto committed =
      edit([&](Config& cfg) { config::CommitSNMPCredentials(cfg, applied.snmp); });
  if (!committed)
    Log("[server] apply: could not clear SNMP passphrases from config: {}", committed.error());
  return json::Value{{"status", "applied"}};
}

Reply Server::handleStatus(http::Request& request) {
  json::Value status = {{"os_setup_complete", store_.Get().os_setup_complete}};
  // A failed partition query leaves the key out, and the rest of the status is still answered.
  if (const auto slots = partitions_.GetStatus(request.ctx))
    status["partitions"] = json::ToValue(*slots);
  return status;
}

Reply Server::handleOSSetupComplete(http::Request&) {
  const bool changed = !store_.Get().os_setup_complete;
  // A repeated call writes nothing and answers with "changed" false.
  if (changed) {
    const auto stored = edit([](Config& cfg) { cfg.os_setup_complete = true; });
    if (!stored) return RefuseUpdate(stored.error());
    Log("[server] OS setup marked complete");
  }
  return json::Value{{"os_setup_complete", true}, {"changed", changed}};
}

Reply Server::handleFactoryReset(http::Request& request) {
  if (TRY(Decode<ResetRequest>(request)).mode != "full")
    return Refuse(400, "mode must be \"full\"");
  // A failed SNMP cleanup is logged and the reset goes on; only a failure to delete the config
  // ends the request with an error.
  if (auto wiped = applier_.ResetSNMP(request.ctx); !wiped) {
    Log("[server] factory reset: snmp cleanup: {}", wiped.error());
  }
  Log("[server] factory reset: deleting config file");
  TRY(store_.Reset(), "failed to delete config");
  return json::Value{{"status", "reset"},
                     {"message", "config deleted, appliance will re-enter OS setup"}};
}

}  // namespace tovak::vozida::server
