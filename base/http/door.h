// The server's door. Private to this folder.
//
// One thread, at an event loop, owns every connection while no handler works for it. It takes
// newcomers, gives them places or refuses them, reads their heads and the bodies that handlers
// take whole, keeps them while they lie idle, sends what is left of replies built whole and lingers
// on those it closes; a handler serves each request on a thread of the pool, and the connection is
// then parked a moment for its next request, which the thread that waits for its set serves, before
// it goes back. Nothing at the door waits, and no lock is held across a wait.
//
// A connection's phase (Door::Caller::Phase) says who has it, and only the door's thread changes
// it. Its work lies in four files, by phase: door.cc, the loop and admission, closing and stopping;
// door_request.cc, a request's head and a body read into room its request holds, until a handler
// takes it; door_work.cc, the connection lent to a handler on the pool's thread, parked and handed
// back;
// door_reply.cc, the tail of a reply built whole, sent at the pace its client takes it.

#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/http/budget.h"
#include "base/http/connection.h"
#include "base/http/departures.h"
#include "base/http/roster.h"
#include "base/http/server.h"
#include "base/http/takers.h"
#include "base/http/waiting_room.h"
#include "base/http/wire.h"
#include "base/net/socket.h"
#include "base/os/fd.h"
#include "base/sync/pool.h"

namespace tovak::http {

class Door {
 public:
  // `epoll` is the set that the departures of clients are watched through.
  Door(const Context& ctx, net::Listener& listener, const Handler& handler,
       const ServerOptions& options, os::Fd epoll);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door();

  // Serves until the context is done or the listener fails, then closes every connection once
  // its handler, if any, has handed it back.
  Result<void> Run();

 private:
  // Of a connection that has yet to join a set of parked ones (see ParkedSet).
  static constexpr size_t kNoSet = SIZE_MAX;

  // What is left of a reply built whole, which the door sends.
  struct Tail {
    std::string bytes;
    std::shared_ptr<Intake> holder;  // Its request's room.
    std::string surplus;             // What came after the request.
    Outcome after;                   // How the connection goes on once it has gone.
    // What its client takes, since the door began to send it, counting what the socket held then.
    wire::Uptake uptake;
    size_t offset = 0;
    bool awaiting = false;  // Room to write.
    bool untaken = false;   // While it awaits room, its client was found to take nothing.
    std::optional<wire::Pace> pace;
  };

  // A caller at the door: a connection that the door holds while it waits on its client, and lends
  // to a handler for each request. It lives on the door's thread, and on the handler's only while
  // lent; what both see of it (the socket and its place) is safe to share.
  struct Caller {
    enum class Phase {
      kWaiting,    // For a head, or more of one: door_request.cc.
      kRoom,       // For room in the budget for its body: door_request.cc.
      kBody,       // For more of its body: door_request.cc.
      kLent,       // To a handler at work: door_work.cc.
      kReplying,   // Sending what its client has yet to take of a reply: door_reply.cc.
      kLingering,  // Reading what its client still sends before it closes: door.cc.
      kClosed,
    };

    Caller(boost::asio::io_context& io, net::Socket accepted, std::string address, std::string peer,
           Roster& roster);
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller();

    net::Socket socket;
    const std::string address;
    const std::string peer;
    std::optional<Roster::Member> member;         // Its place, until it is closed.
    boost::asio::posix::stream_descriptor watch;  // Of the socket, which it does not own.
    boost::asio::steady_timer timer;
    // For hang-ups while a handler serves it, from its first request on; set on the handler's
    // thread.
    std::optional<Departures::Watch> departures;
    wire::HeadParse head;
    std::optional<Instant> head_due;  // From the head's first byte.
    // While the door reads a body: the request, and what it holds of the budget, which it keeps
    // when lent; and the flow of its bytes, from whose last a pause is counted, and whether it
    // was found to have stopped.
    std::shared_ptr<Intake> intake;
    std::optional<Context::Registration> cut_watch;
    size_t body_limit = 0;
    wire::Flow body_flow{Instant{}, /*shown=*/false};
    bool body_paused = false;
    size_t asked = 0;          // Of the budget, while it waits for room.
    std::optional<Tail> tail;  // Of a reply, while the door sends it.
    Phase phase = Phase::kWaiting;
    uint64_t wait = 0;  // The number of the wait it is on (see nextWait).
    // The set of parked connections it joins between requests, chosen by the thread that first
    // parks it before that thread takes the set's lock, since only the thread that has the
    // connection reads or sets it; and whether its socket is in that set's watch, which changes
    // only under the set's lock.
    size_t parked_set = kNoSet;
    bool parked_watched = false;
  };
  using CallerPtr = std::shared_ptr<Caller>;

  // What a body's read made of what the parse held.
  enum class Taken { kSome, kWaitsForRoom, kHandlersToRead, kBroken };

  // What the door reads of a connection at a time while it waits for a head.
  static constexpr size_t kReadSize = 16 << 10;

  // Connections that have just been answered, each parked in one of a few sets until its next
  // request comes, for a moment (door_work.cc). One thread at a time waits for each set and serves
  // what comes there, so that while it is busy, the requests that come for the others wake no one;
  // it wakes for a request, or when the oldest of its set is due to go back to the door, and sends
  // it back. The door's thread looks once one is left in a set that no thread waits for, waking
  // when the oldest is due, until none is parked: nothing wakes at a fixed pace.
  struct Parked {
    CallerPtr caller;
    Instant since;
  };
  struct ParkedSet {
    os::Fd watch;  // Its own epoll set, of the parked connections' sockets.
    std::mutex mutex;
    std::unordered_map<Caller*, Parked> parked;
    // Each parking in the order they came, so that those of a moment ago are found first; one
    // whose connection has since been claimed, or parked again, is passed over.
    std::deque<std::pair<Caller*, Instant>> order;
    bool owned = false;  // A thread waits for it, or serves what came there.
  };
  static constexpr size_t kParkedSets = 3;

  // The waits of a connection, for its socket, its timer or room, are numbered: each change of
  // what it waits on, from one phase to another or within one, begins the next. A callback acts
  // only while the wait that armed it is the connection's present one, so that one whose wait has
  // ended does nothing, even if its timer ran out, or its room came, in the very pass that ended
  // it.

  // Ends the connection's present wait and begins the next, in `phase`; says its number.
  static uint64_t nextWait(Caller& caller, Caller::Phase phase) {
    caller.phase = phase;
    return ++caller.wait;
  }
  static bool stillWaiting(const Caller& caller, uint64_t wait) { return caller.wait == wait; }

  // A callback of the connection's present wait on its socket or timer: `act` is done only if the
  // wait did not fail and is still the present one when it runs.
  template <typename Act>
  static auto onWait(const CallerPtr& caller, Act act) {
    return [caller, wait = caller->wait,
            act = std::move(act)](const boost::system::error_code& error) {
      if (!error && stillWaiting(*caller, wait)) act(caller);
    };
  }

  // Whether the connection still holds at the door the room of the request `of`: for its body,
  // which the door reads, or for its reply, which the door sends. A cut of room that it no longer
  // holds there is no longer its own to answer.
  static bool holds(const Caller& caller, const std::weak_ptr<Intake>& of);

  // Once the room of `holder` is cut for another's, `act` is done on the door's thread, while the
  // connection still holds that room.
  void watchCut(const CallerPtr& caller, const std::shared_ptr<Intake>& holder,
                void (Door::*act)(const CallerPtr&));

  // The loop and admission (door.cc).

  // Hang-ups of clients whose handlers are at work, told as they come.
  void awaitDepartures();

  // Newcomers in the listener's queue, once there are some.
  void awaitNewcomers();

  // Takes what waits in the listener's queue, a few at a time so that the other connections get
  // their turn, and then waits for more. Every newcomer costs a few system calls, whether it is
  // refused, takes another's place or is given one; one whose peer holds the most costs the
  // fewest, refused before anything is made for it.
  void takeNewcomers();

  // A newcomer just taken from the queue, with its client's address: refused at once if its peer
  // holds the most, else welcomed.
  void arrive(net::Socket socket, std::string address);

  // One newcomer, of `peer`: let go if it has already left, or placed, told to wait a moment, or
  // refused.
  void welcome(net::Socket socket, std::string address, std::string peer);

  // What the takers (takers.h) know of the door.
  Takers::Door forTakers();

  // Gives the newcomer a place, if there is one, and begins to serve it.
  Roster::Admission admit(const CallerPtr& caller);

  // Keeps a newcomer told to wait, if there is room for it to. When as many wait as may, one whose
  // place is needed takes the room of the newest that waits of whoever gives way (WaitingRoom),
  // and that one is refused; so a peer that renews its newcomers while one of its own is being
  // answered cannot keep another's from waiting for a place. One kept only for its own peer's
  // answer takes no one's room.
  void keepWaiting(const CallerPtr& caller, bool needed);

  // Looks again at the newcomers told to wait, in the order they came, when a place may have come
  // free or their patience ends.
  void seeNewcomers();
  // Until the patience of the first of them ends.
  void awaitPlaces();

  // Tells those who count them how many newcomers wait.
  void countNewcomers();

  // From any thread: the roster changed, which newcomers that wait may want to know.
  void placesChanged();

  // Reads and drops what the client still sends, for a moment, so that closing does not reset
  // the connection before the client has its answer.
  void linger(const CallerPtr& caller);
  void drain(const CallerPtr& caller);

  // Closes a connection that no handler holds, giving up its place.
  void close(Caller& caller);
  // The same, as a callback does.
  void closeConn(const CallerPtr& caller) { close(*caller); }

  // Ends every connection that no handler holds, and wakes the handlers of the others, which
  // hand theirs back to be closed. Their contexts have ended, and their reads end now; a handler
  // that gives up has a moment to say so before their writes end too.
  void beginStopping();

  // Answers a client at the door and closes its end, cheaply enough for the door: a new socket has
  // room for this much. A request that has already come is taken in, since closing on unread bytes
  // would reset the connection, and the client might lose the answer.
  static void refuse(const net::Socket& socket, std::string_view answer);

  // A request's head, and a body that its handler takes whole (door_request.cc).

  // Reads what has come of a head: lends the connection once it is whole, or waits for more.
  void readHead(const CallerPtr& caller);

  // The next head, or more of one, with the idle or the head's deadline.
  void awaitHead(const CallerPtr& caller);

  // Whether the door reads the body of a request whose head is this before its handler runs.
  bool readsAhead(const wire::Head& head) const;

  // A head has come whole. A body that its handler takes into memory is read first, here, into
  // room that its request holds, so that a client that sends it slowly holds no thread.
  void begin(const CallerPtr& caller);

  // Its room held, or the first of it for a chunked body: the body's pace and pause begin.
  void startBody(const CallerPtr& caller);

  // Asks the budget for `bytes` more room for the body. True when they are free at once;
  // otherwise the body waits for them in line, holding no thread, and is read on once they come.
  // One that finds none within the budget's patience, or that none could ever be found for, is
  // answered that there is no room for it.
  bool askRoom(const CallerPtr& caller, size_t bytes);

  // While bodies wait for room, what has fallen behind since may make some for them: one look
  // now and then serves them all.
  void lookForRoom();

  // What the body waited for is its own: it is read on.
  void roomCame(const CallerPtr& caller);

  // Takes what has come of the body, and waits for more, until it is whole or breaks off.
  void readBody(const CallerPtr& caller);

  // Moves what the parse holds of the body into room that the body holds. A chunked body asks for
  // room as it comes, and is left to its handler once it would pass what its handler takes.
  Taken takeBody(const CallerPtr& caller);

  // More of the body, within its pause's patience and, while it holds room, its pace.
  void awaitBody(const CallerPtr& caller);
  // Times a body whose bytes have stopped coming: it waits on its client once nothing has come
  // for a while (wire::Flow), and is refused once its patience or its pace runs out.
  void timeBody(const CallerPtr& caller);

  // Answers a body that found no room or lost its room to another's (503), or that broke its
  // framing, ended before it was whole, paused too long or fell behind its least rate (400): its
  // handler never sees it, and the connection closes once what its client still sends has been
  // read a moment.
  void refuseBody(const CallerPtr& caller, const std::string& answer);
  // That there is no room for it.
  void refuseForRoom(const CallerPtr& caller);

  // Lends a connection whose body the door read, or began to: whole, broken off, cut for another's
  // or needing room that its handler is to wait for.
  void handOver(const CallerPtr& caller);

  // A connection lent to a handler (door_work.cc).

  // Hands the connection to a handler on a thread of the pool, with the head that has come (or
  // what was wrong with it); over TLS, for all its requests.
  void lend(const CallerPtr& caller, std::optional<Error> failure,
            std::shared_ptr<Intake> intake = nullptr);

  // On the pool's thread: serves the request, and those that follow it at once on the same
  // connection, until the connection waits on its client or must close. What the door is to send
  // of the last reply is left in `leftover`, and the start of a next head in `next`; `parks` says
  // that all that came has been answered, and the connection is to be parked for its next.
  Outcome serve(Caller& caller, Result<wire::HeadParse> parse, wire::HeadParse& next,
                Leftover& leftover, std::shared_ptr<Intake> intake, bool& parks);

  // What came in `more` after a request that was answered whole, on the pool's thread: the next
  // request, to be served on the same thread, once its head is whole, or broken; none when the
  // connection goes back to the door, with what came of its next head in `next`: a head not yet
  // whole, a body that the door reads, or a connection that is not to be served on (`on` false),
  // its client gone or its place needed.
  std::optional<Result<wire::HeadParse>> servedHere(std::string_view more, bool on,
                                                    wire::HeadParse& next) const;

  // The pool's thread: serves the request, and then, while it waits for a set of parked
  // connections, the next requests that come there.
  void work(CallerPtr caller, Result<wire::HeadParse> parse, std::shared_ptr<Intake> intake);

  // Parks a connection that has been answered in its set. Says the set that this thread then waits
  // for: `owned`, or the connection's set if no thread waits for it yet.
  ParkedSet* park(const CallerPtr& caller, ParkedSet* owned);

  // The next connection of the set whose request has come, claimed, with what came in `more`
  // (none when its client has gone); none once the set is empty. Those parked a moment meanwhile
  // go back to the door. Either way this thread then lets the set go.
  CallerPtr awaitParked(ParkedSet& set, std::string& more);

  // This thread waits for the set, if it has parked connections and no thread waits for it.
  ParkedSet* adopt(ParkedSet& set);

  // This thread no longer waits for the set: what is left there is the door's to look at.
  void letGo(ParkedSet& set);

  // Under the set's lock: takes out those that have been parked a moment by `now`, or all of them,
  // into `back`. Says when the next of those left is due, none once the set is empty.
  static std::optional<Instant> takeDue(ParkedSet& set, Instant now, bool all,
                                        std::vector<CallerPtr>& back);

  // From any thread: the door's thread looks at the parked connections, unless it does already.
  void lookAtParkedSoon();

  // On the door's thread, once a connection is left in a set that no thread waits for, and when the
  // door stops: those that have been parked a moment go back to the door, whether their request
  // has not come or waits for their set's thread; all of them once the door stops. It looks again
  // when the next is due, for as long as any are parked.
  void lookAtParked();

  // From the pool's thread: the connection goes back to the door's thread.
  void backToDoor(CallerPtr caller, Outcome outcome, wire::HeadParse next, Leftover leftover);

  // Back on the door's thread: the connection is closed, lingers, sends the tail of a reply, or
  // waits for its next request.
  void handedBack(const CallerPtr& caller, Outcome outcome, wire::HeadParse next,
                  Leftover leftover);

  // The tail of a reply built whole (door_reply.cc).

  // Sends what is left of a reply that its handler built whole, at the pace its client takes it,
  // and then goes on with the connection as its handler's thread would have.
  void sendTail(const CallerPtr& caller, Outcome after, Leftover leftover);

  // Writes as much as the socket takes, and waits for room for what is left.
  void writeTail(const CallerPtr& caller);

  // Looks now and then at what the client has taken: one that takes nothing for a while, or falls
  // behind the least rate, is closed. A client that reads slowly may not free enough room to wake
  // the writer for a long time.
  void lookAtTail(const CallerPtr& caller);

  // All of it has gone: the connection goes on as its handler said, with what came after.
  void tailSent(const CallerPtr& caller);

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
  boost::asio::io_context io_{1};
  boost::asio::posix::stream_descriptor listening_;  // Of the listener, which it does not own.
  boost::asio::posix::stream_descriptor departing_;  // Of the departures' set, which they own.
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer looking_for_room_;
  bool looking_ = false;
  boost::asio::steady_timer last_words_;  // While it stops, until the handlers' writes end.
  // Newcomers for whom a place may come free in a moment: each costs its descriptor and a few bytes
  // while it waits, and no thread.
  WaitingRoom<CallerPtr> newcomers_;
  boost::asio::steady_timer patience_;
  std::atomic<size_t> waiting_newcomers_ = 0;
  std::atomic<bool> seeing_ = false;  // A look at them is on its way.
  // Those with a place, lent or not: the door's own hold on each.
  std::unordered_map<Caller*, CallerPtr> held_;
  std::array<char, kReadSize> scratch_;  // What the door reads into, on its thread.
  bool stopping_ = false;
  std::optional<Error> failed_;
  std::array<ParkedSet, kParkedSets> parked_sets_;
  bool parking_ = false;  // Whether the sets could be made; set once, before any thread reads it.
  std::atomic<size_t> next_parked_set_ = 0;
  std::atomic<bool> looking_at_parked_ = false;
  boost::asio::steady_timer parked_timer_;
  // The threads that help the door take newcomers, once it has found more in the queue than it
  // takes at a time, batch after batch.
  Takers takers_;
  size_t full_batches_ = 0;  // Taken in a row by the door, the queue never empty between them.
  // Last, so that its handlers are done before anything they use goes.
  Pool pool_;
};

}  // namespace tovak::http
