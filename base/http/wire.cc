#include "base/http/wire.h"

#include <boost/beast/http/basic_parser.hpp>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "base/net/address.h"
#include "base/os/fd.h"
#include "base/text/text.h"

namespace tovak::http::wire {
namespace {

namespace beast = boost::beast;

constexpr size_t kFirstBufferSize = 4 << 10;
// Also bounds a chunk's header and the trailers, which must fit the buffer.
constexpr size_t kMaxHeadSize = 64 << 10;
// What the parser is given again after an element was cut short. Nothing that completes one is
// shorter (a last chunk with its blank line has five bytes), and the parser's checks rely on that.
constexpr size_t kLeastResumption = 5;
int milliseconds(Duration duration) {
  return static_cast<int>(std::clamp<int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(duration).count(), 0, INT_MAX));
}

}  // namespace

std::optional<int> Unacknowledged(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

Uptake::Uptake(int fd)
    : fd_(fd), sent_(Unacknowledged(fd).value_or(0)), flow_(SystemClock().Monotonic()) {}

void Uptake::Wrote(size_t bytes) {
  if (sent_ == taken_) flow_.Moved(SystemClock().Monotonic());
  sent_ += bytes;
}

uint64_t Uptake::Look() {
  const std::optional<int> left = Unacknowledged(fd_);
  // What was written, less what the client has yet to take, only grows as the client takes it.
  if (!left || sent_ < taken_ + *left) return 0;
  const uint64_t taken = sent_ - *left;
  const uint64_t more = taken - taken_;
  taken_ = taken;
  if (more > 0) flow_.Moved(SystemClock().Monotonic());
  return more;
}

// One message's parser, of either direction.
class Parser {
 public:
  virtual ~Parser() = default;

  // Takes one element of the message from `input` and says how many bytes that was; 0 if the
  // element is incomplete.
  virtual Result<size_t> Put(std::span<const char> input) = 0;
  virtual Result<void> PutEof() = 0;
  virtual bool HeadDone() const = 0;
  virtual bool Done() const = 0;
  // What is yet to come of a body of a known length; none for one that is chunked.
  virtual std::optional<uint64_t> BodyLeft() const = 0;

  Head head;
  std::span<char> room;  // Where body bytes go; shrinks as they do.
  // The last element was cut short: the parser must not see the same bytes again before more.
  bool hungry = false;
};

template <bool kIsRequest>
class ParserOf final : public Parser, beast::http::basic_parser<kIsRequest> {
 public:
  explicit ParserOf(bool bodiless) {
    this->header_limit(kMaxHeadSize);
    this->body_limit(UINT64_MAX);
    this->skip(bodiless);
  }

  Result<size_t> Put(std::span<const char> input) override {
    Code code;
    const size_t used = this->put(boost::asio::const_buffer(input.data(), input.size()), code);
    hungry = code == beast::http::error::need_more;
    if (code == beast::http::error::header_limit) return Fail(kErrHeadTooLarge);
    if (code && code != beast::http::error::need_more) {
      return Fail(
          Error(kErrMalformed, fmt::format("{}: {}", kErrMalformed.message, code.message())));
    }
    return used;
  }

  Result<void> PutEof() override {
    if (!this->got_some()) return Fail(net::kErrEof);
    Code code;
    this->put_eof(code);
    if (code) return Fail(net::kErrUnexpectedEof);
    return {};
  }

  bool HeadDone() const override { return this->is_header_done(); }
  bool Done() const override { return this->is_done(); }
  std::optional<uint64_t> BodyLeft() const override {
    if (Done()) return 0;
    if (const auto left = this->content_length_remaining()) return *left;
    return std::nullopt;
  }

 private:
  using Code = beast::error_code;
  using View = beast::string_view;

  void on_request_impl(beast::http::verb, View method, View target, int version, Code&) override {
    head.method = method;
    head.target = target;
    head.http10 = version == 10;
  }

  void on_response_impl(int status, View reason, int version, Code&) override {
    head.status = status;
    head.reason = reason;
    head.http10 = version == 10;
  }

  void on_field_impl(beast::http::field, View name, View value, Code&) override {
    if (!HeadDone()) head.headers.Add(name, value);
  }

  void on_header_impl(Code&) override {
    head.keep_alive = this->keep_alive();
    head.chunked = this->chunked();
    if (const auto length = this->content_length()) head.body_size = *length;
  }

  size_t on_body_impl(View body, Code&) override {
    const size_t count = body.copy(room.data(), room.size());
    room = room.subspan(count);
    return count;
  }

  size_t on_chunk_body_impl(uint64_t, View body, Code& code) override {
    return on_body_impl(body, code);
  }

  void on_body_init_impl(const boost::optional<uint64_t>&, Code&) override {}
  void on_chunk_header_impl(uint64_t, View, Code&) override {}
  void on_finish_impl(Code&) override {}
};

HeadParse::HeadParse() = default;
HeadParse::HeadParse(HeadParse&&) noexcept = default;
HeadParse& HeadParse::operator=(HeadParse&&) noexcept = default;
HeadParse::~HeadParse() = default;

Result<bool> HeadParse::Take(std::string_view bytes) {
  if (bytes.empty()) return whole_;
  begun_ = true;
  bytes_ += bytes;
  fresh_ = true;
  if (whole_) return true;
  if (!parser_) parser_ = std::make_unique<ParserOf<true>>(false);
  // The parser takes a head only once it is whole, and looks at it again from where it stopped.
  while (!parser_->HeadDone() && !bytes_.empty()) {
    if (parser_->hungry && bytes_.size() < kLeastResumption) break;
    parser_->hungry = false;
    const size_t used = TRY(parser_->Put(bytes_));
    if (used == 0) {
      if (bytes_.size() > kMaxHeadSize) return Fail(kErrHeadTooLarge);
      break;
    }
    bytes_.erase(0, used);
  }
  whole_ = parser_->HeadDone();
  if (whole_) {
    if (parser_->Done()) parser_->head.body_size = 0;
    bytes_.shrink_to_fit();
  }
  return whole_;
}

Head& HeadParse::head() { return parser_->head; }

Result<size_t> HeadParse::TakeBody(std::span<char> room) {
  parser_->room = room;
  while (!parser_->Done() && !parser_->room.empty() && !bytes_.empty()) {
    // An element cut short is looked at again only once more has come.
    if (parser_->hungry && (!fresh_ || bytes_.size() < kLeastResumption)) break;
    parser_->hungry = false;
    fresh_ = false;
    const size_t used = TRY(parser_->Put(bytes_));
    bytes_.erase(0, used);
    if (used == 0 && !parser_->hungry) break;
  }
  return room.size() - parser_->room.size();
}

bool HeadParse::BodyDone() const { return parser_->Done(); }

Result<void> HeadParse::TakeEof() {
  if (parser_->Done()) return {};
  return parser_->PutEof();
}

// The buffer is made once something is to be read into it: a request whose head the door read
// whole, and which has no body, needs none.
Reader::Reader(net::Conn& conn) : conn_(conn) {}
Reader::~Reader() = default;

Result<Head> Reader::ReadRequest(const Context& ctx) {
  parser_ = std::make_unique<ParserOf<true>>(false);
  return readHead(ctx);
}

Result<Head> Reader::ReadResponse(const Context& ctx, bool bodiless) {
  parser_ = std::make_unique<ParserOf<false>>(bodiless);
  return readHead(ctx);
}

Head Reader::Resume(HeadParse parse) {
  parser_ = std::move(parse.parser_);
  parser_->hungry = false;
  if (parse.bytes_.size() > buffer_.size()) buffer_.resize(parse.bytes_.size());
  std::ranges::copy(parse.bytes_, buffer_.begin());
  begin_ = 0;
  end_ = parse.bytes_.size();
  return std::move(parser_->head);
}

std::string Reader::TakeSurplus() {
  if (!HasSurplus()) return {};
  std::string surplus(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  return surplus;
}

Result<size_t> Reader::ReadBody(const Context& ctx, std::span<char> buffer) {
  parser_->room = buffer;
  while (!parser_->Done() && parser_->room.size() == buffer.size()) TRY(step(ctx));
  return buffer.size() - parser_->room.size();
}

void Reader::Limit(std::optional<Instant> deadline, std::optional<Duration> patience) {
  deadline_ = deadline;
  patience_ = patience;
}

bool Reader::Finished() const { return parser_ && parser_->Done(); }

bool Reader::MayHoldRest() const {
  if (!parser_ || parser_->Done()) return true;
  if (const auto left = parser_->BodyLeft()) return end_ - begin_ >= *left;
  return HasSurplus();
}

Result<Head> Reader::readHead(const Context& ctx) {
  for (size_t size = 0; !parser_->HeadDone();) {
    size += TRY(step(ctx));
    if (size > kMaxHeadSize) return Fail(kErrHeadTooLarge);
  }
  if (parser_->Done()) parser_->head.body_size = 0;
  return std::move(parser_->head);
}

// Parses something, or else waits for more. Returns the number of bytes parsed.
Result<size_t> Reader::step(const Context& ctx) {
  if (HasSurplus() && !parser_->hungry) {
    const size_t used = TRY(parser_->Put({buffer_.data() + begin_, end_ - begin_}));
    begin_ += used;
    if (used > 0) return used;
  }
  if (TRY(fill(ctx)) == 0) {
    TRY(parser_->PutEof());
  } else if (end_ - begin_ >= kLeastResumption) {
    parser_->hungry = false;
  }
  return 0;
}

Result<void> Reader::awaitBytes(const Context& ctx) const {
  std::optional<Duration> wait = patience_;
  if (deadline_) {
    const Duration left = *deadline_ - SystemClock().Monotonic();
    wait = std::min(left, wait.value_or(left));
  }
  if (*wait <= 0s) return Fail(Error(net::kErrTimeout).Mark(net::kErrNetwork));
  return conn_.WaitReadable(ctx, wait);
}

Result<size_t> Reader::fill(const Context& ctx) {
  if (buffer_.empty()) buffer_.resize(kFirstBufferSize);
  if (end_ == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 4, kMaxHeadSize));
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= std::exchange(begin_, 0);
  if (end_ == buffer_.size()) return Fail(kErrHeadTooLarge);
  if (deadline_ || patience_) TRY(awaitBytes(ctx));
  const size_t count = TRY(conn_.Read(ctx, std::span(buffer_).subspan(end_)));
  end_ += count;
  return count;
}

Pace::Pace(std::optional<Duration> grace, size_t rate, std::function<void(Instant)> told)
    : grace_(grace), rate_(rate), told_(std::move(told)) {
  if (grace_) due_ = SystemClock().Monotonic() + *grace_;
  if (told_ && due()) told_(*due_);
}

void Pace::Came(size_t bytes) {
  if (!due_ || rate_ == 0) return;
  const auto earned = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
  due_ = std::min(*due_ + earned, SystemClock().Monotonic() + *grace_);
  if (told_) told_(*due_);
}

Result<void> Outlet::Write(const Context& ctx, std::string_view data) {
  TRY(ctx.Check());
  while (!data.empty()) {
    const ssize_t count = send(socket_.fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) {
      data.remove_prefix(count);
      if (uptake_) uptake_->Wrote(count);
    } else if (errno == EAGAIN) {
      TRY(awaitRoom(ctx));
    } else if (errno != EINTR) {
      return Fail(Error::FromErrno().Wrap("write").Mark(net::kErrNetwork));
    }
  }
  return {};
}

Result<size_t> Outlet::Read(const Context& ctx, std::span<char> buffer) {
  TRY(ctx.Check());
  while (true) {
    const ssize_t count = recv(socket_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count > 0) {
      const Instant now = SystemClock().Monotonic();
      std::exchange(waited_, false) ? coming_.Resumed(now) : coming_.Moved(now);
    }
    if (count >= 0) return count;
    if (errno == EAGAIN) {
      TRY(WaitReadable(ctx, std::nullopt));
    } else if (errno != EINTR) {
      return Fail(Error::FromErrno().Wrap("read").Mark(net::kErrNetwork));
    }
  }
}

Result<void> Outlet::WaitReadable(const Context& ctx, std::optional<Duration> timeout) {
  pollfd watched[] = {{.fd = socket_.fd(), .events = POLLIN}, {.fd = -1, .events = POLLIN}};
  if (os::Retry([&] { return poll(watched, 1, 0); }) > 0) return {};
  waited_ = true;
  watched[1].fd = ctx.fd();
  // What comes in pieces is in flow between them, and at work: the wait ends with the request it
  // is read for, as one for room does, and waits on the peer only once nothing has come for a
  // while. The request is looked at now and then rather than given a descriptor of its own.
  constexpr Duration kLookAtRequest = std::chrono::milliseconds(100);
  const Instant since = SystemClock().Monotonic();
  const std::optional<Instant> until =
      timeout ? std::optional<Instant>(since + *timeout) : std::nullopt;
  for (Instant now = since; coming_.Flowing(now); now = SystemClock().Monotonic()) {
    TRY(request_.Check());
    Instant end = std::min(coming_.Stops(), now + kLookAtRequest);
    if (until) end = std::min(end, *until);
    const int ready =
        os::Retry([&] { return poll(watched, 2, ctx.PollLimit(milliseconds(end - now))); });
    if (ready < 0) return Fail(Error::FromErrno().Wrap("poll").Mark(net::kErrNetwork));
    if (watched[0].revents != 0) return {};
    if (ctx.Done()) return socket_.WaitReadable(ctx, Duration(0));
    if (until && SystemClock().Monotonic() >= *until) {
      return Fail(Error(net::kErrTimeout).Mark(net::kErrNetwork));
    }
  }
  if (until) timeout = std::max(*until - SystemClock().Monotonic(), Duration(0));
  if (observer_) observer_(true, /*writing=*/false);
  const Defer done([this] {
    if (observer_) observer_(false, /*writing=*/false);
  });
  return socket_.WaitReadable(ctx, timeout);
}

std::optional<Instant> Outlet::WaitingSince() const {
  const Instant::rep since = waiting_since_.load(std::memory_order_relaxed);
  if (since == 0) return std::nullopt;
  return Instant(Duration(since));
}

void Outlet::setWaiting(std::optional<Instant> since) {
  waiting_since_.store(since ? since->time_since_epoch().count() : 0, std::memory_order_relaxed);
}

void Outlet::setUntaken(bool untaken) {
  if (std::exchange(untaken_, untaken) != untaken && observer_) {
    observer_(untaken, /*writing=*/true);
  }
}

void Outlet::Keep(Pace* pace) {
  pace_ = pace;
  // What is queued already counts as sent, so that the peer's taking it counts too.
  if (pace_ != nullptr && !uptake_) uptake_.emplace(socket_.fd());
}

bool Outlet::AllTaken() const { return Unacknowledged(socket_.fd()) == 0; }

// Sees what the peer took since the last look, for its flow and for the pace.
void Outlet::look() {
  const uint64_t taken = uptake_->Look();
  if (pace_ != nullptr) pace_->Came(taken);
}

// Waits until the socket has room again, for as long as the peer keeps taking bytes and keeps the
// pace, if there is one.
Result<void> Outlet::awaitRoom(const Context& ctx) {
  const Defer done([this] {
    setWaiting(std::nullopt);
    setUntaken(false);
  });
  // A peer that took some since the last look, or had all there was to take, is in flow from now.
  if (!uptake_) uptake_.emplace(socket_.fd());
  look();
  Instant moved = uptake_->flow().moved();
  setWaiting(moved);
  // Its patience counts from this wait on, at the earliest.
  const Instant began = SystemClock().Monotonic();
  while (true) {
    const std::optional<Instant> due = pace_ != nullptr ? pace_->due() : std::nullopt;
    const Instant now = SystemClock().Monotonic();
    if (due && now >= *due) return Fail(Error(net::kErrTimeout).Mark(net::kErrNetwork));
    if (patience_ && now - std::max(moved, began) >= *patience_) {
      return Fail(Error(net::kErrTimeout).Mark(net::kErrNetwork));
    }
    // A peer that takes some, however slowly, is in flow; one that has taken nothing for a while
    // waits, until it takes some again.
    setUntaken(!uptake_->flow().Flowing(now));
    // Looks often while the peer may yet be found to take nothing, and less once it was.
    int wait = milliseconds(untaken_ ? Flow::kLookStopped : Flow::kLook);
    if (patience_) wait = std::min(wait, milliseconds(*patience_ / kLooksPerPatience));
    if (due) wait = std::min(wait, milliseconds(*due - now));
    pollfd watched[] = {{.fd = socket_.fd(), .events = POLLOUT},
                        {.fd = ctx.fd(), .events = POLLIN}};
    const int ready = os::Retry([&] { return poll(watched, 2, ctx.PollLimit(wait)); });
    if (ready < 0) return Fail(Error::FromErrno().Wrap("poll").Mark(net::kErrNetwork));
    TRY(ctx.Check());
    if (watched[0].revents != 0) return {};
    look();
    if (uptake_->flow().moved() != moved) setWaiting(moved = uptake_->flow().moved());
  }
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || std::string_view("-!#$%&'*+.^_`|~").contains(c);
  });
}

bool IsHost(std::string_view text) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=";
  const auto plain = [&](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || kMarks.contains(c);
  };
  std::string_view host = text, port;
  if (const size_t colon = text.rfind(':'); colon != text.npos && !text.ends_with(']')) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!std::ranges::all_of(port, text::IsDigit)) return false;
  }
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.starts_with('v') || inner.starts_with('V')) {
      const auto [version, rest] = text::Cut(inner.substr(1), ".").value_or(text::Halves());
      return !version.empty() && std::ranges::all_of(version, text::IsHexDigit) && !rest.empty() &&
             std::ranges::all_of(rest, [&](char c) { return plain(c) || c == ':'; });
    }
    return inner.contains(':') && net::Ip::Parse(inner).has_value();
  }
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%') {
      if (i + 2 >= host.size() || !text::IsHexDigit(host[i + 1]) ||
          !text::IsHexDigit(host[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!plain(host[i])) {
      return false;
    }
  }
  return true;
}

void AppendFields(std::string& out, const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!IsToken(name)) continue;
    out.append(name).append(": ").append(value);
    std::replace_if(
        out.end() - value.size(), out.end(), [](unsigned char c) { return c < ' '; }, ' ');
    out += "\r\n";
  }
  out += "\r\n";
}

void AppendChunk(std::string& out, std::string_view data) {
  if (!data.empty()) out.append(fmt::format("{:x}\r\n", data.size())).append(data).append("\r\n");
}

}  // namespace tovak::http::wire
