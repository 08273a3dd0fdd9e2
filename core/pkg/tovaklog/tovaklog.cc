/*
 * Writes levelled log lines through a LineWriter and carries out Fatal and Panic. A message that
 * passes the level check is trimmed, marked with its level and prefix, printed, and then handed to
 * the hook of its level. Level, hooks, exit deadline and extra loggers come from one process-wide
 * Config, while the prefix belongs to a single logger and the writer is shared with its children.
 */
#include "core/pkg/tovaklog/tovaklog.h"

#include <unwind.h>

#include <cstdlib>

#include "base/sync/context.h"
#include "base/text/text.h"

namespace tovak::tovaklog {
namespace {

// Code after a Fatal or Panic on this logger does run, as both simply return.
class NoopLogger final : public Logger {
  std::string Prefix() const override { return ""; }
  void SetPrefix(std::string) override {}
  std::optional<std::pair<size_t, size_t>> PrefixIndices(std::string_view) const override {
    return std::nullopt;
  }
  stdlog::Output Writer() const override { return nullptr; }
  void SetOutput(stdlog::Output) override {}
  bool enabled(int) const override { return false; }
  void write(int, std::string_view) override {}
  void fatal(const std::string&) override {}
  void panic(const std::string&) override {}
};

// Bare addresses: backtrace(3), which could name them, needs glibc.
void printStack() {
  // Captures nothing, so that it converts to the plain function pointer the unwinder takes.
  auto print_frame = [](_Unwind_Context* frame, void*) {
    // Bypasses the logger's writer, so the stack goes to standard error even when the log is
    // redirected.
    stdlog::WriteToStderr(fmt::format("\tat {:#x}\n", _Unwind_GetIP(frame)));
    return _URC_NO_REASON;
  };
  _Unwind_Backtrace(print_frame, nullptr);
}

}  // namespace

std::string_view LevelToString(int level) {
  // The level is the position: 5 gives W, 7 gives I. Position 6 has no name, and numbers out of
  // range fall back to position 0.
  constexpr std::string_view kMarks = "?XEEEW?IDT";
  return kMarks.substr(level >= kEmergency && level <= kTrace ? level : 0, 1);
}

// The prefix is fixed now, so renaming the parent later does not rename the child; redirecting
// either one's output redirects both.
StdLogger StdLogger::NewChildLogger(std::string_view name) const {
  return {writer_, fmt::format("{}-{}", Prefix(), name)};
}

void StdLogger::SetPrefix(std::string prefix) {
  if (this == &Default()) {
    // Lines printed straight to the process-wide log carry no level of their own, so its prefix
    // supplies the info mark.
    stdlog::Default().SetPrefix(fmt::format("{} [{}] ", LevelToString(kInfo), prefix));
    stdlog::Default().SetHead(stdlog::Head::kSeconds);
  }
  prefix_.Set(std::move(prefix));
}

std::optional<std::pair<size_t, size_t>> StdLogger::PrefixIndices(std::string_view line) const {
  std::string tag = fmt::format("[{}] ", Prefix());
  size_t start = line.find(tag);
  if (start == line.npos) return std::nullopt;
  return std::pair(start, start + tag.size());
}

void StdLogger::SetOutput(stdlog::Output output) {
  // Passes a copy, because the next line moves the output away.
  if (this == &Default()) stdlog::Default().SetOutput(output);
  writer_->SetOutput(std::move(output));
}

bool StdLogger::enabled(int level) const { return GetConfig().level >= level; }

void StdLogger::write(int level, std::string_view message) {
  const Config& config = GetConfig();
  message = text::TrimSpace(message);
  // Holds at exactly kDebug, where the stack shows who logged nothing. At other levels the line
  // goes out with no text after its prefix.
  if (message.empty() && config.level == kDebug) {
    printStack();
    message = "[EMPTY]";
  }
  std::string prefix = Prefix();
  writer_->Print(
      fmt::format("{} [{}] {}", LevelToString(level), prefix.empty() ? "-" : prefix, message));
  // The hook gets the trimmed message without mark or prefix, after the line is out. Filtered
  // messages never come this far.
  if (auto hook = config.hooks.find(level); hook != config.hooks.end()) hook->second(message);
}

void StdLogger::fatal(const std::string& message) {
  // The level filter may drop this line, but the wait and the exit follow all the same.
  LogMsg(kFatal, message);
  Duration wait = GetConfig().no_exit_deadline - SystemClock().Now();
  if (wait > 0s) Context().Sleep(wait);
  std::_Exit(1);
}

void StdLogger::panic(const std::string& message) {
  LogMsg(kPanic, message);
  throw Fault(message);
}

// These two are never destroyed, so that a thread may log while the process exits.
StdLogger& Default() {
  static auto* logger = new StdLogger(std::make_shared<stdlog::LineWriter>(), "");
  return *logger;
}

Config& GetConfig() {
  static auto* config = new Config;
  return *config;
}

StdLogger NewLogger(std::string prefix) {
  // Takes the default logger's output as it stands now; redirecting the default later does not
  // reach this logger.
  return {std::make_shared<stdlog::LineWriter>(Default().Writer()), std::move(prefix)};
}

Logger& ExtraOrNoop(const std::string& name) {
  static NoopLogger noop;
  const auto& extras = GetConfig().extras;
  auto extra = extras.find(name);
  return extra != extras.end() ? *extra->second : noop;
}

}  // namespace tovak::tovaklog
