// Hang-ups of the clients whose handlers are at work. Private to this folder.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/net/socket.h"
#include "base/os/fd.h"
#include "base/sync/context.h"
#include "base/sync/guarded.h"

namespace tovak::http {

// Cancels a context when a client departs while a handler serves it, which the handler's own
// thread cannot notice while it works. The door's loop watches for all of them, through a set of
// its own that asks only for hang-ups, so that the bytes a handler reads wake nobody. A connection
// is watched from its first request until it closes, rather than for each request, which would
// cost the door two system calls every time it lends one.
//
// A reset, or a connection shut down by a write that failed, is a departure. A client that merely
// finishes sending (a FIN) may still read its answer, as HTTP/1.1 lets it: that ends only a request
// that still listens to its client, one whose body has not all come or whose reply is an event
// stream, and only once nothing that the client sent before it is left unread.
class Departures {
  struct Client {
    explicit Client(int fd) : fd(fd) {}
    // Whether its client departs, given that it has finished sending.
    bool endsWithFinish() const;

    const int fd;
    std::mutex mutex;
    std::optional<CancelContext> present;  // Of the request being served, if any.
    bool listening = false;                // The request at hand still awaits its client.
    bool finished = false;                 // Its client has sent all it will.
    bool gone = false;                     // Once it departed, for good.
  };

 public:
  explicit Departures(os::Fd epoll) : epoll_(std::move(epoll)) {}

  // One connection's client, watched for as long as this lives, which must end before its socket
  // closes.
  class Watch {
   public:
    Watch(Departures& departures, const net::Socket& socket);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

    // While the result lives, the client's departure cancels `present`: at once, if it has
    // departed already.
    [[nodiscard]] auto Serving(CancelContext present) {
      {
        const std::lock_guard lock(client_->mutex);
        if (client_->gone) {
          present.Cancel();
        } else {
          client_->present = std::move(present);
        }
      }
      return Defer([client = client_.get()] {
        const std::lock_guard lock(client->mutex);
        client->present.reset();
        client->listening = false;
      });
    }

    // Whether the request at hand still awaits its client, its body or the end of its stream, so
    // that its client's FIN ends it.
    void Listening(bool listening);

    // Whether the client has departed.
    bool Gone() const;

   private:
    Departures& departures_;
    const int fd_;
    const uint64_t id_;
    const std::shared_ptr<Client> client_;
  };

  // Readable while some client has hung up and was not yet told.
  int fd() const { return epoll_.get(); }

  // Ends the requests of the clients that have hung up, without waiting.
  void Tell();

 private:
  // Hang-ups taken from the set at a time.
  static constexpr int kBatch = 64;

  // One client's hang-up, or the end of its sending, as its set told it (`events`).
  void tell(uint64_t id, uint32_t events);

  os::Fd epoll_;
  std::atomic<uint64_t> next_id_ = 0;
  Guarded<std::unordered_map<uint64_t, std::shared_ptr<Client>>> watched_;
};

}  // namespace tovak::http
