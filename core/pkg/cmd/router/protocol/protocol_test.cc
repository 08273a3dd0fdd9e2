#include "base/crypto/encoding.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"
#include "core/pkg/cmd/router/protocol/handshake.h"
#include "core/pkg/cmd/router/protocol/session.h"

namespace tovak::router::protocol {
namespace {

using test::ErrorOf;
using test::Must;

// Gives what it was made with and then ends, and keeps what is written.
struct Tape : net::Conn {
  explicit Tape(std::string_view hex = "") : input(Must(crypto::HexDecode(hex))) {}

  Result<size_t> Read(const Context&, std::span<char> buffer) override {
    const size_t size = input.copy(buffer.data(), buffer.size());
    input.erase(0, size);
    return size;
  }
  Result<void> Write(const Context&, std::string_view data) override {
    written += crypto::HexEncode(data);
    return {};
  }
  Result<void> CloseWrite(const Context&) override { return {}; }
  Result<void> WaitReadable(const Context&, std::optional<Duration>) override { return {}; }

  std::string input, written;
};

Tape saying(const Strings& items) {
  Tape tape;
  Must(SimpleBase(tape).WriteStrings({}, items));
  return Tape(tape.written);
}

TEST(Framing, IntegersTakeTheirShortestForm) {
  const std::pair<uint64_t, std::string> cases[] = {
      {63, "3f"},
      {64, "4040"},
      {(1 << 14) - 1, "7fff"},
      {1 << 14, "80004000"},
      {(1 << 30) - 1, "bfffffff"},
      {1 << 30, "c000000040000000"},
      {(1ULL << 62) - 1, "ffffffffffffffff"},
  };
  for (const auto& [value, hex] : cases) {
    Tape tape(hex);
    pools::BufioWriter writer(tape, std::vector<char>(16));
    pools::BufioReader reader(tape, std::vector<char>(16));
    EXPECT_OK(WriteVarInt({}, writer, value));
    EXPECT_EQ(ErrorOf(WriteVarInt({}, writer, 1ULL << 62)),
              "varint: 0x4000000000000000 doesn't fit into 62 bits");
    EXPECT_OK(writer.Flush({}));
    EXPECT_EQ(tape.written, hex);
    EXPECT_EQ(Must(ReadVarInt({}, reader)), value);
  }
}

TEST(Framing, ReadsMessagesAndRefusesBrokenOnes) {
  Tape tape("0004782c2c79c00000000000000131");
  SimpleBase base(tape);
  base.AllocateStaticBio();
  for (const Strings& expected : {Strings{}, Strings{"x", "", "y"}, Strings{"1"}}) {
    EXPECT_EQ(Must(base.ReadStrings({})), expected);
  }
  const std::pair<std::string, std::string> broken[] = {
      {"40", "EOF"},
      {"05616263", "unexpected EOF"},
      {"80100000", "EOF"},
      {"80100001", "message of 1048577 bytes exceeds the limit of 1048576"},
      {"ffffffffffffffff", "message of 4611686018427387903 bytes exceeds the limit of 1048576"},
  };
  for (const auto& [hex, error] : broken) {
    Tape cut(hex);
    EXPECT_EQ(ErrorOf(SimpleBase(cut).ReadStrings({})), error);
  }
}

TEST(Framing, ARejectedCertificateExplainsTheWriteThatItBroke) {
  const net::KeyPair pair = test::SelfSigned();
  auto [ours, theirs] = Must(net::Socket::Pair());
  TaskGroup edge;
  edge.Go([&, socket = std::move(theirs)](const Context& ctx) mutable {
    (void)net::TlsConn::Server(
        ctx, socket, {.certificate = [&] { return pair; }, .require_client_certificate = true});
  });
  const auto tls = Must(net::TlsConn::Client({}, ours, {.skip_verify = true}));
  edge.Wait();
  EXPECT_EQ(ErrorOf(SimpleBase(*tls).WriteStrings({}, {"a"})),
            "remote error: tls: certificate required");
}

TEST(Session, ExplainsWhatIsNoBridgeRequest) {
  const std::tuple<Strings, std::string, std::string> cases[] = {
      {{"a", "b", "1"}, "no error", "no error"},
      {{"busy", "", "0"}, "busy", "peer nacked our names"},
      {{"", "", "0"}, "received nack without message", "peer nacked our names"},
      {{"a", "b"}, R"(malformed response: ["a" "b"])", ""},
      {{"a", "b", "true"}, R"(malformed response: malformed bool: "true")", ""},
  };
  for (const auto& [items, as_slave, as_solo] : cases) {
    Tape slave = saying(items), solo = saying(items);
    EXPECT_EQ(ErrorOf(SlaveUpstream(slave).GetBridgeRequest({})), as_slave);
    EXPECT_EQ(ErrorOf(Must(NewSoloUpstream(solo, kSolo, ""))->SynAck({})),
              as_solo.empty() ? as_slave : as_solo);
  }
  Tape empty("00");
  EXPECT_EQ(ErrorOf(MasterUpstream(empty).GetMasterID({})), "malformed response: []");
  EXPECT_EQ(ErrorOf(NewSoloUpstream(empty, kSlave, "")),
            "NextProto tq-3.2s not supported for SoloUpstream");
}

TEST(Session, SpeaksMessagePackWithoutAProtocol) {
  Tape edge;
  ASSERT_OK(SimpleBase(edge).WriteMsgpack({}, {{"Name", "a"}, {"Addr", "b:1"}, {"Ack", true}}));
  Tape tape(edge.written);
  const auto session = Must(NewSoloUpstream(tape, "", ""));
  EXPECT_OK(session->Syn({}, {"a"}));
  EXPECT_EQ(Must(session->SynAck({})).address, "b:1");
  EXPECT_OK(session->Ack({}, true));
  EXPECT_EQ(tape.written, "0391a16101c3");

  tape.input = std::string("\x80\x10\x00\x00", 4) + std::string(1 << 20, '\x91');
  EXPECT_EQ(ErrorOf(session->SynAck({})), "msgpack: value is nested too deeply");
  tape.input = "\x05\xdd\xff\xff\xff\xff";
  EXPECT_THAT(ErrorOf(session->SynAck({})), testing::StartsWith("msgpack: "));
}

TEST(Handshake, OffersWhatTheFlagsAllow) {
  const net::KeyPair pair = test::SelfSigned();
  const net::TlsOptions edge{.certificate = [&] { return pair; },
                             .protocols = {"mine", kMaster34, kMaster33, kMaster32, kSolo}};
  const std::pair<Offer, std::string> cases[] = {
      {{true, true, true}, kMaster34},
      {{true, true, false}, kMaster33},
      {{true, false, true}, kMaster32},
      {{false, true, true}, "master session not supported"},
  };
  for (const auto& [offer, expected] : cases) {
    auto [ours, theirs] = Must(net::Socket::Pair());
    TaskGroup tasks;
    tasks.Go([&](const Context& ctx) { (void)net::TlsConn::Server(ctx, theirs, edge); });
    std::string recorded;
    const auto record = [&](const std::string& address, Duration) { recorded = address; };
    const auto handshaker =
        TLSUpstreamHandshaker({.skip_verify = true, .protocols = {"mine"}}, offer, record);
    const auto conn = handshaker.Master({}, ours, "edge:443");
    EXPECT_EQ(conn ? (*conn)->protocol() : ErrorOf(conn), expected);
    EXPECT_EQ(recorded, conn ? "edge:443" : "");
  }
}

}  // namespace
}  // namespace tovak::router::protocol
