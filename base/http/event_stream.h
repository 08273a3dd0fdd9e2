// Server-sent events, from both ends.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http/handler.h"

namespace tovak::http {

// Writes events to a reply, each flushed at once. All return false once the client is gone.
class EventWriter {
 public:
  // When the status line and headers leave: at once, so that the client knows it is answered
  // however long the first event takes, or with the handler's first flush, for a handler that may
  // still answer an error once the stream has its room.
  enum class Opening { kAtOnce, kWithFirstFlush };

  // Sets the stream's headers and, unless told to hold them, sends them. A server that has no room
  // for another stream has it answered 503 at once.
  explicit EventWriter(ResponseWriter& reply, Opening opening = Opening::kAtOnce);

  // False when the stream was refused; the request is then over.
  bool Open() const { return open_; }

  // An empty name makes a bare event.
  bool Send(std::string_view name, std::string_view data);
  template <typename T>
  bool SendJson(std::string_view name, const T& record) {
    return Send(name, json::Write(record));
  }
  bool Comment(std::string_view text);

 private:
  ResponseWriter& reply_;
  bool open_;
};

struct Event {
  std::string name;  // Empty for a bare event.
  std::string data;

  friend bool operator==(const Event&, const Event&) = default;
};

// Takes events from a body as they arrive, holding no more than the one under way.
class EventReader {
 public:
  explicit EventReader(Body body) : body_(std::move(body)) {}

  // None at the end of the stream; an event that it cuts off is dropped. Fails when the body does,
  // on bytes that are not UTF-8, and on an event of many megabytes.
  Result<std::optional<Event>> Next();

 private:
  Result<std::optional<std::string>> nextLine();

  Body body_;
  std::string pending_;
  bool after_carriage_return_ = false;
  bool at_start_ = true;
};

}  // namespace tovak::http
