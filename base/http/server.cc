#include "base/http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/http/budget.h"
#include "base/http/connection.h"
#include "base/http/roster.h"
#include "base/http/wire.h"
#include "base/net/address.h"
#include "base/os/limits.h"
#include "base/sync/guarded.h"
#include "base/sync/pool.h"
#include "base/sync/signal.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

namespace asio = boost::asio;

// What each connection may cost: its socket, an eventfd for its handler to wait on, what the
// handler opens on its behalf (a file, a proxied socket), and a tunnel's two sockets and their
// eventfds in front of it.
constexpr size_t kDescriptorsPerConnection = 8;
constexpr size_t kLeastConnections = 16;
constexpr size_t kMostConnections = 4096;

constexpr std::string_view kTooBusy = "Too many connections\n";
// Newcomers taken at a time, before the door looks at its other connections again.
constexpr int kNewcomersAtATime = 64;
// What the door reads of a connection at a time while it waits for a head.
constexpr size_t kReadSize = 16 << 10;
// How long the door waits before it tries again to take newcomers, when the system has no
// descriptor to give.
constexpr Duration kShortOfDescriptors = 50ms;
// How long a newcomer may wait at the door for a place that is about to come free, and how many may
// wait at once.
constexpr Duration kPatience = 1s;
constexpr size_t kMostNewcomers = 1024;
// Threads that stay when their handlers are done, ready for the next request; the others go
// once idle for a moment.
constexpr size_t kKeptThreads = 0;
// How long a thread that has answered a request waits for the next one on the same connection
// before it hands the connection back to the door.
constexpr Duration kNextRequest = 200us;
constexpr Duration kIdleThread = 500ms;
// How often a reply that waits for its client looks whether it took any meanwhile.
constexpr int kLooksPerPatience = 4;
// How often a body that waits for room looks again for what has fallen behind meanwhile.
constexpr Duration kLookForRoom = 250ms;

// Cancels a context when a client hangs up while a handler serves it, which the handler's own
// thread cannot notice while it works. The door's loop watches for all of them, through a set of
// its own that asks only for hang-ups, so that the bytes a handler reads wake nobody. A connection
// is watched from its first request until it closes, rather than for each request, which would
// cost the door two system calls every time it lends one.
class Departures {
  struct Client {
    std::mutex mutex;
    std::optional<CancelContext> present;  // Of the request being served, if any.
    bool gone = false;                     // Once it hung up, for good.
  };

 public:
  explicit Departures(os::Fd epoll) : epoll_(std::move(epoll)) {}

  // One connection's client, watched for as long as this lives, which must end before its socket
  // closes.
  class Watch {
   public:
    Watch(Departures& departures, const net::Socket& socket)
        : departures_(departures), fd_(socket.fd()), id_(departures.next_id_++) {
      departures_.watched_.Lock()->emplace(id_, client_);
      // Edge-triggered: a hang-up is told once, and is remembered.
      epoll_event interest{.events = EPOLLRDHUP | EPOLLET, .data = {.u64 = id_}};
      epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_ADD, fd_, &interest);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
      epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
      departures_.watched_.Lock()->erase(id_);
    }

    // While the result lives, the client's hang-up cancels `present`: at once, if it has hung up
    // already.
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
      });
    }

   private:
    Departures& departures_;
    const int fd_;
    const uint64_t id_;
    const std::shared_ptr<Client> client_ = std::make_shared<Client>();
  };

  // Readable while some client has hung up and was not yet told.
  int fd() const { return epoll_.get(); }

  // Ends the requests of the clients that have hung up, without waiting.
  void Tell() {
    for (epoll_event event; epoll_wait(epoll_.get(), &event, 1, 0) == 1;) {
      // A copy: the event is packed, and its field not aligned for a reference.
      const uint64_t id = event.data.u64;
      std::shared_ptr<Client> client;
      {
        const auto watched = watched_.Lock();
        const auto found = watched->find(id);
        if (found == watched->end()) continue;
        client = found->second;
      }
      std::optional<CancelContext> present;
      {
        const std::lock_guard lock(client->mutex);
        client->gone = true;
        present = std::exchange(client->present, std::nullopt);
      }
      if (present) present->Cancel();
    }
  }

 private:
  os::Fd epoll_;
  std::atomic<uint64_t> next_id_ = 0;
  Guarded<std::unordered_map<uint64_t, std::shared_ptr<Client>>> watched_;
};

// What a newcomer without a place is told.
std::string tooBusy(const ServerOptions& options) {
  Headers headers = options.refusal_headers;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("Content-Length", std::to_string(kTooBusy.size()));
  headers.Set("Connection", "close");
  std::string out = "HTTP/1.1 503 Service Unavailable\r\n";
  wire::AppendFields(out, headers);
  return out.append(kTooBusy);
}

// What the door tells a request whose body it refuses, the handler never having seen it: one that
// finds no room in the budget, or loses it to another's, and one that breaks off.
std::string bodyRefused(const ServerOptions& options, int status, std::string_view why) {
  const std::string text = fmt::format("{}\n", why);
  Headers headers = options.refusal_headers;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("Content-Length", std::to_string(text.size()));
  headers.Set("Connection", "close");
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, StatusText(status));
  wire::AppendFields(out, headers);
  return out.append(text);
}

// Cheap enough for the door: a new socket has room for this much. A request that has already come
// is taken in, since closing on unread bytes would reset the connection, and the client might lose
// the answer.
void refuse(net::Socket& socket, std::string_view answer) {
  (void)send(socket.fd(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)shutdown(socket.fd(), SHUT_WR);
  char ignored[4096];
  (void)recv(socket.fd(), ignored, sizeof ignored, MSG_DONTWAIT);
}

// What the socket holds that its peer has not yet taken, or none if it cannot say.
std::optional<int> unacknowledged(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

// A client that closed without a word: a FIN hands its connection to the door as if it had spoken.
// It is let go there, at the cost of no place.
bool goneUnheard(const net::Socket& socket) {
  char first;
  const ssize_t peeked = recv(socket.fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The peer that every client of a unix socket counts for: all are of this machine, and none has an
// address.
constexpr std::string_view kLocalPeer = "unix";

// Who a newcomer is, as the shares of places and of the budget know it: never nobody. None when
// its address cannot be read: one that reset its connection while it waited in the queue may still
// have its request there to be read, but is gone.
std::optional<std::string> peerOf(const net::Socket& socket, std::string& address) {
  auto connected = socket.RemoteAddressIfConnected();
  if (!connected) return std::nullopt;
  address = *std::move(connected);
  return address.empty() ? std::string(kLocalPeer) : net::PeerOf(address);
}

// What is left of a reply built whole, which the door sends.
struct Rest {
  std::string bytes;
  std::shared_ptr<Intake> holder;  // Its request's room.
  std::string surplus;             // What came after the request.
  Outcome after;                   // How the connection goes on once it has gone.
  size_t offset = 0;
  bool awaiting = false;  // Room to write.
  std::optional<wire::Pace> pace;
  // Since the door began to send it, counting what the socket held then.
  uint64_t sent = 0, taken = 0;
  std::optional<int> queued;  // What the client had yet to take then.
  Instant progress{};         // When it last took some.
};

// A connection that the door holds while it waits on its client, and lends to a handler for each
// request. It lives on the door's thread, and on the handler's only while lent; what both see
// of it (the socket and its place) is safe to share.
struct Link {
  enum class Phase { kWaiting, kRoom, kBody, kLent, kReplying, kLingering, kClosed };

  Link(asio::io_context& io, net::Socket accepted, std::string address, std::string peer,
       Roster& roster)
      : socket(std::move(accepted)),
        address(std::move(address)),
        peer(peer),
        watch(io, socket.fd()),
        timer(io) {
    member.emplace(roster, socket, std::move(peer));
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { (void)watch.release(); }

  net::Socket socket;
  const std::string address;
  const std::string peer;
  std::optional<Roster::Member> member;  // Its place, until it is closed.
  asio::posix::stream_descriptor watch;  // Of the socket, which it does not own.
  asio::steady_timer timer;
  // For hang-ups while a handler serves it, from its first request on; set on the handler's thread.
  std::optional<Departures::Watch> departures;
  wire::HeadParse head;
  std::optional<Instant> head_due;  // From the head's first byte.
  // While the door reads a body: the request, and what it holds of the budget, which it keeps when
  // lent; and the body's last byte, from which a pause is counted.
  std::shared_ptr<Intake> intake;
  std::optional<Context::Registration> cut_watch;
  size_t body_limit = 0;
  Instant body_since{};
  size_t asked = 0;          // Of the budget, while it waits for room.
  std::optional<Rest> rest;  // Of a reply, while the door sends it.
  Phase phase = Phase::kWaiting;
};
using LinkPtr = std::shared_ptr<Link>;

// The door: one thread, at an event loop, owns every connection while no handler works for it. It
// takes newcomers, gives them places or refuses them, reads their heads, keeps them while they lie
// idle and lingers on those it closes; a handler then serves each request on a thread of the pool
// and hands the connection back. Nothing at the door waits, and no lock is held across a wait.
class Door {
 public:
  Door(const Context& ctx, net::Listener& listener, const Handler& handler,
       const ServerOptions& options, os::Fd epoll)
      : ctx_(ctx),
        listener_(listener),
        handler_(handler),
        options_(options),
        roster_(options.max_connections > 0 ? options.max_connections : DefaultMaxConnections(),
                options.crowds, options.gauges),
        budget_(options.memory_budget, options.memory_wait, options.crowds),
        departures_(std::move(epoll)),
        too_busy_(tooBusy(options)),
        no_room_(bodyRefused(options, 503, kNoRoomForBody)),
        bad_body_(bodyRefused(options, 400, "400 Bad Request")),
        listening_(io_, listener.fd()),
        departing_(io_, departures_.fd()),
        retry_(io_),
        looking_for_room_(io_),
        last_words_(io_),
        patience_(io_),
        // Each thread that served a handler leaves its share of the heap behind it: given back
        // once the pool is idle, so that a burst of work does not leave the door at its peak.
        pool_(roster_.most_served(), kKeptThreads, kIdleThread, os::ReturnFreeMemory) {
    roster_.OnChange([this] { placesChanged(); });
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door() {
    (void)listening_.release();
    (void)departing_.release();
  }

  Result<void> Run() {
    const auto work = asio::make_work_guard(io_);
    const auto stop = ctx_.OnDone([this] { asio::post(io_, [this] { beginStopping(); }); });
    awaitDepartures();
    takeNewcomers();
    io_.run();
    // What was left waiting when the last connection closed, each holding its own, goes now, while
    // all that it may touch is still there.
    io_.restart();
    io_.poll();
    if (failed_ && !ctx_.Done()) return Fail(*failed_);
    return {};
  }

 private:
  // Hang-ups of clients whose handlers are at work, told as they come.
  void awaitDepartures() {
    departing_.async_wait(asio::posix::descriptor_base::wait_read, [this](const auto& error) {
      if (error) return;
      departures_.Tell();
      awaitDepartures();
    });
  }

  void awaitNewcomers() {
    listening_.async_wait(asio::posix::descriptor_base::wait_read, [this](const auto& error) {
      if (!error && !stopping_) takeNewcomers();
    });
  }

  // Takes what waits in the listener's queue, a few at a time so that the other connections get
  // their turn, and then waits for more. Every newcomer costs a few system calls, whether it is
  // refused, takes another's place or is given one.
  void takeNewcomers() {
    for (int taken = 0; taken < kNewcomersAtATime; ++taken) {
      os::Fd accepted(accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!accepted) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitNewcomers();
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
          failed_ = Error::FromErrno().Wrap("accept");
          return beginStopping();
        }
        // Short of descriptors or memory: newcomers wait in the queue a moment.
        retry_.expires_after(kShortOfDescriptors);
        retry_.async_wait([this](const auto& error) {
          if (!error && !stopping_) takeNewcomers();
        });
        return;
      }
      // Whatever fails in taking one newcomer closes that one alone: the door goes on.
      try {
        welcome(net::Socket(std::move(accepted)));
      } catch (const std::exception& failure) {
        std::fputs(fmt::format("http: a newcomer was closed: {}\n", failure.what()).c_str(),
                   stderr);
      }
    }
    asio::post(io_, [this] {
      if (!stopping_) takeNewcomers();
    });
  }

  void welcome(net::Socket socket) {
    if (goneUnheard(socket)) return;
    std::string address;
    auto peer = peerOf(socket, address);
    if (!peer) return;
    net::TuneAccepted(socket);
    auto link = std::make_shared<Link>(io_, std::move(socket), std::move(address), *std::move(peer),
                                       roster_);
    const auto admission = admit(link);
    if (admission == Roster::Admission::kRefused) return refuse(link->socket, too_busy_);
    if (admission == Roster::Admission::kNotYet) {
      if (newcomers_.size() >= kMostNewcomers) return refuse(link->socket, too_busy_);
      newcomers_.push_back({link, SystemClock().Monotonic() + kPatience});
      waiting_newcomers_ = newcomers_.size();
      awaitPlaces();
    }
  }

  // Gives the newcomer a place, if there is one, and begins to serve it.
  Roster::Admission admit(const LinkPtr& link) {
    void* closed = nullptr;
    const auto admission = roster_.Admit(*link->member, &closed);
    if (admission != Roster::Admission::kAdmitted) return admission;
    if (closed != nullptr) close(*static_cast<Link*>(closed));
    held_[link.get()] = link;
    if (options_.tls) {
      lend(link, std::nullopt);
    } else {
      (void)link->member->Rest(link.get());
      readHead(link);
    }
    return admission;
  }

  // Looks again at the newcomers told to wait, in the order they came, when a place may have come
  // free or their patience ends.
  void seeNewcomers() {
    seeing_ = false;
    const Instant now = SystemClock().Monotonic();
    std::deque<Newcomer> still;
    for (Newcomer& newcomer : newcomers_) {
      const auto admission = stopping_ ? Roster::Admission::kRefused : admit(newcomer.link);
      if (admission == Roster::Admission::kAdmitted) continue;
      if (admission == Roster::Admission::kRefused || now >= newcomer.due) {
        refuse(newcomer.link->socket, too_busy_);
      } else {
        still.push_back(std::move(newcomer));
      }
    }
    newcomers_ = std::move(still);
    waiting_newcomers_ = newcomers_.size();
    awaitPlaces();
  }

  void awaitPlaces() {
    if (newcomers_.empty()) {
      patience_.cancel();
      return;
    }
    patience_.expires_after(
        std::max(newcomers_.front().due - SystemClock().Monotonic(), Duration::zero()));
    patience_.async_wait([this](const auto& error) {
      if (!error) seeNewcomers();
    });
  }

  // From any thread: the roster changed, which newcomers that wait may want to know.
  void placesChanged() {
    if (waiting_newcomers_ > 0 && !seeing_.exchange(true)) {
      asio::post(io_, [this] { seeNewcomers(); });
    }
  }

  // Reads what has come of a head: lends the connection once it is whole, or waits for more.
  void readHead(const LinkPtr& link) {
    while (true) {
      const ssize_t count = recv(link->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
      if (count == 0) return close(*link);
      if (count < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return close(*link);
      }
      if (!link->head.Begun()) {
        if (const auto limit = BoundOf(options_.head_timeout)) {
          link->head_due = SystemClock().Monotonic() + *limit;
        }
      }
      auto whole = link->head.Take({scratch_.data(), static_cast<size_t>(count)});
      if (!whole) return lend(link, std::move(whole).error());
      if (*whole) return begin(link);
    }
    awaitHead(link);
  }

  // The next head, or more of one, with the idle or the head's deadline.
  void awaitHead(const LinkPtr& link) {
    std::optional<Duration> left = BoundOf(options_.idle_timeout);
    if (link->head_due) left = *link->head_due - SystemClock().Monotonic();
    if (left) {
      link->timer.expires_after(std::max(*left, Duration::zero()));
      link->timer.async_wait([this, link](const auto& error) {
        if (!error && link->phase == Link::Phase::kWaiting) close(*link);
      });
    }
    link->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           [this, link](const auto& error) {
                             if (error || link->phase != Link::Phase::kWaiting) return;
                             readHead(link);
                           });
  }

  // Whether the door reads the body of a request whose head is this before its handler runs.
  bool readsAhead(const wire::Head& head) const {
    return options_.body_in_memory && (head.chunked || head.body_size.value_or(0) > 0);
  }

  // A head has come whole. A body that its handler takes into memory is read first, here, into
  // room that its request holds, so that a client that sends it slowly holds no thread.
  void begin(const LinkPtr& link) {
    wire::Head& head = link->head.head();
    if (!readsAhead(head)) return lend(link, std::nullopt);
    auto request = MakeRequest(head, link->address, nullptr);
    if (!request) return lend(link, std::move(request).error());
    const size_t limit = options_.body_in_memory(*request);
    auto intake = std::make_shared<Intake>(budget_, link->peer, *std::move(request));
    link->intake = intake;
    link->body_limit = limit;
    // One too large for its handler is its handler's to refuse, unread.
    if (head.body_size && *head.body_size > limit) return handOver(link);
    // A body cut for another peer's is refused here. What the budget and the door's callbacks
    // hold of the connection and its request does not keep them.
    link->cut_watch = intake->cut.OnDone(
        [this, weak = std::weak_ptr<Link>(link), of = std::weak_ptr<Intake>(intake)] {
          asio::post(io_, [this, weak, of] {
            const LinkPtr link = weak.lock();
            if (link && !of.expired() && link->intake == of.lock() &&
                (link->phase == Link::Phase::kBody || link->phase == Link::Phase::kRoom)) {
              refuseBody(link, no_room_);
            }
          });
        });
    // A body of a known length takes room for all of it before any is read.
    if (head.body_size && !askRoom(link, *head.body_size)) return;
    startBody(link);
  }

  void startBody(const LinkPtr& link) {
    Intake& intake = *link->intake;
    const wire::Head& head = link->head.head();
    intake.reading = true;
    // Room never written to costs nothing: a body that comes slowly costs what has come.
    intake.body.reserve(intake.room);
    if (!head.http10 && text::EqualFold(intake.request.headers.Get("Expect"), "100-continue")) {
      // The first bytes the connection sends for this request: its socket has room for them.
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)send(link->socket.fd(), kContinue.data(), kContinue.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    const std::optional<Duration> grace = BoundOf(options_.body_timeout);
    intake.pace.emplace(grace, options_.body_rate);
    if (const auto due = intake.pace->due()) intake.lease->Due(*due, grace, /*begun=*/false);
    link->phase = Link::Phase::kBody;
    link->body_since = SystemClock().Monotonic();
    readBody(link);
  }

  // Asks the budget for `bytes` more room for the body. True when they are free at once;
  // otherwise the body waits for them in line, holding no thread, and is read on once they come.
  // One that finds none within the budget's patience is answered that there is no room for it.
  bool askRoom(const LinkPtr& link, size_t bytes) {
    const std::shared_ptr<Intake>& intake = link->intake;
    const auto granted = [this, weak = std::weak_ptr<Link>(link),
                          of = std::weak_ptr<Intake>(intake)] {
      asio::post(io_, [this, weak, of] {
        const LinkPtr link = weak.lock();
        if (link && !of.expired() && link->phase == Link::Phase::kRoom &&
            link->intake == of.lock()) {
          roomCame(link);
        }
      });
    };
    if (intake->lease->Ask(bytes, granted)) {
      intake->room += bytes;
      return true;
    }
    link->phase = Link::Phase::kRoom;
    link->asked = bytes;
    link->timer.expires_after(options_.memory_wait);
    link->timer.async_wait([this, link, intake = link->intake](const auto& error) {
      if (error || link->phase != Link::Phase::kRoom || link->intake != intake) return;
      if (intake->lease->Withdraw()) return roomCame(link);
      refuseBody(link, no_room_);
    });
    lookForRoom();
    return false;
  }

  // While bodies wait for room, what has fallen behind since may make some for them: one look
  // now and then serves them all.
  void lookForRoom() {
    if (std::exchange(looking_, true)) return;
    looking_for_room_.expires_after(kLookForRoom);
    looking_for_room_.async_wait([this](const auto& error) {
      looking_ = false;
      if (error) return;
      budget_.Look();
      if (budget_.Asking()) lookForRoom();
    });
  }

  void roomCame(const LinkPtr& link) {
    Intake& intake = *link->intake;
    (void)intake.lease->Withdraw();
    link->timer.cancel();
    intake.room += link->asked;
    if (!intake.reading) return startBody(link);
    link->phase = Link::Phase::kBody;
    link->body_since = SystemClock().Monotonic();
    readBody(link);
  }

  // Takes what has come of the body, and waits for more, until it is whole or breaks off.
  void readBody(const LinkPtr& link) {
    Intake& intake = *link->intake;
    while (true) {
      // Cut for another's, it holds no more room to read into.
      if (intake.lease->Cut()) return refuseBody(link, no_room_);
      switch (takeBody(link)) {
        case Taken::kSome:
          break;
        case Taken::kWaitsForRoom:
          return;
        case Taken::kHandlersToRead:
          return handOver(link);
        case Taken::kBroken:
          return refuseBody(link, bad_body_);
      }
      if (link->head.BodyDone()) break;
      const ssize_t count = recv(link->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
      if (count == 0) {
        if (!link->head.TakeEof()) return refuseBody(link, bad_body_);
        break;
      }
      if (count < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitBody(link);
        return close(*link);
      }
      link->body_since = SystemClock().Monotonic();
      (void)link->head.Take({scratch_.data(), static_cast<size_t>(count)});
    }
    intake.lease->Settled();
    handOver(link);
  }

  enum class Taken { kSome, kWaitsForRoom, kHandlersToRead, kBroken };

  // Moves what the parse holds of the body into room that the body holds. A chunked body asks for
  // room as it comes, and is left to its handler once it would pass what its handler takes.
  Taken takeBody(const LinkPtr& link) {
    Intake& intake = *link->intake;
    std::string& body = intake.body;
    while (!link->head.BodyDone() && link->head.held() > 0) {
      if (body.size() == intake.room) {
        if (body.size() >= link->body_limit) return Taken::kHandlersToRead;
        if (!askRoom(link, kReadSize)) return Taken::kWaitsForRoom;
      }
      // What has come, at most: room that the string is not given costs nothing.
      const size_t before = body.size();
      const size_t room = std::min(intake.room - before, link->head.held());
      Result<size_t> taken = 0;
      // The string may be given more than it asks for: what it holds is counted from its start.
      body.resize_and_overwrite(before + room, [&](char* data, size_t) {
        taken = link->head.TakeBody({data + before, room});
        return before + taken.value_or(0);
      });
      if (!taken) return Taken::kBroken;
      if (*taken == 0) break;
      intake.begun = true;
      intake.pace->Came(*taken);
      if (const auto due = intake.pace->due()) {
        intake.lease->Due(*due, BoundOf(options_.body_timeout), /*begun=*/true);
      }
    }
    return Taken::kSome;
  }

  // More of the body, within its pause's patience and, while it holds room, its pace.
  void awaitBody(const LinkPtr& link) {
    Intake& intake = *link->intake;
    std::optional<Instant> due;
    if (const auto patience = BoundOf(options_.body_timeout)) due = link->body_since + *patience;
    if (const auto paced = intake.pace->due(); paced && intake.lease->held() > 0) {
      due = std::min(*paced, due.value_or(*paced));
    }
    if (due) {
      link->timer.expires_after(std::max(*due - SystemClock().Monotonic(), Duration::zero()));
      link->timer.async_wait([this, link, intake = link->intake](const auto& error) {
        if (error || link->phase != Link::Phase::kBody || link->intake != intake) return;
        refuseBody(link, bad_body_);
      });
    }
    link->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           [this, link](const auto& error) {
                             if (error || link->phase != Link::Phase::kBody) return;
                             readBody(link);
                           });
  }

  // Answers a body that found no room or lost its room to another's (503), or that broke its
  // framing, ended before it was whole, paused too long or fell behind its least rate (400): its
  // handler never sees it, and the connection closes once what its client still sends has been
  // read a moment.
  void refuseBody(const LinkPtr& link, const std::string& answer) {
    link->cut_watch.reset();
    (void)link->intake->lease->Withdraw();
    link->intake.reset();
    link->timer.cancel();
    link->watch.cancel();
    refuse(link->socket, answer);
    linger(link);
  }

  // Lends a connection whose body the door read, or began to: whole, broken off, cut for another's
  // or needing room that its handler is to wait for.
  void handOver(const LinkPtr& link) {
    link->cut_watch.reset();
    (void)link->intake->lease->Withdraw();
    lend(link, std::nullopt, std::move(link->intake));
  }

  // Hands the connection to a handler on a thread of the pool, with the head that has come (or
  // what was wrong with it); over TLS, for all its requests.
  void lend(const LinkPtr& link, std::optional<Error> failure,
            std::shared_ptr<Intake> intake = nullptr) {
    link->phase = Link::Phase::kLent;
    link->timer.cancel();
    link->watch.cancel();
    link->member->Take();
    Result<wire::HeadParse> parse = std::move(link->head);
    if (failure) parse = Fail(*std::move(failure));
    link->head = {};
    link->head_due.reset();
    const bool taken = pool_.Run(
        [this, link, parse = std::move(parse), intake = std::move(intake)](const Context&) mutable {
          Outcome outcome = Outcome::kClose;
          wire::HeadParse next;
          Leftover leftover;
          // Handed back whatever happens, and let go of here: the door's thread alone ends it.
          const Defer back([&] {
            asio::post(io_, [this, link = std::move(link), outcome, next = std::move(next),
                             leftover = std::move(leftover)]() mutable {
              handedBack(link, outcome, std::move(next), std::move(leftover));
            });
          });
          outcome = serve(*link, std::move(parse), next, leftover, std::move(intake));
        });
    if (!taken) close(*link);
  }

  Outcome serve(Link& link, Result<wire::HeadParse> parse, wire::HeadParse& next,
                Leftover& leftover, std::shared_ptr<Intake> intake) {
    net::Socket& socket = link.socket;
    Roster::Member& member = *link.member;
    const CancelContext present = ctx_.WithCancel();
    if (!link.departures) link.departures.emplace(departures_, socket);
    const auto watch = link.departures->Serving(present);
    member.Arm(present);
    const Defer disarm([&] { member.Arm(std::nullopt); });
    wire::Outlet outlet(socket, BoundOf(options_.write_timeout));
    // The connection waits on its client while a read finds nothing to take or a write no room.
    bool waiting = false;
    outlet.OnWaiting([&](bool begins) {
      if (begins) {
        waiting = member.Wait();
      } else if (std::exchange(waiting, false)) {
        member.Work();
      }
    });
    if (options_.tls) {
      const auto limit = BoundOf(options_.head_timeout);
      auto secured = net::TlsConn::Server(limit ? Context(ctx_.WithTimeout(*limit)) : ctx_, outlet,
                                          *options_.tls);
      if (!secured) return Outcome::kClose;
      Connection(socket, outlet, secured->get(), member, handler_, ctx_, present, options_, budget_,
                 link.address, link.peer)
          .Run();
      return Outcome::kClose;
    }
    while (true) {
      Connection connection(socket, outlet, nullptr, member, handler_, ctx_, present, options_,
                            budget_, link.address, link.peer, std::move(intake));
      const Outcome outcome = connection.Serve(std::move(parse));
      if (Leftover rest = connection.TakeLeftover(); !rest.reply.empty()) {
        rest.surplus = connection.TakeSurplus();
        leftover = std::move(rest);
        return outcome;
      }
      if (outcome != Outcome::kKeep) return outcome;
      // A client that has gone, or a connection that must make room, is not served on here; the
      // door still sees what came.
      const bool on = !present.Done() && !member.Evicted();
      std::string more = connection.TakeSurplus();
      if (more.empty()) {
        if (!on) return outcome;
        const auto came = nextComes(socket, more);
        if (!came) return Outcome::kClose;
        if (!*came) return outcome;
      }
      auto whole = next.Take(more);
      if (whole && (!*whole || !on)) return outcome;
      // A body that the door would read is read there, so that no thread waits for it.
      if (whole && readsAhead(next.head())) return outcome;
      parse = whole ? Result<wire::HeadParse>(std::move(next)) : Fail(std::move(whole).error());
      next = {};
    }
  }

  // Whether the client's next request comes within a moment of its answer, as a client that asks
  // one thing after another sends it: serving it here spares handing the connection to the door
  // and back. What came is in `more`; none when the client has gone.
  static std::optional<bool> nextComes(const net::Socket& socket, std::string& more) {
    pollfd watched{.fd = socket.fd(), .events = POLLIN};
    const timespec moment{.tv_sec = 0, .tv_nsec = kNextRequest / 1ns};
    if (ppoll(&watched, 1, &moment, nullptr) != 1) return false;
    ssize_t count = 0;
    // Read straight into the string, which is not cleared for it first.
    more.resize_and_overwrite(kReadSize, [&](char* data, size_t size) {
      count = recv(socket.fd(), data, size, MSG_DONTWAIT);
      return static_cast<size_t>(std::max<ssize_t>(count, 0));
    });
    if (count > 0) return true;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    return std::nullopt;
  }

  void handedBack(const LinkPtr& link, Outcome outcome, wire::HeadParse next, Leftover leftover) {
    if (link->phase == Link::Phase::kClosed) return;
    const bool rest = !leftover.reply.empty();
    if (stopping_ || (outcome == Outcome::kClose && !rest) || !link->member->Rest(link.get())) {
      return close(*link);
    }
    if (rest) return sendRest(link, outcome, std::move(leftover));
    if (outcome == Outcome::kLinger) return linger(link);
    link->phase = Link::Phase::kWaiting;
    link->head = std::move(next);
    if (link->head.Whole()) return begin(link);
    if (link->head.Begun()) {
      if (const auto limit = BoundOf(options_.head_timeout)) {
        link->head_due = SystemClock().Monotonic() + *limit;
      }
    }
    // The handler's thread has just found nothing more to read. The wait looks again at once, for
    // what came since, so the door spares a read that would find nothing.
    awaitHead(link);
  }

  // Sends what is left of a reply that its handler built whole, at the pace its client takes it,
  // and then goes on with the connection as its handler's thread would have.
  void sendRest(const LinkPtr& link, Outcome after, Leftover leftover) {
    link->phase = Link::Phase::kReplying;
    Rest& rest = link->rest.emplace(Rest{.bytes = std::move(leftover.reply),
                                         .holder = std::move(leftover.holder),
                                         .surplus = std::move(leftover.surplus),
                                         .after = after});
    rest.progress = SystemClock().Monotonic();
    rest.queued = unacknowledged(link->socket.fd());
    rest.sent = rest.queued.value_or(0);
    // While its request holds room, the reply keeps the least rate, by what its client takes.
    if (auto& lease = rest.holder->lease; lease && lease->held() > 0) {
      const std::optional<Duration> grace = BoundOf(options_.write_timeout);
      rest.pace.emplace(grace, options_.reply_rate,
                        [lease = &*lease, grace](Instant due) { lease->Due(due, grace); });
    }
    // Its room taken for another's, the connection closes.
    link->cut_watch = rest.holder->cut.OnDone([this, weak = std::weak_ptr<Link>(link)] {
      asio::post(io_, [this, weak] {
        const LinkPtr link = weak.lock();
        if (link && link->phase == Link::Phase::kReplying) close(*link);
      });
    });
    lookAtRest(link);
    writeRest(link);
  }

  void writeRest(const LinkPtr& link) {
    Rest& rest = *link->rest;
    while (rest.offset < rest.bytes.size()) {
      const ssize_t count = ::send(link->socket.fd(), rest.bytes.data() + rest.offset,
                                   rest.bytes.size() - rest.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count > 0) {
        rest.offset += count;
        rest.sent += count;
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!std::exchange(rest.awaiting, true)) {
          link->watch.async_wait(asio::posix::descriptor_base::wait_write,
                                 [this, link](const auto& error) {
                                   if (error || link->phase != Link::Phase::kReplying) return;
                                   link->rest->awaiting = false;
                                   writeRest(link);
                                 });
        }
        return;
      } else {
        return close(*link);
      }
    }
    restGone(link);
  }

  // Looks now and then at what the client has taken: one that takes nothing for a while, or falls
  // behind the least rate, is closed. A client that reads slowly may not free enough room to wake
  // the writer for a long time.
  void lookAtRest(const LinkPtr& link) {
    Rest& rest = *link->rest;
    const Instant now = SystemClock().Monotonic();
    // What the client took since the last look: what was sent, less what it has yet to take.
    const std::optional<int> left = unacknowledged(link->socket.fd());
    if (left && rest.sent >= rest.taken + *left) {
      const uint64_t taken = rest.sent - *left;
      if (taken > rest.taken) rest.progress = now;
      if (rest.pace) rest.pace->Came(taken - rest.taken);
      rest.taken = taken;
    }
    const std::optional<Instant> due = rest.pace ? rest.pace->due() : std::nullopt;
    const std::optional<Duration> patience = BoundOf(options_.write_timeout);
    if ((due && now >= *due) || (patience && now - rest.progress >= *patience)) {
      return close(*link);
    }
    if (!patience && !due) return;
    Duration wait = patience ? *patience / kLooksPerPatience : *due - now;
    if (due) wait = std::min(wait, *due - now);
    link->timer.expires_after(wait);
    link->timer.async_wait([this, link](const auto& error) {
      if (!error && link->phase == Link::Phase::kReplying) lookAtRest(link);
    });
  }

  void restGone(const LinkPtr& link) {
    const Outcome after = link->rest->after;
    std::string surplus = std::move(link->rest->surplus);
    link->cut_watch.reset();
    link->timer.cancel();
    link->rest.reset();
    if (stopping_ || after == Outcome::kClose) return close(*link);
    if (after == Outcome::kLinger) {
      (void)shutdown(link->socket.fd(), SHUT_WR);
      return linger(link);
    }
    link->phase = Link::Phase::kWaiting;
    link->head = {};
    auto whole = link->head.Take(surplus);
    if (!whole) return lend(link, std::move(whole).error());
    if (*whole) return begin(link);
    if (link->head.Begun()) {
      if (const auto limit = BoundOf(options_.head_timeout)) {
        link->head_due = SystemClock().Monotonic() + *limit;
      }
    }
    readHead(link);
  }

  // Reads and drops what the client still sends, for a moment, so that closing does not reset
  // the connection before the client has its answer.
  void linger(const LinkPtr& link) {
    link->phase = Link::Phase::kLingering;
    link->timer.expires_after(kLinger);
    link->timer.async_wait([this, link](const auto& error) {
      if (!error && link->phase == Link::Phase::kLingering) close(*link);
    });
    drain(link);
  }

  void drain(const LinkPtr& link) {
    while (true) {
      const ssize_t count = recv(link->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
      if (count > 0 || (count < 0 && errno == EINTR)) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return close(*link);
    }
    link->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           [this, link](const auto& error) {
                             if (!error && link->phase == Link::Phase::kLingering) drain(link);
                           });
  }

  // Closes a connection that no handler holds, giving up its place.
  void close(Link& link) {
    if (link.phase == Link::Phase::kClosed) return;
    link.phase = Link::Phase::kClosed;
    link.timer.cancel();
    link.watch.cancel();
    link.member.reset();
    link.head = {};
    link.cut_watch.reset();
    link.intake.reset();
    link.rest.reset();
    link.departures.reset();
    (void)link.watch.release();
    link.socket = net::Socket();
    // The last of it goes with the last of its pending waits.
    held_.erase(&link);
    if (stopping_ && held_.empty()) io_.stop();
  }

  // Ends every connection that no handler holds, and wakes the handlers of the others, which
  // hand theirs back to be closed. Their contexts have ended, and their reads end now; a handler
  // that gives up has a moment to say so before their writes end too.
  void beginStopping() {
    if (stopping_) return;
    stopping_ = true;
    listening_.cancel();
    retry_.cancel();
    looking_for_room_.cancel();
    seeNewcomers();
    std::vector<LinkPtr> links;
    for (const auto& [_, link] : held_) links.push_back(link);
    for (const LinkPtr& link : links) {
      if (link->phase == Link::Phase::kLent) {
        (void)shutdown(link->socket.fd(), SHUT_RD);
      } else if (link->phase != Link::Phase::kReplying) {
        close(*link);
      }
    }
    if (held_.empty()) return io_.stop();
    last_words_.expires_after(kLinger);
    last_words_.async_wait([this](const auto& error) {
      if (error) return;
      std::vector<LinkPtr> replying;
      for (const auto& [_, link] : held_) {
        if (link->phase == Link::Phase::kLent) link->socket.Shutdown();
        if (link->phase == Link::Phase::kReplying) replying.push_back(link);
      }
      for (const LinkPtr& link : replying) close(*link);
    });
  }

  const Context& ctx_;
  net::Listener& listener_;
  const Handler& handler_;
  const ServerOptions& options_;
  Roster roster_;
  Budget budget_;
  Departures departures_;
  const std::string too_busy_;
  const std::string no_room_;
  const std::string bad_body_;
  asio::io_context io_{1};
  asio::posix::stream_descriptor listening_;  // Of the listener, which it does not own.
  asio::posix::stream_descriptor departing_;  // Of the departures' set, which they own.
  asio::steady_timer retry_;
  asio::steady_timer looking_for_room_;
  bool looking_ = false;
  asio::steady_timer last_words_;  // While it stops, until the handlers' writes end.
  // Newcomers for whom a place may come free in a moment, in the order they came: each costs its
  // descriptor and a few bytes while it waits, and no thread.
  struct Newcomer {
    LinkPtr link;
    Instant due;
  };
  std::deque<Newcomer> newcomers_;
  asio::steady_timer patience_;
  std::atomic<size_t> waiting_newcomers_ = 0;
  std::atomic<bool> seeing_ = false;  // A look at them is on its way.
  // Those with a place, lent or not: the door's own hold on each.
  std::unordered_map<Link*, LinkPtr> held_;
  std::array<char, kReadSize> scratch_;  // What the door reads into, on its thread.
  bool stopping_ = false;
  std::optional<Error> failed_;
  // Last, so that its handlers are done before anything they use goes.
  Pool pool_;
};

}  // namespace

size_t DefaultMaxConnections() {
  return std::clamp(os::DescriptorLimit() / kDescriptorsPerConnection, kLeastConnections,
                    kMostConnections);
}

Result<void> Serve(const Context& ctx, net::Listener& listener, const Handler& handler,
                   const ServerOptions& options) {
  os::Fd epoll(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return FailErrno("epoll_create");
  // An HTTP client speaks first. Over TCP, the kernel hands a connection to the door only once its
  // first bytes have come (or, for one that stays silent, after a second), so that most requests
  // are whole when the door first looks. A unix socket has no such option, and needs none.
  constexpr int kSilentSeconds = 1;
  (void)setsockopt(listener.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kSilentSeconds,
                   sizeof kSilentSeconds);
  return Door(ctx, listener, handler, options, std::move(epoll)).Run();
}

}  // namespace tovak::http
