#include "core/pkg/cmd/router/protocol/framing.h"

#include <algorithm>
#include <array>

#include "base/net/tls.h"
#include "base/text/text.h"

namespace tovak::router::protocol {
namespace {

constexpr std::string_view kSeparator = ",";
constexpr size_t kBufferSize = 64 << 10;
constexpr int kMaxContainers = 16;

template <typename Buffered>
pools::BufioPool<Buffered>& pool() {
  static auto& shared = *new pools::BufioPool<Buffered>(kBufferSize);
  return shared;
}

template <typename Buffered>
void allocate(std::optional<Buffered>& bio, net::Conn& conn) {
  if (!bio) bio = pool<Buffered>().Get(conn);
}

template <typename Buffered>
void deallocate(std::optional<Buffered>& bio) {
  if (bio) pool<Buffered>().Put(*std::exchange(bio, std::nullopt));
}

// Fills `bio` for a scope, unless it is static.
template <typename Buffered>
auto borrow(std::optional<Buffered>& bio, net::Conn& conn) {
  const bool is_static = bio.has_value();
  allocate(bio, conn);
  return Defer([&bio, is_static] {
    if (!is_static) deallocate(bio);
  });
}

// Under TLS 1.3 an edge that rejects our certificate says so after the handshake and hangs up,
// which may break a write before we ever read. Its alert is the better explanation.
Error explainFailedWrite(const Context& ctx, net::Conn& conn, const Error& error) {
  if (error.Errno() != EPIPE && error.Errno() != ECONNRESET) return error;
  std::array<char, 1> ignored;
  const auto last_words = conn.Read(ctx.WithTimeout(1s), ignored);
  return !last_words && last_words.error().Detail<net::TlsAlert>() ? last_words.error() : error;
}

bool opensContainer(unsigned char byte) {
  return (byte >= 0x80 && byte <= 0x9f) || (byte >= 0xdc && byte <= 0xdf);
}

}  // namespace

Result<void> WriteVarInt(const Context& ctx, pools::BufioWriter& writer, uint64_t value) {
  for (uint64_t form = 0; form < 4; ++form) {
    const int bits = 8 << form;
    if (value >> (bits - 2) != 0) continue;
    const uint64_t tagged = form << (bits - 2) | value;
    std::string bytes;
    for (int shift = bits - 8; shift >= 0; shift -= 8) bytes += static_cast<char>(tagged >> shift);
    return writer.Write(ctx, bytes);
  }
  return Fail("varint: {:#x} doesn't fit into 62 bits", value);
}

Result<uint64_t> ReadVarInt(const Context& ctx, pools::BufioReader& reader) {
  const auto next = [&]() -> Result<uint8_t> {
    char byte = 0;
    TRY(reader.ReadFull(ctx, {&byte, 1}));
    return byte;
  };
  const uint8_t first = TRY(next());
  uint64_t value = first & 0x3f;
  for (int left = (1 << (first >> 6)) - 1; left > 0; --left) value = value << 8 | TRY(next());
  return value;
}

Result<void> SimpleBase::WriteStrings(const Context& ctx, const Strings& items) {
  return write(ctx, text::Join(items, kSeparator));
}

Result<Strings> SimpleBase::ReadStrings(const Context& ctx) {
  const std::string payload = TRY(read(ctx));
  if (payload.empty()) return Strings();
  const auto items = text::Split(payload, kSeparator);
  return Strings(items.begin(), items.end());
}

Result<void> SimpleBase::WriteMsgpack(const Context& ctx, const json::Value& value) {
  std::string payload;
  json::Value::to_msgpack(value, payload);
  return write(ctx, payload);
}

Result<json::Value> SimpleBase::ReadMsgpack(const Context& ctx) {
  const std::string payload = TRY(read(ctx));
  // The decoder recurses, so the peer must not choose the depth.
  if (std::ranges::count_if(payload, opensContainer) > kMaxContainers) {
    return Fail("msgpack: value is nested too deeply");
  }
  try {
    return json::Value::from_msgpack(payload);
  } catch (const json::Value::exception& failure) {
    return Fail("msgpack: {}", failure.what());
  }
}

void SimpleBase::AllocateStaticBio() {
  allocate(bio_w_, conn_);
  allocate(bio_r_, conn_);
}

void SimpleBase::DeallocateStaticBio() {
  deallocate(bio_w_);
  deallocate(bio_r_);
}

Result<void> SimpleBase::write(const Context& ctx, std::string_view payload) {
  const auto loan = borrow(bio_w_, conn_);
  auto sent = WriteVarInt(ctx, *bio_w_, payload.size());
  if (sent) sent = bio_w_->Write(ctx, payload);
  if (sent) sent = bio_w_->Flush(ctx);
  if (!sent) return Fail(explainFailedWrite(ctx, conn_, sent.error()));
  return {};
}

Result<std::string> SimpleBase::read(const Context& ctx) {
  const auto loan = borrow(bio_r_, conn_);
  const uint64_t size = TRY(ReadVarInt(ctx, *bio_r_));
  if (size > kMaxMessageSize) {
    return Fail("message of {} bytes exceeds the limit of {}", size, kMaxMessageSize);
  }
  std::string payload(size, '\0');
  TRY(bio_r_->ReadFull(ctx, payload));
  return payload;
}

}  // namespace tovak::router::protocol
