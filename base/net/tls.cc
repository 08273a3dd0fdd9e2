#include "base/net/tls.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "base/net/address.h"
#include "base/net/x509.h"
#include "base/text/text.h"

namespace tovak::net {
namespace {

constexpr size_t kMaxPlaintext = 16 << 10;  // Of one record.
constexpr size_t kHeaderSize = 5;
// What one read of the transport takes in at most, and what one write hands it: two full records.
constexpr size_t kInboxSize = 32 << 10;
constexpr size_t kWriteBurst = 2 * kMaxPlaintext;

// Follows the record boundaries of the incoming stream, so that no read crosses one.
class RecordCursor {
 public:
  bool AtBoundary() const { return header_size_ == 0 && body_left_ == 0; }
  size_t Wanted() const { return body_left_ > 0 ? body_left_ : header_.size() - header_size_; }

  void Advance(std::span<const char> bytes) {
    if (body_left_ > 0) {
      body_left_ -= bytes.size();
      return;
    }
    for (char byte : bytes) header_[header_size_++] = byte;
    if (header_size_ == header_.size()) {
      body_left_ = header_[3] << 8 | header_[4];
      header_size_ = 0;
    }
  }

 private:
  std::array<uint8_t, 5> header_{};
  size_t header_size_ = 0;
  size_t body_left_ = 0;
};

std::string alertName(int code) {
  if (code == TlsAlert::kCertificateExpired) return "expired certificate";
  if (code == TlsAlert::kCertificateRequired) return "certificate required";
  if (code == TlsAlert::kNoApplicationProtocol) return "no application protocol";
  if (code == TlsAlert::kUnknownCa) return "unknown certificate authority";
  return SSL_alert_desc_string_long(code);
}

// Empties this thread's queue of OpenSSL errors, and explains the first.
Error takeLibraryError() {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  const int alert = ERR_GET_REASON(code) - SSL_AD_REASON_OFFSET;
  if (ERR_GET_LIB(code) == ERR_LIB_SSL && alert >= 0 && alert <= 255) {
    return Error("remote error: tls: " + alertName(alert)).With(TlsAlert{alert}).Mark(kErrNetwork);
  }
  const char* reason = ERR_reason_error_string(code);
  return Error(fmt::format("tls: {}", reason != nullptr ? reason : "protocol failure"));
}

// OpenSSL works between two buffers of ours and never blocks; this class carries the bytes to and
// from the transport. That is what lets a reader and a writer wait side by side.
class Session final : public TlsConn {
 public:
  enum class Role { kClient, kServer };

  Session(Conn& transport, TlsOptions options, Role role)
      : transport_(transport), options_(std::move(options)), role_(role) {}

  Result<void> Handshake(const Context& ctx) {
    TRY(configure());
    while (true) {
      const auto outcome = attempt([&] { return SSL_do_handshake(ssl_.get()); });
      const auto sent = send(ctx);  // After a failure this is the alert.
      if (!outcome) return Fail(refusal_.value_or(outcome.error()));
      TRY(sent);
      if (*outcome > 0) break;
      if (*outcome == 0 || !TRY(receive(ctx))) return Fail(kErrEof);
    }
    const unsigned char* agreed = nullptr;
    unsigned size = 0;
    SSL_get0_alpn_selected(ssl_.get(), &agreed, &size);
    protocol_.assign(agreed, agreed + size);
    return {};
  }

  // Hands over one record at most, as a framing that borrows its buffers for each message may
  // expect when the peer sends each in a record of its own: it would lose what comes behind.
  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override {
    const int size = static_cast<int>(std::min(buffer.size(), kMaxPlaintext));
    while (true) {
      const int count = TRY(attempt([&] { return SSL_read(ssl_.get(), buffer.data(), size); }));
      if (count != kNeedsInput) return count;
      if (!TRY(receive(ctx))) return 0;
    }
  }

  Result<void> Write(const Context& ctx, std::string_view data) override {
    const std::lock_guard lock(write_mutex_);
    while (!data.empty()) {
      const int size = static_cast<int>(std::min(data.size(), kWriteBurst));
      const int count = TRY(attempt([&] { return SSL_write(ssl_.get(), data.data(), size); }));
      if (count <= 0) return Fail(Error::FromErrno(EPIPE).Mark(kErrNetwork), "write");
      TRY(send(ctx));
      data.remove_prefix(count);
    }
    return {};
  }

  Result<void> CloseWrite(const Context& ctx) override {
    const std::lock_guard lock(write_mutex_);
    TRY(attempt([&] {
      const bool said = SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN;
      return said || SSL_shutdown(ssl_.get()) >= 0 ? 1 : -1;
    }));
    return send(ctx);
  }

  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override {
    {
      const std::lock_guard lock(ssl_mutex_);
      if (SSL_pending(ssl_.get()) > 0 || inboxHasRecord()) return {};
    }
    return transport_.WaitReadable(ctx, timeout);
  }

  bool Buffered() override {
    const std::lock_guard lock(ssl_mutex_);
    return SSL_pending(ssl_.get()) > 0 || inboxHasRecord();
  }

  const std::string& protocol() const override { return protocol_; }
  const Chain& peer_chain() const override { return peer_chain_; }

 private:
  static constexpr int kNeedsInput = -1;

  Result<void> configure() {
    const x509::Owned<SSL_CTX> settings(SSL_CTX_new(TLS_method()));
    if (!settings) return Fail(takeLibraryError());
    SSL_CTX_set_min_proto_version(settings.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(settings.get(), SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(settings.get(), 0);
    SSL_CTX_set_cert_verify_callback(settings.get(), onPeerChain, this);
    SSL_CTX_set_cert_cb(settings.get(), onCertificateNeeded, this);
    if (!options_.protocols.empty()) SSL_CTX_set_alpn_select_cb(settings.get(), onOffer, this);
    ssl_.reset(SSL_new(settings.get()));
    if (!ssl_) return Fail(takeLibraryError());
    BIO* carrier = BIO_new(carrierMethod());
    if (carrier == nullptr) return Fail(takeLibraryError());
    BIO_set_data(carrier, this);
    BIO_set_init(carrier, 1);
    SSL_set_bio(ssl_.get(), carrier, carrier);
    for (const std::string& name : options_.protocols) {
      wire_protocols_.push_back(static_cast<uint8_t>(name.size()));
      wire_protocols_.insert(wire_protocols_.end(), name.begin(), name.end());
    }
    if (role_ == Role::kClient) return configureClient();
    SSL_set_accept_state(ssl_.get());
    if (options_.require_client_certificate) {
      SSL_set_verify(ssl_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return {};
  }

  Result<void> configureClient() {
    SSL_set_connect_state(ssl_.get());
    SSL_set_verify(ssl_.get(), SSL_VERIFY_PEER, nullptr);
    std::string name(text::TrimSuffix(options_.server_name, "."));
    if (!name.empty() && !Ip::Parse(name) && !SSL_set_tlsext_host_name(ssl_.get(), name.data())) {
      return Fail(takeLibraryError());
    }
    if (SSL_set_alpn_protos(ssl_.get(), wire_protocols_.data(), wire_protocols_.size()) != 0) {
      return Fail("tls: invalid protocol name");
    }
    return {};
  }

  // Makes one call into OpenSSL: its positive result, 0 for a session that the peer has closed, or
  // kNeedsInput.
  template <typename Call>
  Result<int> attempt(Call call) {
    const std::lock_guard lock(ssl_mutex_);
    if (failure_) return Fail(*failure_);
    ERR_clear_error();
    const int result = call();
    if (result > 0) return result;
    const int reason = SSL_get_error(ssl_.get(), result);
    if (reason == SSL_ERROR_WANT_READ) return kNeedsInput;
    if (reason == SSL_ERROR_ZERO_RETURN) return 0;
    failure_ = takeLibraryError();
    return Fail(*failure_);
  }

  // Takes in what the transport has, once OpenSSL has used up all it had: a record at most when the
  // transport must stay clean behind us. False when the transport has ended between two records.
  Result<bool> receive(const Context& ctx) {
    if (!inbox_) inbox_ = std::make_unique_for_overwrite<char[]>(kInboxSize);
    auto space = std::span(inbox_.get(), kInboxSize);
    if (options_.exact_reads) space = space.first(std::min(space.size(), cursor_.Wanted()));
    const size_t count = TRY(transport_.Read(ctx, space));
    if (count == 0) {
      const bool between = !options_.exact_reads || cursor_.AtBoundary();
      return between ? Result<bool>(false) : Fail(kErrUnexpectedEof);
    }
    if (options_.exact_reads) cursor_.Advance(space.first(count));
    const std::lock_guard lock(ssl_mutex_);
    inbox_begin_ = 0;
    inbox_end_ = count;
    return true;
  }

  // Hands the transport every record made so far, in one write. The caller holds write_mutex_, or
  // is alone with the session.
  Result<void> send(const Context& ctx) {
    {
      const std::lock_guard lock(ssl_mutex_);
      if (outbox_.empty()) return {};
      sending_.swap(outbox_);
    }
    auto sent = transport_.Write(ctx, sending_);
    sending_.clear();
    // Only one of the two keeps its room, as long as the reader makes no records meanwhile.
    const std::lock_guard lock(ssl_mutex_);
    if (outbox_.empty()) outbox_.swap(sending_);
    return sent;
  }

  // Whether a whole record waits in the inbox. Called under ssl_mutex_, where the inbox always
  // begins at a record: OpenSSL takes what it holds only for a record that it needs.
  bool inboxHasRecord() const {
    const size_t held = inbox_end_ - inbox_begin_;
    if (held < kHeaderSize) return false;
    const auto* header = reinterpret_cast<const uint8_t*>(inbox_.get() + inbox_begin_);
    return held >= kHeaderSize + (size_t{header[3]} << 8 | header[4]);
  }

  // The BIO that OpenSSL reads records from and writes them to: the inbox and the outbox.
  static BIO_METHOD* carrierMethod() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls carrier");
      BIO_meth_set_read(made, onCarrierRead);
      BIO_meth_set_write(made, onCarrierWrite);
      BIO_meth_set_ctrl(made, onCarrierControl);
      return made;
    }();
    return method;
  }

  static int onCarrierRead(BIO* carrier, char* into, int size) {
    auto& session = *static_cast<Session*>(BIO_get_data(carrier));
    BIO_clear_retry_flags(carrier);
    const size_t count = std::min<size_t>(session.inbox_end_ - session.inbox_begin_, size);
    if (count == 0) {
      BIO_set_retry_read(carrier);
      return -1;
    }
    std::memcpy(into, session.inbox_.get() + session.inbox_begin_, count);
    session.inbox_begin_ += count;
    return static_cast<int>(count);
  }

  static int onCarrierWrite(BIO* carrier, const char* from, int size) {
    static_cast<Session*>(BIO_get_data(carrier))->outbox_.append(from, size);
    return size;
  }

  static long onCarrierControl(BIO* carrier, int command, long, void*) {
    const auto& session = *static_cast<Session*>(BIO_get_data(carrier));
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<int>(session.inbox_end_ - session.inbox_begin_);
      case BIO_CTRL_WPENDING:
        return static_cast<int>(session.outbox_.size());
      default:
        return 0;
    }
  }

  Result<void> checkPeer() const {
    if (!options_.skip_verify) {
      x509::Expectation expected{.roots_pem = options_.roots_pem};
      if (role_ == Role::kClient) expected.server_name = options_.server_name;
      TRY(x509::Verify(peer_chain_, expected), "tls: failed to verify certificate");
    }
    return options_.check_peer ? options_.check_peer(peer_chain_) : Result<void>();
  }

  Result<void> presentCertificate() {
    const auto pair = options_.certificate ? options_.certificate() : std::nullopt;
    if (!pair) return {};
    const auto [chain, key] = TRY(crypto::KeyPair::Parse(pair->certificate_pem, pair->key_pem));
    const auto issuers = x509::ToStack(std::span(chain).subspan(1));
    if (!SSL_use_cert_and_key(ssl_.get(), chain[0].native(), key.native(), issuers.get(), 1)) {
      return Fail(takeLibraryError());
    }
    return {};
  }

  static int onPeerChain(X509_STORE_CTX* presented, void* self) {
    auto& session = *static_cast<Session*>(self);
    session.peer_chain_ = x509::ToChain(X509_STORE_CTX_get0_untrusted(presented));
    const auto checked = session.checkPeer();
    if (checked) return 1;
    const auto* refusal = checked.error().Detail<x509::Refusal>();
    X509_STORE_CTX_set_error(presented, refusal ? refusal->code : X509_V_ERR_CERT_REJECTED);
    session.refusal_ = checked.error();
    return 0;
  }

  static int onCertificateNeeded(SSL*, void* self) {
    auto& session = *static_cast<Session*>(self);
    const auto presented = session.presentCertificate();
    if (!presented) session.refusal_ = presented.error();
    return presented.has_value();
  }

  static int onOffer(SSL*, const uint8_t** chosen, uint8_t* chosen_size, const uint8_t* offered,
                     unsigned offered_size, void* self) {
    const auto& ours = static_cast<Session*>(self)->wire_protocols_;
    const int outcome = SSL_select_next_proto(const_cast<uint8_t**>(chosen), chosen_size,
                                              ours.data(), ours.size(), offered, offered_size);
    return outcome == OPENSSL_NPN_NEGOTIATED ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_ALERT_FATAL;
  }

  Conn& transport_;
  const TlsOptions options_;
  const Role role_;

  // Settled by the handshake.
  std::vector<uint8_t> wire_protocols_;
  std::string protocol_;
  Chain peer_chain_;
  std::optional<Error> refusal_;  // Why one of our callbacks failed it.

  RecordCursor cursor_;            // The reader's alone, and of use only for exact reads.
  std::unique_ptr<char[]> inbox_;  // Made by the first read; filled by the reader alone.

  std::mutex write_mutex_;  // Keeps records in order on their way to the transport.
  std::string sending_;     // Under write_mutex_: the records on their way.

  std::mutex ssl_mutex_;                    // Guards those below; never held while waiting.
  size_t inbox_begin_ = 0, inbox_end_ = 0;  // What of the inbox OpenSSL has yet to take.
  std::string outbox_;                      // Records made, and not yet on their way.
  std::optional<Error> failure_;
  x509::Owned<SSL> ssl_;  // Last, since its BIO uses those above.
};

Result<std::unique_ptr<TlsConn>> establish(const Context& ctx, Conn& transport,
                                           const TlsOptions& options, Session::Role role) {
  auto session = std::make_unique<Session>(transport, options, role);
  TRY(session->Handshake(ctx));
  return session;
}

}  // namespace

Result<std::unique_ptr<TlsConn>> TlsConn::Client(const Context& ctx, Conn& transport,
                                                 const TlsOptions& options) {
  return establish(ctx, transport, options, Session::Role::kClient);
}

Result<std::unique_ptr<TlsConn>> TlsConn::Server(const Context& ctx, Conn& transport,
                                                 const TlsOptions& options) {
  return establish(ctx, transport, options, Session::Role::kServer);
}

Result<void> VerifyChain(const Chain& chain, const std::string& server_name, Time at,
                         const std::string& roots_pem) {
  return x509::Verify(chain, {.server_name = server_name, .roots_pem = roots_pem, .at = at});
}

Result<void> CheckKeyPair(const KeyPair& pair) {
  TRY(crypto::KeyPair::Parse(pair.certificate_pem, pair.key_pem));
  return {};
}

}  // namespace tovak::net
