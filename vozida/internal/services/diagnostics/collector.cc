/*
 * Gathers what goes into a diagnostics bundle while the download is already under way. Collect
 * opens collection.log in the archive, and ProgressLog sends a line there for each step, so bytes
 * keep flowing. Meanwhile Collector probes for an upgrade, runs the commands of each section and
 * walks the storage. Their results build up in a Bundle in memory, which goes back to the caller
 * to be written.
 */
#include "vozida/internal/services/diagnostics/collector.h"

#include <algorithm>
#include <future>

#include "base/os/env.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "vozida/internal/services/diagnostics/reports.h"

namespace tovak::vozida::diagnostics {
namespace {

constexpr char kUpgradeReason[] =
    "an OS upgrade is staging or flipping; skipped to avoid racing the upgrade orchestrator";

struct Upgrade {
  std::string phase;
  static constexpr auto kFields = json::Fields(json::Field("phase", &Upgrade::phase));
};

struct UpgradeList {
  std::vector<Upgrade> upgrades;
  static constexpr auto kFields = json::Fields(json::Field("upgrades", &UpgradeList::upgrades));
};

// A failed write here ends the collection, as callers pass it up through TRY. That is how a caller
// who has gone away stops the work.
class ProgressLog {
 public:
  explicit ProgressLog(BundleWriter& out) : out_(out) {}

  Result<void> Open(Time now) {
    // Stored without compression, because a compressor would hold short lines back and the
    // download would seem to stall.
    TRY(out_.Create("collection.log", now, archive::ZipWriter::Method::kStore));
    return out_.Write(
        fmt::format("# Tovak debug bundle -- collection trace\n"
                    "# Started {} UTC. The left column is seconds since then.\n"
                    "#\n"
                    "# Every line here is also what keeps the download alive: a bundle that\n"
                    "# produces no bytes while it works looks like a dead connection.\n",
                    Zone::Utc().Format("%Y-%m-%d %H:%M:%S", now)));
  }

  template <typename... Args>
  Result<void> Line(fmt::format_string<const Args&...> format, const Args&... args) {
    // After 12.34 seconds a line begins with "   12.3", padded to seven places so that the texts
    // line up.
    return out_.Write(fmt::format("{:7.1f}  {}\n", Seconds(SystemClock().Since(start_)),
                                  fmt::format(format, args...)));
  }

  // Runs `step` in a task and shows signs of life until it ends. What it throws is thrown here.
  Result<void> While(const Context& ctx, std::string_view label,
                     std::function<void(const Context&)> step) {
    // Keeps an exception from `step` in its future, so done.Fire() is reached even then. Otherwise
    // the loop below would wait for ever.
    std::packaged_task<void(const Context&)> task(std::move(step));
    Signal done;
    // Declared after the task and the signal, and so destroyed before them when a failed Line
    // returns early. The running task refers to both.
    TaskGroup tasks;
    const auto started = tasks.Go(ctx, [&](const Context& ctx) {
      task(ctx);
      done.Fire();
    });
    if (!started) return Fail("cannot start a task for {}", label);
    while (!done.WaitFor(2s)) TRY(Line("  ..     {} still running", label));
    // The signal fires from inside the task, which may still be returning from it, so the task
    // itself has to be awaited too.
    tasks.Wait();
    // Throws again here whatever the step threw.
    task.get_future().get();
    return {};
  }

 private:
  BundleWriter& out_;
  const Instant start_ = SystemClock().Monotonic();
};

class Collector {
 public:
  Collector(const GenerateOptions& options, Redactor& redactor, ProgressLog& log)
      : options_(options), runner_(options, redactor), log_(log) {}

  Result<void> Collect(const Context& ctx, Bundle& bundle) {
    TRY(log_.While(ctx, "upgrade in-flight probe", [&](const Context& ctx) {
      // A probe supplied in the options takes the place of asking korvend.
      upgrading_ =
          options_.upgrade_in_flight ? options_.upgrade_in_flight(ctx) : upgradeInFlight(ctx);
    }));
    for (const SectionSpec& spec : options_.sections) {
      TRY(ctx.Check());
      TRY(log_.Line("{}", spec.title));
      Section section{.name = spec.name, .title = spec.title};
      for (const Command& command : spec.commands)
        section.results.push_back(TRY(runOrSkip(ctx, command)));
      // Added only once all its commands are through. If one throws, this section is lost but the
      // earlier ones stay in the bundle.
      bundle.sections.push_back(std::move(section));
    }
    if (!options_.skip_usage) TRY(walkStorage(ctx, bundle));
    // A storage walk cut short is merely logged, so this last check keeps a cancelled collection
    // from passing for a complete one.
    return ctx.Check();
  }

 private:
  Result<CommandResult> runOrSkip(const Context& ctx, const Command& command) {
    TRY(ctx.Check());
    if (command.requires_idle_upgrade && upgrading_) {
      TRY(log_.Line("  skip   {}", command.label));
      // A skipped command still leaves a result, so the bundle shows that it was left out and why.
      return CommandResult{.label = command.label, .argv = command.argv, .skipped = kUpgradeReason};
    }
    CommandResult result;
    TRY(log_.While(ctx, command.label,
                   [&](const Context& ctx) { result = runner_.Run(ctx, command); }));
    std::string status = result.exit_code == 0 ? "ok" : fmt::format("exit {}", result.exit_code);
    // An error outranks the exit code: a result with an error text reads "failed" even if its code
    // is 0.
    if (!result.error.empty()) status = "failed";
    TRY(log_.Line("  {:<6} {} ({})", status, command.label, Round(result.duration, 1ms)));
    return result;
  }

  // True unless korvend says plainly that none is.
  bool upgradeInFlight(const Context& ctx) {
    // With -f curl exits with a nonzero code on an HTTP error status, so an error page is not
    // taken for a list.
    const CommandResult probe =
        runner_.Run(ctx, {.argv = {"curl", "-fsS", "--max-time", "5", kUpgradesUrl}});
    const auto list = json::Read<UpgradeList>(probe.out);
    if (!probe.error.empty() || probe.exit_code != 0 || !list) return true;
    return std::ranges::any_of(list->upgrades, [](const Upgrade& upgrade) {
      // Any phase not named here counts as under way, including one this code has never heard of.
      // A list of "applied" and "staging" gives true, and an empty list gives false.
      constexpr std::string_view kAtRest[] = {"", "pending", "applied", "failed"};
      return std::ranges::count(kAtRest, upgrade.phase) == 0;
    });
  }

  Result<void> walkStorage(const Context& ctx, Bundle& bundle) {
    TRY(ctx.Check());
    const std::string& root = options_.root;
    Result<Usage> usage;
    TRY(log_.While(ctx, "storage walk of " + root,
                   [&](const Context& ctx) { usage = WalkUsage(ctx, root); }));
    // A failed walk costs the bundle only its usage figures. The error returned here, if any, is
    // that of writing the line.
    if (!usage) return log_.Line("  failed storage walk of {} ({})", root, usage.error());
    bundle.usage = *std::move(usage);
    return log_.Line("  ok     storage walk of {} ({} across {} files)", root,
                     HumanBytes(bundle.usage->total_bytes), bundle.usage->total_files);
  }

  const GenerateOptions& options_;
  Runner runner_;
  ProgressLog& log_;
  // Assumes an upgrade until the probe has answered, so that commands needing an idle system are
  // not run by default.
  bool upgrading_ = true;
};

}  // namespace

Result<Bundle> Collect(const Context& ctx, const GenerateOptions& options, Redactor& redactor,
                       BundleWriter& out) {
  Bundle bundle{.generated_at = SystemClock().Now(), .hostname = os::Hostname().value_or("")};
  ProgressLog log(out);
  TRY(log.Open(bundle.generated_at));
  // Only exceptions are turned into a section of the bundle. A failed Result, such as a cancelled
  // context or a refused write, leaves through TRY, and then there is no bundle.
  try {
    TRY(Collector(options, redactor, log).Collect(ctx, bundle));
  } catch (const std::exception& fault) {
    // Half a bundle still helps whoever has to look into this machine.
    bundle.sections.push_back({"collection-error",
                               "Collection error",
                               {{.label = "collector panicked", .error = fault.what()}}});
  }
  TRY(log.Line("collected; writing the bundle"));
  return bundle;
}

}  // namespace tovak::vozida::diagnostics
