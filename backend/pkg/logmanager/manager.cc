/*
 * Keeps the registry of component writers, one for each name, and looks after them from
 * registration to closing. RegisterComponent settles the configuration, makes the directory and
 * adds the writer; later calls look the writer up by name and pass the work on to it. A background
 * task started by StartEnforcer applies the size cap to the same base directory. Close ends that
 * task before it closes the writers.
 */
#include "backend/pkg/logmanager/manager.h"

#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/logmanager/cap.h"
#include "base/os/env.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::logmanager {
namespace {

// Colors need a character device, such as a terminal, so output sent to a pipe or a regular file
// stays plain. A NO_COLOR that is set but empty does not turn them off.
bool shouldUseColors() {
  struct stat out{};
  return os::Getenv("NO_COLOR").empty() && fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode);
}

// Empty strings and numbers of zero or less mean "not set" and leave the lower layer's value, so
// an overlay cannot reset a number to 0. The environment is replaced as a whole, not merged.
void overlay(Config& config, const Config& over) {
  if (!over.color.empty()) config.color = over.color;
  if (over.max_size_mb > 0) config.max_size_mb = over.max_size_mb;
  if (over.max_backups > 0) config.max_backups = over.max_backups;
  if (over.max_age_days > 0) config.max_age_days = over.max_age_days;
  // A bool has no value for "not set", so every overlay decides on compression, even one meant to
  // change only the color.
  config.compress = over.compress;
  if (!over.format.timestamp.empty()) config.format.timestamp = over.format.timestamp;
  if (!over.format.level.empty()) config.format.level = over.format.level;
  if (!over.env.empty()) config.env = over.env;
}

Result<void> makeLogDir(const std::string& dir) {
  TRY(os::MkdirAll(dir), "failed to create log directory {}", dir);
  return {};
}

// Names come from packages, and must not lead out of the log directory.
Result<void> checkName(const std::string& name) {
  if (!os::IsSafeName(name)) return Fail("invalid component name {}", text::Quote(name));
  return {};
}

}  // namespace

Config DefaultConfig() {
  return {.color = "white",
          .max_size_mb = 50,
          .max_backups = 5,
          .max_age_days = 7,
          .compress = true,
          .format = {.timestamp = kMicrosecondLayout}};
}

Result<std::unique_ptr<Manager>> Manager::New(Options options, Clock& clock) {
  TRY(makeLogDir(options.base_dir));
  return std::unique_ptr<Manager>(new Manager(std::move(options), clock));
}

Manager::Manager(Options options, Clock& clock)
    : options_(std::move(options)), clock_(clock), use_colors_(shouldUseColors()) {}

Result<void> Manager::RegisterComponent(const std::string& name,
                                        const std::optional<Config>& settings,
                                        const std::string& parent) {
  auto taken = [&] { return Fail("component {} already registered", name); };
  // Turns away a known name before any directory or writer is made for it. The emplace further
  // down has the final say.
  if (find(name)) return taken();
  TRY(checkName(name));
  if (!parent.empty()) TRY(checkName(parent));

  const Config config = resolveConfig(name, settings);
  // The parent only adds a directory level. The registry knows the name alone, so two parents
  // cannot each have a component of the same name.
  const std::string dir = os::Join(options_.base_dir, parent, name);
  TRY(makeLogDir(dir));
  const ComponentWriter::Outputs outputs{.log_path = os::Join(dir, name + ".log"),
                                         .log_db = options_.log_db,
                                         .stdout_enabled = options_.stdout_enabled,
                                         .use_colors = use_colors_};
  auto writer = std::make_shared<ComponentWriter>(name, config, outputs, clock_, options_.zone);
  // The lock was not held while calling out, so another thread may have come first.
  if (!writers_.Lock()->emplace(name, writer).second) return taken();
  launcherlog::Info(
      "[LogManager] Registered component {} (color={}, format.ts={}, format.level={}, path={})",
      name, config.color, config.format.timestamp, config.format.level, outputs.log_path);
  return {};
}

// Later layers win: the defaults, then the settings given at registration, then the saved
// override. With a default size of 50, settings of 20 and a saved 80 the result is 80; with a
// saved 0 it stays 20.
Config Manager::resolveConfig(const std::string& name,
                              const std::optional<Config>& settings) const {
  Config config = DefaultConfig();
  if (settings) overlay(config, *settings);
  if (auto saved = options_.config_override ? options_.config_override(name) : std::nullopt) {
    launcherlog::Debug("[LogManager] Applying saved config override for {}", name);
    overlay(config, *saved);
  }
  return config;
}

Result<std::shared_ptr<ComponentWriter>> Manager::find(const std::string& name) const {
  auto writers = writers_.Lock();
  auto found = writers->find(name);
  if (found == writers->end()) return Fail("component {} not registered", name);
  // The caller gets a share in the writer, which keeps it alive once the lock is released. Work on
  // the writer is then done without holding up the registry.
  return found->second;
}

std::shared_ptr<Writer> Manager::GetWriter(const std::string& name) const {
  if (auto writer = find(name)) return *writer;
  // An unknown name is no error here, unlike in the other lookups, so a component can write before
  // it is registered.
  return NewFallbackWriter(name, options_.stdout_enabled);
}

Result<void> Manager::UpdateComponentConfig(const std::string& name, const Config& config) {
  // The configuration is passed on as given. It is not laid over the current one, so fields left
  // empty are not filled in here.
  TRY(find(name))->UpdateConfig(config);
  return {};
}

Result<Config> Manager::GetComponentConfig(const std::string& name) const {
  return TRY(find(name))->GetConfig();
}

std::map<std::string, Config> Manager::GetAllConfigs() const {
  std::map<std::string, Config> configs;
  for (const auto& [name, writer] : writers_.Get()) configs[name] = writer->GetConfig();
  return configs;
}

Result<std::string> Manager::GetComponentLogPath(const std::string& name) const {
  return TRY(find(name))->GetLogPath();
}

std::vector<std::string> Manager::GetRegisteredComponents() const {
  std::vector<std::string> names;
  for (const auto& [name, writer] : writers_.Get()) names.push_back(name);
  return names;
}

Result<int64_t> Manager::GetTotalSize() const { return CalculateTotalSize(options_.base_dir); }

void Manager::StartEnforcer(EnforcerConfig config) {
  // The task outlives this call, so it takes its own copy of the configuration. It also uses the
  // manager itself, which must therefore exist until the task has been stopped.
  tasks_.Go([this, config](const Context& ctx) {
    Ticker tick(clock_, config.interval);
    // The first pass runs at once, so a directory already over its cap does not wait a whole
    // interval.
    do {
      EnforceGlobalCap(options_.base_dir, options_.global_cap_mb, config.target_ratio);
    } while (tick.Wait(ctx));
    launcherlog::Info("[LogManager] Enforcer stopped");
  });
  launcherlog::Info("[LogManager] Started global cap enforcer (cap={}MB, interval={})",
                    options_.global_cap_mb, config.interval);
}

Result<void> Manager::Close() {
  // Stopped first, so that the enforcer does not delete files while the writers are being closed.
  tasks_.Stop();
  std::vector<std::string> failures;
  for (const auto& [name, writer] : writers_.Get()) {
    if (auto closed = writer->Close(); !closed) {
      // A failure is noted and the loop goes on, so one bad writer does not leave the others open.
      // The errors are returned together as one.
      failures.push_back(fmt::format("failed to close writer for {}: {}", name, closed.error()));
    }
  }
  if (!failures.empty()) return Fail("errors closing log writers: [{}]", fmt::join(failures, " "));
  return {};
}

}  // namespace tovak::logmanager
