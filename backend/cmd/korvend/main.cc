// korvend runs the product: its wizard, its components, the API and the web console.

#include <csignal>

#include "backend/cmd/korvend/daemon/daemon.h"
#include "backend/cmd/korvend/logdemo/logdemo.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/paths/paths.h"
#include "base/flags/flags.h"
#include "base/os/env.h"
#include "base/os/limits.h"
#include "base/os/signals.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak {
namespace frontend_dist {
os::EmbeddedFiles Files();
}

namespace {

// What whoever started korvend is to do next.
enum ExitCode {
  kStop = 0,
  kFailure = 1,
  kSelfUpdate = 42,           // Start it again, through the link.
  kApplianceCoreUpdate = 43,  // Promote the staged bundle first.
};

// Also serves daemonOptions as the sign that the flag was left at its default.
constexpr char kDefaultIPCSocket[] = "/run/launcher/ipc.sock";

// For the `restarting` events, and the reply that asked for the restart, to reach their clients.
constexpr Duration kDrainTime = 500ms;

// The fields hold the defaults and receive the parsed values. Flags hands out pointers to them, so
// the object must neither move nor die while the returned set is in use.
struct CommandLine {
  flags::Set Flags() {
    flags::Set set("korvend");
    set.Add("config", &config, "Path to configuration file");
    set.Add("db", &db, "Path to encrypted database");
    set.Add("http", &http, "HTTP server address for web UI and API");
    set.Add("ipc-socket", &ipc_socket, "Unix socket path for IPC with main component");
    set.Add("dev", &dev, "Enable development mode (additional logging, etc.)");
    set.Add("deployment", &deployment, "Deployment mode: container | appliance");
    set.Add("log-demo-mode", &log_demo_mode, "Run in log demo mode for testing the log viewer");
    set.Add("log-demo-hours", &log_demo_hours, "Hours of backlog to generate in demo mode");
    set.Add("log-demo-rate", &log_demo_rate, "Log generation rate per component in demo mode");
    set.Add("log-demo-dir", &log_demo_dir,
            "Log directory for demo mode (defaults to standard log dir)");
    return set;
  }

  std::string config = paths::ConfigPath();
  std::string db = paths::DBPath();
  std::string http = ":8080";
  std::string ipc_socket = kDefaultIPCSocket;
  bool dev = false;
  std::string deployment = "container";
  bool log_demo_mode = false;
  int log_demo_hours = 2;
  Duration log_demo_rate = 1s;
  std::string log_demo_dir;
};

daemon::DeploymentMode parseDeploymentMode(const std::string& flag) {
  // The environment variable goes before the flag. Anything but the exact word "appliance" means
  // container, so "Appliance" does too.
  return os::Getenv("LAUNCHER_DEPLOYMENT_MODE", flag) == "appliance"
             ? daemon::DeploymentMode::kAppliance
             : daemon::DeploymentMode::kContainer;
}

// In development mode the IPC socket moves to /tmp only if the path equals the default. Another
// path given by flag is kept, but giving the default explicitly has the same effect as leaving the
// flag out.
daemon::Options daemonOptions(const CommandLine& line) {
  if (line.dev) launcherlog::Info("Running in development mode");
  return {
      .config_path = line.config,
      .db_path = line.db,
      .ipc_socket_path = line.dev && line.ipc_socket == kDefaultIPCSocket
                             ? "/tmp/tovak-dev/launcher/ipc.sock"
                             : line.ipc_socket,
      .vozida_socket_path =
          os::Getenv("LAUNCHER_VOZIDA_SOCKET", line.dev ? "/tmp/tovak-dev/vozida.sock" : ""),
      .deployment_mode = parseDeploymentMode(line.deployment),
      .frontend = daemon::GetFrontendFS(frontend_dist::Files()),
  };
}

// The log directory is chosen by the last rule that applies: the standard one, then the
// development one, then -log-demo-dir. With both -dev and -log-demo-dir=/x the lines go to /x. The
// database directory keeps its default in each case.
ExitCode runDemo(const CommandLine& line) {
  logdemo::LogDemoConfig config = logdemo::DefaultDemoConfig();
  config.backlog_hours = line.log_demo_hours;
  config.log_rate = line.log_demo_rate;
  config.http_addr = line.http;
  if (line.dev) config.log_dir = "/tmp/tovak-dev/logs";
  if (!line.log_demo_dir.empty()) config.log_dir = line.log_demo_dir;

  auto console = daemon::GetFrontendFS(frontend_dist::Files());
  // Without a usable frontend the demo still runs, with a default-constructed FrontendFS as its
  // console.
  auto ran = logdemo::RunDemoMode({}, config, console.value_or(daemon::FrontendFS()));
  if (ran) return kStop;
  stdlog::Default().Print(fmt::format("Demo mode failed: {}", ran.error()));
  return kFailure;
}

// Runs the daemon's two long tasks until something ends the process.
class Lifetime {
 public:
  Lifetime(daemon::Daemon& daemon, const std::string& address) : daemon_(daemon) {
    tasks_.Go([this, address](const Context&) {
      launcherlog::Info("Starting HTTP server on {}", address);
      // Only a failure is reported. A server that returns without error leaves the channel empty
      // and does not end Await.
      if (auto served = daemon_.StartServer(address); !served)
        server_error_.TrySend(served.error());
    });
    tasks_.Go([this](const Context&) {
      // The loop ends only when told to, or by an exception.
      Defer report([this] { run_error_.TrySend(Error("the main loop ended")); });
      daemon_.Run();
    });
  }

  // Blocks until one of the five sources is ready, then looks at them in a fixed order. If several
  // are ready together, a signal wins over a failure, and a failure over an update: SIGTERM during
  // a requested update gives kStop.
  ExitCode Await(os::SignalChannel& signals) {
    const daemon::RestartSignals& restart = daemon_.restart();
    WaitAny(signals, run_error_, server_error_, restart.ApplianceCoreUpdateChan(),
            restart.SelfUpdateChan());
    if (auto signal = signals.TryReceive()) {
      launcherlog::Info("Received signal: {}", os::SignalName(*signal));
      return kStop;
    }
    if (auto error = run_error_.TryReceive()) {
      launcherlog::Error("Daemon fatal error: {}", *error);
      return kFailure;
    }
    if (auto error = server_error_.TryReceive()) {
      launcherlog::Error("HTTP server fatal error: {}", *error);
      return kFailure;
    }
    if (restart.ApplianceCoreUpdateChan().Fired()) {
      launcherlog::Info("Appliance-core update requested, shutting down for restart");
      return kApplianceCoreUpdate;
    }
    // Nothing is tested here, because the self-update is the one source left.
    launcherlog::Info("Self-update requested, shutting down for restart");
    return kSelfUpdate;
  }

  // The order matters. Clients get their drain time while the server still runs, Cancel then tells
  // both tasks to end, and Close comes after Wait, when neither task uses the daemon any more. A
  // failed Close is logged but leaves the exit code as it was.
  void Shutdown() {
    launcherlog::Info("Shutting down gracefully...");
    if (daemon_.restart().RestartNotify().Fired()) Context().Sleep(kDrainTime);
    daemon_.Cancel();
    tasks_.Wait();
    if (auto closed = daemon_.Close(); !closed)
      launcherlog::Error("Error during shutdown: {}", closed.error());
    launcherlog::Info("Shutdown complete");
  }

 private:
  daemon::Daemon& daemon_;
  // Room for one error lets a task leave its report and finish even if nobody reads it, as happens
  // when the main loop ends after Cancel.
  Channel<Error> run_error_{1};
  Channel<Error> server_error_{1};
  // Declared last, so it is destroyed first, while the channels that its tasks write to still
  // exist.
  TaskGroup tasks_;
};

ExitCode runDaemon(const CommandLine& line) {
  // Before all else, so that a signal during the start is an orderly stop too.
  os::SignalChannel signals{SIGINT, SIGTERM};

  auto created = daemon::Daemon::New(daemonOptions(line));
  if (!created) {
    stdlog::Default().Print(fmt::format("Failed to create daemon: {}", created.error()));
    return kFailure;
  }
  // `created` owns the daemon and is declared before `lifetime`, so the daemon outlives the tasks
  // that refer to it.
  daemon::Daemon& daemon = **created;
  Lifetime lifetime(daemon, line.http);
  launcherlog::Info("korvend started successfully");
  launcherlog::Info("State: {}, Mode: {}, Deployment: {}", daemon.GetState(),
                    String(daemon.GetMode()), String(daemon.GetDeploymentMode()));

  const ExitCode code = lifetime.Await(signals);
  lifetime.Shutdown();
  return code;
}

}  // namespace
}  // namespace tovak

int main(int argc, char** argv) {
  using namespace tovak;
  // Otherwise a write to a connection that the client has closed could kill the process.
  os::IgnoreSigpipe();
  os::RaiseDescriptorLimit();
  os::ReturnLargeBlocks();
  // Installed before any task starts. If the main loop throws, the text is logged here, while the
  // Defer in Lifetime makes Await return kFailure.
  TaskGroup::OnException(
      [](std::string_view what) { launcherlog::Error("Task failed: {}", what); });

  CommandLine line;
  // A value here means that parsing already settles the outcome, and it becomes the exit status.
  if (auto status = line.Flags().ParseOrExplain(flags::Arguments(argc, argv))) return *status;
  return line.log_demo_mode ? runDemo(line) : runDaemon(line);
}
