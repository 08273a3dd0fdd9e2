/*
 * Runs the launcher's logging with made-up components, so that the log viewer has something to
 * show. It opens the database and the manager, empties the database, fills in a backlog of one
 * entry a second, then serves HTTP while one task per component writes random lines at a fixed
 * interval. A single cancellable context, triggered by the caller or by a signal, ends both the
 * backlog and the serving. Backlog entries go straight into the database; live lines go through
 * the manager's writers and so reach the files as well.
 */
#include "backend/cmd/korvend/logdemo/logdemo.h"

#include <fmt/ranges.h>

#include "backend/cmd/korvend/logdemo/messages.h"
#include "backend/cmd/korvend/logdemo/server.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/logdb/timestamp.h"
#include "base/http/server.h"
#include "base/os/signals.h"
#include "base/sync/timer.h"

namespace tovak::logdemo {
namespace {

// Backlog entries between two flushes: well under what the database's queue holds.
constexpr int64_t kBacklogStride = 1000;

void logBanner(const LogDemoConfig& config) {
  const std::string rule(40, '=');
  launcherlog::Info("{}", rule);
  launcherlog::Info("  LAUNCHER LOG DEMO MODE");
  launcherlog::Info("{}", rule);
  launcherlog::Info("  Backlog hours: {}", config.backlog_hours);
  launcherlog::Info("  Log rate: {} per component", config.log_rate);
  launcherlog::Info("  Components: [{}]", fmt::join(config.components, " "));
  launcherlog::Info("  Log directory: {}", config.log_dir);
  launcherlog::Info("  HTTP address: {}", config.http_addr);
  launcherlog::Info("{}", rule);
}

std::string colorOf(std::string_view component) {
  if (component == "ovix") return "cyan";
  if (component == "guacd") return "yellow";
  if (component == "rdp-proxy") return "magenta";
  return "white";
}

// A component that fails to register is only warned about, and the rest still get their turn.
void registerComponents(logmanager::Manager& manager, const LogDemoConfig& config) {
  for (const std::string& component : config.components) {
    logmanager::Config settings = logmanager::DefaultConfig();
    settings.color = colorOf(component);
    if (auto registered = manager.RegisterComponent(component, settings, "")) {
      launcherlog::Info("[DemoMode] Registered component: {} (color={})", component,
                        settings.color);
    } else {
      launcherlog::Warn("[DemoMode] failed to register component {}: {}", component,
                        registered.error());
    }
  }
}

// The database file outlives a run, so without this each start would add its backlog to the
// previous one. The log files are not touched.
Result<void> clearDatabase(logdb::LogDB& db) {
  launcherlog::Info("[DemoMode] Clearing existing log entries...");
  TRY(db.Clear(), "failed to clear database");
  launcherlog::Info("[DemoMode] Database cleared");
  return {};
}

// One line a second for each component. Returns how many, whether or not it was cancelled.
int64_t insertBacklog(const Context& ctx, logdb::LogDB& db, const LogDemoConfig& config) {
  const int64_t seconds = int64_t{config.backlog_hours} * 3600;
  // Read once, so that the components cover the same span however long the inserting takes.
  const Time now = SystemClock().Now();
  int64_t total = 0;
  for (const std::string& component : config.components) {
    launcherlog::Info("[DemoMode] Generating {} backlog entries for {}...", seconds, component);
    for (int64_t i = 0; i < seconds; ++i) {
      // True at 0 as well, which also flushes what the previous component left over: 3600 entries
      // end 600 past the last stride. Flushing before the cancel check means that the returned
      // total has left the queue.
      if (i % kBacklogStride == 0) {
        db.Flush();
        if (ctx.Done()) return total;
      }
      // For one hour, i runs from 0 to 3599 and the times from 3600 seconds ago to 1 second ago,
      // so the backlog ends just before the live lines begin.
      const Time time = Time::Unix(now.unix_seconds() - seconds + i, now.nanosecond());
      const std::string line = GetRandomLogMessage(component);
      // The stamp is written in the database's own zone, as its time bounds are compared as
      // wall-clock text. The pid is 0, for no process stands behind the entry.
      db.Insert(component, logdb::MicrosecondText(time, db.config().zone),
                ExtractLevelFromMessage(line), line, 0);
      if (++total % 10'000 == 0) launcherlog::Debug("[DemoMode] Inserted {} entries...", total);
    }
  }
  db.Flush();
  return total;
}

void populateBacklogWithCancel(const Context& ctx, logdb::LogDB& db, const LogDemoConfig& config) {
  launcherlog::Info("[DemoMode] Populating {} hours of backlog for components: [{}]",
                    config.backlog_hours, fmt::join(config.components, " "));
  launcherlog::Info("[DemoMode] Press Ctrl+C to cancel.");
  const int64_t total = insertBacklog(ctx, db, config);
  // The total alone does not tell a cancelled run from a finished one, so the context is asked.
  if (ctx.Done()) {
    launcherlog::Info("[DemoMode] Backlog population cancelled by user");
    launcherlog::Info("[DemoMode] Backlog population cancelled after {} entries", total);
  } else {
    launcherlog::Info("[DemoMode] Backlog population complete: {} total entries", total);
  }
}

void runMockComponent(const Context& ctx, const std::string& component, logmanager::Writer& writer,
                      Duration rate) {
  launcherlog::Info("[DemoMode] Mock component {} started (rate: {})", component, rate);
  // `rate` is the pause between two lines, not a count, and must be above zero, which
  // `RunDemoMode` checks. The first line comes after one such pause, and the loop ends when the
  // wait is cancelled.
  for (Ticker tick(SystemClock(), rate); tick.Wait(ctx);) {
    writer.Write(GetRandomLogMessage(component) + "\n");
  }
  launcherlog::Info("[DemoMode] Mock component {} stopped", component);
}

// An address that cannot be bound is returned as an error before "listening" is logged. Otherwise
// this blocks for as long as the server runs.
Result<void> startDemoServer(const Context& ctx, const std::string& address,
                             const http::Handler& handler) {
  launcherlog::Info("[DemoMode] Starting HTTP server on {}", address);
  auto listener = TRY(net::Listener::Tcp(address));
  launcherlog::Info("[DemoMode] HTTP server listening on {}", address);
  return http::Serve(ctx, listener, handler);
}

void serve(const Context& stop, const LogDemoConfig& config, logmanager::Manager& manager,
           const http::Handler& handler) {
  // The tasks borrow the config, manager and handler by reference, and each its component's name
  // from the config, so these must stay alive and unchanged until the tasks have ended.
  TaskGroup tasks;
  tasks.Go(stop, [&](const Context& ctx) {
    // A server that fails is logged but does not cancel `stop`; the mock components keep writing
    // until the demo is stopped.
    if (auto served = startDemoServer(ctx, config.http_addr, handler); !served) {
      launcherlog::Error("[DemoMode] HTTP server error: {}", served.error());
    }
  });
  for (const std::string& component : config.components) {
    tasks.Go(stop, [&](const Context& ctx) {
      runMockComponent(ctx, component, *manager.GetWriter(component), config.log_rate);
    });
  }
  launcherlog::Info("[DemoMode] Demo mode running. Press Ctrl+C to stop.");
  // An address like ":8080" names no host, so it is shown as "localhost:8080"; one with a host is
  // shown as it is.
  launcherlog::Info("[DemoMode] Open http://{}{} in a browser.",
                    config.http_addr.starts_with(':') ? "localhost" : "", config.http_addr);
  stop.Wait();
}

}  // namespace

Result<void> RunDemoMode(const Context& ctx, const LogDemoConfig& config, http::Handler console) {
  // Checked before anything is opened or created, so a refused config leaves nothing behind.
  if (config.log_rate <= 0s) return Fail("log rate must be above zero, not {}", config.log_rate);
  logBanner(config);
  const std::string db_path = os::Join(config.db_dir, "logs.db");
  auto db = TRY(logdb::LogDB::Open({.db_path = db_path}), "failed to open log database");
  launcherlog::Info("[DemoMode] Opened log database at {}", db_path);
  auto manager = TRY(logmanager::Manager::New({.base_dir = config.log_dir, .log_db = db}),
                     "failed to create log manager");
  registerComponents(*manager, config);

  const CancelContext stop = ctx.WithCancel();
  // Set up before the backlog, which can take long, so that Ctrl+C cancels that too and not just
  // the serving.
  os::SignalPipe signals{SIGINT, SIGTERM};
  // Declared after `stop` and `signals`, which its task uses, and therefore destroyed before them.
  TaskGroup watcher;
  watcher.Go([&](const Context& watching) {
    if (signals.Wait(watching)) stop.Cancel();
  });

  // Old entries are a nuisance but no obstacle, so the demo goes on without the clearing.
  if (auto cleared = clearDatabase(*db); !cleared) {
    launcherlog::Warn("[DemoMode] failed to clear database: {}", cleared.error());
  }
  if (config.backlog_hours > 0) populateBacklogWithCancel(stop, *db, config);
  if (stop.Done()) {
    launcherlog::Info("[DemoMode] Shutting down (cancelled during startup)...");
  } else {
    // The handler is a temporary that lives until `serve` returns. It holds plain pointers to the
    // manager and the database, which are closed only after that.
    serve(stop, config, *manager, DemoHandler({manager.get(), db.get()}, std::move(console)));
  }

  // The manager closes first because its writers insert into the database. Errors from closing are
  // dropped, and a cancelled demo counts as a success.
  launcherlog::Info("[DemoMode] Shutting down...");
  (void)manager->Close();
  (void)db->Close();
  launcherlog::Info("[DemoMode] Shutdown complete");
  return {};
}

}  // namespace tovak::logdemo
