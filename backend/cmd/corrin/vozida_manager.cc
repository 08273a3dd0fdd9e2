#include "backend/cmd/corrin/vozida_manager.h"

#include <csignal>

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "backend/cmd/corrin/probe.h"
#include "backend/cmd/corrin/staging.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

constexpr char kSuperviseVariable[] = "CORRIN_SUPERVISE_VOZIDA";
// vozida waits for the network's carrier and applies the whole configuration before it listens.
constexpr Duration kReadyTimeout = 120s;
constexpr Duration kRespawnDelay = 2s;
constexpr Duration kStopGrace = 30s;

bool supervised() {
  const std::string value = os::Getenv(kSuperviseVariable, "true");
  auto wanted = text::ParseBool(value);
  if (!wanted) Log("Ignoring invalid {}={}", kSuperviseVariable, text::Quote(value));
  return wanted.value_or(true);
}

std::string describe(const Result<os::ExitStatus>& status) {
  if (!status) return status.error().message();
  return status->ok() ? "<nil>" : status->ToString();
}

}  // namespace

VozidaManager::VozidaManager(std::optional<gid_t> tovak_gid, const std::atomic<bool>& shutting_down,
                             os::RotatingFile& console, Clock& clock)
    : tovak_gid_(tovak_gid), shutting_down_(shutting_down), clock_(clock), console_(console) {}

void VozidaManager::Start() {
  if (!supervised()) return Log("Vozida supervision disabled via {}", kSuperviseVariable);
  if (auto staged = StageVozida(); !staged) {
    Log("Warning: vozida staging failed: {}", staged.error());
  }
  if (auto spawned = spawn(); !spawned) return Log("Failed to start vozida: {}", spawned.error());
  if (auto ready = waitReady(); !ready) Log("{} — starting korvend anyway", ready.error());
}

Result<void> VozidaManager::Restart() {
  if (!supervised()) return {};
  Stop();
  TRY(spawn());
  return waitReady();
}

void VozidaManager::Stop() {
  std::unique_lock lock(mutex_);
  const auto process = std::exchange(current_, nullptr);
  lock.unlock();
  if (!process) return;

  Log("Stopping vozida (pid {})", process->pid());
  process->SignalGroup(SIGTERM);
  if (process->Wait(Context().WithTimeout(kStopGrace, clock_))) return;
  Log("Vozida ignored SIGTERM, sending SIGKILL");
  process->SignalGroup(SIGKILL);
}

Result<void> VozidaManager::spawn() {
  std::lock_guard lock(mutex_);
  return spawnLocked();
}

Result<void> VozidaManager::spawnLocked() {
  const std::string binary = paths::VozidaBinary();
  TRY(os::Stat(binary), "vozida binary not available at {}", binary);
  const os::Command command{
      .argv = {binary, "--socket", paths::VozidaSocket(), "--config", paths::VozidaConfigPath()},
      .err = os::Stream::Stdout(),
      .own_group = true};
  auto process = std::make_shared<os::Process>(TRY(os::Process::Start(command), "start vozida"));
  if (!watchers_.Go([this, process](const Context& ctx) { watch(ctx, process); })) {
    return Fail(Error::FromErrno(EAGAIN), "start vozida");
  }
  current_ = process;
  Log("Started vozida (pid {})", process->pid());
  return {};
}

// Deciding to respawn and recording the new process are one step, so a Stop either comes first and
// prevents it, or comes after and finds it.
void VozidaManager::watch(const Context& ctx, const std::shared_ptr<os::Process>& process) {
  const auto status = console_.Follow(ctx, process);
  std::unique_lock lock(mutex_);
  if (ctx.Done() || supersededLocked(process)) return;
  lock.unlock();

  Log("Vozida exited unexpectedly ({}), restarting in {}", describe(status), kRespawnDelay);
  if (!ctx.Sleep(kRespawnDelay, clock_)) return;

  lock.lock();
  if (supersededLocked(process)) return;
  if (auto spawned = spawnLocked(); !spawned) Log("Failed to restart vozida: {}", spawned.error());
}

bool VozidaManager::supersededLocked(const std::shared_ptr<os::Process>& process) const {
  return current_ != process || shutting_down_;
}

Result<void> VozidaManager::waitReady() {
  Log("Waiting for vozida on {} (timeout {})", paths::VozidaSocket(), kReadyTimeout);
  if (!AwaitVozida(kReadyTimeout, clock_)) {
    return Fail("vozida did not become ready within {}", kReadyTimeout);
  }
  Log("Vozida is ready");
  chownSocket();
  return {};
}

void VozidaManager::chownSocket() const {
  if (!tovak_gid_) return;
  const std::string socket = paths::VozidaSocket();
  if (auto owned = os::Chown(socket, {.uid = 0, .gid = *tovak_gid_}); !owned) {
    return Log("Failed to set vozida socket group: {}", owned.error());
  }
  if (auto opened = os::Chmod(socket, 0660); !opened) {
    Log("Failed to set vozida socket mode: {}", opened.error());
  }
}

}  // namespace tovak::corrin
