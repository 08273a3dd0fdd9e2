#include "core/pkg/cmd/router/protocol/session.h"

#include "base/text/text.h"
#include "core/pkg/cmd/router/protocol/handshake.h"

namespace tovak::router::protocol {
namespace {

constexpr Duration kGoodbyeTimeout = 1s;

Result<Strings> readExactly(const Context& ctx, SimpleBase& base, size_t count) {
  Strings items = TRY(base.ReadStrings(ctx));
  if (items.size() == count) return items;
  for (std::string& item : items) item = text::Quote(item);
  return Fail("malformed response: [{}]", text::Join(items, " "));
}

Result<bool> parseFlag(const std::string& flag) {
  if (flag != "1" && flag != "0") return Fail("malformed bool: {}", text::Quote(flag));
  return flag == "1";
}

Result<void> writeFlag(const Context& ctx, SimpleBase& base, bool flag) {
  return base.WriteStrings(ctx, {flag ? "1" : "0"});
}

// In a refusal, the place of the name holds the reason.
struct Answer {
  BridgeRequest request;
  bool accepted;
};

Result<Answer> readAnswer(const Context& ctx, SimpleBase& base) {
  const Strings items = TRY(readExactly(ctx, base, 3));
  const bool accepted = TRY(parseFlag(items[2]), "malformed response");
  return Answer{{items[0], items[1]}, accepted};
}

class SimpleUpstream final : public SoloUpstream {
 public:
  explicit SimpleUpstream(net::Conn& conn) : base_(conn) {}

  Result<void> Syn(const Context& ctx, const Strings& names) override {
    return base_.WriteStrings(ctx, names);
  }

  Result<BridgeRequest> SynAck(const Context& ctx) override {
    const auto [request, accepted] = TRY(readAnswer(ctx, base_));
    if (!accepted) return Fail(kErrNacked);
    return request;
  }

  Result<void> Ack(const Context& ctx, bool accepted) override {
    return writeFlag(ctx, base_, accepted);
  }

 private:
  SimpleBase base_;
};

// For an edge without ALPN. Its three messages are MessagePack values, in an encoding of our own:
// the list of names, {"Name": text, "Addr": text, "Ack": boolean}, and a boolean.
class LegacyUpstream final : public SoloUpstream {
 public:
  explicit LegacyUpstream(net::Conn& conn) : base_(conn) {}

  Result<void> Syn(const Context& ctx, const Strings& names) override {
    return base_.WriteMsgpack(ctx, json::Value(names));
  }

  Result<BridgeRequest> SynAck(const Context& ctx) override {
    const json::Value record = TRY(base_.ReadMsgpack(ctx));
    const auto name = json::AsString(json::Member(record, "Name"));
    const auto address = json::AsString(json::Member(record, "Addr"));
    const auto accepted = json::AsBool(json::Member(record, "Ack"));
    if (accepted == false) return Fail(kErrNacked);
    if (!name || !address || !accepted) return Fail("malformed response: {}", json::Dump(record));
    return BridgeRequest{*name, *address};
  }

  Result<void> Ack(const Context& ctx, bool accepted) override {
    return base_.WriteMsgpack(ctx, json::Value(accepted));
  }

 private:
  SimpleBase base_;
};

}  // namespace

Result<std::unique_ptr<SoloUpstream>> NewSoloUpstream(net::Conn& conn, const std::string& protocol,
                                                      const std::string& remote_addr) {
  if (protocol == kSolo) return std::make_unique<SimpleUpstream>(conn);
  if (protocol.empty()) return std::make_unique<LegacyUpstream>(conn);
  const ErrNegotiation failed{remote_addr, protocol, "SoloUpstream"};
  return Fail(
      Error(fmt::format("NextProto {} not supported for {}", protocol, failed.type)).With(failed));
}

Result<void> SlaveUpstream::SendMasterID(const Context& ctx, const std::string& id) {
  return base_.WriteStrings(ctx, {id});
}

Result<BridgeRequest> SlaveUpstream::GetBridgeRequest(const Context& ctx) {
  const auto [request, accepted] = TRY(readAnswer(ctx, base_));
  if (accepted) return request;
  return Fail(Error(request.name.empty() ? "received nack without message" : request.name));
}

Result<void> SlaveUpstream::SendBridgeAck(const Context& ctx, bool accepted) {
  return writeFlag(ctx, base_, accepted);
}

Result<void> MasterUpstream::SendCertificates(const Context& ctx, const Strings& tokens) {
  return base_.WriteStrings(ctx, tokens);
}

Result<void> MasterUpstream::SendNames(const Context& ctx, const Strings& names) {
  return base_.WriteStrings(ctx, names);
}

Result<void> MasterUpstream::SendWeightedNames(const Context& ctx, const WeightedNamesMap& names) {
  return base_.WriteMsgpack(ctx, json::Value(names));
}

Result<std::string> MasterUpstream::GetMasterID(const Context& ctx) {
  return TRY(readExactly(ctx, base_, 1)).front();
}

Result<void> MasterUpstream::SendUpdate(const Context& ctx, Update update) {
  return base_.WriteStrings(ctx, {std::string(1, std::to_underlying(update))});
}

void MasterUpstream::CloseMaster() {
  (void)base_.conn().CloseWrite(Context().WithTimeout(kGoodbyeTimeout));
  base_.DeallocateStaticBio();
}

}  // namespace tovak::router::protocol
