// What requests and replies are made of, for server and client alike.

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace tovak::http {

// "Not Found"; empty for a code without a name.
std::string_view StatusText(int status);

// Header fields in their order. Names match ignoring case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value; empty when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The items of a comma-separated field, over all its lines.
  std::vector<std::string> List(std::string_view name) const;

  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// The value of an Authorization or Proxy-Authorization field.
std::string BasicAuth(std::string_view user, std::string_view password);

inline constexpr ErrorKind kErrBodyTooLarge{"http: body too large"};
// The server has no room to hold the body; it has answered the request itself.
inline constexpr ErrorKind kErrNoRoom{"http: no room for the body"};

// A body, in memory or still arriving. It is read once. Reading one that comes from the network is
// bound by the context of its request.
class Body {
 public:
  // Fills the front of the buffer and says how much; 0 is the end.
  using Source = std::move_only_function<Result<size_t>(std::span<char>)>;
  // Asked before the body, being read into memory, takes this many bytes more. What it fails with
  // fails the read.
  using Meter = std::move_only_function<Result<void>(size_t)>;

  // Ample for a JSON request or reply, and small enough to hold many at once.
  static constexpr size_t kDefaultLimit = 1 << 20;
  // For a peer's reply that may carry a whole catalogue or stored record.
  static constexpr size_t kLargeReplyLimit = 64 << 20;

  Body() = default;
  Body(std::string bytes) : size_(bytes.size()), bytes_(std::move(bytes)) {}  // NOLINT
  Body(const char* bytes) : Body(std::string(bytes)) {}                       // NOLINT
  Body(Source source, std::optional<uint64_t> size, Meter meter = {})
      : size_(size), source_(std::move(source)), meter_(std::move(meter)) {}

  // The whole length, if it was announced.
  std::optional<uint64_t> size() const { return size_; }

  // Returns what has arrived, at least one byte, or 0 at the end. A body that breaks off early
  // fails with net::kErrUnexpectedEof.
  Result<size_t> Read(std::span<char> buffer);
  // Fails with kErrBodyTooLarge rather than hold more than `limit` bytes; at once, reading nothing,
  // when the announced length is already more. These two are what the meter counts, as the body
  // arrives.
  Result<std::string> ReadAll(size_t limit = kDefaultLimit);
  // The first `count` bytes, or all if there are fewer.
  Result<std::string> ReadUpTo(size_t count);
  // Hands each piece to `sink` as it arrives.
  Result<void> CopyTo(const std::function<Result<void>(std::string_view)>& sink);

  // Starts over; false for a stream, which cannot.
  bool Rewind();

 private:
  std::optional<uint64_t> size_ = 0;
  std::string bytes_;
  size_t position_ = 0;
  Source source_;
  Meter meter_;
};

}  // namespace tovak::http
