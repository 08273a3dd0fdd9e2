#include "base/http/door.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/net/address.h"
#include "base/os/limits.h"

namespace tovak::http {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTooBusy = "Too many connections\n";
// Newcomers taken at a time, before the door looks at its other connections again.
constexpr int kNewcomersAtATime = 64;
// How many batches of newcomers in a row, the queue never empty between them, show that the door
// cannot keep up alone: a burst is taken by the door in turn, as it comes, the takers only a flood.
constexpr size_t kBatchesBeforeTakers = 16;
// How long a newcomer may wait at the door for a place that is about to come free, and how many may
// wait at once at most.
constexpr Duration kPatience = 1s;
constexpr size_t kMostNewcomers = 1024;
// The descriptors that a connection being served may hold: its socket, and what its handler opens
// for it (a connection to a proxy or an upstream, a file that it streams).
constexpr size_t kDescriptorsPerPlace = 3;
// Threads that stay when their handlers are done, ready for the next request; the others go
// once idle for a moment.
constexpr size_t kKeptThreads = 0;
constexpr Duration kIdleThread = 500ms;

// How many newcomers may wait at the door at once: no more than the descriptors that the process
// can spare beyond those of every connection that may be served and an eighth of all for its own,
// so that those that wait never leave the door without a descriptor for a newcomer whose place can
// be made.
size_t mostNewcomers(size_t most_served) {
  const size_t limit = os::DescriptorLimit();
  const size_t kept = most_served * kDescriptorsPerPlace + limit / 8;
  return std::min(kMostNewcomers, limit > kept ? limit - kept : 0);
}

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

// The peer that every client of a unix socket counts for: all are of this machine, and none has an
// address.
constexpr std::string_view kLocalPeer = "unix";

// Who a newcomer from `address` is, as the shares of places and of the budget know it: never
// nobody.
std::string peerOf(const std::string& address) {
  return address.empty() ? std::string(kLocalPeer) : net::PeerOf(address);
}

}  // namespace

Door::Door(const Context& ctx, net::Listener& listener, const Handler& handler,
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
      newcomers_(mostNewcomers(roster_.most_served())),
      patience_(io_),
      parked_timer_(io_),
      takers_(listener, forTakers()),
      // Each thread that served a handler leaves its share of the heap behind it: given back
      // once the pool is idle, so that a burst of work does not leave the door at its peak.
      // A thread for every connection at work, and for each set of parked ones, so that those
      // that wait for the sets never keep a request from a thread.
      pool_(roster_.most_served() + kParkedSets, kKeptThreads, kIdleThread, os::ReturnFreeMemory) {
  roster_.OnChange([this] { placesChanged(); });
  // Without its sets, for want of descriptors, the door has every answered connection back.
  parking_ = true;
  for (ParkedSet& set : parked_sets_) {
    set.watch = os::Fd(epoll_create1(EPOLL_CLOEXEC));
    parking_ = parking_ && set.watch;
  }
}

Door::~Door() {
  takers_.Stop();
  (void)listening_.release();
  (void)departing_.release();
}

Door::Caller::Caller(asio::io_context& io, net::Socket accepted, std::string address,
                     std::string peer, Roster& roster)
    : socket(std::move(accepted)),
      address(std::move(address)),
      peer(peer),
      watch(io, socket.fd()),
      timer(io) {
  member.emplace(roster, socket, std::move(peer));
}

Door::Caller::~Caller() { (void)watch.release(); }

void Door::refuse(const net::Socket& socket, std::string_view answer) {
  // Held back for the end that follows, so that the answer and the end leave as one segment.
  (void)send(socket.fd(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
  (void)shutdown(socket.fd(), SHUT_WR);
  char ignored[4096];
  (void)recv(socket.fd(), ignored, sizeof ignored, MSG_DONTWAIT);
}

Result<void> Door::Run() {
  const auto work = asio::make_work_guard(io_);
  const auto stop = ctx_.OnDone([this] { asio::post(io_, [this] { beginStopping(); }); });
  awaitDepartures();
  takeNewcomers();
  io_.run();
  takers_.Stop();
  // What was left waiting when the last connection closed, each holding its own, goes now, while
  // all that it may touch is still there.
  io_.restart();
  io_.poll();
  if (failed_ && !ctx_.Done()) return Fail(*failed_);
  return {};
}

void Door::awaitDepartures() {
  departing_.async_wait(asio::posix::descriptor_base::wait_read, [this](const auto& error) {
    if (error) return;
    departures_.Tell();
    awaitDepartures();
  });
}

void Door::awaitNewcomers() {
  listening_.async_wait(asio::posix::descriptor_base::wait_read, [this](const auto& error) {
    if (!error && !stopping_) takeNewcomers();
  });
}

void Door::takeNewcomers() {
  for (int taken = 0; taken < kNewcomersAtATime; ++taken) {
    // A door that is behind may reach its queue of newcomers before it reaches the stop: it stops
    // here, rather than go on taking clients that it would only close.
    if (ctx_.Done()) return beginStopping();
    std::string address;
    os::Fd accepted = listener_.TakeWaiting(address);
    if (!accepted) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        full_batches_ = 0;
        return awaitNewcomers();
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
        failed_ = Error::FromErrno().Wrap("accept");
        return beginStopping();
      }
      // Short of descriptors while newcomers wait at the door: the one whose patience ends first
      // gives way at once to those in the queue, whose places may be made.
      if (errno == EMFILE || errno == ENFILE) {
        if (const auto first = newcomers_.TakeFirst()) {
          refuse((*first)->socket, too_busy_);
          countNewcomers();
          awaitPlaces();
          continue;
        }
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
      arrive(net::Socket(std::move(accepted)), std::move(address));
    } catch (const std::exception& failure) {
      ReportClosed(failure);
    }
  }
  // More wait than the door takes at a time, and have for a while.
  if (++full_batches_ >= kBatchesBeforeTakers && !stopping_) takers_.Start();
  asio::post(io_, [this] {
    if (!stopping_) takeNewcomers();
  });
}

void Door::arrive(net::Socket socket, std::string address) {
  std::string peer = peerOf(address);
  if (roster_.Refuses(peer)) return refuse(socket, too_busy_);
  welcome(std::move(socket), std::move(address), std::move(peer));
}

void Door::welcome(net::Socket socket, std::string address, std::string peer) {
  // A client that closed without a word hands its connection to the door as if it had spoken (a FIN
  // counts): it is let go here, at the cost of no place. One that reset its connection while it
  // waited in the queue may still have its request there to be read, but is gone: it has no
  // address any more.
  if (socket.HungUp() || !socket.RemoteAddressIfConnected()) return;
  net::TuneAccepted(socket);
  auto caller = std::make_shared<Caller>(io_, std::move(socket), std::move(address),
                                         std::move(peer), roster_);
  switch (admit(caller)) {
    case Roster::Admission::kAdmitted:
      return;
    case Roster::Admission::kRefused:
      return refuse(caller->socket, too_busy_);
    case Roster::Admission::kNotYet:
      return keepWaiting(caller, /*needed=*/true);
    case Roster::Admission::kNotYetForItsOwn:
      return keepWaiting(caller, /*needed=*/false);
  }
}

void Door::keepWaiting(const CallerPtr& caller, bool needed) {
  if (newcomers_.Full()) {
    const auto gave = needed ? newcomers_.TakeRoomFor(caller->peer) : std::nullopt;
    if (!gave) return refuse(caller->socket, too_busy_);
    refuse((*gave)->socket, too_busy_);
  }
  newcomers_.Add(caller, caller->peer, SystemClock().Monotonic() + kPatience);
  countNewcomers();
  awaitPlaces();
}

Takers::Door Door::forTakers() {
  return {
      .peer_of = [](const std::string& address) { return peerOf(address); },
      .refuses = [this](const std::string& peer) { return roster_.Refuses(peer); },
      .refuse = [this](const net::Socket& socket) { refuse(socket, too_busy_); },
      .post = [this](std::function<void()> act) { asio::post(io_, std::move(act)); },
      .welcome =
          [this](Takers::Newcomer newcomer) {
            if (stopping_ || ctx_.Done()) return refuse(newcomer.socket, too_busy_);
            welcome(std::move(newcomer.socket), std::move(newcomer.address),
                    std::move(newcomer.peer));
          },
  };
}

Roster::Admission Door::admit(const CallerPtr& caller) {
  void* closed = nullptr;
  const auto admission = roster_.Admit(*caller->member, &closed);
  if (admission != Roster::Admission::kAdmitted) return admission;
  if (closed != nullptr) close(*static_cast<Caller*>(closed));
  held_[caller.get()] = caller;
  if (options_.tls) {
    lend(caller, std::nullopt);
  } else {
    (void)caller->member->Hold(caller.get(), Stage::kNewcomer);
    readHead(caller);
  }
  return admission;
}

void Door::seeNewcomers() {
  seeing_ = false;
  const Instant now = SystemClock().Monotonic();
  newcomers_.Sift([&](const CallerPtr& caller, Instant due) {
    const auto admission = stopping_ || ctx_.Done() ? Roster::Admission::kRefused : admit(caller);
    if (admission == Roster::Admission::kAdmitted) return false;
    if (admission != Roster::Admission::kRefused && now < due) return true;
    refuse(caller->socket, too_busy_);
    return false;
  });
  countNewcomers();
  awaitPlaces();
}

void Door::countNewcomers() {
  waiting_newcomers_ = newcomers_.size();
  if (options_.gauges != nullptr) options_.gauges->newcomers = newcomers_.size();
}

void Door::awaitPlaces() {
  const std::optional<Instant> due = newcomers_.FirstDue();
  if (!due) {
    patience_.cancel();
    return;
  }
  patience_.expires_after(std::max(*due - SystemClock().Monotonic(), Duration::zero()));
  patience_.async_wait([this](const auto& error) {
    if (!error) seeNewcomers();
  });
}

void Door::placesChanged() {
  if (waiting_newcomers_ > 0 && !seeing_.exchange(true)) {
    asio::post(io_, [this] { seeNewcomers(); });
  }
}

bool Door::holds(const Caller& caller, const std::weak_ptr<Intake>& of) {
  const std::shared_ptr<Intake> room = of.lock();
  if (!room) return false;
  switch (caller.phase) {
    case Caller::Phase::kRoom:
    case Caller::Phase::kBody:
      return caller.intake == room;
    case Caller::Phase::kReplying:
      return caller.tail && caller.tail->holder == room;
    default:
      return false;
  }
}

void Door::watchCut(const CallerPtr& caller, const std::shared_ptr<Intake>& holder,
                    void (Door::*act)(const CallerPtr&)) {
  // What the budget holds of the connection and its request does not keep them.
  caller->cut_watch = holder->cut.OnDone(
      [this, act, weak = std::weak_ptr<Caller>(caller), of = std::weak_ptr<Intake>(holder)] {
        asio::post(io_, [this, act, weak, of] {
          const CallerPtr caller = weak.lock();
          if (caller && holds(*caller, of)) (this->*act)(caller);
        });
      });
}

void Door::linger(const CallerPtr& caller) {
  nextWait(*caller, Caller::Phase::kLingering);
  caller->timer.expires_after(kLinger);
  caller->timer.async_wait(onWait(caller, [this](const CallerPtr& caller) { close(*caller); }));
  drain(caller);
}

void Door::drain(const CallerPtr& caller) {
  while (true) {
    const ssize_t count = recv(caller->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count > 0 || (count < 0 && errno == EINTR)) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return close(*caller);
  }
  caller->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           onWait(caller, [this](const CallerPtr& caller) { drain(caller); }));
}

void Door::close(Caller& caller) {
  if (caller.phase == Caller::Phase::kClosed) return;
  nextWait(caller, Caller::Phase::kClosed);
  caller.timer.cancel();
  // Ends its waits, if the loop watches it: a lent connection is out of the loop's set.
  (void)caller.watch.release();
  caller.member.reset();
  caller.head = {};
  caller.cut_watch.reset();
  caller.intake.reset();
  caller.tail.reset();
  caller.departures.reset();
  caller.socket = net::Socket();
  // The last of it goes with the last of its pending waits.
  held_.erase(&caller);
  if (stopping_ && held_.empty()) io_.stop();
}

void Door::beginStopping() {
  if (stopping_) return;
  stopping_ = true;
  listening_.cancel();
  takers_.Stop();
  retry_.cancel();
  looking_for_room_.cancel();
  seeNewcomers();
  lookAtParked();
  std::vector<CallerPtr> callers;
  for (const auto& [_, caller] : held_) callers.push_back(caller);
  for (const CallerPtr& caller : callers) {
    if (caller->phase == Caller::Phase::kLent) {
      (void)shutdown(caller->socket.fd(), SHUT_RD);
    } else if (caller->phase != Caller::Phase::kReplying) {
      close(*caller);
    }
  }
  if (held_.empty()) return io_.stop();
  last_words_.expires_after(kLinger);
  last_words_.async_wait([this](const auto& error) {
    if (error) return;
    std::vector<CallerPtr> replying;
    for (const auto& [_, caller] : held_) {
      if (caller->phase == Caller::Phase::kLent) caller->socket.Shutdown();
      if (caller->phase == Caller::Phase::kReplying) replying.push_back(caller);
    }
    for (const CallerPtr& caller : replying) close(*caller);
  });
}

}  // namespace tovak::http
