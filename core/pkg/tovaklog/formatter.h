#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/sync/guarded.h"
#include "core/pkg/cmd/replacer/replacer.h"

namespace tovak::tovaklog {

// Turns a message into a log line by a template with "{{name}}" placeholders. Safe for any thread.
class Formatter {
 public:
  // Gives the placeholders' values for a message.
  using DataSourceProvider = std::function<replacer::DataSource(std::string_view message)>;

  explicit Formatter(DataSourceProvider provider = nullptr) : provider_(std::move(provider)) {}

  Formatter& Start();
  // Also starts it. In values, each byte of `escaping` gets a backslash before it.
  void Update(std::string format, std::string escaping);

  bool EmptyFormat() const { return FormatTemplate().empty(); }
  std::string FormatTemplate() const { return settings_.Lock()->format; }
  // Empty until started; the message itself while there is no template.
  std::string Format(std::string_view message) const;

 private:
  struct Settings {
    bool started;
    std::string format;
    std::string escaping;
  };

  DataSourceProvider provider_;
  Guarded<Settings> settings_;
};

}  // namespace tovak::tovaklog
