// HTTP/1.1 as bytes, shared by the server and the client. Private to this folder.

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/message.h"
#include "base/net/conn.h"
#include "base/net/socket.h"
#include "base/sync/clock.h"

namespace tovak::http::wire {

inline constexpr ErrorKind kErrMalformed{"malformed HTTP message"};
inline constexpr ErrorKind kErrHeadTooLarge{"HTTP headers too large"};

struct Head {
  std::string method, target;  // Of a request.
  int status = 0;              // Of a response.
  std::string reason;
  bool http10 = false;
  Headers headers;

  // What follows from the above. The length is unknown for a body that is chunked or ends with the
  // connection.
  bool keep_alive = false;
  bool chunked = false;
  std::optional<uint64_t> body_size;
};

class Parser;

// A request's head, taken as its bytes come and never waiting for more: what a server holds of a
// connection while it waits on its client. Its parse goes on into the body once a Reader resumes
// it.
class HeadParse {
 public:
  HeadParse();
  HeadParse(HeadParse&&) noexcept;
  HeadParse& operator=(HeadParse&&) noexcept;
  ~HeadParse();

  // Takes bytes that have come; true once the head is whole. Fails as Reader::ReadRequest does
  // for a head that is malformed or too large; what follows the head is kept for the body.
  Result<bool> Take(std::string_view bytes);
  // Whether any of the head has come, and all of it.
  bool Begun() const { return begun_; }
  bool Whole() const { return whole_; }
  // What came after the head so far, or what is held of a head cut short.
  size_t held() const { return bytes_.size(); }

  // Once the head is whole: the head, for a server to look at before its body is read.
  Head& head();
  // Once the head is whole: takes what has come of the body into `room`, and says how much that
  // was; what follows the body is kept for the next request. Bytes given to Take() go on with it.
  Result<size_t> TakeBody(std::span<char> room);
  // Whether all of the body has been taken.
  bool BodyDone() const;
  // The connection ended: fails unless the body is whole.
  Result<void> TakeEof();

 private:
  friend class Reader;

  std::unique_ptr<Parser> parser_;
  std::string bytes_;  // Not yet taken by the parser.
  bool begun_ = false;
  bool whole_ = false;
  bool fresh_ = false;  // Bytes have come since the parser last asked for more.
};

// Takes one message after another from a connection.
class Reader {
 public:
  explicit Reader(net::Conn& conn);
  ~Reader();

  // Both fail with net::kErrEof when the connection ends before the message's first byte.
  Result<Head> ReadRequest(const Context& ctx);
  Result<Head> ReadResponse(const Context& ctx, bool bodiless);
  // The request whose head a server took as it came; the rest comes from the connection.
  Head Resume(HeadParse parse);
  // Hands over what came after the current message, which the next one begins with.
  std::string TakeSurplus();
  // The current message's body, as Body::Read gives it.
  Result<size_t> ReadBody(const Context& ctx, std::span<char> buffer);

  // Bounds every later wait for bytes: none goes past `deadline`, nor lasts longer than `patience`.
  // One that would fails with net::kErrTimeout; what was read so far stays.
  void Limit(std::optional<Instant> deadline, std::optional<Duration> patience);

  // Whether all of the current message was read.
  bool Finished() const;
  // Whether bytes have arrived that are not yet parsed.
  bool HasSurplus() const { return begin_ < end_; }
  // Whether what has arrived may hold all that is left of the current message: all of a body of
  // a known length, or any of a chunked one, whose end only its parse would show.
  bool MayHoldRest() const;

 private:
  Result<Head> readHead(const Context& ctx);
  Result<size_t> step(const Context& ctx);
  Result<size_t> fill(const Context& ctx);
  Result<void> awaitBytes(const Context& ctx) const;

  net::Conn& conn_;
  std::unique_ptr<Parser> parser_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  std::optional<Instant> deadline_;
  std::optional<Duration> patience_;
};

// When bytes that hold room in a server's memory budget must have passed by: they keep passing at
// the least rate, with a pause's worth of grace. Bytes that pass early put the time off, but never
// by more than a pause from now.
class Pace {
 public:
  // No grace or no rate is no bound. `told` hears each new due time.
  Pace(std::optional<Duration> grace, size_t rate, std::function<void(Instant)> told = {});

  std::optional<Instant> due() const { return rate_ > 0 ? due_ : std::nullopt; }
  void Came(size_t bytes);

 private:
  const std::optional<Duration> grace_;
  const size_t rate_;
  const std::function<void(Instant)> told_;
  std::optional<Instant> due_;
};

// How often a write that waits for its peer looks, within its patience, whether the peer took
// anything meanwhile: a peer that reads slowly may not free enough room to wake the writer for a
// long time.
inline constexpr int kLooksPerPatience = 4;

// What the socket holds that its peer has not yet taken, or none if it cannot say.
std::optional<int> Unacknowledged(int fd);

// How long the bytes of a body or of a reply may stop moving before its connection waits on its
// client. A reply that its client reads slowly is taken in steps, as the server's kernel probes the
// client's closed window, 0.2, 0.4, 0.8 s apart and so on, and finds it open again: on loopback,
// one that reads 1 KiB every 100 ms into a 4 KiB buffer, or 8 KiB every 200 ms into 16 KiB, took
// nothing for up to 0.6 s at a time, and one that reads 32 KiB every 300 ms for up to 1.2 s, on a
// quiet machine and a busy one alike. The grace spans the steps of the first two with room to
// spare, and no more: a connection cut for a newcomer while in flow winds up until its client is
// found to stop, and a longer grace would let readers that never read fill the wind-up. A body
// sent in pieces pauses between them as its client likes; it has the same grace.
inline constexpr Duration kFlowGrace = std::chrono::seconds(1);

// Whether a body or a reply is in flow: its bytes came, or were taken, within kFlowGrace. Past
// that, it waits on its client until they move again. A body flows only once its bytes have come
// again after its reader waited for them: one that came with its head, or in one piece, and then
// stopped has shown no flow to keep, and waits on its client at once.
class Flow {
 public:
  // Its bytes moved at `since`; `shown` says whether it has shown its flow yet.
  explicit Flow(Instant since, bool shown = true) : moved_(since), shown_(shown) {}

  void Moved(Instant now) { moved_ = now; }
  // Its bytes came again after its reader waited for them.
  void Resumed(Instant now) {
    moved_ = now;
    shown_ = true;
  }
  bool Flowing(Instant now) const { return shown_ && now - moved_ < kFlowGrace; }
  // When its bytes last moved, and when it stops flowing unless they move first.
  Instant moved() const { return moved_; }
  Instant Stops() const { return moved_ + kFlowGrace; }
  // How often a writer that waits for its client to take some looks: often enough to see it stop
  // within a look of the grace, and, once it has stopped, to see it take some again.
  static constexpr Duration kLook = kFlowGrace / 20;
  static constexpr Duration kLookStopped = kFlowGrace / 4;

 private:
  Instant moved_;
  bool shown_;
};

// What the client of a reply takes of what is written to its socket, by what the socket holds
// that the client has yet to take (Unacknowledged): over TCP what it has yet to acknowledge, over
// a unix socket what it has yet to read. Its flow moves whenever the client is seen to take some,
// and when bytes begin to wait where none did: a client has nothing to take while all is taken.
class Uptake {
 public:
  // What the socket holds already counts as written, now.
  explicit Uptake(int fd);

  void Wrote(size_t bytes);
  // Looks at the socket once, and says how much the client took since the last look.
  uint64_t Look();
  const Flow& flow() const { return flow_; }

 private:
  const int fd_;
  uint64_t sent_ = 0, taken_ = 0;
  Flow flow_;
};

// A server's end of a connection. Its writes give up on a peer that takes none of what waits for
// `patience` (none: never), however long the whole write lasts, so that a client that stops
// reading cannot hold a reply for ever while one that reads slowly is served; and, while a pace is
// kept, on one that falls behind it. The other calls pass to the socket, and say when they wait
// for the peer.
class Outlet final : public net::Conn {
 public:
  Outlet(net::Socket& socket, std::optional<Duration> patience)
      : socket_(socket), patience_(patience), coming_(SystemClock().Monotonic(), /*shown=*/false) {}

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override;
  // Fails with net::kErrTimeout when the peer's patience ran out.
  Result<void> Write(const Context& ctx, std::string_view data) override;
  Result<void> CloseWrite(const Context& ctx) override { return socket_.CloseWrite(ctx); }
  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override;

  // Since when a write has waited for the peer to make room, which it last did then; none while
  // no write waits.
  std::optional<Instant> WaitingSince() const;
  // Called with true when a write or a read (as `writing` says) begins to wait for the peer, once
  // its bytes have stopped moving for kFlowGrace (see Flow), nothing having come or the peer
  // having taken nothing, and with false when it stops; on the calling thread. Set it before the
  // first call.
  void OnWaiting(std::function<void(bool begins, bool writing)> observer) {
    observer_ = std::move(observer);
  }
  // A read that waits while what it reads is in flow ends soon after `request` does, as the
  // request that it is read for would: it is at work, and a request at work is asked to end by
  // its context. Set it before the first call.
  void ReadsFor(Context request) { request_ = std::move(request); }
  // Writes tell `pace` what the peer took of what they sent (not what the socket's buffer took in),
  // and fail with net::kErrTimeout once it is past due; none keeps no pace. The pace must outlive
  // its use here.
  void Keep(Pace* pace);
  // Whether the peer has taken all that was written to it.
  bool AllTaken() const;

 private:
  Result<void> awaitRoom(const Context& ctx);
  void look();
  void setWaiting(std::optional<Instant> since);
  void setUntaken(bool untaken);

  net::Socket& socket_;
  const std::optional<Duration> patience_;
  std::function<void(bool begins, bool writing)> observer_;
  Pace* pace_ = nullptr;
  Context request_;
  Flow coming_;                   // Of what the peer sends.
  bool waited_ = false;           // For what the peer sends, since it last sent some.
  std::optional<Uptake> uptake_;  // Of what is written, from the first write that waits or pace.
  std::atomic<Instant::rep> waiting_since_ = 0;  // 0 while no write waits.
  bool untaken_ = false;                         // A write waits on a peer that takes nothing.
};

bool IsToken(std::string_view text);
// Whether a Host field's value names one host, with a port if any: a name, an IPv4 address, or an
// IPv6 address (or a later form of address) in brackets, then perhaps ":" and digits. Nothing but
// a port may follow it, and a name holds no white space; an empty value is one, for a target that
// names no host.
bool IsHost(std::string_view text);

// Appends the fields and the empty line that ends a head. Nothing in them can start another line.
void AppendFields(std::string& out, const Headers& headers);

// Appends nothing for empty data, which would end the body.
void AppendChunk(std::string& out, std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace tovak::http::wire
