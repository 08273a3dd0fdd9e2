// How the outcome of background work reaches the event loop.

#pragma once

#include <any>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvi/src/api/error.h"
#include "tolvi/src/api/structs/media.h"
#include "tolvi/src/api/structs/status.h"

namespace tovak::tolvi {

struct ServiceUnavailable {
  UnavailableService service;
};
struct StartupFailed {
  std::string error;
};
// Asks korvend for its stage again, behind the loading screen.
struct RetryStartup {};
// Raises the error banner.
struct ShowError {
  std::string error;
};
struct WebUiAddress {
  std::optional<std::string> url;
  bool local_only = false;
  std::optional<uint16_t> ssh_port;
  std::optional<std::string> timezone;
};
struct MediaListed {
  Result<std::vector<MediaDevice>> result;
};
struct MediaFilesListed {
  Result<std::vector<MediaFile>> result;
};
struct MediaFileRead {
  Result<std::string> result;
};
struct ClipboardRead {
  std::string text;
};
struct Tick {};
struct Idle {};

// A visitor with one lambda for each kind of message.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The text under a message's member `error`, if it has one.
template <typename Message>
std::optional<std::string> error_text(const Message& message) {
  if constexpr (requires { message.error; }) return message.error;
  return std::nullopt;
}

// One of a mode's own messages, sealed so that the core need not know them. It is dropped if the
// mode has changed by the time it arrives.
class ModeMessage {
 public:
  template <typename... Kinds>
  ModeMessage(Stage mode, std::variant<Kinds...> message)
      : mode(mode),
        error(std::visit([](const auto& kind) { return error_text(kind); }, message)),
        content_(std::move(message)) {}

  // Takes the mode's variant out again.
  template <typename Message>
  Message open() {
    return std::any_cast<Message>(std::move(content_));
  }

  Stage mode;
  // Behind the loading screen, a text that names a missing service makes the console wait for it.
  std::optional<std::string> error;

 private:
  std::any content_;
};

using AppMessage = std::variant<DaemonStatus, ServiceUnavailable, StartupFailed, RetryStartup,
                                ShowError, WebUiAddress, MediaListed, MediaFilesListed,
                                MediaFileRead, ClipboardRead, Tick, Idle, ModeMessage>;

// Each mode overloads this in its namespace for its own variant, so that posting a message which
// nobody lists does not compile.
inline AppMessage to_message(AppMessage message) { return message; }

}  // namespace tovak::tolvi
