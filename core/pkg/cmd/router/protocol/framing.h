// The control messages of the tunnel: a length, as a variable-length integer of RFC 9000, and then
// that many bytes. These are either texts joined by commas or one MessagePack value.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/pkg/pools/bufio.h"

namespace tovak::router::protocol {

inline constexpr size_t kMaxMessageSize = 1 << 20;

using Strings = std::vector<std::string>;

// Writes the shortest form, and reads any.
Result<void> WriteVarInt(const Context& ctx, pools::BufioWriter& writer, uint64_t value);
Result<uint64_t> ReadVarInt(const Context& ctx, pools::BufioReader& reader);

// The framing of one connection, which must outlive it. For one thread at a time.
//
// Without static buffers each message borrows one, and whatever arrived behind it is lost. That
// suits an exchange in which the two sides take turns.
class SimpleBase {
 public:
  explicit SimpleBase(net::Conn& conn) : conn_(conn) {}

  // There is no escaping: an item cannot hold a comma, and a lone empty item reads back as none.
  Result<void> WriteStrings(const Context& ctx, const Strings& items);
  Result<Strings> ReadStrings(const Context& ctx);

  Result<void> WriteMsgpack(const Context& ctx, const json::Value& value);
  // For small records of ASCII texts; anything that could nest deeply is refused.
  Result<json::Value> ReadMsgpack(const Context& ctx);

  void AllocateStaticBio();
  void DeallocateStaticBio();

  net::Conn& conn() const { return conn_; }

 private:
  Result<void> write(const Context& ctx, std::string_view payload);
  Result<std::string> read(const Context& ctx);

  net::Conn& conn_;
  std::optional<pools::BufioReader> bio_r_;
  std::optional<pools::BufioWriter> bio_w_;
};

}  // namespace tovak::router::protocol
