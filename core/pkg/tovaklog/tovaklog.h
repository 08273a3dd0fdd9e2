// The loggers of the core library. A line reads "2026/01/31 23:59:59 W [prefix] message".

#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/sync/guarded.h"
#include "base/time/time.h"
#include "core/pkg/slicetools/strings.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::tovaklog {

// Higher is more verbose. Any other number may be logged at, too.
enum Level : int {
  kEmergency = 1,
  kPanic = 2,
  kFatal = 3,
  kError = 4,
  kWarn = 5,
  kInfo = 7,
  kDebug = 8,
  kTrace = 9,
};

// The mark of a level, "?" for one without a name.
std::string_view LevelToString(int level);

// What Panic throws.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Safe for any thread. The plain operations join their values with blanks; those ending in "f"
// take a format.
class Logger {
 public:
  virtual ~Logger() = default;

  template <typename... Args>
  using Format = fmt::format_string<const Args&...>;

  void LogMsg(int level, const auto&... values) {
    if (enabled(level)) write(level, slicetools::StringJoin(values...));
  }
  template <typename... Args>
  void LogMsgf(int level, Format<Args...> format, const Args&... args) {
    if (enabled(level)) write(level, fmt::format(format, args...));
  }

  // clang-format off
  void Debug(const auto&... values)   { LogMsg(kDebug, values...); }
  void Info(const auto&... values)    { LogMsg(kInfo, values...); }
  void Print(const auto&... values)   { LogMsg(kInfo, values...); }
  void Println(const auto&... values) { LogMsg(kInfo, values...); }
  void Warn(const auto&... values)    { LogMsg(kWarn, values...); }
  void Error(const auto&... values)   { LogMsg(kError, values...); }
  template <typename... A> void Debugf(Format<A...> f, const A&... a) { LogMsgf(kDebug, f, a...); }
  template <typename... A> void Infof(Format<A...> f, const A&... a)  { LogMsgf(kInfo, f, a...); }
  template <typename... A> void Printf(Format<A...> f, const A&... a) { LogMsgf(kInfo, f, a...); }
  template <typename... A> void Warnf(Format<A...> f, const A&... a)  { LogMsgf(kWarn, f, a...); }
  template <typename... A> void Errorf(Format<A...> f, const A&... a) { LogMsgf(kError, f, a...); }

  // Fatal ends the process with status 1 and no clean-up. Panic throws a Fault.
  void Fatal(const auto&... values)   { fatal(slicetools::StringJoin(values...)); }
  void Fatalln(const auto&... values) { Fatal(values...); }
  void Panic(const auto&... values)   { panic(slicetools::StringJoin(values...)); }
  void Panicln(const auto&... values) { Panic(values...); }
  template <typename... A>
  void Fatalf(Format<A...> f, const A&... a) { fatal(fmt::format(f, a...)); }
  template <typename... A>
  void Panicf(Format<A...> f, const A&... a) { panic(fmt::format(f, a...)); }
  // clang-format on

  virtual std::string Prefix() const = 0;
  virtual void SetPrefix(std::string prefix) = 0;
  // Where "[prefix] " first starts and ends in a line.
  virtual std::optional<std::pair<size_t, size_t>> PrefixIndices(std::string_view line) const = 0;
  virtual stdlog::Output Writer() const = 0;
  virtual void SetOutput(stdlog::Output output) = 0;

 private:
  virtual bool enabled(int level) const = 0;
  virtual void write(int level, std::string_view message) = 0;
  virtual void fatal(const std::string& message) = 0;
  virtual void panic(const std::string& message) = 0;
};

class StdLogger final : public Logger {
 public:
  StdLogger(std::shared_ptr<stdlog::LineWriter> writer, std::string prefix)
      : writer_(std::move(writer)), prefix_(std::move(prefix)) {}

  // Shares this logger's output, under the prefix "<prefix>-<name>".
  StdLogger NewChildLogger(std::string_view name) const;

  std::string Prefix() const override { return prefix_.Get(); }
  void SetPrefix(std::string prefix) override;
  std::optional<std::pair<size_t, size_t>> PrefixIndices(std::string_view line) const override;
  stdlog::Output Writer() const override { return writer_->output(); }
  void SetOutput(stdlog::Output output) override;

 private:
  bool enabled(int level) const override;
  void write(int level, std::string_view message) override;
  void fatal(const std::string& message) override;
  void panic(const std::string& message) override;

  std::shared_ptr<stdlog::LineWriter> writer_;
  Guarded<std::string> prefix_;
};

// Writes to standard error. Setting its prefix or output sets that of stdlog::Default() as well.
StdLogger& Default();
// A logger with an output of its own, at first the default logger's.
StdLogger NewLogger(std::string prefix);
// The extra logger of that name, or else one that does nothing, not even on Fatal or Panic.
Logger& ExtraOrNoop(const std::string& name);

// clang-format off
void Debug(const auto&... values) { Default().Debug(values...); }
template <typename... A>
void Debugf(Logger::Format<A...> f, const A&... a) { Default().Debugf(f, a...); }
template <typename... A>
void Warnf(Logger::Format<A...> f, const A&... a) { Default().Warnf(f, a...); }
// clang-format on

// Only the level may change once other threads log.
struct Config {
  std::atomic<int> level = kInfo;  // The most verbose that is written.
  std::map<int, std::function<void(std::string_view message)>> hooks;
  Time no_exit_deadline;  // Fatal waits for it.
  std::map<std::string, std::shared_ptr<Logger>> extras;
};
Config& GetConfig();

}  // namespace tovak::tovaklog
