// Where the output of one component goes.

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/pkg/logdb/logdb.h"
#include "backend/pkg/setup/schema/orchestration.h"
#include "base/os/rotating_file.h"

namespace tovak::logmanager {

// The settings are those that a component's package declares. See line.h for the formats.
using Config = setup::LogConfig;
using FormatConfig = setup::LogFormatConfig;

// Safe for any number of threads. A writer never fails and never logs.
class Writer {
 public:
  virtual ~Writer() = default;

  // Nothing is held back between calls, so a line cut into two chunks becomes two lines.
  virtual void Write(std::string_view chunk) = 0;
  // The process id that the database records with later lines.
  virtual void SetPID(int /*pid*/) {}
};

// Stamps each line and sends it to a rotating file, the database and perhaps standard output.
class ComponentWriter final : public Writer {
 public:
  struct Outputs {
    std::string log_path;
    std::shared_ptr<logdb::LogDB> log_db;  // May be null.
    bool stdout_enabled = false;
    bool use_colors = false;
  };

  ComponentWriter(std::string name, Config config, Outputs outputs, Clock& clock, Zone zone);

  void Write(std::string_view chunk) override;
  void SetPID(int pid) override;

  Result<void> Close() { return file_.Close(); }
  Result<void> Rotate() { return file_.Rotate(); }
  const std::string& GetLogPath() const { return outputs_.log_path; }

  // Takes the colour and the limits that are set, and always `compress`; never format or env.
  void UpdateConfig(const Config& update);
  Config GetConfig() const;

 private:
  void writeLineToStdout(std::string_view line) const;

  const std::string name_;
  const Outputs outputs_;
  Clock& clock_;
  const Zone zone_;

  mutable std::mutex mutex_;  // Also keeps the lines of one chunk together.
  Config config_;
  int pid_ = 0;
  os::RotatingFile file_;
};

// For a name that was never registered: tags chunks for standard output, or drops them.
std::shared_ptr<Writer> NewFallbackWriter(std::string name, bool stdout_enabled);

}  // namespace tovak::logmanager
