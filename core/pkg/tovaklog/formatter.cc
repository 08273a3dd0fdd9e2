/*
 * Fills a template with the values that a provider draws from each message. The settings are
 * copied before use, so an Update on another thread cannot mix two templates within one line.
 */
#include "core/pkg/tovaklog/formatter.h"

namespace tovak::tovaklog {

Formatter& Formatter::Start() {
  settings_.Lock()->started = true;
  return *this;
}

void Formatter::Update(std::string format, std::string escaping) {
  settings_.Set({.started = true, .format = std::move(format), .escaping = std::move(escaping)});
}

std::string Formatter::Format(std::string_view message) const {
  Settings settings = settings_.Get();
  if (!settings.started) return "";
  if (settings.format.empty()) return std::string(message);
  auto escaped = [&](const json::Value& value) {
    std::string text;
    // Only values are escaped, not the template: in "m={{msg}}" with "=" to escape, the first "="
    // stays bare while one inside the message gets its backslash.
    for (char byte : json::ToText(value)) {
      if (settings.escaping.contains(byte)) text += '\\';
      text += byte;
    }
    return text;
  };
  return replacer::Replace(settings.format, replacer::Braced, escaped,
                           provider_ ? provider_(message) : replacer::DataSource());
}

}  // namespace tovak::tovaklog
