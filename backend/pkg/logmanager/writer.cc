/*
 * Turns chunks of a component's output into stamped lines and hands each one to the rotating file,
 * to standard output if enabled, and to the database if there is one. One mutex covers the
 * settings, the process id and the writing, so a change of settings falls between two chunks and
 * not inside one. Names without a component get a simpler writer that keeps no state between
 * chunks and needs no lock.
 */
#include "backend/pkg/logmanager/writer.h"

#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "backend/pkg/logdb/timestamp.h"
#include "backend/pkg/logmanager/line.h"
#include "base/text/text.h"

namespace tovak::logmanager {
namespace {

// The first entry doubles as the fallback for an unknown colour name, so its place matters.
constexpr std::pair<std::string_view, std::string_view> kColors[] = {
    {"white", "\x1b[97m"},   {"cyan", "\x1b[96m"}, {"green", "\x1b[92m"}, {"yellow", "\x1b[93m"},
    {"magenta", "\x1b[95m"}, {"blue", "\x1b[94m"}, {"red", "\x1b[91m"},
};
constexpr std::string_view kResetColor = "\x1b[0m";

std::string_view colorCode(std::string_view color) {
  for (const auto& [name, code] : kColors) {
    if (name == color) return code;
  }
  return kColors[0].second;
}

// The numbers come from packages, so they are bounded before they are multiplied.
os::RotatingFile::Options rotationOf(const Config& config) {
  // A limit of 5,000,000,000 becomes 100,000 before the cast, where an int could not have held it.
  auto bounded = [](int64_t limit) { return static_cast<int>(std::min<int64_t>(limit, 100'000)); };
  return {.max_size = bounded(config.max_size_mb) * os::RotatingFile::kMegabyte,
          .max_backups = bounded(config.max_backups),
          .max_age_days = bounded(config.max_age_days),
          .compress = config.compress,
          .zone = Zone::Local()};
}

class FallbackWriter final : public Writer {
 public:
  FallbackWriter(std::string name, bool stdout_enabled)
      : name_(std::move(name)), stdout_enabled_(stdout_enabled) {}

  void Write(std::string_view chunk) override {
    if (stdout_enabled_) (void)os::WriteAll(STDOUT_FILENO, fmt::format("[{}] {}", name_, chunk));
  }

 private:
  const std::string name_;
  const bool stdout_enabled_;
};

}  // namespace

// Members are initialised in the order the class declares them, and file_ reads outputs_ and
// config_, so it must stay declared after both. It uses config_ because the parameter has been
// moved from by then.
ComponentWriter::ComponentWriter(std::string name, Config config, Outputs outputs, Clock& clock,
                                 Zone zone)
    : name_(std::move(name)),
      outputs_(std::move(outputs)),
      clock_(clock),
      zone_(std::move(zone)),
      config_(std::move(config)),
      file_(outputs_.log_path, rotationOf(config_), clock) {}

void ComponentWriter::Write(std::string_view chunk) {
  // Without this an empty chunk would count as one empty line and get a stamp.
  if (chunk.empty()) return;
  std::lock_guard lock(mutex_);
  // Read under the lock, so that chunks are stamped in the order they are written. All lines of a
  // chunk share this time.
  const WriteTime now{logdb::MillisecondText(clock_.Now(), zone_), zone_};
  for (std::string_view line : text::Split(text::TrimSuffix(chunk, "\n"), "\n")) {
    const ParsedLine parsed = ParseLine(line, config_.format, now);
    // The whole line goes to the file, with any level marker still in it, while the database gets
    // the message that parsing left over.
    const std::string file_line =
        parsed.dated ? fmt::format("{}\n", line) : fmt::format("{} {}\n", parsed.timestamp, line);
    // There is nowhere to report a failure, and the other outputs may still work.
    (void)file_.Write(file_line);
    if (outputs_.stdout_enabled) writeLineToStdout(file_line);
    if (outputs_.log_db) {
      outputs_.log_db->Insert(name_, parsed.timestamp, parsed.level, parsed.message, pid_);
    }
  }
}

// Reads config_, so the caller must hold the mutex. The colour covers the tag only and is reset
// before the line itself.
void ComponentWriter::writeLineToStdout(std::string_view line) const {
  const std::string_view color = outputs_.use_colors ? colorCode(config_.color) : "";
  const std::string_view reset = outputs_.use_colors ? kResetColor : "";
  (void)os::WriteAll(STDOUT_FILENO, fmt::format("{}[{}] {}{}", color, name_, reset, line));
}

void ComponentWriter::SetPID(int pid) {
  // Waiting for the lock gives all lines of one chunk the same process id.
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

void ComponentWriter::UpdateConfig(const Config& update) {
  std::vector<std::string> changes;
  // Touches config_, so it may be called only once the lock below is held.
  auto take = [&]<typename T>(bool given, T Config::* field, std::string_view label,
                              std::string_view unit = "") {
    if (!given || config_.*field == update.*field) return;
    changes.push_back(fmt::format("{}: {}→{}{}", label, config_.*field, update.*field, unit));
    config_.*field = update.*field;
  };
  std::lock_guard lock(mutex_);
  // An empty colour or a limit of 0 means "leave as it is", so neither can be set through an
  // update.
  take(!update.color.empty(), &Config::color, "color");
  take(update.max_size_mb > 0, &Config::max_size_mb, "maxSize", " MB");
  take(update.max_backups > 0, &Config::max_backups, "maxBackups");
  take(update.max_age_days > 0, &Config::max_age_days, "maxAge", " days");
  take(true, &Config::compress, "compress");
  // An update that equals the running settings leaves the file's options alone and prints nothing.
  if (changes.empty()) return;
  file_.SetOptions(rotationOf(config_));
  // Not through the logger, which may well be writing to this very writer.
  (void)os::WriteAll(STDERR_FILENO, fmt::format("[LogManager] Updated config for {}: [{}]\n", name_,
                                                fmt::join(changes, " ")));
}

Config ComponentWriter::GetConfig() const {
  // The copy is made under the lock, so the caller gets one consistent set even while an update is
  // running.
  std::lock_guard lock(mutex_);
  return config_;
}

std::shared_ptr<Writer> NewFallbackWriter(std::string name, bool stdout_enabled) {
  return std::make_shared<FallbackWriter>(std::move(name), stdout_enabled);
}

}  // namespace tovak::logmanager
